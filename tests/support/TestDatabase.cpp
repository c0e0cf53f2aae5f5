/*
 * Creates throwaway Firebird databases for tests and offers short helpers to run SQL on them and
 * read results back. The constructor creates the file, optionally sets its default character set,
 * then builds the supplier tables; the destructor drops the database unless ownership was given
 * up. Each helper opens its own attachment from options(), which picks the address and password by
 * access mode, and detaches before returning on success, so work committed by one call is visible
 * to the next. The folder, server root and file counter are process-wide statics.
 */
#include "TestDatabase.h"

#include "config/ConnectionParams.h"
#include "db/FbApi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rfd::test {

namespace {

// scripts/test exports ISC_PASSWORD; when a developer runs a test binary by hand the server's
// own password file is the next best place.
std::string serverPassword()
{
    // The configured password wins over the file. If neither yields one, the result is an empty
    // string, not an error.
    std::string p = passwordSetting();
    if (!p.empty())
        return p;
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        if (line.rfind(key, 0) == 0) {
            p = line.substr(key.size());
            // The file may quote its value; one enclosing pair of double quotes is removed, so
            // "abc" in quotes gives abc.
            if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
                p = p.substr(1, p.size() - 2);
        }
    }
    return p;
}

// The process id keeps test binaries running side by side apart, and the atomic counter keeps
// databases within one process apart: process 4321 gets db-4321-1.fdb, then db-4321-2.fdb.
std::string newFileName(Access access)
{
    static std::atomic<int> counter{0};
    const std::string dir = access == Access::Server4 ? server4Root() + "/data" : scratchDir();
    return dir + "/db-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".fdb";
}

} // namespace

const char* accessName(Access access)
{
    switch (access) {
    case Access::Server: return "Server";
    case Access::Embedded: return "Embedded";
    case Access::Server4: return "Server4";
    }
    return "";
}

