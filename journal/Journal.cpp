#include "Journal.h"

#include "db/SqlText.h"
#include "platform/Text.h"

#include "JournalError.h"
#include "JournalFormat.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <QFile>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace rfd::journal {

namespace format {

void create(sqlite::Connection& db, const std::string& started)
{
    db.exec("begin");
    db.exec("create table run (format integer not null, database_name text not null, database_created text not null,"
            " started text not null, state text not null, groups integer, removed integer, checksum text)");
    db.exec("create table list (position integer primary key, entry text not null)");
    db.exec("create table part (part integer primary key, table_name text not null)");
    db.exec("create table part_column (part integer not null, role text not null, position integer not null,"
            " name text not null, primary key (part, role, position))");
    db.exec("create table part_value (part integer not null, row integer not null, role text not null,"
            " position integer not null, type integer not null, sub_type integer not null, scale integer not null,"
            " length integer not null, char_set integer not null, is_null integer not null, bytes blob,"
            " primary key (part, row, role, position)) without rowid");
    db.exec("create table counts (position integer primary key, table_name text not null, rows integer not null)");
    sqlite::Query(db, "insert into run (format, database_name, database_created, started, state)"
                      " values (?, '', '', ?, ?)")
        .bind(1, kVersion)
        .bind(2, started)
        .bind(3, kStarted)
        .run();
    db.exec("commit");
}

namespace {

// What the checksum covers, in its order: every table whole, but run's state and checksum.
constexpr const char* kCovered[] = {
    "select format, database_name, database_created, started, groups, removed from run",
    "select position, entry from list order by position",
    "select part, table_name from part order by part",
    "select part, role, position, name from part_column order by part, role, position",
    "select part, row, role, position, type, sub_type, scale, length, char_set, is_null, bytes"
    " from part_value order by part, row, role, position",
    "select position, table_name, rows from counts order by position",
};

void addLength(std::string& buffer, std::uint64_t n)
{
    for (int i = 0; i < 8; ++i)
        buffer += char((n >> (8 * i)) & 0xFF);
}

} // namespace

// Each cell as its SQLite type, its length and its bytes; each table ends with its row count,
// so that no cell or row can move into the next without changing the sum.
std::string digest(sqlite::Connection& db)
{
    // The hash takes the same bytes in large pieces rather than cell by cell.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::string buffer;
    auto flush = [&] {
        hash.addData(QByteArrayView(buffer.data(), qsizetype(buffer.size())));
        buffer.clear();
    };
    for (const char* sql : kCovered) {
        sqlite::Query q(db, sql);
        std::uint64_t rows = 0;
        while (q.step()) {
            ++rows;
            for (int c = 0; c < q.columnCount(); ++c) {
                const int type = q.columnType(c);
                const std::string bytes = type == SQLITE_INTEGER ? std::to_string(q.integer(c))
                                          : type == SQLITE_NULL  ? std::string()
                                                                 : q.bytes(c);
                buffer += char('0' + type);
                addLength(buffer, bytes.size());
                buffer += bytes;
            }
            if (buffer.size() > (1 << 16))
                flush();
        }
        addLength(buffer, rows);
    }
    flush();
    return hash.result().toHex().toStdString();
}

} // namespace format

