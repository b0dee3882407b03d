// Documents found and read on a real folder tree, and the request paths
// that would lead out of it refused.
#include "http/document_loader.h"
#include "php/document.h"
#include "support/document_paths.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The tree of support/document_paths.h, and in it:
//   www/
//     a..b.php, empty.php, nul.php
//     out.php -> ../secret.php   (a link out of the folder)
//     in.php -> sub/page.php     (a link that stays inside)
//     dir/                 a folder
class DocumentTree : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary.Made());
        WriteDocumentTree(temporary);
        mkdir((folder + "/dir").c_str(), 0755);
        temporary.Write("www/a..b.php", "dots");
        temporary.Write("www/empty.php", "");
        temporary.Write("www/nul.php", std::string("0123456789\0after", 16));
        ASSERT_EQ(symlink("../secret.php", (folder + "/out.php").c_str()), 0);
        ASSERT_EQ(symlink("sub/page.php", (folder + "/in.php").c_str()), 0);
    }

    TemporaryFolder temporary{"brenvik-docs-"};
    const std::string folder = temporary / "www";
};

TEST_F(DocumentTree, ServesFilesUnderTheFolder)
{
    std::vector<std::pair<std::string, std::string>> cases = PathsToDocuments();
    cases.insert(cases.end(), {
        {"/a..b.php", "dots"},
        {"/in.php", "page"},
        {"/empty.php", ""},            // Empty, and still a document.
        {"/nul.php", std::string("0123456789\0after", 16)},  // Kept whole.
    });
    for (const auto& c : cases) {
        const std::optional<std::string> document = DocumentText(folder, c.first);
        ASSERT_TRUE(document.has_value()) << c.first;
        EXPECT_EQ(*document, c.second) << c.first;
    }
}

TEST_F(DocumentTree, RefusesWhatLeavesTheFolderOrIsNoFile)
{
    std::vector<std::string> paths = PathsRefused();
    paths.insert(paths.end(), {
        "/index.php:stream", "/out.php", "/", "", "/dir", "/sub/", "/%2e%2e/secret.php",
        "/" + std::string(5000, 'a') + ".php",
    });
    for (const std::string& path : paths)
        EXPECT_FALSE(DocumentText(folder, path).has_value()) << path;
}

TEST_F(DocumentTree, TheExcludedFileIsNoDocumentUnderAnyName)
{
    temporary.Write("www/program", "the program");
    temporary.Write("www/copy.php", "the program");  // The same bytes, another file.
    ASSERT_EQ(link((folder + "/program").c_str(), (folder + "/hard.php").c_str()), 0);
    ASSERT_EQ(symlink("program", (folder + "/soft.php").c_str()), 0);
    const std::string excluded = folder + "/program";
    const std::pair<std::string, bool> cases[] = {
        {"/program", false}, {"/hard.php", false}, {"/soft.php", false}, {"/copy.php", true}, {"/index.php", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentText(folder, c.first, excluded).has_value(), c.second) << c.first;
}

// What a document changed after its open reads as: never more than its size
// at the open; less, when it shrank, with a console line naming it.
TEST_F(DocumentTree, ADocumentIsReadAsLongAsItWasAtItsOpen)
{
    struct Case {
        const char* name;
        std::size_t readBefore;     // Bytes read before the change.
        std::string afterwards;     // The file's content after the change.
        std::string text;           // What the document reads as.
        bool cut;
    };
    const std::string original(100000, 'o');
    const Case cases[] = {
        {"unchanged", 4096, original, original, false},
        {"grown", 4096, original + "appended", original, false},
        {"grown before any read", 0, original + "appended", original, false},
        {"shrunk", 4096, original.substr(0, 10000), original.substr(0, 10000), true},
        {"shrunk before any read", 0, "", "", true},
    };
    for (const Case& c : cases) {
        temporary.Write("www/changing.php", original);
        const std::string path = *FindDocumentIn(folder, "/changing.php");
        LoadedDocument loaded = LoadDocument(path);
        ASSERT_EQ(loaded.opening, DocumentOpening::Opened) << c.name;
        std::string text(c.readBefore, '\0');
        ASSERT_EQ(loaded.document.ReadNext(&text[0], c.readBefore), c.readBefore) << c.name;
        // Written in place, as an editor that overwrites a file does.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.afterwards;
        testing::internal::CaptureStdout();
        char part[4096];
        for (std::size_t count; (count = loaded.document.ReadNext(part, sizeof part)) > 0;)
            text.append(part, count);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(text == c.text) << c.name << ": " << text.size() << " bytes";
        EXPECT_EQ(loaded.document.Cut(), c.cut) << c.name;
        const std::string line = "FileSize Error: " + path + " ended after " + std::to_string(c.text.size()) +
                                 " of its 100000 bytes\n";
        EXPECT_EQ(console, c.cut ? line : "") << c.name;
    }
}

}  // namespace
