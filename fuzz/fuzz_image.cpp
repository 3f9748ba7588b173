// The firmware loader against a plain reference of its rules: any file content, the same image,
// the same short reads, the same first bad character, the same chain verdict.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FirmwareImage.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two characters as the loader takes them: cut at a NUL, "$" put in front unless there is one,
// then "$" and hex digits or nothing.
std::uint8_t ReferencePair(char a, char b) {
    std::string text;
    if (a != '\0') {
        text += a;
        if (b != '\0')
            text += b;
    }
    if (text.find('$') == std::string::npos)
        text = "$" + text;
    if (text.size() < 2 || text[0] != '$')
        return 0;
    unsigned value = 0;
    for (std::size_t k = 1; k < text.size(); ++k) {
        const int d = Hex(text[k]);
        if (d < 0)
            return 0;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint8_t>(value);
}

bool ReferenceChain(const std::vector<std::uint8_t>& image) {
    std::uint64_t pos = 0;
    while (pos < image.size()) {
        if (pos + 1 == image.size())
            return false;
        pos += (std::uint64_t{image[pos]} << 8 | image[pos + 1]) + 2;
        if (pos > image.size())
            return false;
    }
    return true;
}

// The file each input is written to, removed when the fuzzer ends.
struct TInputFile {
    std::string path = "/dev/shm/lumara-fuzz-image-" + std::to_string(::getpid()) + ".hex";
    ~TInputFile() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TInputFile input;
    const std::string& path = input.path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    // The reading ends with the pair of the first bad character: the image after it stays zero,
    // and an odd last character is then never reached.
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<std::uint8_t> expected(size / 2);
    std::uint64_t firstInvalid = 0;
    for (std::size_t i = 0; i + 1 < size && firstInvalid == 0; i += 2) {
        expected[i / 2] = ReferencePair(text[i], text[i + 1]);
        if (Hex(text[i]) < 0 || Hex(text[i + 1]) < 0) {
            firstInvalid = Hex(text[i]) < 0 ? i + 1 : i + 2;
        }
    }

    lumara::TOpenedImage opened = lumara::OpenImageFile(path);
    int shortReads = 0;
    lumara::ReadImageFile(opened, [&](std::string_view) { ++shortReads; });
    const auto& image = *opened.image;
    if (opened.charCount != size)
        std::abort();
    if (std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.end()) != expected)
        std::abort();
    if (shortReads != (firstInvalid == 0 ? static_cast<int>(size % 2) : 0))
        std::abort();
    if (image.firstInvalidChar != firstInvalid)
        std::abort();
    bool chainOk = true;
    try {
        lumara::CheckBlockChain(image);
    } catch (const lumara::EImageStructure&) {
        chainOk = false;
    }
    if (chainOk != ReferenceChain(expected))
        std::abort();
    return 0;
}
