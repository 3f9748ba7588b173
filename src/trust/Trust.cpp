/*
 * Decides whether a file carries a good signature by a trusted key. Key loading gathers keys and
 * problems in one TTrustedKeys instead of throwing for a bad key file, and a TSignatureCheck
 * refuses to start while that holds a problem. The check then has a fixed order: the constructor
 * reads the signature file and finds its key, Add takes the file's bytes piece by piece in file
 * order, and Finish verifies first the file and then the trusted comment. Refusals are thrown as
 * ESignature with a TRefusal reason.
 */
#include "Trust.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Crypto.h"
#include "OSErrorText.h"
#include "TextWidth.h"
#include "TrustFiles.h"

namespace lumara::trust {
namespace {

namespace fs = std::filesystem;

// A path from UTF-8, whatever the system's narrow encoding.
fs::path PathOf(const std::string& utf8) {
    // A path built from char8_t text is read as UTF-8, while one built from plain char would go
    // through the system's encoding.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsKeyFileName(const fs::path& path) {
    std::string extension = Utf8Of(path.extension());
    // Lowers ASCII letters alone, whatever the locale, so "A.PUB" counts as well. A file named
    // just ".pub" has no extension and does not.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return extension == ".pub";
}

// Reads and parses one key file; what is wrong goes to `problems`.
void TakeKeyFile(const std::string& file, TTrustedKeys& trusted) {
    // EMinisignFormat is itself an Exception, so it has to be caught before the general handler to
    // get its own wording. Exceptions of other kinds pass to LoadTrustedKeys.
    try {
        const std::string text = ReadSmallFile(file, kMaxMinisignFile);
        trusted.keys.push_back({ParsePublicKey(text), file});
    } catch (const EMinisignFormat& error) {
        trusted.problems.push_back("файл ключа " + file +
                                   " — не открытый ключ minisign: " + error.Message());
    } catch (const EFileTooLarge& error) {
        trusted.problems.push_back("файл ключа " + file +
                                   " — не открытый ключ minisign: " + error.Message());
    } catch (const Exception& error) {
        trusted.problems.push_back("файл ключа " + file + " не читается: " + error.Message());
    }
}

// Whether a code point breaks a line or turns the text's direction where a log shows it.
bool BreaksTheLine(char32_t c) {
    // Covers control characters, the Unicode line and paragraph separators, and the marks that set
    // or override text direction.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Puts one space for each such code point and copies the rest unchanged, so "a\nb" is shown as "a
// b". This is for display: the signature is checked over the original text.
std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = DecodeUtf8(text, at, length);
        if (BreaksTheLine(c)) {
            shown += ' ';
        } else {
            shown.append(text, at, length);
        }
    }
    return shown;
}

}  // namespace

std::string_view RefusalName(TRefusal reason) noexcept {
    switch (reason) {
        case TRefusal::NoSignature:
            return "unsigned";
        case TRefusal::UntrustedKey:
            return "untrusted-key";
        case TRefusal::Mismatch:
            return "mismatch";
        case TRefusal::BadSignatureFile:
            return "bad-signature";
        case TRefusal::BadKey:
            return "bad-key";
    }
    // Reached only by a value outside the enumerators.
    return "mismatch";
}

// The pointer leads into `keys` and holds only until that vector changes. LoadTrustedKeys leaves
// one key per id, so its first match is the only one.
const TTrustedKey* TTrustedKeys::Find(const TKeyId& id) const noexcept {
    for (const auto& key : keys) {
        if (key.key.id == id) {
            return &key;
        }
    }
    return nullptr;
}

std::string ReadSmallFile(const std::string& path, std::uint64_t maxSize) {
    const std::unique_ptr<TOpenFile> file = OpenRegularFile(path);
    const auto tooLarge = [maxSize] {
        return EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    };
    // Refuses by the reported size before a buffer is made or a byte read.
    if (file->Size() > maxSize) {
        throw tooLarge();
    }
    // One byte more than allowed tells a file that grew since.
    std::string text(static_cast<std::size_t>(maxSize) + 1, '\0');
    std::size_t have = 0;
    // Read may give fewer bytes than asked, so it is repeated until it gives 0 or the buffer is
    // full. With a limit of 65536 the buffer holds 65537: 65536 bytes pass, 65537 are refused.
    while (have < text.size()) {
        const std::size_t got = file->Read(text.data() + have, text.size() - have);
        if (got == 0) {
            break;
        }
        have += got;
    }
    if (have > maxSize) {
        throw tooLarge();
    }
    text.resize(have);
    return text;
}

