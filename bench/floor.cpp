// The floor under one run of kalvory: the work that any program doing the same must do, each part timed
// alone in one process. The parts are the reader's decode (with the file read from the page cache), the
// FNV-1a over the RGBA bytes by the fastest kernel this CPU runs (the one put_row uses: the serial loop's
// value, without its chain of multiplies), and writing a file of the PAM's size to the output path.
//   kalvory_floor <picture> <out-path> [repeats]
// prints the median of each part in milliseconds: "decode <ms> fnv1a <ms> write <ms>".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "output/pam.h"
#include "system/read_file.h"

namespace {

// The PAM header kalvory writes for a picture of these dimensions, which the file's size includes.
size_t pam_bytes(uint32_t width, uint32_t height)
{
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    return header.size() + size_t{width} * height * 4;
}

double median_ms(int repeats, const std::function<bool()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; i++) {
        const auto start = std::chrono::steady_clock::now();
        if (!work())
            std::exit(1);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kalvory_floor <picture> <out-path> [repeats]\n");
        return 2;
    }
    const char* picture_path = argv[1];
    const char* out_path = argv[2];
    const int repeats = argc == 4 ? std::max(1, std::atoi(argv[3])) : 11;

    uint32_t width = 0, height = 0;
    const double decode = median_ms(repeats, [&] {
        host::Bytes file;
        host::Picture picture;
        const host::Format* format = nullptr;
        if (host::read_file(picture_path, uint64_t{1} << 31, uint64_t{1} << 31, file) != host::Error::none ||
            host::recognise_and_load(file.span(), host::Limits{}, picture, format) != host::Error::none) {
            std::fprintf(stderr, "kalvory_floor: %s does not decode\n", picture_path);
            return false;
        }
        width = picture.width;
        height = picture.height;
        return true;
    });

    const std::vector<uint8_t> rgba(size_t{width} * height * 4, 0x5a);
    volatile uint32_t sink = 0;
    const double fnv = median_ms(repeats, [&] {
        sink = kalvory::fnv1a(kalvory::FNV_OFFSET_BASIS, rgba.data(), rgba.size());
        return true;
    });

    // Replacing the file each time, in writes of 1 MiB, as kalvory's writer does.
    const std::vector<uint8_t> block(size_t{1} << 20, 0x5a);
    const size_t total = pam_bytes(width, height);
    const double write = median_ms(repeats, [&] {
        const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        size_t done = 0;
        while (done < total) {
            const ssize_t wrote = ::write(fd, block.data(), std::min(block.size(), total - done));
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        return ::close(fd) == 0 && done == total;
    });

    std::printf("decode %.1f fnv1a %.1f write %.1f\n", decode, fnv, write);
    return 0;
}
