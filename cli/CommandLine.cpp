#include "CommandLine.h"

#include "config/Config.h"
#include "export/ListExport.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "report/Instructions.h"
#include "report/NearReportText.h"
#include "report/ReportText.h"
#include "service/Operations.h"
#include "ProgressLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#include <io.h>
#include <stdlib.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace rfd::cli {

namespace {

// Shared with the signal handler and the CancelWatch thread.
std::atomic<bool> cancelFlag{false};
std::atomic<int> cancelStatus{kCancelled}; // of the request that came first
std::atomic<bool> interruptEndsAtOnce{false};
std::atomic<bool> handlerInstalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

// How a request that ends the program at once ends it once the run's outcome is the database's
// (from its commit on): the text, made beforehand, and the status that outcome has.
struct EndingAtOnce {
    std::string text;
    int status = kDone;
};
std::atomic<const EndingAtOnce*> endingAtOnce{nullptr};
static_assert(std::atomic<const EndingAtOnce*>::is_always_lock_free, "read by a signal handler");

void endAtOnce() noexcept
{
    static const char cancelled[] = "Cancelado.\n";
    const EndingAtOnce* ending = endingAtOnce.load();
    const char* text = ending ? ending->text.data() : cancelled;
    const std::size_t length = ending ? ending->text.size() : sizeof cancelled - 1;
    const bool belowTheProgress = ProgressLine::onScreen();
#ifdef _WIN32
    if (belowTheProgress)
        _write(2, "\n", 1);
    _write(2, text, unsigned(length));
#else
    if (belowTheProgress) {
        const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
#endif
    _exit(ending ? ending->status : cancelStatus.load());
}

void onInterrupt(int status) noexcept
{
    if (!cancelFlag)
        cancelStatus = status;
    if (cancelFlag.exchange(true) || interruptEndsAtOnce)
        endAtOnce();
}

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        onInterrupt(kCancelled);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: it waits here while the run rolls
        // back and the program ends by itself, until the system's own time is up.
        onInterrupt(kTerminated);
        Sleep(30000);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" {
static void onSignal(int signal)
{
    onInterrupt(signal == SIGTERM ? kTerminated : signal == SIGHUP ? kHungUp : kCancelled);
}
}
#endif

void takeInterrupts()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    platform::catchEndSignals(onSignal);
#endif
}

// At its first call the client library puts a handler of its own in front of ours for SIGINT and
// SIGTERM (ours still runs after it). It shuts every connection down under the run: that races
// the orderly cancel, ends the run with the library's "connection shutdown" instead of a rollback,
// and a signal during the commit could then be reported as rolled back when the server did
// commit. Once connected, ours is put back in its place, and the library's is never called.
void reclaimInterrupts()
{
#ifndef _WIN32
    if (handlerInstalled)
        takeInterrupts();
#endif
}

// Until the connection is made nothing can have been written, so a Ctrl-C need not wait.
class InterruptEndsAtOnce {
public:
    InterruptEndsAtOnce() noexcept { interruptEndsAtOnce = true; }
    ~InterruptEndsAtOnce() { interruptEndsAtOnce = false; }
    InterruptEndsAtOnce(const InterruptEndsAtOnce&) = delete;
    InterruptEndsAtOnce& operator=(const InterruptEndsAtOnce&) = delete;
};

std::string utf8(const QString& s) { return s.toStdString(); }

// From the commit on, what the program ends with is the outcome of the commit, whatever request
// to stop comes: while it is under way nobody knows it, once it is through the run stands. Lives
// until the program has said all it has to say; both texts are made before the commit.
class OutcomeStands {
public:
    OutcomeStands(std::string whileCommitting, std::string onceCommitted)
        : committing_{std::move(whileCommitting), kOutcomeUnknown}, committed_{std::move(onceCommitted), kDone}
    {
    }
    ~OutcomeStands() { endingAtOnce = nullptr; }
    OutcomeStands(const OutcomeStands&) = delete;
    OutcomeStands& operator=(const OutcomeStands&) = delete;

