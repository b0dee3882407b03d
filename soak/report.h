// The soak's one table: rows of scenario, figure and result, printed as
// Markdown so that it can go into docs/reliability.md as it stands.
#pragma once

#include <string>
#include <vector>

class Report {
public:
    /// A row; `ok` false marks it as a failure, which fails the soak.
    void Row(const std::string& scenario, const std::string& figure, const std::string& result, bool ok = true);
    void Note(const std::string& text);
    void Print() const;
    bool AllOk() const { return failures == 0; }

private:
    struct Line {
        std::string scenario;
        std::string figure;
        std::string result;
    };
    std::vector<Line> lines;
    std::vector<std::string> notes;
    int failures = 0;
};

/// `kib` as "12.3 MiB".
std::string MiB(long kib);
/// "passed / tried".
std::string OutOf(long passed, long tried);
