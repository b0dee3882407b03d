// The exit code of a child that a signal ended. Private to the POSIX side of
// platform/: GetExitCodeProcess makes it, CrashDescription
// (platform/posix/child_processes.cpp) reads it.
#pragma once

#include "platform/win32_on_posix/types.h"

namespace posix_layer {

// A child ended by a signal reports it in the range where Windows reports a
// crash: error severity and the customer bit, then the signal's number.
const DWORD kEndedBySignal = 0xE0000000u;
const DWORD kSeverityAndCustomerBits = 0xF0000000u;

}  // namespace posix_layer
