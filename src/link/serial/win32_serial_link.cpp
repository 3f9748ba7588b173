#include "win32_api.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "link/BlockTiming.h"
#include "link/ComPort.h"
#include "link/PortErrors.h"
#include "link/ports/SystemPorts.h"
#include "link/serial/ComPortBase.h"
#include "link/serial/DriverDevice.h"
#include "link/serial/LineWait.h"
#include "link/serial/win32_calls.h"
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

// A read of one byte bounded by `read` in all, no limit between two bytes; writes bounded by
// `write` in all, whatever their size. Neither is ever 0 in all: that would mean no limit.
COMMTIMEOUTS LineTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = Milliseconds(std::max(read, std::chrono::milliseconds(1)));
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant =
        Milliseconds(std::max(write, std::chrono::milliseconds(1)));
    return timeouts;
}

// What lies past the driver of `port`, from its driver device's name in the port list
// (SERIALCOMM); Unknown where the port is not listed there or the list cannot be read.
TLineKind LineKindOfPort(const std::string& port) {
    try {
        const std::wstring name = WideFromUtf8(port);
        for (const TPortInfo& listed : SystemSerialPorts(/*describe=*/false)) {
            if (::lstrcmpiW(WideFromUtf8(listed.name).c_str(), name.c_str()) == 0) {
                return LineKindOfDriverDevice(listed.description);
            }
        }
    } catch (const EComPort&) {
    }
    return TLineKind::Unknown;
}

bool operator==(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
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

    // The block goes out in pieces of kWritePiece bytes, each a synchronous WriteFile bounded by
    // kPieceWriteTimeout, and the reply is read with reads bounded as SendAndAwaitReply bounds
    // them: the port as a TLineDriver (TComDriver). FlushFileBuffers is not used to wait for the
    // bytes: the port's time-outs do not bound it.
    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        if (!Connected()) {
            throw PortClosed(m_port, ERROR_INVALID_HANDLE);
        }
        TComDriver driver(*this);
        return SendAndAwaitReply(driver, block, m_kind);
    }

    void Close() noexcept override {
        if (Connected()) {
            if (OutputQueue() > 0) {
                // Bytes the device did not take (the run failed): not waited for.
                ::PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
            }
            ::CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    // The port as SendAndAwaitReply sees it. A synchronous handle has no write that takes only
    // what fits: a write of one piece waits up to kPieceWriteTimeout and says how much went.
    class TComDriver final : public TLineDriver {
    public:
        explicit TComDriver(Win32ComPort& port) : m_com(port), m_calls(Win32Calls()) {}

        Clock::time_point Now() override { return Clock::now(); }

        std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                             std::string& error) override {
            const DWORD piece =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kWritePiece));
            m_com.SetTimeouts(LineTimeouts(kReplyTimeout, kPieceWriteTimeout));
            const Clock::time_point began = Clock::now();
            DWORD took = 0;
            if (!m_calls.writeFile(m_com.m_handle, bytes.data(), piece, &took, nullptr)) {
                const DWORD code = ::GetLastError();
                ::ClearCommError(m_com.m_handle, nullptr, nullptr);
                error = SystemText(code);
                return std::nullopt;
            }
            // A driver that answers a full buffer at once, its time-out not waited, is waited
            // for by Wait instead of being asked again in a spin.
            m_quickRefusal = took == 0 && Clock::now() - began < kPieceWriteTimeout / 2;
            return took;
        }

        std::size_t Queued() override { return m_com.OutputQueue(); }

        TReady Wait(bool forWrite, Clock::time_point until) override {
            const Clock::time_point now = Clock::now();
            if (forWrite) {
                // The write itself waits for room; only a driver that refused at once is given
                // time before it is asked again.
                if (m_quickRefusal && until > now) {
                    ::Sleep(static_cast<DWORD>(
                        std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
                }
                return TReady::Writable;
            }
            m_read = m_com.ReadWithin(std::chrono::ceil<std::chrono::milliseconds>(until - now));
            return m_read ? TReady::Readable : TReady::Nothing;
        }

        std::optional<std::uint8_t> ReadSome() override { return std::exchange(m_read, {}); }

    private:
        Win32ComPort& m_com;
        const TWin32Calls& m_calls;
        bool m_quickRefusal = false;
        std::optional<std::uint8_t> m_read;
    };

    void Setup(HANDLE handle) {
        if (!::SetupComm(handle, static_cast<DWORD>(kDriverBufferSize),
                         static_cast<DWORD>(kDriverBufferSize))) {
            throw LastSetupFailure(m_port);
        }
        DCB dcb = LineSettings();
        if (!::SetCommState(handle, &dcb)) {
            throw LastSetupFailure(m_port);
        }
        // The port's own settings: 100 ms per byte plus 1000 ms for reads and writes. Each block
        // then bounds its write and its reply by the rules of BlockTiming.h.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadTotalTimeoutMultiplier = Milliseconds(kTimeoutPerByte);
        timeouts.ReadTotalTimeoutConstant = Milliseconds(kTimeoutConstant);
        timeouts.WriteTotalTimeoutMultiplier = Milliseconds(kTimeoutPerByte);
        timeouts.WriteTotalTimeoutConstant = Milliseconds(kTimeoutConstant);
        if (!::SetCommTimeouts(handle, &timeouts)) {
            throw LastSetupFailure(m_port);
        }
        m_timeouts = timeouts;
        m_kind = LineKindOfPort(m_port);
    }

    void SetTimeouts(COMMTIMEOUTS timeouts) {
        if (timeouts == m_timeouts) {
            return;
        }
        if (!Win32Calls().setCommTimeouts(m_handle, &timeouts)) {
            const DWORD code = ::GetLastError();
            throw SetupFailure(m_port, "тайм-ауты не приняты: " + SystemText(code), Code(code));
        }
        m_timeouts = timeouts;
    }

    // The driver's count of bytes it has still to send; 0 where it cannot tell.
    std::size_t OutputQueue() {
        COMSTAT status{};
        if (!::ClearCommError(m_handle, nullptr, &status)) {
            return 0;
        }
        return status.cbOutQue;
    }

    // One byte, waiting at most `timeout`; nothing when none came. Throws EComPortExt when the
    // read fails.
    std::optional<std::uint8_t> ReadWithin(std::chrono::milliseconds timeout) {
        COMMTIMEOUTS timeouts = m_timeouts;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant =
            Milliseconds(std::max(timeout, std::chrono::milliseconds(1)));
        SetTimeouts(timeouts);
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
            return std::nullopt;
        }
        return got;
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
    TLineKind m_kind = TLineKind::Unknown;
    // The time-outs the port is set to now.
    COMMTIMEOUTS m_timeouts{};
};

}  // namespace

TWin32Calls& Win32Calls() {
    static TWin32Calls calls{::WriteFile, ::SetCommTimeouts};
    return calls;
}

std::string DefaultPortName() {
    return "COM1";
}

std::unique_ptr<TSerialLink> MakeLocalPort(const std::string& port) {
    return std::make_unique<Win32ComPort>(port);
}

}  // namespace lumara
