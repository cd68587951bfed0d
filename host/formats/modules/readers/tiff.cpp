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
//                 ExtraSamples, SampleFormat, InkSet, ColorMap, YCbCrSubsampling, and the strip or tile
//                 layout.
//
// Two routes. The direct one reads the blocks with libtiff's decoders and converts the samples here:
// unsigned and signed integers of 1 to 32 bits and of 64, floats of 16, 32 and 64 (see tiff_samples.h);
// grey (either way up), palette (with an alpha sample or without), RGB, CMYK, and YCbCr in JPEG; samples
// interleaved or in planes; every compression libtiff decodes. Palette and
// grey pictures of up to 8 unsigned bits without alpha stay indexed; the others become ARGB, every level of
// n bits rounded to 8 as (v × 255 + (2^n - 1) / 2) / (2^n - 1), which for 16 bits is (v × 255 + 32767) /
// 65535. SampleFormat 4 ("void", no format stated) is read as unsigned, the format's default. The first
// extra sample is alpha when ExtraSamples says so; associated (premultiplied) alpha is divided out again
// at the samples' own precision.
// The other route is libtiff's RGBA interface, for what it converts itself: subsampled YCbCr (with the
// file's coefficients and reference levels), old-style JPEG, CIELab and SGI's LogL and LogLuv. It gives
// 8-bit samples with alpha always premultiplied, which is divided out here, at 8 bits.
// The Orientation tag is a viewer's hint: on both routes rows are served as stored, as netpbm's tifftopnm
// and ImageMagick do.
//
// libtiff reports errors and warnings through handlers of this load; nothing reaches stderr. An error is
// a corrupt file, or no memory where its message says so, but for the one libtiff raises and then reads
// on: a tag of a type it does not know, which it passes by. A warning from the JPEG or CCITT decoders is corrupt too,
// since they say so where they would carry on with made-up rows; warnings about tags leave the pixels intact and are
// ignored.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/modules/module.h"
#include "formats/modules/readers/tiff_blocks.h"
#include "formats/modules/readers/tiff_client.h"
#include "formats/modules/readers/tiff_samples.h"
#include "formats/samples.h"

namespace host {

namespace {

using tiff::Model;
using tiff::SampleKind;
using tiff::Shape;

// A colour table has an entry for every index; past 16 bits it would be larger than any file.
constexpr uint16_t MAX_PALETTE_BITS = 16;
// The CCITT codes are defined for bilevel pictures alone: one sample of one bit.
constexpr uint16_t CCITT_BITS = 1;
constexpr uint16_t CCITT_SAMPLES = 1;
// libjpeg's MAX_COMPONENTS: the format allows up to 255 components in a stream, libjpeg decodes 10.
constexpr uint16_t MAX_JPEG_COMPONENTS = 10;
// Tiles past this side are wider or taller than any picture within the limits.
constexpr uint32_t MAX_TILE_SIDE = 65536;
// The subsampling YCbCr defaults to, in each direction.
constexpr uint16_t DEFAULT_SUBSAMPLING = 2;

Error codec_of(uint16_t compression, bounds::TiffCodec& codec)
{
    switch (compression) {
    case COMPRESSION_NONE: codec = bounds::TiffCodec::none; break;
    case COMPRESSION_PACKBITS: codec = bounds::TiffCodec::packbits; break;
    case COMPRESSION_LZW: codec = bounds::TiffCodec::lzw; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: codec = bounds::TiffCodec::deflate; break;
    case COMPRESSION_PIXARLOG: codec = bounds::TiffCodec::pixarlog; break;
    case COMPRESSION_LZMA: codec = bounds::TiffCodec::lzma; break;
    case COMPRESSION_ZSTD: codec = bounds::TiffCodec::zstd; break;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: codec = bounds::TiffCodec::jpeg; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: codec = bounds::TiffCodec::ccitt; break;
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_NEXT: codec = bounds::TiffCodec::runs; break;
    case COMPRESSION_SGILOG: codec = bounds::TiffCodec::sgilog; break;
    case COMPRESSION_SGILOG24: codec = bounds::TiffCodec::sgilog24; break;
    case COMPRESSION_WEBP:
    case COMPRESSION_JBIG:
    case COMPRESSION_LERC: codec = bounds::TiffCodec::adaptive; break;
    default: return Error::unsupported;
    }
    return TIFFIsCODECConfigured(compression) ? Error::none : Error::unsupported;
}

// Subsampled YCbCr outside JPEG is converted by libtiff's RGBA interface, which applies the file's
// coefficients and reference levels; in JPEG, libjpeg turns it to RGB.
Error ycbcr_model(TIFF* tiff, Shape& shape)
{
    shape.colours = 3;
    if (shape.compression == COMPRESSION_JPEG) {
        shape.model = Model::rgb;
        shape.jpeg_to_rgb = true;
        return TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) ? Error::none : Error::corrupt;
    }
    shape.model = Model::converted;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &shape.subsampling[0], &shape.subsampling[1]);
    if (shape.subsampling[0] == 0 || shape.subsampling[1] == 0)
        shape.subsampling[0] = shape.subsampling[1] = DEFAULT_SUBSAMPLING;
    return Error::none;
}

