// Times the review window on one database: from its creation until its groups are shown, then
// a filter by kind, "Desmarcar todos", one tick and a change of the kept record, each until the
// view has painted again. The window's own code, offscreen or on a display (with an
// accessibility bus, to see what a listening client costs).
//
//   rfd_bench_review BANCO [--normalize]
#include "ReviewModel.h"
#include "ReviewWindow.h"

#include "service/Connection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The time of `act` until the events it posted, painting included, have been handled.
double timed(const std::function<void()>& act, QWidget& window)
{
    const Clock::time_point start = Clock::now();
    act();
    window.repaint();
    QCoreApplication::processEvents();
    return seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() > 2 || (args.size() == 2 && args[1] != QLatin1String("--normalize"))) {
        std::fputs("Uso: rfd_bench_review BANCO [--normalize]\n", stderr);
        return 2;
    }
    try {
        rfd::service::Connection conexao = rfd::service::Connection::open({{}, args[0].toStdString()});
        const Clock::time_point opening = Clock::now();
        rfd::app::ReviewWindow window(conexao, "./");
        window.show();
        if (args.size() == 2) {
            if (!QTest::qWaitFor([&] { return !window.isBusy(); }, 600000))
                throw std::runtime_error("the review did not finish reading");
            window.findChild<QCheckBox*>(QStringLiteral("normalize"))->setChecked(true);
        }
        if (!QTest::qWaitFor([&] { return !window.isBusy(); }, 600000))
            throw std::runtime_error("the review did not finish reading");
        window.repaint();
        QCoreApplication::processEvents();
        const double opened = seconds(opening);

        rfd::app::ReviewModel& model = *window.model();
        std::size_t records = 0;
        for (const auto& g : model.groups())
            records += g.records.size();
        std::fprintf(stderr, "Grupos: %zu, registros: %zu\n", model.groups().size(), records);
        std::fprintf(stderr, "Abertura (até os grupos na tela): %.3f s\n", opened);

        // The window's own share of the opening: the groups, once read, into the model and on screen.
        std::vector<rfd::sheet::ReviewGroup> groups = model.groups();
        std::fprintf(stderr, "Grupos lidos postos na tela (modelo e pintura): %.3f s\n",
                     timed([&] { model.setGroups(std::move(groups)); }, window));

        auto* kind = window.findChild<QComboBox*>(QStringLiteral("kind"));
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("groups"));
        std::fprintf(stderr, "Filtro \"exato\": %.3f s\n", timed([&] { kind->setCurrentIndex(1); }, window));
        std::fprintf(stderr, "Filtro \"Todos\": %.3f s\n", timed([&] { kind->setCurrentIndex(0); }, window));
        std::fprintf(stderr, "Desmarcar todos: %.3f s\n",
                     timed([&] { window.findChild<QPushButton*>(QStringLiteral("unmarkAll"))->click(); }, window));
        std::fprintf(stderr, "Marcar todos: %.3f s\n",
                     timed([&] { window.findChild<QPushButton*>(QStringLiteral("markAll"))->click(); }, window));
        std::size_t middle = model.groups().size() / 2;
        while (middle > 0 && model.groups()[middle].records.size() < 2)
            --middle;
        std::fprintf(stderr, "Um grupo desmarcado: %.3f s\n", timed([&] {
                         tree->scrollTo(model.indexOf(middle));
                         model.setData(model.indexOf(middle), Qt::Unchecked, Qt::CheckStateRole);
                     }, window));
        std::fprintf(stderr, "Outro mantido: %.3f s\n", timed([&] {
                         tree->expand(model.indexOf(middle));
                         model.setData(model.indexOf(middle, 1, 0), Qt::Checked, Qt::CheckStateRole);
                     }, window));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