namespace {

[[noreturn]] void notAJournal(const std::string& path, const std::string& why)
{
    throw JournalError("O arquivo " + path + " não é um diário de execução válido (" + why +
                       "); nada foi alterado.");
}

Value valueOf(const sqlite::Query& q, int first)
{
    Value v;
    v.type = unsigned(q.integer(first));
    v.subType = int(q.integer(first + 1));
    v.scale = int(q.integer(first + 2));
    v.length = unsigned(q.integer(first + 3));
    v.charSet = unsigned(q.integer(first + 4));
    v.null = q.integer(first + 5) != 0;
    v.bytes = q.bytes(first + 6);
    return v;
}

std::vector<Value>& slot(ChangedRows::Row& row, const std::string& role)
{
    if (role == "key_before")
        return row.keyBefore;
    if (role == "key_after")
        return row.keyAfter;
    if (role == "old")
        return row.oldValues;
    return row.newValues;
}

// The contents, once the checksum has held.
void readContents(sqlite::Connection& db, Journal& j)
{
    sqlite::Query groups(db, "select groups, removed from run");
    groups.step();
    j.groups = std::uint64_t(groups.integer(0));
    j.removed = std::uint64_t(groups.integer(1));

    for (sqlite::Query q(db, "select entry from list order by position"); q.step();)
        j.list.push_back(q.bytes(0));
    for (sqlite::Query q(db, "select table_name, rows from counts order by position"); q.step();)
        j.repointed.push_back({q.bytes(0), std::uint64_t(q.integer(1))});

    std::map<std::int64_t, ChangedRows> parts;
    for (sqlite::Query q(db, "select part, table_name from part order by part"); q.step();)
        parts[q.integer(0)].table = q.bytes(1);
    for (sqlite::Query q(db, "select part, role, name from part_column order by part, role, position"); q.step();) {
        const std::string role = q.bytes(1);
        ChangedRows& p = parts[q.integer(0)];
        if (role == "filled")
            p.filled = true;
        (role == "changed" || role == "filled" ? p.changedColumns : p.keyColumns).push_back(q.bytes(2));
    }
    std::map<std::pair<std::int64_t, std::int64_t>, ChangedRows::Row> rows;
    std::map<std::int64_t, std::vector<Value>> records;
    for (sqlite::Query q(db, "select part, row, role, type, sub_type, scale, length, char_set, is_null, bytes"
                             " from part_value order by part, row, role, position");
         q.step();) {
        const std::string role = q.bytes(2);
        if (q.integer(0) == 0)
            records[q.integer(1)].push_back(valueOf(q, 3));
        else
            slot(rows[{q.integer(0), q.integer(1)}], role).push_back(valueOf(q, 3));
    }
    for (auto& [key, row] : rows) {
        // No key after the change: the change left the key as it was.
        if (row.keyAfter.empty())
            row.keyAfter = row.keyBefore;
        parts[key.first].rows.push_back(std::move(row));
    }

    // Part 0 is FORNECEDOR's removed records, its columns in the role "key".
    if (auto it = parts.find(0); it != parts.end()) {
        j.removedColumns = it->second.keyColumns;
        parts.erase(it);
    }
    for (auto& [n, r] : records)
        j.removedRecords.push_back(std::move(r));
    for (auto& [n, p] : parts)
        j.changed.push_back(std::move(p));

    for (const auto& r : j.removedRecords)
        if (r.size() != j.removedColumns.size())
            notAJournal(j.path, "um registro removido não tem todas as colunas");
    for (const ChangedRows& p : j.changed)
        for (const ChangedRows::Row& r : p.rows)
            if (r.keyBefore.size() != p.keyColumns.size() || r.keyAfter.size() != p.keyColumns.size() ||
                r.oldValues.size() != p.changedColumns.size() || r.newValues.size() != p.changedColumns.size())
                notAJournal(j.path, "uma linha de " + p.table + " não tem todos os valores");
}

} // namespace

Journal readJournal(const std::string& path)
{
    if (!QFile::exists(QString::fromStdString(path)))
        throw JournalError("O diário " + path + " não existe.");
    Journal j;
    j.path = path;
    try {
        sqlite::Connection db = sqlite::Connection::open(path);
        db.exec("begin");
        std::string checksum;
        int format = 0;
        {
            sqlite::Query run(db, "select format, database_name, database_created, started, state, checksum from run");
            if (!run.step())
                notAJournal(path, "não há a linha da execução");
            format = int(run.integer(0));
            j.database = {run.bytes(1), run.bytes(2)};
            j.started = run.bytes(3);
            j.state = run.bytes(4);
            checksum = run.bytes(5);
            if (run.step())
                notAJournal(path, "há mais de uma linha da execução");
        }
        if (format != format::kVersion)
            notAJournal(path, "formato " + std::to_string(format) + " desconhecido");
        if (j.state != kStarted) {
            if (j.state != kPending && j.state != kCommitted && j.state != kNotCommitted && j.state != kUndone)
                notAJournal(path, "estado \"" + j.state + "\" desconhecido");
            if (checksum != format::digest(db))
                throw JournalError("O diário " + path +
                                   " foi alterado ou está danificado: a soma de verificação não confere; nada foi alterado.");
            readContents(db, j);
        }
        db.exec("commit");
        db.close();
    } catch (const sqlite::Failure& e) {
        // Not a database, a malformed one, one without these tables.
        notAJournal(path, e.reason());
    }
    return j;
}

