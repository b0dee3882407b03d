#include "platform/thread_name.h"

#include "platform/win32.h"

#include <string>

namespace {

typedef HRESULT(WINAPI* SetThreadDescriptionCall)(HANDLE, PCWSTR);

}  // namespace

void NameThisThread(const char* name)
{
    // Windows 10 and later only: looked up, so that the program still runs
    // on Windows 7.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto describe =
        kernel != nullptr
            ? reinterpret_cast<SetThreadDescriptionCall>(
                  reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")))
            : nullptr;
    if (describe == nullptr)
        return;
    const std::string kept = std::string(name).substr(0, 15);
    describe(GetCurrentThread(), std::wstring(kept.begin(), kept.end()).c_str());
}
