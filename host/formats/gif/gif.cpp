// The GIF reader, on giflib: the first frame, composed onto the logical screen.
//
// The file, every number little-endian:
//    0  "GIF87a" or "GIF89a"
//    6  logical screen: width (2), height (2), flags (1), background index (1), aspect (1). Flags 0x80:
//       a global colour table follows, of 2^(n+1) entries of 3 bytes for the low three bits n.
//   13  the global colour table, then blocks up to the trailer, each opened by one byte:
//       0x21  extension: label (1), then sub-blocks. The graphic control extension (label 0xF9) holds one
//             sub-block of 4 bytes: flags (1; 0x01 a transparent index is given), delay after the image
//             in hundredths of a second (2), transparent index (1).
//       0x2C  image: left (2), top (2), width (2), height (2), flags (1; 0x80 a local table follows, sized
//             as the global one, 0x40 interlaced rows), the local table, the LZW minimum code size (1),
//             then the LZW data as sub-blocks.
//       0x3B  trailer.
//   A chain of sub-blocks is a length byte (1 to 255) and that many bytes, again and again, up to a length
//   of 0.
//
// A frame is the run of images up to and including the first that asks for a delay after it: images that
// ask for none are shown together, so a picture may be tiled from several. The picture has the screen's
// size. Screen pixels that no image covers, and pixels an image leaves transparent, are transparent. While
// every image of the frame shares one colour table the picture stays indexed; when they bring different
// tables it becomes ARGB.
//
// Where writers and readers disagree:
//  - A file that ends after a whole image, at a block boundary or at a byte that opens no block, shows
//    what it holds: writers that leave out the trailer are common, and every widely used reader shows
//    their images.
//  - LZW data that goes on past an image's last pixel, or has no end code, gives the image's pixels;
//    the rest is passed over, as the widely used readers do.
//  - An image's LZW data must give all its pixels: data that ends early is corrupt, although some readers
//    paint what they have, because the rest would be made up.
//  - An index past the colour table is black (and opaque), as the widely used readers show it; a
//    transparent index past the table names no colour and is taken as none.
//  - An image of no size paints nothing, and ends the frame: what follows it cannot be found for certain.
//  - An image with neither a local nor a global colour table is valid, its colours the reader's choice;
//    we have none to offer and call it unsupported.
//  - LZW codes that start wider than a palette index (minimum code sizes 9 to 11) are valid, but not
//    what giflib decodes: unsupported.
//  - A code before an image's last pixel that names neither a string the table holds nor the one it is
//    about to define breaks the LZW data: corrupt. giflib and some readers turn it into pixels of their
//    own making; netpbm refuses it, and we side with netpbm, since no writer makes such codes.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace {

using endian::le16;

constexpr uint32_t MAX_COLOURS = 256;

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
// The LZW table: 4096 codes of at most 12 bits. Minimum code sizes below 2 are outside the format, and
// decoders disagree on when their codes widen: those are left to giflib.
constexpr uint32_t LZW_CODES = 4096;
constexpr uint32_t LZW_WIDEST_BITS = 12;
constexpr uint8_t NARROWEST_CHECKED_CODE_SIZE = 2;
constexpr uint32_t BYTE_BITS = 8;

// The rows of an interlaced image in the order the file holds them: four passes, each from a start row
// every so many rows.
constexpr std::array<uint32_t, 4> INTERLACE_START = {0, 4, 2, 1};
constexpr std::array<uint32_t, 4> INTERLACE_STEP = {8, 8, 4, 2};

size_t table_bytes(uint8_t flags)
{
    return flags & TABLE_PRESENT ? TABLE_ENTRY_BYTES << ((flags & TABLE_SIZE_BITS) + 1) : 0;
}

// One image of the first frame as the file lays it out, found before anything is decoded.
struct FrameImage {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t code_size = 0;
    uint64_t data_bytes = 0;             // its LZW data, without the sub-blocks' length bytes
    bool codes_defined = true;           // every LZW code before its last pixel names a string
    std::optional<uint8_t> transparent;  // from the graphic control extension before it
    bool delayed = false;                // that extension asks for a delay after it: the frame ends here
};

struct Frame {
    std::vector<FrameImage> images;
    bool cut = false;  // the file ends inside one of its blocks
};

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

