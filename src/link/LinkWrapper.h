#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/SerialLink.h"

namespace lumara {

// A link that passes every operation on to another: what wraps a link (one that counts what is
// sent, one that changes its kind with its port, a test's watching one) overrides only what it
// adds to. The inner link outlives the wrapper, or is replaced through SetInner.
class TLinkWrapper : public TSerialLink {
public:
    explicit TLinkWrapper(TSerialLink& inner) : m_inner(&inner) {}

    std::string Port() const override { return m_inner->Port(); }
    void SetPort(const std::string& port) override { m_inner->SetPort(port); }
    bool Connected() const override { return m_inner->Connected(); }
    void SetSynchronous() override { m_inner->SetSynchronous(); }
    void Open() override { m_inner->Open(); }
    void RaiseDtrRts() override { m_inner->RaiseDtrRts(); }
    std::vector<std::string> TakeNotes() override { return m_inner->TakeNotes(); }
    void Purge() override { m_inner->Purge(); }
    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        return m_inner->SendBlock(block);
    }
    void Close() noexcept override { m_inner->Close(); }

protected:
    TSerialLink& Inner() const { return *m_inner; }
    void SetInner(TSerialLink& inner) { m_inner = &inner; }

private:
    TSerialLink* m_inner;
};

}  // namespace lumara
