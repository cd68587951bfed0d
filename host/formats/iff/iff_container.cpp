// The readers' rows for pictures inside CAT, LIST and FORM ANIM (the layout is drawn in iff_container.h).
//
// The DataType that such a file reports is its picture's: a CAT of ILBMs is an "ILBM", so each family of
// readers has a row of its own for its pictures inside containers, and the picture's FORM goes to the
// family's own reader. When PROPs apply, the reader is given one FORM of the properties followed by the
// FORM's own chunks: every reader lets a later chunk of an id replace an earlier one, so the FORM's own
// chunks win, as IFF has it, and no reader needs to know of PROPs.
#include "formats/iff_container.h"

#include <cstring>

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

// The picture's FORM with the properties that apply before its own chunks.
Bytes with_properties(std::span<const uint8_t> form, const Found& found, size_t property_bytes)
{
    const auto group = iff::group(form);
    const size_t size = iff::ID_BYTES + property_bytes + group->contents.size();
    Bytes merged(iff::CHUNK_HEADER_BYTES + size);
    uint8_t* out = merged.data();
    std::memcpy(out, "FORM", iff::ID_BYTES);
    endian::store_be32(out + iff::ID_BYTES, static_cast<uint32_t>(size));
    std::memcpy(out + iff::CHUNK_HEADER_BYTES, found.type.data(), iff::ID_BYTES);
    size_t at = iff::GROUP_HEADER_BYTES;
    for_each_property(found, [&](const iff::Chunk& chunk) {
        std::memcpy(out + at, chunk.id.data(), iff::ID_BYTES);
        endian::store_be32(out + at + iff::ID_BYTES, chunk.size);
        std::memcpy(out + at + iff::CHUNK_HEADER_BYTES, chunk.data.data(), chunk.data.size());
        at += iff::CHUNK_HEADER_BYTES + chunk.data.size();
        if (chunk.data.size() % 2 != 0)
            out[at++] = 0;
    });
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
        return Error::not_a_picture;
    Error (*load)(std::span<uint8_t>, const Limits&, Picture&) = nullptr;
    switch (family_of(found.type)) {
    case Family::ilbm: load = ilbm_load; break;
    case Family::rgbn: load = rgbn_load; break;
    case Family::deep: load = deep_load; break;
    case Family::none: return Error::not_a_picture;
    }
    const std::span<uint8_t> form = file.subspan(found.offset, found.size);
    size_t property_bytes = 0;
    for_each_property(found, [&](const iff::Chunk& chunk) {
        property_bytes += iff::CHUNK_HEADER_BYTES + chunk.data.size() + chunk.data.size() % 2;
    });
    if (property_bytes == 0)
        return load(form, limits, picture);
    Bytes merged = with_properties(form, found, property_bytes);
    return load(merged.span(), limits, picture);
}

}  // namespace host
