#pragma once

#include <string>

namespace rfd {

// One column's value exactly as the server keeps it: its type as the client interface describes
// it, and its bytes as a message holds them (a VARCHAR's text without the length in front of it,
// a BLOB's whole contents rather than its id). Nothing is converted, so any value goes back as it
// came: trailing spaces, bytes of any code page, NULL, binary data.
struct Value {
    // The types a value comes in, by the very numbers the client interface gives them (SQL_TEXT
    // and the others, checked in Database.cpp): journals already written keep these numbers.
    enum Type : unsigned {
        Varying = 448,
        Text = 452,
        Double = 480,
        Float = 482,
        Long = 496,
        Short = 500,
        Timestamp = 510,
        Blob = 520,
        Array = 540,
        Time = 560,
        Date = 570,
        Int64 = 580,
        Boolean = 32764,
        Null = 32766,
    };

    unsigned type = 0;    // a Type, without the NULL bit; kept as a number, as the server gave it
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
