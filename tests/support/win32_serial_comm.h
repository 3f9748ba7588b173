#pragma once

#include "win32_api.h"

#include <memory>
#include <string>

namespace lumara::test {

// A COM port's entry in HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (a value named after the
// port's driver device, "\Device\Serial5", holding the port's name), changed as a port driver
// changes it: taken out when an adapter is pulled out, put back when it is plugged in, or listed
// under another driver's device. Wine lists its ports there when its server starts; the tests'
// changes reach every program of the prefix, and are undone when this goes.
class TSerialCommEntry {
public:
    // The entry of `port`, or nothing where it is not listed.
    static std::unique_ptr<TSerialCommEntry> Find(const std::string& port);
    ~TSerialCommEntry();
    TSerialCommEntry(const TSerialCommEntry&) = delete;
    TSerialCommEntry& operator=(const TSerialCommEntry&) = delete;

    // Takes the entry out: the port is no longer listed.
    void Remove();
    // Lists the port under `device`; under its own driver device when none is given.
    void Put(const std::wstring& device = {});

private:
    TSerialCommEntry(HKEY key, std::string port, std::wstring device);

    HKEY m_key;
    std::string m_port;
    std::wstring m_device;
    std::wstring m_listedAs;  // the value's name now; empty while taken out
};

}  // namespace lumara::test
