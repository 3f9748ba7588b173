/*
 * Runs minisign as a child process to make key pairs and sign files, with each signer's keys and
 * the tool's output kept in that signer's own folder. The shared signers are made on first use and
 * kept, so a key id stays the same through the run.
 */
#include "Signer.h"

#include <stdexcept>

#include "Process.h"

namespace lumara::test {
namespace {

void Run(const std::vector<std::string>& argv, const TTempDir& dir) {
    TProcess minisign(argv, dir.File("minisign.out"), dir.File("minisign.err"));
    if (minisign.Wait() != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + minisign.Err());
    }
}

}  // namespace

// m_dir is declared ahead of the two paths, so the folder exists when they are built from it.
TSigner::TSigner() : m_publicKey(m_dir.File("maker.pub")), m_secretKey(m_dir.File("maker.key")) {
    Run({"minisign", "-G", "-W", "-p", m_publicKey, "-s", m_secretKey}, m_dir);
    // "untrusted comment: minisign public key 14F44F16E4DBFB7A"
    const std::string text = ReadWholeFile(m_publicKey);
    const std::string first = text.substr(0, text.find('\n'));
    // The id is what follows the line's last space, here 14F44F16E4DBFB7A. Without a space, npos +
    // 1 wraps to 0 and the whole line is taken.
    m_keyId = first.substr(first.rfind(' ') + 1);
}

void TSigner::Sign(const std::string& file, const std::string& trustedComment, bool legacy) const {
    std::vector<std::string> argv{"minisign", "-S", "-s", m_secretKey,
                                  "-m",       file, "-t", trustedComment};
    if (legacy) {
        argv.push_back("-l");
    }
    Run(argv, m_dir);
}

const TSigner& TSignedFiles::Maker() {
    static const TSigner maker;
    return maker;
}

const TSigner& TSignedFiles::Other() {
    static const TSigner other;
    return other;
}

void TSignedFiles::SignByMaker(const std::string& file, bool legacy) {
    Maker().Sign(file, std::string(kComment), legacy);
}

std::string TSignedFiles::MakerSignedLine() {
    return "Подпись производителя верна: ключ " + Maker().KeyId() + ", «" + std::string(kComment) +
           "»";
}

}  // namespace lumara::test
