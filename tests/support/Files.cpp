/*
 * Gives a test a folder of its own and moves whole files in and out of it in binary mode, so their
 * bytes, line ends included, stay as they are.
 */
#include "Files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lumara::test {

TTempDir::TTempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const auto candidate = base / ("lumara-test-" + std::to_string(random()));
        // create_directory returns false for a name already there, so a folder made by someone
        // else is never taken over and later removed.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
        }
    }
    if (m_path.empty()) {
        throw std::runtime_error("no temporary folder in " + base.string());
    }
}

TTempDir::~TTempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TTempDir::Write(const std::string& name, const std::string& content) const {
    const auto file = m_path / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lumara::test