// Whether every LZW code of the sub-blocks from `at` up to the one that gives the image's last pixel names
// a string in the table or the one the table is about to define. Only the strings' lengths are kept, to
// count the pixels; data that ends first is judged by the decoder.
bool codes_defined(std::span<const uint8_t> file, size_t at, uint8_t code_size, uint64_t pixels)
{
    if (code_size < NARROWEST_CHECKED_CODE_SIZE || code_size > WIDEST_READ_CODE_SIZE)
        return true;
    const uint32_t clear = uint32_t{1} << code_size;
    const uint32_t end = clear + 1;
    std::array<uint16_t, LZW_CODES> length{};
    std::fill_n(length.begin(), clear, uint16_t{1});
    uint32_t next = end + 1;
    uint32_t width = code_size + 1u;
    std::optional<uint32_t> previous;
    uint32_t bits = 0;  // not yet used, lowest first
    uint32_t held = 0;
    size_t block_left = 0;
    for (uint64_t given = 0; given < pixels;) {
        while (held < width) {
            if (block_left == 0 && (at >= file.size() || (block_left = file[at++]) == 0))
                return true;
            if (at >= file.size())
                return true;
            bits |= uint32_t{file[at++]} << held;
            held += BYTE_BITS;
            block_left--;
        }
        const uint32_t code = bits & ((uint32_t{1} << width) - 1);
        bits >>= width;
        held -= width;
        if (code == clear) {
            next = end + 1;
            width = code_size + 1u;
            previous.reset();
            continue;
        }
        if (code == end)
            return true;
        if (code > next || (code == next && !previous))
            return false;
        given += code < next ? length[code] : length[*previous] + 1u;
        if (previous && next < LZW_CODES) {
            length[next++] = static_cast<uint16_t>(length[*previous] + 1);
            if (next == uint32_t{1} << width && width < LZW_WIDEST_BITS)
                width++;
        }
        previous = code;
    }
    return true;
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
    const size_t data_at = at;
    const auto data = skip_sub_blocks(file, at);
    image.data_bytes = data.value_or(0);
    if (data)
        image.codes_defined = codes_defined(file, data_at, image.code_size, uint64_t{image.width} * image.height);
    return data.has_value();
}

// Walks the blocks of the first frame as giflib will, taking each image's place and size and the control
// block that goes with it. The walk stops at the frame's end, at the trailer, or at a byte that opens no
// block (giflib stops there too: after a whole image, the file is taken as ending).
Frame scan_frame(std::span<const uint8_t> file)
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

// The checks on the frame before the screen is allocated: each image's code size and whether its data is
// all there, each image's pixels against its data, and the screen against the area the images cover.
Error check_frame(const Frame& frame, uint32_t width, uint32_t height)
{
    if (frame.images.empty())
        return Error::corrupt;  // no image, no picture
    if (frame.cut)
        return Error::corrupt;
    uint64_t covered = 0;
    for (const FrameImage& image : frame.images) {
        if (image.width == 0 || image.height == 0)
            continue;
        if (image.code_size > WIDEST_READ_CODE_SIZE)
            return image.code_size <= WIDEST_CODE_SIZE ? Error::unsupported : Error::corrupt;
        if (!image.codes_defined)
            return Error::corrupt;
        const uint64_t pixels = uint64_t{image.width} * image.height;
        if (Error error = bounds::check(pixels, bounds::gif_image_pixels(image.data_bytes, image.code_size));
            error != Error::none)
            return error;
        const uint64_t across = image.left < width ? std::min(image.width, width - image.left) : 0;
        const uint64_t down = image.top < height ? std::min(image.height, height - image.top) : 0;
        covered += across * down;
    }
    const uint64_t screen = uint64_t{width} * height;
    return bounds::check(screen, bounds::gif_screen_pixels(std::min(covered, screen)));
}

struct Source {
    std::span<const uint8_t> file;
    size_t at = 0;
};

int read_source(GifFileType* gif, GifByteType* out, int length)
{
    auto* source = static_cast<Source*>(gif->UserData);
    if (length <= 0)
        return 0;
    const size_t count = std::min(static_cast<size_t>(length), source->file.size() - source->at);
    std::memcpy(out, source->file.data() + source->at, count);
    source->at += count;
    return static_cast<int>(count);
}

struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Gif = std::unique_ptr<GifFileType, GifClose>;

Error error_of(int code)
{
    switch (code) {
    case D_GIF_ERR_NOT_ENOUGH_MEM: return Error::no_memory;
    default: return Error::corrupt;
    }
}

struct Table {
    std::vector<Rgb> colours;
    uint32_t bits = 0;
    bool operator==(const Table& other) const
    {
        return bits == other.bits &&
               std::equal(colours.begin(), colours.end(), other.colours.begin(), other.colours.end(),
                          [](Rgb x, Rgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; });
    }
};

Table table_of(const ColorMapObject& map)
{
    Table table;
    const auto count = static_cast<uint32_t>(std::clamp(map.ColorCount, 0, static_cast<int>(MAX_COLOURS)));
    table.colours.reserve(count);
    for (uint32_t i = 0; i < count; i++)
        table.colours.push_back({map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue});
    table.bits = static_cast<uint32_t>(std::clamp(map.BitsPerPixel, 1, 8));
    return table;
}

