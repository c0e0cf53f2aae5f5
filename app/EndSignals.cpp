#include "EndSignals.h"

#include "platform/Platform.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace rfd::app {

#ifdef _WIN32

void takeEndSignals(QObject*, std::function<void()>) {}

#else

namespace {

// The handler only writes a byte here; the notifier reads it on the window's thread.
int endPipe[2] = {-1, -1};

extern "C" void onEndSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = write(endPipe[1], &byte, 1);
    (void)ignored;
}

void drain()
{
    char buf[64];
    while (read(endPipe[0], buf, sizeof buf) > 0) {
    }
}

} // namespace

void takeEndSignals(QObject* owner, std::function<void()> end)
{
    static QPointer<QSocketNotifier> notifier;
    if (endPipe[0] < 0 && pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    delete notifier.data();
    drain(); // a signal that came while nobody took them is not this owner's
    notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier.data(), &QSocketNotifier::activated, owner, [end = std::move(end)] {
        drain();
        end();
    });

    platform::catchEndSignals(onEndSignal);
}

#endif

} // namespace rfd::app
