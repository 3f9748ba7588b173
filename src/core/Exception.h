#pragma once

#include <exception>
#include <string>

namespace lumara {

// Base of every error this program raises on purpose. The message is what the operator reads,
// UTF-8 encoded; the update run shows it after "Ошибка: ".
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}

    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// An operating-system call failed. The message carries the code and the system's own text:
// "System Error.  Code: 2." LF "No such file or directory" (POSIX),
// "Win32 Error.  Code: 2." LF "<FormatMessage text>" (Windows).
class EOSError : public Exception {
public:
    EOSError(int code, std::string message) : Exception(std::move(message)), m_code(code) {}
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// Raises EOSError for the last system error of the calling thread (errno / GetLastError()).
[[noreturn]] void RaiseLastOSError();

// Raises EOSError for the given system error code.
[[noreturn]] void RaiseOSError(int code);

// The message text of an error of any kind, as the update run's error trap shows it.
std::string ErrorMessage(const std::exception& error);

// The message as a sentence, as the platform's error box shows it and lumara-flash prints it on
// stderr: a full stop added when its last character's code is above that of the full stop (so
// not after ".", "!", ",", ")", a blank or "-").
std::string WithFullStop(const std::string& message);

}  // namespace lumara
