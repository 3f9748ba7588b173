#pragma once

#include <string>
#include <string_view>

#include "Files.h"

namespace lumara::test {

// A maker's key pair made by Debian's minisign (no password), in a folder of its own, and files
// signed with it as a maker signs a release.
class TSigner {
public:
    // Runs `minisign -G`; throws std::runtime_error when minisign is not there or fails.
    TSigner();

    // The public key file (.pub), as an administrator installs it.
    const std::string& PublicKey() const { return m_publicKey; }
    // The key id as minisign shows it, from the public key's comment.
    const std::string& KeyId() const { return m_keyId; }

    // Signs `file` with `minisign -S` into `file`.minisig (`legacy`: the older form, over the
    // file itself rather than its BLAKE2b-512). Throws std::runtime_error when minisign fails.
    void Sign(const std::string& file, const std::string& trustedComment,
              bool legacy = false) const;

private:
    TTempDir m_dir;
    std::string m_publicKey;
    std::string m_secretKey;
    std::string m_keyId;
};

// The signers the signature tests share, each made once for the whole test program (minisign takes
// a moment): the maker, who signs the firmware, and another maker, whose key the bench does not
// trust. A test's fixture takes them by deriving from this.
class TSignedFiles {
public:
    // The trusted comment the maker signs with.
    static constexpr std::string_view kComment = "ЛУМАРА-М, версия 2.4";

    static const TSigner& Maker();
    static const TSigner& Other();
    // Signs `file` by the maker with kComment (`legacy`: minisign's older form).
    static void SignByMaker(const std::string& file, bool legacy = false);
    // The line a run logs for a file the maker signed with kComment, as the operator reads it.
    static std::string MakerSignedLine();
};

}  // namespace lumara::test
