#include "win32_api.h"

#include <algorithm>
#include <limits>
#include <string>

#include "ComPort.h"
#include "ComPortBase.h"
#include "PortErrors.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {
namespace {

// The system's text for a Win32 error code, or the code itself where the system has none.
std::string SystemText(DWORD code) {
    const std::string text = Win32ErrorText(code);
    return text.empty() ? "код " + std::to_string(code) : text;
}

int Code(DWORD code) {
    return static_cast<int>(code);
}

// The last error is taken once: formatting its text may change it.
EComPortExt LastReadFailure(const std::string& port) {
    const DWORD code = ::GetLastError();
    return ReadFailure(port, SystemText(code), Code(code));
}

EComPortExt LastSetupFailure(const std::string& port) {
    const DWORD code = ::GetLastError();
    return SetupFailure(port, SystemText(code), Code(code));
}

EComPortExt OpenError(const std::string& port, DWORD code) {
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
        // What Windows answers for a COM port that another program holds open.
        return PortBusy(port, {}, SystemText(code), Code(code));
    }
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return NoSuchPort(port, SystemText(code), Code(code));
    }
    return OpenFailure(port, SystemText(code), Code(code));
}

// A device without modem lines (a virtual port, some adapters) answers these to
// EscapeCommFunction; the lines are then absent and raising them is no failure.
bool NoModemLines(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

DWORD Milliseconds(std::chrono::milliseconds value) {
    return static_cast<DWORD>(value.count());
}

// The fixed line settings: binary, 115200 8N1, no flow control of any kind (XON and XOFF are set
// but off, so 0x11 and 0x13 travel as data), DTR and RTS held low until the run raises them,
// NUL bytes kept, no abort on error.
DCB LineSettings() {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = kBaudRate;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    // Thresholds inside the input buffer; they matter only to XON/XOFF, which is off.
    dcb.XonLim = static_cast<WORD>(kDriverBufferSize / 4);
    dcb.XoffLim = static_cast<WORD>(kDriverBufferSize / 4);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

// Writes bounded by 100 ms per byte plus 1000 ms; a one-byte read by `readTimeout`, as 100 ms
// per byte plus the rest (TotalTimeout(1): plus 1000 ms); no limit between two bytes.
COMMTIMEOUTS LineTimeouts(std::chrono::milliseconds readTimeout) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    if (readTimeout > kTimeoutPerByte) {
        timeouts.ReadTotalTimeoutMultiplier = Milliseconds(kTimeoutPerByte);
        timeouts.ReadTotalTimeoutConstant = Milliseconds(readTimeout - kTimeoutPerByte);
    } else {
        // Never both 0: that would make the read wait for its byte without any limit.
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant =
            Milliseconds(std::max(readTimeout, std::chrono::milliseconds(1)));
    }
    timeouts.WriteTotalTimeoutMultiplier = Milliseconds(kTimeoutPerByte);
    timeouts.WriteTotalTimeoutConstant = Milliseconds(kTimeoutConstant);
    return timeouts;
}

// Opened without FILE_FLAG_OVERLAPPED: every read and write finishes or times out before it
// returns.
class Win32ComPort final : public TComPortBase {
public:
    using TComPortBase::TComPortBase;
    ~Win32ComPort() override { Close(); }

    bool Connected() const override { return m_handle != INVALID_HANDLE_VALUE; }

    void Open() override {
        if (Connected()) {
            return;
        }
        const std::wstring path = L"\\\\.\\" + WideFromUtf8(m_port);
        const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            throw OpenError(m_port, ::GetLastError());
        }
        try {
            Setup(handle);
        } catch (...) {
            ::CloseHandle(handle);
            throw;
        }
        m_handle = handle;
    }

    void RaiseDtrRts() override {
        RaiseLine(SETDTR, "DTR");
        RaiseLine(SETRTS, "RTS");
    }

    void Purge() override {
        if (Connected()) {
            ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        }
    }

    std::size_t Write(std::span<const std::uint8_t> bytes) override {
        if (!Connected() || bytes.empty()) {
            return 0;
        }
        // One synchronous write of the whole block: the driver bounds it by the write time-out,
        // 100 ms per byte plus 1000 ms, which is TotalTimeout(bytes.size()).
        const auto count = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (!::WriteFile(m_handle, bytes.data(), count, &written, nullptr)) {
            // A failed write shows only as a missing or wrong reply; a time-out still reports
            // the bytes that went out before it.
            ::ClearCommError(m_handle, nullptr, nullptr);
        }
        return written;
    }

    // The driver's own count of what it has still to send; after a synchronous WriteFile that
    // is normally nothing, as the write returns once the driver has passed the last byte on.
    // FlushFileBuffers is not used to wait for the bytes: the port's time-outs do not bound it,
    // so a driver that cannot empty its queue (a virtual port whose other end is closed, a wedged
    // adapter) would hold the run forever.
    std::size_t QueuedBytes() override {
        COMSTAT status{};
        if (!Connected() || !::ClearCommError(m_handle, nullptr, &status)) {
            return 0;
        }
        return status.cbOutQue;
    }

    std::size_t ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) override {
        byte = 0xFF;
        if (!Connected()) {
            throw PortClosed(m_port, ERROR_INVALID_HANDLE);
        }
        if (timeout != m_readTimeout) {
            COMMTIMEOUTS timeouts = LineTimeouts(timeout);
            if (!::SetCommTimeouts(m_handle, &timeouts)) {
                throw LastReadFailure(m_port);
            }
            m_readTimeout = timeout;
        }
        std::uint8_t got = 0;
        DWORD count = 0;
        if (!::ReadFile(m_handle, &got, 1, &count, nullptr)) {
            const DWORD error = ::GetLastError();
            ::ClearCommError(m_handle, nullptr, nullptr);
            throw ReadFailure(m_port, SystemText(error), Code(error));
        }
        DWORD errors = 0;
        if (!::ClearCommError(m_handle, &errors, nullptr)) {
            throw LastReadFailure(m_port);
        }
        if (count == 0) {
            return 0;
        }
        byte = got;
        return 1;
    }

    void Close() noexcept override {
        if (Connected()) {
            ::CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    void Setup(HANDLE handle) {
        if (!::SetupComm(handle, static_cast<DWORD>(kDriverBufferSize),
                         static_cast<DWORD>(kDriverBufferSize))) {
            throw LastSetupFailure(m_port);
        }
        DCB dcb = LineSettings();
        if (!::SetCommState(handle, &dcb)) {
            throw LastSetupFailure(m_port);
        }
        COMMTIMEOUTS timeouts = LineTimeouts(TotalTimeout(1));
        if (!::SetCommTimeouts(handle, &timeouts)) {
            throw LastSetupFailure(m_port);
        }
        m_readTimeout = TotalTimeout(1);
    }

    void RaiseLine(DWORD function, const char* name) {
        if (!Connected()) {
            throw PortClosed(m_port, ERROR_INVALID_HANDLE);
        }
        if (!::EscapeCommFunction(m_handle, function)) {
            const DWORD error = ::GetLastError();
            if (!NoModemLines(error)) {
                throw LineFailure(m_port, name, SystemText(error), Code(error));
            }
        }
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    // The read time-out the port is set to now.
    std::chrono::milliseconds m_readTimeout = TotalTimeout(1);
};

}  // namespace

std::string DefaultPortName() {
    return "COM1";
}

std::unique_ptr<TSerialLink> MakeComPort(const std::string& port) {
    return std::make_unique<Win32ComPort>(port);
}

}  // namespace lumara
