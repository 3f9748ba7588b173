#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/ComPort.h"

namespace lumara::cli {

// The firmware file as a run took it; what is not known (a file that could not be read) is
// missing.
struct TFileFacts {
    std::string path;                   // absolute, as opened
    std::optional<std::string> sha256;  // of the file's bytes as read, lower-case hexadecimal
    std::optional<std::uint64_t> chars;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> blocks;
    // The maker's signature: "valid", "unchecked" (no key trusted), "unknown" (keys trusted, the
    // file refused before its signature was judged: a bad character, a read error, a stop), or
    // why the file was refused for it (trust::RefusalName); the key id it names and its trusted
    // comment, where known.
    std::string signature = "unchecked";
    std::optional<std::string> signer;
    std::optional<std::string> trustedComment;
};

// How a port's run ended, as the report names it.
enum class TRunResultKind {
    Loaded,  // "loaded": the device holds the whole image
    Failed,  // "failed": the run logged an error line
    Port,    // "port": the port could not be opened or its DTR/RTS raised
};

// The block a failed run ended on: its number in the chain (from 1), where it starts in the
// image and its length with its length field.
struct TBlockInFlight {
    std::uint64_t number = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One port's run, as one line of the report.
struct TRunRecord {
    std::chrono::system_clock::time_point start;
    double seconds = 0;
    std::string host;
    std::string version;
    std::string port;
    TAdapterInfo adapter;
    TFileFacts file;
    std::uint64_t sent = 0;  // bytes of the blocks put on the line, resends included
    std::uint64_t resends = 0;
    TRunResultKind result = TRunResultKind::Failed;
    int exit = 0;
    std::optional<std::string> error;        // without "Ошибка: "; missing when loaded
    std::optional<TBlockInFlight> inFlight;  // missing unless the run ended on a block
    // The --label labels, NAME and VALUE, in the order given.
    std::vector<std::pair<std::string, std::string>> labels;
};

// The record as one line of JSON (a JSON Lines record), its line feed included. Texts are UTF-8;
// a byte that is not UTF-8 (a file name in another encoding) becomes U+FFFD.
std::string RecordLine(const TRunRecord& record);

// The time as UTC in ISO 8601 with milliseconds: "2026-12-15T09:03:07.042Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point time);

// Programs appending to one report take turns by an exclusive lock on this byte, far beyond any
// report's end: not every file system appends at the end as one step (a network file system, and
// wine's), and two records written at the same end would lose one.
inline constexpr std::uint64_t kReportTurnByte = 0x7FFF'FFFF'FFFF'FFFEull;
// A program that holds the turn longer than this is taken as hung: the record is not written.
inline constexpr std::chrono::milliseconds kReportTurnWait{10'000};

// The report file a run appends its records to. Every record goes out whole with one append
// (O_APPEND; on Windows FILE_APPEND_DATA), each program in its turn (kReportTurnByte), and is
// flushed to the disk before Append returns, so that records of several threads or programs
// appending at once never interleave. A record never continues a line that another append left
// unfinished (a full disk, a crash): it then starts on a line of its own, and the unfinished
// line is the only one of the file that does not parse.
class TReportFile {
public:
    // Opens the file for appending, making it when it does not exist. Throws lumara::Exception
    // with the operator's message when it cannot. `turnWait`: how long an append waits for its
    // turn.
    explicit TReportFile(const std::string& path,
                         std::chrono::milliseconds turnWait = kReportTurnWait);
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    const std::string& Path() const { return m_path; }
    // Appends the line as one write and flushes it; a line feed goes first when the file does not
    // end with one. Throws lumara::Exception with the operator's message when the turn did not
    // come within the wait, when not all of it was written (on Linux what was written is then
    // taken back) or when the flush failed. Safe from several threads.
    void Append(std::string_view line);

private:
    std::string m_path;
    std::chrono::milliseconds m_turnWait;
    std::intptr_t m_handle = -1;
    bool m_endReadable = false;  // the handle can read the file's last byte
    std::mutex m_mutex;          // one append at a time through this handle
};

// Why a record was not written: its turn did not come within `wait`.
std::string TurnNotHadText(std::chrono::milliseconds wait);

// The name of this machine.
std::string HostName();

// The file's absolute path as it is opened: on POSIX the name itself when absolute, otherwise
// the current folder with the name after it, nothing resolved or dropped; on Windows as the
// system makes it full.
std::string AbsoluteFilePath(const std::string& file);

}  // namespace lumara::cli
