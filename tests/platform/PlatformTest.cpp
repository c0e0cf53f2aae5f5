#include "platform/Platform.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace rfd::platform;

// Also run from a copy in a folder with accents and spaces (CMakeLists.txt): the folder is given
// in UTF-8, which std::filesystem is told explicitly, since Windows would read a plain
// std::string in the ANSI code page.
TEST(Platform, ExecutableDirIsTheRunningBinarysFolderWithSeparator)
{
    const std::string dir = executableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), pathSeparator());
    const std::u8string u8dir(dir.begin(), dir.end());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(u8dir) / RFD_TEST_EXECUTABLE)) << dir;
}

struct Conversion {
    const char* utf8;
    const char* ansi;
};

class AnsiRoundTrip : public testing::TestWithParam<Conversion> {};

TEST_P(AnsiRoundTrip, ConvertsBothWays)
{
    EXPECT_EQ(utf8ToAnsi(GetParam().utf8), GetParam().ansi);
    EXPECT_EQ(ansiToUtf8(GetParam().ansi), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Windows1252, AnsiRoundTrip,
                         testing::Values(Conversion{"", ""}, Conversion{"ABC 123", "ABC 123"},
                                         Conversion{"José Conceição", "Jos\xE9 Concei\xE7\xE3o"},
                                         Conversion{"D'Ávila & Cia", "D'\xC1vila & Cia"},
                                         Conversion{"€ “aspas” — ß", "\x80 \x93" "aspas\x94 \x97 \xDF"},
                                         // bytes Windows-1252 leaves undefined still survive
                                         Conversion{"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", "\x81\x8D\x8F\x90\x9D"}));

// Bytes in a column's code page to UTF-8 and back.
struct CodePageCase {
    const char* name;
    CodePage codePage;
    const char* bytes;
    const char* utf8;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

class CodePages : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, ConvertBothWays)
{
    EXPECT_EQ(toUtf8(GetParam().bytes, GetParam().codePage), GetParam().utf8);
    EXPECT_EQ(fromUtf8(GetParam().utf8, GetParam().codePage), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CodePages,
    testing::Values(CodePageCase{"Ansi", kAnsiCodePage, "Jos\xE9 \x80", "José €"},
                    CodePageCase{"Utf8", kUtf8CodePage, "Jos\xC3\xA9 \xC5\x81", "José Ł"},
                    CodePageCase{"Latin1", 28591, "Jos\xE9 \xC7", "José Ç"},
                    CodePageCase{"Latin2", 28592, "\xA3\xF3" "d\xBC", "Łódź"},
                    CodePageCase{"Windows1250", 1250, "\xA3\xF3" "d\x9F", "Łódź"},
                    CodePageCase{"Windows1251", 1251, "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"},
                    CodePageCase{"ShiftJis", 932, "\x93\x8C\x8B\x9E", "東京"},
                    CodePageCase{"Ascii", 1252, "ACME 123", "ACME 123"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not UTF-8 in a UTF-8 column reads as ANSI, and a byte a code page leaves undefined as
// the character of its number: nothing read is lost.
TEST(Platform, BytesACodePageCannotReadAreKept)
{
    EXPECT_EQ(toUtf8("Jos\xC9", kUtf8CodePage), "JosÉ");
    EXPECT_EQ(toUtf8("A\x98Z", 1251), "A\xC2\x98Z"); // 0x98 is undefined in Windows-1251
}

// A character the page lacks becomes the close letter Windows gives for it, where there is one.
TEST(Platform, BestFitForCharactersTheCodePageLacks)
{
    EXPECT_EQ(utf8ToAnsi("Łukasz Ń"), "Lukasz N");
}

TEST(Platform, UnmappableCharactersBecomePrintable)
{
    for (const char* s : {"Ω", "→", "漢字", "😀", "\xFF\xFE broken"}) {
        const std::string ansi = utf8ToAnsi(s);
        ASSERT_FALSE(ansi.empty()) << s;
        for (unsigned char c : ansi)
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << s << " gave byte " << int(c);
    }
    EXPECT_EQ(utf8ToAnsi("a→b"), utf8ToAnsi("a") + utf8ToAnsi("→") + "b");
}

// Only ASCII letters change: bytes beyond ASCII (Windows-1252 or UTF-8) stay, whatever the
// locale would make of them.
TEST(Text, UpperAsciiLeavesEveryOtherByte)
{
    EXPECT_EQ(upperAscii("cod_forn 1z"), "COD_FORN 1Z");
    EXPECT_EQ(upperAscii("a\xE7\xE3o \xE9"), "A\xE7\xE3O \xE9");
    EXPECT_EQ(upperAscii("são"), "SãO");
}

// A name the catalog keeps in UTF-8 is shown as it is; the bytes of an old catalog's name in
// Windows-1252 are not UTF-8 and are read as ANSI instead.
TEST(Text, IsUtf8TakesWellFormedSequencesOnly)
{
    const struct {
        const char* bytes;
        bool utf8;
    } cases[] = {
        {"", true},
        {"CONTRATAÇÃO", true},
        {"€ \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true}, // three and four bytes, U+10FFFF
        {"CONTRATA\xC7\xC3O", false},                   // Windows-1252
        {"\xC3", false},                                // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},                            // overlong
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},                        // a surrogate
        {"\xF4\x90\x80\x80", false},                    // past U+10FFFF
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Text, JoinedPutsTheSeparatorBetweenParts)
{
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"A"}, ", "), "A");
    EXPECT_EQ(joined({"A", "", "C"}, " and "), "A and  and C");
}
