// The items of an AVIF's meta box, as the reader needs them beside libavif: which item is primary, the
// order in which its properties are listed, and the tiles its grid names. libavif reads all of these
// itself, but does not say what it made of them; these read the same boxes the same way.
//   pitm  a full box: the primary item's ID, 16 bits (version 0) or 32
//   iloc  a full box: offset, length, base offset and index sizes in two bytes, an item count, then an
//         entry an item: ID, construction method (version 1 and 2), data reference, base offset, extents
//   iinf  a full box: an item count (16 or 32 bits), then an infe box an item
//   iref  a full box: boxes named for their kind of reference ("dimg": a grid's tiles, in the order they
//         fill the grid, row by row), each the from-item's ID, a 16-bit count, then the to-items' IDs
//         (16 bits each in version 0, 32 in version 1)
//   iprp  ipco, the properties, numbered from 1; ipma, a full box: an entry count, then for each item its
//         ID (16 or 32 bits by version), an 8-bit count, and that many associations, each an essential
//         bit and a property number of 7 bits (15 when flags' low bit is set)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "formats/modules/avif_boxes.h"

namespace host::avif_items {

inline constexpr size_t FULL_BOX_BYTES = 4;  // version and flags

// The contents of the first box of this type among `bytes`' boxes; empty when there is none.
inline std::span<const uint8_t> child(std::span<const uint8_t> bytes, const char* type)
{
    avif_boxes::Box box;
    size_t length = 0;
    for (; avif_boxes::next_box(bytes, box, length); bytes = bytes.subspan(length))
        if (avif_boxes::is(box, type))
            return box.contents;
    return {};
}

// A big-endian number of 0 to 8 bytes, moving `at` past it; false when it runs off the end.
inline bool take(std::span<const uint8_t> bytes, size_t& at, size_t size, uint64_t& value)
{
    if (size > bytes.size() || at > bytes.size() - size)
        return false;
    value = 0;
    for (size_t i = 0; i < size; i++)
        value = value << 8 | bytes[at + i];
    at += size;
    return true;
}

// The meta box's contents past its version and flags; empty when the file has none.
inline std::span<const uint8_t> meta_of(std::span<const uint8_t> file)
{
    const std::span<const uint8_t> meta = child(file, "meta");
    return meta.size() < FULL_BOX_BYTES ? std::span<const uint8_t>{} : meta.subspan(FULL_BOX_BYTES);
}

inline std::optional<uint64_t> primary_item(std::span<const uint8_t> meta)
{
    const std::span<const uint8_t> pitm = child(meta, "pitm");
    uint64_t primary = 0;
    size_t at = FULL_BOX_BYTES;
    if (pitm.size() < FULL_BOX_BYTES || !take(pitm, at, pitm[0] == 0 ? 2 : 4, primary))
        return std::nullopt;
    return primary;
}

// A property associated with an item: its type, and whether a reader must understand it to show the item.
struct Association {
    std::span<const uint8_t> type;
    bool essential = false;
};

// The properties associated with `item`, in the order its ipma entry lists them.
inline std::vector<Association> associations(std::span<const uint8_t> meta, uint64_t item)
{
    const std::span<const uint8_t> iprp = child(meta, "iprp");
    const std::span<const uint8_t> ipma = child(iprp, "ipma");
    std::vector<std::span<const uint8_t>> properties;  // every property's type, by its number less one
    std::span<const uint8_t> ipco = child(iprp, "ipco");
    avif_boxes::Box box;
    size_t length = 0;
    for (; avif_boxes::next_box(ipco, box, length); ipco = ipco.subspan(length))
        properties.push_back(box.type);
    std::vector<Association> found;
    if (ipma.size() < FULL_BOX_BYTES)
        return found;
    const size_t id_bytes = ipma[0] < 1 ? 2 : 4;
    const size_t number_bytes = (ipma[3] & 1) != 0 ? 2 : 1;
    const uint64_t essential_bit = number_bytes == 2 ? 0x8000 : 0x80;
    size_t at = FULL_BOX_BYTES;
    uint64_t entries = 0;
    if (!take(ipma, at, 4, entries))
        return found;
    for (uint64_t e = 0; e < entries; e++) {
        uint64_t id = 0, count = 0;
        if (!take(ipma, at, id_bytes, id) || !take(ipma, at, 1, count))
            return found;
        for (uint64_t a = 0; a < count; a++) {
            uint64_t association = 0;
            if (!take(ipma, at, number_bytes, association))
                return found;
            const uint64_t number = association & (essential_bit - 1);
            if (id == item && number >= 1 && number <= properties.size())
                found.push_back({properties[number - 1], (association & essential_bit) != 0});
        }
        if (id == item)
            break;
    }
    return found;
}

// True when the primary item has an essential property that libavif (0.11) does not know, which makes it
// pass the item by and so find no picture.
inline bool primary_needs_unknown_property(std::span<const uint8_t> meta)
{
    constexpr const char* known[] = {"ispe", "auxC", "colr", "av1C", "pasp", "clap",
                                     "irot", "imir", "pixi", "a1op", "lsel", "a1lx"};
    const std::optional<uint64_t> primary = primary_item(meta);
    if (!primary)
        return false;
    for (const Association& association : associations(meta, *primary))
        if (association.essential && std::none_of(std::begin(known), std::end(known), [&](const char* type) {
                return std::memcmp(association.type.data(), type, 4) == 0;
            }))
            return true;
    return false;
}

// One grid's tiles: the grid item and the items its dimg reference names, in that order.
struct Grid {
    uint64_t id = 0;
    std::vector<uint64_t> tiles;
};

inline std::vector<Grid> grids(std::span<const uint8_t> meta)
{
    std::vector<Grid> found;
    const std::span<const uint8_t> iref = child(meta, "iref");
    if (iref.size() < FULL_BOX_BYTES)
        return found;
    const size_t id_bytes = iref[0] == 0 ? 2 : 4;
    std::span<const uint8_t> references = iref.subspan(FULL_BOX_BYTES);
    avif_boxes::Box box;
    size_t length = 0;
    for (; avif_boxes::next_box(references, box, length); references = references.subspan(length)) {
        if (!avif_boxes::is(box, "dimg"))
            continue;
        Grid grid;
        uint64_t count = 0;
        size_t at = 0;
        if (!take(box.contents, at, id_bytes, grid.id) || !take(box.contents, at, 2, count))
            continue;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t tile = 0;
            if (!take(box.contents, at, id_bytes, tile))
                break;
            grid.tiles.push_back(tile);
        }
        found.push_back(std::move(grid));
    }
    return found;
}

