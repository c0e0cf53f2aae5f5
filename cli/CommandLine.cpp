#include "CommandLine.h"

#include "config/Config.h"
#include "config/Startup.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "export/ListExport.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "journal/Undo.h"
#include "merge/MergeRun.h"
#include "merge/NearGroups.h"
#include "merge/SheetGroups.h"
#include "NearReportText.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#include <io.h>
#include <stdlib.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace rfd::cli {

namespace {

// Shared with the signal handler and the CancelWatch thread.
std::atomic<bool> cancelFlag{false};
std::atomic<bool> interruptEndsAtOnce{false};
std::atomic<bool> handlerInstalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

void endAtOnce() noexcept
{
    static const char text[] = "Cancelado.\n";
#ifdef _WIN32
    _write(2, text, unsigned(sizeof text - 1));
#else
    const ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
#endif
    _exit(kCancelled);
}

void onInterrupt() noexcept
{
    if (interruptEndsAtOnce || cancelFlag.exchange(true))
        endAtOnce();
}

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    onInterrupt();
    return TRUE;
}
#else
extern "C" {
static void onSigint(int) { onInterrupt(); }
}
#endif

void takeInterrupts()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
}

// At its first call the client library puts a SIGINT handler of its own in front of ours (which
// still runs after it). Its handler shuts every connection down: that races the orderly cancel,
// and a Ctrl-C during the commit could then be reported as rolled back when the server did
// commit. Once connected, ours is left alone.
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

void printLoose(std::FILE* err, const std::vector<LooseColumn>& loose)
{
    if (loose.empty())
        return;
    std::fputs("Colunas com FORN no nome que esta execução não altera, e quantos registros delas guardam o"
               " código ou o nome de um fornecedor que sai:\n", err);
    for (const LooseColumn& l : loose)
        std::fprintf(err, "  %s.%s: %llu\n", platform::ansiToUtf8(l.table).c_str(),
                     platform::ansiToUtf8(l.column).c_str(), static_cast<unsigned long long>(l.rows));
}

void printCollisions(std::FILE* err, const std::vector<Collision>& collisions)
{
    for (const Collision& c : collisions) {
        std::fprintf(err, "%s de %s: valores que se repetiriam:\n", platform::ansiToUtf8(c.constraint).c_str(),
                     platform::ansiToUtf8(c.table).c_str());
        for (const std::string& row : c.rows)
            std::fprintf(err, "  %s\n", row.c_str());
    }
}

// Allocates nothing: it runs once the run is over, where nothing may throw. `sheet` names the
// review sheet the groups came from, if they did.
void printSummary(std::FILE* err, const MergeReport& r, bool dryRun, const std::string* sheet)
{
    if (sheet)
        std::fprintf(err, "Grupos tirados da planilha %s: %llu\n", sheet->c_str(), static_cast<unsigned long long>(r.groups));
    else
        std::fprintf(err, "Grupos de fornecedores duplicados: %llu\n", static_cast<unsigned long long>(r.groups));
    std::fprintf(err, "%s: %llu\n", dryRun ? "Fornecedores que seriam removidos" : "Fornecedores removidos",
                 static_cast<unsigned long long>(r.removed));
    std::fprintf(err, "%s:\n", dryRun ? "Registros que seriam apontados para o fornecedor mantido"
                                      : "Registros apontados para o fornecedor mantido");
    for (const TableCount& t : r.repointed) {
        const int pad = t.table.size() < 12 ? 12 - int(t.table.size()) : 0;
        std::fprintf(err, "  %s:%*s %llu\n", t.table.c_str(), pad, "",
                     static_cast<unsigned long long>(t.rows));
    }
    if (dryRun) {
        printLoose(err, r.loose);
        if (!r.triggers.empty()) {
            std::fputs("Gatilhos que a execução dispararia (o que gravam em outras tabelas não é desfeito por"
                       " --undo):\n", err);
            for (const std::string& t : r.triggers)
                std::fprintf(err, "  %s\n", t.c_str());
        }
    }
    if (!r.filled.empty()) {
        std::fputs(dryRun ? "Colunas vazias que seriam preenchidas:\n" : "Colunas vazias preenchidas:\n", err);
        for (const FilledColumn& f : r.filled)
            std::fprintf(err, "  %s %s: %s -> %s (de %s)\n", f.codigo.c_str(), f.column.c_str(), f.before.c_str(),
                         f.after.c_str(), f.from.c_str());
    }
    if (!r.stockLeft.empty()) {
        std::fputs("Nomes de estoque mantidos (também são de fornecedor fora do grupo):\n", err);
        for (const std::string& nome : r.stockLeft)
            std::fprintf(err, "  %s\n", nome.c_str());
    }
    std::fputs(dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Procedimento Concluído\n",
               err);
}