// Problems are collected, so one bad file does not keep the others from being read. Their order
// matters: TSignatureCheck reports the first, and a single one is enough for it to refuse.
TTrustedKeys LoadTrustedKeys(const std::string& folder, const std::vector<std::string>& files) {
    TTrustedKeys trusted;
    const auto folderProblem = [&](const std::string& why) {
        trusted.problems.push_back("папка доверенных ключей " + folder + " не читается: " + why);
    };
    try {
        std::error_code error;
        const fs::path place = PathOf(folder);
        // An empty name stands for no folder and is not a problem. The missing case is tested
        // before `error`, because looking up a path that is not there may set that as well.
        const fs::file_status status =
            folder.empty() ? fs::file_status{} : fs::status(place, error);
        if (folder.empty() || status.type() == fs::file_type::not_found) {
            // No folder: none installed; but a link to nothing is a folder meant and not there.
            if (!folder.empty() && fs::is_symlink(fs::symlink_status(place, error))) {
                folderProblem("ссылка ведёт в никуда");
            }
        } else if (error) {
            folderProblem(TrimSystemText(error.message()));
        } else {
            std::vector<std::string> found;
            fs::directory_iterator entries(place, error);
            // On an error the iterator becomes the end and `error` is set. The names found until
            // then are still taken below, next to the folder's problem.
            for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
                found.push_back(Utf8Of(entries->path()));
            }
            if (error) {
                folderProblem(TrimSystemText(error.message()));
            }
            // A directory lists its entries in no set order; sorting keeps the first problem, and
            // the key kept among duplicates, the same from run to run.
            std::sort(found.begin(), found.end());
            for (const auto& file : found) {
                if (IsKeyFileName(PathOf(file))) {
                    TakeKeyFile(file, trusted);
                } else {
                    // A stray entry, a subfolder included, is a problem and so stops signature
                    // checks until it is gone.
                    trusted.problems.push_back(
                        "в папке доверенных ключей лежит " + file +
                        ": это не открытый ключ minisign (.pub), уберите его или переименуйте");
                }
            }
        }
    } catch (const std::exception& error) {
        folderProblem(error.what());
    }
    // Files named one by one come after the folder's, so on a repeated key the folder's entry is
    // the one kept. Each has its own handler, so a failure does not skip the rest.
    for (const auto& file : files) {
        try {
            TakeKeyFile(file, trusted);
        } catch (const std::exception& error) {
            trusted.problems.push_back("файл ключа " + file + " не читается: " + error.what());
        }
    }
    // One key id, one key: a second key under the id of another could only be taken for it.
    std::vector<TTrustedKey> keys;
    for (auto& key : trusted.keys) {
        const auto same = std::find_if(
            keys.begin(), keys.end(), [&](const TTrustedKey& k) { return k.key.id == key.key.id; });
        // The first key under an id stays. The same key met again is dropped silently; a different
        // one is dropped with a problem. `key` is moved from only in the first branch, so its file
        // name is still whole for the message.
        if (same == keys.end()) {
            keys.push_back(std::move(key));
        } else if (same->key.key != key.key.key) {
            trusted.problems.push_back("ключи " + same->file + " и " + key.file +
                                       " разные, а номер у них один: " + KeyIdText(key.key.id));
        }
    }
    trusted.keys = std::move(keys);
    return trusted;
}

TTrustedKeys LoadInstalledKeys(const std::vector<std::string>& files,
                               const std::function<std::string()>& folder) {
    std::string place;
    std::optional<std::string> notFound;
    try {
        // If this throws, `place` stays empty and LoadTrustedKeys takes the named files alone. It
        // would see nothing wrong with that, so the failure is kept in `notFound`.
        place = folder();
    } catch (const std::exception& error) {
        notFound = "папка доверенных ключей не найдена: " + std::string(error.what());
    }
    TTrustedKeys trusted = LoadTrustedKeys(place, files);
    if (notFound) {
        // Goes to the front because the first problem is the one TSignatureCheck reports.
        trusted.problems.insert(trusted.problems.begin(), *notFound);
    }
    return trusted;
}

std::string SignaturePath(const std::string& file) {
    return file + ".minisig";
}

std::string SignedLine(const TSignatureVerdict& verdict) {
    // The comment is free text from the signature file, so it goes through Printable to keep the
    // log entry on one line.
    return "Подпись производителя верна: ключ " + verdict.keyId + ", «" +
           Printable(verdict.trustedComment) + "»";
}

// What the signature is over: the BLAKE2b-512 of the file (minisign's default), or the file's
// bytes themselves (its legacy form), which are then kept until the end.
class TSignatureCheck::TDigest {
public:
    // Whether m_hash is set records the mode for Add and Message.
    explicit TDigest(bool prehashed) {
        if (prehashed) {
            m_hash.emplace();
        }
    }
    void Add(std::span<const char> bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (m_hash) {
            m_hash->Add({data, bytes.size()});
        } else {
            // The legacy form signs the file itself, so all of it has to be in memory. The
            // TSignatureCheck constructor turns down large files before a TDigest is made.
            m_message.insert(m_message.end(), data, data + bytes.size());
        }
    }
    // To be called once, after the last Add: it moves the kept bytes out or finalizes the hash. In
    // the prehashed form the signed message is the 64-byte digest, whatever the file's size.
    std::vector<std::uint8_t> Message() {
        if (!m_hash) {
            return std::move(m_message);
        }
        const auto digest = m_hash->Finish();
        return {digest.begin(), digest.end()};
    }

private:
    std::optional<TBlake2b512> m_hash;
    std::vector<std::uint8_t> m_message;
};

