// Writes the decompression bombs that the benchmark times kalvory refusing: tiny files that claim
// 65535 x 65535 pixels.
#include <cstdio>
#include <string>
#include <vector>

#include "support/bombs.h"

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bombs <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!write(folder + "/bomb.png", support::png_bomb(65535, 65535)) ||
        !write(folder + "/bomb.iff", support::ilbm_bomb(65535, 65535))) {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
