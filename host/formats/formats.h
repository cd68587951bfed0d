// The readers: each recognises its format by content and decodes a whole file into a Picture. The contract
// every reader keeps (what recognise promises, what load may assume, the stages and which error means what)
// is written out in formats/README.md; the comments below are its summary.
#pragma once

#include <cstdint>
#include <span>

#include "store/picture.h"

namespace host {

struct Format {
    const char* name;       // the DataType's dth_Name, such as "ILBM"
    const char* base_name;  // its dth_BaseName, such as "ilbm"
    // True when the file's content claims this format: its magic for most, the group's ID and type for the
    // IFF family (and the first picture's type for the containers), a header of allowed values for TGA,
    // which has none. Never looks at the name, reads only inside the file, allocates nothing. A claim, not a
    // promise that the file decodes.
    bool (*recognise)(std::span<const uint8_t> file);
    // Fills `picture`, a fresh one. Assumes nothing of the recogniser (containers, BMP, the fuzz targets and
    // the tests call loads directly): it opens with it, and a file it refuses is corrupt. Then it reads the
    // header, checks the limits and then the file's bound (bounds.h) on the header's numbers before anything
    // is allocated, and decodes. The file belongs to the load and is dropped after it: a reader may rearrange
    // its bytes as it goes. A reader may leave a half-filled picture behind when it fails, and may throw
    // std::bad_alloc: load_with is the one place that turns both into the contract below.
    Error (*load)(std::span<uint8_t> file, const Limits& limits, Picture& picture);
};

// Every reader, in the order in which they are tried.
std::span<const Format> formats();

// Runs one reader on a picture of its own: the caller is given a whole picture or none, and memory that
// runs out is no_memory.
Error load_with(const Format& format, std::span<uint8_t> file, const Limits& limits, Picture& picture);

// Finds the reader that recognises the file and decodes it; not_a_picture when none does (the one place
// that gives it: a reader's own refusal is corrupt). The file is
// the load's own to rearrange (see Format::load).
Error recognise_and_load(std::span<uint8_t> file, const Limits& limits, Picture& picture, const Format*& format);

bool ilbm_recognise(std::span<const uint8_t> file);
Error ilbm_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool maya_iff_recognise(std::span<const uint8_t> file);
Error maya_iff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool rgfx_recognise(std::span<const uint8_t> file);
Error rgfx_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool cdi_imag_recognise(std::span<const uint8_t> file);
Error cdi_imag_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

// FORM RGBN and FORM RGB8, both under the one name "RGBN".
bool rgbn_recognise(std::span<const uint8_t> file);
Error rgbn_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool deep_recognise(std::span<const uint8_t> file);
Error deep_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

// A CAT, LIST or FORM ANIM whose first picture is of ILBM's family (ILBM, PBM, ACBM), RGBN's (RGBN, RGB8)
// or DEEP: each family has a row of its own for them, so that the file reports its picture's DataType.
bool iff_container_holds_ilbm(std::span<const uint8_t> file);
bool iff_container_holds_rgbn(std::span<const uint8_t> file);
bool iff_container_holds_deep(std::span<const uint8_t> file);
// The container's first picture, by its family's reader, with the LIST properties that apply.
Error iff_container_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool png_recognise(std::span<const uint8_t> file);
Error png_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool jpeg_recognise(std::span<const uint8_t> file);
Error jpeg_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool gif_recognise(std::span<const uint8_t> file);
Error gif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool bmp_recognise(std::span<const uint8_t> file);
Error bmp_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool qoi_recognise(std::span<const uint8_t> file);
Error qoi_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool pcx_recognise(std::span<const uint8_t> file);
Error pcx_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

// The loads of WebP, TIFF, AVIF and JPEG XL run their readers in modules of their own (formats/modules/modules.cpp).
bool webp_recognise(std::span<const uint8_t> file);
Error webp_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool tiff_recognise(std::span<const uint8_t> file);
Error tiff_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool avif_recognise(std::span<const uint8_t> file);
Error avif_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool jxl_recognise(std::span<const uint8_t> file);
Error jxl_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

bool pnm_recognise(std::span<const uint8_t> file);
bool pam_recognise(std::span<const uint8_t> file);
Error pnm_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

// TGA has no magic: it recognises a header whose fields all hold allowed values, and is tried last of all.
bool tga_recognise(std::span<const uint8_t> file);
Error tga_load(std::span<uint8_t> file, const Limits& limits, Picture& picture);

}  // namespace host
