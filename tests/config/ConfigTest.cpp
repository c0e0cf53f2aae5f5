#include "config/Config.h"
#include "config/ConnectionParams.h"
#include "config/SettingRefused.h"
#include "config/Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace rfd;

namespace fs = std::filesystem;

namespace {

// The tool names files in UTF-8; std::filesystem is told so explicitly, since on Windows a plain
// std::string would be read in the ANSI code page.
std::string utf8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
}

fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Beside the other tests' files when scripts/test names a folder, else in the system's.
const fs::path& scratchDir()
{
    static const fs::path dir = [] {
        const char* env = std::getenv("RFD_SCRATCH");
        const fs::path p = (env && *env ? fromUtf8(env) : fs::temp_directory_path()) / "config";
        fs::create_directories(p);
        return p;
    }();
    return dir;
}

std::string writeIni(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8(path);
}

bool underWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Expected values are what Windows' profile service (GetPrivateProfileStringW) gives; the reader
// of the other systems must agree. `wine` says where wine's profile service is known to differ.
struct IniCase {
    std::string name;
    std::string contents;
    std::string dir;
    std::string local;
    const char* wine = nullptr;
};

// GoogleTest would otherwise print the case as raw bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniReading : public testing::TestWithParam<IniCase> {};

TEST_P(IniReading, GivesDirAndLocalAsWindowsDoes)
{
    const auto& c = GetParam();
    const std::string path = writeIni(scratchDir() / ("ini-" + c.name + ".ini"), c.contents);
    const BaseConfig cfg = readBaseConfig(path);
    if (c.wine && underWine() && (cfg.dir != c.dir || cfg.local != c.local))
        GTEST_SKIP() << "wine differs from Windows here (" << c.wine << "): DIR=[" << cfg.dir
                     << "] LOCAL=[" << cfg.local << "]";
    EXPECT_EQ(cfg.dir, c.dir);
    EXPECT_EQ(cfg.local, c.local);
}

