/*
 * Checks how a server's version is read, judged and reported. parseServerVersion() is tested on
 * texts alone, acceptedServerVersion() on the versions it lets through and the exact messages it
 * refuses with, and the last test asks real servers. That one also reads result columns first as
 * text and then in native form, with a query chosen by the server's major version.
 */
#include "db/Database.h"
#include "platform/Errors.h"
#include "support/MergeTestSupport.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

// An empty version means that the text must not parse at all, rather than parse in part.
struct VersionCase {
    const char* text;
    std::optional<std::pair<int, int>> version;
};

class ServerVersionText : public testing::TestWithParam<VersionCase> {};

// A text needs a major and a minor number: "4" and "4." are not enough, and neither leading
// characters nor letters right after the minor are allowed. What follows a second dot is not kept,
// so "3.0.11" gives 3 and 0.
INSTANTIATE_TEST_SUITE_P(Cases, ServerVersionText,
                         testing::Values(VersionCase{"3.0.11", std::pair{3, 0}}, VersionCase{"4.0.5", std::pair{4, 0}},
                                         VersionCase{"5.0.1", std::pair{5, 0}}, VersionCase{"10.2", std::pair{10, 2}},
                                         VersionCase{"2.5.9", std::pair{2, 5}}, VersionCase{"", std::nullopt},
                                         VersionCase{"4", std::nullopt}, VersionCase{"4.", std::nullopt},
                                         VersionCase{"4.0beta", std::nullopt}, VersionCase{"WI-V3.0.11", std::nullopt},
                                         VersionCase{" 3.0", std::nullopt}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. The index keeps them apart and gives the empty text a
                             // name: "3.0.11" becomes Text0_3_0_11 and "" becomes Text5_.
                             std::string name = "Text" + std::to_string(info.index) + "_";
                             for (const char c : std::string(info.param.text))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_P(ServerVersionText, ReadsMajorAndMinor)
{
    const std::optional<ServerVersion> v = parseServerVersion(GetParam().text);
    // Stops when only one side has a version, so the block below can read both.
    ASSERT_EQ(v.has_value(), GetParam().version.has_value()) << GetParam().text;
    if (v) {
        EXPECT_EQ(v->major, GetParam().version->first);
        EXPECT_EQ(v->minor, GetParam().version->second);
    }
}

TEST(ServerVersion, ThreeAndLaterAreAccepted)
{
    // 3.0.0 is the lowest version accepted, and a later major such as 6 passes too.
    for (const char* text : {"3.0.0", "3.0.11", "4.0.5", "5.0.1", "6.0.0"})
        EXPECT_NO_THROW(acceptedServerVersion(std::string(text))) << text;
}

// Refused with the version found, the versions the tool works with, and the way out.
TEST(ServerVersion, OlderOrUnknownIsRefusedSayingHowToUpgrade)
{
    // Starts with a space because it is appended to the first sentence of each message.
    const std::string advice = " Esta ferramenta funciona com o Firebird 3.0 ou posterior: o banco de dados precisa "
                               "ser atualizado para o Firebird 3.0 ou posterior (com um backup e a restauração dele "
                               "nessa versão).";
    // Three kinds of refusal: a version that parses but is too old, a text that doesn't parse, and
    // no version at all. "WI-V6.3" belongs to the second kind, although its number would be high
    // enough.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"2.5.9", "O servidor Firebird deste banco de dados é da versão 2.5.9." + advice},
        {"2.1.7", "O servidor Firebird deste banco de dados é da versão 2.1.7." + advice},
        {"WI-V6.3", "O servidor deste banco de dados informou a versão \"WI-V6.3\", que não é uma versão do Firebird." +
                        advice},
        {std::nullopt, "Não foi possível saber a versão do servidor deste banco de dados: ele é anterior ao Firebird "
                       "2.1, ou não é um servidor Firebird." +
                           advice},
    };
    for (const auto& [given, message] : cases) {
        try {
            acceptedServerVersion(given);
            ADD_FAILURE() << given.value_or("<none>") << " accepted";
        } catch (const Refusal& e) {
            // The whole text is compared, so a change of wording has to be made here as well.
            EXPECT_EQ(e.what(), message);
        }
    }
}

// Each server as attached: its version told, and values of 4.0's own types (a sum over BIGINT
// is INT128 there, CURRENT_TIMESTAMP has a zone) read by the 3.0 client library.
class ServerVersionAttached : public testing::TestWithParam<std::pair<Access, int>> {
protected:
    void SetUp() override
    {
        // The skip has to be in SetUp: it returns from this function, and the test body is then
        // left out.
        if (test::skipWithoutServer(GetParam().first))
            GTEST_SKIP();
    }
};

// Each pair holds the way to connect and the major version expected there. Tests are named by the
// access alone, so an access may appear only once.
INSTANTIATE_TEST_SUITE_P(Access, ServerVersionAttached,
                         testing::Values(std::pair{Access::Server, 3}, std::pair{Access::Embedded, 3},
                                         std::pair{Access::Server4, 4}),
                         [](const auto& info) { return test::accessName(info.param.first); });

TEST_P(ServerVersionAttached, ToldAndItsNewTypesRead)
{
    TestDatabase db(GetParam().first);
    // The only row inserted here, so the sum in both queries is 7.
    db.exec("insert into FORNECEDOR (CODIGO, NOME) values (7, 'A')");
    Attachment att = db.attach();
    EXPECT_EQ(att.serverVersion().major, GetParam().second);
    Transaction tra(att);
    std::string sql = "select sum(cast(CODIGO as bigint)), current_timestamp, current_time from FORNECEDOR";
    // Servers before 4 don't know these types, so the query has to be swapped as a whole. The
    // INT128 value has 23 digits, too many for 64 bits, and the integer division by 10^15 leaves
    // 12345678.
    if (GetParam().second >= 4)
        sql = "select sum(cast(CODIGO as bigint)), current_timestamp, cast(2.5 as decfloat(16)),"
              " cast('12345678901234567890123' as int128) / 1000000000000000, cast('2024-03-04 05:06:07.0000"
              " America/Sao_Paulo' as timestamp with time zone) from FORNECEDOR";
    {
        Statement s(att, tra, sql);
        ResultSet rs = s.open(tra);
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.bytes(std::size_t{0}), "7");
        if (GetParam().second >= 4) {
            // Only the start is compared for the decfloat and the zoned timestamp, which leaves
            // the rest of their text form open.
            EXPECT_EQ(rs.bytes(std::size_t{2}).substr(0, 3), "2.5");
            EXPECT_EQ(rs.bytes(std::size_t{3}), "12345678");
            EXPECT_EQ(rs.bytes(std::size_t{4}).substr(0, 10), "2024-03-04");
        }
        rs.close();
    }
    Statement s(att, tra, sql, Columns::Native);
    ResultSet rs = s.open(tra);
    ASSERT_TRUE(rs.next());
    // Here it is enough that each column can be read. The current time differs from run to run, so
    // it has no fixed value to compare with.
    for (std::size_t i = 0; i < rs.columnCount(); ++i)
        EXPECT_NO_THROW(rs.value(i)) << i;
    // The cursor is closed before its transaction ends, and the transaction before the detach,
    // which Firebird refuses while one is still open.
    rs.close();
    tra.commit();
    att.detach();
}

} // namespace
