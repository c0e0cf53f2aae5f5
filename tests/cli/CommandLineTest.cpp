#include "cli/CommandLine.h"
#include "cli/ProgressLine.h"
#include "journal/Journal.h"
#include "sheet/Sheet.h"
#include "platform/Platform.h"
#include "support/MergeTestSupport.h"
#include "support/NativeDump.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

using namespace rfd;
using namespace std::chrono_literals;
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
                                         Usage{"UndoWithExport", {"--undo", "d.sqlite", "--export", "l.txt"}},
                                         Usage{"BothSources", {"--ini", "a.ini", "--database", "b.fdb"}},
                                         Usage{"StrayArgument", {"banco.fdb"}},
                                         Usage{"MissingValue", {"--database"}},
                                         Usage{"NearWithDryRun", {"--near", "--dry-run"}},
                                         Usage{"NearWithExport", {"--near", "--export", "lista.txt"}},
                                         Usage{"WriteGroupsWithDryRun", {"--write-groups", "p.csv", "--dry-run"}},
                                         Usage{"WriteGroupsWithGroups", {"--write-groups", "p.csv", "--groups", "q.csv"}},
                                         Usage{"GroupsWithNormalize", {"--groups", "p.csv", "--normalize"}},
                                         Usage{"UndoWithGroups", {"--undo", "d.sqlite", "--groups", "p.csv"}}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string sourceFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --version gives the version the project declares; --help names every option of the usage