    // Wraps a progress listener so that the commit is seen as it starts.
    std::function<void(const platform::Progress&)> watching(std::function<void(const platform::Progress&)> progress)
    {
        return [this, progress = std::move(progress)](const platform::Progress& p) {
            if (p.phase == platform::Phase::Committing)
                endingAtOnce = &committing_;
            if (progress)
                progress(p);
        };
    }
    void committed() noexcept { endingAtOnce = &committed_; }
    void rolledBack() noexcept { endingAtOnce = nullptr; }

private:
    const EndingAtOnce committing_;
    const EndingAtOnce committed_;
};

// Test hook: with RFD_TEST_STALL set to `point`, the program waits there for a minute, so that a
// test can reach it at a moment nothing else holds it in.
void stallForTest(const char* point)
{
    const char* asked = std::getenv("RFD_TEST_STALL");
    if (asked && std::strcmp(asked, point) == 0)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Cancels what runs (a merge, an undo) once a cancel has been requested, from a thread of its
// own, since a signal handler may do nothing of the sort itself.
class CancelWatch {
public:
    explicit CancelWatch(std::function<void()> cancel)
        : thread_([this, cancel = std::move(cancel)] {
              while (!done_) {
                  if (cancelFlag) {
                      cancel();
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~CancelWatch()
    {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// How long each step of the run took, for --timings. Steps are kept as they start, and printing
// allocates nothing.
class StepClock {
public:
    void start(const std::string& step)
    {
        stop();
        steps_.push_back({step, 0.0});
        since_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    void stop()
    {
        if (running_)
            steps_.back().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
        running_ = false;
    }
    void print(std::FILE* err, const char* total) const
    {
        double sum = 0;
        std::fputs("Tempos:\n", err);
        for (const Step& s : steps_) {
            std::fprintf(err, "  %s: %.3f s\n", s.name.c_str(), s.seconds);
            sum += s.seconds;
        }
        std::fprintf(err, "%s: %.3f s\n", total, sum);
    }

private:
    struct Step {
        std::string name;
        double seconds;
    };
    std::vector<Step> steps_;
    std::chrono::steady_clock::time_point since_;
    bool running_ = false;
};

// What is done stays done when the connection does not close cleanly: a warning, no other status.
void detachWarning(service::Connection& conexao, std::FILE* err)
{
    try {
        conexao.detach();
    } catch (const std::exception& e) {
        std::fprintf(err, "Aviso: a conexão com o banco de dados não foi encerrada normalmente.\n%s\n", e.what());
    }
}

// --plans: each statement's start and the server's plan for it.
std::function<void(const std::string&, const std::string&)> planPrinter(std::FILE* err)
{
    return [err](const std::string& sql, const std::string& plan) {
        std::fprintf(err, "Plano de %.100s%s\n%s\n", sql.c_str(), sql.size() > 100 ? "..." : "", plan.c_str());
    };
}

// The same, above the progress line.
std::function<void(const std::string&, const std::string&)> planPrinter(std::FILE* err, ProgressLine& line)
{
    return [print = planPrinter(err), &line](const std::string& sql, const std::string& plan) {
        line.above([&] { print(sql, plan); });
    };
}

int undoFromJournal(service::Connection& conexao, const std::string& path, bool dryRun, bool plans, ProgressLine& line,
                    std::FILE* err)
{
    OutcomeStands outcome("Encerrado durante a gravação: não se sabe se a execução foi desfeita no banco de dados.\n" +
                              journal::settleInstruction(path),
                          "Encerrado depois da gravação: a execução foi desfeita no banco de dados.\n");
    service::Events events;
    events.progress = outcome.watching([&line](const platform::Progress& p) { line.show(p); });
    if (plans)
        events.planned = planPrinter(err, line);
    service::Undo undo({path, dryRun});
    service::UndoOutcome r;
    {
        CancelWatch watch([&undo] { undo.cancel(); });
        const ProgressLine::Running shown(line);
        r = undo.run(conexao, events);
    }
    int status = kDone;
    switch (r.ending) {
    case service::Ending::Committed:
        outcome.committed();
        stallForTest("undo-committed");
        std::fputs(journal::reportText(r.report, false).c_str(), err);
        if (!r.warning.empty())
            std::fprintf(err, "Aviso: %s\n", r.warning.c_str());
        break;
    case service::Ending::Simulated:
        std::fputs(journal::reportText(r.report, true).c_str(), err);
        break;
    case service::Ending::Cancelled:
        outcome.rolledBack();
        std::fprintf(err, "Cancelado. %s\n", kNothingWritten);
        status = cancelStatus;
        break;
    case service::Ending::Unknown:
        std::fprintf(err, "%s\n%s%s", r.why.c_str(), journal::kUndoOutcomeUnknown, journal::settleInstruction(path).c_str());
        status = kOutcomeUnknown;
        break;
    case service::Ending::Refused:
        outcome.rolledBack();
        std::fprintf(err, "%s\n%s\n", r.why.c_str(), kNothingWritten);
        status = kRunFailed;
        break;
    }
    detachWarning(conexao, err);
    return status;
}

// --near: reads, prints, writes nothing; so a Ctrl-C may end it at once.
int previewOnly(service::Connection& conexao, std::FILE* out, std::FILE* err)
{
    NearReport report;
    try {
        InterruptEndsAtOnce readOnly;
        report = service::Reading(conexao).nearDuplicates();
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return kRunFailed;
    }
    printNearReport(out, report);
    std::fflush(out);
    detachWarning(conexao, err);
    return kDone;
}

// --write-groups: reads, writes the sheet, changes nothing in the database; so a Ctrl-C may end
// it at once.
int writeReviewSheet(service::Connection& conexao, const std::string& path, bool normalize, bool plans, std::FILE* err)
{
    try {
        InterruptEndsAtOnce readOnly;
        service::Events events;
        if (plans)
            events.planned = planPrinter(err);
        service::Reading(conexao).writeSheet(path, normalize, events);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return kRunFailed;
    }
    std::fprintf(err, "Planilha gravada: %s\n", path.c_str());
    detachWarning(conexao, err);
    return kDone;
}

// A result, or the status to exit with when a step has already said why it stops.
template <typename T>
using OrExit = std::variant<T, int>;

// What the arguments ask for.
struct Request {
    std::optional<std::string> ini, database, journal, exportTo, undo, writeGroups, groups;
    bool dryRun = false, normalize = false, near = false, quiet = false, timings = false, plans = false,
         allowLoose = false, fillEmpty = false;
};

void describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        "Remove fornecedores duplicados (mesmo CNPJ_CNPF, NOME e IE_RG): mantém o de menor CODIGO,\n"
        "aponta para ele compras, pedidos, cotações, estoque e contas a pagar, e exclui os demais.\n"
        "Tudo numa só transação. A senha do usuário sysdba vem da variável ISC_PASSWORD.");
    parser.addOptions({
        {"ini", "Lê a pasta do banco e o servidor do ARQUIVO (padrão: PLOVIK.INI ao lado do executável).", "ARQUIVO"},
        {"database", "Banco a usar: servidor/porta:caminho, ou um caminho para o acesso local.", "BANCO"},
        {"dry-run", "Mostra o que seria feito e não altera nada."},
        {"normalize", "Agrupa também o mesmo fornecedor digitado de outro jeito: CNPJ/CPF válido com ou sem\n"
                      "pontuação, NOME sem acentos, maiúsculas, pontuação e espaços, IE vazia, nula ou ISENTO."},
        {"near", "Só mostra os quase duplicados e os CNPJ/CPF inválidos; não altera nada."},
        {"quiet", "Não mostra o andamento."},
        {"export", "Grava a lista também no ARQUIVO (como \"Exportar Lista\").", "ARQUIVO"},
        {"timings", "Mostra, no fim, quanto tempo levou cada etapa."},
        {"plans", "Mostra o plano do servidor para cada instrução da execução e o caminho escolhido para cada tabela."},
        {"allow-loose-references",
         "Continua mesmo que colunas com FORN no nome, que a execução não altera, guardem fornecedores que saem."},
        {"journal",
         "Grava o diário desta execução no ARQUIVO, que não pode existir (padrão: um arquivo novo na pasta dos diários).",
         "ARQUIVO"},
        {"undo", "Desfaz a execução registrada no DIARIO (com --dry-run, só mostra o que faria).", "DIARIO"},
        {"write-groups",
         "Grava no ARQUIVO a planilha dos grupos que a execução fundiria (com --normalize, os normalizados),\n"
         "com sugestões pelo CNPJ/CPF; não altera nada.",
         "ARQUIVO"},
        {"groups", "Funde só os grupos da planilha ARQUIVO com fundir S, cada um no registro com manter S.", "ARQUIVO"},
        {"fill-empty", "Preenche as colunas vazias (nulas ou em branco) do fornecedor mantido com o valor do\n"
                       "registro mais novo (maior CODIGO) do grupo que tenha um."},
        {{"h", "help"}, "Mostra esta ajuda."},
        {"version", "Mostra a versão."},
    });
}

Request requestOf(const QCommandLineParser& parser)
{
    const auto value = [&parser](const char* name) -> std::optional<std::string> {
        if (!parser.isSet(name))
            return std::nullopt;
        return utf8(parser.value(name));
    };
    Request r;
    r.ini = value("ini");
    r.database = value("database");
    r.journal = value("journal");
    r.exportTo = value("export");
    r.undo = value("undo");
    r.writeGroups = value("write-groups");
    r.groups = value("groups");
    r.dryRun = parser.isSet("dry-run");
    r.normalize = parser.isSet("normalize");
    r.near = parser.isSet("near");
    r.quiet = parser.isSet("quiet");
    r.timings = parser.isSet("timings");
    r.plans = parser.isSet("plans");
    r.allowLoose = parser.isSet("allow-loose-references");
    r.fillEmpty = parser.isSet("fill-empty");
    return r;
}

// The text for options that exclude each other; nullptr when the request holds none.
const char* conflictIn(const Request& r)
{
    if (r.ini && r.database)
        return "Use --ini ou --database, não os dois.\n";
    if (r.near && (r.dryRun || r.exportTo))
        return "--near só mostra o relatório: não se combina com --dry-run nem com --export.\n";
    if (r.undo && (r.exportTo || r.journal || r.allowLoose || r.groups || r.writeGroups || r.fillEmpty))
        return "--undo não se combina com --export, --journal, --allow-loose-references, --groups, --write-groups"
               " nem --fill-empty.\n";
    if (r.fillEmpty && (r.near || r.writeGroups))
        return "--fill-empty só vale numa execução que grava: não se combina com --near nem com --write-groups.\n";
    if (r.writeGroups && (r.dryRun || r.exportTo || r.journal || r.allowLoose || r.near || r.groups))
        return "--write-groups só grava a planilha: não se combina com --dry-run, --export, --journal,"
               " --allow-loose-references, --near nem --groups.\n";
    if (r.groups && (r.normalize || r.near))
        return "--groups funde os grupos da planilha: não se combina com --normalize nem com --near.\n";
    return nullptr;
}

// Help and version are answered here: the status is then kDone.
OrExit<Request> parseArguments(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    QCommandLineParser parser;
    describeOptions(parser);
    QStringList qargs;
    for (const std::string& a : args)
        qargs << QString::fromStdString(a);
    if (!parser.parse(qargs)) {
        std::fprintf(err, "%s\nUse --help para ver as opções.\n", utf8(parser.errorText()).c_str());
        return kBadUsage;
    }
    if (parser.isSet("help")) {
        std::fputs(utf8(parser.helpText()).c_str(), out);
        return kDone;
    }
    if (parser.isSet("version")) {
        std::fputs("remover-fornecedores " RFD_VERSION "\n", out);
        return kDone;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(err, "Argumento inesperado: %s\nUse --help para ver as opções.\n",
                     utf8(parser.positionalArguments().first()).c_str());
        return kBadUsage;
    }
    Request request = requestOf(parser);
    if (const char* conflict = conflictIn(request)) {
        std::fputs(conflict, err);
        return kBadUsage;
    }
    return request;
}

service::MergeRequest mergeRequestOf(const Request& request, const std::string& iniPath)
{
    service::MergeRequest m;
    m.iniPath = iniPath;
    m.programDir = platform::executableDir();
    m.dryRun = request.dryRun;
    m.normalize = request.normalize;
    m.fillEmpty = request.fillEmpty;
    m.sheetFile = request.groups;
    m.journalFile = request.journal;
    return m;
}

// Empty when it failed, which it has reported.
std::optional<service::Connection> connect(const Request& request, const std::string& iniPath, std::FILE* err)
{
    std::optional<service::Connection> conexao;
    try {
        InterruptEndsAtOnce whileConnecting;
        conexao.emplace(service::Connection::open({iniPath, request.database}));
    } catch (const std::exception& e) {
        std::fprintf(err, "Não foi possível conectar ao banco de dados\n%s\n", e.what());
        return std::nullopt;
    }
    reclaimInterrupts();
    return conexao;
}

// What the run tells the user while it works: its progress on `line`, and what it asks or shows
// on lines of their own.
service::MergeEvents reportAsItGoes(const Request& request, OutcomeStands& outcome, StepClock& clock,
                                    ProgressLine& line, std::FILE* err)
{
    service::MergeEvents events;
    events.looseReferences = [err, &line, allow = request.allowLoose](const std::vector<LooseColumn>& loose) {
        line.above([&] {
            writeLoose(fileOut(err), loose);
            std::fputs(allow ? "Continuando (--allow-loose-references): essas colunas ficam como estão.\n"
                             : "Para que a execução altere uma delas, descreva-a na seção [REFERENCIAS] do PLOVIK.INI;"
                               " para continuar deixando-as como estão, use --allow-loose-references.\n",
                       err);
        });
        return allow;
    };
    events.step = [&clock](const std::string& step) { clock.start(step); };
    events.progress = outcome.watching([&line](const platform::Progress& p) { line.show(p); });
    if (request.plans) {
        events.planned = planPrinter(err, line);
        events.chosen = [err, &line](const std::string& way) {
            line.above([&] { std::fprintf(err, "%s\n", way.c_str()); });
        };
    }
    return events;
}

// Says why the run stopped, which was rolled back or, when the commit lost its connection, is not
// known; gives the status to exit with.
int reportFailure(const service::MergeOutcome& r, std::FILE* err)
{
    switch (r.ending) {
    case service::Ending::Cancelled:
        std::fprintf(err, "Cancelado. %s\n", kNothingWritten);
        return cancelStatus;
    case service::Ending::Unknown:
        std::fprintf(err, "%s\n%s", r.why.c_str(), journal::kOutcomeUnknown);
        if (!r.journal.empty())
            std::fputs(journal::settleInstruction(r.journal).c_str(), err);
        return kOutcomeUnknown;
    default:
        if (!r.collisions.empty()) {
            writeCollisions(fileOut(err), r.collisions);
            if (!r.collisionsFile.empty())
                std::fprintf(err, "Linhas gravadas em %s\n", r.collisionsFile.c_str());
            else
                std::fprintf(err, "%s\n", r.collisionsFileError.c_str());
        }
        std::fprintf(err, "%s\n%s\n", r.why.c_str(), kNothingWritten);
        return kRunFailed;
    }
}

// The list on stdout, then on stderr the journal, the warning, the preview, what the run found the
// database to be (a dry run, --plans) and the summary.
// Allocates nothing: it runs once the run is over, where nothing may throw.
void printOutcome(const service::MergeOutcome& r, const Request& request, const StepClock& clock, std::FILE* out,
                  std::FILE* err)
{
    const MergeReport& report = r.report;
    for (const std::string& entry : report.list)
        std::fprintf(out, "%s\n", entry.c_str());
    std::fflush(out);
    if (r.ending == service::Ending::Committed && !r.journal.empty())
        std::fputs(journal::undoInstructions(r.journal).c_str(), err);
    if (!report.warning.empty())
        std::fprintf(err, "Aviso: %s\n", report.warning.c_str());
    if (request.plans && !report.lastLook.reason.empty())
        std::fprintf(err, "%s\n", report.lastLook.reason.c_str());
    if (request.normalize && request.dryRun)
        printNearReport(err, report.near);
    if (request.groups && request.dryRun)
        printSheetGroups(err, report.near);
    if (request.dryRun || request.plans)
        writeDatabaseFacts(fileOut(err), report.database);
    writeSummary(fileOut(err), report, request.dryRun, request.groups ? &*request.groups : nullptr);
    if (request.timings)
        clock.print(err, request.dryRun ? "Simulação (conexão a desfazer)" : "Fusão (conexão a gravação)");
}

int exportList(const Request& request, const std::vector<std::string>& list, std::FILE* err)
{
    if (!request.exportTo)
        return kDone;
    try {
        saveList(*request.exportTo, list);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return kExportFailed;
    }
    return kDone;
}

int mergeDuplicates(service::Connection& conexao, service::Merge& merge, const Request& request, StepClock& clock,
                    std::FILE* out, std::FILE* err)
{
    ProgressLine line(err, !request.quiet);
    const std::string& journalPath = merge.journal();
    OutcomeStands outcome("Encerrado durante a gravação: não se sabe se a execução foi gravada no banco de dados.\n" +
                              journal::settleInstruction(journalPath),
                          "Encerrado depois da gravação: a execução foi gravada no banco de dados.\n" +
                              journal::undoInstructions(journalPath));
    const service::MergeEvents events = reportAsItGoes(request, outcome, clock, line, err);
    service::MergeOutcome r;
    {
        CancelWatch watch([&merge] { merge.cancel(); });
        const ProgressLine::Running shown(line);
        r = merge.run(conexao, events);
    }
    if (r.ending == service::Ending::Committed)
        outcome.committed();
    else if (r.ending != service::Ending::Simulated) {
        if (r.ending != service::Ending::Unknown)
            outcome.rolledBack();
        return reportFailure(r, err);
    }
    clock.stop();
    // The run is over: its list reaches the user before the database is touched again, since a
    // detach can fail, or wait on a server that stopped answering, and neither undoes the run.
    printOutcome(r, request, clock, out, err);
    detachWarning(conexao, err);
    return exportList(request, r.report.list, err);
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    const OrExit<Request> parsed = parseArguments(args, out, err);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Request& request = std::get<Request>(parsed);
    // The settings beside the connection come from the same file, also when --database names
    // the database.
    const std::string iniPath = request.ini ? *request.ini : platform::executableDir() + kIniFileName;

    // A run that writes keeps a journal; it is made before the database is touched, so that a
    // folder that takes none, a sheet or a setting that cannot be used, stops the run before
    // anything is written.
    std::optional<service::Merge> merge;
    if (!request.near && !request.writeGroups && !request.undo) {
        merge.emplace(mergeRequestOf(request, iniPath));
        if (const std::optional<service::MergeOutcome> refused = merge->prepare()) {
            std::fprintf(err, "%s\n%s\n", refused->why.c_str(), kNothingWritten);
            return kRunFailed;
        }
    }

    StepClock clock;
    clock.start("Conexão");
    std::optional<service::Connection> conexao = connect(request, iniPath, err);
    if (!conexao)
        return kNoConnection;
    if (request.near)
        return previewOnly(*conexao, out, err);
    if (request.writeGroups)
        return writeReviewSheet(*conexao, *request.writeGroups, request.normalize, request.plans, err);
    if (request.undo) {
        ProgressLine line(err, !request.quiet);
        return undoFromJournal(*conexao, *request.undo, request.dryRun, request.plans, line, err);
    }
    return mergeDuplicates(*conexao, *merge, request, clock, out, err);
}

} // namespace

void installInterruptHandler()
{
    takeInterrupts();
    handlerInstalled = true;
}

void requestCancel() noexcept { cancelFlag = true; }

void clearCancelRequest() noexcept
{
    cancelFlag = false;
    cancelStatus = kCancelled;
}

bool cancelRequested() noexcept { return cancelFlag; }

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    // Only what no step foresaw (memory, mostly) gets here, and only before the run is over:
    // nothing after it throws.
    try {
        return runCommandLine(args, out, err);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
    } catch (...) {
        std::fputs("Erro inesperado.\n", err);
    }
    return kRunFailed;
}

} // namespace rfd::cli
