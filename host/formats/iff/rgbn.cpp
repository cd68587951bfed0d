// IFF pictures of Impulse's Turbo Silver and Imagine: FORM RGBN (12-bit colour) and FORM RGB8 (24-bit).
//
//   FORM size RGBN|RGB8      the group (formats/iff/iff.h walks it)
//     BMHD  20 bytes         ILBM's bitmap header: 0 width u16 | 2 height u16 | 8 planes u8 (13 for RGBN,
//                            25 for RGB8) | 10 compression u8 (4); required, before the pixels
//     CAMG  u32              the display mode; required by the definition, but nothing here depends on
//                            it, so a picture without one is read (below)
//     BODY                   runs of pixels, left to right and top to bottom; a run may go on into the
//                            next row. The chunks after it are not read.
//
//   RGBN run, u16:  rrrr gggg bbbb L ccc                     12 bits of colour, the genlock bit L, a count
//   RGB8 run, u32:  rrrrrrrr gggggggg bbbbbbbb L ccccccc     24 bits of colour, L, a 7-bit count
//   The count is the run's pixels. A count of 0 means a u8 count follows, and when that is 0 too, a u16
//   count: a run is at most 65535 pixels. The definition's sample reader takes the longer counts in RGB8
//   as well, though Impulse never wrote them; we read them in both.
//
// The genlock bit marks a pixel where the genlock's video shows through (Turbo Silver), or one that is
// not part of a brush (Impulse's paint programs): it reads as alpha 0 over the run's colour, which is
// kept, as netpbm's mask has it; ffmpeg drops the bit. A picture with no genlock pixel is 24-bit, one
// with any is 32-bit with alpha. RGBN's 4-bit channels are widened by repeating the nibble (0xF gives
// 0xFF), as netpbm scales them; ffmpeg shifts them (0xF gives 0xF0).
//
// A FORM without its CAMG is read all the same: the display mode says nothing about the pixels, which the
// BMHD and the runs give whole, and ilbmtoppm and ffmpeg read such files too. A CAMG that is there but
// too short to hold the mode is still corrupt.
#include <cstring>

#include "formats/bounds.h"
#include "formats/endian.h"
#include "formats/formats.h"
#include "formats/iff/iff.h"
#include "store/pixels.h"

