// The folder the soak runs in: the program with its pages in site/, and a
// secret just outside site/ that no request may ever read. The servers' logs
// are kept there too; SOAK_KEEP=1 leaves the folder in place afterwards.
#pragma once

#include "support/temporary_folder.h"

#include <string>
#include <vector>

class SoakSite {
public:
    /// Copies `program` and the page folders into a new temporary folder,
    /// places the secret beside the site and links to it from inside. Not
    /// ready when two page folders hold a page of the same name.
    SoakSite(const std::string& program, const std::vector<std::string>& pageFolders);
    /// Removes the folder, unless SOAK_KEEP is set.
    ~SoakSite();
    SoakSite(const SoakSite&) = delete;
    SoakSite& operator=(const SoakSite&) = delete;

    bool Ready() const { return ready; }
    std::string Program() const { return base + "/site/brenvik"; }
    std::string Path(const std::string& name) const { return base + "/" + name; }
    /// The folder itself, which holds site/, the secret and the logs.
    const std::string& Folder() const { return base; }
    /// The text of the secret file; a response that holds it has leaked it.
    static const char* SecretText() { return "BRENVIK-SOAK-SECRET-7f3a"; }
    /// A page whose script is longer than any pipe holds, so that PHP's
    /// input must be written while its output is read.
    static const char* LongScriptTarget() { return "/long_script.php"; }
    static const char* LongScriptBody() { return "long script\n"; }
    /// A link inside the folder to the program itself, which is never a document.
    static const char* ProgramLinkTarget() { return "/program-link"; }

private:
    /// site/: the page folders side by side, and the program.
    bool CopySite(const std::string& program, const std::vector<std::string>& pageFolders) const;

    TemporaryFolder folder{"brenvik-soak-"};
    const std::string base = folder.Path();
    bool ready = false;
};
