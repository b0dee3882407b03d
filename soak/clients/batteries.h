// Two batteries of crafted requests, each checked against what must happen.
#pragma once

#include <string>
#include <vector>

struct BatteryResult {
    int tried = 0;
    int passed = 0;
    /// The requests that failed, for the report.
    std::vector<std::string> failures;
};

/// Paths that try to leave the document folder: dot segments in every
/// spelling the file system reads as such, backslashes, colons, links, very
/// long paths, percent-encoded forms that stay literal. None may return
/// `secret`, and each must be refused (404).
BatteryResult RunTraversalBattery(unsigned short port, const std::string& secret);

/// Query strings built to break out of the $_GET preamble: each name and
/// value must reach $_GET unchanged (echo.php prints them in hex), and code
/// in them must not run (it would create `markerPath`).
BatteryResult RunPreambleBattery(unsigned short port, const std::string& markerPath);
