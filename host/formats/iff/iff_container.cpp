// The readers' rows for pictures inside CAT, LIST and FORM ANIM (the layout is drawn in iff_container.h).
//
// The DataType that such a file reports is its picture's: a CAT of ILBMs is an "ILBM", so each family of
// readers has a row of its own for its pictures inside containers, and the picture's FORM goes to the
// family's own reader. When PROPs apply, the reader is given one FORM of the properties followed by the
// FORM's own chunks, so that no reader needs to know of PROPs. A property is only a default, as IFF has
// it: of each id the merged FORM holds the FORM's own chunks when it has any before its pixels, else the
// property that takes effect last, and never both. The readers differ on which of two chunks of an id
// they take (ILBM keeps the first of its palette changes, CMYK and DCOL, the last of its BMHD and CMAP),
// so a FORM's own chunk must never meet a property of its id.
#include "formats/iff/iff_container.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "formats/endian.h"
#include "formats/formats.h"

namespace host {

namespace iff_container {

namespace {

enum class Family : uint8_t { none, ilbm, rgbn, deep };

struct PictureType {
    char type[5];
    Family family;
};
constexpr PictureType PICTURE_TYPES[] = {{"ILBM", Family::ilbm}, {"PBM ", Family::ilbm}, {"ACBM", Family::ilbm},
                                         {"RGBN", Family::rgbn}, {"RGB8", Family::rgbn}, {"DEEP", Family::deep}};

Family family_of(const iff::Id& type)
{
    for (const PictureType& known : PICTURE_TYPES)
        if (iff::is(type, known.type))
            return known.family;
    return Family::none;
}

// Whether a group of this id and type holds other groups that may be pictures.
bool holds_groups(const iff::Id& id, const iff::Id& type)
{
    return iff::is(id, "LIST") || iff::is(id, "CAT ") || (iff::is(id, "FORM") && iff::is(type, "ANIM"));
}

// Walks a group's chunks at `depth` for the first picture; `list` when the group is a LIST.
bool search(std::span<const uint8_t> file, std::span<const uint8_t> contents, size_t depth, bool list, Found& found)
{
    iff::Chunks chunks(contents);
    while (const auto chunk = chunks.next()) {
        const auto group = iff::group(*chunk);
        if (!group)
            continue;
        const bool picture = iff::is(chunk->id, "FORM") && is_picture(group->type);
        if (picture) {
            found.type = group->type;
            found.offset = static_cast<size_t>(chunk->data.data() - file.data()) - iff::CHUNK_HEADER_BYTES;
            found.size = chunk->data.size() + iff::CHUNK_HEADER_BYTES;
        } else if (depth + 1 >= MAX_NESTING || !holds_groups(chunk->id, group->type) ||
                   !search(file, group->contents, depth + 1, iff::is(chunk->id, "LIST"), found)) {
            continue;
        }
        if (list) {
            const auto start = static_cast<size_t>(chunk->data.data() - contents.data()) - iff::CHUNK_HEADER_BYTES;
            found.properties[depth] = contents.first(start);
        }
        return true;
    }
    return false;
}

}  // namespace

bool is_picture(const iff::Id& type)
{
    return family_of(type) != Family::none;
}

bool find_picture(std::span<const uint8_t> file, Found& found)
{
    const auto top = iff::group(file);
    if (!top)
        return false;
    return holds_groups(top->id, top->type) && search(file, top->contents, 0, iff::is(top->id, "LIST"), found);
}

namespace {

bool holds(std::span<const uint8_t> file, Family family)
{
    Found found;
    return find_picture(file, found) && family_of(found.type) == family;
}

// The chunks that hold a FORM's pixels: neither they, in a PROP, nor what comes after them in a FORM is a
// property of the picture.
bool is_pixels(const iff::Id& id)
{
    return iff::is(id, "BODY") || iff::is(id, "ABIT") || iff::is(id, "DBOD");
}

// The properties that serve as the picture's defaults, in the order in which they take effect: of each id
// the last, and none of an id that the FORM has a chunk of before its pixels.
std::vector<iff::Chunk> defaults_of(const Found& found, std::span<const uint8_t> form)
{
    std::vector<iff::Chunk> properties;
    for_each_property(found, [&](const iff::Chunk& chunk) {
        if (!is_pixels(chunk.id))
            properties.push_back(chunk);
    });
    if (properties.empty())
        return properties;
    std::vector<iff::Id> own;
    auto chunks = iff::group(form)->chunks();
    for (auto chunk = chunks.next(); chunk && !is_pixels(chunk->id); chunk = chunks.next())
        own.push_back(chunk->id);
    std::sort(own.begin(), own.end());
    // By id, and within an id in the order they take effect: the last of each run is the one that counts.
    std::vector<size_t> order(properties.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return properties[a].id < properties[b].id; });
    std::vector<bool> kept(properties.size(), false);
    for (size_t k = 0; k < order.size(); k++) {
        const iff::Id& id = properties[order[k]].id;
        const bool last = k + 1 == order.size() || properties[order[k + 1]].id != id;
        kept[order[k]] = last && !std::binary_search(own.begin(), own.end(), id);
    }
    std::vector<iff::Chunk> defaults;
    for (size_t i = 0; i < properties.size(); i++)
        if (kept[i])
            defaults.push_back(properties[i]);
    return defaults;
}

size_t padded_bytes(const iff::Chunk& chunk)
{
    return iff::CHUNK_HEADER_BYTES + chunk.data.size() + chunk.data.size() % 2;
}

// The picture's FORM with its defaults before its own chunks.
Bytes with_properties(std::span<const uint8_t> form, const Found& found, std::span<const iff::Chunk> defaults)
{
    const auto group = iff::group(form);
    size_t property_bytes = 0;
    for (const iff::Chunk& chunk : defaults)
        property_bytes += padded_bytes(chunk);
    const size_t size = iff::ID_BYTES + property_bytes + group->contents.size();
    Bytes merged(iff::CHUNK_HEADER_BYTES + size);
    uint8_t* out = merged.data();
    std::memcpy(out, "FORM", iff::ID_BYTES);
    endian::store_be32(out + iff::ID_BYTES, static_cast<uint32_t>(size));
    std::memcpy(out + iff::CHUNK_HEADER_BYTES, found.type.data(), iff::ID_BYTES);
    size_t at = iff::GROUP_HEADER_BYTES;
    for (const iff::Chunk& chunk : defaults) {
        std::memcpy(out + at, chunk.id.data(), iff::ID_BYTES);
        endian::store_be32(out + at + iff::ID_BYTES, chunk.size);
        std::memcpy(out + at + iff::CHUNK_HEADER_BYTES, chunk.data.data(), chunk.data.size());
        at += iff::CHUNK_HEADER_BYTES + chunk.data.size();
        if (chunk.data.size() % 2 != 0)
            out[at++] = 0;
    }
    if (!group->contents.empty())
        std::memcpy(out + at, group->contents.data(), group->contents.size());
    return merged;
}

}  // namespace

}  // namespace iff_container

bool iff_container_holds_ilbm(std::span<const uint8_t> file)
{
    return iff_container::holds(file, iff_container::Family::ilbm);
}

bool iff_container_holds_rgbn(std::span<const uint8_t> file)
{
    return iff_container::holds(file, iff_container::Family::rgbn);
}

bool iff_container_holds_deep(std::span<const uint8_t> file)
{
    return iff_container::holds(file, iff_container::Family::deep);
}

Error iff_container_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    using namespace iff_container;
    Found found;
    if (!find_picture(file, found))
        return Error::corrupt;
    Error (*load)(std::span<uint8_t>, const Limits&, Picture&) = nullptr;
    switch (family_of(found.type)) {
    case Family::ilbm: load = ilbm_load; break;
    case Family::rgbn: load = rgbn_load; break;
    case Family::deep: load = deep_load; break;
    case Family::none: return Error::corrupt;
    }
    const std::span<uint8_t> form = file.subspan(found.offset, found.size);
    const std::vector<iff::Chunk> defaults = defaults_of(found, form);
    if (defaults.empty())
        return load(form, limits, picture);
    Bytes merged = with_properties(form, found, defaults);
    return load(merged.span(), limits, picture);
}

}  // namespace host
