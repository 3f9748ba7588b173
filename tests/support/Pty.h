#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace lumara::test {

// A pseudo-terminal for link tests: the link opens the slave, the test plays the device on the
// master.
class TPty {
public:
    TPty();
    ~TPty() { CloseMaster(); }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const std::string& Slave() const { return m_slave; }
    int Master() const { return m_master; }
    // Hangs the line up, as a device that went away.
    void CloseMaster();
    // Writes the bytes as the device; false when not all were written.
    bool Send(std::initializer_list<std::uint8_t> bytes) const;
    // Whatever arrives within `wait`.
    std::vector<std::uint8_t> Receive(
        std::chrono::milliseconds wait = std::chrono::milliseconds(200)) const;
    // Exactly `count` bytes, or fewer when no more come within 2 s.
    std::vector<std::uint8_t> Receive(std::size_t count) const;

private:
    int m_master = -1;
    std::string m_slave;
};

}  // namespace lumara::test