JournalEntry peekJournal(const std::string& path)
{
    JournalEntry e;
    e.path = path;
    try {
        sqlite::Connection db = sqlite::Connection::openForReading(path);
        sqlite::Query run(db, "select format, database_name, database_created, started, state, groups, removed from run");
        if (!run.step())
            notAJournal(path, "não há a linha da execução");
        if (run.integer(0) != format::kVersion)
            notAJournal(path, "formato " + std::to_string(run.integer(0)) + " desconhecido");
        e.database = {run.bytes(1), run.bytes(2)};
        e.started = run.bytes(3);
        e.state = run.bytes(4);
        e.groups = std::uint64_t(run.integer(5));
        e.removed = std::uint64_t(run.integer(6));
    } catch (const sqlite::Failure& f) {
        e = {};
        e.path = path;
        e.unreadable = "O arquivo " + path + " não é um diário de execução válido (" + f.reason() + "); nada foi alterado.";
        return e;
    } catch (const JournalError& f) {
        e = {};
        e.path = path;
        e.unreadable = f.what();
        return e;
    }
    // Held only for the look: a run waits seconds for its journal's lock.
    try {
        platform::FileLock probe;
        if (!probe.lock(path))
            e.state = kInUse;
    } catch (const std::exception&) {
        // A file this user may read but not lock: its state is what it says.
    }
    return e;
}

std::vector<JournalEntry> listJournals(const std::string& folder, const DatabaseIdentity& database)
{
    std::vector<JournalEntry> list;
    const QDir dir(QString::fromStdString(folder));
    const QStringList names = dir.entryList({QString::fromLatin1(kJournalPrefix) + QStringLiteral("*.sqlite")},
                                            QDir::Files, QDir::Name);
    for (const QString& name : names) {
        JournalEntry e = peekJournal(dir.filePath(name).toStdString());
        if (e.unreadable.empty() && e.database != database)
            continue;
        list.push_back(std::move(e));
    }
    sortNewestFirst(list);
    return list;
}

void sortNewestFirst(std::vector<JournalEntry>& entries)
{
    // Names sort as the runs started (_02 after the first of its second).
    std::stable_sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
        return a.started != b.started ? a.started > b.started : a.path > b.path;
    });
}

void markState(const std::string& path, const std::string& from, const std::string& to)
{
    sqlite::Connection db = sqlite::Connection::open(path);
    db.exec("begin immediate");
    sqlite::Query(db, "update run set state = ? where state = ?").bind(1, to).bind(2, from).run();
    if (sqlite3_changes(db.handle()) != 1)
        throw JournalError("O diário " + path + " não está mais " + (from == kPending ? "pendente" : "\"" + from + "\"") +
                           "; nada foi alterado nele.");
    db.exec("commit");
    db.close();
}

platform::FileLock holdJournal(const std::string& path)
{
    platform::FileLock lock;
    bool held = false;
    try {
        held = lock.lock(path, std::chrono::seconds(5));
    } catch (const std::exception& e) {
        readJournal(path); // says why a file that is no journal cannot be opened
        throw JournalError("Não foi possível abrir o diário " + path + ": " + e.what() + ". Nada foi alterado.");
    }
    if (!held)
        throw JournalError("O diário " + path +
                           " está em uso por outra execução; tente de novo quando ela terminar. Nada foi alterado.");
    return lock;
}