// The colour model from Photometric and its companions.
Error model_of(TIFF* tiff, Shape& shape)
{
    uint16_t photometric = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return Error::corrupt;
    // Old-style JPEG holds its own colour model in its stream, which libtiff's RGBA interface reads.
    if (shape.compression == COMPRESSION_OJPEG) {
        shape.model = Model::converted;
        shape.colours = 1;
        return Error::none;
    }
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
        return shape.bits() <= MAX_PALETTE_BITS && shape.form.kind == SampleKind::unsigned_int ? Error::none
                                                                                               : Error::unsupported;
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
    case PHOTOMETRIC_YCBCR: return ycbcr_model(tiff, shape);
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        shape.model = Model::converted;
        shape.colours = photometric == PHOTOMETRIC_LOGL ? 1 : 3;
        return Error::none;
    default: return Error::unsupported;
    }
}

Error sample_form(TIFF* tiff, Shape& shape)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    switch (format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID: shape.form.kind = SampleKind::unsigned_int; break;
    case SAMPLEFORMAT_INT: shape.form.kind = SampleKind::signed_int; break;
    case SAMPLEFORMAT_IEEEFP: shape.form.kind = SampleKind::floating; break;
    default: return Error::unsupported;  // complex samples
    }
    shape.form.swapped = TIFFIsByteSwapped(tiff) != 0;
    return tiff::readable(shape.form) ? Error::none : Error::unsupported;
}

Error describe_alpha(TIFF* tiff, Shape& shape)
{
    if (shape.samples < shape.colours)
        return Error::corrupt;
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (extras > 0 && shape.samples > shape.colours && kinds != nullptr) {
        shape.alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
        shape.associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return Error::none;
}

// Samples that the format allows under a compression but that libtiff's decoder for it does not take.
Error codec_takes(const Shape& shape)
{
    // libjpeg as Debian builds it decodes 8-bit samples alone.
    if (shape.codec == bounds::TiffCodec::jpeg && shape.bits() != 8)
        return Error::unsupported;
    // JBIG codes grey as planes of bits, of which libtiff's decoder gives the first alone.
    if (shape.compression == COMPRESSION_JBIG && (shape.bits() != 1 || shape.samples != 1))
        return Error::unsupported;
    // WebP holds 8-bit RGB or RGBA.
    if (shape.compression == COMPRESSION_WEBP &&
        (shape.bits() != 8 || shape.form.kind != SampleKind::unsigned_int || shape.samples < 3 || shape.samples > 4))
        return Error::unsupported;
    return Error::none;
}

Error describe_samples(TIFF* tiff, Shape& shape)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &shape.form.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &shape.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &shape.compression);
    shape.separate = planar == PLANARCONFIG_SEPARATE;
    if (shape.bits() == 0 || shape.samples == 0)
        return Error::corrupt;
    if (Error error = sample_form(tiff, shape); error != Error::none)
        return error;
    if (Error error = codec_of(shape.compression, shape.codec); error != Error::none)
        return error;
    // Neither code's bound counts the samples of a pixel, so a claim of thousands of them would make the
    // blocks huge before the decoder could refuse them.
    if (shape.codec == bounds::TiffCodec::ccitt && (shape.bits() != CCITT_BITS || shape.samples != CCITT_SAMPLES))
        return Error::corrupt;
    if (shape.codec == bounds::TiffCodec::jpeg && !shape.separate && shape.samples > MAX_JPEG_COMPONENTS)
        return Error::unsupported;
    if (Error error = codec_takes(shape); error != Error::none)
        return error;
    if (Error error = model_of(tiff, shape); error != Error::none)
        return error;
    return describe_alpha(tiff, shape);
}

