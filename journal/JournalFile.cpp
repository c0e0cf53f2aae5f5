#include "JournalFile.h"

#include "Journal.h"
#include "JournalFormat.h"

#include "merge/MergeReport.h"
#include "platform/FaultPoint.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace rfd::journal {

namespace {

void removeFiles(const std::string& path) noexcept
{
    std::remove((path + "-journal").c_str());
    std::remove(path.c_str());
}

} // namespace

std::unique_ptr<JournalFile> JournalFile::create(const std::string& folder)
{
    const QString dir = QString::fromStdString(folder);
    const QFileInfo info(dir);
    if (!info.exists() || !info.isDir())
        throw JournalError("A pasta do diário de execução não existe: " + folder +
                           ". Nada foi gravado no banco de dados.");
    const std::string base = timestampedBase(folder, kJournalPrefix);
    QFile file;
    bool created = false;
    try {
        created = createNew(file, base, ".sqlite");
    } catch (const JournalError& e) {
        throw JournalError("Não foi possível criar o diário de execução " + file.fileName().toStdString() + ": " +
                           e.what() + ". Nada foi gravado no banco de dados.");
    }
    if (!created)
        throw JournalError("Já há diários demais iniciados neste segundo na pasta " + folder + ".");
    file.close();
    return fromNewFile(file.fileName().toStdString());
}

std::unique_ptr<JournalFile> JournalFile::createFile(const std::string& path)
{
    // Created here, new and owner-only, before SQLite writes a byte.
    QFile file(QString::fromStdString(path));
    bool created = false;
    try {
        created = createExclusively(file);
    } catch (const JournalError& e) {
        throw JournalError("Não foi possível criar o diário de execução " + path + ": " + e.what() +
                           ". Nada foi gravado no banco de dados.");
    }
    if (!created)
        throw JournalError("O diário de execução " + path + " já existe; nada foi gravado no banco de dados.");
    file.close();
    return fromNewFile(path);
}

std::unique_ptr<JournalFile> JournalFile::fromNewFile(const std::string& path)
{
    const QDateTime now = QDateTime::currentDateTime();
    try {
        // Taken before SQLite writes a byte. Whoever else holds it can only be reading the
        // empty file, and is done in a moment.
        platform::FileLock lock = holdJournal(path);
        sqlite::Connection db = sqlite::Connection::open(path);
        format::create(db, now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString());
        return std::unique_ptr<JournalFile>(new JournalFile(path, std::move(lock), std::move(db)));
    } catch (const JournalError& e) {
        removeFiles(path);
        throw JournalError(std::string(e.what()) + ". Nada foi gravado no banco de dados.");
    }
}

JournalFile::JournalFile(std::string path, platform::FileLock lock, sqlite::Connection db)
    : path_(std::move(path)), lock_(std::move(lock)), db_(std::move(db))
{
}

JournalFile::~JournalFile()
{
    if (stage_ == Stage::Created || stage_ == Stage::Writing)
        discard();
}

void JournalFile::discard() noexcept
{
    insertValue_.reset();
    db_.reset(); // an open transaction is rolled back
    lock_.release();
    removeFiles(path_);
    stage_ = Stage::Failed;
}

void JournalFile::expect(Stage stage, const char* call) const
{
    if (stage_ == Stage::Failed)
        throw JournalError("O diário " + path_ + " falhou antes e não recebe mais nada.");
    if (stage_ != stage)
        throw JournalError(std::string("O diário ") + path_ + " recebeu " + call + " fora de ordem.");
}

template <typename F>
void JournalFile::write(const char* what, F&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        discard();
        throw JournalError(std::string("Não foi possível gravar o diário de execução (") + what + "): " + e.what() +
                           ". O diário foi descartado e nada foi gravado no banco de dados.");
    }
}

void JournalFile::insertColumns(std::int64_t part, const char* role, const std::vector<std::string>& names)
{
    sqlite::Query q(*db_, "insert into part_column (part, role, position, name) values (?, ?, ?, ?)");
    for (std::size_t i = 0; i < names.size(); ++i)
        q.bind(1, part).bind(2, role).bind(3, std::int64_t(i)).bind(4, names[i]).run();
}

void JournalFile::insertValues(std::int64_t part, std::int64_t row, const char* role, const std::vector<Value>& values)
{
    sqlite::Query& q = *insertValue_;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        q.bind(1, part).bind(2, row).bind(3, role).bind(4, std::int64_t(i));
        q.bind(5, std::int64_t(v.type)).bind(6, std::int64_t(v.subType)).bind(7, std::int64_t(v.scale));
        q.bind(8, std::int64_t(v.length)).bind(9, std::int64_t(v.charSet)).bind(10, std::int64_t(v.null));
        if (v.null)
            q.bindNull(11);
        else
            q.bindBlob(11, v.bytes);
        q.run();
    }
}

