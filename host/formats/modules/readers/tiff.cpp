// The TIFF reader, on libtiff: the first picture of the file, in strips or tiles, in either byte order,
// classic or BigTIFF.
//
//   offset  size  field
//   0       2     "II" (little-endian) or "MM" (big-endian)
//   2       2     42, or 43 for BigTIFF
//   4       4     the offset of the first directory (BigTIFF: 2 bytes of offset size 8, 2 of zero, then
//                 an 8-byte offset)
//   directory     a count of entries, each a tag, a type, a count and a value or its offset (12 bytes, 20
//                 in BigTIFF), then the offset of the next directory. The tags read here: ImageWidth,
//                 ImageLength, BitsPerSample, SamplesPerPixel, Photometric, PlanarConfig, Compression,
//                 ExtraSamples, SampleFormat, InkSet, ColorMap, and the strip or tile layout.
//
// What is read: unsigned samples of 1 to 16 bits; grey (either way up), palette, RGB, CMYK and YCbCr;
// samples interleaved or in planes; no compression, PackBits, LZW, deflate, JPEG and the CCITT codes.
// Palette and grey pictures of up to 8 bits stay indexed; the others become ARGB, every sample of n bits
// rounded to 8 as (v × 255 + (2^n - 1) / 2) / (2^n - 1), which for 16 bits is (v × 255 + 32767) / 65535.
// The first extra sample is alpha when ExtraSamples says so; associated (premultiplied) alpha is divided
// out again at the samples' own precision. The Orientation tag is a viewer's hint: rows are served as
// stored, as netpbm's tifftopnm does.
//
// libtiff reports errors and warnings through handlers of this load; nothing reaches stderr. An error is
// a corrupt file. So is a warning from the JPEG or CCITT decoders, which say so where they would carry on
// with made-up rows; warnings about tags leave the pixels intact and are ignored.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace {

constexpr uint16_t MAX_BITS = 16;
constexpr uint16_t MAX_INDEXED_BITS = 8;
// The CCITT codes are defined for bilevel pictures alone: one sample of one bit.
constexpr uint16_t CCITT_BITS = 1;
constexpr uint16_t CCITT_SAMPLES = 1;
// libjpeg's MAX_COMPONENTS: the format allows up to 255 components in a stream, libjpeg decodes 10.
constexpr uint16_t MAX_JPEG_COMPONENTS = 10;
// Tiles past this side are wider or taller than any picture within the limits.
constexpr uint32_t MAX_TILE_SIDE = 65536;

// What the decoders say when they would go on with rows they had to make up.
constexpr std::string_view JPEG_MODULE = "JPEGLib";
constexpr std::string_view CCITT_MODULE_PREFIX = "Fax";

// The file in memory, as libtiff's client procedures see it.
struct Source {
    std::span<uint8_t> file;
    uint64_t at = 0;
    bool damaged = false;  // an error, or a decoder's warning of made-up data
};

tmsize_t read_source(thandle_t handle, void* out, tmsize_t size)
{
    auto* source = static_cast<Source*>(handle);
    const uint64_t left = source->at < source->file.size() ? source->file.size() - source->at : 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(size), left);
    std::memcpy(out, source->file.data() + source->at, count);
    source->at += count;
    return tmsize_t(count);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seek_source(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    const uint64_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->file.size() : 0;
    source->at = base + offset;
    return source->at;
}

int close_nothing(thandle_t)
{
    return 0;
}

toff_t size_of_source(thandle_t handle)
{
    return static_cast<Source*>(handle)->file.size();
}

// The file is already in memory: libtiff reads uncompressed strips straight out of it.
int map_source(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<Source*>(handle);
    *base = source->file.data();
    *size = source->file.size();
    return 1;
}

void unmap_nothing(thandle_t, void*, toff_t)
{
}

int on_error(TIFF*, void* user_data, const char*, const char*, va_list)
{
    static_cast<Source*>(user_data)->damaged = true;
    return 1;
}

