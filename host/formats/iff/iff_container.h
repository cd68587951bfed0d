// The IFF groups that hold pictures rather than being one: CAT, LIST and FORM ANIM. Their first picture
// is found by a walk that allocates nothing, so that a recogniser can take it too.
//
//   CAT  size type   FORM | LIST | CAT ...          a collection; its type only hints at what it holds
//   LIST size type   PROP ... then FORM | LIST | CAT ...
//   PROP size type   chunks                          defaults for the FORMs of that type in the LIST: each
//                                                    chunk of a PROP ILBM (BMHD, CMAP, CAMG, CMYK, PCHG...)
//                                                    serves every FORM ILBM after it that lacks its own of
//                                                    that id; an inner LIST's PROPs override an outer one's
//   FORM size ANIM   FORM ILBM ...                   an animation: its first FORM is the first frame,
//                                                    whole; the others hold the changes to the next
// The picture is the first FORM, depth first in file order, of a type some reader knows (ILBM, PBM, ACBM,
// RGBN, RGB8, DEEP); whatever else the groups hold is passed over.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "formats/iff/iff.h"

namespace host::iff_container {

// Groups nest at most this deep, the outermost counted; a picture nested deeper is not looked for.
inline constexpr size_t MAX_NESTING = 8;

struct Found {
    iff::Id type{};     // the picture's FORM type
    size_t offset = 0;  // where its FORM starts in the file
    size_t size = 0;    // its header and its contents, as far as the file holds them
    // For each group on the way to the picture, outermost first: when it is a LIST, its chunks before
    // the one that leads to the picture, where the PROPs that apply lie; else nothing.
    std::array<std::span<const uint8_t>, MAX_NESTING> properties{};
};

// Whether a FORM of this type is a picture that some reader knows.
bool is_picture(const iff::Id& type);

// The first picture that a CAT, LIST or FORM ANIM holds; false when the file is none of them or holds no
// picture.
bool find_picture(std::span<const uint8_t> file, Found& found);

// Calls `visit` with every chunk of the PROPs that apply to the picture found, in the order in which they
// take effect: a later chunk of the same id overrides an earlier one.
template <typename Visit>
void for_each_property(const Found& found, Visit visit)
{
    for (const std::span<const uint8_t> region : found.properties) {
        iff::Chunks chunks(region);
        while (const auto chunk = chunks.next()) {
            const auto prop = iff::group(*chunk);
            if (!iff::is(chunk->id, "PROP") || !prop || prop->type != found.type)
                continue;
            auto properties = prop->chunks();
            while (const auto property = properties.next())
                if (property->complete)
                    visit(*property);
        }
    }
}

}  // namespace host::iff_container
