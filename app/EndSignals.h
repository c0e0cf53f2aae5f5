#pragma once

#include <functional>

class QObject;

namespace rfd::app {

// SIGTERM, SIGHUP and SIGINT end the window as a close does: `end` runs on the thread of `owner`
// (the window), and no longer once `owner` is gone. The client library puts a handler of its own
// on SIGINT and SIGTERM at its first attach, one that shuts every connection down under a run and
// leaves the window on screen; so call this after the attach: it takes the signals over from that
// handler. Calling it again hands them to the newer owner. Nothing on Windows, where the end of a
// session comes to the window as a message.
void takeEndSignals(QObject* owner, std::function<void()> end);

} // namespace rfd::app
