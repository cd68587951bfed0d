// What the FORM ILBM, PBM and ACBM loaders share: the chunks before the pixels, the plan worked out
// from them before anything is allocated, the rows as the file stores them, and the bitplane helpers.
// ilbm.cpp reads the FORM and plans the load; the other ilbm_*.cpp files each decode one kind of picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "store/picture.h"

namespace host::ilbm {

// CAMG display mode bits.
inline constexpr uint32_t CAMG_LACE = 0x4;
inline constexpr uint32_t CAMG_EHB = 0x80;
inline constexpr uint32_t CAMG_HAM = 0x800;

// bmh_Masking.
inline constexpr uint8_t MASK_NONE = 0;
inline constexpr uint8_t MASK_PLANE = 1;
inline constexpr uint8_t MASK_TRANSPARENT_COLOUR = 2;
inline constexpr uint8_t MASK_LASSO = 3;
inline constexpr uint8_t MASK_ALPHA = 4;  // alpha planes of their own, in 32- and 64-plane pictures

// bmh_Compression.
inline constexpr uint8_t COMPRESS_NONE = 0;
inline constexpr uint8_t COMPRESS_BYTE_RUN_1 = 1;
inline constexpr uint8_t COMPRESS_VERTICAL = 2;

// A BitMap holds at most eight planes; an index of up to sixteen is read into true colour.
inline constexpr uint32_t MAX_BITMAP_PLANES = 8;
inline constexpr uint32_t MAX_INDEX_PLANES = 16;
inline constexpr uint32_t EHB_PLANES = 6;

enum class Kind : uint8_t { ilbm, pbm, acbm };

// The BMHD chunk, as far as the reader uses it: the file's own header, not the framework's BitMapHeader that
// the picture class fills from the store.
struct Bmhd {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    uint8_t masking = MASK_NONE;
    uint8_t compression = COMPRESS_NONE;
    uint16_t transparent = 0;
};

// What the chunks before the pixel data say.
struct Form {
    Kind kind = Kind::ilbm;
    std::optional<Bmhd> header;
    std::optional<std::span<const uint8_t>> cmap;
    std::optional<std::span<const uint8_t>> cmyk;  // a colour map in inks, read when there is no CMAP
    std::optional<std::span<const uint8_t>> dcol;  // direct colour: the bits of each component
    // Palettes that change from row to row, the first found of these in this order.
    std::optional<std::span<const uint8_t>> pchg;
    std::optional<std::span<const uint8_t>> sham;
    std::optional<std::span<const uint8_t>> ctbl;
    std::optional<std::span<const uint8_t>> beam;
    uint32_t camg = 0;
    std::span<const uint8_t> body;  // BODY, or ABIT for ACBM
};

bool has_palette_changes(const Form& form);

// How a picture is laid out and which loader decodes it: worked out once, before anything is allocated.
enum class Loader : uint8_t {
    planar,       // indices of up to eight planes, kept as bitplanes
    chunky,       // PBM's index bytes
    indexed_rgb,  // indices through a palette that changes by row, or of nine planes or more: true colour
    ham,
    direct,  // deep (24, 32, 48, 64 planes) and DCOL: each component's own planes
};

struct Plan {
    Loader loader = Loader::planar;
    uint32_t plane_bytes = 0;              // one plane's row, or a PBM row
    uint32_t row_bytes = 0;                // every plane's row and the mask's
    bool mask = false;                     // a mask plane follows the picture's planes
    bool keyed = false;                    // a transparent colour, which only an indexed picture keeps
    std::vector<uint32_t> component_bits;  // direct colour: red, green, blue and maybe alpha
};

// Gives the picture's rows one after the other, as the file stores them.
class RowSource {
public:
    RowSource(const Form& form, uint32_t row_bytes, uint32_t plane_bytes, uint32_t height);
    // Checks that the pixel data can hold what the header claims, before anything is allocated for it.
    Error prepare();
    Error next(std::span<uint8_t> row);

private:
    Error unpack(std::span<uint8_t> row);
    Error unpack_planes();
    Error next_from_planes(std::span<const uint8_t> planes, std::span<uint8_t> row);

    Kind kind_;
    uint8_t compression_;
    std::span<const uint8_t> body_;
    uint32_t row_bytes_;
    uint32_t plane_bytes_;
    uint32_t height_;
    size_t at_ = 0;
    uint32_t y_ = 0;
    Bytes unpacked_;
};

// Collects `count` (at most eight) planes of a row, from `first` on, into one value per pixel; plane
// `first` is bit 0.
void gather(std::span<const uint8_t> row, uint32_t plane_bytes, uint32_t first, uint32_t count,
            std::span<uint8_t> values);
// The same for up to sixteen planes.
void gather_wide(std::span<const uint8_t> row, uint32_t plane_bytes, uint32_t first, uint32_t count,
                 std::span<uint16_t> values);
// Clears the alpha of every ARGB pixel whose mask bit is clear.
void mask_alpha(std::span<const uint8_t> mask, uint8_t* argb, uint32_t width);

// The colours the file gives for `entries` palette indices: its CMAP, else its CMYK, else a grey ramp.
std::vector<Rgb> palette_of(const Form& form, uint32_t entries, bool extra_half_brite);

// An n-bit value (n from 1 to 16) as 8 bits: its bits repeated below it up to eight; past eight, rounded.
std::vector<uint8_t> widening_table(uint32_t bits);

Error load_indexed_rgb(const Form& form, const Plan& plan, RowSource& rows, Picture& picture);
Error load_ham(const Form& form, const Plan& plan, RowSource& rows, Picture& picture);
Error load_direct(const Form& form, const Plan& plan, RowSource& rows, Picture& picture);

}  // namespace host::ilbm
