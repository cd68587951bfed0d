#include "support/bombs.h"

#include <algorithm>
#include <array>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <jpeglib.h>
#include <libdeflate.h>
#include <string_view>

#include "support/iff_beyond_writer.h"

namespace support {

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_u16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void png_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data)
{
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, libdeflate_crc32(0, body.data(), body.size()));
}

}  // namespace

std::vector<uint8_t> png_bomb(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, not interlaced
    png_chunk(out, "IHDR", header);

    // A megabyte of zeros deflates to about a kilobyte: the start of a picture that never ends.
    const std::vector<uint8_t> zeros(1 << 20, 0);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor, zeros.size()));
    packed.resize(libdeflate_zlib_compress(compressor, zeros.data(), zeros.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

std::vector<uint8_t> rgfx_bomb(uint32_t width, uint32_t height)
{
    constexpr uint32_t RGB24 = 0x2;
    constexpr uint32_t DEFLATE = 2;
    support::RgfxPicture picture{1, 1, RGB24, 3, DEFLATE, std::vector<uint8_t>(1 << 20, 0)};
    std::vector<uint8_t> file = rgfx_file(picture);
    // The header's width and height, and the size the stream claims: the pixels' bytes.
    const uint64_t claimed = uint64_t{width} * height * 3;
    for (const auto& [at, value] : {std::pair{size_t{28}, width}, std::pair{size_t{32}, height},
                                    std::pair{size_t{80}, static_cast<uint32_t>(claimed)}})
        for (size_t b = 0; b < 4; b++)
            file[at + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
    return file;
}

std::vector<uint8_t> cdi_imag_bomb(uint16_t width, uint16_t height)
{
    constexpr uint16_t RL7 = 8;
    std::vector<uint8_t> runs;
    for (int row = 0; row < 256; row++)
        runs.insert(runs.end(), {0x81, 0x00});
    std::vector<ImagPalette> palette{{0, {0, 0, 0, 255, 255, 255}}};
    return imag_file({width, 0, height, RL7, 8, 0, {}, palette, runs});
}

std::vector<uint8_t> ilbm_bomb(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> bmhd;
    put_u16(bmhd, width);
    put_u16(bmhd, height);
    bmhd.insert(bmhd.end(), {0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 10, 11});  // x, y, 8 planes, ByteRun1, aspect
    put_u16(bmhd, width);
    put_u16(bmhd, height);
    std::vector<uint8_t> body;
    for (int run = 0; run < 64; run++)
        body.insert(body.end(), {0x81, 0x00});  // 128 zero bytes each

    std::vector<uint8_t> form{'I', 'L', 'B', 'M'};
    auto chunk = [&form](std::string_view id, const std::vector<uint8_t>& data) {
        form.insert(form.end(), id.begin(), id.end());
        put_u32(form, static_cast<uint32_t>(data.size()));
        form.insert(form.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            form.push_back(0);
    };
    chunk("BMHD", bmhd);
    std::vector<uint8_t> cmap;
    for (int i = 0; i < 256; i++)
        cmap.insert(cmap.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    chunk("CMAP", cmap);
    chunk("BODY", body);

    std::vector<uint8_t> out{'F', 'O', 'R', 'M'};
    put_u32(out, static_cast<uint32_t>(form.size()));
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

std::vector<uint8_t> pnm_bomb(const std::string& magic, uint32_t width, uint32_t height)
{
    const bool bilevel = magic == "P1" || magic == "P4";
    std::string text =
        magic + "\n" + std::to_string(width) + " " + std::to_string(height) + (bilevel ? "\n" : "\n255\n");
    const bool plain = magic <= "P3";
    for (int sample = 0; sample < 64; sample++)
        text += plain ? "0 " : std::string(1, '\0');
    return {text.begin(), text.end()};
}

namespace {

// A BMP of a 40-byte info header and a two-entry colour table, then `data`.
std::vector<uint8_t> bmp_bomb(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                              const std::vector<uint8_t>& data)
{
    constexpr uint32_t pixels_at = 14 + 40 + 2 * 4;
    std::vector<uint8_t> out(pixels_at, 0);
    auto put = [&out](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, pixels_at + static_cast<uint32_t>(data.size()), 4);
    put(10, pixels_at, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);  // planes
    put(28, bits, 2);
    put(30, compression, 4);
    put(46, 2, 4);                    // colours used
    put(pixels_at - 4, 0xFFFFFF, 3);  // the second colour white
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

std::vector<uint8_t> bmp_rle8_bomb(int32_t width, int32_t height)
{
    return bmp_bomb(width, height, 8, 1, {0x00, 0x00, 0x00, 0x01});  // an end of line, an end of bitmap
}

std::vector<uint8_t> bmp_rows_bomb(int32_t width, int32_t height)
{
    return bmp_bomb(width, height, 1, 0, std::vector<uint8_t>(1024, 0x55));
}

namespace {

void put_le16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// LZW codes packed least significant bit first, as GIF holds them.
class CodeWriter {
public:
    void put(uint32_t code, uint32_t width)
    {
        bits_ |= uint64_t{code} << count_;
        count_ += width;
        for (; count_ >= 8; count_ -= 8, bits_ >>= 8)
            bytes_.push_back(static_cast<uint8_t>(bits_));
    }
    std::vector<uint8_t> finish()
    {
        if (count_ > 0)
            bytes_.push_back(static_cast<uint8_t>(bits_));
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

// The LZW data for `pixels` pixels of index 0 at a minimum code size of 2. After the first code of a
// run, each names the entry the decoder is about to make, one pixel longer than the one before; the
// run starts again with a clear before the table fills, and the last code names the string that is
// left. The width grows as a decoder's does: once the next entry no longer fits it.
std::vector<uint8_t> flat_lzw(uint64_t pixels)
{
    constexpr uint32_t CODE_SIZE = 2;
    constexpr uint32_t CLEAR = 1u << CODE_SIZE;
    constexpr uint32_t END = CLEAR + 1;
    constexpr uint32_t FIRST_ENTRY = CLEAR + 2;
    constexpr uint32_t LAST_ENTRY = 4094;
    constexpr uint32_t WIDEST = 12;
    CodeWriter out;
    uint32_t width = CODE_SIZE + 1;
    uint32_t next = FIRST_ENTRY;
    uint64_t length = 0;  // the pixels of the last code; 0 after a clear
    out.put(CLEAR, width);
    while (pixels > 0) {
        if (length != 0 && next > LAST_ENTRY) {
            out.put(CLEAR, width);
            width = CODE_SIZE + 1;
            next = FIRST_ENTRY;
            length = 0;
        }
        if (length == 0) {
            out.put(0, width);
            length = 1;
            pixels--;
            continue;
        }
        // The next entry is one pixel longer than the last code; the rest, when less, is an entry made already.
        const uint64_t run = std::min<uint64_t>(length + 1, pixels);
        out.put(run == 1 ? 0 : FIRST_ENTRY + static_cast<uint32_t>(run) - 2, width);
        pixels -= run;
        length = run;
        if (++next == 1u << width && width < WIDEST)
            width++;
    }
    out.put(END, width);
    return out.finish();
}

void put_sub_blocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data)
{
    constexpr size_t MOST = 255;
    for (size_t at = 0; at < data.size(); at += MOST) {
        const size_t length = std::min(MOST, data.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> gif_bomb(uint16_t width, uint16_t height, const std::vector<GifImage>& images)
{
    std::vector<uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    put_le16(out, width);
    put_le16(out, height);
    out.insert(out.end(), {0x80, 0, 0});              // a global table of two colours
    out.insert(out.end(), {0, 0, 0, 255, 255, 255});  // black, white
    for (const GifImage& image : images) {
        if (image.delayed)
            out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // a tenth of a second after it
        out.push_back(0x2C);
        for (uint16_t value : {image.left, image.top, image.width, image.height})
            put_le16(out, value);
        out.insert(out.end(), {0, 2});  // no local table, not interlaced; minimum code size 2
        put_sub_blocks(out, flat_lzw(image.coded_pixels.value_or(uint64_t{image.width} * image.height)));
    }
    out.push_back(0x3B);
    return out;
}

std::vector<uint8_t> jpeg_bomb(uint16_t width, uint16_t height, bool grey, JpegCoding coding)
{
    constexpr JDIMENSION SIDE = 16;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = SIDE;
    cinfo.image_height = SIDE;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);  // colour: luma sampled 2 x 2, chroma 1 x 1
    if (coding == JpegCoding::progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.arith_code = coding == JpegCoding::arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<uint8_t> row(SIDE * static_cast<JDIMENSION>(cinfo.input_components), 128);
    while (cinfo.next_scanline < SIDE) {
        JSAMPROW pointer = const_cast<uint8_t*>(row.data());
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);

    // The frame header: marker (2), length (2), precision (1), height (2), width (2).
    for (size_t at = 0; at + 9 <= out.size(); at++) {
        const uint8_t code = out[at + 1];
        if (out[at] == 0xFF && (code == 0xC0 || code == 0xC2 || code == 0xC9 || code == 0xCA)) {
            out[at + 5] = static_cast<uint8_t>(height >> 8);
            out[at + 6] = static_cast<uint8_t>(height);
            out[at + 7] = static_cast<uint8_t>(width >> 8);
            out[at + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return out;
}

namespace {

void put_le32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// An ISO-BMFF box around `contents`.
std::vector<uint8_t> box(std::string_view type, const std::vector<uint8_t>& contents)
{
    std::vector<uint8_t> out;
    put_u32(out, static_cast<uint32_t>(contents.size() + 8));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// Bits written from the low end of each byte up, as JPEG XL packs its headers.
struct LowBitWriter {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    void put(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++, at++) {
            if (at % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (at % 8));
        }
    }
};

}  // namespace

std::vector<uint8_t> webp_bomb(uint16_t width, uint16_t height)
{
    // The key frame: a three-byte tag (key frame, version 0, shown, first partition of 10 bytes), the start
    // code, then the 14-bit sides; then the first partition, all zeros.
    constexpr uint32_t partition = 10;
    std::vector<uint8_t> frame;
    const uint32_t tag = 0x10 | partition << 5;
    frame.insert(frame.end(),
                 {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16)});
    frame.insert(frame.end(), {0x9D, 0x01, 0x2A});
    put_le16(frame, width & 0x3FFF);
    put_le16(frame, height & 0x3FFF);
    frame.insert(frame.end(), partition + 4, 0);
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    put_le32(out, static_cast<uint32_t>(4 + 8 + frame.size()));
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
    put_le32(out, static_cast<uint32_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

namespace {

void put_le24(std::vector<uint8_t>& out, uint32_t value)
{
    out.insert(out.end(), {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)});
}

// A RIFF chunk: its tag, its size, its data and the pad byte to an even length.
void put_chunk(std::vector<uint8_t>& out, std::string_view tag, const std::vector<uint8_t>& data)
{
    out.insert(out.end(), tag.begin(), tag.end());
    put_le32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
}

// A lossless picture of one colour: no transform, no colour cache, one group of prefix codes, each of its
// five codes a simple code of one symbol, so that every pixel costs no bits at all.
std::vector<uint8_t> flat_vp8l(uint32_t width, uint32_t height, const std::array<uint8_t, 4>& argb)
{
    LowBitWriter bits;
    bits.put(0x2F, 8);
    bits.put(width - 1, 14);
    bits.put(height - 1, 14);
    bits.put(1, 1);  // alpha is used
    bits.put(0, 3);  // version
    bits.put(0, 1);  // no transform
    bits.put(0, 1);  // no colour cache
    bits.put(0, 1);  // one group of codes
    // Green, red, blue, alpha: one 8-bit symbol each; distance: the 1-bit symbol 0.
    for (const uint8_t value : {argb[2], argb[1], argb[3], argb[0]}) {
        bits.put(1, 1);  // simple
        bits.put(0, 1);  // one symbol
        bits.put(1, 1);  // of 8 bits
        bits.put(value, 8);
    }
    bits.put(1, 1);
    bits.put(0, 1);
    bits.put(0, 1);
    bits.put(0, 1);
    bits.bytes.resize(bits.bytes.size() + 4, 0);
    return bits.bytes;
}

}  // namespace

std::vector<uint8_t> webp_animation_bomb(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> vp8x{0x12, 0, 0, 0};  // animation and alpha
    put_le24(vp8x, width - 1);
    put_le24(vp8x, height - 1);
    const std::vector<uint8_t> anim{0, 0, 0, 0, 0, 0};  // a transparent background, looping for ever
    std::vector<uint8_t> frame;
    put_le24(frame, 0);  // x / 2
    put_le24(frame, 0);  // y / 2
    put_le24(frame, width - 1);
    put_le24(frame, height - 1);
    put_le24(frame, 100);  // duration, ms
    frame.push_back(0);    // blended, not disposed
    put_chunk(frame, "VP8L", flat_vp8l(width, height, {0xFF, 0x20, 0x80, 0xC0}));
    std::vector<uint8_t> chunks;
    put_chunk(chunks, "VP8X", vp8x);
    put_chunk(chunks, "ANIM", anim);
    put_chunk(chunks, "ANMF", frame);
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    put_le32(out, static_cast<uint32_t>(4 + chunks.size()));
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

std::vector<uint8_t> tiff_bomb(uint32_t width, uint32_t height, uint16_t compression, uint16_t photometric)
{
    // Header, then the strip's bytes (an LZW clear code and end code, 9 bits each), then the directory.
    std::vector<uint8_t> out{'I', 'I', 42, 0};
    const std::vector<uint8_t> strip{0x80, 0x00, 0x40, 0x40};
    const uint32_t directory = 8 + static_cast<uint32_t>(strip.size());
    put_le32(out, directory);
    out.insert(out.end(), strip.begin(), strip.end());
    struct Field {
        uint16_t tag, type;
        uint32_t value;
    };
    constexpr uint16_t SHORT = 3, LONG = 4;
    const std::vector<Field> fields = {
        {256, LONG, width},
        {257, LONG, height},
        {258, SHORT, 8},  // BitsPerSample (one value for all three)
        {259, SHORT, compression},
        {262, SHORT, photometric},
        {273, LONG, 8},
        {277, SHORT, 3},
        {278, LONG, height},
        {279, LONG, static_cast<uint32_t>(strip.size())},
    };
    put_le16(out, static_cast<uint16_t>(fields.size()));
    for (const Field& field : fields) {
        put_le16(out, field.tag);
        put_le16(out, field.type);
        put_le32(out, 1);
        put_le32(out, field.value);
    }
    put_le32(out, 0);
    return out;
}

std::vector<uint8_t> avif_bomb(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> ftyp{'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'a', 'v', 'i', 'f'};
    std::vector<uint8_t> ispe{0, 0, 0, 0};
    put_u32(ispe, width);
    put_u32(ispe, height);
    std::vector<uint8_t> meta{0, 0, 0, 0};
    const auto properties = box("iprp", box("ipco", box("ispe", ispe)));
    meta.insert(meta.end(), properties.begin(), properties.end());
    std::vector<uint8_t> out = box("ftyp", ftyp);
    const auto meta_box = box("meta", meta);
    out.insert(out.end(), meta_box.begin(), meta_box.end());
    const auto mdat = box("mdat", std::vector<uint8_t>(16, 0));
    out.insert(out.end(), mdat.begin(), mdat.end());
    return out;
}

std::vector<uint8_t> jxl_bomb(uint32_t width, uint32_t height)
{
    // SizeHeader: not small; height - 1 and width - 1 each as a U32 with selector 3 (30 bits); ratio 0 (the
    // width given). Then ImageMetadata's all_default, and a frame header that never comes.
    LowBitWriter bits;
    bits.put(0xFF, 8);
    bits.put(0x0A, 8);
    bits.put(0, 1);
    bits.put(3, 2);
    bits.put(height - 1, 30);
    bits.put(0, 3);
    bits.put(3, 2);
    bits.put(width - 1, 30);
    bits.put(1, 1);
    bits.bytes.insert(bits.bytes.end(), 16, 0);
    return bits.bytes;
}

}  // namespace support
