#pragma once

#include "platform/Progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace rfd::cli {

// The run's progress on stderr. On a terminal, one line rewritten in place as the run goes, and
// each second for the time elapsed; elsewhere (a file, a pipe) a plain line per step. Nothing at
// all when it is not shown (--quiet).
class ProgressLine {
public:
    ProgressLine(std::FILE* err, bool shown);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // From the thread that runs the work.
    void show(const platform::Progress& p);

    // Prints what `print` writes to stderr while the work runs on a line of its own, below the
    // progress line, which is drawn again after it.
    template <typename Print>
    void above(Print print)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        erase();
        print();
        draw();
    }

    // While it lives the line is kept up to date; when it ends (the work returned or threw) the
    // line is taken away, so that what comes after starts at the line's beginning.
    class Running {
    public:
        explicit Running(ProgressLine& line);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        ProgressLine& line_;
    };

    // The report's text as a terminal `columns` wide shows it on one line, short of its last
    // column (a terminal would wrap the line there, and the next draw could not go back over all
    // of it): a step too long loses its end, the share done and the time stay.
    static std::string fitted(const platform::Progress& p, std::size_t columns);

    // Whether a progress line stands on the terminal now, so that whoever writes past it (a
    // signal handler that ends the program) starts a line of its own. Safe from a signal handler.
    static bool onScreen() noexcept { return onScreen_.load(); }

private:
    void start();
    void stop();
    void erase();
    void draw();

    std::FILE* const err_;
    const bool shown_;
    const bool terminal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
    bool ticking_ = false;
    bool hasReport_ = false;
    platform::Progress last_;
    std::string lastStep_; // the step of the last plain line
    std::size_t drawn_ = 0; // columns the line on screen takes
    std::chrono::steady_clock::time_point drawnAt_{};
    static std::atomic<bool> onScreen_;
    static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");
};

} // namespace rfd::cli
