// The folder the soak runs in: the program with its pages in site/, and a
// secret just outside site/ that no request may ever read.
#pragma once

#include <string>
#include <vector>

class SoakSite {
public:
    /// Copies `program` and the page folders into a new temporary folder,
    /// places the secret beside the site and links to it from inside.
    SoakSite(const std::string& program, const std::vector<std::string>& pageFolders);
    /// Removes the folder.
    ~SoakSite();
    SoakSite(const SoakSite&) = delete;
    SoakSite& operator=(const SoakSite&) = delete;

    bool Ready() const { return !base.empty(); }
    std::string Program() const { return base + "/site/brenvik"; }
    std::string Path(const std::string& name) const { return base + "/" + name; }
    /// The text of the secret file; a response that holds it has leaked it.
    static const char* SecretText() { return "BRENVIK-SOAK-SECRET-7f3a"; }

private:
    std::string base;
};