int on_warning(TIFF*, void* user_data, const char* module, const char*, va_list)
{
    const std::string_view from = module != nullptr ? module : "";
    if (from == JPEG_MODULE || from.starts_with(CCITT_MODULE_PREFIX))
        static_cast<Source*>(user_data)->damaged = true;
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// How the colour samples make a pixel.
enum class Model : uint8_t { grey, palette, rgb, cmyk, ycbcr };

// The first picture's stored form, from its directory.
struct Shape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;  // per pixel, extra samples included
    uint16_t colours = 0;  // the samples that make the colour
    Model model = Model::grey;
    bool min_is_white = false;
    bool separate = false;  // one plane per sample
    bool alpha = false;     // the first extra sample
    bool associated = false;
    bool tiled = false;
    uint32_t block_width = 0;  // a tile's, or the width of a strip
    uint32_t block_height = 0;
    bounds::TiffCodec codec = bounds::TiffCodec::none;
    uint16_t compression = COMPRESSION_NONE;

    bool indexed() const { return (model == Model::palette || model == Model::grey) && bits <= 8 && !alpha; }
    uint32_t max() const { return (1u << bits) - 1; }
};

Error codec_of(uint16_t compression, bounds::TiffCodec& codec)
{
    switch (compression) {
    case COMPRESSION_NONE: codec = bounds::TiffCodec::none; break;
    case COMPRESSION_PACKBITS: codec = bounds::TiffCodec::packbits; break;
    case COMPRESSION_LZW: codec = bounds::TiffCodec::lzw; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: codec = bounds::TiffCodec::deflate; break;
    case COMPRESSION_JPEG: codec = bounds::TiffCodec::jpeg; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: codec = bounds::TiffCodec::ccitt; break;
    default: return Error::unsupported;
    }
    return TIFFIsCODECConfigured(compression) ? Error::none : Error::unsupported;
}

// The colour model from Photometric and its companions; YCbCr in JPEG is turned to RGB by libjpeg.
Error model_of(TIFF* tiff, Shape& shape)
{
    uint16_t photometric = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return Error::corrupt;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        shape.model = Model::grey;
        shape.colours = 1;
        shape.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
        return Error::none;
    case PHOTOMETRIC_PALETTE:
        shape.model = Model::palette;
        shape.colours = 1;
        return shape.bits <= MAX_INDEXED_BITS ? Error::none : Error::unsupported;
    case PHOTOMETRIC_RGB:
        shape.model = Model::rgb;
        shape.colours = 3;
        return Error::none;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        shape.model = Model::cmyk;
        shape.colours = 4;
        return inks == INKSET_CMYK ? Error::none : Error::unsupported;
    }
    case PHOTOMETRIC_YCBCR:
        shape.colours = 3;
        if (shape.compression == COMPRESSION_JPEG) {
            shape.model = Model::rgb;
            return TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) ? Error::none : Error::corrupt;
        }
        // Subsampled YCbCr goes through libtiff's own conversion, which takes 8-bit samples without alpha.
        shape.model = Model::ycbcr;
        return shape.bits == 8 && shape.samples == 3 && !shape.separate ? Error::none : Error::unsupported;
    default: return Error::unsupported;
    }
}

Error describe_samples(TIFF* tiff, Shape& shape)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &shape.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &shape.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &shape.compression);
    shape.separate = planar == PLANARCONFIG_SEPARATE;
    if (shape.bits == 0 || shape.samples == 0)
        return Error::corrupt;
    if (format != SAMPLEFORMAT_UINT || shape.bits > MAX_BITS)
        return Error::unsupported;
    if (Error error = codec_of(shape.compression, shape.codec); error != Error::none)
        return error;
    // Neither code's bound counts the samples of a pixel, so a claim of thousands of them would make the
    // blocks huge before the decoder could refuse them.
    if (shape.codec == bounds::TiffCodec::ccitt && (shape.bits != CCITT_BITS || shape.samples != CCITT_SAMPLES))
        return Error::corrupt;
    if (shape.codec == bounds::TiffCodec::jpeg && !shape.separate && shape.samples > MAX_JPEG_COMPONENTS)
        return Error::unsupported;
    if (Error error = model_of(tiff, shape); error != Error::none)
        return error;
    if (shape.samples < shape.colours)
        return Error::corrupt;
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (extras > 0 && shape.samples > shape.colours && kinds != nullptr) {
        shape.alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
        shape.associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    // A palette's index has no alpha of its own to go with it.
    return shape.model == Model::palette && shape.alpha ? Error::unsupported : Error::none;
}