// True when a tile fills more than one cell, of one grid or of two: a grid may name an item twice (a
// picture of repeated tiles), which libavif cannot build.
inline bool has_shared_tile(const std::vector<Grid>& all)
{
    std::vector<uint64_t> tiles;
    for (const Grid& grid : all)
        tiles.insert(tiles.end(), grid.tiles.begin(), grid.tiles.end());
    std::sort(tiles.begin(), tiles.end());
    return std::adjacent_find(tiles.begin(), tiles.end()) != tiles.end();
}

// One item's record in a list of them (an iloc entry, an infe box): its ID and where it lies in the file.
struct Record {
    std::optional<uint64_t> id;  // none for a box in the list that describes no item
    size_t begin = 0;
    size_t end = 0;
};

// The iloc box's entries, each from its ID to its last extent; none when any does not parse.
inline std::vector<Record> location_records(std::span<const uint8_t> file, std::span<const uint8_t> iloc)
{
    std::vector<Record> records;
    if (iloc.size() < 6)
        return records;
    const uint8_t version = iloc[0];
    const size_t offset_size = iloc[4] >> 4, length_size = iloc[4] & 0xF, base_size = iloc[5] >> 4;
    const size_t index_size = version >= 1 ? iloc[5] & 0xF : 0;
    const size_t id_size = version < 2 ? 2 : 4;
    const size_t origin = size_t(iloc.data() - file.data());
    uint64_t items = 0, ignored = 0, extents = 0;
    size_t at = 6;
    if (!take(iloc, at, id_size, items))
        return records;
    for (uint64_t i = 0; i < items; i++) {
        Record record{uint64_t{0}, origin + at, 0};
        if (!take(iloc, at, id_size, *record.id) || (version >= 1 && !take(iloc, at, 2, ignored)) ||
            !take(iloc, at, 2, ignored) || !take(iloc, at, base_size, ignored) || !take(iloc, at, 2, extents))
            return {};
        for (uint64_t e = 0; e < extents; e++)
            if (!take(iloc, at, index_size, ignored) || !take(iloc, at, offset_size, ignored) ||
                !take(iloc, at, length_size, ignored))
                return {};
        record.end = origin + at;
        records.push_back(record);
    }
    return records;
}

