#pragma once

#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace rfd::test {

// A folder of its own for each test, under the tests' scratch folder.
inline std::string freshFolder(const std::string& name)
{
    const std::filesystem::path p =
        std::filesystem::path(scratchDir()) / ("journal-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// Edits a journal by hand, as someone with the sqlite3 tool would.
inline void editJournal(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

} // namespace rfd::test