// The frame as it is composed: palette indices while one table serves every image, ARGB once they differ.
class Canvas {
public:
    Canvas(uint32_t width, uint32_t height)
        : width_(width), height_(height), indices_(size_t{width} * height), covered_(size_t{width} * height, 0)
    {
    }

    // Paints one row of an image, clipped to the screen; `transparent` pixels leave what is below.
    void paint(const Table& table, std::optional<uint8_t> transparent, uint32_t y, uint32_t left,
               std::span<const uint8_t> row)
    {
        if (y >= height_ || left >= width_)
            return;
        const size_t count = std::min<size_t>(row.size(), width_ - left);
        const size_t start = size_t{y} * width_ + left;
        for (size_t i = 0; i < count; i++) {
            const uint8_t index = row[i];
            if (transparent && index == *transparent)
                continue;
            if (argb_.size() != 0) {
                put_argb(start + i, colour(table, index));
                continue;
            }
            indices_.data()[start + i] = index;
            covered_[start + i] = 1;
            if (transparent_ && index == *transparent_)
                key_painted_ = true;
        }
    }

    // Called before each image with its table and transparent index: the canvas turns ARGB when the
    // table differs from the one it holds, or when its transparent index is not the one already taken.
    void begin_image(const Table& table, std::optional<uint8_t> transparent)
    {
        if (argb_.size() != 0)
            return;
        if (!table_) {
            table_ = table;
            transparent_ = transparent;
            return;
        }
        if (!(*table_ == table) || (transparent && transparent_ != transparent))
            to_argb();
    }

    // The finished frame in the store; `fallback` gives the colours when no image brought any.
    void finish(const std::optional<Table>& fallback, Picture& picture)
    {
        if (!table_)
            table_ = fallback;
        const bool holes = std::find(covered_.begin(), covered_.end(), uint8_t{0}) != covered_.end();
        // An LZW code size wider than the table lets pixels name entries past its end. They are black,
        // as colour() makes them, so the palette is padded with black to cover them: then they are black
        // on every path, and the colour for the holes comes after them.
        size_t used = table_ ? table_->colours.size() : 0;
        if (argb_.size() == 0)
            for (size_t i = 0; i < covered_.size(); i++)
                if (covered_[i])
                    used = std::max<size_t>(used, size_t{indices_.data()[i]} + 1);
        if (argb_.size() == 0) {
            // The transparent index stands for every hole; it must stand for nothing else.
            if (key_painted_)
                to_argb();
            else if (holes && !transparent_ && used >= MAX_COLOURS)
                to_argb();
        }
        picture.width = width_;
        picture.height = height_;
        if (argb_.size() != 0)
            finish_argb(holes, picture);
        else
            finish_indexed(holes, used, picture);
    }

private:
    void finish_argb(bool holes, Picture& picture)
    {
        for (size_t i = 0; i < covered_.size(); i++)
            if (!covered_[i])
                std::memset(argb_.data() + 4 * i, 0, 4);
        picture.set_true_colour(holes);
        picture.pixels = std::move(argb_);
    }

    void finish_indexed(bool holes, size_t used, Picture& picture)
    {
        picture.layout = Picture::Layout::chunky;
        picture.palette = table_ ? table_->colours : std::vector<Rgb>{};
        picture.palette.resize(std::max(used, picture.palette.size()), Rgb{0, 0, 0});
        std::optional<uint32_t> clear = transparent_;
        if (holes && !clear) {
            // A colour of its own for the screen no image covers, after the table's.
            clear = static_cast<uint32_t>(picture.palette.size());
            picture.palette.push_back({0, 0, 0});
        }
        if (picture.palette.empty())
            picture.palette.push_back({0, 0, 0});
        if (clear) {
            picture.masking = Masking::transparent_colour;
            picture.transparent = static_cast<uint16_t>(*clear);
            picture.alpha = true;
            // The holes take the transparent index, which may lie past the table.
            if (holes && *clear >= picture.palette.size())
                picture.palette.resize(*clear + 1, Rgb{0, 0, 0});
            for (size_t i = 0; i < covered_.size(); i++)
                if (!covered_[i])
                    indices_.data()[i] = static_cast<uint8_t>(*clear);
        }
        uint32_t bits = table_ ? table_->bits : 1;
        while ((1u << bits) < picture.palette.size())
            bits++;
        picture.depth = static_cast<uint8_t>(bits);
        picture.pixels = std::move(indices_);
    }

    static Rgb colour(const Table& table, uint8_t index)
    {
        // An index past the table is black, as the padded palette of the indexed store makes it.
        return index < table.colours.size() ? table.colours[index] : Rgb{0, 0, 0};
    }

