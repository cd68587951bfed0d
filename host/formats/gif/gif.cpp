// The GIF reader, on giflib: the first frame, composed onto the logical screen. giflib walks the blocks and
// gives the descriptors and colour tables; the LZW data of the code sizes 2 to 8 is decoded by gif_lzw.cpp
// straight from the file's bytes where the pre-scan found it, nearly four times as fast as
// giflib's own decoder, which pushes each string on a stack a pixel at a time.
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

#include "formats/formats.h"
#include "formats/gif/gif_frame.h"

namespace host {

namespace {

using gif::check_frame;
using gif::Frame;
using gif::FrameImage;
using gif::read_frame;

constexpr uint32_t MAX_COLOURS = 256;

// The rows of an interlaced image in the order the file holds them: four passes, each from a start row
// every so many rows.
constexpr std::array<uint32_t, 4> INTERLACE_START = {0, 4, 2, 1};
constexpr std::array<uint32_t, 4> INTERLACE_STEP = {8, 8, 4, 2};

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

    // The screen's indices, for an image that fills the screen, row for row and with no transparency,
    // while the canvas is still indexed: its pixels may be decoded straight into them.
    std::optional<std::span<uint8_t>> whole_screen(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                                   bool interlaced, std::optional<uint8_t> transparent)
    {
        if (left != 0 || top != 0 || width != width_ || height != height_ || interlaced || transparent ||
            argb_.size() != 0)
            return std::nullopt;
        return indices_.span();
    }

    // Notes that the image given whole_screen covered it all.
    void painted_whole_screen()
    {
        std::fill(covered_.begin(), covered_.end(), uint8_t{1});
        if (transparent_ && std::find(indices_.data(), indices_.data() + indices_.size(), *transparent_) !=
                                indices_.data() + indices_.size())
            key_painted_ = true;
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
            picture.set_transparent_colour(static_cast<uint16_t>(*clear));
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

// The rows of an image in the order the file holds them, each handed to `take` with its row number.
template <typename Take>
void for_each_row(uint32_t height, bool interlaced, Take take)
{
    const uint32_t passes = interlaced ? 4 : 1;
    uint32_t index = 0;
    for (uint32_t pass = 0; pass < passes; pass++) {
        const uint32_t start = interlaced ? INTERLACE_START[pass] : 0;
        const uint32_t step = interlaced ? INTERLACE_STEP[pass] : 1;
        for (uint32_t y = start; y < height; y += step)
            take(y, index++);
    }
}

// Reads the rows of the current image into the canvas through giflib, for the code sizes it alone reads.
Error read_image_by_giflib(GifFileType* gif, const Table& table, std::optional<uint8_t> transparent, Canvas& canvas)
{
    const GifImageDesc& image = gif->Image;
    const auto width = static_cast<uint32_t>(image.Width);
    std::vector<uint8_t> row(width);
    Error error = Error::none;
    for_each_row(static_cast<uint32_t>(image.Height), image.Interlace, [&](uint32_t y, uint32_t) {
        if (error != Error::none)
            return;
        if (DGifGetLine(gif, row.data(), static_cast<int>(width)) == GIF_ERROR)
            error = error_of(gif->Error);
        else
            canvas.paint(table, transparent, static_cast<uint32_t>(image.Top) + y, static_cast<uint32_t>(image.Left),
                         row);
    });
    return error;
}

// Steps giflib over a chain of sub-blocks: `first` reads the one that opens it (an extension's, or an image's
// LZW data, which was decoded from the file's bytes), `next` each after it.
using FirstBlock = int (*)(GifFileType*, int*, GifByteType**);
using NextBlock = int (*)(GifFileType*, GifByteType**);
Error skip_blocks(GifFileType* gif, FirstBlock first, NextBlock next)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (first(gif, &code, &block) == GIF_ERROR)
        return error_of(gif->Error);
    while (block != nullptr)
        if (next(gif, &block) == GIF_ERROR)
            return error_of(gif->Error);
    return Error::none;
}

Error skip_image_data(GifFileType* gif)
{
    return skip_blocks(gif, DGifGetCode, DGifGetCodeNext);
}

// Reads the current image into the canvas: its LZW data decoded from the file's bytes, straight into the
// screen when the image fills it with no transparency, or else row by row as the file holds them.
Error read_image(GifFileType* gif, std::span<const uint8_t> file, const FrameImage& scanned, const Table& table,
                 std::optional<uint8_t> transparent, Canvas& canvas, Bytes& scratch)
{
    const GifImageDesc& image = gif->Image;
    const auto width = static_cast<uint32_t>(image.Width);
    const auto height = static_cast<uint32_t>(image.Height);
    if (width == 0 || height == 0)
        return Error::none;
    if (!gif::lzw_decodes(scanned.code_size))
        return read_image_by_giflib(gif, table, transparent, canvas);
    const auto left = static_cast<uint32_t>(image.Left);
    const auto top = static_cast<uint32_t>(image.Top);
    if (std::optional<std::span<uint8_t>> screen =
            canvas.whole_screen(left, top, width, height, image.Interlace, transparent)) {
        if (Error error = gif::decode_lzw(file, scanned.data_at, scanned.code_size, *screen); error != Error::none)
            return error;
        canvas.painted_whole_screen();
        return skip_image_data(gif);
    }
    // One block for the frame's images, made again only for a larger one.
    const size_t pixels = size_t{width} * height;
    if (scratch.size() < pixels)
        scratch = Bytes(pixels);
    const std::span<uint8_t> decoded = scratch.span().first(pixels);
    if (Error error = gif::decode_lzw(file, scanned.data_at, scanned.code_size, decoded); error != Error::none)
        return error;
    for_each_row(height, image.Interlace, [&](uint32_t y, uint32_t index) {
        canvas.paint(table, transparent, top + y, left, decoded.subspan(size_t{index} * width, width));
    });
    return skip_image_data(gif);
}

// Steps over an extension: what the frame needs of it was taken when the frame was scanned.
Error skip_extension(GifFileType* gif)
{
    return skip_blocks(gif, DGifGetExtension, DGifGetExtensionNext);
}

// Decodes one image of the frame, whose separator giflib has just read, onto the canvas.
Error decode_image(GifFileType* gif, std::span<const uint8_t> file, const FrameImage& scanned,
                   const std::optional<Table>& global, Canvas& canvas, Bytes& scratch)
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
    return read_image(gif, file, scanned, *table, transparent, canvas, scratch);
}

}  // namespace

bool gif_recognise(std::span<const uint8_t> file)
{
    return file.size() >= 6 &&
           (std::memcmp(file.data(), "GIF87a", 6) == 0 || std::memcmp(file.data(), "GIF89a", 6) == 0);
}

Error gif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!gif_recognise(file))
        return Error::corrupt;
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
    const Frame frame = read_frame(file);
    if (Error error = check_frame(file, frame, width, height); error != Error::none)
        return error;
    std::optional<Table> global;
    if (gif->SColorMap != nullptr)
        global = table_of(*gif->SColorMap);

    Canvas canvas(width, height);
    Bytes scratch;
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
        if (Error error = decode_image(gif.get(), file, scanned, global, canvas, scratch); error != Error::none)
            return error;
    }
    canvas.finish(global, picture);
    return Error::none;
}

}  // namespace host
