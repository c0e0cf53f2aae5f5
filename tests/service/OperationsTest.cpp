/*
 * Runs merges and their undo against a real database, once for each kind of access, and checks
 * that the outcome, the database and the journal folder tell the same story. The fixture fills a
 * database and writes an INI file pointing at a folder of its own; each test opens a connection
 * and hands it to the operations. Dumps taken before and after show whether anything was written.
 * Order matters within a test: an undo needs the journal of a committed merge, and a dry run comes
 * before the real one so that both start from the same data.
 */
#include "service/Operations.h"

#include "support/MergeTestSupport.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace rfd;
using test::Access;
using test::TestDatabase;

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test: PLOVIK.INI (with `extra` lines after [BASE]), the journals.
class Operations : public testing::TestWithParam<Access> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so neither the filling below nor the test body runs.
        if (test::skipWithoutServer(GetParam()))
            GTEST_SKIP() << "no server";
        test::fillSampleData(db, 11, 20);
        // The name of a parameterised test holds a slash before its parameter, which would
        // otherwise make a nested folder.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::path(test::scratchDir()) / ("operations-" + name);
        // Clears what an interrupted run may have left, since the tests compare the full content
        // of the journal folder.
        fs::remove_all(dir);
        fs::create_directories(dir / "diarios");
        writeIni("");
    }
    // Runs for a skipped test too; dir is then still empty and remove_all has nothing to remove.
    void TearDown() override { fs::remove_all(dir); }

    void writeIni(const std::string& extra)
    {
        // Each call replaces the whole file, so writeIni("") takes back an earlier extra. The
        // temporary stream closes at the end of the statement, before a merge can read the file.
        // string() is needed because streaming a path directly would put quotes around it.
        std::ofstream(dir / "PLOVIK.INI") << "[DIARIO]\nPASTA=" << (dir / "diarios").string() << "\n" << extra;
    }

    service::Connection connect() const { return service::Connection::open({"", db.attachmentName()}); }

    // Writes to the database unless dryRun is asked for.
    service::MergeRequest request(bool dryRun = false) const
    {
        service::MergeRequest r;
        r.iniPath = (dir / "PLOVIK.INI").string();
        r.programDir = dir.string();
        r.dryRun = dryRun;
        return r;
    }

    // Lists whatever lies in the journal folder, not only journals. The order of a directory
    // listing is unspecified, so compare the result only with an empty or one-item list, or sort
    // it first.
    std::vector<fs::path> files() const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir / "diarios"))
            found.push_back(e.path());
        return found;
    }

    // Made before SetUp can skip: without its server the test is skipped, and this database is
    // never used.
    TestDatabase db{test::serverAvailable(GetParam()) ? GetParam() : Access::Embedded};
    fs::path dir;
};

// Each way a merge and its undo end, and what each outcome carries.
TEST_P(Operations, MergeAndUndoEndAsTheirOutcomesSay)
{
    service::Connection connection = connect();
    const std::string before = db.dump();

    service::Merge dry(request(true));
    const service::MergeOutcome simulated = dry.run(connection);
    ASSERT_EQ(simulated.ending, service::Ending::Simulated) << simulated.why;
    EXPECT_TRUE(simulated.journal.empty());
    // Keeps the test from passing on data with nothing to merge.
    EXPECT_GT(simulated.report.groups, 0u);
    EXPECT_TRUE(files().empty()); // a dry run keeps no journal
    EXPECT_EQ(db.dump(), before);

    service::Merge merge(request());
    const service::MergeOutcome committed = merge.run(connection);
    ASSERT_EQ(committed.ending, service::Ending::Committed) << committed.why;
    // The dry run must foretell exactly what the real run does; this holds only because the
    // database was unchanged between the two.
    EXPECT_EQ(committed.report.list, simulated.report.list);
    ASSERT_FALSE(committed.journal.empty());
    EXPECT_EQ(files(), std::vector<fs::path>{committed.journal});
    const std::string merged = db.dump();
    EXPECT_NE(merged, before);

    std::string folderError;
    const std::vector<service::Reading::JournalRow> rows =
        service::Reading(connection).journals((dir / "diarios").string(), {}, folderError);
    EXPECT_EQ(folderError, "");
    // Guards the rows[0] reads that follow.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, committed.journal);
    EXPECT_EQ(rows[0].state, "gravado");
    EXPECT_EQ(rows[0].groups, committed.report.groups);
    EXPECT_EQ(rows[0].removed, committed.report.removed);

    // The flag makes this undo a trial: it counts the records it would bring back, as many as the
    // merge removed, and leaves the merged data as it is.
    const service::UndoOutcome tried = service::Undo({committed.journal, true}).run(connection);
    EXPECT_EQ(tried.ending, service::Ending::Simulated) << tried.why;
    EXPECT_EQ(tried.report.records, committed.report.removed);
    EXPECT_EQ(db.dump(), merged);

    const service::UndoOutcome undone = service::Undo({committed.journal, false}).run(connection);
    EXPECT_EQ(undone.ending, service::Ending::Committed) << undone.why;
    EXPECT_EQ(undone.warning, "");
    // The undo has to restore the full dump, not just the number of records.
    EXPECT_EQ(db.dump(), before);

    // The journal is still there but its merge is already undone, so a second undo is refused and
    // changes nothing.
    const service::UndoOutcome twice = service::Undo({committed.journal, false}).run(connection);
    EXPECT_EQ(twice.ending, service::Ending::Refused);
    EXPECT_NE(twice.why.find("já foi desfeita"), std::string::npos) << twice.why;
    EXPECT_EQ(db.dump(), before);
}