Error describe_blocks(TIFF* tiff, Shape& shape)
{
    shape.tiled = TIFFIsTiled(tiff) != 0;
    if (shape.tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &shape.block_width) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &shape.block_height) || shape.block_width == 0 ||
            shape.block_height == 0)
            return Error::corrupt;
        return shape.block_width > MAX_TILE_SIDE || shape.block_height > MAX_TILE_SIDE ? Error::too_large : Error::none;
    }
    uint32_t rows = shape.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    shape.block_width = shape.width;
    shape.block_height = std::clamp<uint32_t>(rows, 1, shape.height);
    return Error::none;
}

// The bytes of one row of a block in one plane: every sample, or one sample a pixel when in planes.
size_t block_row_bytes(const Shape& shape)
{
    const uint64_t per_pixel = shape.separate ? 1 : shape.samples;
    return size_t((uint64_t(shape.block_width) * per_pixel * shape.bits + 7) / 8);
}

// The picture's samples as the file must carry them, tiles padded whole; in 64 bits, on sides within the
// limits and tiles of at most 2^16 a side.
Error check_bound(const Shape& shape, uint64_t file_bytes)
{
    const uint64_t across = (uint64_t(shape.width) + shape.block_width - 1) / shape.block_width;
    const uint64_t down = (uint64_t(shape.height) + shape.block_height - 1) / shape.block_height;
    const uint64_t planes = shape.separate ? shape.samples : 1;
    const uint64_t rows = shape.tiled ? down * shape.block_height : shape.height;
    const uint64_t sample_bytes = across * rows * planes * block_row_bytes(shape);
    // Pictures in planes code each plane as a picture of its own.
    return bounds::tiff_check(shape.codec, sample_bytes, uint64_t(shape.width) * shape.height * planes,
                              shape.height * planes, file_bytes);
}

// Every level of an n-bit sample, rounded to 8 bits.
std::vector<uint8_t> levels_to_8(uint32_t max)
{
    std::vector<uint8_t> table(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; v++)
        table[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    return table;
}

// The colour table, its 16-bit entries rounded to 8. Old writers stored 8-bit values in the 16-bit
// entries; a table whose every entry is below 256 is one of theirs and is taken as it is, as libtiff's
// own RGBA reader does.
Error take_palette(TIFF* tiff, const Shape& shape, Picture& picture)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        return Error::corrupt;
    const size_t entries = size_t{1} << shape.bits;
    bool eight_bit = true;
    for (size_t i = 0; i < entries; i++)
        eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    auto to_8 = [eight_bit](uint16_t v) {
        return static_cast<uint8_t>(eight_bit ? v : (uint32_t{v} * 255 + 32767) / 65535);
    };
    picture.palette.resize(entries);
    for (size_t i = 0; i < entries; i++)
        picture.palette[i] = {to_8(red[i]), to_8(green[i]), to_8(blue[i])};
    return Error::none;
}

void grey_palette(const Shape& shape, Picture& picture)
{
    const std::vector<uint8_t> levels = levels_to_8(shape.max());
    picture.palette.resize(levels.size());
    for (size_t i = 0; i < levels.size(); i++) {
        const uint8_t level = levels[shape.min_is_white ? levels.size() - 1 - i : i];
        picture.palette[i] = {level, level, level};
    }
}

// Unpacks `count` samples of `bits` bits, packed from the high bit down, into 16-bit values.
void unpack(const uint8_t* packed, uint32_t bits, size_t count, uint16_t* out)
{
    if (bits == 8) {
        std::copy_n(packed, count, out);
        return;
    }
    if (bits == 16) {
        std::memcpy(out, packed, count * 2);  // libtiff has put them in this machine's order
        return;
    }
    uint64_t at = 0;
    for (size_t i = 0; i < count; i++, at += bits) {
        uint32_t window = 0;
        for (uint64_t byte = at / 8; byte <= (at + bits - 1) / 8; byte++)
            window = window << 8 | packed[byte];
        const uint32_t below = uint32_t(7 - (at + bits - 1) % 8);
        out[i] = static_cast<uint16_t>((window >> below) & ((1u << bits) - 1));
    }
}

// The decoder's state for one picture: the block buffers (one per plane), a row of samples, the table
// that rounds them to 8 bits.
struct Decoder {
    TIFF* tiff;
    const Shape& shape;
    Picture& picture;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint16_t> samples;  // one block row's pixels, `shape.samples` values each
    std::vector<uint16_t> plane;    // one block row of one plane
    std::vector<uint8_t> to_8;
};

