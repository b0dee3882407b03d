/*
 * Builds a temporary site under /tmp with shell commands and symbolic links, and ties its life to
 * the object. When mkdtemp, the copy, a link or the long page fails, base ends up empty, which
 * Ready() reports and the destructor takes as nothing to remove. With SOAK_KEEP set, the
 * destructor leaves the folder in place.
 */
#include "bench/soak_site.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

const std::size_t kLongScriptBytes = 256 * 1024;

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

bool WriteLongScriptPage(const std::string& path)
{
    std::ofstream page(path);
    page << "<?php\n";
    // Each line is 3 + 60 + 1 = 64 bytes, so 262144 / 64 = 4096 comment lines come before the
    // echo.
    for (std::size_t written = 0; written < kLongScriptBytes; written += 64)
        page << "// " << std::string(60, '-') << "\n";
    page << "echo \"long script\\n\";\n";  // LongScriptBody()
    return static_cast<bool>(page);
}

}  // namespace

SoakSite::SoakSite(const std::string& program, const std::vector<std::string>& pageFolders)
{
    char pattern[] = "/tmp/brenvik-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    base = pattern;
    std::string copy = "mkdir " + Quoted(base + "/site");
    // The "/." copies what the folder holds, not the folder itself, so several page folders merge
    // in site/.
    for (const std::string& pages : pageFolders)
        copy += " && cp -r " + Quoted(pages + "/.") + " " + Quoted(base + "/site/");
    copy += " && cp " + Quoted(program) + " " + Quoted(Program());
    // The secret as a page and as plain text: PHP would print either as it stands.
    std::ofstream(base + "/secret.php") << SecretText() << "\n";
    std::ofstream(base + "/secret.txt") << SecretText() << "\n";
    // The copy runs first: the links and the long page need site/ to exist.
    const bool made = std::system(copy.c_str()) == 0 &&
                      symlink("../secret.php", (base + "/site/link.php").c_str()) == 0 &&
                      symlink("..", (base + "/site/outside").c_str()) == 0 &&
                      symlink(base.c_str(), (base + "/site/absolute").c_str()) == 0 &&
                      WriteLongScriptPage(base + "/site" + LongScriptTarget());
    if (!made) {
        std::system(("rm -rf " + Quoted(base)).c_str());
        base.clear();
    }
}

SoakSite::~SoakSite()
{
    if (std::getenv("SOAK_KEEP") != nullptr) {
        std::printf("soak: the folder with the servers' logs is kept: %s\n", base.c_str());
        return;
    }
    if (!base.empty())
        std::system(("rm -rf " + Quoted(base)).c_str());
}
