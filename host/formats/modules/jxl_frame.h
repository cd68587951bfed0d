// What the first frame of a JPEG XL file says it holds, read from the headers before it without decoding
// anything: the frame's flags (noise, patches, splines, ...). libjxl reports every failure alike, so the
// reader asks this when libjxl refuses a file, to tell a feature beyond what libjxl reads from a file that
// breaks its format.
//
// The codestream's headers are bit-packed, least significant bit first:
//   FF 0A, SizeHeader, ImageMetadata, CustomTransformData, [ICC profile], [preview frame], padding to a
//   byte, then the first frame, whose FrameHeader opens with all_default, frame_type (2 bits),
//   encoding (1 bit) and flags (U64).
// An ICC profile is entropy-coded and a preview is a whole frame: behind either, the frame's flags are
// not read here (nullopt). In a container the codestream is the "jxlc" box, or the "jxlp" parts in turn,
// each after its four-byte index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "formats/modules/avif_boxes.h"

namespace host::jxl_frame {

inline constexpr uint64_t FLAG_SPLINES = 16;

// The codestream, as the parts a container keeps it in (one part for a bare codestream).
class Codestream {
public:
    static constexpr size_t MAX_PARTS = 16;
    bool add(std::span<const uint8_t> part)
    {
        if (count_ == MAX_PARTS)
            return false;
        parts_[count_++] = part;
        return true;
    }
    // The byte at `at`, or nullopt past the end.
    std::optional<uint8_t> byte(uint64_t at) const
    {
        for (size_t i = 0; i < count_; i++) {
            if (at < parts_[i].size())
                return parts_[i][at];
            at -= parts_[i].size();
        }
        return std::nullopt;
    }

private:
    std::array<std::span<const uint8_t>, MAX_PARTS> parts_{};
    size_t count_ = 0;
};

// The codestream's bits, least significant first. A read past the end gives zeros and marks the reader
// short, which every caller checks once at the end.
class Bits {
public:
    explicit Bits(const Codestream& stream) : stream_(stream) {}
    // One of the four distributions of a U32: `bits` read and `offset` added (no bits: the value itself).
    struct Spread {
        uint32_t bits;
        uint32_t offset;
    };

