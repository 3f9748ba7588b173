#include "Console.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "Interrupt.h"
#include "Terminal.h"
#include "TextWidth.h"

namespace lumara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Adding 0.5 rounds to the nearest second, so 59.6 gives "1:00"; minutes are not folded into
// hours, so 3661 gives "61:01".
std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024) {
        std::snprintf(text, sizeof text, "%.1f КиБ/с", bytesPerSecond / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.0f Б/с", bytesPerSecond);
    }
    return text;
}

void Write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

constexpr std::size_t kStdoutBuffer = std::size_t{64} << 10;

// The shortest a port's name is made to fit a progress line.
constexpr std::size_t kShortestPort = 12;

}  // namespace

std::string FitProgressLine(std::string_view port, std::string_view rest, std::size_t columns) {
    constexpr std::string_view kGap = "  ";
    std::string line = std::string(port) + std::string(kGap) + std::string(rest);
    if (columns == 0 || DisplayWidth(line) < columns) {
        return line;
    }
    const std::size_t width = columns - 1;
    const std::size_t others = kGap.size() + DisplayWidth(rest);
    const std::size_t portRoom = width > others ? width - others : 0;
    line =
        ShortenInTheMiddle(port, std::max(portRoom, std::min(kShortestPort, DisplayWidth(port)))) +
        std::string(kGap) + std::string(rest);
    return std::string(FirstCodePoints(line, width));
}

TConsole::TConsole(bool progress, bool sameTerminal, bool bufferStdout)
    : m_progress(progress), m_sameTerminal(sameTerminal), m_bufferStdout(bufferStdout) {
    if (m_bufferStdout) {
        // The buffer has to be set before anything is written to stdout; with a null pointer the
        // library allocates it.
        std::setvbuf(stdout, nullptr, _IOFBF, kStdoutBuffer);
    }
    if (m_progress) {
        try {
            m_redraw = std::thread([this] {
                std::unique_lock lock(m_mutex);
                while (!m_stop) {
                    Redraw();
                    // The wait releases the mutex, which lets log lines in between redraws; a
                    // spurious wake-up only costs one more redraw.
                    m_wake.wait_for(lock, std::chrono::milliseconds(200));
                }
            });
        } catch (const std::system_error&) {
            m_progress = false;  // no thread for it: the runs go on without progress lines
        }
    }
}

TConsole::~TConsole() {
    // A std::thread destroyed while still joinable terminates the program, so the redraw thread is
    // joined here even when nobody called StopProgress.
    StopProgress();
    Flush();
}

void TConsole::Flush() {
    std::lock_guard lock(m_mutex);
    std::fflush(stdout);
}

void TConsole::StopProgress() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) {
            return;
        }
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_redraw.joinable()) {
        // Joined without holding the mutex, which the redraw thread needs to return from its wait.
        m_redraw.join();
        std::lock_guard lock(m_mutex);
        Redraw();
        m_drawn = 0;  // the final state stays on screen
    }
}

void TConsole::Line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (m_sameTerminal) {
        Erase();
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (!m_bufferStdout) {
        std::fflush(stdout);
    }
    if (std::ferror(stdout) != 0 && WriteFailedForGoneReader()) {
        // Whoever read the log has gone (SIGPIPE is ignored): the runs stop at their next block
        // boundary and close their ports.
        RequestStop(kStopClosedOutput);
    }
    if (m_sameTerminal && !m_stop) {
        Redraw();
    }
}

void TConsole::Error(const std::string& text) {
    std::lock_guard lock(m_mutex);
    // Errors go to the same stream as the progress lines, so these are cleared whatever stdout is
    // connected to.
    Erase();
    Write(stderr, text + "\n");
    if (!m_stop) {
        Redraw();
    }
}

void TConsole::Bell() {
    std::lock_guard lock(m_mutex);
    Write(stderr, "\a");
}

std::size_t TConsole::AddProgress(const std::string& port) {
    std::lock_guard lock(m_mutex);
    m_bars.emplace_back().port = port;
    return m_bars.size() - 1;
}

void TConsole::Start(std::size_t index, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    Progress& p = m_bars[index];
    p.total = total;
    p.position = 0;
    p.start = Clock::now();
    p.started = true;
    p.finished = false;  // a station runs on the same port again
}

void TConsole::Update(std::size_t index, std::uint64_t position) {
    m_bars[index].position = position;  // the redraw thread picks it up
}

void TConsole::Finish(std::size_t index) {
    std::lock_guard lock(m_mutex);
    // The end time is read by Render only once `finished` is set, and both change under the mutex.
    m_bars[index].end = Clock::now();
    m_bars[index].finished = true;
}

std::string TConsole::Render(const Progress& p) const {
    std::string line;
    if (!p.started) {
        return "ожидание";
    }
    const std::uint64_t total = p.total;
    const std::uint64_t position = p.position;
    const double percent =
        total == 0 ? 100.0 : 100.0 * static_cast<double>(position) / static_cast<double>(total);
    const auto until = p.finished ? p.end : Clock::now();
    const double seconds = std::chrono::duration<double>(until - p.start).count();
    const double rate = seconds > 0 ? static_cast<double>(position) / seconds : 0.0;
    char head[96];
    std::snprintf(head, sizeof head, "%3.0f%%  %llu/%llu байт  ", percent,
                  static_cast<unsigned long long>(position),
                  static_cast<unsigned long long>(total));
    line += head + Rate(rate);
    if (p.finished) {
        line += "  за " + Duration(seconds);
    } else if (rate > 0) {
        // At 1024 of 2048 bytes after 2 seconds the rate is 512 and "0:02" remains. The position
        // must not exceed the total, as the difference is unsigned.
        line += "  осталось " + Duration(static_cast<double>(total - position) / rate);
    }
    return line;
}

void TConsole::Erase() {
    if (m_drawn > 0) {
        // Progress lines end with a newline, so the cursor stands below them: it moves up m_drawn
        // rows and clears to the end of the screen. The count is right only while each line takes
        // one row.
        Write(stderr, "\x1b[" + std::to_string(m_drawn) + "A\x1b[J");
        m_drawn = 0;
    }
}

void TConsole::Redraw() {
    if (!m_progress || m_bars.empty()) {
        return;
    }
    std::string text;
    if (m_drawn > 0) {
        text += "\x1b[" + std::to_string(m_drawn) + "A";
    }
    const std::size_t columns = StderrColumns();
    for (const auto& bar : m_bars) {
        // The row is cleared first because the new text may be shorter than the old.
        text += "\x1b[2K" + FitProgressLine(bar.port, Render(bar), columns) + "\n";
    }
    Write(stderr, text);
    m_drawn = m_bars.size();
}

}  // namespace lumara::cli
