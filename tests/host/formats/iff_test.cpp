// The IFF chunk walker that every reader of the family stands on: chunks, their padding and alignment, and
// groups bounded by their size and the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/iff/iff.h"
#include "support/iff_writer.h"

namespace {

using support::iff::form;

std::string walk(std::span<const uint8_t> bytes, host::iff::Alignment alignment = host::iff::Alignment::even)
{
    std::string seen;
    host::iff::Chunks chunks(bytes, alignment);
    while (const auto chunk = chunks.next()) {
        seen += std::string(chunk->id.begin(), chunk->id.end()) + ":" + std::to_string(chunk->data.size());
        seen += chunk->complete ? " " : "! ";
    }
    return seen;
}

TEST(IffChunks, PadsBoundsAndChunksThatRunPast)
{
    using host::iff::Alignment;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Alignment alignment;
        std::string seen;  // id:bytes, ! for a chunk that runs past the bytes
    };
    const Case cases[] = {
        {"odd_chunk_is_padded",
         {'A', 'A', 'A', 'A', 0, 0, 0, 1, 9, 0, 'B', 'B', 'B', 'B', 0, 0, 0, 0},
         Alignment::even,
         "AAAA:1 BBBB:0 "},
        {"four_byte_alignment",
         {'A', 'A', 'A', 'A', 0, 0, 0, 2, 9, 9, 0, 0, 'B', 'B', 'B', 'B', 0, 0, 0, 0},
         Alignment::four,
         "AAAA:2 BBBB:0 "},
        {"last_pad_may_be_missing", {'A', 'A', 'A', 'A', 0, 0, 0, 1, 9}, Alignment::even, "AAAA:1 "},
        {"runs_past_and_ends_the_walk",
         {'A', 'A', 'A', 'A', 0, 0, 0, 11, 1, 2, 'B', 'B', 'B', 'B', 0, 0, 0, 0},
         Alignment::even,
         "AAAA:10! "},
        {"size_near_4_gib", {'A', 'A', 'A', 'A', 0xFF, 0xFF, 0xFF, 0xFF, 1}, Alignment::four, "AAAA:1! "},
        {"partial_header_is_ignored", {'A', 'A', 'A', 'A', 0, 0, 0, 0, 'B', 'B', 'B'}, Alignment::even, "AAAA:0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes, c.alignment), c.seen);
    }
}

TEST(IffChunks, GroupsAreBoundedByTheirSizeAndTheFile)
{
    // A FORM whose size stops before the file's end: what follows is not its.
    auto file = form("ILBM", {{"AAAA", {1, 2}}});
    file.insert(file.end(), {'B', 'B', 'B', 'B', 0, 0, 0, 0});
    auto group = host::iff::group(file);
    ASSERT_TRUE(group);
    EXPECT_TRUE(host::iff::is(group->id, "FORM") && host::iff::is(group->type, "ILBM") && group->complete);
    EXPECT_EQ(walk(group->contents), "AAAA:2 ");

    // Cut short: the group is incomplete, its chunks bounded by the file.
    file.resize(file.size() - 9);
    group = host::iff::group(file);
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->complete);
    EXPECT_EQ(walk(group->contents), "AAAA:1! ");
    EXPECT_FALSE(host::iff::group(std::span(file).first(11)));

    // A LIST holding a PROP and a FORM: each chunk opens a group of its own.
    const auto inner = form("ILBM", {{"BODY", {7}}});
    std::vector<uint8_t> list{'L', 'I', 'S', 'T', 0, 0, 0, 0, 'I', 'L', 'B', 'M',
                              'P', 'R', 'O', 'P', 0, 0, 0, 4, 'I', 'L', 'B', 'M'};
    list.insert(list.end(), inner.begin(), inner.end());
    const uint32_t size = static_cast<uint32_t>(list.size() - 8);
    for (int i = 0; i < 4; i++)
        list[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    const auto outer = host::iff::group(list);
    ASSERT_TRUE(outer && outer->complete);
    auto chunks = outer->chunks();
    const auto prop = chunks.next();
    const auto nested = chunks.next();
    ASSERT_TRUE(prop && nested);
    const auto prop_group = host::iff::group(*prop);
    const auto form_group = host::iff::group(*nested);
    ASSERT_TRUE(prop_group && form_group);
    EXPECT_TRUE(host::iff::is(prop_group->id, "PROP") && host::iff::is(prop_group->type, "ILBM"));
    EXPECT_EQ(walk(prop_group->contents), "");
    EXPECT_TRUE(host::iff::is(form_group->id, "FORM") && host::iff::is(form_group->type, "ILBM"));
    EXPECT_EQ(walk(form_group->contents), "BODY:1 ");
    EXPECT_FALSE(chunks.next());
}

}  // namespace
