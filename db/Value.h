#pragma once

#include <string>

namespace rfd {

// One column's value exactly as the server keeps it: its type as the client interface describes
// it, and its bytes as a message holds them (a VARCHAR's text without the length in front of it,
// a BLOB's whole contents rather than its id). Nothing is converted, so any value goes back as it
// came: trailing spaces, bytes of any code page, NULL, binary data.
struct Value {
    unsigned type = 0;    // SQL_VARYING, SQL_TEXT, SQL_LONG, SQL_BLOB... without the NULL bit
    int subType = 0;
    int scale = 0;
    unsigned length = 0;  // the column's length in the message, as described
    unsigned charSet = 0;
    bool null = true;
    std::string bytes;    // empty for NULL

    bool operator==(const Value&) const = default;
};

// The database a run worked on, as the server names it (not the connection string): two
// copies of one file differ by their creation time.
struct DatabaseIdentity {
    std::string name;    // MON$DATABASE_NAME
    std::string created; // MON$CREATION_DATE, as the server renders it in text

    bool operator==(const DatabaseIdentity&) const = default;
};

} // namespace rfd
