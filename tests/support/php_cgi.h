// The system's php-cgi, for the tests that run real PHP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

/// The first php-cgi on PATH, or empty.
inline std::string PhpCgiForTests()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/php-cgi";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

/// A test that runs the system's php-cgi: it fails when there is none.
class PhpCgiTest : public testing::Test {
protected:
    void SetUp() override
    {
        php = PhpCgiForTests();
        ASSERT_FALSE(php.empty()) << "php-cgi is not installed";
    }

    /// The path of the system's php-cgi.
    std::string php;
};
