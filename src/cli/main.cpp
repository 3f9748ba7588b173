// lumara-flash: one update run from the command line, exactly as the window's start button runs it.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "ComPort.h"
#include "Exception.h"
#include "UpdateRun.h"

namespace {

enum ExitCode : int {
    kExitLoaded = 0,
    kExitRunFailed = 1,
    kExitUsage = 2,
    kExitPortFailed = 3,
};

// The run's log on stdout, one line per event; the window's other controls have no counterpart.
class TConsoleView final : public lumara::TUpdateView {
public:
    explicit TConsoleView(std::string fileName) : m_fileName(std::move(fileName)) {}

    void Log(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    std::string FileName() override { return m_fileName; }
    void SetStartEnabled(bool) override {}
    void SetProgressMax(std::uint64_t) override {}
    void ShowProgress() override {}
    void ProcessMessages() override {}
    void SetProgress(std::uint64_t) override {}

private:
    std::string m_fileName;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Loads a firmware file into a LUMARA metal detector over a serial port.",
                 "lumara-flash"};
    std::string port = lumara::DefaultPortName();
    std::string file;
    app.add_option("-p,--port", port, "serial port (a bare name is looked up under /dev)")
        ->capture_default_str();
    app.add_option("FILE", file, "firmware file: hexadecimal digit pairs")->required();
    app.set_version_flag("--version", std::string(LUMARA_VERSION));
    app.footer(
        "Exit status: 0 loaded, 1 the run failed (its \"Ошибка: \" line is on stdout),\n"
        "2 bad usage, 3 the port could not be opened or its DTR/RTS raised (reason on stderr).\n\n"
        "Example:\n"
        "  lumara-flash -p /dev/ttyUSB0 firmware.hex");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    const auto link = lumara::MakeComPort(port);
    TConsoleView view(file);
    try {
        return lumara::RunUpdate(*link, view) == lumara::TRunResult::Loaded ? kExitLoaded
                                                                            : kExitRunFailed;
    } catch (const std::exception& error) {
        std::cerr << lumara::ErrorBoxText(lumara::ErrorMessage(error)) << std::endl;
        return kExitPortFailed;
    }
}