// One pixel's samples to ARGB: CMYK inks are taken off white, associated alpha divided out, each at the
// samples' own precision before the rounding to 8 bits.
void store_pixel(const Decoder& decoder, const uint16_t* s, uint8_t* out)
{
    const Shape& shape = decoder.shape;
    const uint32_t max = shape.max();
    uint32_t colour[3];
    if (shape.model == Model::cmyk) {
        for (int c = 0; c < 3; c++)
            colour[c] = ((max - s[c]) * (max - s[3]) + max / 2) / max;
    } else if (shape.colours == 1) {
        colour[0] = colour[1] = colour[2] = shape.min_is_white ? max - s[0] : s[0];
    } else {
        colour[0] = s[0], colour[1] = s[1], colour[2] = s[2];
    }
    const uint32_t alpha = shape.alpha ? s[shape.colours] : max;
    if (shape.associated)
        for (uint32_t& c : colour)
            c = alpha == 0 ? 0 : std::min(max, (c * max + alpha / 2) / alpha);
    out[0] = decoder.to_8[alpha];
    for (int c = 0; c < 3; c++)
        out[c + 1] = decoder.to_8[colour[c]];
}

// Reads block (x0, y0) in every plane it has; false on a decoder's error.
bool read_block(Decoder& decoder, uint32_t x0, uint32_t y0)
{
    const Shape& shape = decoder.shape;
    for (uint16_t p = 0; p < decoder.blocks.size(); p++) {
        auto& block = decoder.blocks[p];
        const tmsize_t got = shape.tiled
                                 ? TIFFReadEncodedTile(decoder.tiff, TIFFComputeTile(decoder.tiff, x0, y0, 0, p),
                                                       block.data(), tmsize_t(block.size()))
                                 : TIFFReadEncodedStrip(decoder.tiff, TIFFComputeStrip(decoder.tiff, y0, p),
                                                        block.data(), tmsize_t(block.size()));
        if (got < 0)
            return false;
    }
    return true;
}

// One row of a block into the store: `width` pixels from column x0 of picture row y.
// Interleaved 8-bit RGB with straight alpha or none, the common case: its bytes are the colours as they
// are, so they go to the store without the general path's unpacking and rounding.
bool plain_rgb(const Shape& shape)
{
    return shape.bits == 8 && !shape.separate && shape.model == Model::rgb && !shape.associated;
}

void store_plain_rgb(const Shape& shape, const uint8_t* in, uint8_t* out, uint32_t width)
{
    const size_t step = shape.samples;
    for (uint32_t x = 0; x < width; x++, in += step, out += 4) {
        out[0] = shape.alpha ? in[3] : 255;
        out[1] = in[0];
        out[2] = in[1];
        out[3] = in[2];
    }
}

void store_row(Decoder& decoder, uint32_t row, uint32_t x0, uint32_t y, uint32_t width)
{
    const Shape& shape = decoder.shape;
    const size_t row_bytes = block_row_bytes(shape);
    const size_t at = size_t(y) * shape.width + x0;
    if (plain_rgb(shape)) {
        store_plain_rgb(shape, decoder.blocks[0].data() + row * row_bytes, decoder.picture.pixels.data() + at * 4,
                        width);
        return;
    }
    if (shape.separate) {
        for (size_t p = 0; p < decoder.blocks.size(); p++) {
            unpack(decoder.blocks[p].data() + row * row_bytes, shape.bits, width, decoder.plane.data());
            for (uint32_t x = 0; x < width; x++)
                decoder.samples[x * shape.samples + p] = decoder.plane[x];
        }
    } else {
        unpack(decoder.blocks[0].data() + row * row_bytes, shape.bits, size_t(width) * shape.samples,
               decoder.samples.data());
    }
    if (shape.indexed()) {
        uint8_t* out = decoder.picture.pixels.data() + at;
        for (uint32_t x = 0; x < width; x++)
            out[x] = static_cast<uint8_t>(decoder.samples[size_t(x) * shape.samples]);
        return;
    }
    uint8_t* out = decoder.picture.pixels.data() + at * 4;
    for (uint32_t x = 0; x < width; x++)
        store_pixel(decoder, &decoder.samples[size_t(x) * shape.samples], out + size_t(x) * 4);
}

