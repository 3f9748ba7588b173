#pragma once

namespace lumara::test {

// Keeps a copy of `value` and puts it back when it goes: a table of system calls that a test
// fills with functions of its own, say.
template <class T>
class TRestored {
public:
    explicit TRestored(T& value) : m_value(value), m_saved(value) {}
    ~TRestored() { m_value = m_saved; }
    TRestored(const TRestored&) = delete;
    TRestored& operator=(const TRestored&) = delete;

private:
    T& m_value;
    T m_saved;
};

}  // namespace lumara::test
