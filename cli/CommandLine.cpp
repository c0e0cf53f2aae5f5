#include "CommandLine.h"

#include "config/Config.h"
#include "config/Startup.h"
#include "platform/Platform.h"
#include "export/ListExport.h"
#include "merge/MergeRun.h"

#include <QCommandLineParser>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace rfd::cli {

namespace {

volatile std::sig_atomic_t cancelRequested = 0;

std::string utf8(const QString& s) { return s.toStdString(); }

// Calls MergeRun::cancel when a cancel has been requested, from a thread of its own, since a
// signal handler may do nothing of the sort itself.
class CancelWatch {
public:
    explicit CancelWatch(MergeRun& run)
        : thread_([this, &run] {
              while (!done_) {
                  if (cancelRequested) {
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

void printSummary(std::FILE* err, const MergeReport& r, bool dryRun)
{
    std::fprintf(err, "Grupos de fornecedores duplicados: %llu\n", static_cast<unsigned long long>(r.groups));
    std::fprintf(err, "%s: %llu\n", dryRun ? "Fornecedores que seriam removidos" : "Fornecedores removidos",
                 static_cast<unsigned long long>(r.removed));
    std::fprintf(err, "%s:\n", dryRun ? "Registros que seriam apontados para o fornecedor mantido"
                                      : "Registros apontados para o fornecedor mantido");
    for (const TableCount& t : r.repointed)
        std::fprintf(err, "  %-13s %llu\n", (t.table + ":").c_str(), static_cast<unsigned long long>(t.rows));
    std::fputs(dryRun ? "Simulação concluída: nada foi gravado no banco de dados.\n" : "Procedimento Concluído\n",
               err);
}

} // namespace

void requestCancel() noexcept { cancelRequested = 1; }

void clearCancelRequest() noexcept { cancelRequested = 0; }

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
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
    const QCommandLineOption help({"h", "help"}, "Mostra esta ajuda.");
    const QCommandLineOption version("version", "Mostra a versão.");
    parser.addOptions({ini, database, dryRun, quiet, exportTo, help, version});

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

    std::optional<Attachment> conexao;
    try {
        const std::string iniPath =
            parser.isSet(ini) ? utf8(parser.value(ini)) : platform::executableDir() + kIniFileName;
        conexao.emplace(Attachment::open(parser.isSet(database)
                                             ? startup::optionsForDatabase(utf8(parser.value(database)))
                                             : startup::optionsFromIni(iniPath)));
    } catch (const std::exception& e) {
        std::fprintf(err, "Não foi possível conectar ao banco de dados\n%s\n", e.what());
        return kNoConnection;
    }

    const bool showProgress = !parser.isSet(quiet) && isatty(fileno(err));
    MergeOptions options;
    options.dryRun = parser.isSet(dryRun);
    if (showProgress)
        options.progress = [err](const std::string& step) { std::fprintf(err, "%s...\n", step.c_str()); };

    MergeReport report;
    try {
        MergeRun merge(*conexao);
        CancelWatch watch(merge);
        report = merge.run(options);
    } catch (const RunCancelled&) {
        std::fputs("Cancelado. Nenhuma alteração foi gravada no banco de dados.\n", err);
        return kCancelled;
    } catch (const std::exception& e) {
        std::fprintf(err, "%s\nNenhuma alteração foi gravada no banco de dados.\n", e.what());
        return kRunFailed;
    }
    conexao->detach();

    for (const std::string& entry : report.list)
        std::fprintf(out, "%s\n", entry.c_str());
    std::fflush(out);
    printSummary(err, report, options.dryRun);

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

} // namespace rfd::cli
