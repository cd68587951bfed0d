// GIF's pre-scan: the blocks of the first frame walked over the file's bytes, each image's place, size and
// LZW data found, before giflib is given anything, so that the screen is allocated only for a frame whose
// images the file can pay for. The file's layout is drawn out in gif.cpp.
#include "formats/gif/gif_frame.h"

#include <algorithm>

#include "formats/bounds.h"
#include "formats/endian.h"

namespace host::gif {

namespace {

using endian::le16;

// The logical screen descriptor and the blocks after it.
constexpr size_t SCREEN_FLAGS_AT = 10;
constexpr size_t GLOBAL_TABLE_AT = 13;
constexpr uint8_t TABLE_PRESENT = 0x80;
constexpr uint8_t TABLE_SIZE_BITS = 0x07;
constexpr size_t TABLE_ENTRY_BYTES = 3;
constexpr uint8_t EXTENSION_INTRODUCER = 0x21;
constexpr uint8_t IMAGE_SEPARATOR = 0x2C;
constexpr uint8_t TRAILER = 0x3B;

// The graphic control extension's one sub-block.
constexpr uint8_t GRAPHIC_CONTROL_LABEL = 0xF9;
constexpr uint8_t GRAPHIC_CONTROL_BYTES = 4;
constexpr uint8_t HAS_TRANSPARENT_INDEX = 0x01;
constexpr size_t DELAY_AT = 1;
constexpr size_t TRANSPARENT_INDEX_AT = 3;

// The image descriptor, after its separator.
constexpr size_t DESCRIPTOR_BYTES = 9;
constexpr size_t LEFT_AT = 0;
constexpr size_t TOP_AT = 2;
constexpr size_t WIDTH_AT = 4;
constexpr size_t HEIGHT_AT = 6;
constexpr size_t IMAGE_FLAGS_AT = 8;
// giflib reads codes no wider than a palette index; 12-bit codes are the widest there are.
constexpr uint8_t WIDEST_READ_CODE_SIZE = 8;
constexpr uint8_t WIDEST_CODE_SIZE = 11;

size_t table_bytes(uint8_t flags)
{
    return flags & TABLE_PRESENT ? TABLE_ENTRY_BYTES << ((flags & TABLE_SIZE_BITS) + 1) : 0;
}

// Steps over a chain of sub-blocks, giving the bytes they carry; nullopt when the file ends inside it.
std::optional<uint64_t> skip_sub_blocks(std::span<const uint8_t> file, size_t& at)
{
    uint64_t carried = 0;
    while (at < file.size()) {
        const uint8_t length = file[at++];
        if (length == 0)
            return carried;
        if (file.size() - at < length)
            return std::nullopt;
        at += length;
        carried += length;
    }
    return std::nullopt;
}

// Reads one image's descriptor, table and data from `at`, just past its separator; false when the file
// ends inside it. An image of no size ends the frame before its data.
bool scan_image(std::span<const uint8_t> file, size_t& at, FrameImage& image)
{
    if (file.size() - at < DESCRIPTOR_BYTES)
        return false;
    const std::span<const uint8_t> descriptor = file.subspan(at, DESCRIPTOR_BYTES);
    image.left = le16(descriptor, LEFT_AT);
    image.top = le16(descriptor, TOP_AT);
    image.width = le16(descriptor, WIDTH_AT);
    image.height = le16(descriptor, HEIGHT_AT);
    at += DESCRIPTOR_BYTES;
    if (image.width == 0 || image.height == 0)
        return true;
    const size_t table = table_bytes(descriptor[IMAGE_FLAGS_AT]);
    if (file.size() - at <= table)
        return false;
    at += table;
    image.code_size = file[at++];
    image.data_at = at;
    const auto data = skip_sub_blocks(file, at);
    image.data_bytes = data.value_or(0);
    return data.has_value();
}

}  // namespace

// Walks the blocks of the first frame as giflib will, taking each image's place and size and the control
// block that goes with it. The walk stops at the frame's end, at the trailer, or at a byte that opens no
// block (giflib stops there too: after a whole image, the file is taken as ending).
Frame read_frame(std::span<const uint8_t> file)
{
    Frame frame;
    size_t at = GLOBAL_TABLE_AT + table_bytes(file[SCREEN_FLAGS_AT]);
    std::optional<uint8_t> transparent;
    bool delayed = false;
    while (at < file.size() && file[at] != TRAILER) {
        const uint8_t introducer = file[at++];
        if (introducer == EXTENSION_INTRODUCER) {
            if (at == file.size()) {
                frame.cut = true;
                return frame;
            }
            const uint8_t label = file[at++];
            // giflib takes a control block only when its sub-block has exactly its four bytes.
            if (label == GRAPHIC_CONTROL_LABEL && file.size() - at > GRAPHIC_CONTROL_BYTES &&
                file[at] == GRAPHIC_CONTROL_BYTES) {
                const std::span<const uint8_t> control = file.subspan(at + 1, GRAPHIC_CONTROL_BYTES);
                transparent.reset();
                if (control[0] & HAS_TRANSPARENT_INDEX)
                    transparent = control[TRANSPARENT_INDEX_AT];
                delayed = le16(control, DELAY_AT) > 0;
            }
            if (!skip_sub_blocks(file, at)) {
                frame.cut = true;
                return frame;
            }
        } else if (introducer == IMAGE_SEPARATOR) {
            FrameImage image{.transparent = transparent, .delayed = delayed};
            if (!scan_image(file, at, image)) {
                frame.cut = true;
                return frame;
            }
            frame.images.push_back(image);
            if (image.delayed || image.width == 0 || image.height == 0)
                return frame;
            transparent.reset();
            delayed = false;
        } else {
            return frame;  // a byte that opens no block: giflib takes the file as ending before it
        }
    }
    // The trailer, or the end of a file without one at a block boundary: what the frame holds is whole.
    return frame;
}

// Whether the first `count` images of the frame give only LZW codes that name strings, up to their last
// pixels. Walked only when the frame is to be refused: a code that names no string makes the file corrupt
// whatever else is wrong after it, and otherwise the decoder finds it.
bool codes_defined(std::span<const uint8_t> file, const Frame& frame, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const FrameImage& image = frame.images[i];
        if (image.width != 0 && image.height != 0 &&
            !lzw_codes_defined(file, image.data_at, image.code_size, uint64_t{image.width} * image.height))
            return false;
    }
    return true;
}