// lines in README.md.
TEST(CommandLine, HelpAndVersion)
{
    std::smatch declared;
    const std::string cmake = sourceFile(RFD_CMAKELISTS);
    ASSERT_TRUE(std::regex_search(cmake, declared, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")));
    const Outcome version = runCli({"--version"});
    EXPECT_EQ(version.status, cli::kDone);
    EXPECT_EQ(version.out, "remover-fornecedores " + declared[1].str() + "\n");

    std::smatch usage;
    const std::string readme = sourceFile(RFD_README);
    ASSERT_TRUE(std::regex_search(readme, usage, std::regex("## Command line\n+```\n([^`]*)```")));
    const std::string lines = usage[1].str();
    const Outcome help = runCli({"--help"});
    EXPECT_EQ(help.status, cli::kDone);
    const std::regex option("--[a-z-]+");
    std::size_t named = 0;
    for (std::sregex_iterator o(lines.begin(), lines.end(), option), end; o != end; ++o, ++named)
        EXPECT_NE(help.out.find(o->str() + " "), std::string::npos) << o->str() << " is not in:\n" << help.out;
    EXPECT_GE(named, 12u) << lines;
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

// The dry run and --plans say what the run found the database to be, in a line of their own just
// before the summary; a run that writes says it only with --plans.
TEST_F(CommandLineRun, DryRunAndPlansNameTheServerAndTheDatabase)
{
    const std::regex line("(^|\n)Banco de dados: Firebird 3\\.0\\.[0-9]+, dialeto 3, ODS 12\\.[0-9]+,"
                          " conjunto de caracteres padrão NONE\nGrupos de fornecedores duplicados: ");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry-run"},
                                                  std::vector<std::string>{"--dry-run", "--plans"}}) {
        std::vector<std::string> full = {"--database", db.file(), "--quiet"};
        full.insert(full.end(), args.begin(), args.end());
        const Outcome o = runCli(full);
        ASSERT_EQ(o.status, cli::kDone) << o.err;
        EXPECT_TRUE(std::regex_search(o.err, line)) << o.err;
        EXPECT_EQ(o.out.find("Banco de dados"), std::string::npos);
    }
    const Outcome plain = runCli({"--database", db.file(), "--quiet", "--export", test::scratchDir() + "/sem-linha.txt"});
    ASSERT_EQ(plain.status, cli::kDone) << plain.err;
    EXPECT_EQ(plain.err.find("Banco de dados: "), std::string::npos) << plain.err;
}

TEST_F(CommandLineRun, TimingsAndPlansGoToStderr)
{
    const Outcome o = runCli({"--database", db.file(), "--dry-run", "--quiet", "--timings", "--plans"});
    ASSERT_EQ(o.status, cli::kDone) << o.err;
    EXPECT_NE(o.err.find("PLAN "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("  Bloqueando os fornecedores dos grupos: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Simulação (conexão a desfazer): "), std::string::npos) << o.err;
    // The way each table was reached, and why.
    EXPECT_NE(o.err.find("Caminho de COMPRAS.FORNECEDOR: uma passada pela tabela (sem estimativa: "), std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("PLAN"), std::string::npos); // stdout keeps the list alone
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Not on a terminal (a log, a pipe): a plain line per step, with its table of the tables and the
// time, none per batch; nothing with --quiet.
TEST(CommandLineProgress, PlainLinePerStepWhenNotATerminal)
{
    cli::clearCancelRequest();
    TestDatabase db(Access::Embedded);
    test::fillPairs(db, 1201); // its lock goes in three batches
    const Outcome quiet = runCli({"--database", db.file(), "--dry-run", "--quiet"});
    const Outcome shown = runCli({"--database", db.file(), "--dry-run"});
    ASSERT_EQ(shown.status, cli::kDone) << shown.err;
    EXPECT_EQ(shown.out, quiet.out);
    const std::size_t summary = shown.err.find("Banco de dados: ");
    ASSERT_NE(summary, std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.substr(summary), quiet.err);
    EXPECT_EQ(shown.err.find('\r'), std::string::npos);

    std::vector<std::string> steps;
    const std::regex line(R"((.+?)( - tabela (\d+) de (\d+))? - \d+:\d\d)");
    for (const std::string& l : linesOf(shown.err.substr(0, summary))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        steps.push_back(m[1].str() + (m[2].matched ? " " + m[3].str() + "/" + m[4].str() : ""));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "Procurando fornecedores duplicados",
                         "Conferindo as referências a fornecedores no banco de dados",
                         "Bloqueando os fornecedores dos grupos", "Excluindo fornecedores duplicados",
                         "Atualizando COMPRAS 1/8",
                         "Atualizando ITECOMPRAS 2/8", "Atualizando PEDCOMPRA 3/8", "Atualizando ITEPEDCOMPRA 4/8",
                         "Atualizando FORCOTCOMPRA 5/8", "Atualizando ITECOTCOMPRA 6/8", "Atualizando ESTOQUE 7/8",
                         "Atualizando PAGAR 8/8", "Conferindo o que outros usuários gravaram",
                         "Desfazendo (simulação)"}));
}

struct FitCase {
    const char* name;
    const char* step;
    std::size_t table, tables, batch, batches, columns;
    const char* line;
};

class ProgressFit : public testing::TestWithParam<FitCase> {};

// A line as wide as the terminal would wrap: the step gives way, the share and the time stay;
// an accented letter is one column.
TEST_P(ProgressFit, StaysShortOfTheTerminalsWidth)
{
    platform::Progress p;
    p.step = GetParam().step;
    p.table = GetParam().table;
    p.tables = GetParam().tables;
    p.batch = GetParam().batch;
    p.batches = GetParam().batches;
    p.elapsed = 65s;
    EXPECT_EQ(cli::ProgressLine::fitted(p, GetParam().columns), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressFit,
    testing::Values(
        FitCase{"Fits", "Atualizando PAGAR", 8, 8, 0, 0, 80, "Atualizando PAGAR - tabela 8 de 8 - 1:05"},
        FitCase{"OneColumnLeftFree", "Atualizando PAGAR", 8, 8, 0, 0, 41, "Atualizando PAGAR - tabela 8 de 8 - 1:05"},
        FitCase{"StepGivesWay", "Atualizando PAGAR", 8, 8, 0, 0, 40, "Atualizando P... - tabela 8 de 8 - 1:05"},
        FitCase{"AccentsAreOneColumn", "Conferindo as referências a fornecedores no banco de dados", 0, 0, 3, 38, 50,
                "Conferindo as referência... - lote 3 de 38 - 1:05"},
        FitCase{"NoRoomForTheStep", "Atualizando PAGAR", 8, 8, 2, 3, 20, "Atualizando PAGAR -"}),
    [](const auto& info) { return std::string(info.param.name); });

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

// A column named for suppliers that nothing describes stops the run; the user can describe it
// in PLOVIK.INI, or let the run go on without it.
TEST_F(CommandLineRun, LooseReferencesStopTheRunUnlessDescribedOrAllowed)
{
    db.exec("create table NOTA (ID integer not null primary key, COD_FORN integer)");
    db.exec("insert into NOTA select 1, max(f.CODIGO) from FORNECEDOR f group by f.CNPJ_CNPF, f.NOME, f.IE_RG"
            " having count(*) > 1 rows 1");
    const std::string before = db.dump();
    const auto nota = [&] { return db.rows("select COD_FORN from NOTA")[0][0]; };
    const std::string pointed = nota();

    const Outcome refused = runCli({"--database", db.file(), "--quiet"});
    EXPECT_EQ(refused.status, cli::kRunFailed);
    EXPECT_NE(refused.err.find("  NOTA.COD_FORN: 1\n"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--allow-loose-references"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(db.dump(), before);

    const Outcome dry = runCli({"--database", db.file(), "--quiet", "--dry-run"});
    EXPECT_EQ(dry.status, cli::kDone) << dry.err;
    EXPECT_NE(dry.err.find("  NOTA.COD_FORN: 1\n"), std::string::npos) << dry.err;

    // Described in PLOVIK.INI, the column is repointed like the known ones.
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "ini-referencias";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(db.file(), dir / "KELMORA.FDB", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir / "PLOVIK.INI") << "[BASE]\nDIR=" << dir.string() << "/\nLOCAL=\n[REFERENCIAS]\nnota.cod_forn=CODIGO\n";
    const Outcome described = runCli({"--ini", (dir / "PLOVIK.INI").string(), "--quiet"});
    EXPECT_EQ(described.status, cli::kDone) << described.err;
    EXPECT_NE(described.err.find("  NOTA.COD_FORN: 1\n"), std::string::npos) << described.err;
    std::ofstream(dir / "PLOVIK.INI", std::ios::app) << "NOTA.NAO_EXISTE=CODIGO\n";
    const Outcome wrong = runCli({"--ini", (dir / "PLOVIK.INI").string(), "--quiet"});
    EXPECT_EQ(wrong.status, cli::kRunFailed);
    EXPECT_NE(wrong.err.find("NOTA.NAO_EXISTE=CODIGO"), std::string::npos) << wrong.err;
    std::filesystem::remove_all(dir);

    const Outcome allowed = runCli({"--database", db.file(), "--quiet", "--allow-loose-references"});
    EXPECT_EQ(allowed.status, cli::kDone) << allowed.err;
    EXPECT_NE(db.dump(), before);
    EXPECT_EQ(nota(), pointed);
}

// A run that writes leaves a journal, owner-only, and names it; --undo gives the database back.
TEST_F(CommandLineRun, TheJournalOfARunUndoesIt)
{
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "diario-cli";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string journal = (dir / "fusao.sqlite").string();
    const std::string before = db.dump();

    const Outcome run = runCli({"--database", db.file(), "--quiet", "--journal", journal});
    ASSERT_EQ(run.status, cli::kDone) << run.err;
    EXPECT_NE(run.err.find("Diário desta execução: " + journal + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(std::filesystem::status(journal).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string merged = db.dump();
    ASSERT_NE(merged, before);

    // A journal is never written over, and a run that cannot keep one writes nothing.
    const Outcome again = runCli({"--database", db.file(), "--quiet", "--journal", journal});
    EXPECT_EQ(again.status, cli::kRunFailed);
    EXPECT_NE(again.err.find("já existe"), std::string::npos) << again.err;
    const Outcome nowhere = runCli({"--database", db.file(), "--quiet", "--journal", (dir / "nao" / "x.sqlite").string()});
    EXPECT_EQ(nowhere.status, cli::kRunFailed);
    EXPECT_EQ(db.dump(), merged);

    const Outcome dry = runCli({"--database", db.file(), "--quiet", "--undo", journal, "--dry-run"});
    EXPECT_EQ(dry.status, cli::kDone) << dry.err;
    EXPECT_NE(dry.err.find("Fornecedores que seriam restaurados: "), std::string::npos) << dry.err;
    EXPECT_EQ(db.dump(), merged);

    const Outcome undone = runCli({"--database", db.file(), "--quiet", "--undo", journal});
    EXPECT_EQ(undone.status, cli::kDone) << undone.err;
    EXPECT_NE(undone.err.find("Execução desfeita."), std::string::npos) << undone.err;
    EXPECT_EQ(db.dump(), before);

    const Outcome twice = runCli({"--database", db.file(), "--quiet", "--undo", journal});
    EXPECT_EQ(twice.status, cli::kRunFailed);
    EXPECT_NE(twice.err.find("já foi desfeita"), std::string::npos) << twice.err;
    EXPECT_EQ(db.dump(), before);

    // A dry run keeps no journal; the default folder takes the journal of a run that writes. The
    // user's data folder is this test's own, so that runs of other tests cannot change the count.
    const char* shared = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = shared ? std::optional<std::string>(shared) : std::nullopt;
    setenv("XDG_DATA_HOME", (dir / "dados").c_str(), 1);
    const auto journals = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir / "dados" / "remover-fornecedores", ec))
            n += e.path().extension() == ".sqlite";
        return n;
    };
    EXPECT_EQ(runCli({"--database", db.file(), "--quiet", "--dry-run"}).status, cli::kDone);
    EXPECT_EQ(journals(), 0u);
    const Outcome defaulted = runCli({"--database", db.file(), "--quiet"});
    EXPECT_EQ(defaulted.status, cli::kDone) << defaulted.err;
    EXPECT_EQ(journals(), 1u);
    if (saved)
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

// Each operation reads the settings it needs and only those: a [REFERENCIAS] line that cannot be
// used and a journal folder that does not exist stop the run that repoints and keeps a journal,
// not the reads nor the undo.
TEST_F(CommandLineRun, SettingsStopOnlyWhatUsesThem)
{
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "ini-por-operacao";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(db.file(), dir / "KELMORA.FDB");
    const TestDatabase copy(Access::Embedded, (dir / "KELMORA.FDB").string(), TestDatabase::Existing{});
    const std::string before = copy.dump();
    const std::string ini = (dir / "PLOVIK.INI").string();
    const std::string base = "[BASE]\nDIR=" + dir.string() + "/\nLOCAL=\n";
    std::ofstream(ini) << base;
    const std::string journal = (dir / "fusao.sqlite").string();
    ASSERT_EQ(runCli({"--ini", ini, "--quiet", "--journal", journal}).status, cli::kDone);
    const std::string merged = copy.dump();
    std::ofstream(ini) << base << "[REFERENCIAS]\nNOTA.COD=QUALQUER\n[DIARIO]\nPASTA=" << (dir / "nao-existe").string()
                       << "\n";

    const Outcome run = runCli({"--ini", ini, "--quiet", "--dry-run"});
    EXPECT_EQ(run.status, cli::kRunFailed);
    EXPECT_NE(run.err.find("NOTA.COD=QUALQUER"), std::string::npos) << run.err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--near"},
                                                 {"--write-groups", (dir / "planilha.csv").string()},
                                                 {"--undo", journal, "--dry-run"},
                                                 {"--undo", journal}}) {
        std::vector<std::string> full = {"--ini", ini, "--quiet"};
        full.insert(full.end(), args.begin(), args.end());
        const Outcome o = runCli(full);
        EXPECT_EQ(o.status, cli::kDone) << args[0] << "\n" << o.err;
    }
    EXPECT_NE(merged, before);
    EXPECT_EQ(copy.dump(), before); // the undo went through
    std::filesystem::remove_all(dir);
}

// Accented names, kept by the catalog in UTF-8, loose or named in an ANSI PLOVIK.INI: the run
// reaches them, every report spells them as they are, and the undo gives the database back.
TEST_F(CommandLineRun, AccentedNamesAreReachedReportedAndUndone)
{
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "acentos-cli";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const TestDatabase kelmora(Access::Embedded, (dir / "KELMORA.FDB").string());
    test::fillSampleData(kelmora, 11, 20);
    kelmora.exec("create table \"CONTRATAÇÃO\" (\"NÚMERO\" integer not null primary key, \"FORNECEDOR_ÚNICO\" integer)");
    kelmora.exec("insert into \"CONTRATAÇÃO\" select CODIGO, CODIGO from FORNECEDOR");
    const auto dump = [&] {
        std::string d = kelmora.dump();
        for (const auto& row : kelmora.rows("select * from \"CONTRATAÇÃO\" order by 1"))
            d += row[0] + "=" + row[1] + "\n";
        return d;
    };
    const std::string before = dump();

    const Outcome loose = runCli({"--database", kelmora.file(), "--quiet", "--dry-run"});
    ASSERT_EQ(loose.status, cli::kDone) << loose.err;
    EXPECT_NE(loose.err.find("\n  CONTRATAÇÃO.FORNECEDOR_ÚNICO: "), std::string::npos) << loose.err;

    // Saved as ANSI, as PLOVIK.INI is.
    const std::string ini = (dir / "PLOVIK.INI").string();
    std::ofstream(ini, std::ios::binary) << "[BASE]\nDIR=" << dir.string() << "/\nLOCAL=\n[REFERENCIAS]\n"
                                         << platform::utf8ToAnsi("CONTRATAÇÃO.FORNECEDOR_ÚNICO=CODIGO\n");
    const std::string journal = (dir / "fusao.sqlite").string();
    const Outcome run = runCli({"--ini", ini, "--quiet", "--journal", journal});
    ASSERT_EQ(run.status, cli::kDone) << run.err;
    EXPECT_NE(run.err.find("\n  CONTRATAÇÃO.FORNECEDOR_ÚNICO: "), std::string::npos) << run.err;
    const auto moved =
        kelmora.rows("select first 1 \"NÚMERO\" from \"CONTRATAÇÃO\" where \"FORNECEDOR_ÚNICO\" <> \"NÚMERO\"");
    ASSERT_EQ(moved.size(), 1u) << run.err;

    // A row set back by hand is left alone by the undo, which names it.
    kelmora.exec("update \"CONTRATAÇÃO\" set \"FORNECEDOR_ÚNICO\" = \"NÚMERO\" where \"NÚMERO\" = " + moved[0][0]);
    const Outcome undone = runCli({"--ini", ini, "--quiet", "--undo", journal});
    EXPECT_EQ(undone.status, cli::kDone) << undone.err;
    EXPECT_NE(undone.err.find("\n  CONTRATAÇÃO: NÚMERO = " + moved[0][0] + "\n"), std::string::npos) << undone.err;
    EXPECT_EQ(dump(), before);
}

struct AccentedFolder {
    const char* name;
    Access access;
    bool fromIni; // else --database, in UTF-8
};

void PrintTo(const AccentedFolder& c, std::ostream* os) { *os << c.name; }

class DatabaseInAccentedFolder : public testing::TestWithParam<AccentedFolder> {};

// A folder with accents and spaces, as DIR of an ANSI PLOVIK.INI or on the command line: the
// server and the local engine both attach it, and the run finds its groups.
TEST_P(DatabaseInAccentedFolder, IsAttached)
{
    const AccentedFolder& c = GetParam();
    if (test::skipWithoutServer(c.access))
        GTEST_SKIP() << "no server";
    cli::clearCancelRequest();
    namespace fs = std::filesystem;
    const fs::path top = fs::path(test::scratchDir()) / (std::string("Gestão de Compras ") + c.name);
    const fs::path dir = top / "Dados Antigos";
    fs::remove_all(top);
    fs::create_directories(dir);
    for (const fs::path& p : {top, dir}) // the server may run as another user
        fs::permissions(p, fs::perms::all, fs::perm_options::add);
    const TestDatabase kelmora(c.access, (dir / "KELMORA.FDB").string());
    test::fillSampleData(kelmora, 11, 20);

    std::vector<std::string> args = {"--database", kelmora.attachmentName()};
    if (c.fromIni) {
        const std::string ini = (top / "PLOVIK.INI").string();
        std::ofstream(ini, std::ios::binary) << platform::utf8ToAnsi(
            "[BASE]\nDIR=" + dir.string() + "/\nLOCAL=" + (c.access == Access::Server ? "127.0.0.1" : "") + "\n");
        args = {"--ini", ini};
    }
    args.insert(args.end(), {"--dry-run", "--quiet"});
    const Outcome o = runCli(args);
    ASSERT_EQ(o.status, cli::kDone) << o.err;
    EXPECT_NE(o.err.find("Fornecedores que seriam removidos: "), std::string::npos) << o.err;
    EXPECT_FALSE(o.out.empty());

    // The journal of another database is refused, naming this one as it is spelled.
    const TestDatabase other(c.access);
    test::fillSampleData(other, 11, 20);
    const std::string journal = (top / "outro.sqlite").string();
    ASSERT_EQ(runCli({"--database", other.attachmentName(), "--quiet", "--journal", journal}).status, cli::kDone);
    args.resize(args.size() - 2);
    args.insert(args.end(), {"--undo", journal, "--dry-run", "--quiet"});
    const Outcome refused = runCli(args);
    EXPECT_EQ(refused.status, cli::kRunFailed) << refused.err;
    EXPECT_NE(refused.err.find("este é " + (dir / "KELMORA.FDB").string()), std::string::npos) << refused.err;
    fs::remove_all(top);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseInAccentedFolder,
                         testing::Values(AccentedFolder{"IniServer", Access::Server, true},
                                         AccentedFolder{"IniEmbedded", Access::Embedded, true},
                                         AccentedFolder{"DatabaseServer", Access::Server, false},
                                         AccentedFolder{"DatabaseEmbedded", Access::Embedded, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two rows of one key once repointed: the run names the key, leaves the rows in a file beside
// the journal, and writes nothing.
TEST_F(CommandLineRun, RepeatedUniqueKeysAreWrittenBesideTheJournal)
{
    db.exec("create table COTACAO_FORN (COTACAO integer not null, FORN integer not null references FORNECEDOR (CODIGO),"
            " constraint PK_COTACAO_FORN primary key (COTACAO, FORN))");
    db.exec("insert into COTACAO_FORN select 1, CODIGO from FORNECEDOR f where exists (select 1 from FORNECEDOR o"
            " where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG and o.CODIGO <> f.CODIGO)");
    const std::string before = db.dump();
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "colisoes-cli";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    const Outcome o = runCli({"--database", db.file(), "--quiet", "--journal", (dir / "fusao.sqlite").string()});
    EXPECT_EQ(o.status, cli::kRunFailed);
    EXPECT_NE(o.err.find("PK_COTACAO_FORN de COTACAO_FORN"), std::string::npos) << o.err;
    EXPECT_EQ(db.dump(), before);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << o.err; // the rows, and no journal: nothing was written
    EXPECT_EQ(files[0].filename().string().rfind("colisoes-", 0), 0u);
    EXPECT_NE(o.err.find("Linhas gravadas em " + files[0].string()), std::string::npos) << o.err;
    std::ifstream in(files[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PK_COTACAO_FORN de COTACAO_FORN (COTACAO, FORN)"), std::string::npos) << text;
    EXPECT_NE(text.find(" linhas)\n"), std::string::npos) << text;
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

// ---- The program itself, in a process of its own

// remover-fornecedores started with `args`, its stdout and stderr read through pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{RFD_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        // A small pipe: a program with more to say stops on it until the test reads.
        outCapacity_ = std::size_t(std::max(fcntl(outPipe[0], F_SETPIPE_SZ, 4096), 0));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        // Whatever the test runner ignores or blocks, the program starts as from a shell.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int failed = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
        if (failed) {
            closeStream(outFd_);
            closeStream(errFd_);
            throw std::runtime_error(std::string("cannot start ") + RFD_CLI_PATH);
        }
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeStream(outFd_);
        closeStream(errFd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    std::size_t outCapacity() const { return outCapacity_; }
    void signal(int sig) const
    {
        if (pid_ > 0) // never kill(-1, ...)
            kill(pid_, sig);
    }

    // Whether stdout has something to read within `limit`; nothing is read.
    bool waitForOutput(std::chrono::milliseconds limit) const
    {
        pollfd p{outFd_, POLLIN, 0};
        return poll(&p, 1, int(limit.count())) == 1 && (p.revents & POLLIN);
    }

    // Reads both streams to their end and waits for the exit status (minus the signal number
    // when a signal ended it). A program still running after `limit` is killed: no status.
    std::optional<int> finish(std::chrono::milliseconds limit)
    {
        if (pid_ <= 0)
            throw std::logic_error("the program has been waited for already");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (outFd_ < 0 && errFd_ < 0) {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                }
                std::this_thread::sleep_for(10ms);
                continue;
            }
            pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            if (poll(p, 2, 50) > 0) {
                drain(p[0], outFd_, out_);
                drain(p[1], errFd_, err_);
            }
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return std::nullopt;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    static void drain(const pollfd& p, int& fd, std::string& into)
    {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            into.append(buf, std::size_t(n));
        else
            closeStream(fd);
    }
    static void closeStream(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::size_t outCapacity_ = 0;
    std::string out_, err_;
};

// A port that takes connections into its backlog and never answers them: a server that hangs.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string databaseName() const { return "127.0.0.1/" + std::to_string(port_) + ":/x.fdb"; }

    // Whether a client is waiting in the backlog within `limit`.
    bool waitForClient(std::chrono::milliseconds limit) const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, int(limit.count())) == 1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port that passes every connection on to the server, until cut(): then the network is gone.
class Relay {
public:
    Relay()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { pass(); });
    }
    ~Relay()
    {
        cut();
        thread_.join();
        close(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // The server's database `file`, reached through the relay.
    std::string databaseName(const std::string& file) const { return "127.0.0.1/" + std::to_string(port_) + ":" + file; }
    void cut() { cut_ = true; }

private:
    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }
    void pass()
    {
        std::vector<int> fds; // pairs: client, server
        while (!cut_) {
            std::vector<pollfd> p{{listener_, POLLIN, 0}};
            for (int fd : fds)
                p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), nfds_t(p.size()), 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in addr = loopback(3050);
                if (client >= 0 && server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                    fds.push_back(client);
                    fds.push_back(server);
                } else {
                    close(client);
                    close(server);
                }
            }
            for (std::size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[65536];
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                const int other = fds[(i - 1) ^ 1];
                if (n <= 0 || write(other, buf, std::size_t(n)) != n)
                    shutdown(other, SHUT_WR);
            }
        }
        for (int fd : fds)
            close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

// Polls `condition` until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(Interrupt, CtrlCWhileConnectingEndsAtOnce)
{
    SilentServer server;
    Program cli({"--database", server.databaseName(), "--quiet"});
    // Connected, waiting for the server's answer.
    ASSERT_TRUE(server.waitForClient(10s));
    std::this_thread::sleep_for(500ms);
    cli.signal(SIGINT);
    // Left alone, the connection attempt gives up only after 20 s.
    const std::optional<int> status = cli.finish(5s);
    ASSERT_TRUE(status) << "still running 5 s after Ctrl-C; stderr: " << cli.err();
    EXPECT_EQ(*status, cli::kCancelled) << cli.err();
    EXPECT_EQ(cli.err(), "Cancelado.\n");
    EXPECT_EQ(cli.out(), "");
}

TEST(InterruptDeathTest, FirstCtrlCAsksSecondEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cli::clearCancelRequest();
            cli::installInterruptHandler();
            std::raise(SIGINT);
            std::fputs(cli::cancelRequested() ? "pedido\n" : "ignorado\n", stderr);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        testing::ExitedWithCode(cli::kCancelled), testing::Eq("pedido\nCancelado.\n"));
}

// The program against the server, with ISC_PASSWORD set for it and for runCli.
class ProgramRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("ISC_PASSWORD"))
            savedPassword = old;
        if (!test::serverAvailable()) {
            if (std::getenv("RFD_REQUIRE_SERVER"))
                FAIL() << "no Firebird server on 127.0.0.1:3050";
            GTEST_SKIP() << "no Firebird server on 127.0.0.1:3050";
        }
        db.emplace(Access::Server);
        setenv("ISC_PASSWORD", db->options().password.c_str(), 1);
    }
    void TearDown() override
    {
        if (savedPassword)
            setenv("ISC_PASSWORD", savedPassword->c_str(), 1);
        else
            unsetenv("ISC_PASSWORD");
    }

    bool programAttached(const Program& cli) const
    {
        return db->rows("select count(*) from MON$ATTACHMENTS where MON$REMOTE_PID = " +
                        std::to_string(cli.pid()))[0][0] != "0";
    }

    // Starts the program on fresh sample data with more list than the pipe and its own buffer
    // hold, and waits until it stops on stdout: the run committed, its attachment still open.
    // `dry` is what a dry run listed first. Empty, with a failure, when it does not get there.
    std::unique_ptr<Program> startStoppedOnTheList(Outcome& dry, const std::string& database = {})
    {
        test::fillSampleData(*db, 5, 300);
        dry = runCli({"--database", db->attachmentName(), "--dry-run", "--quiet"});
        if (dry.status != cli::kDone) {
            ADD_FAILURE() << dry.err;
            return nullptr;
        }
        auto cli = std::make_unique<Program>(
            std::vector<std::string>{"--database", database.empty() ? db->attachmentName() : database, "--quiet"});
        if (cli->outCapacity() == 0 || dry.out.size() <= 4 * cli->outCapacity() ||
            !cli->waitForOutput(60s)) {
            ADD_FAILURE() << "the program did not stop on a full pipe";
            return nullptr;
        }
        return cli;
    }

    // Every insert into or delete from FORNECEDOR (`event`) never ends by itself; a row in MARCA
    // says one has begun.
    void stallFornecedorOn(const std::string& event)
    {
        db->exec("create table MARCA (N integer)");
        db->exec("create trigger T_SEM_FIM for FORNECEDOR before " + event + " as declare i integer = 0; begin"
                 " in autonomous transaction do insert into MARCA values (1);"
                 " while (1 = 1) do i = 1 - i; end");
    }

    // The program with `args`, once stalled, takes a Ctrl-C (or `signal`): it rolls back and exits
    // with 130 (or `status`).
    void interruptOnceStalled(const std::vector<std::string>& args, int signal = SIGINT, int status = cli::kCancelled)
    {
        Program cli(args);
        ASSERT_TRUE(eventually([&] { return marked(); }, 30s));
        cli.signal(signal);
        const std::optional<int> exited = cli.finish(30s);
        ASSERT_TRUE(exited) << "still running 30 s after the signal; stderr: " << cli.err();
        EXPECT_EQ(*exited, status) << cli.err();
        EXPECT_EQ(cli.err(), "Cancelado. Nenhuma alteração foi gravada no banco de dados.\n");
        EXPECT_EQ(cli.out(), "");
    }

    bool marked() const { return db->rows("select count(*) from MARCA")[0][0] != "0"; }

    // The commit of a transaction that deleted from FORNECEDOR (the run's) first leaves a row in
    // MARCA, then waits until a row is in SIGA; with `raises`, it then fails.
    void holdTheRunsCommit(bool raises = false)
    {
        db->exec("create table MARCA (N integer)");
        db->exec("create table SIGA (N integer)");
        db->exec("create exception E_GRAVACAO 'gravacao recusada'");
        db->exec("create trigger T_FUSAO for FORNECEDOR after delete as declare v integer; begin"
                 " v = rdb$set_context('USER_TRANSACTION', 'FUSAO', '1'); end");
        db->exec(std::string("create trigger T_GRAVACAO on transaction commit as declare n integer = 0; begin"
                             " if (rdb$get_context('USER_TRANSACTION', 'FUSAO') is not null) then begin"
                             " in autonomous transaction do insert into MARCA values (1);"
                             " while (n = 0) do in autonomous transaction do select count(*) from SIGA into :n;") +
                 (raises ? " exception E_GRAVACAO;" : "") + " end end");
    }
    void letTheCommitGo() const { db->exec("insert into SIGA values (1)"); }

    // The server drops the program's connection, as when the network or the server fails.
    void dropTheConnectionOf(const Program& cli) const
    {
        db->exec("delete from MON$ATTACHMENTS where MON$REMOTE_PID = " + std::to_string(cli.pid()));
    }

    // A fresh journal path in a folder of the test's own.
    // A folder of its own for each test, named after it too: ctest runs the cases of one test
    // side by side, and a folder they shared would be emptied by one under the other.
    std::string journalIn(const char* folder) const
    {
        std::string name = std::string(folder) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return (dir / "fusao.sqlite").string();
    }

    std::optional<TestDatabase> db;
    std::optional<std::string> savedPassword;
};

TEST_F(ProgramRun, CtrlCDuringTheRunRollsItBack)
{
    test::fillSampleData(*db, 11, 20);
    stallFornecedorOn("delete");
    const std::string before = db->dump();

    interruptOnceStalled({"--database", db->attachmentName(), "--quiet"});
    EXPECT_EQ(db->dump(), before);
}

TEST_F(ProgramRun, CtrlCDuringTheUndoRollsItBack)
{
    test::fillSampleData(*db, 11, 20);
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "diario-ctrl-c";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string journal = (dir / "fusao.sqlite").string();
    const Outcome run = runCli({"--database", db->attachmentName(), "--quiet", "--journal", journal});
    ASSERT_EQ(run.status, cli::kDone) << run.err;
    stallFornecedorOn("insert");
    const std::string merged = db->dump();

    interruptOnceStalled({"--database", db->attachmentName(), "--quiet", "--undo", journal});
    EXPECT_EQ(db->dump(), merged);

    // The journal is as it was: the undo can be made once the trigger lets it.
    db->exec("drop trigger T_SEM_FIM");
    const Outcome undone = runCli({"--database", db->attachmentName(), "--quiet", "--undo", journal});
    EXPECT_EQ(undone.status, cli::kDone) << undone.err;
}

// A run between its journal's "pendente" and its commit holds the journal: an undo from another
// program, the dry run too, waits a few seconds and refuses, leaving the journal as it is; once
// the run has committed, the undo goes through.
TEST_F(ProgramRun, AJournalIsNotSettledWhileItsRunMayStillCommit)
{
    test::fillSampleData(*db, 11, 20);
    const std::string before = db->dump();
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) / "diario-em-uso";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string journal = (dir / "fusao.sqlite").string();
    // A transaction that deleted suppliers waits at its commit until PORTAO has a row.
    db->exec("create table MARCA (N integer)");
    db->exec("create table PORTAO (N integer)");
    db->exec("create trigger T_APAGOU for FORNECEDOR after delete as begin"
             " rdb$set_context('USER_TRANSACTION', 'APAGOU', 1); end");
    db->exec("create trigger T_PORTAO on transaction commit as declare n integer = 0; begin"
             " if (rdb$get_context('USER_TRANSACTION', 'APAGOU') is not null) then begin"
             " in autonomous transaction do insert into MARCA values (1);"
             " while (n = 0) do in autonomous transaction do select count(*) from PORTAO into :n; end end");

    Program run({"--database", db->attachmentName(), "--quiet", "--journal", journal});
    ASSERT_TRUE(eventually([&] { return db->rows("select count(*) from MARCA")[0][0] != "0"; }, 30s)) << run.err();
    for (const bool dryRun : {true, false}) {
        std::vector<std::string> args{"--database", db->attachmentName(), "--quiet", "--undo", journal};
        if (dryRun)
            args.push_back("--dry-run");
        const Outcome undo = runCli(args);
        EXPECT_EQ(undo.status, cli::kRunFailed) << undo.err;
        EXPECT_THAT(undo.err, testing::HasSubstr("está em uso por outra execução")) << undo.err;
        EXPECT_EQ(journal::readJournal(journal).state, journal::kPending);
    }
    db->exec("insert into PORTAO values (1)");
    const std::optional<int> status = run.finish(30s);
    ASSERT_TRUE(status) << run.err();
    EXPECT_EQ(*status, cli::kDone) << run.err();
    EXPECT_EQ(journal::readJournal(journal).state, journal::kCommitted);

    db->exec("drop trigger T_PORTAO");
    const Outcome undone = runCli({"--database", db->attachmentName(), "--quiet", "--undo", journal});
    EXPECT_EQ(undone.status, cli::kDone) << undone.err;
    db->exec("drop trigger T_APAGOU");
    db->exec("drop table PORTAO");
    db->exec("drop table MARCA");
    EXPECT_EQ(db->dump(), before);
}

// The program killed (SIGKILL) at any moment of a journaled run or of its undo, and at each step
// where a wrong order would lose the undo, loses nothing: the database is as it was, or merged
// with a journal whose undo gives it back byte for byte.
class KilledProgram : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        test::fillExtendedSampleData(*db);
        before = test::nativeDump(*db);
        // A folder of each test's own: ctest runs them side by side.
        dir = std::filesystem::path(test::scratchDir()) / ("diario-kill-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }

    std::vector<std::string> args(std::vector<std::string> more) const
    {
        std::vector<std::string> all{"--database", db->attachmentName(), "--quiet"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    // A run journaled in `journal`; NOTA_AVULSA's supplier column is left as it is.
    std::vector<std::string> runArgs(const std::string& journal) const
    {
        return args({"--allow-loose-references", "--journal", journal});
    }
    std::string newJournal() { return (dir / ("fusao-" + std::to_string(++journals) + ".sqlite")).string(); }

    // The program, killed once `delay` has passed (unless it ended before). The server may still
    // be at work on what it last asked, a commit too: looked at only once the server is done
    // with its attachment.
    void killedAfter(const std::vector<std::string>& a, std::chrono::milliseconds delay)
    {
        Program p(a);
        const pid_t pid = p.pid();
        std::this_thread::sleep_for(delay);
        p.signal(SIGKILL);
        EXPECT_TRUE(p.finish(30s)) << p.err();
        waitForTheServer(pid);
    }
    void waitForTheServer(pid_t pid) const
    {
        EXPECT_TRUE(eventually([&] {
            return db->rows("select count(*) from MON$ATTACHMENTS where MON$REMOTE_PID = " + std::to_string(pid))[0][0] == "0";
        }, 30s));
    }

    // The program stopped dead by itself at `point`.
    void stoppedAt(const char* point, const std::vector<std::string>& a)
    {
        setenv("RFD_PARAR_EM", point, 1);
        Program p(a);
        const pid_t pid = p.pid();
        const std::optional<int> status = p.finish(60s);
        unsetenv("RFD_PARAR_EM");
        EXPECT_EQ(status, std::optional<int>(-SIGKILL)) << p.err();
        waitForTheServer(pid);
    }

    Outcome undo(const std::string& journal) const { return runCli(args({"--undo", journal})); }

    // After a killed run: the database as it was, and then no undo of its journal writes
    // anything; or merged, and the undo gives it back.
    void expectRunRecoverable(const std::string& journal)
    {
        if (test::nativeDump(*db) == before) {
            if (std::filesystem::exists(journal)) {
                const Outcome o = undo(journal);
                EXPECT_NE(o.status, cli::kDone) << o.err;
                EXPECT_EQ(test::nativeDump(*db), before);
            }
            return;
        }
        const Outcome o = undo(journal);
        ASSERT_EQ(o.status, cli::kDone) << o.err;
        ASSERT_EQ(test::nativeDump(*db), before);
    }

    // A run that commits, for an undo to be killed; gives its journal and the merged database.
    std::pair<std::string, std::string> merged()
    {
        const std::string journal = newJournal();
        const Outcome run = runCli(runArgs(journal));
        EXPECT_EQ(run.status, cli::kDone) << run.err;
        return {journal, test::nativeDump(*db)};
    }

    // After a killed undo: the database given back, or still merged and the undo goes through
    // now. Either way an undo after that writes nothing.
    void expectUndoRecoverable(const std::string& journal, const std::string& merged)
    {
        const std::string now = test::nativeDump(*db);
        if (now != before) {
            ASSERT_EQ(now, merged);
            const Outcome o = undo(journal);
            ASSERT_EQ(o.status, cli::kDone) << o.err;
        }
        ASSERT_EQ(test::nativeDump(*db), before);
        const Outcome again = undo(journal);
        EXPECT_NE(again.status, cli::kDone);
        EXPECT_THAT(again.err, testing::HasSubstr("já foi desfeita"));
        EXPECT_EQ(test::nativeDump(*db), before);
    }

    std::string before;
    std::filesystem::path dir;
    int journals = 0;
};

TEST_F(KilledProgram, AnywhereInTheRunOrItsUndo)
{
    // How long a whole run and a whole undo take.
    auto elapsedSince = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    auto start = std::chrono::steady_clock::now();
    const std::string timed = merged().first;
    const auto runTakes = elapsedSince(start);
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(undo(timed).status, cli::kDone);
    const auto undoTakes = elapsedSince(start);
    ASSERT_EQ(test::nativeDump(*db), before);

    constexpr int kKills = 12;
    for (int i = 0; i < kKills; ++i) {
        const std::string j = newJournal();
        SCOPED_TRACE("run killed at " + std::to_string(i) + "/" + std::to_string(kKills));
        killedAfter(runArgs(j), runTakes * i / kKills);
        expectRunRecoverable(j);
    }
    for (int i = 0; i < kKills; ++i) {
        auto [j, m] = merged();
        SCOPED_TRACE("undo killed at " + std::to_string(i) + "/" + std::to_string(kKills));
        killedAfter(args({"--undo", j}), undoTakes * i / kKills);
        expectUndoRecoverable(j, m);
    }
}

TEST_F(KilledProgram, AtEachStepOfTheJournal)
{
    for (const char* point : {"pendente", "gravado"}) {
        SCOPED_TRACE(point);
        const std::string j = newJournal();
        stoppedAt(point, runArgs(j));
        // Stopped before the commit, the database is as it was; after it, merged.
        EXPECT_EQ(test::nativeDump(*db) == before, std::string(point) == "pendente");
        expectRunRecoverable(j);
    }
    {
        auto [j, m] = merged();
        stoppedAt("desfeito", args({"--undo", j}));
        expectUndoRecoverable(j, m);
    }
    // Killed in the middle of its commit (a commit trigger holds it there): the server, finding
    // the program gone, rolls it back.
    db->exec("create table MARCA (N integer)");
    db->exec("create trigger T_APAGOU for FORNECEDOR after delete as begin"
             " rdb$set_context('USER_TRANSACTION', 'APAGOU', 1); end");
    db->exec("create trigger T_NO_COMMIT on transaction commit as declare i integer = 0; begin"
             " if (rdb$get_context('USER_TRANSACTION', 'APAGOU') is not null) then begin"
             " in autonomous transaction do insert into MARCA values (1); while (1 = 1) do i = 1 - i; end end");
    const std::string j = newJournal();
    {
        Program p(runArgs(j));
        const pid_t pid = p.pid();
        ASSERT_TRUE(eventually([&] { return db->rows("select count(*) from MARCA")[0][0] != "0"; }, 30s)) << p.err();
        p.signal(SIGKILL);
        p.finish(30s);
        // The server runs a statement to its end before it looks at the connection, and this
        // one has none: its attachment is ended as the server ends one whose client is gone.
        db->exec("delete from MON$ATTACHMENTS where MON$REMOTE_PID = " + std::to_string(pid));
    }
    db->exec("drop trigger T_NO_COMMIT");
    db->exec("drop trigger T_APAGOU");
    db->exec("drop table MARCA");
    EXPECT_EQ(test::nativeDump(*db), before);
    expectRunRecoverable(j);
}

// The program with stderr on a terminal `columns` wide (stdout to nowhere): all it wrote there.
std::string onTerminal(const std::vector<std::string>& args, unsigned short columns)
{
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty");
    std::vector<std::string> all{RFD_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    std::string seen;
    if (!failed) {
        char buf[4096];
        // The terminal ends (EIO) once the program has closed its side.
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, std::size_t(n));
        waitpid(pid, nullptr, 0);
    }
    close(master);
    if (failed)
        throw std::runtime_error(std::string("cannot start ") + RFD_CLI_PATH);
    return seen;
}

// On a terminal the progress is one line drawn again in place, never as wide as the terminal,
// and blanked before the summary.
TEST_F(ProgramRun, ProgressIsOneLineInPlaceOnATerminal)
{
    test::fillPairs(*db, 1201);
    const std::string seen = onTerminal({"--database", db->attachmentName(), "--dry-run"}, 50);
    const std::size_t summary = seen.find("Banco de dados: ");
    ASSERT_NE(summary, std::string::npos) << seen;
    const std::string progress = seen.substr(0, summary);
    EXPECT_EQ(progress.find('\n'), std::string::npos) << progress; // it never went down a line
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), '\r') << progress;
    std::istringstream draws(progress);
    for (std::string draw; std::getline(draws, draw, '\r');) {
        std::size_t columns = 0;
        for (char c : draw)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LT(columns, 50u) << draw;
    }
    EXPECT_THAT(progress, testing::HasSubstr("\rProcurando fornecedores duplicados - 0:0"));
    EXPECT_THAT(progress, testing::HasSubstr("\rAtualizando PAGAR - tabela 8 de 8 - 0:0"));
    EXPECT_THAT(progress, testing::HasSubstr("\rConferindo as referências a fornecedore... - 0:0"));
}

// The network fails once the run is committed: what is done stays done, the whole list comes out
// and the status is the run's. (The client library passes over a lost network when it detaches.)
TEST_F(ProgramRun, ConnectionLostAfterTheCommitKeepsTheListAndTheStatus)
{
    Relay relay;
    Outcome dry;
    std::unique_ptr<Program> cli = startStoppedOnTheList(dry, relay.databaseName(db->file()));
    ASSERT_TRUE(cli);
    relay.cut();
    const std::optional<int> status = cli->finish(30s);
    ASSERT_TRUE(status) << cli->err();
    EXPECT_EQ(*status, cli::kDone) << cli->err();
    EXPECT_EQ(cli->out(), dry.out);
    EXPECT_THAT(cli->err(), testing::HasSubstr("Procedimento Concluído\n"));
    EXPECT_EQ(runCli({"--database", db->attachmentName(), "--dry-run", "--quiet"}).out, "");
}

TEST_F(ProgramRun, CtrlCAfterTheCommitLeavesTheConnectionAlone)
{
    Outcome dry;
    std::unique_ptr<Program> cli = startStoppedOnTheList(dry);
    ASSERT_TRUE(cli);
    // Only a request to stop a run that is over: the client library's own handler, which would
    // shut the attachment down, must not see it.
    cli->signal(SIGINT);
    EXPECT_FALSE(eventually([&] { return !programAttached(*cli); }, 1s));
    const std::optional<int> status = cli->finish(30s);
    ASSERT_TRUE(status) << cli->err();
    EXPECT_EQ(*status, cli::kDone) << cli->err();
    EXPECT_EQ(cli->out(), dry.out);
    EXPECT_THAT(cli->err(), testing::EndsWith("Procedimento Concluído\n"));
    EXPECT_EQ(runCli({"--database", db->attachmentName(), "--dry-run", "--quiet"}).out, "");
}

// Once the run is committed, neither a request to stop nor a second one changes what the program
// reports: the second ends it at once, with the run's own status.
TEST_F(ProgramRun, SignalsAfterTheCommitKeepItsOutcome)
{
    struct Case {
        int first, second;
    };
    for (const Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGHUP}}) {
        SCOPED_TRACE(c.first);
        db.emplace(Access::Server);
        Outcome dry;
        std::unique_ptr<Program> cli = startStoppedOnTheList(dry);
        ASSERT_TRUE(cli);
        cli->signal(c.first);
        std::this_thread::sleep_for(300ms);
        cli->signal(c.second);
        const std::optional<int> status = cli->finish(30s);
        ASSERT_TRUE(status) << cli->err();
        EXPECT_EQ(*status, cli::kDone) << cli->err();
        EXPECT_THAT(cli->err(), testing::HasSubstr("Encerrado depois da gravação: a execução foi gravada no banco de"
                                                   " dados.\nDiário desta execução: "));
        EXPECT_EQ(runCli({"--database", db->attachmentName(), "--dry-run", "--quiet"}).out, "");
    }
}

TEST_F(ProgramRun, SignalsAfterTheUndosCommitKeepItsOutcome)
{
    test::fillSampleData(*db, 11, 20);
    const std::string before = db->dump();
    const std::string journal = journalIn("diario-depois-do-desfazer");
    ASSERT_EQ(runCli({"--database", db->attachmentName(), "--quiet", "--journal", journal}).status, cli::kDone);
    ASSERT_NE(db->dump(), before);

    setenv("RFD_TEST_STALL", "undo-committed", 1);
    Program cli({"--database", db->attachmentName(), "--quiet", "--undo", journal});
    unsetenv("RFD_TEST_STALL");
    ASSERT_TRUE(eventually([&] { return db->dump() == before; }, 30s)) << "the undo never committed";
    cli.signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    cli.signal(SIGTERM);
    const std::optional<int> status = cli.finish(30s);
    ASSERT_TRUE(status) << cli.err();
    EXPECT_EQ(*status, cli::kDone) << cli.err();
    EXPECT_EQ(cli.err(), "Encerrado depois da gravação: a execução foi desfeita no banco de dados.\n");
    EXPECT_EQ(db->dump(), before);
}

// SIGTERM and SIGHUP stop a run, an undo and a dry run as a first Ctrl-C does, each with its status.
struct Stop {
    const char* name;
    int signal;
    int status;
    const char* what; // "run", "undo", "dry-run"
};

class ProgramStopped : public ProgramRun, public testing::WithParamInterface<Stop> {};

TEST_P(ProgramStopped, RollsBackAndSaysSo)
{
    const Stop& stop = GetParam();
    test::fillSampleData(*db, 11, 20);
    std::vector<std::string> args{"--database", db->attachmentName(), "--quiet"};
    if (std::string(stop.what) == "undo") {
        const std::string journal = journalIn("diario-sinal");
        ASSERT_EQ(runCli({"--database", db->attachmentName(), "--quiet", "--journal", journal}).status, cli::kDone);
        args.insert(args.end(), {"--undo", journal});
        stallFornecedorOn("insert");
    } else {
        if (std::string(stop.what) == "dry-run")
            args.push_back("--dry-run");
        stallFornecedorOn("delete");
    }
    const std::string before = db->dump();
    interruptOnceStalled(args, stop.signal, stop.status);
    EXPECT_EQ(db->dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStopped,
                         testing::Values(Stop{"TermRun", SIGTERM, cli::kTerminated, "run"},
                                         Stop{"TermUndo", SIGTERM, cli::kTerminated, "undo"},
                                         Stop{"TermDryRun", SIGTERM, cli::kTerminated, "dry-run"},
                                         Stop{"HupRun", SIGHUP, cli::kHungUp, "run"},
                                         Stop{"HupUndo", SIGHUP, cli::kHungUp, "undo"},
                                         Stop{"HupDryRun", SIGHUP, cli::kHungUp, "dry-run"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A commit that fails with the connection still there was rolled back; one whose connection is
// lost may have been made: the program says it does not know, names the journal and how to
// settle it, and exits with a status of its own. The journal then settles it.
TEST_F(ProgramRun, ACommitWhoseConnectionIsLostIsNotKnown)
{
    test::fillSampleData(*db, 11, 20);
    holdTheRunsCommit();
    const std::string before = db->dump();
    const std::string journal = journalIn("diario-gravacao-perdida");
    Program cli({"--database", db->attachmentName(), "--quiet", "--journal", journal});
    ASSERT_TRUE(eventually([&] { return marked(); }, 30s));
    dropTheConnectionOf(cli);
    const std::optional<int> status = cli.finish(30s);
    ASSERT_TRUE(status) << cli.err();
    EXPECT_EQ(*status, cli::kOutcomeUnknown) << cli.err();
    EXPECT_THAT(cli.err(), testing::HasSubstr("Não se sabe se a execução foi gravada no banco de dados: a conexão"
                                              " se perdeu durante a gravação.\nDiário desta execução: " + journal +
                                              "\nPara saber, confira o diário com o banco de dados:"
                                              " remover-fornecedores --undo \"" + journal + "\" --dry-run\n"));
    EXPECT_THAT(cli.err(), testing::Not(testing::HasSubstr("Nenhuma alteração")));
    EXPECT_EQ(db->dump(), before);

    // As the program said: the dry run of the undo finds that the run never was committed.
    letTheCommitGo();
    const Outcome settled = runCli({"--database", db->attachmentName(), "--quiet", "--undo", journal, "--dry-run"});
    EXPECT_EQ(settled.status, cli::kRunFailed);
    EXPECT_THAT(settled.err, testing::HasSubstr("nunca foi gravada"));
}

// A second request that comes while the commit is under way ends the program at once; what the
// commit did is not known then, and the program says so, with the journal.
TEST_F(ProgramRun, ASecondSignalDuringTheCommitSaysItIsNotKnown)
{
    test::fillSampleData(*db, 11, 20);
    holdTheRunsCommit();
    const std::string before = db->dump();
    const std::string journal = journalIn("diario-gravacao-interrompida");
    Program cli({"--database", db->attachmentName(), "--quiet", "--journal", journal});
    ASSERT_TRUE(eventually([&] { return marked(); }, 30s));
    // The second right behind the first, before the first can have cancelled anything: a pause
    // between them, on a loaded machine, may outlast the whole cancel and its rollback.
    cli.signal(SIGINT);
    cli.signal(SIGHUP);
    const std::optional<int> status = cli.finish(30s);
    ASSERT_TRUE(status) << cli.err();
    EXPECT_EQ(*status, cli::kOutcomeUnknown) << cli.err();
    EXPECT_EQ(cli.err(), "Encerrado durante a gravação: não se sabe se a execução foi gravada no banco de dados.\n"
                         "Diário desta execução: " + journal + "\nPara saber, confira o diário com o banco de dados:"
                         " remover-fornecedores --undo \"" + journal + "\" --dry-run\n");
    EXPECT_EQ(db->dump(), before);
}

TEST_F(ProgramRun, ACommitThatFailsOnItsConnectionWroteNothing)
{
    test::fillSampleData(*db, 11, 20);
    holdTheRunsCommit(true);
    letTheCommitGo();
    const std::string before = db->dump();
    const Outcome o = runCli({"--database", db->attachmentName(), "--quiet", "--journal",
                              journalIn("diario-gravacao-recusada")});
    EXPECT_EQ(o.status, cli::kRunFailed) << o.err;
    EXPECT_THAT(o.err, testing::HasSubstr("gravacao recusada"));
    EXPECT_THAT(o.err, testing::EndsWith("Nenhuma alteração foi gravada no banco de dados.\n"));
    EXPECT_EQ(db->dump(), before);
}

// ---- Near duplicates

// One near group of three, a record beside it with a check digit off, one with a placeholder,
// and an exact pair that the normalised keys add nothing to.
class NearCommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        cli::clearCancelRequest();
        for (const char* sql : {"insert into FORNECEDOR values (10, 'Acme Comércio Ltda.', '12.345.678/0001-95', 'ISENTO')",
                                "insert into FORNECEDOR values (25, 'ACME COMERCIO LTDA', '12345678000195', null)",
                                "insert into FORNECEDOR values (31, 'Acme Comércio Ltda.', '12345678000195', '')",
                                "insert into FORNECEDOR values (40, 'Padaria Pão Quente', '12.345.678/0001-96', '123')",
                                "insert into FORNECEDOR values (41, 'José da Silva', '000.000.000-00', null)",
                                "insert into FORNECEDOR values (50, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (51, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (60, 'Outra Acme', '11.444.777/0001-61', null)",
                                "insert into ESTOQUE values (1, 'ACME COMERCIO LTDA')",
                                "insert into ESTOQUE values (2, 'Outra Acme')",
                                "insert into COMPRAS values (1, 25)"})
            db.exec(sql);
    }
    TestDatabase db{Access::Embedded};
};

constexpr const char* kNearReport =
    "Quase duplicados além dos exatos: 1 grupo, 3 fornecedores\n"
    "Grupo 1 (3 fornecedores, mantido 10):\n"
    "  10 | Acme Comércio Ltda. | 12.345.678/0001-95 | ISENTO | mantido\n"
    "  25 | ACME COMERCIO LTDA | 12345678000195 | (nulo) | difere em NOME, CNPJ_CNPF, IE_RG\n"
    "  31 | Acme Comércio Ltda. | 12345678000195 |  | difere em CNPJ_CNPF, IE_RG\n"
    "\n"
    "CNPJ/CPF inválidos (só se juntam aos gêmeos exatos): 2\n"
    "  40 | Padaria Pão Quente | 12.345.678/0001-96 | 123 | dígitos verificadores não conferem\n"
    "  41 | José da Silva | 000.000.000-00 | (nulo) | um só dígito repetido\n";

TEST_F(NearCommandLine, NearOnlyReportsAndChangesNothing)
{
    const std::string before = db.dump();
    const Outcome o = runCli({"--database", db.file(), "--near"});
    ASSERT_EQ(o.status, cli::kDone) << o.err;
    EXPECT_EQ(o.out, kNearReport);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(db.dump(), before);
}

TEST_F(NearCommandLine, DryRunShowsTheReportThenTheRunMergesTheNearGroup)
{
    db.exec("insert into FORNECEDOR values (61, 'ACME COMERCIO LTDA', '11.444.777/0001-61', null)");
    const std::string before = db.dump();
    const Outcome dry = runCli({"--database", db.file(), "--dry-run", "--normalize", "--quiet"});
    ASSERT_EQ(dry.status, cli::kDone) << dry.err;
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(dry.out, "10 | Acme Comércio Ltda. | 12.345.678/0001-95\n"
                       "25 | ACME COMERCIO LTDA | 12345678000195\n"
                       "31 | Acme Comércio Ltda. | 12345678000195\n"
                       "50 | Beta | 11.222.333/0001-81\n"
                       "51 | Beta | 11.222.333/0001-81\n");
    EXPECT_EQ(dry.err.rfind(kNearReport, 0), 0u) << dry.err;
    // Record 61 holds one of the group's names: that stock is left alone, and said so.
    EXPECT_THAT(dry.err, testing::HasSubstr("Nomes de estoque mantidos (também são de fornecedor fora do grupo):\n"
                                            "  ACME COMERCIO LTDA\n"
                                            "Simulação concluída"));

    const Outcome real = runCli({"--database", db.file(), "--normalize", "--quiet"});
    ASSERT_EQ(real.status, cli::kDone) << real.err;
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(real.err.find("Quase duplicados"), std::string::npos) << real.err;
    EXPECT_THAT(real.err, testing::HasSubstr("  ACME COMERCIO LTDA\nProcedimento Concluído\n"));
    EXPECT_EQ(db.rows("select CODIGO from FORNECEDOR order by 1"),
              (std::vector<std::vector<std::string>>{{"10"}, {"40"}, {"41"}, {"50"}, {"60"}, {"61"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from COMPRAS"), (std::vector<std::vector<std::string>>{{"10"}}));

    const Outcome after = runCli({"--database", db.file(), "--near"});
    EXPECT_EQ(after.out.rfind("Quase duplicados além dos exatos: nenhum\n\nCNPJ/CPF inválidos", 0), 0u) << after.out;
}

TEST_F(NearCommandLine, WithoutNormalizeTheExactRunIsUnchanged)
{
    const Outcome o = runCli({"--database", db.file(), "--dry-run", "--quiet"});
    ASSERT_EQ(o.status, cli::kDone) << o.err;
    EXPECT_EQ(o.out, "50 | Beta | 11.222.333/0001-81\n51 | Beta | 11.222.333/0001-81\n");
    EXPECT_EQ(o.err.find("Quase duplicados"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Nomes de estoque"), std::string::npos) << o.err;
}

// ---- The review sheet

// Two exact groups, a record that shares one group's CNPJ under another name, and three records
// of one CNPJ typed three ways.
class SheetCommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        cli::clearCancelRequest();
        for (const char* sql : {"insert into FORNECEDOR values (10, 'Acme Comércio Ltda.', '12.345.678/0001-95', 'ISENTO')",
                                "insert into FORNECEDOR values (25, 'ACME COMERCIO LTDA', '12345678000195', null)",
                                "insert into FORNECEDOR values (31, 'Acme Comercial', '12345678000195', '')",
                                "insert into FORNECEDOR values (50, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (51, 'Beta', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (52, 'Beta Ltda', '11.222.333/0001-81', 'X')",
                                "insert into FORNECEDOR values (60, 'Outra', '11.444.777/0001-61', null)",
                                "insert into FORNECEDOR values (61, 'Outra', '11.444.777/0001-61', null)",
                                "insert into FORNECEDOR values (70, 'Solto', '', null)",
                                "insert into COMPRAS values (1, 50)", "insert into COMPRAS values (2, 52)",
                                "insert into COMPRAS values (3, 25)", "insert into PAGAR values (1, 61, 'Outra')",
                                "insert into ESTOQUE values (1, 'Beta Ltda')", "insert into ESTOQUE values (2, 'Beta')"})
            db.exec(sql);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The sheet written for the exact run, its rows as fields (the header first).
    std::vector<std::vector<std::string>> written()
    {
        const Outcome o = runCli({"--database", db.file(), "--write-groups", sheet});
        EXPECT_EQ(o.status, cli::kDone) << o.err;
        std::vector<std::vector<std::string>> rows;
        for (const sheet::Row& r : sheet::decode(sourceFile(sheet.c_str())))
            rows.push_back(r.fields);
        return rows;
    }

    // The rows whose CODIGO is `codigo`.
    static std::vector<std::string>& row(std::vector<std::vector<std::string>>& rows, const std::string& codigo)
    {
        for (auto& r : rows)
            if (r[3] == codigo)
                return r;
        throw std::runtime_error("no row " + codigo);
    }

    void save(const std::vector<std::vector<std::string>>& rows, bool plainCsv = false)
    {
        std::string bytes = sheet::encode(rows);
        if (plainCsv) {
            // What a spreadsheet saves as plain CSV: Windows-1252, commas, no mark.
            bytes = platform::utf8ToAnsi(bytes.substr(3));
            std::replace(bytes.begin(), bytes.end(), ';', ',');
        }
        std::ofstream(sheet, std::ios::binary) << bytes;
    }

    TestDatabase db{Access::Embedded};
    // A folder of each test's own: ctest runs the cases side by side.
    const std::filesystem::path dir = std::filesystem::path(test::scratchDir()) /
                                      ("planilha-cli-" + std::to_string(getpid()));
    const std::string sheet = (dir / "grupos.csv").string();
};

TEST_F(SheetCommandLine, WritingTheSheetChangesNothing)
{
    const std::string before = db.dump();
    const std::vector<std::vector<std::string>> rows = written();
    EXPECT_EQ(db.dump(), before);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], sheet::kColumns);
    std::vector<std::string> codes;
    for (std::size_t i = 1; i < rows.size(); ++i)
        codes.push_back(rows[i][0] + ":" + rows[i][3]);
    EXPECT_EQ(codes, (std::vector<std::string>{"1:50", "1:51", "2:60", "2:61", "3:10", "4:25", "5:31", "6:52"}))
        << "and 70, whose CNPJ is no number, is not in it";
}

// Edited as a person would: group 2 deleted, 51 kept instead of 50, the suggestion 52 joined to
// group 1 and 25 to group 3; saved as plain CSV. Exactly that is merged, and the journal undoes it.
TEST_F(SheetCommandLine, AnEditedSheetMergesExactlyThat)
{
    std::vector<std::vector<std::string>> rows = written();
    std::erase_if(rows, [](const auto& r) { return r[0] == "2"; });
    row(rows, "50")[2] = "";
    row(rows, "51")[2] = "S";
    row(rows, "52")[10] = "S";
    row(rows, "25")[10] = "S";
    rows.push_back({"3", "", "", "70"}); // by hand: grupo, manter and CODIGO
    save(rows, true);
    const std::string before = db.dump();

    const Outcome dry = runCli({"--database", db.file(), "--groups", sheet, "--dry-run", "--quiet"});
    ASSERT_EQ(dry.status, cli::kDone) << dry.err;
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(dry.out, "51 | Beta | 11.222.333/0001-81\n50 | Beta | 11.222.333/0001-81\n52 | Beta Ltda | 11.222.333/0001-81\n"
                       "10 | Acme Comércio Ltda. | 12.345.678/0001-95\n70 | Solto | \n25 | ACME COMERCIO LTDA | 12345678000195\n");
    EXPECT_THAT(dry.err, testing::HasSubstr("Grupos da planilha: 2 grupos, 6 fornecedores\n"
                                            "Grupo 1 (3 fornecedores, mantido 51):\n"));
    EXPECT_THAT(dry.err, testing::HasSubstr("  70 | Solto |  | (nulo) | difere em NOME, CNPJ_CNPF, IE_RG\n"));
    EXPECT_THAT(dry.err, testing::HasSubstr("Grupos tirados da planilha " + sheet + ": 2\n"));

    const std::string journal = (dir / "fusao.sqlite").string();
    const Outcome real = runCli({"--database", db.file(), "--groups", sheet, "--quiet", "--journal", journal});
    ASSERT_EQ(real.status, cli::kDone) << real.err;
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(db.rows("select CODIGO from FORNECEDOR order by 1"),
              (std::vector<std::vector<std::string>>{{"10"}, {"31"}, {"51"}, {"60"}, {"61"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from COMPRAS order by ID"),
              (std::vector<std::vector<std::string>>{{"51"}, {"51"}, {"10"}}));
    EXPECT_EQ(db.rows("select FORNECEDOR from ESTOQUE order by ID"), (std::vector<std::vector<std::string>>{{"Beta"}, {"Beta"}}));

    const Outcome undone = runCli({"--database", db.file(), "--quiet", "--undo", journal});
    EXPECT_EQ(undone.status, cli::kDone) << undone.err;
    EXPECT_EQ(db.dump(), before);
}

struct SheetFault {
    const char* name;
    std::function<void(std::vector<std::vector<std::string>>&, const TestDatabase&)> edit;
    std::string said;
};

class SheetFaultCommandLine : public SheetCommandLine, public testing::WithParamInterface<SheetFault> {};

// Every fault stops the run before anything is written, named with its line.
TEST_P(SheetFaultCommandLine, IsRefusedWithItsLineAndNothingWritten)
{
    std::vector<std::vector<std::string>> rows = written();
    GetParam().edit(rows, db);
    save(rows);
    const std::string before = db.dump();
    const Outcome o = runCli({"--database", db.file(), "--groups", sheet, "--quiet"});
    EXPECT_EQ(o.status, cli::kRunFailed) << o.err;
    EXPECT_THAT(o.err, testing::HasSubstr(GetParam().said));
    EXPECT_THAT(o.err, testing::HasSubstr("Nenhuma alteração foi gravada no banco de dados."));
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(db.dump(), before);
}

using Sheet = std::vector<std::vector<std::string>>;

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetFaultCommandLine,
    testing::Values(
        SheetFault{"UnknownCode", [](Sheet& s, const TestDatabase&) { s[2][3] = "99"; s[2][11] = ""; },
                   "linha 3: CODIGO 99 não existe em FORNECEDOR"},
        SheetFault{"CodeTwice", [](Sheet& s, const TestDatabase&) { s.push_back({"2", "S", "", "50"}); },
                   "linha 10: CODIGO 50 repetido (já na linha 2)"},
        SheetFault{"NoKeeper", [](Sheet& s, const TestDatabase&) { s[3][2] = ""; },
                   "linha 4: o grupo 2 não tem registro com manter S"},
        SheetFault{"TwoKeepers", [](Sheet& s, const TestDatabase&) { s[2][2] = "S"; },
                   "linha 3: o grupo 1 tem mais de um registro com manter S (linhas 2 e 3)"},
        SheetFault{"JoinNotInTheFile", [](Sheet& s, const TestDatabase&) { s[8][8] = "42"; s[8][10] = "S"; },
                   "linha 9: juntar_a 42 não é grupo da planilha"},
        SheetFault{"JoinAJoinedGroup",
                   [](Sheet& s, const TestDatabase&) {
                       s[6][10] = "S";           // 25 joins group 3
                       s[7][8] = "4", s[7][10] = "S"; // 31 joins 25's group
                   },
                   "linha 8: o grupo 4, a que este se juntaria, também se junta a outro"},
        SheetFault{"ChangedSince",
                   [](Sheet&, const TestDatabase& db) { db.exec("update FORNECEDOR set NOME = 'Beta ' where CODIGO = 51"); },
                   "linha 3: CODIGO 51 alterado desde que a planilha foi gerada"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
