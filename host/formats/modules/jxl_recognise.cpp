// JPEG XL by its signature: the bare codestream's FF 0A or the container's "JXL " box.
// Recognition stays in the host, so that probing a file never opens the reader's module.
#include <cstring>

#include "formats/formats.h"

namespace host {

namespace {

constexpr uint8_t CODESTREAM_SIGNATURE[] = {0xFF, 0x0A};
constexpr uint8_t CONTAINER_SIGNATURE[] = {0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

}  // namespace

bool jxl_recognise(std::span<const uint8_t> file)
{
    return (file.size() >= sizeof CODESTREAM_SIGNATURE &&
            std::memcmp(file.data(), CODESTREAM_SIGNATURE, sizeof CODESTREAM_SIGNATURE) == 0) ||
           (file.size() >= sizeof CONTAINER_SIGNATURE &&
            std::memcmp(file.data(), CONTAINER_SIGNATURE, sizeof CONTAINER_SIGNATURE) == 0);
}

}  // namespace host
