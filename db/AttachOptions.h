#pragma once

#include <string>

namespace rfd {

// How to reach one database. Plain data, so that start-up code can fill it without the client
// library.
struct AttachOptions {
    std::string name;     // "host/port:path", or a plain path for the local engine (UTF-8)
    std::string user = "sysdba";
    std::string password; // never logged, never part of an error text
    unsigned connectTimeoutSeconds = 20;
    bool localEngineOnly = false; // plain paths only: never fall through to a server
};

} // namespace rfd
