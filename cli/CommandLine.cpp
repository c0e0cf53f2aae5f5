#include "CommandLine.h"

#include "config/Config.h"
#include "config/Startup.h"
#include "platform/Platform.h"
#include "export/ListExport.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "journal/Undo.h"
#include "merge/MergeRun.h"
#include "merge/NearGroups.h"
#include "NearReportText.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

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

// Calls MergeRun::cancel when a cancel has been requested, from a thread of its own, since a
// signal handler may do nothing of the sort itself.
class CancelWatch {
public:
    explicit CancelWatch(MergeRun& run)
        : thread_([this, &run] {
              while (!done_) {
                  if (cancelFlag) {
                      run.cancel();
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

// Allocates nothing: it runs once the run is over, where nothing may throw.
void printSummary(std::FILE* err, const MergeReport& r, bool dryRun)
{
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
    };
    int status = kDone;
    try {
        const journal::UndoReport r = journal::undo(conexao, path, options);
        print(r);
        std::fputs(dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Execução desfeita.\n", err);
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

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Remove fornecedores duplicados (mesmo CNPJ_CNPF, NOME e IE_RG): mantém o de menor CODIGO,\n"
        "aponta para ele compras, pedidos, cotações, estoque e contas a pagar, e exclui os demais.\n"
        "Tudo numa só transação. A senha do usuário sysdba vem da variável ISC_PASSWORD.");
    const QCommandLineOption ini("ini", "Lê a pasta do banco e o servidor do ARQUIVO (padrão: PLOVIK.INI ao lado do executável).", "ARQUIVO");
    const QCommandLineOption database("database", "Banco a usar: servidor/porta:caminho, ou um caminho para o acesso local.", "BANCO");
    const QCommandLineOption dryRun("dry-run", "Mostra o que seria feito e não altera nada.");
    const QCommandLineOption quiet("quiet", "Não mostra o andamento.");
    const QCommandLineOption exportTo("export", "Grava a lista também no ARQUIVO (como \"Exportar Lista\").", "ARQUIVO");
    const QCommandLineOption timings("timings", "Mostra, no fim, quanto tempo levou cada etapa.");
    const QCommandLineOption plans("plans", "Mostra o plano do servidor para cada instrução da execução.");
    const QCommandLineOption normalize(
        "normalize", "Agrupa também o mesmo fornecedor digitado de outro jeito: CNPJ/CPF válido com ou sem\n"
                     "pontuação, NOME sem acentos, maiúsculas, pontuação e espaços, IE vazia, nula ou ISENTO.");
    const QCommandLineOption near("near", "Só mostra os quase duplicados e os CNPJ/CPF inválidos; não altera nada.");
    const QCommandLineOption allowLoose(
        "allow-loose-references",
        "Continua mesmo que colunas com FORN no nome, que a execução não altera, guardem fornecedores que saem.");
    const QCommandLineOption journalFile(
        "journal", "Grava o diário desta execução no ARQUIVO, que não pode existir (padrão: um arquivo novo na pasta dos diários).",
        "ARQUIVO");
    const QCommandLineOption undoRun("undo", "Desfaz a execução registrada no DIARIO (com --dry-run, só mostra o que faria).",
                                     "DIARIO");
    const QCommandLineOption help({"h", "help"}, "Mostra esta ajuda.");
    const QCommandLineOption version("version", "Mostra a versão.");
    parser.addOptions({ini, database, dryRun, normalize, near, quiet, exportTo, timings, plans, allowLoose, journalFile, undoRun,
                       help, version});

    QStringList qargs;
    for (const std::string& a : args)
        qargs << QString::fromStdString(a);
    if (!parser.parse(qargs)) {
        std::fprintf(err, "%s\nUse --help para ver as opções.\n", utf8(parser.errorText()).c_str());
        return kBadUsage;
    }
    if (parser.isSet(help)) {
        std::fputs(utf8(parser.helpText()).c_str(), out);
        return kDone;
    }
    if (parser.isSet(version)) {
        std::fputs("remover-fornecedores " RFD_VERSION "\n", out);
        return kDone;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(err, "Argumento inesperado: %s\nUse --help para ver as opções.\n",
                     utf8(parser.positionalArguments().first()).c_str());
        return kBadUsage;
    }
    if (parser.isSet(ini) && parser.isSet(database)) {
        std::fputs("Use --ini ou --database, não os dois.\n", err);
        return kBadUsage;
    }
    if (parser.isSet(near) && (parser.isSet(dryRun) || parser.isSet(exportTo))) {
        std::fputs("--near só mostra o relatório: não se combina com --dry-run nem com --export.\n", err);
        return kBadUsage;
    }
    if (parser.isSet(undoRun) && (parser.isSet(exportTo) || parser.isSet(journalFile) || parser.isSet(allowLoose))) {
        std::fputs("--undo não se combina com --export, --journal nem --allow-loose-references.\n", err);
        return kBadUsage;
    }

    // The settings beside the connection come from the same file, also when --database names
    // the database.
    const std::string iniPath = parser.isSet(ini) ? utf8(parser.value(ini)) : platform::executableDir() + kIniFileName;
    MergeOptions options;
    options.dryRun = parser.isSet(dryRun);
    options.normalize = parser.isSet(normalize);
    const bool undoing = parser.isSet(undoRun);
    // A run that writes keeps a journal; it is made before the database is touched, so that a
    // folder that takes none stops the run before anything is written.
    std::unique_ptr<journal::JournalFile> journalKept;
    std::string journalFolder;
    try {
        options.references = readReferenceSettings(iniPath);
        if (!undoing) {
            journalFolder = parser.isSet(journalFile)
                                ? utf8(QFileInfo(parser.value(journalFile)).absolutePath())
                                : journal::journalDir(readJournalDir(iniPath), platform::executableDir());
            if (!options.dryRun) {
                journalKept = parser.isSet(journalFile) ? journal::JournalFile::createFile(utf8(parser.value(journalFile)))
                                                        : journal::JournalFile::create(journalFolder);
                options.journal = journalKept.get();
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    }

    StepClock clock;
    clock.start("Conexão");
    std::optional<Attachment> conexao;
    try {
        InterruptEndsAtOnce whileConnecting;
        conexao.emplace(Attachment::open(parser.isSet(database)
                                             ? startup::optionsForDatabase(utf8(parser.value(database)))
                                             : startup::optionsFromIni(iniPath)));
    } catch (const std::exception& e) {
        std::fprintf(err, "Não foi possível conectar ao banco de dados\n%s\n", e.what());
        return kNoConnection;
    }
    reclaimInterrupts();

    if (parser.isSet(near))
        return previewOnly(*conexao, out, err);

    const bool showProgress = !parser.isSet(quiet) && isatty(fileno(err));
    if (undoing)
        return undoFromJournal(*conexao, utf8(parser.value(undoRun)), options.dryRun, showProgress, err);
    options.looseReferences = [err, allow = parser.isSet(allowLoose)](const std::vector<LooseColumn>& loose) {
        printLoose(err, loose);
        std::fputs(allow ? "Continuando (--allow-loose-references): essas colunas ficam como estão.\n"
                         : "Para que a execução altere uma delas, descreva-a na seção [REFERENCIAS] do PLOVIK.INI;"
                           " para continuar deixando-as como estão, use --allow-loose-references.\n",
                   err);
        return allow;
    };
    options.progress = [err, showProgress, &clock](const std::string& step) {
        clock.start(step);
        if (showProgress)
            std::fprintf(err, "%s...\n", step.c_str());
    };
    if (parser.isSet(plans))
        options.planned = [err](const std::string& sql, const std::string& plan) {
            std::fprintf(err, "Plano de %.100s%s\n%s\n", sql.c_str(), sql.size() > 100 ? "..." : "",
                         plan.c_str());
        };

    MergeReport report;
    try {
        MergeRun merge(*conexao);
        CancelWatch watch(merge);
        report = merge.run(options);
        clock.stop();
    } catch (const RunCancelled&) {
        std::fputs("Cancelado. Nenhuma alteração foi gravada no banco de dados.\n", err);
        return kCancelled;
    } catch (const UniqueCollision& e) {
        printCollisions(err, e.collisions());
        try {
            std::fprintf(err, "Linhas gravadas em %s\n", journal::writeCollisions(journalFolder, e.collisions()).c_str());
        } catch (const std::exception& f) {
            std::fprintf(err, "%s\n", f.what());
        }
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    }

    // The run is over: its list reaches the user before the database is touched again, since a
    // detach can fail, or wait on a server that stopped answering, and neither undoes the run.
    for (const std::string& entry : report.list)
        std::fprintf(out, "%s\n", entry.c_str());
    std::fflush(out);
    if (journalKept && report.committed)
        std::fprintf(err, "Diário desta execução: %s\nPara desfazê-la: remover-fornecedores --undo \"%s\"\n",
                     journalKept->path().c_str(), journalKept->path().c_str());
    if (!report.warning.empty())
        std::fprintf(err, "Aviso: %s\n", report.warning.c_str());
    if (options.normalize && options.dryRun)
        printNearReport(err, report.near);
    printSummary(err, report, options.dryRun);
    if (parser.isSet(timings))
        clock.print(err, options.dryRun ? "Simulação (conexão a desfazer)" : "Fusão (conexão a gravação)");
    detachWarning(*conexao, err);

    if (parser.isSet(exportTo)) {
        try {
            saveList(utf8(parser.value(exportTo)), report.list);
        } catch (const std::exception& e) {
            std::fprintf(err, "%s\n", e.what());
            return kExportFailed;
        }
    }
    return kDone;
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