// The iinf box's boxes, an infe's record carrying the item it describes.
inline std::vector<Record> info_records(std::span<const uint8_t> file, std::span<const uint8_t> iinf)
{
    std::vector<Record> records;
    if (iinf.size() < FULL_BOX_BYTES)
        return records;
    const size_t count_bytes = iinf[0] == 0 ? 2 : 4;
    if (iinf.size() < FULL_BOX_BYTES + count_bytes)
        return records;
    std::span<const uint8_t> boxes = iinf.subspan(FULL_BOX_BYTES + count_bytes);
    avif_boxes::Box box;
    size_t length = 0;
    for (; avif_boxes::next_box(boxes, box, length); boxes = boxes.subspan(length)) {
        Record record{std::nullopt, size_t(boxes.data() - file.data()), size_t(boxes.data() - file.data()) + length};
        // infe version 2: a 16-bit item ID; version 3: a 32-bit one.
        size_t at = FULL_BOX_BYTES;
        uint64_t id = 0;
        if (avif_boxes::is(box, "infe") && !box.contents.empty() && box.contents[0] >= 2 &&
            take(box.contents, at, box.contents[0] >= 3 ? 4 : 2, id))
            record.id = id;
        records.push_back(record);
    }
    return records;
}

// Puts the records of `order`'s items into that order, in the places the records held among the rest.
// Left alone unless every item of `order` has exactly one record.
inline void reorder(std::span<uint8_t> file, const std::vector<Record>& records, const std::vector<uint64_t>& order)
{
    std::vector<const Record*> wanted;
    for (uint64_t id : order) {
        const auto matches = [id](const Record& r) { return r.id == id; };
        const auto first = std::find_if(records.begin(), records.end(), matches);
        if (first == records.end() || std::count_if(records.begin(), records.end(), matches) != 1)
            return;
        wanted.push_back(&*first);
    }
    if (records.empty())
        return;
    std::vector<uint8_t> arranged;
    size_t next = 0;
    for (const Record& record : records) {
        const bool tile = record.id && std::find(order.begin(), order.end(), *record.id) != order.end();
        const Record& taken = tile ? *wanted[next++] : record;
        arranged.insert(arranged.end(), file.begin() + std::ptrdiff_t(taken.begin),
                        file.begin() + std::ptrdiff_t(taken.end));
    }
    std::memcpy(file.data() + records.front().begin, arranged.data(), arranged.size());
}

// libavif fills a grid with its tiles in the order in which the meta box first names them (by their iloc
// entries, or their infe boxes where iinf comes first), not in the order of the grid's reference: the
// entries are rearranged in place so that both orders agree. Neither list's order means anything else.
inline void put_tiles_in_reference_order(std::span<uint8_t> file)
{
    const std::span<const uint8_t> meta = meta_of(file);
    const std::vector<Grid> all = grids(meta);
    if (all.empty() || has_shared_tile(all))
        return;
    // Each rearrangement moves records of other lengths, so the records are read afresh for each grid.
    for (const Grid& grid : all) {
        reorder(file, location_records(file, child(meta, "iloc")), grid.tiles);
        reorder(file, info_records(file, child(meta, "iinf")), grid.tiles);
    }
}

// libavif 0.11 refuses a sequence with any track of no width or height, which a sound track always is (its
// tkhd gives 0 x 0); a track that is neither pictures ("pict", "vide") nor their alpha ("auxv") plays no part
// in the picture, so it is renamed a free box, which every reader passes by.
inline void hide_tracks_without_pictures(std::span<uint8_t> file)
{
    const std::span<const uint8_t> moov = child(file, "moov");
    std::span<const uint8_t> tracks = moov;
    avif_boxes::Box box;
    size_t length = 0;
    for (; avif_boxes::next_box(tracks, box, length); tracks = tracks.subspan(length)) {
        if (!avif_boxes::is(box, "trak"))
            continue;
        // hdlr: a full box, 32 bits of pre_defined, then the handler's type.
        const std::span<const uint8_t> hdlr = child(child(box.contents, "mdia"), "hdlr");
        if (hdlr.size() < FULL_BOX_BYTES + 8)
            continue;
        const uint8_t* handler = hdlr.data() + FULL_BOX_BYTES + 4;
        if (std::memcmp(handler, "pict", 4) != 0 && std::memcmp(handler, "vide", 4) != 0 &&
            std::memcmp(handler, "auxv", 4) != 0)
            std::memcpy(file.data() + (box.type.data() - file.data()), "free", 4);
    }
}

}  // namespace host::avif_items
