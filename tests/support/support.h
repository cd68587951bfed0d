// Shared test support: paths, files, child processes, Netpbm parsing, and decoding through the host readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/picture.h"
#include "support/fnv.h"

namespace support {

std::filesystem::path source_dir();
// ../shared/corpus beside the checkout, or $KALVORY_CORPUS.
std::filesystem::path corpus_dir();
// The kalvory binary of this build.
std::filesystem::path kalvory_binary();

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A fresh directory, removed with everything in it when this goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;       // the exit status, or 128 + the signal
    long max_rss_kib = 0;  // the child's peak resident memory
    std::vector<uint8_t> out;
    std::string err;
    std::string text() const { return {out.begin(), out.end()}; }
};

// Runs a program (found on PATH) with these arguments, no shell between. `environment` entries
// ("NAME=value") are added to this process's own.
CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// True when a program of that name is on PATH.
bool have_program(const std::string& name);

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

// A Netpbm image (P4, P5, P6 or P7 with maxval 255) as RGBA; PBM black is 0, white 255.
std::optional<Image> parse_netpbm(std::span<const uint8_t> bytes);

// Decodes a file through the host readers, as the picture class would, and gives its RGBA. A picture that
// breaks the store's rules (support/store_check.h) fails the test that decoded it.
struct Decoded {
    host::Error error = host::Error::none;
    const char* format = nullptr;
    host::Picture picture;
    Image image;
};
Decoded decode_file(const std::filesystem::path& path, const host::Limits& limits = {});
Decoded decode_bytes(std::span<const uint8_t> bytes, const host::Limits& limits = {});

// fnv1a (support/fnv.h) is the one checksum oracle.

// Decodes every truncation of `file` and every one-byte change of it (each byte flipped in every bit at
// once, and each byte set to 0x00 and 0xFF), with `limits` capping what a claimed size may cost. Each
// attempt must either fail with one of the framework's codes or give a picture that keeps the store's
// rules (support/store_check.h). Returns a description of the first attempt that did neither, or "" when all
// passed. Crashes and out-of-bounds reads are left to the sanitizers of the test build.
std::string sweep_malformed(std::span<const uint8_t> file, const host::Limits& limits = {1u << 20});

// Where two images first differ, for a readable failure message.
std::string first_difference(const Image& got, const Image& expected);

}  // namespace support
