// What the HTTP front end keeps for one connection.
#pragma once

#include "http/request_buffer.h"
#include "platform/critical_section_lock.h"

/// A connection's HTTP state, hung on its userData from OnConnect to OnDisconnect.
struct HttpSession {
    /// The bytes received so far.
    RequestBuffer buffer;
    /// Held by OnReceive for its whole run.
    CriticalSection lock;
};
