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
        if (!error)
            fs::copy(pages, base + "/site", fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    }
    if (!error)
        fs::copy_file(program, Program(), error);
    return !error;
}
