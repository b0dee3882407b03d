// Any request path, against a real folder tree with links in and out: what
// confinement admits is the path's canonical form, exists, and lies inside
// the document folder; what it refuses either has a forbidden part or does
// not resolve to a place inside the folder.
#include "fuzz/fuzz_check.h"
#include "http/path_confinement.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// base/
//   secret.php, www2/secret.php, wwwsecret.php   outside, beside the folder
//   www/                                         the document folder
//     index.php, a..b.php, sub/page.php, sub/deeper/x.php
//     in.php -> sub/page.php      up -> ..           root -> /
//     out.php -> ../secret.php    sibling -> ../www2  loop -> loop
//     subdir -> sub               back -> sub/../index.php
//     sub/escape -> ../../secret.php
std::string base;
std::string folder;

void Write(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

void Link(const std::string& target, const std::string& name)
{
    FUZZ_CHECK(symlink(target.c_str(), (folder + "/" + name).c_str()) == 0);
}

void RemoveTree()
{
    if (!base.empty())
        FUZZ_CHECK(std::system(("rm -rf '" + base + "'").c_str()) == 0);
}

// The oracle: the canonical form of the folder joined with the request path,
// as the file system reads it (both slash and backslash separate).
std::string Canonical(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool StrictlyInside(const std::string& path)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/brenvik-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    base = Canonical(pattern);
    folder = base + "/www";
    for (const char* made : {"/www", "/www/sub", "/www/sub/deeper", "/www2"})
        FUZZ_CHECK(mkdir((base + made).c_str(), 0755) == 0);
    for (const char* secret : {"/secret.php", "/www2/secret.php", "/wwwsecret.php"})
        Write(base + secret, "secret");
    for (const char* page : {"/index.php", "/a..b.php", "/sub/page.php", "/sub/deeper/x.php"})
        Write(folder + page, "page");
    Link("sub/page.php", "in.php");
    Link("../secret.php", "out.php");
    Link("..", "up");
    Link("../www2", "sibling");
    Link("/", "root");
    Link("loop", "loop");
    Link("sub", "subdir");
    Link("sub/../index.php", "back");
    Link("../../secret.php", "sub/escape");
    std::atexit(RemoveTree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string requestPath(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> admitted = ResolveDocumentPath(folder, requestPath);
    const std::string oracle = Canonical(folder + requestPath);

    if (admitted) {
        FUZZ_CHECK(!HasForbiddenPart(requestPath));
        FUZZ_CHECK(*admitted == oracle);
        FUZZ_CHECK(Canonical(*admitted) == *admitted);
        FUZZ_CHECK(StrictlyInside(*admitted));
        struct stat status;
        FUZZ_CHECK(stat(admitted->c_str(), &status) == 0);
    } else {
        // Refused only for a forbidden part or a place that is not inside.
        FUZZ_CHECK(HasForbiddenPart(requestPath) || oracle.empty() || !StrictlyInside(oracle));
    }
    return 0;
}
