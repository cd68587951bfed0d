// ZSoft PCX: a 128-byte header, run-length encoded scan lines, and for 256-colour pictures a VGA
// palette at the end of the file.
//
//   offset  size  field                       (numbers little-endian)
//   0       1     manufacturer: 0x0A
//   1       1     version: 0, 2, 3, 4 or 5 (5 for 256 colours)
//   2       1     encoding: 1, run-length
//   3       1     bits per pixel, in each plane: 1, 2, 4 or 8
//   4       8     window: xmin, ymin, xmax, ymax, inclusive
//   12      4     horizontal and vertical resolution (not used)
//   16      48    EGA palette: 16 entries of R, G, B
//   64      1     reserved
//   65      1     planes
//   66      2     bytes per line, in each plane
//   68      2     palette info: 1 colour, 2 grey (not used)
//   70      58    screen size and filler
//   128     ...   scan lines, top first: each is every plane's bytes per line, plane after plane
//   end-769 769   256-colour pictures only: 0x0C, then 256 entries of R, G, B
//
// The run-length code: a byte whose top two bits are set is a count (its low six bits) of the byte
// that follows; any other byte stands for itself.
//
// The variants read: 1 bit in 1 to 4 planes, and 2 or 4 bits in one, through the EGA palette (1, 2, 4,
// 8 or 16 colours); 8 bits in one plane through the VGA palette; 8 bits in three planes (red, green,
// blue) and in four (the fourth alpha, as ImageMagick writes it). Indexed pictures stay indexed.
//
// Choices where writers part from the definition, or from each other:
//  - A run may carry on from one scan line into the next. The definition asks for a break at each
//    line's end, and ImageMagick, netpbm and ffmpeg keep it, but older writers did not; a file that
//    keeps it decodes the same either way. A run past the last scan line is still corrupt.
//  - Bytes per line is to be even, but ImageMagick and netpbm write odd counts; any count that holds
//    the line's pixels is taken.
//  - A 2-colour picture whose two palette entries are alike, a palette left unfilled, shows black and
//    white, as netpbm and ffmpeg show it: a picture all of one colour is never what was meant.
//  - Version 3 ("no palette") leaves the colours to the reader's default EGA set, and encoding 0 is
//    no run-length code; both are variants we do not read. 8-bit pictures without their VGA palette
//    are corrupt.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace {

constexpr size_t HEADER_BYTES = 128;
constexpr uint8_t MANUFACTURER = 0x0A;
constexpr size_t VERSION_AT = 1;
constexpr size_t ENCODING_AT = 2;
constexpr size_t BITS_AT = 3;
constexpr size_t WINDOW_AT = 4;
constexpr size_t EGA_PALETTE_AT = 16;
constexpr size_t PLANES_AT = 65;
constexpr size_t BYTES_PER_LINE_AT = 66;

constexpr uint8_t VERSION_NO_PALETTE = 3;
constexpr uint8_t ENCODING_NONE = 0;
constexpr uint8_t ENCODING_RLE = 1;

constexpr uint8_t RUN_FLAGS = 0xC0;
constexpr uint8_t RUN_COUNT_MASK = 0x3F;

constexpr size_t EGA_COLOURS = 16;
constexpr uint8_t VGA_PALETTE_MARKER = 0x0C;
constexpr size_t VGA_COLOURS = 256;
constexpr size_t VGA_PALETTE_BYTES = 1 + 3 * VGA_COLOURS;

struct Header {
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bits = 0;
    uint8_t planes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_line = 0;

    bool indexed() const { return bits * planes <= 8; }
    bool vga() const { return bits == 8 && planes == 1; }
    size_t scan_line_bytes() const { return size_t{bytes_per_line} * planes; }
};

bool known_version(uint8_t version)
{
    return version == 0 || version == 2 || version == 3 || version == 4 || version == 5;
}

// What the reader handles: packed pixels of up to 8 bits in one plane, single bits in up to four, and
// 8 bits in three or four planes.
bool known_layout(uint8_t bits, uint8_t planes)
{
    if (planes == 1)
        return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    return (bits == 1 && planes <= 4) || (bits == 8 && (planes == 3 || planes == 4));
}

Error read_header(std::span<const uint8_t> file, Header& h)
{
    if (file.size() < HEADER_BYTES)
        return Error::corrupt;
    h.version = file[VERSION_AT];
    h.encoding = file[ENCODING_AT];
    h.bits = file[BITS_AT];
    h.planes = file[PLANES_AT];
    h.bytes_per_line = endian::le16(file, BYTES_PER_LINE_AT);
    const uint16_t xmin = endian::le16(file, WINDOW_AT), ymin = endian::le16(file, WINDOW_AT + 2);
    const uint16_t xmax = endian::le16(file, WINDOW_AT + 4), ymax = endian::le16(file, WINDOW_AT + 6);
    if (xmax < xmin || ymax < ymin || h.planes == 0)
        return Error::corrupt;
    h.width = uint32_t{xmax} - xmin + 1;
    h.height = uint32_t{ymax} - ymin + 1;
    if (h.encoding == ENCODING_NONE || h.version == VERSION_NO_PALETTE || !known_layout(h.bits, h.planes))
        return Error::unsupported;
    if (uint64_t{h.bytes_per_line} * 8 < uint64_t{h.width} * h.bits)
        return Error::corrupt;
    return Error::none;
}

// The scan lines' run-length code, read one line at a time; a run may carry on into the next line.
class Runs {
public:
    explicit Runs(std::span<const uint8_t> data) : data_(data) {}

