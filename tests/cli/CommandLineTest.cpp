#include "cli/CommandLine.h"
#include "platform/Platform.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(std::FILE* f)
{
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

Outcome runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), "remover-fornecedores");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = cli::run(args, out, err);
    return {status, slurp(out), slurp(err)};
}

struct Usage {
    const char* name;
    std::vector<std::string> args;
};

class BadUsage : public testing::TestWithParam<Usage> {};

TEST_P(BadUsage, ExitsWithTwoAndSaysWhy)
{
    const Outcome o = runCli(GetParam().args);
    EXPECT_EQ(o.status, cli::kBadUsage);
    EXPECT_FALSE(o.err.empty());
    EXPECT_TRUE(o.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadUsage,
                         testing::Values(Usage{"UnknownOption", {"--apagar-tudo"}},
                                         Usage{"BothSources", {"--ini", "a.ini", "--database", "b.fdb"}},
                                         Usage{"StrayArgument", {"banco.fdb"}},
                                         Usage{"MissingValue", {"--database"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpAndVersion)
{
    EXPECT_EQ(runCli({"--help"}).status, cli::kDone);
    EXPECT_NE(runCli({"--help"}).out.find("--dry-run"), std::string::npos);
    EXPECT_EQ(runCli({"--version"}).out, "remover-fornecedores " RFD_VERSION "\n");
}

TEST(CommandLine, NoConnectionExitsWithThree)
{
    const Outcome o = runCli({"--database", test::scratchDir() + "/nao-existe.fdb"});
    EXPECT_EQ(o.status, cli::kNoConnection);
    EXPECT_EQ(o.err.rfind("Não foi possível conectar ao banco de dados\n", 0), 0u) << o.err;
}

TEST(CommandLine, PasswordNeverAppears)
{
    if (!test::serverAvailable())
        GTEST_SKIP() << "no server";
    TestDatabase db(Access::Server);
    const char* old = std::getenv("ISC_PASSWORD");
    const std::string saved = old ? old : "";
    setenv("ISC_PASSWORD", "Senha-Secreta-987", 1);
    const Outcome o = runCli({"--database", db.attachmentName()});
    setenv("ISC_PASSWORD", saved.c_str(), 1);
    EXPECT_EQ(o.status, cli::kNoConnection);
    EXPECT_EQ((o.out + o.err).find("Senha-Secreta-987"), std::string::npos) << o.err;
}

class CommandLineRun : public testing::Test {
protected:
    void SetUp() override
    {
        cli::clearCancelRequest();
        test::fillSampleData(db, 11, 20);
    }
    TestDatabase db{Access::Embedded};
};

TEST_F(CommandLineRun, DryRunListsAndChangesNothingThenTheRunMerges)
{
    const std::string before = db.dump();
    const Outcome dry = runCli({"--database", db.file(), "--dry-run", "--quiet"});
    ASSERT_EQ(dry.status, cli::kDone) << dry.err;
    EXPECT_EQ(db.dump(), before);
    EXPECT_NE(dry.err.find("Fornecedores que seriam removidos"), std::string::npos) << dry.err;
    EXPECT_FALSE(dry.out.empty());

    const Outcome real = runCli({"--database", db.file()});
    ASSERT_EQ(real.status, cli::kDone) << real.err;
    EXPECT_EQ(real.out, dry.out);
    EXPECT_NE(db.dump(), before);
    EXPECT_NE(real.err.find("Procedimento Concluído"), std::string::npos);

    const Outcome again = runCli({"--database", db.file()});
    EXPECT_EQ(again.status, cli::kDone);
    EXPECT_EQ(again.out, "");
}

TEST_F(CommandLineRun, ReadsTheIniFileAndExportsTheList)
{
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "ini-run";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(db.file(), dir / "KELMORA.FDB", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir / "PLOVIK.INI") << "[BASE]\nDIR=" << dir.string() << "/\nLOCAL=\n";

    const std::string exported = (dir / "lista.txt").string();
    const Outcome o = runCli({"--ini", (dir / "PLOVIK.INI").string(), "--export", exported, "--quiet"});
    ASSERT_EQ(o.status, cli::kDone) << o.err;
    std::ifstream in(exported, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The same entries, as the window would write them: ANSI, CR LF after each.
    std::string expected = platform::utf8ToAnsi(o.out);
    for (std::size_t i = 0; (i = expected.find('\n', i)) != std::string::npos; i += 2)
        expected.replace(i, 1, "\r\n");
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(bytes.str(), expected);
    std::filesystem::remove_all(dir);
}

TEST_F(CommandLineRun, CancelledRunExitsWith130AndWritesNothing)
{
    const std::string before = db.dump();
    cli::requestCancel();
    const Outcome o = runCli({"--database", db.file(), "--quiet"});
    cli::clearCancelRequest();
    EXPECT_EQ(o.status, cli::kCancelled) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(db.dump(), before);
}

TEST_F(CommandLineRun, FailedRunExitsWithOneAndWritesNothing)
{
    db.exec("drop table PAGAR");
    const std::string before = db.dump();
    const Outcome o = runCli({"--database", db.file(), "--quiet"});
    EXPECT_EQ(o.status, cli::kRunFailed);
    EXPECT_NE(o.err.find("PAGAR"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Nenhuma alteração foi gravada no banco de dados."), std::string::npos);
    EXPECT_EQ(db.dump(), before);
}

} // namespace