void JournalFile::begin(const DatabaseIdentity& database, const std::vector<std::string>& list)
{
    expect(Stage::Created, "begin");
    write("início", [&] {
        db_->exec("begin immediate");
        stage_ = Stage::Writing;
        sqlite::Query(*db_, "update run set database_name = ?, database_created = ?")
            .bind(1, database.name)
            .bind(2, database.created)
            .run();
        sqlite::Query q(*db_, "insert into list (position, entry) values (?, ?)");
        for (std::size_t i = 0; i < list.size(); ++i)
            q.bind(1, std::int64_t(i)).bind(2, list[i]).run();
        insertValue_.emplace(*db_, "insert into part_value (part, row, role, position, type, sub_type, scale,"
                                   " length, char_set, is_null, bytes) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    });
}

void JournalFile::removedRecords(const std::vector<std::string>& columns, const std::vector<std::vector<Value>>& rows)
{
    expect(Stage::Writing, "removedRecords");
    write("fornecedores removidos", [&] {
        if (removedColumns_.empty()) {
            sqlite::Query(*db_, "insert into part (part, table_name) values (0, 'FORNECEDOR')").run();
            insertColumns(0, "key", columns);
            removedColumns_ = columns;
        } else if (columns != removedColumns_) {
            throw JournalError("as colunas de FORNECEDOR mudaram entre duas partes");
        }
        for (const auto& row : rows) {
            if (row.size() != columns.size())
                throw JournalError("um registro de FORNECEDOR não tem um valor por coluna");
            insertValues(0, removedCount_++, "key", row);
        }
    });
}

void JournalFile::changedRows(const ChangedRows& rows)
{
    expect(Stage::Writing, "changedRows");
    write(rows.table.c_str(), [&] {
        const std::int64_t part = ++parts_;
        sqlite::Query(*db_, "insert into part (part, table_name) values (?, ?)").bind(1, part).bind(2, rows.table).run();
        insertColumns(part, "key", rows.keyColumns);
        insertColumns(part, rows.filled ? "filled" : "changed", rows.changedColumns);
        std::int64_t n = 0;
        for (const ChangedRows::Row& r : rows.rows) {
            if (r.keyBefore.size() != rows.keyColumns.size() || r.keyAfter.size() != rows.keyColumns.size() ||
                r.oldValues.size() != rows.changedColumns.size() || r.newValues.size() != rows.changedColumns.size())
                throw JournalError("uma linha não tem um valor por coluna");
            insertValues(part, n, "key_before", r.keyBefore);
            // Most repoints leave the key as it was: then it is kept once.
            if (r.keyAfter != r.keyBefore)
                insertValues(part, n, "key_after", r.keyAfter);
            insertValues(part, n, "old", r.oldValues);
            insertValues(part, n, "new", r.newValues);
            ++n;
        }
    });
}

void JournalFile::pending(const MergeReport& report)
{
    expect(Stage::Writing, "pending");
    write("pendente", [&] {
        {
            sqlite::Query q(*db_, "insert into counts (position, table_name, rows) values (?, ?, ?)");
            for (std::size_t i = 0; i < report.repointed.size(); ++i)
                q.bind(1, std::int64_t(i)).bind(2, report.repointed[i].table).bind(3, std::int64_t(report.repointed[i].rows)).run();
        }
        sqlite::Query(*db_, "update run set groups = ?, removed = ?")
            .bind(1, std::int64_t(report.groups))
            .bind(2, std::int64_t(report.removed))
            .run();
        const std::string sum = format::digest(*db_);
        sqlite::Query(*db_, "update run set checksum = ?, state = ?").bind(1, sum).bind(2, kPending).run();
        insertValue_.reset();
        db_->exec("commit");
        db_->close();
        db_.reset();
        stage_ = Stage::Pending;
    });
    platform::stopIfAskedAt("pendente");
}

void JournalFile::committed()
{
    expect(Stage::Pending, "committed");
    platform::stopIfAskedAt("gravado");
    try {
        markState(path_, kPending, kCommitted);
        stage_ = Stage::Committed;
        lock_.release();
    } catch (const std::exception& e) {
        // The file stays "pendente"; whoever reads it next looks at the database to settle it.
        throw JournalError(std::string("A execução foi gravada no banco de dados, mas o diário ") + path_ +
                           " não pôde ser marcado como gravado: " + e.what());
    }
}

} // namespace rfd::journal
