#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "SerialLink.h"
#include "UpdateRun.h"

namespace lumara::test {

// A link whose device answers from a script: each entry is the reply to one send of a block,
// std::nullopt for silence. Past the end of the script every block is accepted.
class TScriptedLink final : public TSerialLink {
public:
    std::deque<std::optional<std::uint8_t>> replies;
    std::vector<std::vector<std::uint8_t>> sends;  // every Write, as written
    std::vector<std::string> calls;                // operations in order
    bool failOpen = false;
    bool failDtr = false;
    bool connected = false;
    std::string port = "COM1";
    std::function<void()> onWrite;  // runs inside each Write
    std::size_t queued = 0;         // what QueuedBytes reports: bytes the driver still holds
    std::vector<std::chrono::milliseconds> readTimeouts;  // every ReadByte's time-out

    std::string Port() const override { return port; }
    void SetPort(const std::string& name) override { port = name; }
    bool Connected() const override { return connected; }
    void SetSynchronous() override { calls.push_back("sync"); }
    void Open() override {
        calls.push_back("open");
        if (failOpen) {
            throw EComPortExt("Не удалось открыть порт " + port);
        }
        connected = true;
    }
    void RaiseDtrRts() override {
        calls.push_back("dtr-rts");
        if (failDtr) {
            throw EComPortExt("Не удалось установить линию DTR порта " + port);
        }
    }
    void Purge() override { calls.push_back("purge"); }
    std::size_t Write(std::span<const std::uint8_t> bytes) override {
        calls.push_back("write");
        if (!connected) {
            return 0;
        }
        sends.emplace_back(bytes.begin(), bytes.end());
        if (onWrite) {
            onWrite();
        }
        return bytes.size();
    }
    std::size_t QueuedBytes() override {
        calls.push_back("queued");
        return queued;
    }
    std::size_t ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) override {
        calls.push_back("read");
        readTimeouts.push_back(timeout);
        byte = 0xFF;
        if (replies.empty()) {
            byte = 0x11;
            return 1;
        }
        const auto reply = replies.front();
        replies.pop_front();
        if (!reply) {
            return 0;
        }
        byte = *reply;
        return 1;
    }
    void Close() noexcept override {
        calls.push_back("close");
        connected = false;
    }
};

// A window that records what the run did to it.
class TRecordingView final : public TUpdateView {
public:
    std::string fileName;
    std::vector<std::string> log;
    std::vector<bool> startEnabled;  // every change, in order
    bool progressShown = false;
    std::uint64_t progressMax = 100;
    std::optional<std::uint64_t> progress;
    std::vector<std::uint64_t> progressSteps;
    int pumps = 0;
    std::function<void()> onPump;

    void Log(std::string_view line) override { log.emplace_back(line); }
    std::string FileName() override { return fileName; }
    void SetStartEnabled(bool enabled) override { startEnabled.push_back(enabled); }
    void SetProgressMax(std::uint64_t maximum) override { progressMax = maximum; }
    void ShowProgress() override { progressShown = true; }
    void ProcessMessages() override {
        ++pumps;
        if (onPump) {
            onPump();
        }
    }
    void SetProgress(std::uint64_t position) override {
        progress = position;
        progressSteps.push_back(position);
    }
};

// A file in a fresh temporary folder, removed with the fixture.
class TTempDir {
public:
    TTempDir() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const auto candidate = base / ("lumara-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
            }
        }
        if (m_path.empty()) {
            throw std::runtime_error("no temporary folder in " + base.string());
        }
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& content) const {
        const auto file = m_path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

// Bytes from a string of hex digits, for expectations.
inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The whole content of a file.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image's bytes as a plain vector, for comparisons.
inline std::vector<std::uint8_t> Plain(const TImageBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace lumara::test
