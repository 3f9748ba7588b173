#include "MetricsFile.h"

#include "Exception.h"

namespace lumara::metrics {

TMetricsFile::TMetricsFile(std::string path, TMetrics metrics, TWarn warn)
    : m_path(std::move(path)), m_metrics(std::move(metrics)), m_warn(std::move(warn)) {}

void TMetricsFile::Start() {
    std::lock_guard lock(m_mutex);
    ReplaceFileText(m_path, m_metrics.Text());
    m_statesChanged = false;
}

void TMetricsFile::Write() {
    std::lock_guard lock(m_mutex);
    WriteLocked();
}

void TMetricsFile::WriteStates() {
    std::lock_guard lock(m_mutex);
    if (m_statesChanged) {
        WriteLocked();
    }
}

void TMetricsFile::SetState(const std::string& port, TPortState state) {
    if (m_metrics.SetState(port, state)) {
        std::lock_guard lock(m_mutex);
        m_statesChanged = true;
    }
}

void TMetricsFile::WriteLocked() {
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
