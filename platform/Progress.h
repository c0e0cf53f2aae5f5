#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// How far a long piece of work (a merge run, an undo) has got, for a person to read: the same
// report and the same text on a terminal and in the windows.
namespace rfd::platform {

// What the work is doing: its steps, or its commit, from which its outcome is the database's.
enum class Phase { Working, Committing };

struct Progress {
    Phase phase = Phase::Working;
    std::string step;                     // "Atualizando COMPRAS"
    std::size_t table = 0, tables = 0;    // the step is the table-th (from 1) of `tables`; 0 if it is none
    std::size_t batch = 0, batches = 0;   // the batch under way (from 1) of the step's `batches`; 0 if none
    std::chrono::steady_clock::time_point started{}; // when the work began
    std::chrono::steady_clock::duration elapsed{};   // since then, when this was reported
};

// "Atualizando COMPRAS", "tabela 3 de 9, lote 12 de 25", "1:05": the parts a report has, with
// `separator` between them ("\n" for a label, " - " for one line).
std::string progressText(const Progress& p, std::string_view separator = " - ");

// The elapsed time as a clock shows it: "0:07", "12:30", "1:02:03".
std::string elapsedText(std::chrono::steady_clock::duration elapsed);

// What a long piece of work tells as it goes: each step's name, as the work always has, and the
// whole report at each step and each batch. Either listener may be unset. Time runs from its
// creation.
class ProgressTracker {
public:
    using StepListener = std::function<void(const std::string&)>;
    using Listener = std::function<void(const Progress&)>;

    ProgressTracker(StepListener steps, Listener reports);

    // A new step; `table` of `tables` where the work goes table by table.
    void step(const std::string& name, std::size_t table = 0, std::size_t tables = 0);
    // The commit begins, as a step named `name`.
    void commit(const std::string& name);
    // The step's `batch`-th batch (from 1) of `batches` begins; nothing is said of a step done in
    // one batch.
    void batch(std::size_t batch, std::size_t batches);

    const Progress& current() const { return current_; }

private:
    void report();

    StepListener steps_;
    Listener reports_;
    Progress current_;
};

} // namespace rfd::platform
