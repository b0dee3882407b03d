// Confinement of request paths and reading of documents, on a real folder tree.
#include "http/document_loader.h"
#include "http/path_confinement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// root/
//   secret.php            outside the document folder
//   www/                  the document folder
//     index.php, a..b.php, empty.php, nul.php
//     sub/page.php
//     out.php -> ../secret.php   (a link out of the folder)
//     in.php -> sub/page.php     (a link that stays inside)
//     dir/                 a folder
class DocumentTree : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brenvik-docs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root + "/www";
        mkdir(folder.c_str(), 0755);
        mkdir((folder + "/sub").c_str(), 0755);
        mkdir((folder + "/dir").c_str(), 0755);
        Write(root + "/secret.php", "secret");
        Write(folder + "/index.php", "index");
        Write(folder + "/a..b.php", "dots");
        Write(folder + "/empty.php", "");
        Write(folder + "/nul.php", std::string("0123456789\0after", 16));
        Write(folder + "/sub/page.php", "page");
        ASSERT_EQ(symlink("../secret.php", (folder + "/out.php").c_str()), 0);
        ASSERT_EQ(symlink("sub/page.php", (folder + "/in.php").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    static void Write(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string root;
    std::string folder;
};

TEST_F(DocumentTree, ServesFilesUnderTheFolder)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/index.php", "index"},
        {"/sub/page.php", "page"},     // Only the last slash becomes a backslash.
        {"/sub\\page.php", "page"},
        {"/sub/./page.php", "page"},
        {"//sub//page.php", "page"},
        {"/a..b.php", "dots"},
        {"/in.php", "page"},
        {"/empty.php", ""},            // Empty, and still a document.
        {"/nul.php", std::string("0123456789\0after", 16)},  // Kept whole.
    };
    for (const auto& c : cases) {
        const std::optional<std::string> document = LoadDocumentFrom(folder, c.first);
        ASSERT_TRUE(document.has_value()) << c.first;
        EXPECT_EQ(*document, c.second) << c.first;
    }
}

TEST_F(DocumentTree, RefusesWhatLeavesTheFolderOrIsNoFile)
{
    const std::string paths[] = {
        "/../secret.php", "/sub/../../secret.php", "/..\\secret.php", "/sub/..", "/C:/x.php",
        "/index.php:stream", "/out.php", "/", "", "/dir", "/missing.php", "/sub/", "/%2e%2e/secret.php",
        "/" + std::string(5000, 'a') + ".php",
    };
    for (const std::string& path : paths)
        EXPECT_FALSE(LoadDocumentFrom(folder, path).has_value()) << path;
}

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