namespace host {

namespace {

using endian::be16;
using endian::be32;

namespace bmhd = iff::bmhd;

constexpr uint8_t RGBN_PLANES = 13;
constexpr uint8_t RGB8_PLANES = 25;
constexpr uint8_t COMPRESS_RUNS = 4;
constexpr size_t CAMG_SIZE = 4;
constexpr uint32_t SHORT_RUN = 4;

// One form's run word: its size, and where its fields lie.
struct RunLayout {
    size_t bytes;           // 2 or 4
    uint32_t count_mask;    // the low bits
    uint32_t genlock_bit;   // just above them
    uint32_t channel_bits;  // 4 or 8, red highest
};
constexpr RunLayout RGBN_RUN = {bounds::RGBN_RUN_BYTES, 0x7, 0x8, 4};
constexpr RunLayout RGB8_RUN = {bounds::RGB8_RUN_BYTES, 0x7F, 0x80, 8};

struct Form {
    const RunLayout* run = nullptr;
    uint8_t planes = 0;
    std::span<const uint8_t> header;  // the BMHD, when there is one
    std::span<const uint8_t> body;
};

// Finds the BMHD and BODY, and checks a CAMG's size; a later BMHD replaces an earlier one.
Error read_form(std::span<const uint8_t> file, Form& form)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    if (iff::is(group->type, "RGBN")) {
        form.run = &RGBN_RUN;
        form.planes = RGBN_PLANES;
    } else if (iff::is(group->type, "RGB8")) {
        form.run = &RGB8_RUN;
        form.planes = RGB8_PLANES;
    } else {
        return Error::unsupported;
    }
    auto chunks = group->chunks();
    while (const auto chunk = chunks.next()) {
        if (!chunk->complete)
            return Error::corrupt;
        if (iff::is(chunk->id, "BODY")) {
            if (form.header.empty())
                return Error::corrupt;
            form.body = chunk->data;
            return Error::none;
        }
        if (iff::is(chunk->id, "BMHD")) {
            if (chunk->size < bmhd::SIZE)
                return Error::corrupt;
            form.header = chunk->data;
        } else if (iff::is(chunk->id, "CAMG") && chunk->size < CAMG_SIZE) {
            return Error::corrupt;
        }
    }
    return Error::corrupt;
}

// The pixels' ARGB from the runs of the body, `pixels` of them; every run must end within the picture.
// The layout is a template argument: the loop runs once a pixel in pictures with few runs, and constant
// fields keep it short.
template <const RunLayout& layout>
Error decode_runs(std::span<const uint8_t> body, uint8_t* out, uint64_t pixels, bool& genlock)
{
    constexpr uint32_t channel_max = (uint32_t{1} << layout.channel_bits) - 1;
    constexpr uint32_t widen = layout.channel_bits == 8 ? 1 : 0x11;
    size_t at = 0;
    uint64_t filled = 0;
    bool locked_any = false;
    while (filled < pixels) {
        if (body.size() - at < layout.bytes)
            return Error::corrupt;
        const uint32_t word = layout.bytes == bounds::RGB8_RUN_BYTES ? be32(body, at) : be16(body, at);
        at += layout.bytes;
        uint32_t count = word & layout.count_mask;
        if (count == 0) {
            if (at >= body.size())
                return Error::corrupt;
            count = body[at++];
            if (count == 0) {
                if (body.size() - at < 2)
                    return Error::corrupt;
                count = be16(body, at);
                at += 2;
            }
            if (count == 0)
                return Error::corrupt;
        }
        if (count > pixels - filled)
            return Error::corrupt;

        const bool locked = (word & layout.genlock_bit) != 0;
        locked_any = locked_any || locked;
        // The genlock bit and the count take as many bits as a channel.
        const uint32_t colour = word >> layout.channel_bits;
        const uint32_t pixel =
            argb_word(static_cast<uint8_t>(locked ? 0 : 255),
                      static_cast<uint8_t>((colour >> (2 * layout.channel_bits) & channel_max) * widen),
                      static_cast<uint8_t>((colour >> layout.channel_bits & channel_max) * widen),
                      static_cast<uint8_t>((colour & channel_max) * widen));
        uint8_t* run = out + filled * 4;
        if (count <= SHORT_RUN && pixels - filled >= SHORT_RUN) {
            // Most runs of a detailed picture are short: a fixed number of stores keeps the loop free of a
            // branch on the count. Pixels past the run are written again by the runs that follow, which
            // must cover the picture.
            for (uint32_t i = 0; i < SHORT_RUN; i++)
                std::memcpy(run + size_t{i} * 4, &pixel, 4);
        } else {
            for (uint32_t i = 0; i < count; i++)
                std::memcpy(run + size_t{i} * 4, &pixel, 4);
        }
        filled += count;
    }
    genlock = locked_any;
    return Error::none;
}

}  // namespace

bool rgbn_recognise(std::span<const uint8_t> file)
{
    return iff::opens_form(file, {"RGBN", "RGB8"});
}

Error rgbn_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    if (!rgbn_recognise(file))
        return Error::corrupt;
    Form form;
    if (Error error = read_form(file, form); error != Error::none)
        return error;
    const uint32_t width = be16(form.header, bmhd::WIDTH);
    const uint32_t height = be16(form.header, bmhd::HEIGHT);
    if (width == 0 || height == 0 || form.header[bmhd::PLANES] != form.planes)
        return Error::corrupt;
    if (form.header[bmhd::COMPRESSION] != COMPRESS_RUNS)
        return Error::unsupported;
    if (Error error = limits.check(width, height); error != Error::none)
        return error;
    const uint64_t pixels = uint64_t{width} * height;
    const uint64_t least = form.run == &RGB8_RUN ? bounds::rgb8_bytes(pixels) : bounds::rgbn_bytes(pixels);
    if (Error error = bounds::check(least, file.size()); error != Error::none)
        return error;

    picture.width = width;
    picture.height = height;
    picture.pixels = Bytes(pixels * 4);
    bool genlock = false;
    const auto decode = form.run == &RGB8_RUN ? decode_runs<RGB8_RUN> : decode_runs<RGBN_RUN>;
    if (Error error = decode(form.body, picture.pixels.data(), pixels, genlock); error != Error::none)
        return error;
    picture.set_true_colour(genlock);
    return Error::none;
}

}  // namespace host
