// Which failed calls tell of a system short of descriptors or memory (a 503:
// the same request may succeed a moment later) and which of a request that
// cannot be served (a missing document: 404), from the error as the POSIX
// layer gives it and as Windows does.
#include "php/php_process.h"
#include "php/resource_shortage.h"
#include "platform/win32_on_posix/handle_object.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

struct Case {
    DWORD error;
    const char* shortage;  // Empty: not a shortage.
};

TEST(ResourceShortage, DescriptorsAndMemoryRunningShortAreTold)
{
    using posix_layer::ErrorFromErrno;
    const Case cases[] = {
        {ErrorFromErrno(EMFILE), "too many open files"},
        {ErrorFromErrno(ENFILE), "the system is out of resources"},
        {ErrorFromErrno(ENOMEM), "not enough memory"},
        {ErrorFromErrno(ENOENT), ""},  // A missing document: 404.
        {ErrorFromErrno(ENOTDIR), ""},
        {ErrorFromErrno(EACCES), ""},
        {ErrorFromErrno(EISDIR), ""},
        {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
        {ERROR_NO_SYSTEM_RESOURCES, "the system is out of resources"},
        {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
        {ERROR_OUTOFMEMORY, "not enough memory"},
        {ERROR_FILE_NOT_FOUND, ""},
        {ERROR_ACCESS_DENIED, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResourceShortage(c.error), c.shortage) << c.error;
        // The console line of pipes that could not be made names the same reason.
        const std::string reason = *c.shortage != '\0' ? c.shortage : "error " + std::to_string(c.error);
        EXPECT_EQ(PhpStartFailure(PhpStart::NoPipe, c.error), "Fail to open pipe: " + reason) << c.error;
    }
    EXPECT_EQ(PhpStartFailure(PhpStart::NotStarted, ERROR_FILE_NOT_FOUND), "Fail to run PHP");
}

}  // namespace
