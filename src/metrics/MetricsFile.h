#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Metrics.h"

namespace lumara::metrics {

// The name of the temporary file `path` is written as before it replaces `path`: beside it, in
// the same folder (a rename within one file system), "PATH.PID.tmp". Prometheus's textfile
// collector reads only names ending in ".prom", so it never reads the temporary file.
std::string TemporaryName(const std::string& path);

// Replaces the file `path` by one holding `text`, atomically: `text` goes to TemporaryName(path),
// which is then renamed over `path` (rename; on Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING). A reader opening `path` meanwhile sees the old file whole or the new
// one whole. On failure the temporary file is removed, `path` stays as it was, and
// lumara::Exception is thrown with the operator's message ("Не удалось записать метрики PATH:
// REASON").
void ReplaceFileText(const std::string& path, std::string_view text);

// Whether `name`, in the folder of a file named `base`, is one of that file's temporary names:
// "BASE.<digits>.tmp".
bool IsTemporaryOf(std::string_view base, std::string_view name);

// Removes the temporary files of `path` that a process killed in the middle of a write left
// behind: the names TemporaryName gives, "PATH.<digits>.tmp", and no other. Called while holding
// the file's lock, when no other writer can be under way; a file that cannot be removed stays.
void RemoveStaleTemporaries(const std::string& path);

// The name of the lock file of `path`'s metrics: "PATH.lock", beside it. Not ".prom": the
// textfile collector never reads it.
std::string LockName(const std::string& path);

// One lumara-flash writing `path` at a time: an exclusive lock on LockName(path), held as long as
// the object lives (on Linux an open-file-description lock, F_OFD_SETLK, which NFS passes on to
// its server; on Windows LockFileEx). Two processes each replacing the file with figures of
// their own would make Prometheus see counters go back to 0 at every write. The lock file stays
// when the lock is given back: removing it would let a third process lock a file of its own.
// A file system that cannot lock at all goes on without the lock.
class TMetricsLock {
public:
    // Throws lumara::Exception with the operator's message: "Файл метрик PATH уже пишет другой
    // lumara-flash …" when another process holds the lock, "Не удалось записать метрики PATH:
    // REASON" when the lock file cannot be made.
    explicit TMetricsLock(const std::string& path);
    ~TMetricsLock();
    TMetricsLock(const TMetricsLock&) = delete;
    TMetricsLock& operator=(const TMetricsLock&) = delete;

private:
    std::intptr_t m_handle;
};

// Says a reason on stderr (or wherever the program says them); called at most once at a time.
using TWarn = std::function<void(const std::string& message)>;

// The metrics file of lumara-flash --metrics: the model, written out whole after every change
// worth seeing. Safe from several threads: one write at a time.
class TMetricsFile {
public:
    TMetricsFile(std::string path, TMetrics metrics, TWarn warn);

    const std::string& Path() const { return m_path; }
    TMetrics& Metrics() { return m_metrics; }

    // At the program's start: takes the file's lock (TMetricsLock) for as long as this object
    // lives, removes the temporary files a killed process left (RemoveStaleTemporaries), and
    // writes the file a first time. Throws lumara::Exception, as TMetricsLock and ReplaceFileText
    // do, when another process writes the file or it cannot be written at all.
    void Start();
    // Writes the file as the model is now. A write that fails leaves the last file in place and
    // the run goes on: its reason is said once (through `warn`), and again only after a write has
    // succeeded since.
    void Write();
    // Writes the file when a port's state has changed since the last write, unless a write is
    // under way (one that waits on Windows for a reader to let go of the file): then the states
    // are written next time. The station's loop calls it, and never waits for a run's write.
    void WriteStates();
    // A port's state changed: noted, and written out by WriteStates.
    void SetState(const std::string& port, TPortState state);

private:
    void WriteLocked();

    std::string m_path;
    TMetrics m_metrics;
    TWarn m_warn;
    std::unique_ptr<TMetricsLock> m_lock;
    std::mutex m_mutex;
    std::atomic<bool> m_statesChanged = false;
    bool m_failing = false;
};

}  // namespace lumara::metrics
