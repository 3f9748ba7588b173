#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Console.h"
#include "Interrupt.h"
#include "Terminal.h"
#include "UpdateRun.h"

namespace lumara::cli {

// The run's window on a console: log lines (prefixed with the port when several run at once)
// and the progress line.
class TConsoleView final : public TUpdateView {
public:
    TConsoleView(TConsole& console, std::string fileName, std::string prefix, std::size_t bar)
        : m_console(console),
          m_fileName(std::move(fileName)),
          m_prefix(std::move(prefix)),
          m_bar(bar) {}

    void Log(std::string_view line) override { m_console.Line(m_prefix + std::string(line)); }
    std::string FileName() override { return m_fileName; }
    void SetStartEnabled(bool) override {}
    // A request to stop is taken before the first block and after every block but the last:
    // the run then ends through its error trap, closing the port, instead of being killed with a
    // block half sent.
    void SetProgressMax(std::uint64_t maximum) override {
        m_maximum = maximum;
        m_console.Start(m_bar, maximum);
        if (maximum > 0) {
            StopIfRequested();
        }
    }
    void ShowProgress() override {}
    // A request to stop is taken while the file is read, too: the run ends without its image.
    void FileRead() override { StopIfRequested(); }
    void ProcessMessages() override {}
    void SetProgress(std::uint64_t position) override {
        if (position > m_position) {
            ++m_accepted;
        }
        m_position = position;
        m_console.Update(m_bar, position);
        if (position < m_maximum) {
            StopIfRequested();
        }
    }

    std::uint64_t Position() const { return m_position; }
    // Blocks accepted so far.
    std::uint64_t Accepted() const { return m_accepted; }
    // Whether the run ended on a request to stop.
    bool Interrupted() const { return m_interrupted; }

private:
    TConsole& m_console;
    std::string m_fileName;
    std::string m_prefix;
    std::size_t m_bar;
    std::uint64_t m_position = 0;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_maximum = 0;
    bool m_interrupted = false;

    void StopIfRequested() {
        if (StdoutReaderGone()) {
            RequestStop(kStopClosedOutput);
        }
        if (StopRequested() != 0) {
            m_interrupted = true;
            ThrowIfStopRequested();
        }
    }
};

}  // namespace lumara::cli