    void put_argb(size_t at, Rgb rgb)
    {
        uint8_t* pixel = argb_.data() + 4 * at;
        pixel[0] = 255;
        pixel[1] = rgb.r;
        pixel[2] = rgb.g;
        pixel[3] = rgb.b;
        covered_[at] = 1;
    }

    void to_argb()
    {
        argb_ = Bytes(covered_.size() * 4);
        for (size_t i = 0; i < covered_.size(); i++)
            if (covered_[i])
                put_argb(i, colour(*table_, indices_.data()[i]));
        indices_ = Bytes();
    }

    uint32_t width_;
    uint32_t height_;
    Bytes indices_;
    std::vector<uint8_t> covered_;
    Bytes argb_;
    std::optional<Table> table_;
    std::optional<uint8_t> transparent_;
    bool key_painted_ = false;  // an image with no transparency painted the transparent index
};

// Reads the rows of the current image into the canvas, in the order the file holds them.
Error read_image(GifFileType* gif, const Table& table, std::optional<uint8_t> transparent, Canvas& canvas)
{
    const GifImageDesc& image = gif->Image;
    const auto width = static_cast<uint32_t>(image.Width);
    const auto height = static_cast<uint32_t>(image.Height);
    if (width == 0 || height == 0)
        return Error::none;
    std::vector<uint8_t> row(width);
    const auto left = static_cast<uint32_t>(image.Left);
    const auto top = static_cast<uint32_t>(image.Top);
    const uint32_t passes = image.Interlace ? 4 : 1;
    for (uint32_t pass = 0; pass < passes; pass++) {
        const uint32_t start = image.Interlace ? INTERLACE_START[pass] : 0;
        const uint32_t step = image.Interlace ? INTERLACE_STEP[pass] : 1;
        for (uint32_t y = start; y < height; y += step) {
            if (DGifGetLine(gif, row.data(), static_cast<int>(width)) == GIF_ERROR)
                return error_of(gif->Error);
            canvas.paint(table, transparent, top + y, left, row);
        }
    }
    return Error::none;
}

// Steps over an extension: what the frame needs of it was taken when the frame was scanned.
Error skip_extension(GifFileType* gif)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return error_of(gif->Error);
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return error_of(gif->Error);
    return Error::none;
}

// Decodes one image of the frame, whose separator giflib has just read, onto the canvas.
Error decode_image(GifFileType* gif, const FrameImage& scanned, const std::optional<Table>& global, Canvas& canvas)
{
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return error_of(gif->Error);
    std::optional<Table> local;
    if (gif->Image.ColorMap != nullptr)
        local = table_of(*gif->Image.ColorMap);
    const std::optional<Table>& table = local ? local : global;
    // Without any table the file is valid, but its colours are left to the reader's own choice: we
    // would have to make them up.
    if (!table)
        return Error::unsupported;
    // A transparent index past the table names no colour and is taken as none.
    std::optional<uint8_t> transparent;
    if (scanned.transparent && *scanned.transparent < table->colours.size())
        transparent = scanned.transparent;
    canvas.begin_image(*table, transparent);
    return read_image(gif, *table, transparent, canvas);
}

Error load(std::span<const uint8_t> file, const Limits& limits, Picture& picture)
{
    Source source{file};
    int open_error = 0;
    Gif gif(DGifOpen(&source, read_source, &open_error));
    if (!gif)
        return error_of(open_error);
    const auto width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
    const auto height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
    if (width == 0 || height == 0)
        return Error::corrupt;
    if (Error error = limits.check(width, height); error != Error::none)
        return error;
    const Frame frame = scan_frame(file);
    if (Error error = check_frame(frame, width, height); error != Error::none)
        return error;
    std::optional<Table> global;
    if (gif->SColorMap != nullptr)
        global = table_of(*gif->SColorMap);

    Canvas canvas(width, height);
    for (const FrameImage& scanned : frame.images) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        do {
            if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
                return error_of(gif->Error);
            if (record == EXTENSION_RECORD_TYPE)
                if (Error error = skip_extension(gif.get()); error != Error::none)
                    return error;
        } while (record == EXTENSION_RECORD_TYPE);
        if (record != IMAGE_DESC_RECORD_TYPE)
            return Error::corrupt;
        // An image with no pixels paints nothing; giflib cannot get past it, and the frame ends with it.
        if (scanned.width == 0 || scanned.height == 0)
            break;
        if (Error error = decode_image(gif.get(), scanned, global, canvas); error != Error::none)
            return error;
    }
    canvas.finish(global, picture);
    return Error::none;
}

}  // namespace

bool gif_recognise(std::span<const uint8_t> file)
{
    return file.size() >= 6 &&
           (std::memcmp(file.data(), "GIF87a", 6) == 0 || std::memcmp(file.data(), "GIF89a", 6) == 0);
}

Error gif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    return load(file, limits, picture);
}

}  // namespace host
