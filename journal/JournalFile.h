#pragma once

#include "JournalFormat.h"
#include "Sqlite.h"

#include "run/RunJournal.h"
#include "platform/FileLock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rfd::journal {

// The journal of one run, one SQLite file: fusao-AAAAMMDD-HHMMSS.sqlite (then _02, _03... for
// runs started in the same second), readable and writable by its owner only. What the run hands
// over goes into one SQLite transaction that pending() commits, so that the file holds either
// the whole run, "pendente", or nothing of it. A journal whose run never reached pending() holds
// nothing to undo: it is removed when the journal goes. From its creation until it is marked
// "gravado" or removed, the file is locked (holdJournal), so that nobody settles it while the
// run may still commit.
class JournalFile final : public RunJournal {
public:
    // The file of a new run in `folder`, which must exist and be writable (a JournalError
    // otherwise). Never overwrites another file.
    static std::unique_ptr<JournalFile> create(const std::string& folder);
    // The journal at `path`, a file that must not exist yet.
    static std::unique_ptr<JournalFile> createFile(const std::string& path);

    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
    ~JournalFile() override;

    const std::string& path() const { return path_; }

    void begin(const DatabaseIdentity& database, const std::vector<std::string>& list) override;
    void removedRecords(const std::vector<std::string>& columns, const std::vector<std::vector<Value>>& rows) override;
    void changedRows(const ChangedRows& rows) override;
    void pending(const MergeReport& report) override;
    void committed() override;

private:
    enum class Stage { Created, Writing, Pending, Committed, Failed };

    JournalFile(std::string path, platform::FileLock lock, sqlite::Connection db, std::string started);
    // The journal in `path`, an empty file just created for it.
    static std::unique_ptr<JournalFile> fromNewFile(const std::string& path);

    // Runs one step of the writing; a failure leaves no file behind and the journal unusable.
    template <typename F>
    void write(const char* what, F&& step);
    void expect(Stage stage, const char* call) const;
    void insertPart(std::int64_t part, const std::string& table);
    void insertColumns(std::int64_t part, const char* role, const std::vector<std::string>& names,
                       const std::vector<format::Description>& described);
    void discard() noexcept;

    std::string path_;
    platform::FileLock lock_;
    std::optional<sqlite::Connection> db_;
    std::optional<sqlite::Transaction> tra_; // from begin() to pending()
    std::optional<sqlite::Query> insertRecord_, insertRow_;
    // Kept as the rows are written, so that the file need not be read back to sign it.
    format::Checksum sum_;
    std::string started_;
    DatabaseIdentity database_;
    Stage stage_ = Stage::Created;
    std::int64_t parts_ = 0;         // changedRows parts so far; part 0 is FORNECEDOR's records
    std::int64_t removedCount_ = 0;  // records so far
    bool removedPart_ = false;       // part 0 written
    std::vector<std::string> removedColumns_;
    std::vector<format::Description> removedDescribed_;
};

} // namespace rfd::journal
