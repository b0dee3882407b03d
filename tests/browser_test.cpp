// The program with the sample site, on port 80, seen by a real browser:
// headless Chromium loads pages and the test reads the document it built.
// A browser asks to keep its connection, sends many header lines and encodes
// the query itself, which no hand-made request here does.
#include "support/php_cgi.h"
#include "support/port80_lock.h"
#include "support/program_run.h"
#include "support/skip.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kChromium[] = "/usr/bin/chromium";

// The document Chromium built for the URL (its --dump-dom output; the
// browser's own log lines are mixed in).
std::string LoadInChromium(const std::string& url)
{
    // A fresh profile for every run, removed afterwards.
    TemporaryFolder profile("brenvik-chromium-");
    ProgramRun chromium({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile.Path(), "--dump-dom", url},
                        ProgramRun::Input::None);
    EXPECT_EQ(chromium.WaitForExit(60000), 0) << url << "\n" << chromium.Output();
    return chromium.Output();
}

class BrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (access(kChromium, X_OK) != 0)
            SKIP_OR_FAIL_UNDER_CI("Chromium is not installed (Debian package chromium): no browser test");
        php = PhpCgiForTests();
        ASSERT_FALSE(php.empty()) << "php-cgi is not installed";
        ASSERT_FALSE(TestClient(80).Connected()) << "something else listens on port 80";
        server.reset(new ProgramRun({site.Program(), php}, ProgramRun::Input::Pipe));
        ASSERT_TRUE(server->WaitForOutput("Brenvik Start\n"));
    }

    void TearDown() override
    {
        if (!server)
            return;
        server->Type("q");
        EXPECT_EQ(server->WaitForExit(), 0);
        // Whatever the browser sent was understood: no header line was refused.
        EXPECT_EQ(server->Output(), "Brenvik Start\nBrenvik Stop\n");
    }

    Port80Lock port80;
    SiteCopy site{BRENVIK_BINARY, SAMPLE_SITE};
    std::string php;
    std::unique_ptr<ProgramRun> server;
};

TEST_F(BrowserTest, GreetingShowsTheNameFromTheQuery)
{
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"http://127.0.0.1/hello.php?name=World", "<h1>Hello, World!</h1>"},
        // Chromium sends the name as UTF-8, percent-encoded; the page decodes it.
        {"http://127.0.0.1/hello.php?name=J\xC3\xBCrgen", "<h1>Hello, J\xC3\xBCrgen!</h1>"},
        {"http://127.0.0.1/hello.php?name=%3Cb%3EBold%3C/b%3E", "<h1>Hello, &lt;b&gt;Bold&lt;/b&gt;!</h1>"},
        {"http://127.0.0.1/hello.php", "<h1>Hello, stranger!</h1>"},
    };
    for (const auto& c : cases)
        EXPECT_NE(LoadInChromium(c.url).find(c.shown), std::string::npos) << c.url;
}

TEST_F(BrowserTest, SitePagesAndTheMissingPage)
{
    EXPECT_NE(LoadInChromium("http://127.0.0.1/index.php").find("<h1>Brenvik is running</h1>"), std::string::npos);
    EXPECT_NE(LoadInChromium("http://127.0.0.1/sub/page.php").find("42 is computed by PHP"), std::string::npos);
    EXPECT_NE(LoadInChromium("http://127.0.0.1/missing.php").find("<h1>404 Not Found</h1>"), std::string::npos);
}

}  // namespace
