#include "sheet/Sheet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>

using namespace rfd;

namespace {

// Drops the line numbers so that the text of the rows can be compared by itself; the lines are
// checked separately.
std::vector<std::vector<std::string>> fieldsOf(const std::vector<sheet::Row>& rows)
{
    std::vector<std::vector<std::string>> f;
    for (const sheet::Row& r : rows)
        f.push_back(r.fields);
    return f;
}

TEST(SheetFile, WritesWhatASpreadsheetOpens)
{
    // A field holding a semicolon, a quote or a comma is quoted, and a quote inside it is doubled;
    // the empty field stays bare. The escape \xBF ends only at a character that is no hex digit,
    // which the g of grupo is. A header starting with a letter from a to f would be swallowed into
    // the escape.
    EXPECT_EQ(sheet::encode({{"grupo", "NOME"}, {"1", "D'Ávila; \"Filhos\""}, {"2", "A, B"}, {"3", ""}}),
              "\xEF\xBB\xBFgrupo;NOME\r\n1;\"D'Ávila; \"\"Filhos\"\"\"\r\n2;\"A, B\"\r\n3;\r\n");
}

struct Decoding {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits or underscores.
    const char* name;
    std::string bytes;
    std::vector<std::vector<std::string>> fields;
    // The line each row starts on, which differs from its index once a field spans lines or a
    // blank row is dropped.
    std::vector<std::size_t> lines;
};

class SheetDecoding : public testing::TestWithParam<Decoding> {};

TEST_P(SheetDecoding, ReadsEveryWayASpreadsheetSavesIt)
{
    const std::vector<sheet::Row> rows = sheet::decode(GetParam().bytes);
    EXPECT_EQ(fieldsOf(rows), GetParam().fields);
    std::vector<std::size_t> lines;
    for (const sheet::Row& r : rows)
        lines.push_back(r.line);
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetDecoding,
    testing::Values(
        Decoding{"Utf8WithMark", "\xEF\xBB\xBFgrupo;NOME\r\n1;Ação\r\n", {{"grupo", "NOME"}, {"1", "Ação"}}, {1, 2}},
        Decoding{"Utf8CommasLf", "grupo,NOME\n1,\"Ação, Ltda\"\n", {{"grupo", "NOME"}, {"1", "Ação, Ltda"}}, {1, 2}},
        // Not UTF-8: Windows-1252, as a spreadsheet's plain CSV is.
        Decoding{"Windows1252", "grupo,NOME\r\n1,A\xE7\xE3o\r\n", {{"grupo", "NOME"}, {"1", "Ação"}}, {1, 2}},
        // A line break inside quotes stays in the field; the next row starts on the line after.
        Decoding{"QuotedLineBreak",
                 "grupo;NOME\r\n1;\"a\r\nb\"\r\n;\r\n2;\"\"\"x\"\"\"",
                 {{"grupo", "NOME"}, {"1", "a\r\nb"}, {"2", "\"x\""}},
                 {1, 2, 5}},
        Decoding{"CommasInsideWithSemicolons", "grupo;NOME\r\n1;A, B\r\n", {{"grupo", "NOME"}, {"1", "A, B"}}, {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Faulty {
    const char* name;
    std::string rows; // after the header
    // The whole list in order, so a case also fails when plan reports a fault too many.
    std::vector<std::pair<std::size_t, std::string>> faults;
};

// Seven columns, so a full row below has six semicolons. It is a plain pointer: adding a literal
// to it needs a std::string first, while adding a std::string works as it stands.
const char* const kHeader = "grupo;fundir;manter;CODIGO;juntar_a;juntar;conferencia\r\n";

class SheetFaults : public testing::TestWithParam<Faulty> {};

TEST_P(SheetFaults, AreNamedWithTheirLines)
{
    const sheet::Plan p = sheet::plan(sheet::decode(kHeader + GetParam().rows));
    std::vector<std::pair<std::size_t, std::string>> faults;
    for (const sheet::Fault& f : p.faults)
        faults.emplace_back(f.line, f.what);
    EXPECT_EQ(faults, GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetFaults,
    testing::Values(
        Faulty{"None", "1;S;S;10;;;\r\n1;S;;11;;;\r\n2;S;S;20;1;S;\r\n3;N;;30;;;\r\n3;N;;31;;;\r\n", {}},
        Faulty{"CodeTwice", "1;S;S;10;;;\r\n1;S;;11;;;\r\n2;S;S;10;;;\r\n", {{4, "CODIGO 10 repetido (já na linha 2)"}}},
        Faulty{"NoKeeper", "1;S;;10;;;\r\n1;S;;11;;;\r\n", {{2, "o grupo 1 não tem registro com manter S"}}},
        Faulty{"TwoKeepers",
               "1;S;S;10;;;\r\n1;S;S;11;;;\r\n",
               {{3, "o grupo 1 tem mais de um registro com manter S (linhas 2 e 3)"}}},
        // The joined group's keeper is ignored, and the target's counts.
        Faulty{"NoKeeperAfterJoin",
               "1;S;;10;;;\r\n2;S;S;20;1;S;\r\n",
               {{2, "o grupo 1 não tem registro com manter S"}}},
        Faulty{"JoinsNoGroup", "1;S;S;10;;;\r\n2;S;S;20;7;S;\r\n", {{3, "juntar_a 7 não é grupo da planilha"}}},
        Faulty{"JoinsAJoinedGroup",
               "1;S;S;10;;;\r\n2;S;S;20;1;S;\r\n3;S;S;30;2;S;\r\n",
               {{4, "o grupo 2, a que este se juntaria, também se junta a outro"}}},
        Faulty{"JoinWithoutTarget", "1;S;S;10;;S;\r\n", {{2, "juntar S sem juntar_a"}}},
        Faulty{"FundirMixed", "1;S;S;10;;;\r\n1;N;;11;;;\r\n", {{3, "fundir difere das outras linhas do grupo 1"}}},
        Faulty{"FlagNotSN", "1;talvez;S;10;;;\r\n", {{2, "fundir deve ser S, N ou vazio, não \"talvez\""}}},
        Faulty{"NoCode", "1;S;S;;;;\r\n", {{2, "sem CODIGO"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A group left as written, a joined suggestion and a group of one made by hand with only grupo,
// manter and CODIGO: the survivor is the record marked, wherever it stands.
TEST(SheetPlan, JoinsSuggestionsAndPutsTheKeptRecordFirst)
{
    const sheet::Plan p = sheet::plan(sheet::decode(std::string(kHeader) +
                                                    "1;S;;10;;;ABC\r\n"
                                                    "1;s;s;11;;;DEF\r\n"
                                                    "2;S;S;20;1;;\r\n"
                                                    "2;S;;21;1;S;\r\n"
                                                    "9;;S;90;;;\r\n"
                                                    "3;N;S;30;;;\r\n"
                                                    "3;N;;31;;;\r\n"));
    // The checks below index into groups, so the test must stop here if the plan is not the
    // expected one.
    ASSERT_TRUE(p.faults.empty());
    ASSERT_EQ(p.groups.size(), 3u);
    std::vector<std::string> codes;
    for (const sheet::Member& m : p.groups[0].members)
        codes.push_back(m.codigo);
    // Record 11 moves ahead of 10 because it is marked. Record 20 was the keeper of group 2, but
    // loses that mark's effect once its group is joined and follows in file order.
    EXPECT_EQ(codes, (std::vector<std::string>{"11", "10", "20", "21"}));
    EXPECT_EQ(p.groups[0].members[0].conferencia, "DEF");
    EXPECT_EQ(p.groups[0].members[0].line, 3u);
    EXPECT_TRUE(p.groups[0].merge);
    EXPECT_EQ(p.groups[1].number, "9");
    EXPECT_EQ(p.groups[1].members.size(), 1u);
    EXPECT_FALSE(p.groups[2].merge);
}

TEST(SheetPlan, AHeaderWithoutTheNeededColumnsIsNoSheet)
{
    // Without manter and CODIGO the sheet is refused as a whole by an exception, not through the
    // list of faults. An empty input ends the same way.
    EXPECT_THROW(sheet::plan(sheet::decode("grupo;NOME\r\n1;A\r\n")), sheet::SheetError);
    EXPECT_THROW(sheet::plan(sheet::decode("")), sheet::SheetError);
    // Case and blanks around a column's name do not count.
    EXPECT_NO_THROW(sheet::plan(sheet::decode(" GRUPO ,Manter,codigo\r\n1,S,10\r\n")));
}

// A review as the window holds it gives the plan its file gives: the same groups, and the same
// faults on the same lines.
struct Typed {
    const char* name;
    std::vector<sheet::ReviewGroup> groups;
    // Expected from both routes, the typed groups and the file made from them, so the line numbers
    // are those the file would have.
    std::vector<std::pair<std::size_t, std::string>> faults;
};

// keep is an index into codes, not a code. An empty joinTo means no suggestion; it must not be
// null, since its first character is read to choose the kind and the similarity. Each record gets
// its own conferencia, so a mix-up between records shows in groupsOf.
sheet::ReviewGroup typedGroup(const char* number, bool merge, const char* joinTo, bool join, std::size_t keep,
                              std::vector<const char*> codes)
{
    sheet::ReviewGroup g{number, merge, joinTo, join, keep, {}};
    for (const char* c : codes)
        g.records.push_back({c, std::string("NOME ") + c, std::nullopt, "", *joinTo ? "sugestao" : "exato",
                             *joinTo ? "80" : "", std::string("CONF") + c});
    return g;
}

std::vector<std::pair<std::size_t, std::string>> faultsOf(const sheet::Plan& p)
{
    std::vector<std::pair<std::size_t, std::string>> faults;
    for (const sheet::Fault& f : p.faults)
        faults.emplace_back(f.line, f.what);
    return faults;
}

// Each group as number, fundir and its members as "CODIGO/conferencia@line".
std::vector<std::string> groupsOf(const sheet::Plan& p)
{
    std::vector<std::string> groups;
    for (const sheet::Group& g : p.groups) {
        // An empty conferencia leaves the slash in place, as in "10/@2".
        std::string text = g.number + (g.merge ? " S:" : " N:");
        for (const sheet::Member& m : g.members)
            text += " " + m.codigo + "/" + m.conferencia + "@" + std::to_string(m.line);
        groups.push_back(text);
    }
    return groups;
}

class SheetTypedReview : public testing::TestWithParam<Typed> {};

TEST_P(SheetTypedReview, PlansAsItsFileDoes)
{
    const std::vector<sheet::ReviewGroup>& groups = GetParam().groups;
    const sheet::Plan typed = sheet::plan(groups);
    // The full round trip, through the bytes of a file; the check with numbered below skips the
    // bytes and only gives the rows their lines.
    const sheet::Plan file = sheet::plan(sheet::decode(sheet::encode(sheet::rowsOf(groups))));
    EXPECT_EQ(faultsOf(typed), GetParam().faults);
    EXPECT_EQ(faultsOf(file), GetParam().faults);
    EXPECT_EQ(groupsOf(typed), groupsOf(file));
    EXPECT_EQ(groupsOf(typed), groupsOf(sheet::plan(sheet::numbered(sheet::rowsOf(groups)))));
    EXPECT_EQ(sheet::counts(typed).groups, sheet::counts(file).groups);
    EXPECT_EQ(sheet::counts(typed).removed, sheet::counts(file).removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetTypedReview,
    testing::Values(
        // The kept record anywhere, a suggestion joined and one not, a group left as it is, and a
        // group with no record at all, which has no row in the file.
        Typed{"None",
              {typedGroup("1", true, "", false, 1, {"10", "11", "12"}), typedGroup("2", true, "", false, 0, {}),
               typedGroup("3", true, "1", true, 0, {"30"}), typedGroup("4", true, "1", false, 0, {"40"}),
               typedGroup("5", false, "", false, 0, {"50", "51"})},
              {}},
        Typed{"JoinsAJoinedGroup",
              {typedGroup("1", true, "", false, 0, {"10", "11"}), typedGroup("2", true, "1", true, 0, {"20"}),
               typedGroup("3", true, "2", true, 0, {"30", "31"})},
              {{5, "o grupo 2, a que este se juntaria, também se junta a outro"}}},
        Typed{"JoinsNoGroup",
              {typedGroup("1", true, "", false, 0, {"10", "11"}), typedGroup("2", true, "7", true, 0, {"20", "21"})},
              {{4, "juntar_a 7 não é grupo da planilha"}}},
        Typed{"JoinsItself", {typedGroup("1", true, "1", true, 0, {"10", "11"})},
              {{2, "o grupo 1 não pode juntar-se a si mesmo"}}},
        // A kept record past the group's end: no row says manter S.
        Typed{"NoKeeper",
              {typedGroup("1", true, "", false, 0, {"10"}), typedGroup("2", true, "", false, 5, {"20", "21"})},
              {{3, "o grupo 2 não tem registro com manter S"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The review a file gives shows the group a run would join: that of the row with juntar S,
// whatever juntar_a a row before it holds.
TEST(SheetReview, ShowsTheJoinTheRunMakes)
{
    const std::vector<sheet::Row> rows = sheet::decode(std::string(kHeader) +
                                                       "1;S;S;10;;;\r\n"
                                                       "3;S;S;30;;;\r\n"
                                                       "2;S;S;20;3;;\r\n"
                                                       "2;S;;21;1;S;\r\n");
    const std::vector<sheet::ReviewGroup> review = sheet::reviewOf(rows);
    ASSERT_EQ(review.size(), 3u);
    EXPECT_EQ(review[2].joinTo, "1");
    EXPECT_TRUE(review[2].join);
    // The texts hold line numbers, so the review must also number its rows as the file did.
    EXPECT_EQ(groupsOf(sheet::plan(rows)), groupsOf(sheet::plan(review)));
    EXPECT_EQ(groupsOf(sheet::plan(rows)), (std::vector<std::string>{"1 S: 10/@2 20/@4 21/@5", "3 S: 30/@3"}));
}

// The worked examples README gives.
TEST(SheetSimilarity, LevenshteinOverTheLongerName)
{
    // The result is the share of the longer name left after the edits, in percent. BETA LTDA to
    // BETA takes 5 edits over 9 characters: 4/9 gives 44. COMERCIO to COMERCIAL takes 2 over 19:
    // 17/19 gives 89. The fourth pair takes 5 over 18: 13/18 gives 72. Two empty names have no
    // length to divide by and count as equal.
    const std::vector<std::tuple<const char*, const char*, int>> cases = {
        {"ACME COMERCIO LTDA", "ACME COMERCIO LTDA", 100},
        {"BETA LTDA", "BETA", 44},
        {"ACME COMERCIO LTDA", "ACME COMERCIAL LTDA", 89},
        {"ACME COMERCIAL", "ACME COMERCIO LTDA", 72},
        {"", "", 100},
        {"ABC", "", 0},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(sheet::similarity(a, b), expected) << a << " / " << b;
        // The order of the two names must not change the result.
        EXPECT_EQ(sheet::similarity(b, a), expected) << b << " / " << a;
    }
}

TEST(SheetFingerprint, LettersOnlyAndEveryByteCounts)
{
    const std::string f = sheet::fingerprint({"NOME", "VAcme"});
    EXPECT_EQ(f.size(), 32u);
    // The cast matters: isupper is undefined for a negative char.
    for (char c : f)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c))) << f;
    EXPECT_NE(f, sheet::fingerprint({"NOME", "VAcme "}));
    // Both lists join to the same text, NOMEVAcme, so the place where one field ends must count
    // too.
    EXPECT_NE(f, sheet::fingerprint({"NOMEV", "Acme"}));
    EXPECT_EQ(f, sheet::fingerprint({"NOME", "VAcme"}));
}

} // namespace