std::string defaultJournalDir()
{
    // One folder under the user's data folder, named here rather than after the application:
    // the window and the command line name themselves differently, and must find the same
    // journals.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        throw JournalError("Não há pasta de dados do usuário para os diários de execução.");
    const QString dir = QDir(data).filePath(QStringLiteral("remover-fornecedores"));
    if (!QDir(dir).exists()) {
        if (!QDir().mkpath(dir))
            throw JournalError("Não foi possível criar a pasta dos diários de execução: " + dir.toStdString());
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return dir.toStdString();
}

std::string undoInstructions(const std::string& path)
{
    return "Diário desta execução: " + path + "\nPara desfazê-la: remover-fornecedores --undo \"" + path + "\"\n";
}

std::string settleInstruction(const std::string& path)
{
    return "Diário desta execução: " + path + "\nPara saber, confira o diário com o banco de dados:"
           " remover-fornecedores --undo \"" + path + "\" --dry-run\n";
}

std::string journalDir(const std::string& configured, const std::string& programDir)
{
    if (configured.empty())
        return defaultJournalDir();
    // The export's LOG folder is the user's to empty; journals never go there.
    const QFileInfo folder(QString::fromStdString(configured));
    const QFileInfo log(QDir(QString::fromStdString(programDir)).filePath(QStringLiteral("LOG")));
    const QString a = folder.canonicalFilePath(), b = log.canonicalFilePath();
    if (!a.isEmpty() && a == b)
        throw JournalError("A pasta dos diários de execução (PLOVIK.INI, [DIARIO] PASTA) não pode ser a pasta LOG"
                           " do programa; nada foi gravado no banco de dados.");
    return configured;
}

bool createExclusively(QFile& file)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // The mode asked for at creation is narrowed by the umask, never widened: set it whole.
        if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
            file.remove();
            throw JournalError("não foi possível restringir o acesso ao dono");
        }
        return true;
    }
    const QFileInfo there(file.fileName());
    if (there.exists() || there.isSymLink())
        return false;
    throw JournalError(file.errorString().toStdString());
}

bool createNew(QFile& file, const std::string& base, const std::string& extension)
{
    for (int n = 1; n <= 99; ++n) {
        char suffix[8] = "";
        if (n > 1)
            std::snprintf(suffix, sizeof suffix, "_%02d", n);
        file.setFileName(QString::fromStdString(base + suffix + extension));
        if (createExclusively(file))
            return true;
    }
    return false;
}

std::string timestampedBase(const std::string& folder, const char* prefix)
{
    return QDir(QString::fromStdString(folder))
        .filePath(QString::fromUtf8(prefix) + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .toStdString();
}

std::string writeCollisions(const std::string& folder, const std::vector<Collision>& collisions)
{
    const std::string base = timestampedBase(folder, "colisoes-");
    QFile file;
    bool created = false;
    try {
        created = createNew(file, base, ".txt");
    } catch (const JournalError& e) {
        throw JournalError("Não foi possível gravar " + file.fileName().toStdString() + ": " + e.what());
    }
    if (!created)
        throw JournalError("Já há arquivos de colisões demais gravados neste segundo: " + base + ".txt");
    const std::string name = file.fileName().toStdString();
    std::string text;
    for (const Collision& c : collisions) {
        std::vector<std::string> columns;
        for (const std::string& column : c.columns)
            columns.push_back(readableName(column));
        text += readableName(c.constraint) + " de " + readableName(c.table) + " (" +
                platform::joined(columns, ", ") + "): valores que se repetiriam depois do apontamento para os fornecedores mantidos\n";
        for (const std::string& row : c.rows)
            text += "  " + row + "\n";
    }
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush())
        throw JournalError("Não foi possível gravar " + name + ": " + file.errorString().toStdString());
    return name;
}

} // namespace rfd::journal