TSignatureCheck::TSignatureCheck(const TTrustedKeys& trusted, const std::string& file,
                                 std::uint64_t fileSize) {
    // Comes before the signature file is looked for: with a key in doubt, even a file signed by
    // another, good key is refused.
    if (!trusted.problems.empty()) {
        throw ESignature(TRefusal::BadKey, trusted.problems.front());
    }
    const std::string path = SignaturePath(file);
    std::string text;
    try {
        text = ReadSmallFile(path, kMaxMinisignFile);
    } catch (const EFileTooLarge& error) {
        throw ESignature(TRefusal::BadSignatureFile,
                         "файл подписи " + path + " повреждён: " + error.Message());
    } catch (const Exception& error) {
        std::error_code missing;
        // Looked up only after the read has failed, to tell an unsigned file from an unreadable
        // signature. The link itself is examined, so a dangling .minisig link counts as present
        // and gives BadSignatureFile.
        if (!fs::exists(fs::symlink_status(PathOf(path), missing))) {
            throw ESignature(TRefusal::NoSignature, "файл не подписан: нет файла подписи " + path);
        }
        throw ESignature(TRefusal::BadSignatureFile,
                         "файл подписи " + path + " не читается: " + error.Message());
    }
    try {
        m_signature = ParseSignatureFile(text);
    } catch (const EMinisignFormat& error) {
        throw ESignature(TRefusal::BadSignatureFile,
                         "файл подписи " + path + " повреждён: " + error.Message());
    }
    // Set before the key is looked up, so that this refusal and the later ones can name the key.
    m_keyId = KeyIdText(m_signature.keyId);
    // The id in the signature file only selects a key; whether that key made the signature is
    // settled in Finish.
    const TTrustedKey* key = trusted.Find(m_signature.keyId);
    if (key == nullptr) {
        throw ESignature(TRefusal::UntrustedKey,
                         "файл подписан ключом " + m_keyId + ", которому здесь не доверяют",
                         m_keyId);
    }
    // Decided from the size the caller gives, before any of the file's bytes are taken.
    if (!m_signature.prehashed && fileSize > kMaxLegacySigned) {
        throw ESignature(TRefusal::BadSignatureFile,
                         "файл подписан подписью старого вида (minisign -l), а она проверяется "
                         "только у файлов до " +
                             std::to_string(kMaxLegacySigned) + " байт: этот в " +
                             std::to_string(fileSize) + " байт нужно подписать заново без -l",
                         m_keyId);
    }
    m_key = key->key.key;
    m_digest = std::make_unique<TDigest>(m_signature.prehashed);
}

// Defined here, where TDigest is complete, as the unique_ptr needs that to delete it.
TSignatureCheck::~TSignatureCheck() = default;

void TSignatureCheck::Add(std::span<const char> bytes) {
    // An empty span may carry a null pointer, so it is not passed on.
    if (!bytes.empty()) {
        m_digest->Add(bytes);
    }
}

// Ends the check and uses up the digest, so it is called once, after the whole file has gone
// through Add. A verdict is returned only when both signatures hold.
TSignatureVerdict TSignatureCheck::Finish() {
    const std::vector<std::uint8_t> message = m_digest->Message();
    if (!VerifyEd25519(m_key, message, m_signature.signature)) {
        throw ESignature(TRefusal::Mismatch,
                         "подпись не сходится с файлом: файл изменён после того, как его подписали",
                         m_keyId);
    }
    // The trusted comment is signed together with the signature itself.
    std::vector<std::uint8_t> commented(m_signature.signature.begin(), m_signature.signature.end());
    // The signature's 64 bytes come first, then the comment without its "trusted comment: "
    // prefix; a 20-byte comment makes 84 bytes. Joining them ties the comment to this signature,
    // so one taken from another signature file does not verify.
    commented.insert(commented.end(), m_signature.trustedComment.begin(),
                     m_signature.trustedComment.end());
    if (!VerifyEd25519(m_key, commented, m_signature.commentSignature)) {
        throw ESignature(TRefusal::Mismatch,
                         "подпись не сходится: её доверенный комментарий изменён после подписи",
                         m_keyId);
    }
    return {m_keyId, m_signature.trustedComment};
}

}  // namespace lumara::trust