Error decode_blocks(Decoder& decoder)
{
    const Shape& shape = decoder.shape;
    const size_t block_bytes = block_row_bytes(shape) * shape.block_height;
    decoder.blocks.assign(shape.separate ? shape.samples : 1, std::vector<uint8_t>(block_bytes));
    decoder.samples.resize(size_t(shape.block_width) * shape.samples);
    decoder.plane.resize(shape.block_width);
    decoder.to_8 = levels_to_8(shape.max());
    for (uint32_t y0 = 0; y0 < shape.height; y0 += shape.block_height) {
        for (uint32_t x0 = 0; x0 < shape.width; x0 += shape.block_width) {
            if (!read_block(decoder, x0, y0))
                return Error::corrupt;
            const uint32_t width = std::min(shape.block_width, shape.width - x0);
            const uint32_t rows = std::min(shape.block_height, shape.height - y0);
            for (uint32_t row = 0; row < rows; row++)
                store_row(decoder, row, x0, y0 + row, width);
        }
    }
    return Error::none;
}

// Subsampled YCbCr through libtiff's RGBA reader, which applies the file's coefficients and reference
// levels; it fills the store with R, G, B, A bytes, turned to ARGB in place.
Error decode_ycbcr(TIFF* tiff, const Shape& shape, Picture& picture)
{
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message))
        return Error::unsupported;
    auto* raster = reinterpret_cast<uint32_t*>(picture.pixels.data());
    if (!TIFFReadRGBAImageOriented(tiff, shape.width, shape.height, raster, ORIENTATION_TOPLEFT, 1))
        return Error::corrupt;
    uint8_t* bytes = picture.pixels.data();
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        const uint32_t abgr = raster[i / 4];
        bytes[i] = 255;
        bytes[i + 1] = static_cast<uint8_t>(TIFFGetR(abgr));
        bytes[i + 2] = static_cast<uint8_t>(TIFFGetG(abgr));
        bytes[i + 3] = static_cast<uint8_t>(TIFFGetB(abgr));
    }
    return Error::none;
}

Error prepare_store(TIFF* tiff, const Shape& shape, Picture& picture)
{
    picture.width = shape.width;
    picture.height = shape.height;
    if (!shape.indexed()) {
        picture.set_true_colour(shape.alpha);
        picture.pixels = Bytes(size_t(shape.width) * shape.height * 4);
        return Error::none;
    }
    picture.layout = Picture::Layout::chunky;
    picture.depth = static_cast<uint8_t>(shape.bits);
    picture.masking = Masking::none;
    picture.alpha = false;
    if (shape.model == Model::palette) {
        if (Error error = take_palette(tiff, shape, picture); error != Error::none)
            return error;
    } else {
        grey_palette(shape, picture);
    }
    picture.pixels = Bytes(size_t(shape.width) * shape.height);
    return Error::none;
}

Error decode(TIFF* tiff, Source& source, const Limits& limits, Picture& picture)
{
    Shape shape;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &shape.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &shape.height))
        return Error::corrupt;
    if (shape.width == 0 || shape.height == 0)
        return Error::corrupt;
    if (Error error = describe_samples(tiff, shape); error != Error::none)
        return error;
    if (Error error = limits.check(shape.width, shape.height); error != Error::none)
        return error;
    if (Error error = describe_blocks(tiff, shape); error != Error::none)
        return error;
    if (Error error = check_bound(shape, source.file.size()); error != Error::none)
        return error;
    if (Error error = prepare_store(tiff, shape, picture); error != Error::none)
        return error;
    Error error = Error::none;
    if (shape.model == Model::ycbcr) {
        error = decode_ycbcr(tiff, shape, picture);
    } else {
        Decoder decoder{tiff, shape, picture, {}, {}, {}, {}};
        error = decode_blocks(decoder);
    }
    return error == Error::none && source.damaged ? Error::corrupt : error;
}

}  // namespace

Error tiff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    Source source{file};
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return Error::no_memory;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    const std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpenExt("tiff", "r", &source, read_source, write_nothing,
                                                                  seek_source, close_nothing, size_of_source,
                                                                  map_source, unmap_nothing, options.get()));
    if (!tiff)
        return Error::corrupt;
    return decode(tiff.get(), source, limits, picture);
}

}  // namespace host
