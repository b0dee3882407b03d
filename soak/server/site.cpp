#include "soak/server/site.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const std::size_t kLongScriptBytes = 256 * 1024;

bool WriteLongScriptPage(const std::string& path)
{
    std::ofstream page(path);
    page << "<?php\n";
    for (std::size_t written = 0; written < kLongScriptBytes; written += 64)
        page << "// " << std::string(60, '-') << "\n";
    page << "echo \"long script\\n\";\n";  // LongScriptBody()
    return static_cast<bool>(page);
}

// A page whose name is already in the site would replace the one there
// unseen, and whatever asks for that page would get the other: the soak's
// pages and the tests' must have names of their own.
bool NamesClash(const std::string& pages, const std::string& site)
{
    namespace fs = std::filesystem;
    bool clash = false;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(pages, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kindError;
        if (entry->is_directory(kindError))
            continue;
        const fs::path there = fs::path(site) / entry->path().lexically_relative(pages);
        if (fs::exists(fs::symlink_status(there, kindError))) {
            std::fprintf(stderr, "soak: %s has the name of a page already in the site\n", entry->path().c_str());
            clash = true;
        }
    }
    return clash;
}

}  // namespace

SoakSite::SoakSite(const std::string& program, const std::vector<std::string>& pageFolders)
{
    if (!folder.Made())
        return;
    // The secret as a page and as plain text: PHP would print either as it stands.
    folder.Write("secret.php", std::string(SecretText()) + "\n");
    folder.Write("secret.txt", std::string(SecretText()) + "\n");
    ready = CopySite(program, pageFolders) && symlink("../secret.php", (base + "/site/link.php").c_str()) == 0 &&
            symlink("..", (base + "/site/outside").c_str()) == 0 &&
            symlink(base.c_str(), (base + "/site/absolute").c_str()) == 0 &&
            symlink("brenvik", (base + "/site" + ProgramLinkTarget()).c_str()) == 0 &&
            WriteLongScriptPage(base + "/site" + LongScriptTarget());
}

SoakSite::~SoakSite()
{
    if (std::getenv("SOAK_KEEP") != nullptr) {
        std::printf("soak: the folder with the servers' logs is kept: %s\n", base.c_str());
        folder.Keep();
    }
}

bool SoakSite::CopySite(const std::string& program, const std::vector<std::string>& pageFolders) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directory(base + "/site", error);
    for (const std::string& pages : pageFolders) {
        if (!error && NamesClash(pages, base + "/site"))
            return false;
        if (!error)
            fs::copy(pages, base + "/site", fs::copy_options::recursive, error);
    }
    if (!error)
        fs::copy_file(program, Program(), error);
    return !error;
}
