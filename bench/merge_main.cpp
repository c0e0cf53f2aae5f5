// Times the core's run on one database with or without a journal, or the undo of a journal, and
// prints each step as the command line's --timings does. The command line always keeps a
// journal; this is how the bench tells the journal's cost from the merge's.
//
//   rfd_bench_merge BANCO                  the run, no journal
//   rfd_bench_merge BANCO --journal PASTA  the run with its journal in PASTA (path on stdout)
//   rfd_bench_merge BANCO --undo DIARIO    the undo of that journal
//
// With --bystander (first), another attachment holds an idle read-write transaction open through
// the run, as a business program keeps one; the run sees it still open and needs no last look.
// With --bystander-ends that transaction commits as the run begins to repoint, as one that
// wrote elsewhere would: the run cannot tell what it wrote, and makes its last look.
// With --way lookups or --way pass (after those), every table an index leads goes that way, to
// measure both ways on the same rows; each table's way and figures go to stderr.
#include "journal/JournalFile.h"
#include "undo/Undo.h"
#include "run/MergeRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Steps {
    std::vector<std::pair<std::string, double>> done;
    Clock::time_point since = Clock::now();

    void start(const std::string& step)
    {
        stop();
        done.push_back({step, 0.0});
    }
    void stop()
    {
        const Clock::time_point now = Clock::now();
        if (!done.empty())
            done.back().second += std::chrono::duration<double>(now - since).count();
        since = now;
    }
    void print(const char* total) const
    {
        double sum = 0;
        std::fputs("Tempos:\n", stderr);
        for (const auto& [name, seconds] : done) {
            std::fprintf(stderr, "  %s: %.3f s\n", name.c_str(), seconds);
            sum += seconds;
        }
        std::fprintf(stderr, "%s: %.3f s\n", total, sum);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool bystanderEnds = !args.empty() && args[0] == "--bystander-ends";
    const bool bystander = bystanderEnds || (!args.empty() && args[0] == "--bystander");
    if (bystander)
        args.erase(args.begin());
    rfd::Way way = rfd::Way::Cheaper;
    if (args.size() >= 2 && args[0] == "--way") {
        if (args[1] != "lookups" && args[1] != "pass") {
            std::fputs("rfd_bench_merge: --way espera lookups ou pass\n", stderr);
            return 2;
        }
        way = args[1] == "lookups" ? rfd::Way::Lookups : rfd::Way::Pass;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1 && !(args.size() == 3 && (args[1] == "--journal" || args[1] == "--undo"))) {
        std::fputs("Uso: rfd_bench_merge [--bystander | --bystander-ends] [--way lookups | --way pass] BANCO"
                   " [--journal PASTA | --undo DIARIO]\n",
                   stderr);
        return 2;
    }
    try {
        Steps steps;
        steps.start("Conexão");
        rfd::AttachOptions options;
        options.name = args[0];
        if (const char* password = std::getenv("ISC_PASSWORD"))
            options.password = password;
        rfd::Attachment att = rfd::Attachment::open(options);
        std::optional<rfd::Attachment> other;
        std::optional<rfd::Transaction> idle;
        if (bystander) {
            other.emplace(rfd::Attachment::open(options));
            idle.emplace(*other);
        }
        auto progress = [&](const std::string& step) {
            if (bystanderEnds && idle && step.rfind("Atualizando ", 0) == 0) {
                idle->commit();
                idle.reset();
            }
            steps.start(step);
        };

        if (args.size() == 3 && args[1] == "--undo") {
            rfd::journal::UndoOptions undo;
            undo.progress = progress;
            const rfd::journal::UndoReport r = rfd::journal::undo(att, args[2], undo);
            steps.stop();
            std::fprintf(stderr, "Fornecedores restaurados: %llu\nRegistros que voltaram ao que eram: %llu\n",
                         static_cast<unsigned long long>(r.records), static_cast<unsigned long long>(r.rows));
            steps.print("Desfazer (conexão a gravação)");
        } else {
            std::unique_ptr<rfd::journal::JournalFile> journal;
            rfd::MergeOptions merge;
            merge.progress = progress;
            merge.looseReferences = [](const std::vector<rfd::LooseColumn>&) { return true; };
            merge.way = way;
            merge.chosen = [](const rfd::ReachChoice& c) { std::fprintf(stderr, "%s\n", c.text().c_str()); };
            if (args.size() == 3) {
                journal = rfd::journal::JournalFile::create(args[2]);
                merge.journal = journal.get();
            }
            const rfd::MergeReport r = rfd::MergeRun(att).run(merge);
            steps.stop();
            if (journal)
                std::printf("%s\n", journal->path().c_str());
            std::fprintf(stderr, "Fornecedores removidos: %llu\n", static_cast<unsigned long long>(r.removed));
            if (!r.lastLook.reason.empty())
                std::fprintf(stderr, "%s\n", r.lastLook.reason.c_str());
            steps.print("Fusão (conexão a gravação)");
        }
        att.detach();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
