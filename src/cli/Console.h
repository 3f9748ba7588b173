#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumara::cli {

// Output of lumara-flash: log lines on stdout, safe to call from several threads, and, when
// enabled, one live progress line per port on stderr, redrawn in place a few times a second.
class TConsole {
public:
    // `progress`: draw the progress lines (stderr must be a terminal). `sameTerminal`: stdout and
    // stderr show on one screen, so a log line first clears the progress lines away.
    // `bufferStdout`: lines on stdout wait in a large buffer, written out when it fills, at
    // Flush and when the console ends; otherwise every line is written out at once.
    TConsole(bool progress, bool sameTerminal, bool bufferStdout);
    ~TConsole();
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;

    void Line(std::string_view text);
    void Error(const std::string& text);
    // Rings the terminal's bell (BEL on stderr).
    void Bell();
    // Writes out whatever waits in the stdout buffer.
    void Flush();

    // A progress line for `port`; returns its index for Update.
    std::size_t AddProgress(const std::string& port);
    void Start(std::size_t index, std::uint64_t total);
    void Update(std::size_t index, std::uint64_t position);
    void Finish(std::size_t index);
    // Stops redrawing and leaves the last state of the progress lines on screen.
    void StopProgress();

private:
    struct Progress {
        std::string port;
        std::atomic<std::uint64_t> position{0};
        std::atomic<std::uint64_t> total{0};
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;
    };

    void Redraw();                                // with m_mutex held
    void Erase();                                 // with m_mutex held
    std::string Render(const Progress& p) const;  // the line after the port's name

    bool m_progress;  // cleared when the redraw's thread cannot start
    const bool m_sameTerminal;
    const bool m_bufferStdout;
    std::mutex m_mutex;
    std::deque<Progress> m_bars;
    std::size_t m_drawn = 0;  // progress lines now on screen
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_redraw;
};

// The progress line of `port`, "PORT  REST", fitted into a terminal `columns` wide so that it
// takes one row: at most columns - 1 wide, the last column kept free (a terminal may wrap when
// it is written). When it does not fit the port's name is shortened in the middle
// (ShortenInTheMiddle), down to 12 columns; what then still does not fit is cut off at the end.
// `columns` 0: as it is.
std::string FitProgressLine(std::string_view port, std::string_view rest, std::size_t columns);

}  // namespace lumara::cli