// What is done stays done when the connection does not close cleanly: a warning, no other status.
void detachWarning(Attachment& conexao, std::FILE* err)
{
    try {
        conexao.detach();
    } catch (const std::exception& e) {
        std::fprintf(err, "Aviso: a conexão com o banco de dados não foi encerrada normalmente.\n%s\n", e.what());
    }
}

int undoFromJournal(Attachment& conexao, const std::string& path, bool dryRun, bool showProgress, std::FILE* err)
{
    journal::UndoOptions options;
    options.dryRun = dryRun;
    options.progress = [err, showProgress](const std::string& step) {
        if (showProgress)
            std::fprintf(err, "%s...\n", step.c_str());
    };
    auto print = [err, dryRun](const journal::UndoReport& r) {
        std::fprintf(err, "%s: %llu\n", dryRun ? "Fornecedores que seriam restaurados" : "Fornecedores restaurados",
                     static_cast<unsigned long long>(r.records));
        std::fprintf(err, "%s: %llu\n", dryRun ? "Registros que voltariam ao que eram" : "Registros que voltaram ao que eram",
                     static_cast<unsigned long long>(r.rows));
        if (!r.leftAlone.empty()) {
            std::fputs("Registros alterados ou excluídos depois da execução, deixados como estão:\n", err);
            for (const journal::RowLeftAlone& row : r.leftAlone)
                std::fprintf(err, "  %s: %s\n", platform::ansiToUtf8(row.table).c_str(), row.key.c_str());
        }
        if (!r.triggers.empty()) {
            std::fputs(dryRun ? "Gatilhos que o desfazer dispararia (o que gravam em outras tabelas fica como está):\n"
                              : "Gatilhos que o desfazer disparou (o que gravam em outras tabelas fica como está):\n",
                       err);
            for (const std::string& t : r.triggers)
                std::fprintf(err, "  %s\n", t.c_str());
        }
        if (!r.differing.empty()) {
            std::fputs("Registros que os gatilhos da tabela mudaram de novo ao voltarem, diferentes do diário:\n", err);
            for (const journal::RowDiffering& row : r.differing)
                std::fprintf(err, "  %s: %s (%s)\n", platform::ansiToUtf8(row.table).c_str(), row.key.c_str(),
                             platform::joined(row.columns, ", ").c_str());
        }
    };
    options.cancelled = [] { return cancelFlag.load(); };
    int status = kDone;
    try {
        CancelWatch watch([&conexao] { conexao.cancelOperation(); });
        const journal::UndoReport r = journal::undo(conexao, path, options);
        print(r);
        std::fputs(dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Execução desfeita.\n", err);
    } catch (const journal::UndoCancelled&) {
        std::fputs("Cancelado. Nenhuma alteração foi gravada no banco de dados.\n", err);
        status = kCancelled;
    } catch (const journal::UndoNotMarked& e) {
        print(e.report());
        std::fprintf(err, "Execução desfeita.\nAviso: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        status = kRunFailed;
    }
    detachWarning(conexao, err);
    return status;
}

// --near: reads, prints, writes nothing; so a Ctrl-C may end it at once.
int previewOnly(Attachment& conexao, std::FILE* out, std::FILE* err)
{
    NearReport report;
    try {
        InterruptEndsAtOnce readOnly;
        report = previewNear(conexao);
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
int writeReviewSheet(Attachment& conexao, const std::string& path, bool normalize, std::FILE* err)
{
    try {
        InterruptEndsAtOnce readOnly;
        const std::unique_ptr<Grouping> grouping = normalize ? std::unique_ptr<Grouping>(new NormalisedGrouping)
                                                             : std::unique_ptr<Grouping>(new ExactGrouping);
        saveFile(path, reviewSheet(conexao, *grouping));
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\n", e.what());
        return kRunFailed;
    }
    std::fprintf(err, "Planilha gravada: %s\n", path.c_str());
    detachWarning(conexao, err);
    return kDone;
}

// The groups a review sheet asks for, with the faults the file shows by itself; the database's
// own checks come inside the run.
std::shared_ptr<const Grouping> sheetGrouping(const std::string& path)
{
    std::FILE* f = platform::openForReading(path);
    if (!f)
        throw std::runtime_error("Não foi possível abrir a planilha \"" + path + "\".");
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        throw std::runtime_error("Não foi possível ler a planilha \"" + path + "\".");
    return std::make_shared<SheetGrouping>(sheet::plan(sheet::decode(bytes)));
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
        {"plans", "Mostra o plano do servidor para cada instrução da execução."},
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

// What the run needs before it touches the database.
struct RunSetup {
    std::string iniPath;
    MergeOptions options;
    std::unique_ptr<journal::JournalFile> journal; // none for an undo or a dry run
    std::string journalFolder;                     // where repeated keys are written too
};

// A run that writes keeps a journal; it is made before the database is touched, so that a
// folder that takes none stops the run before anything is written.
OrExit<RunSetup> setUpRun(const Request& request, std::FILE* err)
{
    RunSetup s;
    // The settings beside the connection come from the same file, also when --database names
    // the database.
    s.iniPath = request.ini ? *request.ini : platform::executableDir() + kIniFileName;
    s.options.dryRun = request.dryRun;
    s.options.normalize = request.normalize;
    s.options.fillEmpty = request.fillEmpty;
    try {
        // The file is read before the journal is made: a sheet that cannot be used stops here.
        if (request.groups)
            s.options.grouping = sheetGrouping(*request.groups);
        s.options.references = readReferenceSettings(s.iniPath);
        if (!request.undo && !request.writeGroups) {
            s.journalFolder = request.journal
                                  ? utf8(QFileInfo(QString::fromStdString(*request.journal)).absolutePath())
                                  : journal::journalDir(readJournalDir(s.iniPath), platform::executableDir());
            if (!request.dryRun) {
                s.journal = request.journal ? journal::JournalFile::createFile(*request.journal)
                                            : journal::JournalFile::create(s.journalFolder);
                s.options.journal = s.journal.get();
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    }
    return s;
}

// Empty when it failed, which it has reported.
std::optional<Attachment> connect(const Request& request, const std::string& iniPath, std::FILE* err)
{
    std::optional<Attachment> conexao;
    try {
        InterruptEndsAtOnce whileConnecting;
        conexao.emplace(Attachment::open(request.database ? startup::optionsForDatabase(*request.database)
                                                          : startup::optionsFromIni(iniPath)));
    } catch (const std::exception& e) {
        std::fprintf(err, "Não foi possível conectar ao banco de dados\n%s\n", e.what());
        return std::nullopt;
    }
    reclaimInterrupts();
    return conexao;
}

bool showsProgress(const Request& request, std::FILE* err) { return !request.quiet && isatty(fileno(err)); }

// What the run tells the user while it works.
void reportAsItGoes(MergeOptions& options, const Request& request, StepClock& clock, std::FILE* err)
{
    options.looseReferences = [err, allow = request.allowLoose](const std::vector<LooseColumn>& loose) {
        printLoose(err, loose);
        std::fputs(allow ? "Continuando (--allow-loose-references): essas colunas ficam como estão.\n"
                         : "Para que a execução altere uma delas, descreva-a na seção [REFERENCIAS] do PLOVIK.INI;"
                           " para continuar deixando-as como estão, use --allow-loose-references.\n",
                   err);
        return allow;
    };
    options.progress = [err, showProgress = showsProgress(request, err), &clock](const std::string& step) {
        clock.start(step);
        if (showProgress)
            std::fprintf(err, "%s...\n", step.c_str());
    };
    if (request.plans)
        options.planned = [err](const std::string& sql, const std::string& plan) {
            std::fprintf(err, "Plano de %.100s%s\n%s\n", sql.c_str(), sql.size() > 100 ? "..." : "",
                         plan.c_str());
        };
}

// A failure is reported here, with nothing written.
OrExit<MergeReport> runMerge(Attachment& conexao, const RunSetup& setup, StepClock& clock, std::FILE* err)
{
    try {
        MergeRun merge(conexao);
        CancelWatch watch([&merge] { merge.cancel(); });
        MergeReport report = merge.run(setup.options);
        clock.stop();
        return report;
    } catch (const RunCancelled&) {
        std::fputs("Cancelado. Nenhuma alteração foi gravada no banco de dados.\n", err);
        return kCancelled;
    } catch (const UniqueCollision& e) {
        printCollisions(err, e.collisions());
        try {
            std::fprintf(err, "Linhas gravadas em %s\n", journal::writeCollisions(setup.journalFolder, e.collisions()).c_str());
        } catch (const std::exception& f) {
            std::fprintf(err, "%s\n", f.what());
        }
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    }
}

// The list on stdout, then on stderr the journal, the warning, the preview and the summary.
void printOutcome(const MergeReport& report, const Request& request, const RunSetup& setup, const StepClock& clock,
                  std::FILE* out, std::FILE* err)
{
    for (const std::string& entry : report.list)
        std::fprintf(out, "%s\n", entry.c_str());
    std::fflush(out);
    if (setup.journal && report.committed)
        std::fprintf(err, "Diário desta execução: %s\nPara desfazê-la: remover-fornecedores --undo \"%s\"\n",
                     setup.journal->path().c_str(), setup.journal->path().c_str());
    if (!report.warning.empty())
        std::fprintf(err, "Aviso: %s\n", report.warning.c_str());
    if (request.normalize && request.dryRun)
        printNearReport(err, report.near);
    if (request.groups && request.dryRun)
        printSheetGroups(err, report.near);
    printSummary(err, report, request.dryRun, request.groups ? &*request.groups : nullptr);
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

int mergeDuplicates(Attachment& conexao, const Request& request, RunSetup& setup, StepClock& clock, std::FILE* out,
                    std::FILE* err)
{
    reportAsItGoes(setup.options, request, clock, err);
    OrExit<MergeReport> merged = runMerge(conexao, setup, clock, err);
    if (const int* status = std::get_if<int>(&merged))
        return *status;
    const MergeReport& report = std::get<MergeReport>(merged);
    // The run is over: its list reaches the user before the database is touched again, since a
    // detach can fail, or wait on a server that stopped answering, and neither undoes the run.
    printOutcome(report, request, setup, clock, out, err);
    detachWarning(conexao, err);
    return exportList(request, report.list, err);
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    const OrExit<Request> parsed = parseArguments(args, out, err);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Request& request = std::get<Request>(parsed);
    OrExit<RunSetup> prepared = setUpRun(request, err);
    if (const int* status = std::get_if<int>(&prepared))
        return *status;
    RunSetup& setup = std::get<RunSetup>(prepared);

    StepClock clock;
    clock.start("Conexão");
    std::optional<Attachment> conexao = connect(request, setup.iniPath, err);
    if (!conexao)
        return kNoConnection;
    if (request.near)
        return previewOnly(*conexao, out, err);
    if (request.writeGroups)
        return writeReviewSheet(*conexao, *request.writeGroups, request.normalize, err);
    if (request.undo)
        return undoFromJournal(*conexao, *request.undo, request.dryRun, showsProgress(request, err), err);
    return mergeDuplicates(*conexao, request, setup, clock, out, err);
}

} // namespace

void installInterruptHandler()
{
    takeInterrupts();
    handlerInstalled = true;
}

void requestCancel() noexcept { cancelFlag = true; }

void clearCancelRequest() noexcept { cancelFlag = false; }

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