Error describe_blocks(TIFF* tiff, Shape& shape)
{
    shape.tiled = TIFFIsTiled(tiff) != 0;
    shape.by_rows = shape.compression == COMPRESSION_PIXARLOG;
    // Rows, which PixarLog is read by, are a thing of strips.
    if (shape.by_rows && shape.tiled)
        return Error::unsupported;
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

// The bytes one plane's rows take in the file: whole blocks of rows, each row its samples. Subsampled
// YCbCr stores a block of h x v luma samples and one each of Cb and Cr for every h x v pixels, with
// whatever extra samples a pixel has.
uint64_t plane_bytes(const Shape& shape, uint64_t rows)
{
    const uint64_t across = (uint64_t(shape.width) + shape.block_width - 1) / shape.block_width;
    const uint64_t h = shape.subsampling[0];
    const uint64_t v = shape.subsampling[1];
    if (h * v == 1 || shape.separate)
        return across * rows * block_row_bytes(shape);
    const uint64_t units = (uint64_t(shape.block_width) + h - 1) / h;
    const uint64_t unit_samples = h * v + 2 + uint64_t(shape.samples - shape.colours) * h * v;
    return across * ((rows + v - 1) / v) * ((units * unit_samples * shape.bits() + 7) / 8);
}

// The picture's samples as the file must carry them, tiles padded whole; in 64 bits, on sides within the
// limits and tiles of at most 2^16 a side.
Error check_bound(const Shape& shape, uint64_t file_bytes)
{
    const uint64_t down = (uint64_t(shape.height) + shape.block_height - 1) / shape.block_height;
    const uint64_t planes = shape.separate ? shape.samples : 1;
    const uint64_t rows = shape.tiled ? down * shape.block_height : shape.height;
    // Pictures in planes code each plane as a picture of its own.
    return bounds::tiff_check(shape.codec, planes * plane_bytes(shape, rows),
                              uint64_t(shape.width) * shape.height * planes, shape.height * planes, file_bytes);
}

void grey_palette(const Shape& shape, Picture& picture)
{
    const tiff::EightBit to_8(shape.bits());
    const size_t levels = size_t{shape.max()} + 1;
    picture.palette.resize(levels);
    for (size_t i = 0; i < levels; i++) {
        const uint8_t level = to_8(static_cast<uint32_t>(shape.min_is_white ? levels - 1 - i : i));
        picture.palette[i] = {level, level, level};
    }
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Through libtiff's RGBA interface, which fills the store with R, G, B, A bytes (a 32-bit word each, red
// lowest), turned to ARGB in place. It premultiplies alpha of either kind; the colours are divided by it
// again. Asked for the file's own orientation, it flips nothing and keeps the rows as stored.
Error decode_converted(TIFF* tiff, const Shape& shape, Picture& picture)
{
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message))
        return Error::unsupported;
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff, 0, message))
        return Error::unsupported;
    const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
    image.req_orientation = image.orientation;
    auto* raster = reinterpret_cast<uint32_t*>(picture.pixels.data());
    if (!TIFFRGBAImageGet(&image, raster, shape.width, shape.height))
        return Error::corrupt;
    const bool alpha = image.alpha != 0;
    uint8_t* bytes = picture.pixels.data();
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        const uint32_t abgr = raster[i / 4];
        const uint32_t a = alpha ? TIFFGetA(abgr) : 255;
        const uint32_t colour[3] = {TIFFGetR(abgr), TIFFGetG(abgr), TIFFGetB(abgr)};
        bytes[i] = static_cast<uint8_t>(a);
        for (int c = 0; c < 3; c++)
            bytes[i + 1 + c] = static_cast<uint8_t>(a == 0 ? 0 : std::min(255u, (colour[c] * 255 + a / 2) / a));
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
    picture.depth = static_cast<uint8_t>(shape.bits());
    picture.masking = Masking::none;
    picture.alpha = false;
    if (shape.model == Model::palette) {
        if (Error error = tiff::take_palette(tiff, shape, picture.palette); error != Error::none)
            return error;
    } else {
        grey_palette(shape, picture);
    }
    picture.pixels = Bytes(size_t(shape.width) * shape.height);
    return Error::none;
}

Error decode(TIFF* tiff, const tiff::Source& source, const Limits& limits, Picture& picture)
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
    if (shape.model == Model::converted) {
        error = decode_converted(tiff, shape, picture);
    } else {
        const unsigned threads = tiff::thread_count(shape);
        error = threads > 1 ? tiff::decode_blocks_in_parallel(source.file, shape, picture, threads)
                            : tiff::decode_blocks(tiff, shape, picture);
    }
    if (source.short_of_memory)
        return Error::no_memory;
    return error == Error::none && source.damaged ? Error::corrupt : error;
}

}  // namespace

Error read_tiff(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    tiff::Source source{file};
    tiff::Handle handle;
    if (Error error = tiff::open(source, handle); error != Error::none)
        return error;
    return decode(handle.get(), source, limits, picture);
}

}  // namespace host