    bool line(uint8_t* out, size_t count)
    {
        while (count > 0) {
            if (left_ > 0) {
                const size_t n = std::min(left_, count);
                std::memset(out, value_, n);
                out += n, count -= n, left_ -= n;
                continue;
            }
            if (at_ >= data_.size())
                return false;
            const uint8_t byte = data_[at_++];
            if ((byte & RUN_FLAGS) != RUN_FLAGS) {
                *out++ = byte;
                count--;
                continue;
            }
            if (at_ >= data_.size())
                return false;
            left_ = byte & RUN_COUNT_MASK;
            value_ = data_[at_++];
        }
        return true;
    }

    // Whether the last run ended with the last line.
    bool spent() const { return left_ == 0; }

private:
    std::span<const uint8_t> data_;
    size_t at_ = 0;
    size_t left_ = 0;
    uint8_t value_ = 0;
};

void read_palette(std::span<const uint8_t> file, const Header& h, Picture& picture)
{
    const size_t at = h.vga() ? file.size() - VGA_PALETTE_BYTES + 1 : EGA_PALETTE_AT;
    const size_t colours = h.vga() ? VGA_COLOURS : std::min(EGA_COLOURS, size_t{1} << (h.bits * h.planes));
    picture.palette.resize(colours);
    for (size_t i = 0; i < colours; i++)
        picture.palette[i] = Rgb{file[at + 3 * i], file[at + 3 * i + 1], file[at + 3 * i + 2]};
    const Rgb first = picture.palette[0], second = colours > 1 ? picture.palette[1] : first;
    if (colours == 2 && first.r == second.r && first.g == second.g && first.b == second.b)
        picture.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
}

// One scan line's indices: packed pixels of one plane, or one bit of each plane.
void line_indices(const uint8_t* line, const Header& h, uint8_t* out)
{
    if (h.planes == 1) {
        if (h.bits == 8) {
            std::memcpy(out, line, h.width);
            return;
        }
        const uint32_t mask = (1u << h.bits) - 1;
        for (uint32_t x = 0; x < h.width; x++) {
            const size_t bit = size_t{x} * h.bits;
            out[x] = static_cast<uint8_t>((line[bit / 8] >> (8 - h.bits - bit % 8)) & mask);
        }
        return;
    }
    for (uint32_t x = 0; x < h.width; x++) {
        uint8_t index = 0;
        for (uint32_t p = 0; p < h.planes; p++)
            index |= static_cast<uint8_t>(((line[p * h.bytes_per_line + x / 8] >> (7 - x % 8)) & 1) << p);
        out[x] = index;
    }
}

// One scan line of red, green, blue and perhaps alpha planes as ARGB.
void line_argb(const uint8_t* line, const Header& h, uint8_t* out)
{
    const uint8_t* red = line;
    const uint8_t* green = red + h.bytes_per_line;
    const uint8_t* blue = green + h.bytes_per_line;
    const uint8_t* alpha = h.planes == 4 ? blue + h.bytes_per_line : nullptr;
    for (uint32_t x = 0; x < h.width; x++, out += 4) {
        out[0] = alpha != nullptr ? alpha[x] : 255;
        out[1] = red[x];
        out[2] = green[x];
        out[3] = blue[x];
    }
}

Error decode(std::span<const uint8_t> data, const Header& h, Picture& picture)
{
    std::vector<uint8_t> line(h.scan_line_bytes());
    const size_t out_bytes = h.indexed() ? 1 : 4;
    Runs runs(data);
    for (uint32_t y = 0; y < h.height; y++) {
        if (!runs.line(line.data(), line.size()))
            return Error::corrupt;
        uint8_t* out = picture.pixels.data() + size_t{y} * h.width * out_bytes;
        if (h.indexed())
            line_indices(line.data(), h, out);
        else
            line_argb(line.data(), h, out);
    }
    return runs.spent() ? Error::none : Error::corrupt;
}

}  // namespace

bool pcx_recognise(std::span<const uint8_t> file)
{
    if (file.size() < 4 || file[0] != MANUFACTURER)
        return false;
    if (file.size() > PLANES_AT && (file[PLANES_AT] == 0 || file[PLANES_AT] > 4))
        return false;
    const uint8_t encoding = file[ENCODING_AT];
    const uint8_t bits = file[BITS_AT];
    return known_version(file[VERSION_AT]) && (encoding == ENCODING_NONE || encoding == ENCODING_RLE) &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

Error pcx_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!pcx_recognise(file))
        return Error::corrupt;
    Header h;
    if (Error error = read_header(file, h); error != Error::none)
        return error;
    if (h.vga() &&
        (file.size() < HEADER_BYTES + VGA_PALETTE_BYTES || file[file.size() - VGA_PALETTE_BYTES] != VGA_PALETTE_MARKER))
        return Error::corrupt;
    if (Error error = limits.check(h.width, h.height); error != Error::none)
        return error;
    const size_t data_end = h.vga() ? file.size() - VGA_PALETTE_BYTES : file.size();
    const std::span<const uint8_t> data(file.data() + HEADER_BYTES, data_end - HEADER_BYTES);
    if (Error error = bounds::check(uint64_t{h.height} * h.scan_line_bytes(), bounds::pcx_scan_line_bytes(data.size()));
        error != Error::none)
        return error;

    picture.width = h.width;
    picture.height = h.height;
    if (h.indexed()) {
        picture.layout = Picture::Layout::chunky;
        picture.depth = static_cast<uint8_t>(h.bits * h.planes);
        read_palette(file, h, picture);
        picture.pixels = Bytes(size_t{h.width} * h.height);
    } else {
        picture.set_true_colour(h.planes == 4);
        picture.pixels = Bytes(size_t{h.width} * h.height * 4);
    }
    return decode(data, h, picture);
}

}  // namespace host