// The checks on the frame before the screen is allocated: each image's code size and whether its data is
// all there, each image's pixels against its data, and the screen against the area the images cover.
Error check_frame(std::span<const uint8_t> file, const Frame& frame, uint32_t width, uint32_t height)
{
    if (frame.images.empty())
        return Error::corrupt;  // no image, no picture
    if (frame.cut)
        return Error::corrupt;
    uint64_t covered = 0;
    for (size_t i = 0; i < frame.images.size(); i++) {
        const FrameImage& image = frame.images[i];
        if (image.width == 0 || image.height == 0)
            continue;
        if (image.code_size > WIDEST_READ_CODE_SIZE) {
            const Error error = image.code_size <= WIDEST_CODE_SIZE ? Error::unsupported : Error::corrupt;
            return codes_defined(file, frame, i) ? error : Error::corrupt;
        }
        const uint64_t pixels = uint64_t{image.width} * image.height;
        if (Error error = bounds::check(pixels, bounds::gif_image_pixels(image.data_bytes, image.code_size));
            error != Error::none)
            return codes_defined(file, frame, i + 1) ? error : Error::corrupt;
        const uint64_t across = image.left < width ? std::min(image.width, width - image.left) : 0;
        const uint64_t down = image.top < height ? std::min(image.height, height - image.top) : 0;
        covered += across * down;
    }
    const uint64_t screen = uint64_t{width} * height;
    const Error error = bounds::check(screen, bounds::gif_screen_pixels(std::min(covered, screen)));
    return error == Error::none || codes_defined(file, frame, frame.images.size()) ? error : Error::corrupt;
}

}  // namespace host::gif