const std::string& server4Root()
{
    // Worked out once per process, so later changes to the environment variable have no effect.
    // The result is empty when the variable is unset or empty and the script prints nothing.
    static const std::string root = [] {
        if (const char* env = std::getenv("RFD_SERVER4_ROOT"); env && *env)
            return std::string(env);
        std::string out;
        if (FILE* p = popen("'" RFD_FIREBIRD4_SCRIPT "' root", "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        // The script's output ends in a newline, which would otherwise become part of every path
        // built from the root.
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }();
    return root;
}

const char* dialectName(Dialect dialect) { return dialect == Dialect::One ? "Dialect1" : "Dialect3"; }

std::string scratchDir()
{
    static const std::string dir = [] {
        const char* env = std::getenv("RFD_SCRATCH");
        std::filesystem::path p = env && *env ? env : "/tmp/rfd-tests";
        std::filesystem::create_directories(p);
        // The server may run as another user than the tests.
        std::filesystem::permissions(p, std::filesystem::perms::all, std::filesystem::perm_options::add);
        return p.string();
    }();
    return dir;
}

// Only tests that a TCP connection to the loopback port is accepted; no login is tried, so a wrong
// password shows up later, on attaching.
bool serverAvailable(Access access)
{
    if (access == Access::Embedded)
        return true;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(access == Access::Server4 ? 3051 : 3050);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

TestDatabase::TestDatabase(Access access, std::string file, Dialect dialect, const std::string& characterSet)
    : access_(access), dialect_(dialect), file_(file.empty() ? newFileName(access) : std::move(file))
{
    // A file left by an earlier run would get in the way of creating the database. A missing file
    // is no error here, but one that cannot be deleted throws.
    std::filesystem::remove(file_);
    AttachOptions o = options();
    // The enumerators' values are the dialect numbers themselves, so the cast passes 3 or 1.
    Attachment att = Attachment::create(o, unsigned(dialect));
    // This has to be committed before the tables are made: a text column takes the default
    // character set in force when it is created.
    if (!characterSet.empty()) {
        Transaction tra(att);
        execute(att, tra, "alter database set default character set " + characterSet);
        tra.commit();
    }
    createSupplierSchema(att);
    att.detach();
}

// Neither creates nor checks anything, and dialect() reports Three whatever the database's real
// dialect is.
TestDatabase::TestDatabase(Access access, std::string file, Existing)
    : access_(access), file_(std::move(file)), owned_(false)
{
}

TestDatabase::~TestDatabase()
{
    if (!owned_)
        return;
    // A destructor must not throw, so if attaching or dropping fails the file is deleted directly,
    // and a failure of that is ignored too.
    try {
        Attachment att = attach();
        att.dropDatabase();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
}

std::string TestDatabase::attachmentName() const
{
    switch (access_) {
    case Access::Server: return "127.0.0.1/3050:" + file_;
    case Access::Embedded: return file_;
    case Access::Server4: break;
    }
    // The 4.0 server sees paths relative to its chroot. With root /srv/fb4, the file
    // /srv/fb4/data/a.fdb becomes /data/a.fdb. The slash added to the root stops a sibling such as
    // /srv/fb40 from matching; a file outside the root is passed unchanged.
    const std::string& root = server4Root();
    const bool inside = !root.empty() && file_.rfind(root + "/", 0) == 0;
    return "127.0.0.1/3051:" + (inside ? file_.substr(root.size()) : file_);
}

AttachOptions TestDatabase::options() const
{
    AttachOptions o;
    o.name = attachmentName();
    if (access_ == Access::Embedded)
        o.localEngineOnly = true;
    else
        o.password = serverPassword(); // scripts/firebird4-server gives 4.0 the same password
    return o;
}

Attachment TestDatabase::attach() const { return Attachment::open(options()); }

void TestDatabase::exec(const std::string& sql, const Params& params) const
{
    Attachment att = attach();
    {
        Transaction tra(att);
        execute(att, tra, sql, params);
        tra.commit();
    }
    att.detach();
}

void TestDatabase::execInOwnDialect(const std::string& sql) const
{
    Attachment att = attach();
    {
        Transaction tra(att);
        const fb::Ptr<Firebird::IStatus> status(fb::master()->getStatus());
        Firebird::ThrowStatusWrapper st(status.get());
        // The raw interface throws FbException; turning it into DbError lets callers catch the
        // same type as from the other helpers.
        try {
            att.handle()->execute(&st, tra.handle(), unsigned(sql.size()), sql.c_str(), att.dialect(), nullptr,
                                  nullptr, nullptr, nullptr);
        } catch (const Firebird::FbException& e) {
            char text[1024];
            fb::master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
            throw DbError(text);
        }
        tra.commit();
    }
    att.detach();
}

std::vector<std::vector<std::string>> TestDatabase::rows(const std::string& sql) const
{
    std::vector<std::vector<std::string>> result;
    Attachment att = attach();
    {
        Transaction tra(att);
        Statement s(att, tra, sql);
        ResultSet rs = s.open(tra);
        while (rs.next()) {
            std::vector<std::string> row;
            // A column holding the literal text <NULL> reads the same as a real NULL.
            for (std::size_t i = 0; i < rs.columnCount(); ++i)
                row.push_back(rs.isNull(i) ? "<NULL>" : rs.bytes(i));
            result.push_back(std::move(row));
        }
        // The cursor is closed before the commit that ends the transaction it was opened in.
        rs.close();
        tra.commit();
    }
    att.detach();
    return result;
}

std::string TestDatabase::dump() const
{
    static const char* const queries[] = {
        "select * from FORNECEDOR order by CODIGO",
        "select * from COMPRAS order by ID",
        "select * from ITECOMPRAS order by ID",
        "select * from PEDCOMPRA order by ID",
        "select * from ITEPEDCOMPRA order by ID",
        "select * from FORCOTCOMPRA order by ID",
        "select * from ITECOTCOMPRA order by ID",
        "select * from ESTOQUE order by ID",
        "select * from PAGAR order by ID",
    };
    std::ostringstream out;
    // Ordering by primary key makes two dumps comparable as plain text. Each query is printed as a
    // heading, so a difference can be traced to its table.
    for (const char* q : queries) {
        out << q << '\n';
        std::vector<std::vector<std::string>> result;
        try {
            result = rows(q);
        } catch (const DbError&) {
            out << "<missing>\n"; // a test may have dropped the table on purpose
            continue;
        }
        for (const auto& row : result) {
            for (const auto& v : row)
                out << '[' << v << ']';
            out << '\n';
        }
    }
    return out.str();
}

void createSupplierSchema(Attachment& att)
{
    // No foreign keys are declared, so rows may refer to suppliers that do not exist. ESTOQUE
    // refers to a supplier by a varchar(60) like NOME, not by code, and PAGAR holds both code and
    // name.
    static const char* const ddl[] = {
        "create table FORNECEDOR (CODIGO integer not null primary key, NOME varchar(60),"
        " CNPJ_CNPF varchar(20), IE_RG varchar(20))",
        "create table COMPRAS (ID integer not null primary key, FORNECEDOR integer)",
        "create table ITECOMPRAS (ID integer not null primary key, FORNECEDOR integer)",
        "create table PEDCOMPRA (ID integer not null primary key, FORNECEDOR integer)",
        "create table ITEPEDCOMPRA (ID integer not null primary key, FORNECEDOR integer)",
        "create table FORCOTCOMPRA (ID integer not null primary key, FORNECEDOR integer)",
        "create table ITECOTCOMPRA (ID integer not null primary key, FORNECEDOR integer)",
        "create table ESTOQUE (ID integer not null primary key, FORNECEDOR varchar(60))",
        "create table PAGAR (ID integer not null primary key, COD_FORNECEDOR integer,"
        " NOM_FORNECEDOR varchar(60))",
    };
    Transaction tra(att);
    for (const char* s : ddl)
        execute(att, tra, s);
    tra.commit();
}

} // namespace rfd::test
