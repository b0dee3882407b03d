// Any request path, against a real folder tree with links in and out: what
// confinement admits is the path's canonical form, exists, and lies inside
// the document folder; what it refuses either has a forbidden part or does
// not resolve to a place inside the folder.
#include "fuzz/fuzz_check.h"
#include "http/path_confinement.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The oracle's own reading of a path, written apart from the production
// code (which asks realpath): every segment is looked up with lstat, one at
// a time, "." and empty segments are skipped, ".." goes up, a link's target
// takes its place (from the root when absolute, at most 40 links), and a
// segment that is not a folder may only come last. Slash and backslash
// both separate. Empty when the path does not resolve.
std::vector<std::string> Segments(const std::string& path)
{
    std::vector<std::string> segments(1);
    for (char c : path) {
        if (c == '/' || c == '\\')
            segments.emplace_back();
        else
            segments.back() += c;
    }
    return segments;
}

std::string Resolve(const std::string& path)
{
    std::deque<std::string> left;
    for (const std::string& segment : Segments(path))
        left.push_back(segment);
    std::vector<std::string> done;
    int links = 0;
    while (!left.empty()) {
        const std::string segment = left.front();
        left.pop_front();
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        std::string here;
        for (const std::string& part : done)
            here += "/" + part;
        here += "/" + segment;
        struct stat status;
        if (lstat(here.c_str(), &status) != 0)
            return std::string();
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(here.c_str(), target, sizeof target);
            if (++links > 40 || length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
                return std::string();
            const std::vector<std::string> targetSegments = Segments(std::string(target, static_cast<std::size_t>(length)));
            left.insert(left.begin(), targetSegments.begin(), targetSegments.end());
            if (target[0] == '/')
                done.clear();
            continue;
        }
        if (!S_ISDIR(status.st_mode) && !left.empty())
            return std::string();
        done.push_back(segment);
    }
    std::string resolved;
    for (const std::string& part : done)
        resolved += "/" + part;
    return resolved.empty() ? "/" : resolved;
}

// The oracle's forbidden parts: a segment of exactly two dots, or a colon.
bool Forbidden(const std::string& requestPath)
{
    for (const std::string& segment : Segments(requestPath)) {
        if (segment == "..")
            return true;
    }
    return requestPath.find(':') != std::string::npos;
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
    base = Resolve(pattern);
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
    // A request's text ends at its first zero byte, so no path holds one.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string requestPath = input.substr(0, input.find('\0'));
    const std::optional<std::string> admitted = ResolveDocumentPath(folder, requestPath);
    const std::string oracle = Resolve(folder + requestPath);

    FUZZ_CHECK(HasForbiddenPart(requestPath) == Forbidden(requestPath));
    if (admitted) {
        FUZZ_CHECK(!Forbidden(requestPath));
        FUZZ_CHECK(*admitted == oracle);
        FUZZ_CHECK(Resolve(*admitted) == *admitted);
        FUZZ_CHECK(StrictlyInside(*admitted));
        struct stat status;
        FUZZ_CHECK(stat(admitted->c_str(), &status) == 0);
    } else {
        // Refused only for a forbidden part or a place that is not inside.
        FUZZ_CHECK(Forbidden(requestPath) || oracle.empty() || !StrictlyInside(oracle));
    }
    return 0;
}
