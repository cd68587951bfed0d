#include "support/support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/host_datatypes.h"
#include "store/pixels.h"
#include "support/store_check.h"

extern char** environ;

namespace support {

std::filesystem::path source_dir()
{
    return KALVORY_SOURCE_DIR;
}

std::filesystem::path corpus_dir()
{
    if (const char* set = std::getenv("KALVORY_CORPUS"))
        return set;
    return source_dir().parent_path() / "shared" / "corpus";
}

std::filesystem::path kalvory_binary()
{
    return KALVORY_BINARY;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvory-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CommandResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    CommandResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; e++)
        env_strings.emplace_back(*e);
    for (const auto& extra : environment) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env_strings.push_back(extra);
    }
    std::vector<char*> env;
    for (auto& e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    char buffer[65536];
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (auto& fd : fds) {
            if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                open_pipes--;
            } else if (&fd == &fds[0]) {
                result.out.insert(result.out.end(), buffer, buffer + got);
            } else {
                result.err.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kib = usage.ru_maxrss;
    return result;
}

bool have_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

namespace {

// Reads the next header token of a Netpbm file, skipping white space and comments.
std::optional<std::string> token(std::span<const uint8_t> bytes, size_t& at)
{
    for (;;) {
        while (at < bytes.size() && std::isspace(bytes[at]))
            at++;
        if (at < bytes.size() && bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                at++;
            continue;
        }
        break;
    }
    size_t start = at;
    while (at < bytes.size() && !std::isspace(bytes[at]) && bytes[at] != '#')
        at++;
    if (start == at)
        return std::nullopt;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::optional<uint32_t> number(std::span<const uint8_t> bytes, size_t& at)
{
    auto text = token(bytes, at);
    if (!text || text->empty() || text->size() > 9 || text->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(*text));
}

}  // namespace

std::optional<Image> parse_netpbm(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 3 || bytes[0] != 'P')
        return std::nullopt;
    const char kind = static_cast<char>(bytes[1]);
    size_t at = 2;
    Image image;
    uint32_t depth = 0;
    uint32_t maxval = 255;
    if (kind == '7') {
        for (;;) {
            auto key = token(bytes, at);
            if (!key)
                return std::nullopt;
            if (*key == "ENDHDR")
                break;
            if (*key == "TUPLTYPE") {
                token(bytes, at);
                continue;
            }
            auto value = number(bytes, at);
            if (!value)
                return std::nullopt;
            if (*key == "WIDTH")
                image.width = *value;
            else if (*key == "HEIGHT")
                image.height = *value;
            else if (*key == "DEPTH")
                depth = *value;
            else if (*key == "MAXVAL")
                maxval = *value;
        }
    } else if (kind == '4' || kind == '5' || kind == '6') {
        auto width = number(bytes, at);
        auto height = number(bytes, at);
        if (!width || !height)
            return std::nullopt;
        image.width = *width;
        image.height = *height;
        if (kind != '4') {
            auto value = number(bytes, at);
            if (!value)
                return std::nullopt;
            maxval = *value;
        }
        depth = kind == '6' ? 3 : 1;
    } else {
        return std::nullopt;
    }
    // Exactly one white-space byte ends the header of the older formats; PAM's ENDHDR line ends in a newline.
    at++;
    if (maxval != 255 && kind != '4')
        return std::nullopt;
    if (depth < 1 || depth > 4)
        return std::nullopt;
    const size_t pixels = size_t{image.width} * image.height;
    image.rgba.resize(pixels * 4);
    if (kind == '4') {
        const size_t row_bytes = (image.width + 7) / 8;
        if (bytes.size() - at < row_bytes * image.height)
            return std::nullopt;
        for (uint32_t y = 0; y < image.height; y++)
            for (uint32_t x = 0; x < image.width; x++) {
                bool black = (bytes[at + y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
                uint8_t* p = &image.rgba[(size_t{y} * image.width + x) * 4];
                p[0] = p[1] = p[2] = black ? 0 : 255;
                p[3] = 255;
            }
        return image;
    }
    if (bytes.size() - at < pixels * depth)
        return std::nullopt;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* s = &bytes[at + i * depth];
        uint8_t* p = &image.rgba[i * 4];
        if (depth <= 2) {
            p[0] = p[1] = p[2] = s[0];
            p[3] = depth == 2 ? s[1] : 255;
        } else {
            p[0] = s[0];
            p[1] = s[1];
            p[2] = s[2];
            p[3] = depth == 4 ? s[3] : 255;
        }
    }
    return image;
}

Decoded decode_bytes(std::span<const uint8_t> bytes, const host::Limits& limits)
{
    Decoded decoded;
    const host::Format* format = nullptr;
    // A reader may rearrange the file it is given; the caller's bytes stay as they are.
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    decoded.error = host::recognise_and_load(file, limits, decoded.picture, format);
    if (format != nullptr)
        decoded.format = format->name;
    if (decoded.error == host::Error::none) {
        if (const auto fault = store_fault(decoded.picture, limits.max_pixels))
            ADD_FAILURE() << (format != nullptr ? format->name : "?") << " picture: " << *fault;
        host::Bytes rgba = host::to_rgba(decoded.picture);
        decoded.image.width = decoded.picture.width;
        decoded.image.height = decoded.picture.height;
        decoded.image.rgba.assign(rgba.data(), rgba.data() + rgba.size());
    }
    return decoded;
}

Decoded decode_file(const std::filesystem::path& path, const host::Limits& limits)
{
    return decode_bytes(read_bytes(path), limits);
}

namespace {

bool known_failure(host::Error error)
{
    switch (error) {
    case host::Error::no_such_file:
    case host::Error::not_readable:
    case host::Error::not_a_picture:
    case host::Error::corrupt:
    case host::Error::unsupported:
    case host::Error::too_large:
    case host::Error::no_memory: return true;
    default: return false;
    }
}

std::string check_attempt(std::span<const uint8_t> bytes, const host::Limits& limits)
{
    const Decoded decoded = decode_bytes(bytes, limits);
    if (decoded.error != host::Error::none)
        return known_failure(decoded.error) ? "" : "unknown error " + std::to_string(static_cast<int>(decoded.error));
    return store_fault(decoded.picture, limits.max_pixels).value_or("");
}

}  // namespace

std::string sweep_malformed(std::span<const uint8_t> file, const host::Limits& limits)
{
    std::vector<uint8_t> bytes(file.begin(), file.end());
    for (size_t length = 0; length < file.size(); length++) {
        // A copy of exactly `length` bytes, so that a read past the end is seen by the sanitizer.
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        if (std::string fault = check_attempt(cut, limits); !fault.empty())
            return "truncated to " + std::to_string(length) + " bytes: " + fault;
    }
    for (size_t at = 0; at < bytes.size(); at++) {
        const uint8_t original = bytes[at];
        for (uint8_t changed : {static_cast<uint8_t>(~original), uint8_t{0x00}, uint8_t{0xFF}}) {
            if (changed == original)
                continue;
            bytes[at] = changed;
            std::string fault = check_attempt(bytes, limits);
            bytes[at] = original;
            if (!fault.empty())
                return "byte " + std::to_string(at) + " set to " + std::to_string(changed) + ": " + fault;
        }
    }
    return "";
}

std::string first_difference(const Image& got, const Image& expected)
{
    std::ostringstream out;
    if (got.width != expected.width || got.height != expected.height) {
        out << "size " << got.width << "x" << got.height << ", expected " << expected.width << "x" << expected.height;
        return out.str();
    }
    for (size_t i = 0; i + 3 < got.rgba.size() && i + 3 < expected.rgba.size(); i += 4) {
        if (std::memcmp(&got.rgba[i], &expected.rgba[i], 4) != 0) {
            const size_t pixel = i / 4;
            out << "pixel (" << pixel % got.width << ", " << pixel / got.width << ") is RGBA " << int{got.rgba[i]}
                << "," << int{got.rgba[i + 1]} << "," << int{got.rgba[i + 2]} << "," << int{got.rgba[i + 3]}
                << ", expected " << int{expected.rgba[i]} << "," << int{expected.rgba[i + 1]} << ","
                << int{expected.rgba[i + 2]} << "," << int{expected.rgba[i + 3]};
            return out.str();
        }
    }
    return "no difference";
}

}  // namespace support
