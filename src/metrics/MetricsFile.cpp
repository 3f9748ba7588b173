/*
 * Keeps a metrics file on disk in step with a model in memory. Start comes first: it takes the
 * lock between processes, under which leftovers can be removed. Later writes render the whole
 * model under one mutex, while a state change only raises a flag that WriteStates acts on.
 */
#include "MetricsFile.h"

#include <algorithm>

#include "Exception.h"

namespace lumara::metrics {

std::string LockName(const std::string& path) {
    return path + ".lock";
}

bool IsTemporaryOf(std::string_view base, std::string_view name) {
    constexpr std::string_view kEnd = ".tmp";
    // The size test demands at least one digit and keeps the length below from wrapping: with base
    // "a.prom" the limit is 11, so "a.prom.7.tmp" (12) passes and "a.prom..tmp" (11) does not.
    if (name.size() <= base.size() + 1 + kEnd.size() || !name.starts_with(base) ||
        name[base.size()] != '.' || !name.ends_with(kEnd)) {
        return false;
    }
    const std::string_view digits =
        name.substr(base.size() + 1, name.size() - base.size() - 1 - kEnd.size());
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

TMetricsFile::TMetricsFile(std::string path, TMetrics metrics, TWarn warn)
    : m_path(std::move(path)), m_metrics(std::move(metrics)), m_warn(std::move(warn)) {}

void TMetricsFile::Start() {
    std::lock_guard lock(m_mutex);
    m_lock = std::make_unique<TMetricsLock>(m_path);
    RemoveStaleTemporaries(m_path);
    ReplaceFileText(m_path, m_metrics.Text());
    m_statesChanged = false;
}

void TMetricsFile::Write() {
    std::lock_guard lock(m_mutex);
    WriteLocked();
}

void TMetricsFile::WriteStates() {
    const std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock() && m_statesChanged) {
        WriteLocked();
    }
}

void TMetricsFile::SetState(const std::string& port, TPortState state) {
    if (m_metrics.SetState(port, state)) {
        m_statesChanged = true;
    }
}

void TMetricsFile::WriteLocked() {
    // Cleared before the text is rendered: a state set during the write raises the flag again and
    // is not lost.
    m_statesChanged = false;
    try {
        ReplaceFileText(m_path, m_metrics.Text());
        m_failing = false;
    } catch (const std::exception& error) {
        if (!m_failing && m_warn) {
            m_warn(WithFullStop(ErrorMessage(error)) +
                   " Последний целый файл метрик оставлен; загрузка идёт дальше.");
        }
        m_failing = true;
    }
}

}  // namespace lumara::metrics
