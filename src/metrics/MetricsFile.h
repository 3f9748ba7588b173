#pragma once

#include <functional>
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

// Says a reason on stderr (or wherever the program says them); called at most once at a time.
using TWarn = std::function<void(const std::string& message)>;

// The metrics file of lumara-flash --metrics: the model, written out whole after every change
// worth seeing. Safe from several threads: one write at a time.
class TMetricsFile {
public:
    TMetricsFile(std::string path, TMetrics metrics, TWarn warn);

    const std::string& Path() const { return m_path; }
    TMetrics& Metrics() { return m_metrics; }

    // The first write, at the program's start: throws lumara::Exception, as ReplaceFileText does,
    // when the file cannot be written at all.
    void Start();
    // Writes the file as the model is now. A write that fails leaves the last file in place and
    // the run goes on: its reason is said once (through `warn`), and again only after a write has
    // succeeded since.
    void Write();
    // Writes the file when a port's state has changed since the last write.
    void WriteStates();
    // A port's state changed: noted, and written out by WriteStates.
    void SetState(const std::string& port, TPortState state);

private:
    void WriteLocked();

    std::string m_path;
    TMetrics m_metrics;
    TWarn m_warn;
    std::mutex m_mutex;
    bool m_statesChanged = false;
    bool m_failing = false;
};

}  // namespace lumara::metrics
