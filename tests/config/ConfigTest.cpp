#include "config/Config.h"
#include "config/ConnectionParams.h"
#include "config/Startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace rfd;

namespace {

// Beside the other tests' files when scripts/test names a folder, else in the system's.
std::string scratchDir()
{
    static const std::string dir = [] {
        const char* env = std::getenv("RFD_SCRATCH");
        const auto p = std::filesystem::path(env && *env ? env : std::filesystem::temp_directory_path()) / "config";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

std::string writeIni(const std::string& name, const std::string& bytes)
{
    const std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct IniCase {
    const char* name;
    const char* contents;
    const char* dir;
    const char* local;
};

class IniReading : public testing::TestWithParam<IniCase> {};

TEST_P(IniReading, GivesDirAndLocal)
{
    const auto& c = GetParam();
    const std::string path = writeIni(std::string("ini-") + c.name + ".ini", c.contents);
    const BaseConfig cfg = readBaseConfig(path);
    EXPECT_EQ(cfg.dir, c.dir);
    EXPECT_EQ(cfg.local, c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniReading,
    testing::Values(
        IniCase{"plain", "[BASE]\nDIR=C:\\Dados\\\nLOCAL=servidor\n", "C:\\Dados\\", "servidor"},
        IniCase{"crlf_and_spaces", "[BASE]\r\n  DIR =  /srv/dados/  \r\nLOCAL = 10.0.0.5 \r\n", "/srv/dados/", "10.0.0.5"},
        IniCase{"other_case", "[base]\ndir=/x/\nLocal=host\n", "/x/", "host"},
        IniCase{"empty_local", "[BASE]\nDIR=/x/\nLOCAL=\n", "/x/", ""},
        IniCase{"missing_section", "[OUTRA]\nDIR=/x/\nLOCAL=host\n", "", ""},
        IniCase{"other_sections_around", "[A]\nDIR=a\n[BASE]\nDIR=/b/\n[C]\nLOCAL=c\n", "/b/", ""},
        IniCase{"first_duplicate_wins", "[BASE]\nDIR=/um/\nDIR=/dois/\n", "/um/", ""},
        IniCase{"comments_and_junk", "; comentário\n[BASE]\nlixo sem igual\nDIR=/x/\n", "/x/", ""},
        IniCase{"ansi_bytes", "[BASE]\nDIR=C:\\Gest\xE3o\\\n", "C:\\Gestão\\", ""},
        IniCase{"empty_file", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniReading, MissingFileGivesEmptyValues)
{
    const BaseConfig cfg = readBaseConfig(scratchDir() + "/nao-existe/PLOVIK.INI");
    EXPECT_EQ(cfg.dir, "");
    EXPECT_EQ(cfg.local, "");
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
    EXPECT_EQ(local.name, "C:\\Gest\xE3o\\KELMORA.FDB"); // the client library is given ANSI bytes
    EXPECT_TRUE(local.localEngineOnly);
}

struct NamedDatabase {
    const char* name;
    bool local;
};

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