// The commit is a phase of its own, the last thing a run that writes reports; a dry run has none.
TEST_P(Operations, TheCommitIsThePhaseThatEndsARunThatWrites)
{
    service::Connection connection = connect();
    // The dry run goes first: after a real merge the second pass would have no duplicates left to
    // work on.
    for (const bool dryRun : {true, false}) {
        std::vector<platform::Phase> phases;
        service::MergeEvents events;
        events.progress = [&phases](const platform::Progress& p) { phases.push_back(p.phase); };
        service::Merge merge(request(dryRun));
        // A refused run could stop before the phases of interest, and the counts below would then
        // prove little.
        ASSERT_NE(merge.run(connection, events).ending, service::Ending::Refused);
        // Calling back() on an empty vector is undefined, so this must stop the test.
        ASSERT_FALSE(phases.empty());
        const auto committing = std::count(phases.begin(), phases.end(), platform::Phase::Committing);
        EXPECT_EQ(committing, dryRun ? 0 : 1) << "dry run: " << dryRun;
        EXPECT_EQ(phases.back() == platform::Phase::Committing, !dryRun);
    }
}

// Refusals write nothing: a setting that cannot be used stops before a journal is made, a cancel
// asked before the run stops it before it reads, and repeated unique keys leave their rows in a
// file beside the journals, and no journal.
TEST_P(Operations, RefusalsAndCancelsWriteNothing)
{
    service::Connection connection = connect();
    const std::string before = db.dump();

    writeIni("[REFERENCIAS]\nNOTA.COD=QUALQUER\n");
    service::Merge badSetting(request());
    const std::optional<service::MergeOutcome> refused = badSetting.prepare();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ending, service::Ending::Refused);
    EXPECT_NE(refused->why.find("NOTA.COD=QUALQUER"), std::string::npos) << refused->why;
    // Running the same object after its failed prepare is refused as well, so a caller that
    // ignores the result of prepare still writes nothing.
    EXPECT_EQ(badSetting.run(connection).ending, service::Ending::Refused);
    EXPECT_TRUE(files().empty());
    // Only what repoints reads [REFERENCIAS].
    EXPECT_NO_THROW(service::Reading(connection).review(false));
    // Takes the bad setting away, or the next merges would be refused for it and not for their own
    // reasons.
    writeIni("");

    service::Merge cancelled(request());
    // The request is kept in the object, so a run started later still sees it.
    cancelled.cancel();
    const service::MergeOutcome stopped = cancelled.run(connection);
    EXPECT_EQ(stopped.ending, service::Ending::Cancelled);
    EXPECT_TRUE(stopped.report.list.empty()); // it read nothing
    EXPECT_TRUE(files().empty());              // and its journal went with it
    EXPECT_EQ(db.dump(), before);

    // The key pairs COTACAO with the supplier, so two rows that differ only in FORN become equal
    // once both suppliers are merged into one.
    db.exec("create table COTACAO_FORN (COTACAO integer not null, FORN integer not null references FORNECEDOR (CODIGO),"
            " constraint PK_COTACAO_FORN primary key (COTACAO, FORN))");
    // Gives each supplier that has an exact duplicate a row under the same COTACAO. With
    // duplicates 5 and 8 the rows are (1, 5) and (1, 8), and repointing 8 to 5 would make (1, 5)
    // twice. Suppliers with a null in a compared column are not picked, as null equals nothing in
    // SQL.
    db.exec("insert into COTACAO_FORN select 1, CODIGO from FORNECEDOR f where exists (select 1 from FORNECEDOR o"
            " where o.CNPJ_CNPF = f.CNPJ_CNPF and o.NOME = f.NOME and o.IE_RG = f.IE_RG and o.CODIGO <> f.CODIGO)");
    // Taken again because the new table and its rows differ from the first dump.
    const std::string withKey = db.dump();
    const service::MergeOutcome collided = service::Merge(request()).run(connection);
    EXPECT_EQ(collided.ending, service::Ending::Refused);
    ASSERT_EQ(collided.collisions.size(), 1u);
    EXPECT_NE(collided.why.find("PK_COTACAO_FORN de COTACAO_FORN"), std::string::npos) << collided.why;
    EXPECT_EQ(collided.collisionsFileError, "");
    // The rows, and no journal: nothing was written.
    ASSERT_FALSE(collided.collisionsFile.empty());
    EXPECT_EQ(files(), std::vector<fs::path>{collided.collisionsFile});
    std::ifstream in(collided.collisionsFile);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PK_COTACAO_FORN de COTACAO_FORN (COTACAO, FORN)"), std::string::npos) << text;
    EXPECT_EQ(db.dump(), withKey);
}

// Each test runs once per access, and SetUp skips those whose server cannot be reached.
INSTANTIATE_TEST_SUITE_P(Access, Operations, testing::Values(Access::Embedded, Access::Server, Access::Server4),
                         [](const auto& info) { return test::accessName(info.param); });

} // namespace
