#pragma once

#include "journal/JournalFormat.h"
#include "journal/Sqlite.h"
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

// Turns a journal the program wrote into one of format 2, as runs wrote them before journals kept
// the server: `run` without those columns, signed again as format 2 is.
inline void toFormatTwo(const std::string& path)
{
    editJournal(path, "alter table run drop column server_version; alter table run drop column sql_dialect;"
                      " alter table run drop column ods_major; alter table run drop column ods_minor;"
                      " alter table run drop column default_character_set; update run set format = 2");
    journal::sqlite::Connection file = journal::sqlite::Connection::open(path);
    journal::sqlite::Query(file, "update run set checksum = ?").bind(1, journal::format::digest(file)).run();
    file.close();
}

} // namespace rfd::test
