#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "Minisign.h"

namespace lumara::trust {

// Why a firmware file was refused, one stable name each for the run's record.
enum class TRefusal {
    NoSignature,       // "unsigned": no signature file beside it
    UntrustedKey,      // "untrusted-key": signed by a key this bench does not trust
    Mismatch,          // "mismatch": the signature is not of these bytes (or of this comment)
    BadSignatureFile,  // "bad-signature": the signature file cannot be read or parsed
    BadKey,            // "bad-key": a trusted key's file cannot be read or parsed
};
std::string_view RefusalName(TRefusal reason) noexcept;

// A firmware file refused by the signature check; the message says why, as the run logs it.
class ESignature : public Exception {
public:
    ESignature(TRefusal reason, std::string message, std::optional<std::string> keyId = {})
        : Exception(std::move(message)), m_reason(reason), m_keyId(std::move(keyId)) {}
    TRefusal Reason() const noexcept { return m_reason; }
    // The key id the signature names, when it was read that far.
    const std::optional<std::string>& KeyId() const noexcept { return m_keyId; }

private:
    TRefusal m_reason;
    std::optional<std::string> m_keyId;
};

struct TTrustedKey {
    TPublicKey key;
    std::string file;  // where it was read from
};

// The keys a bench trusts: those installed in its folder and those named for one run.
struct TTrustedKeys {
    std::vector<TTrustedKey> keys;
    // Each key file that could not be read or parsed, said whole ("файл ключа … не читается: …").
    std::vector<std::string> problems;

    // Whether a firmware file must carry a trusted signature: a key is trusted, or a file meant
    // as one could not be taken (a broken key never turns the check off).
    bool Required() const noexcept { return !keys.empty() || !problems.empty(); }
    const TTrustedKey* Find(const TKeyId& id) const noexcept;
};

// The folder an administrator installs this machine's trusted keys in: /etc/lumara/trusted-keys
// on Linux, the program's own folder's "trusted-keys" on Windows (under Program Files, which only
// administrators can write, once installed). Throws lumara::Exception with the system's text when
// it cannot be found (on Windows the program's own file not known).
std::string TrustedKeyFolder();

// Every "*.pub" file of `folder` (a folder that does not exist holds none), in the order of their
// names, then each of `files`. Never throws: what cannot be read or parsed goes to `problems`, and
// so does anything else in the folder (a key saved under another name is not a key taken), a
// folder that is a link to nothing, and two different keys under one key id.
TTrustedKeys LoadTrustedKeys(const std::string& folder, const std::vector<std::string>& files = {});

// The keys installed on this machine, in the folder `folder` finds (TrustedKeyFolder), then each
// of `files`, as LoadTrustedKeys takes them. A folder that cannot be found is a problem ("папка
// доверенных ключей не найдена: …"), as a key file that cannot be read is: the keys meant are
// not taken, and every firmware file is refused.
TTrustedKeys LoadInstalledKeys(const std::vector<std::string>& files = {},
                               const std::function<std::string()>& folder = TrustedKeyFolder);

// A file larger than what it is read for could be: not read, and not what it is meant to be.
class EFileTooLarge : public Exception {
public:
    using Exception::Exception;
};

// The file that was to be read is not there.
class ENoSuchFile : public Exception {
public:
    ENoSuchFile() : Exception("нет такого файла") {}
};

// The file whole when it is a regular file of at most `maxSize` bytes, read through one handle
// that is looked at once open (OpenRegularFile, TrustFiles.h): a FIFO or a device put in its place
// is neither waited on nor read. Throws EFileTooLarge ("больше N байт") for a larger one, which is
// not read, ENoSuchFile when there is none, and lumara::Exception with the reason when it cannot
// be read: the system's text, "не обычный файл".
std::string ReadSmallFile(const std::string& path, std::uint64_t maxSize);

// Where a firmware file's signature lies: the file's name with ".minisig" after it.
std::string SignaturePath(const std::string& file);

// The largest file a signature of minisign's legacy form (`minisign -S -l`, over the file itself)
// is checked for: libgcrypt takes at most 64 KiB of a message into its Ed25519. A larger file is
// refused, to be signed in minisign's default form.
inline constexpr std::uint64_t kMaxLegacySigned = 60 * 1024;

// A signature found good.
struct TSignatureVerdict {
    std::string keyId;           // as minisign shows it
    std::string trustedComment;  // as signed
};

// The run's line for a good signature: "Подпись производителя верна: ключ <id>, «<comment>»", the
// comment's control characters shown as blanks so that it stays one line.
std::string SignedLine(const TSignatureVerdict& verdict);

// One firmware file's signature check, fed with the file's bytes as they are read, so that what
// is checked is exactly what is then parsed and sent.
class TSignatureCheck {
public:
    // Reads the signature of `file` (SignaturePath), of `fileSize` bytes, and finds its key among
    // `trusted`. Throws ESignature: a problem of `trusted` (the first), no signature file, one
    // that cannot be read or parsed, a key that is not trusted, a legacy signature of a file
    // larger than kMaxLegacySigned.
    TSignatureCheck(const TTrustedKeys& trusted, const std::string& file, std::uint64_t fileSize);
    ~TSignatureCheck();
    TSignatureCheck(const TSignatureCheck&) = delete;
    TSignatureCheck& operator=(const TSignatureCheck&) = delete;

    // The next bytes of the file, in order.
    void Add(std::span<const char> bytes);
    // Throws ESignature (TRefusal::Mismatch) unless the signature and its trusted comment are the
    // key's over the bytes added.
    TSignatureVerdict Finish();

private:
    class TDigest;
    TSignatureFile m_signature;
    TEd25519Key m_key{};
    std::string m_keyId;
    std::unique_ptr<TDigest> m_digest;
};

}  // namespace lumara::trust
