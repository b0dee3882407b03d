// The rules that keep a request path inside the document folder: its
// forbidden parts, and what lies inside a folder.
#include "http/path_confinement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(PathConfinement, ForbiddenParts)
{
    const std::pair<std::string, bool> cases[] = {
        {"/../x", true}, {"/a/..", true}, {"..", true}, {"/a\\..\\b", true}, {"/C:/x", true},
        {"/a..b", false}, {"/./a", false}, {"/...", false}, {"/.. x", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasForbiddenPart(c.first), c.second) << c.first;
}

TEST(PathConfinement, InsideMeansBelowTheFolder)
{
    EXPECT_TRUE(IsInsideFolder("/srv/www", "/srv/www/a.php"));
    EXPECT_FALSE(IsInsideFolder("/srv/www", "/srv/www"));
    EXPECT_FALSE(IsInsideFolder("/srv/www", "/srv/www2/a.php"));
    EXPECT_FALSE(IsInsideFolder("/srv/www", "/srv/a.php"));
    EXPECT_TRUE(IsInsideFolder("/", "/a.php"));
    EXPECT_FALSE(IsInsideFolder("", "/a.php"));
}

}  // namespace