const std::string k255(255, 'x');
const std::string k300 = "C:\\" + std::string(296, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReading,
    testing::Values(
        IniCase{"plain", "[BASE]\nDIR=C:\\Dados\\\nLOCAL=servidor\n", "C:\\Dados\\", "servidor"},
        IniCase{"crlf_and_spaces", "[BASE]\r\n  DIR =  /srv/dados/  \r\nLOCAL = 10.0.0.5 \r\n", "/srv/dados/", "10.0.0.5"},
        IniCase{"tabs_around_value", "[BASE]\nDIR=\t/x/\t\nLOCAL=\t host \t\n", "/x/", "host"},
        IniCase{"no_final_line_break", "[BASE]\nLOCAL=host\nDIR=/x/", "/x/", "host"},
        // An indented line is a key of its own, not the continuation of the one before.
        IniCase{"indented_after_a_key", "[BASE]\nLOCAL=host\n    DIR=/x/\n", "/x/", "host"},
        IniCase{"equals_in_value", "[BASE]\nDIR=/a=b/\nLOCAL= =host\n", "/a=b/", "=host"},
        // Quotes that enclose the whole value are dropped, and keep the spaces inside them.
        IniCase{"double_quotes", "[BASE]\nDIR=\"C:\\Meus Dados\\\"\nLOCAL = \" host \" \n", "C:\\Meus Dados\\", " host "},
        IniCase{"single_quotes", "[BASE]\nDIR='/x/'\nLOCAL='servidor'\n", "/x/", "servidor"},
        IniCase{"quotes_that_do_not_enclose", "[BASE]\nDIR=\"/x/'\nLOCAL=\"a\" b\n", "\"/x/'", "\"a\" b"},
        IniCase{"only_outer_quotes_go", "[BASE]\nDIR=\"\"/x/\"\"\nLOCAL='\"host\"'\n", "\"/x/\"", "\"host\""},
        // No comments after a value: the text after ';' is part of it.
        IniCase{"semicolon_after_value",
                "[BASE]\nDIR=/srv/dados/      ; pasta do banco\nLOCAL=servidor ; host\n",
                "/srv/dados/      ; pasta do banco", "servidor ; host"},
        IniCase{"semicolon_inside_value", "[BASE]\nDIR=C:\\A;B\\\nLOCAL=;host\n", "C:\\A;B\\", ";host"},
        IniCase{"comment_lines",
                "; comentário\n[BASE]\n;DIR=/errado/\n   ; LOCAL=errado\n#DIR=/cerquilha/\nDIR=/x/\nLOCAL=host\n",
                "/x/", "host"},
        IniCase{"comments_and_junk", "; comentário\n[BASE]\nlixo sem igual\nDIR=/x/\n", "/x/", ""},
        IniCase{"keys_before_any_section", "DIR=/fora/\nLOCAL=fora\n[BASE]\nLOCAL=host\n", "", "host"},
        IniCase{"other_case", "[base]\ndir=/x/\nLocal=host\n", "/x/", "host"},
        IniCase{"spaces_around_section_name", "  [ BASE ]  \nDIR=/x/\n", "/x/", ""},
        IniCase{"text_after_section_header", "[BASE] ; banco\nDIR=/x/\n", "/x/", ""},
        IniCase{"section_header_without_bracket", "[BASE\nDIR=/x/\n", "/x/", "",
                "it takes a line without \"]\" for no section"},
        IniCase{"missing_section", "[OUTRA]\nDIR=/x/\nLOCAL=host\n", "", ""},
        IniCase{"names_that_only_begin_alike", "[BASE2]\nDIR=/a/\n[BASE]\nDIRETORIO=/b/\nDI=/c/\nLOCALHOST=h\n", "", ""},
        IniCase{"other_sections_around", "[A]\nDIR=a\n[BASE]\nDIR=/b/\n[C]\nLOCAL=c\n", "/b/", ""},
        IniCase{"first_duplicate_wins", "[BASE]\nDIR=/um/\nDIR=/dois/\n", "/um/", ""},
        IniCase{"first_duplicate_wins_in_any_case", "[BASE]\ndir=/um/\nDIR=/dois/\n", "/um/", ""},
        IniCase{"first_duplicate_wins_even_empty", "[BASE]\nDIR=\nDIR=/dois/\n", "", ""},
        // Only the first section of a name is read.
        IniCase{"duplicate_section",
                "[BASE]\nDIR=/um/\n[OUTRA]\nLOCAL=outra\n[base]\nDIR=/dois/\nLOCAL=segunda\n", "/um/", ""},
        IniCase{"empty_local", "[BASE]\nDIR=/x/\nLOCAL=\n", "/x/", ""},
        IniCase{"value_of_255", "[BASE]\nDIR=" + k255 + "\nLOCAL=host\n", k255, "host"},
        IniCase{"value_of_300", "[BASE]\nDIR=" + k300 + "\nLOCAL=host\n", k300, "host"},
        IniCase{"ansi_bytes", "[BASE]\nDIR=C:\\Gest\xE3o\\\n", "C:\\Gestão\\", ""},
        IniCase{"more_ansi_bytes", "[BASE]\nDIR=C:\\A\xE7\xFA" "car \x80\\\nLOCAL=Jos\xE9\n", "C:\\Açúcar €\\", "José"},
        // A UTF-8 byte-order mark is not understood: it spoils the line it is on, and the rest is
        // read as ANSI text.
        IniCase{"utf8_bom_before_section", "\xEF\xBB\xBF[BASE]\nDIR=/x/\nLOCAL=host\n", "", "",
                "it reads a file with a UTF-8 mark as UTF-8"},
        IniCase{"utf8_bom_before_comment", "\xEF\xBB\xBF; PLOVIK\n[BASE]\nDIR=C:\\Gest\xC3\xA3o\\\n",
                "C:\\GestÃ£o\\", "", "it reads a file with a UTF-8 mark as UTF-8"},
        IniCase{"empty_file", "", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(IniReading, MissingFileGivesEmptyValues)
{
    const BaseConfig cfg = readBaseConfig(utf8(scratchDir() / "nao-existe" / "PLOVIK.INI"));
    EXPECT_EQ(cfg.dir, "");
    EXPECT_EQ(cfg.local, "");
}

TEST(IniReading, FolderWithAccentsAndSpaces)
{
    const std::string path = writeIni(scratchDir() / u8"Configuração do Usuário" / "PLOVIK.INI",
                                      "[BASE]\nDIR=C:\\Gest\xE3o\\\nLOCAL=servidor\n");
    const BaseConfig cfg = readBaseConfig(path);
    EXPECT_EQ(cfg.dir, "C:\\Gestão\\");
    EXPECT_EQ(cfg.local, "servidor");
}

// Windows' profile service looks for a bare file name in the Windows folder; the tool means the
// current one, as every other program does.
TEST(IniReading, RelativePathIsTheCurrentFolders)
{
    const fs::path dir = scratchDir() / u8"relativo à pasta";
    writeIni(dir / "PLOVIK.INI", "[BASE]\nDIR=/rel/\n");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const BaseConfig cfg = readBaseConfig("PLOVIK.INI");
    fs::current_path(previous);
    EXPECT_EQ(cfg.dir, "/rel/");
}

// The extra columns the run repoints, and where journals go, are read by the same rules as
// [BASE], on Windows by the service itself.
TEST(ReferenceSettings, LinesInFileOrder)
{
    const std::string path = writeIni(scratchDir() / "referencias.ini",
                                      "[BASE]\nDIR=/x/\n[REFERENCIAS]\n; comentário\nCOTACAO_EXTRA.COD_FORN=CODIGO\n"
                                      "estoque_loja.nome_forn = nome\nCOTACAO_EXTRA.cod_forn=NOME\n"
                                      "CONTRATA\xC7\xC3O.FORNECEDOR_\xDANICO=CODIGO\n" // ANSI, as the file is saved
                                      "[DIARIO]\nPASTA=  /var/diarios/ \n");
    const std::vector<ReferenceSetting> got = readReferenceSettings(path);
    ASSERT_EQ(got.size(), 3u); // the second spelling of a key is the same key, as for [BASE]
    EXPECT_EQ(got[0].table, "COTACAO_EXTRA");
    EXPECT_EQ(got[0].column, "COD_FORN");
    EXPECT_FALSE(got[0].holdsName);
    EXPECT_EQ(got[1].table, "estoque_loja");
    EXPECT_EQ(got[1].column, "nome_forn");
    EXPECT_TRUE(got[1].holdsName);
    EXPECT_EQ(got[2].table, "CONTRATAÇÃO");
    EXPECT_EQ(got[2].column, "FORNECEDOR_ÚNICO");
    EXPECT_FALSE(got[2].holdsName);
    EXPECT_EQ(readJournalDir(path), "/var/diarios/");
    EXPECT_EQ(readBaseConfig(path).dir, "/x/");
}

TEST(ReferenceSettings, NoneWithoutTheSection)
{
    const std::string path = writeIni(scratchDir() / "sem-referencias.ini", "[BASE]\nDIR=/x/\n");
    EXPECT_TRUE(readReferenceSettings(path).empty());
    EXPECT_TRUE(readReferenceSettings(utf8(scratchDir() / "nao-existe" / "PLOVIK.INI")).empty());
    EXPECT_EQ(readJournalDir(path), "");
}

TEST(ReferenceSettings, MalformedLineIsNamed)
{
    for (const std::string line : {"SEMPONTO=CODIGO", "T.C=ID", "T.C=", ".C=CODIGO", "T.=NOME", "A.B.C=CODIGO"}) {
        const std::string path = writeIni(scratchDir() / "referencias-ruins.ini", "[REFERENCIAS]\n" + line + "\n");
        try {
            readReferenceSettings(path);
            ADD_FAILURE() << line << " was taken";
        } catch (const SettingRefused& e) {
            EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionParameters, SevenLinesInOrder)
{
    const ConnectionParams p = makeConnectionParams(databaseFileName("C:\\Dados"), "", "segredo");
    std::vector<std::string> lines;
    for (const auto& [n, v] : p.lines())
        lines.push_back(n + "=" + v);
    EXPECT_EQ(lines, (std::vector<std::string>{"Database=C:\\DadosKELMORA.FDB", "User_Name=sysdba",
                                               "Password=segredo", "Server=", "DriverID=IB",
                                               "Protocol=TCPIP", "Port=3050"}));
}

TEST(ConnectionParameters, AttachmentNameByServer)
{
    EXPECT_EQ(makeConnectionParams("/d/KELMORA.FDB", "srv", "").attachmentName(), "srv/3050:/d/KELMORA.FDB");
    // No server: the local engine opens the file itself.
    EXPECT_EQ(makeConnectionParams("/d/KELMORA.FDB", "", "").attachmentName(), "/d/KELMORA.FDB");
    EXPECT_EQ(databaseFileName(""), "KELMORA.FDB");
    EXPECT_EQ(databaseFileName("/dados/"), "/dados/KELMORA.FDB");
}

TEST(ConnectionParameters, ServerOrLocalEngine)
{
    const AttachOptions server = attachOptions(makeConnectionParams("/d/KELMORA.FDB", "srv", "segredo"));
    EXPECT_EQ(server.name, "srv/3050:/d/KELMORA.FDB");
    EXPECT_EQ(server.user, "sysdba");
    EXPECT_EQ(server.password, "segredo");
    EXPECT_FALSE(server.localEngineOnly);
    const AttachOptions local = attachOptions(makeConnectionParams("C:\\Gestão\\KELMORA.FDB", "", ""));
    EXPECT_EQ(local.name, "C:\\Gestão\\KELMORA.FDB"); // the client library is told the name is UTF-8
    EXPECT_TRUE(local.localEngineOnly);
}

// DIR of an ANSI PLOVIK.INI and a name on the command line reach the client library in UTF-8,
// whatever the code page could spell.
TEST(ConnectionParameters, AccentedNamesStayUtf8)
{
    const std::string ini = writeIni(scratchDir() / "acentos.ini", "[BASE]\nDIR=/srv/Gest\xE3o/Dados Antigos/\nLOCAL=srv\n");
    EXPECT_EQ(startup::optionsFromIni(ini).name, "srv/3050:/srv/Gestão/Dados Antigos/KELMORA.FDB");
    for (const std::string name : {"/srv/Gestão/Dados Antigos/KELMORA.FDB", "srv/3050:C:\\Gestão\\KELMORA.FDB",
                                   "/srv/Ελλάδα/KELMORA.FDB"})
        EXPECT_EQ(startup::optionsForDatabase(name).name, name);
}

struct NamedDatabase {
    const char* name;
    bool local;
};

void PrintTo(const NamedDatabase& d, std::ostream* os) { *os << d.name; }

class DatabaseOnTheCommandLine : public testing::TestWithParam<NamedDatabase> {};

TEST_P(DatabaseOnTheCommandLine, PlainPathsGoToTheLocalEngine)
{
    EXPECT_EQ(startup::optionsForDatabase(GetParam().name).localEngineOnly, GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseOnTheCommandLine,
                         testing::Values(NamedDatabase{"/srv/KELMORA.FDB", true},
                                         NamedDatabase{"C:\\Dados\\KELMORA.FDB", true},
                                         NamedDatabase{"relativo.fdb", true},
                                         NamedDatabase{"srv:/d/KELMORA.FDB", false},
                                         NamedDatabase{"srv/3050:C:\\d\\KELMORA.FDB", false},
                                         NamedDatabase{"inet://srv/d.fdb", false}));

} // namespace
