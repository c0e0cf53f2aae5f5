#include "config/ConnectionParams.h"
#include "db/Database.h"
#include "db/FbApi.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

void requireServer(Access access)
{
    if (access == Access::Server && !test::serverAvailable()) {
        if (std::getenv("RFD_REQUIRE_SERVER"))
            FAIL() << "no Firebird server on 127.0.0.1:3050";
        GTEST_SKIP() << "no Firebird server on 127.0.0.1:3050";
    }
}

class Connection : public testing::TestWithParam<Access> {
protected:
    void SetUp() override
    {
        requireServer(GetParam());
        if (!IsSkipped() && !HasFailure())
            db = std::make_unique<TestDatabase>(GetParam());
    }
    std::unique_ptr<TestDatabase> db;
};

INSTANTIATE_TEST_SUITE_P(Access, Connection, testing::Values(Access::Server, Access::Embedded),
                         [](const auto& info) { return test::accessName(info.param); });

TEST_P(Connection, OpensFromTheParameterList)
{
    const bool server = GetParam() == Access::Server;
    ConnectionParams p = makeConnectionParams(db->file(), server ? "127.0.0.1" : "", db->options().password);
    Attachment att = Attachment::open(attachOptions(p));
    Transaction tra(att);
    Statement s(att, tra, "select count(*) from FORNECEDOR");
    ResultSet rs = s.open(tra);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.integer("COUNT"), 0);
}

TEST_P(Connection, TextRoundTripsByteExactAndValuesNeverBecomeSql)
{
    const std::vector<std::string> names = {
        "José D'Ávila Conceição", "O'Brien '' ''' fim'", "x'); delete from FORNECEDOR; --",
        "€uro “aspas”", "  espaços  ", ""};
    {
        Attachment att = db->attach();
        Transaction tra(att);
        Statement ins(att, tra, "insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF, IE_RG) values (?, ?, ?, ?)");
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ins.execute(tra, {std::to_string(i + 1), names[i], Param::null(), "ie"}), 1u);
        tra.commit();
    }
    Attachment att = db->attach();
    Transaction tra(att);
    Statement sel(att, tra, "select CODIGO, NOME, CNPJ_CNPF from FORNECEDOR where NOME = ? and CODIGO = ?");
    for (std::size_t i = 0; i < names.size(); ++i) {
        ResultSet rs = sel.open(tra, {names[i], std::to_string(i + 1)});
        ASSERT_TRUE(rs.next()) << names[i];
        EXPECT_EQ(rs.text("NOME"), names[i]);
        EXPECT_EQ(rs.integer("CODIGO"), std::int64_t(i + 1));
        EXPECT_TRUE(rs.isNull("CNPJ_CNPF"));
        EXPECT_EQ(rs.text("CNPJ_CNPF"), "");
        EXPECT_FALSE(rs.next());
    }
    // Stored in Windows-1252, one byte a character.
    Statement raw(att, tra, "select NOME from FORNECEDOR where CODIGO = 1");
    ResultSet rs = raw.open(tra);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.bytes("NOME"), "Jos\xE9 D'\xC1vila Concei\xE7\xE3o");
}

TEST_P(Connection, UncommittedWorkIsRolledBackAndCommittedWorkStays)
{
    Attachment att = db->attach();
    {
        Transaction tra(att);
        execute(att, tra, "insert into COMPRAS (ID, FORNECEDOR) values (?, ?)", {"1", "10"});
    }
    {
        Transaction tra(att);
        execute(att, tra, "insert into COMPRAS (ID, FORNECEDOR) values (?, ?)", {"2", "20"});
        tra.commit();
    }
    EXPECT_EQ(db->rows("select ID, FORNECEDOR from COMPRAS"), (std::vector<std::vector<std::string>>{{"2", "20"}}));
}

TEST_P(Connection, TextThatIsNoNumberFailsForAnIntegerColumn)
{
    Attachment att = db->attach();
    Transaction tra(att);
    EXPECT_EQ(execute(att, tra, "insert into COMPRAS (ID, FORNECEDOR) values (?, ?)", {"1", " 21 "}), 1u);
    EXPECT_THROW(execute(att, tra, "insert into COMPRAS (ID, FORNECEDOR) values (?, ?)", {"2", "12abc"}), DbError);
}

TEST_P(Connection, ErrorsCarryTheClientLibrarysText)
{
    Attachment att = db->attach();
    Transaction tra(att);
    try {
        Statement s(att, tra, "select NADA from FORNECEDOR");
        FAIL() << "prepared a statement on a missing column";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("NADA"), std::string::npos) << e.what();
        EXPECT_FALSE(e.codes().empty());
    }
}

TEST_P(Connection, CancelFromAnotherThreadStopsARunningStatement)
{
    Attachment att = db->attach();
    Transaction tra(att);
    Statement slow(att, tra,
                   "execute block returns (n bigint) as begin n = 0; while (n < 1000000000) do n = n + 1;"
                   " suspend; end");
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        att.cancelOperation();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        ResultSet rs = slow.open(tra);
        rs.next();
        ADD_FAILURE() << "the statement was not cancelled";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.hasCode(isc_cancelled)) << e.what();
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_P(Connection, MissingDatabaseFileFails)
{
    AttachOptions o = db->options();
    o.name = GetParam() == Access::Server ? "127.0.0.1/3050:" + test::scratchDir() + "/nao-existe.fdb"
                                          : test::scratchDir() + "/nao-existe.fdb";
    EXPECT_THROW(Attachment::open(o), DbError);
}

TEST(ConnectionFailure, WrongPasswordFailsWithoutShowingIt)
{
    requireServer(Access::Server);
    if (IsSkipped() || HasFailure())
        return;
    TestDatabase db(Access::Server);
    AttachOptions o = db.options();
    o.password = "senha-errada-42";
    try {
        Attachment::open(o);
        FAIL() << "attached with a wrong password";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()).find("senha-errada-42"), std::string::npos) << e.what();
    }
}

TEST(ConnectionFailure, NothingListeningFailsQuickly)
{
    AttachOptions o;
    o.name = "127.0.0.1/3059:" + test::scratchDir() + "/x.fdb";
    o.password = "x";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Attachment::open(o), DbError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

TEST(ConnectionFailure, EmptyServerNeverReachesTheServer)
{
    // Without a server name the local engine alone is asked, so a file only the server could
    // open (here: a path that does not exist locally) fails instead of going over the network.
    ConnectionParams p = makeConnectionParams(test::scratchDir() + "/nao-existe/KELMORA.FDB", "", "x");
    EXPECT_THROW(Attachment::open(attachOptions(p)), DbError);
}

} // namespace
