#include "Trust.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Crypto.h"
#include "OSErrorText.h"

namespace lumara::trust {
namespace {

namespace fs = std::filesystem;

// A path from UTF-8, whatever the system's narrow encoding.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsKeyFileName(const fs::path& path) {
    std::string extension = Utf8Of(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return extension == ".pub";
}

// Reads and parses one key file; what is wrong goes to `problems`.
void TakeKeyFile(const std::string& file, TTrustedKeys& trusted) {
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

std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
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
    return "mismatch";
}

const TTrustedKey* TTrustedKeys::Find(const TKeyId& id) const noexcept {
    for (const auto& key : keys) {
        if (key.key.id == id) {
            return &key;
        }
    }
    return nullptr;
}

std::string ReadSmallFile(const std::string& path, std::uint64_t maxSize) {
    std::error_code error;
    const fs::path name = PathOf(path);
    const fs::file_status status = fs::status(name, error);
    if (status.type() == fs::file_type::not_found) {
        throw Exception("нет такого файла");
    }
    if (error) {
        throw Exception(TrimSystemText(error.message()));
    }
    if (status.type() != fs::file_type::regular) {
        throw Exception("не обычный файл");
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        throw Exception(TrimSystemText(std::generic_category().message(errno)));
    }
    // One byte more than allowed tells a file that is too large, without reading the rest.
    std::string text(static_cast<std::size_t>(maxSize) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw Exception("ошибка чтения");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxSize) {
        throw EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    }
    return text;
}

TTrustedKeys LoadTrustedKeys(const std::string& folder, const std::vector<std::string>& files) {
    TTrustedKeys trusted;
    std::error_code error;
    const fs::path place = PathOf(folder);
    if (!folder.empty() && fs::exists(place, error)) {
        std::vector<std::string> found;
        fs::directory_iterator entries(place, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            if (IsKeyFileName(entries->path())) {
                found.push_back(Utf8Of(entries->path()));
            }
        }
        if (error) {
            trusted.problems.push_back("папка доверенных ключей " + folder +
                                       " не читается: " + TrimSystemText(error.message()));
        }
        std::sort(found.begin(), found.end());
        for (const auto& file : found) {
            TakeKeyFile(file, trusted);
        }
    } else if (error) {
        trusted.problems.push_back("папка доверенных ключей " + folder +
                                   " не читается: " + TrimSystemText(error.message()));
    }
    for (const auto& file : files) {
        TakeKeyFile(file, trusted);
    }
    return trusted;
}

std::string SignaturePath(const std::string& file) {
    return file + ".minisig";
}

std::string SignedLine(const TSignatureVerdict& verdict) {
    return "Подпись производителя верна: ключ " + verdict.keyId + ", «" +
           Printable(verdict.trustedComment) + "»";
}

// What the signature is over: the BLAKE2b-512 of the file (minisign's default), or the file's
// bytes themselves (its legacy form), which are then kept until the end.
class TSignatureCheck::TDigest {
public:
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
            m_message.insert(m_message.end(), data, data + bytes.size());
        }
    }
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

TSignatureCheck::TSignatureCheck(const TTrustedKeys& trusted, const std::string& file) {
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
    m_keyId = KeyIdText(m_signature.keyId);
    const TTrustedKey* key = trusted.Find(m_signature.keyId);
    if (key == nullptr) {
        throw ESignature(TRefusal::UntrustedKey,
                         "файл подписан ключом " + m_keyId + ", которому здесь не доверяют",
                         m_keyId);
    }
    m_key = key->key.key;
    m_digest = std::make_unique<TDigest>(m_signature.prehashed);
}

TSignatureCheck::~TSignatureCheck() = default;

void TSignatureCheck::Add(std::span<const char> bytes) {
    if (!bytes.empty()) {
        m_digest->Add(bytes);
    }
}

TSignatureVerdict TSignatureCheck::Finish() {
    const std::vector<std::uint8_t> message = m_digest->Message();
    if (!VerifyEd25519(m_key, message, m_signature.signature)) {
        throw ESignature(TRefusal::Mismatch,
                         "подпись не сходится с файлом: файл изменён после того, как его подписали",
                         m_keyId);
    }
    // The trusted comment is signed together with the signature itself.
    std::vector<std::uint8_t> commented(m_signature.signature.begin(), m_signature.signature.end());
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
