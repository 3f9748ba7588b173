/*
 * Measures scheduling delay with a background thread that times short sleeps, subtracts the time
 * it asked for and keeps the largest excess.
 */
#include "Lateness.h"

namespace lumara::test {

TLateness::TLateness()
    : m_thread([this] {
          constexpr auto kSleep = std::chrono::milliseconds(2);
          while (!m_stop) {
              const auto asleep = std::chrono::steady_clock::now();
              std::this_thread::sleep_for(kSleep);
              const auto late = std::chrono::steady_clock::now() - asleep - kSleep;
              // Only this thread stores to m_longest once it runs, so a separate load and store
              // lose no update.
              if (late > m_longest.load()) {
                  m_longest = late;
              }
          }
      }) {}

TLateness::~TLateness() {
    Stop();
}

void TLateness::Stop() {
    m_stop = true;
    // False after the first join, so the destructor can follow an explicit Stop.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

double TLateness::LongestSeconds() const {
    return std::chrono::duration<double>(m_longest.load()).count();
}

}  // namespace lumara::test
