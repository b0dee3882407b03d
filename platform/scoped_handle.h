// Owns a kernel handle and closes it on every way out of a scope.
#pragma once

#include "platform/win32.h"

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    HANDLE get() const { return handle; }
    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

    void Close() { Reset(INVALID_HANDLE_VALUE); }

    /// Closes the handle held so far and takes `replacement`.
    void Reset(HANDLE replacement)
    {
        if (IsOpen())
            CloseHandle(handle);
        handle = replacement;
    }

    /// Gives the handle up without closing it.
    HANDLE Release()
    {
        const HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }

private:
    HANDLE handle;
};