    uint64_t u(uint32_t count)
    {
        uint64_t value = 0;
        for (uint32_t i = 0; i < count; i++) {
            const std::optional<uint8_t> b = stream_.byte(at_ >> 3);
            if (!b) {
                short_ = true;
                return 0;
            }
            value |= uint64_t{(*b >> (at_ & 7)) & 1u} << i;
            at_++;
        }
        return value;
    }
    bool flag() { return u(1) != 0; }
    uint64_t u32(Spread d0, Spread d1, Spread d2, Spread d3)
    {
        const std::array<Spread, 4> spreads{d0, d1, d2, d3};
        const Spread& d = spreads[u(2)];
        return d.offset + u(d.bits);
    }
    uint64_t u64()
    {
        switch (u(2)) {
        case 0: return 0;
        case 1: return 1 + u(4);
        case 2: return 17 + u(8);
        default: break;
        }
        uint64_t value = u(12);
        for (uint32_t shift = 12; flag(); shift += 8) {
            if (shift == 60)
                return value | u(4) << 60;
            value |= u(8) << shift;
        }
        return value;
    }
    uint64_t enumeration() { return u32({0, 0}, {0, 1}, {4, 2}, {6, 18}); }
    void f16(uint32_t count) { skip(uint64_t{16} * count); }
    // Skips `count` bits without reading them one by one: a long skip past the end is found at once.
    void skip(uint64_t count)
    {
        if (count == 0)
            return;
        if (count >= MAX_SKIP || !stream_.byte((at_ + count - 1) >> 3)) {
            short_ = true;
            return;
        }
        at_ += count;
    }
    void align() { at_ = (at_ + 7) & ~uint64_t{7}; }
    bool is_short() const { return short_; }

private:
    static constexpr uint64_t MAX_SKIP = uint64_t{1} << 60;
    const Codestream& stream_;
    uint64_t at_ = 0;
    bool short_ = false;
};

namespace detail {

inline constexpr uint64_t COLOUR_GREY = 1;
inline constexpr uint64_t COLOUR_XYB = 2;
inline constexpr uint64_t CUSTOM = 2;  // the custom white point or primaries
inline constexpr uint64_t CHANNEL_ALPHA = 0;
inline constexpr uint64_t CHANNEL_SPOT = 2;
inline constexpr uint64_t CHANNEL_CFA = 5;

inline void size_header(Bits& bits)
{
    const bool small = bits.flag();
    const auto side = [&] { small ? bits.u(5) : bits.u32({9, 1}, {13, 1}, {18, 1}, {30, 1}); };
    side();
    if (bits.u(3) == 0)  // no ratio: the width follows
        side();
}

inline void preview_header(Bits& bits)
{
    const bool div8 = bits.flag();
    const auto side = [&] {
        div8 ? bits.u32({0, 16}, {0, 32}, {5, 1}, {9, 33}) : bits.u32({6, 1}, {8, 65}, {10, 321}, {12, 1345});
    };
    side();
    if (bits.u(3) == 0)
        side();
}

inline void bit_depth(Bits& bits)
{
    if (!bits.flag()) {
        bits.u32({0, 8}, {0, 10}, {0, 12}, {6, 1});
    } else {
        bits.u32({0, 32}, {0, 16}, {0, 24}, {6, 1});
        bits.u(4);
    }
}

inline void extra_channel(Bits& bits)
{
    if (bits.flag())  // all default
        return;
    const uint64_t type = bits.enumeration();
    bit_depth(bits);
    bits.u32({0, 0}, {0, 3}, {0, 4}, {3, 1});                    // dim_shift
    bits.skip(8 * bits.u32({0, 0}, {4, 0}, {5, 16}, {10, 48}));  // the name
    if (type == CHANNEL_ALPHA)
        bits.flag();
    if (type == CHANNEL_SPOT)
        bits.f16(4);
    if (type == CHANNEL_CFA)
        bits.u32({0, 1}, {2, 0}, {4, 3}, {8, 19});
}

inline void customxy(Bits& bits)
{
    for (int i = 0; i < 2; i++)
        bits.u32({19, 0}, {19, 524288}, {20, 1048576}, {21, 2097152});
}

// The colour encoding; false when it names an ICC profile, which follows the headers.
inline bool colour_encoding(Bits& bits)
{
    if (bits.flag())
        return true;
    const bool want_icc = bits.flag();
    const uint64_t space = bits.enumeration();
    if (want_icc)
        return false;
    if (space != COLOUR_XYB && bits.enumeration() == CUSTOM)  // the white point
        customxy(bits);
    if (space != COLOUR_XYB && space != COLOUR_GREY && bits.enumeration() == CUSTOM) {  // the primaries
        for (int i = 0; i < 3; i++)
            customxy(bits);
    }
    if (space != COLOUR_XYB) {  // XYB's transfer curve is implied
        if (bits.flag())
            bits.u(24);  // the gamma
        else
            bits.enumeration();
    }
    bits.enumeration();  // the rendering intent
    return true;
}

inline void extensions(Bits& bits)
{
    const uint64_t present = bits.u64();
    uint64_t total = 0;
    for (uint64_t rest = present; rest != 0; rest &= rest - 1) {
        const uint64_t length = bits.u64();
        total = length > UINT64_MAX - total ? UINT64_MAX : total + length;
    }
    bits.skip(total);
}

}  // namespace detail

// The first frame's flags, read from a bare codestream; nullopt where they cannot be reached (an ICC
// profile or a preview before them) or the headers are cut short.
inline std::optional<uint64_t> codestream_flags(const Codestream& stream)
{
    using namespace detail;
    Bits bits(stream);
    if (bits.u(8) != 0xFF || bits.u(8) != 0x0A)
        return std::nullopt;
    size_header(bits);
    bool xyb = true;
    bool have_preview = false;
    bool icc = false;
    if (!bits.flag()) {  // not all default
        const bool extra_fields = bits.flag();
        if (extra_fields) {
            bits.u(3);  // orientation
            if (bits.flag())
                size_header(bits);  // the intrinsic size
            have_preview = bits.flag();
            if (have_preview)
                preview_header(bits);
            if (bits.flag()) {  // animation
                bits.u32({0, 100}, {0, 1000}, {10, 1}, {30, 1});
                bits.u32({0, 1}, {0, 1001}, {8, 1}, {10, 1});
                bits.u32({0, 0}, {3, 0}, {16, 0}, {32, 0});
                bits.flag();
            }
        }
        bit_depth(bits);
        bits.flag();  // modular_16_bit_buffer_sufficient
        const uint64_t channels = bits.u32({0, 0}, {0, 1}, {4, 2}, {12, 1});
        for (uint64_t i = 0; i < channels && !bits.is_short(); i++)
            extra_channel(bits);
        xyb = bits.flag();
        icc = !colour_encoding(bits);
        if (extra_fields && !bits.flag()) {  // tone mapping, when not all default
            bits.f16(2);                     // intensity target, least nits
            bits.flag();                     // relative to the display's most
            bits.f16(1);                     // linear below
        }
        extensions(bits);
    }
    if (!bits.flag()) {  // the custom transform data, when not all default
        if (xyb && !bits.flag())
            bits.f16(16);  // the opsin inverse matrix
        const uint64_t weights = bits.u(3);
        bits.f16((weights & 1 ? 15 : 0) + (weights & 2 ? 55 : 0) + (weights & 4 ? 210 : 0));
    }
    if (icc || have_preview || bits.is_short())
        return std::nullopt;
    bits.align();
    if (bits.flag())  // the frame header all default
        return bits.is_short() ? std::nullopt : std::optional<uint64_t>{0};
    bits.u(2);  // frame_type
    bits.u(1);  // encoding
    const uint64_t flags = bits.u64();
    return bits.is_short() ? std::nullopt : std::optional<uint64_t>{flags};
}

// The same for a file: a bare codestream, or the container's codestream boxes.
inline std::optional<uint64_t> first_frame_flags(std::span<const uint8_t> file)
{
    constexpr size_t SIGNATURE_BOX_BYTES = 12;
    constexpr size_t PART_INDEX_BYTES = 4;
    Codestream stream;
    if (!file.empty() && file[0] == 0xFF) {
        stream.add(file);
        return codestream_flags(stream);
    }
    if (file.size() < SIGNATURE_BOX_BYTES)
        return std::nullopt;
    avif_boxes::Box box;
    size_t length = 0;
    for (size_t at = SIGNATURE_BOX_BYTES; avif_boxes::next_box(file.subspan(at), box, length); at += length) {
        if (avif_boxes::is(box, "jxlc")) {
            stream.add(box.contents);
            break;
        }
        if (avif_boxes::is(box, "jxlp") && box.contents.size() >= PART_INDEX_BYTES &&
            !stream.add(box.contents.subspan(PART_INDEX_BYTES)))
            break;
    }
    return codestream_flags(stream);
}

}  // namespace host::jxl_frame
