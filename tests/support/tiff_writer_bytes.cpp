/*
 * Gets the file's bytes by writing it to a temporary directory and reading it back before that
 * goes.
 */
#include <stdexcept>

#include "support/support.h"
#include "support/tiff_writer.h"

namespace support {

std::vector<uint8_t> TiffFile::bytes() const
{
    TempDir dir;
    const auto path = dir / "written.tif";
    if (!write(path))
        throw std::runtime_error("libtiff cannot write " + path.string());
    return read_bytes(path);
}

}  // namespace support
