// The chunks of an IFF file, walked with every read bounded by the bytes given.
//
// EA IFF-85, all numbers big-endian:
//   group   'FORM' | 'CAT ' | 'LIST' | 'PROP'   4 bytes
//           size                                u32, counts the type and the chunks, not itself
//           type                                4 bytes, such as 'ILBM'
//           chunks...
//   chunk   id                                  4 bytes
//           size                                u32, counts the data, not the pad
//           data                                size bytes
//           pad                                 one zero byte after odd-sized data
// A FORM, CAT or PROP inside a CAT or LIST is a chunk whose data opens with its type. Maya's family
// (FOR4, CAT4, LIS4, PRO4) lays its chunks out the same way but pads them to 4 bytes.
//
// A chunk that runs past its group, or past the bytes given, is handed out with what of it is there and
// marked incomplete, and the walk ends with it: whether that makes the file corrupt is the reader's call
// (a reader of a file cut short may still have what it needs).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>

#include "formats/endian.h"

namespace host::iff {

using Id = std::array<char, 4>;

constexpr bool is(const Id& id, const char (&name)[5])
{
    return id[0] == name[0] && id[1] == name[1] && id[2] == name[2] && id[3] == name[3];
}

inline constexpr size_t ID_BYTES = 4;
inline constexpr size_t CHUNK_HEADER_BYTES = 8;   // id and size
inline constexpr size_t GROUP_HEADER_BYTES = 12;  // id, size and type

// How far each chunk's data is padded: EA IFF-85 to 2 bytes, Maya's family to 4.
enum class Alignment : uint8_t { even = 2, four = 4 };

struct Chunk {
    Id id{};
    uint32_t size = 0;              // as the chunk declares it
    std::span<const uint8_t> data;  // all of it when complete, else what lies within the walk's bytes
    bool complete = false;
};

// The chunks of a group's contents (or of any run of chunks), front to back.
class Chunks {
public:
    explicit Chunks(std::span<const uint8_t> bytes, Alignment alignment = Alignment::even)
        : bytes_(bytes), alignment_(static_cast<size_t>(alignment))
    {
    }

    // The next chunk; none once fewer bytes than a chunk header are left, or after an incomplete chunk.
    std::optional<Chunk> next()
    {
        if (done_ || bytes_.size() - at_ < CHUNK_HEADER_BYTES)
            return std::nullopt;
        Chunk chunk;
        std::memcpy(chunk.id.data(), bytes_.data() + at_, ID_BYTES);
        chunk.size = endian::be32(bytes_, at_ + ID_BYTES);
        const size_t data = at_ + CHUNK_HEADER_BYTES;
        chunk.complete = chunk.size <= bytes_.size() - data;
        chunk.data = bytes_.subspan(data, chunk.complete ? chunk.size : bytes_.size() - data);
        // The pad may be missing after the last chunk. Sizes are at most 2^32, so the sum cannot wrap.
        const size_t padded = (size_t{chunk.size} + alignment_ - 1) / alignment_ * alignment_;
        done_ = !chunk.complete;
        at_ = std::min(data + padded, bytes_.size());
        return chunk;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t alignment_;
    size_t at_ = 0;
    bool done_ = false;
};

// A chunk's whole data where it lies within `file`, the bytes it was walked in or bytes around them: for
// the forms whose writers size the group short of its last chunk. None when it runs past the file.
inline std::optional<std::span<const uint8_t>> within(std::span<const uint8_t> file, const Chunk& chunk)
{
    if (chunk.complete)
        return chunk.data;
    const auto at = static_cast<size_t>(chunk.data.data() - file.data());
    if (chunk.size > file.size() - at)
        return std::nullopt;
    return file.subspan(at, chunk.size);
}

struct Group {
    Id id{};                            // FORM, CAT, LIST or PROP (or their Maya namesakes)
    Id type{};                          // what its chunks describe, such as ILBM
    std::span<const uint8_t> contents;  // its chunks, bounded by its size and by the bytes given
    bool complete = false;              // false when its size runs past the bytes given

    Chunks chunks(Alignment alignment = Alignment::even) const { return Chunks(contents, alignment); }
};

// The group that opens `bytes`; none when they are too few to hold its header.
inline std::optional<Group> group(std::span<const uint8_t> bytes)
{
    if (bytes.size() < GROUP_HEADER_BYTES)
        return std::nullopt;
    Group group;
    std::memcpy(group.id.data(), bytes.data(), ID_BYTES);
    std::memcpy(group.type.data(), bytes.data() + CHUNK_HEADER_BYTES, ID_BYTES);
    // The size counts the type, which is already read; a size too small for it leaves no chunks.
    const uint64_t size = endian::be32(bytes, ID_BYTES);
    const uint64_t available = bytes.size() - CHUNK_HEADER_BYTES;
    group.complete = size <= available;
    const uint64_t end = CHUNK_HEADER_BYTES + (group.complete ? size : available);
    group.contents = bytes.subspan(GROUP_HEADER_BYTES, end > GROUP_HEADER_BYTES ? end - GROUP_HEADER_BYTES : 0);
    return group;
}

// The group carried by a chunk of a CAT or LIST: its data opens with the type. None when it is too short.
inline std::optional<Group> group(const Chunk& chunk)
{
    if (chunk.data.size() < ID_BYTES)
        return std::nullopt;
    Group group;
    group.id = chunk.id;
    std::memcpy(group.type.data(), chunk.data.data(), ID_BYTES);
    group.contents = chunk.data.subspan(ID_BYTES);
    group.complete = chunk.complete;
    return group;
}

// Whether `bytes` open with a FORM of one of `types`: what the family's recognisers ask of a file.
inline bool opens_form(std::span<const uint8_t> bytes, std::initializer_list<const char*> types)
{
    const auto found = group(bytes);
    if (!found || !is(found->id, "FORM"))
        return false;
    for (const char* type : types)
        if (std::memcmp(found->type.data(), type, ID_BYTES) == 0)
            return true;
    return false;
}

// The BMHD, the bitmap header that FORM ILBM, PBM, ACBM, RGBN and RGB8 share: its fields by offset.
namespace bmhd {
inline constexpr size_t WIDTH = 0;
inline constexpr size_t HEIGHT = 2;
inline constexpr size_t PLANES = 8;
inline constexpr size_t MASKING = 9;
inline constexpr size_t COMPRESSION = 10;
inline constexpr size_t TRANSPARENT = 12;
inline constexpr size_t SIZE = 20;
}  // namespace bmhd

}  // namespace host::iff
