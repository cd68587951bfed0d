/*
 * Builds IFF files in memory and checks how the host decoder finds a picture inside CAT, LIST and
 * ANIM groups. Small builders wrap FORMs in outer groups, and the bytes mostly go straight to
 * support::decode_bytes, whose error, format name and pixels are compared with the expected ones.
 * Pictures are given different colour levels, so one red value tells which FORM or which PROP
 * chunk the decoder used. Later tests run the built program on a file, fail allocations one at a
 * time, and sweep malformed variants of nested files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "formats/formats.h"
#include "support/iff_forms_writer.h"
#include "support/reference.h"
#include "support/support.h"

namespace {

using host::Error;
using support::iff_writer::Chunk;
using support::iff_writer::Rgba;
namespace w = support::iff_writer;
namespace deep = support::iff_writer::deep;

// Each group, already a whole file's bytes, becomes one nested chunk of the outer group, in the
// order given. The outer type is four spaces, so the group itself names no picture type. The id
// must be four characters, hence the trailing space in the default.
std::vector<uint8_t> cat(const std::vector<std::vector<uint8_t>>& groups, const std::string& id = "CAT ")
{
    std::vector<Chunk> chunks;
    for (const auto& group : groups)
        chunks.push_back(w::nested(group));
    return w::group(id, "    ", chunks);
}

std::vector<uint8_t> list(const std::vector<std::vector<uint8_t>>& groups)
{
    return cat(groups, "LIST");
}

// A PROP is built like a FORM: its type says which FORMs its chunks are meant for, and the chunks
// are the defaults.
std::vector<uint8_t> prop(const std::string& type, const std::vector<Chunk>& chunks)
{
    return w::group("PROP", type, chunks);
}

// A 16 x 1 picture of one plane: four pixels of colour 1, then colour 0.
const Chunk BODY{"BODY", {0xF0, 0x00}};
// The size must agree with BODY: 16 pixels of one plane are 16 bits, which are its two bytes.
const Chunk HEADER = w::bmhd(16, 1, 1);
// Colour 0 is black and colour 1 is a grey of the given level. As the first pixel of BODY has
// colour 1, first_red returns this level for a picture that loads.
Chunk cmap(uint8_t level)
{
    return {"CMAP", {0, 0, 0, level, level, level}};
}
std::vector<uint8_t> ilbm(uint8_t level)
{
    return w::form("ILBM", {HEADER, cmap(level), BODY});
}

// The first pixel's red, which the CMAP gives; 0 when the load failed.
int first_red(const support::Decoded& decoded)
{
    // A red of 0 stands for failure here, so a picture that should load needs a level above 0, or
    // the two outcomes look alike.
    return decoded.error == Error::none ? decoded.image.rgba[0] : 0;
}

TEST(IffContainer, AnimGivesItsFirstFrame)
{
    support::TempDir dir;
    // One flat colour over 13 x 7 pixels: 273 bytes of samples after the header. The odd width is
    // not a whole number of bytes in a bitplane row.
    const std::string ppm = std::string("P6\n13 7\n255\n") + std::string(13 * 7 * 3, '\x47');
    support::write_bytes(dir / "frame.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    auto first = support::run({"ppmtoilbm", (dir / "frame.ppm").string()}).out;
    ASSERT_FALSE(first.empty());
    // A second frame of changes (an ANHD and a DLTA that changes nothing) and a third, whole, of another
    // colour: neither is the picture.
    const auto changes =
        w::form("ILBM", {{"ANHD", std::vector<uint8_t>(40, 0)}, {"DLTA", std::vector<uint8_t>(64, 0)}});
    // The frames are wrapped as a FORM, but cat writes four spaces as its type. The type sits at
    // offset 8, after the four bytes of the id and four of the size, and is overwritten there with
    // ANIM. The size stays right because the length does not change.
    const auto anim = cat({first, changes, ilbm(200)}, "FORM");
    std::vector<uint8_t> file(anim);
    std::memcpy(file.data() + 8, "ANIM", 4);
    support::write_bytes(dir / "anim.iff", file);

    // The same bytes are decoded from memory here and read from disk by ffmpeg below, so the two
    // results describe one file.
    const support::Decoded decoded = support::decode_bytes(file);
    ASSERT_EQ(decoded.error, Error::none);
    EXPECT_STREQ(decoded.format, "ILBM");
    // The first frame decoded on its own is the expected picture. The third frame has level 200,
    // so taking that one instead would show.
    const support::Decoded alone = support::decode_bytes(first);
    EXPECT_TRUE(decoded.image == alone.image);
    const auto ffmpeg = support::reference_ffmpeg(dir / "anim.iff", 13, 7);
    ASSERT_TRUE(ffmpeg) << "ffmpeg could not read it";
    EXPECT_TRUE(decoded.image == *ffmpeg) << support::first_difference(decoded.image, *ffmpeg);
}

TEST(IffContainer, TheFirstPictureHeldNamesTheDataType)
{
    // Both pixels are alike and have red 9, a value no ILBM in the cases uses, so 9 can only come
    // from the RGBN or DEEP file.
    const Rgba pixels{2, 1, {9, 8, 7, 255, 9, 8, 7, 255}};
    const auto rgb8 = w::rgbn_file(pixels, true);
    const auto deep_picture = w::deep_file(pixels, {{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}}, deep::NONE);
    const auto sound = w::form("8SVX", {{"VHDR", std::vector<uint8_t>(20, 0)}, {"BODY", {1, 2, 3, 4}}});
    // The frames are taken by value so that the type can be patched in the copy; the lambda is
    // called at once with a one-frame group.
    const auto anim = [](std::vector<uint8_t> frames) {
        std::memcpy(frames.data() + 8, "ANIM", 4);
        return frames;
    }(cat({ilbm(70)}, "FORM"));
    // Where a case holds two pictures their reds differ: in cat_of_two, 50 means the first was
    // taken and 60 the second. The search goes into nested groups before moving on, so
    // anim_in_a_cat gives 70 from inside the ANIM and not 60 from the FORM after it. The PBM form
    // is reported under the ILBM format name.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* format;
        int red;
    } cases[] = {
        {"cat_of_two", cat({ilbm(50), ilbm(60)}), "ILBM", 50},
        {"sound_passed_over", cat({sound, ilbm(60)}), "ILBM", 60},
        {"empty_groups_passed_over", cat({cat({}), list({}), list({ilbm(81)})}), "ILBM", 81},
        {"anim_in_a_cat", cat({sound, anim, ilbm(60)}), "ILBM", 70},
        {"chunky_pbm", cat({w::form("PBM ", {w::bmhd(2, 1, 8), cmap(90), {"BODY", {1, 0}}})}), "ILBM", 90},
        {"rgb8", cat({rgb8, ilbm(60)}), "RGBN", 9},
        {"deep", list({sound, deep_picture}), "DEEP", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const support::Decoded decoded = support::decode_bytes(c.file);
        // A failed load ends the test here, before its format name is compared.
        ASSERT_EQ(decoded.error, Error::none);
        EXPECT_STREQ(decoded.format, c.format);
        EXPECT_EQ(first_red(decoded), c.red);
    }
}

TEST(IffContainer, ListPropertiesServeTheFormsThatFollow)
{
    // Most FORMs below carry only a BODY, so they load only if this header reaches them.
    const auto shared = prop("ILBM", {HEADER, cmap(100)});
    // The red tells which CMAP was used: 100 is the shared one, and 20, 30 and 40 are its rivals.
    // Properties are merged chunk by chunk, not PROP by PROP: in the cases giving 30 and 40 the
    // winning PROP has no BMHD, so the size still comes from the shared PROP while the colours
    // come from the other.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        int red;  // 0: the load fails
    } cases[] = {
        {"header_and_colours_from_the_prop", list({shared, w::form("ILBM", {BODY})}), 100},
        {"the_form_s_own_chunk_wins", list({shared, w::form("ILBM", {cmap(20), BODY})}), 20},
        {"an_inner_list_s_prop_wins", list({shared, list({prop("ILBM", {cmap(30)}), w::form("ILBM", {BODY})})}), 30},
        {"the_outer_prop_reaches_in", list({shared, cat({list({w::form("ILBM", {BODY})})})}), 100},
        {"a_later_prop_of_the_same_list_wins", list({shared, prop("ILBM", {cmap(40)}), w::form("ILBM", {BODY})}), 40},
        {"a_prop_of_another_type_does_not_apply", list({prop("RGBN", {HEADER}), w::form("ILBM", {BODY})}), 0},
        {"a_prop_after_the_form_does_not_apply", list({w::form("ILBM", {BODY}), shared}), 0},
        {"a_prop_in_a_cat_does_not_apply", cat({shared, w::form("ILBM", {BODY})}), 0},
        {"a_sibling_list_s_prop_does_not_apply", list({list({shared}), w::form("ILBM", {BODY})}), 0},
        {"rgbn_from_its_prop",
         list({prop("RGBN", {w::bmhd(2, 1, 13, 0, 4), w::camg()}), w::form("RGBN", {{"BODY", {0xF0, 0x02}}})}), 255},
        {"deep_from_its_prop",
         list({prop("DEEP", {w::dgbl(1, 1, deep::NONE), w::dpel({{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}})}),
               w::form("DEEP", {{"DBOD", {33, 44, 55}}})}),
         33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const support::Decoded decoded = support::decode_bytes(c.file);
        // A case with red 0 must fail as corrupt: the FORM is found, but the properties it lacks
        // are not supplied, which differs from finding no picture at all.
        EXPECT_EQ(decoded.error, c.red == 0 ? Error::corrupt : Error::none);
        EXPECT_EQ(first_red(decoded), c.red);
    }
}

// Every chunk a reader takes, not only BMHD and CMAP, is a default in a PROP: a FORM's own chunk of the id
// wins, whichever of two chunks of an id its reader would take in a FORM alone, and the PROP's serves a FORM
// without one.
TEST(IffContainer, APropChunkGivesWayToTheFormsOwnOfItsId)
{
    // 4 x 3 pixels of indices 0 to 3 in every row.
    auto ilbm_body = [](uint32_t planes) {
        // Twelve indices, row by row. The number of planes varies by case, while the values stay 0
        // to 3 and so fit in two planes.
        std::vector<uint64_t> values;
        for (int y = 0; y < 3; y++)
            values.insert(values.end(), {0, 1, 2, 3});
        return Chunk{"BODY", support::iff::planes_body(4, 3, planes, values)};
    };
    const Chunk cmap4{"CMAP", {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44}};
    auto table = [](const char* id, uint16_t colour) {
        // Three rows of 16 colours, all 0 but entry 1 of the middle row. Index 1 occurs in each
        // row of the body, so two tables that differ only in this colour give different pictures.
        std::vector<std::vector<uint16_t>> rows(3, std::vector<uint16_t>(16, 0));
        rows[1][1] = colour;
        return support::iff::colour_table(id, rows);
    };
    auto changes = [](uint32_t colour) {
        support::iff::Pchg pchg;
        pchg.line_count = 3;
        pchg.lines = {{1, {{1, colour}}}};
        return support::iff::pchg(pchg);
    };
    // Three different values, so reading them as red, green, blue or as blue, green, red gives two
    // different pixels.
    const std::vector<uint8_t> deep_body{33, 44, 55};
    // One chunk id tried in two versions: theirs goes into the PROP, own into the FORM. Both must
    // work with the same common chunks and body.
    struct Case {
        std::string name;
        std::string type;
        std::vector<Chunk> common;  // in the PROP, beside its chunk of the id
        Chunk theirs, own, body;
    };
    // Each pair is chosen to decode the same body differently. For dcol the planes are split 3, 2,
    // 5 or 5, 2, 3; both add up to the 10 planes of the header, and 0x2B3 fits in those ten bits.
    const std::vector<Case> cases{
        {"cmyk",
         "ILBM",
         {w::bmhd(4, 3, 2)},
         {"CMYK", {0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}},
         {"CMYK", {0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0}},
         ilbm_body(2)},
        {"dcol",
         "ILBM",
         {w::bmhd(4, 3, 10)},
         support::iff::dcol(3, 2, 5),
         support::iff::dcol(5, 2, 3),
         {"BODY", support::iff::planes_body(4, 3, 10, std::vector<uint64_t>(12, 0x2B3))}},
        {"pchg", "ILBM", {w::bmhd(4, 3, 2), cmap4}, changes(0xF00), changes(0x00F), ilbm_body(2)},
        {"sham", "ILBM", {w::bmhd(4, 3, 4), cmap4}, table("SHAM", 0xF00), table("SHAM", 0x00F), ilbm_body(4)},
        {"ctbl", "ILBM", {w::bmhd(4, 3, 4), cmap4}, table("CTBL", 0xF00), table("CTBL", 0x00F), ilbm_body(4)},
        {"beam", "ILBM", {w::bmhd(4, 3, 4), cmap4}, table("BEAM", 0xF00), table("BEAM", 0x00F), ilbm_body(4)},
        {"dpel",
         "DEEP",
         {w::dgbl(1, 1, deep::NONE)},
         w::dpel({{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}}),
         w::dpel({{deep::BLUE, 8}, {deep::GREEN, 8}, {deep::RED, 8}}),
         {"DBOD", deep_body}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These lists make plain FORMs with no PROP: the common chunks, then one version of the
        // chunk, then the body last. Their pictures are the references for the LIST cases below.
        std::vector<Chunk> with_theirs = c.common, with_own = c.common;
        with_theirs.insert(with_theirs.end(), {c.theirs, c.body});
        with_own.insert(with_own.end(), {c.own, c.body});
        const auto alone_theirs = support::decode_bytes(w::form(c.type, with_theirs));
        const auto alone_own = support::decode_bytes(w::form(c.type, with_own));
        ASSERT_EQ(alone_theirs.error, Error::none);
        ASSERT_EQ(alone_own.error, Error::none);
        ASSERT_FALSE(alone_theirs.image == alone_own.image) << "the two chunks must give different pictures";
        // The common chunks are given only here, so the FORMs in the LISTs below depend on the
        // PROP even when they have their own version of the tested chunk.
        std::vector<Chunk> properties = c.common;
        properties.push_back(c.theirs);
        const auto served = support::decode_bytes(list({prop(c.type, properties), w::form(c.type, {c.own, c.body})}));
        EXPECT_EQ(served.error, Error::none);
        EXPECT_TRUE(served.image == alone_own.image) << support::first_difference(served.image, alone_own.image);
        // Without its own chunk the FORM must look like the reference built from theirs.
        const auto defaulted = support::decode_bytes(list({prop(c.type, properties), w::form(c.type, {c.body})}));
        EXPECT_TRUE(defaulted.image == alone_theirs.image)
            << support::first_difference(defaulted.image, alone_theirs.image);
        // Of an outer and an inner LIST's PROPs, the inner's chunk of the id is the default.
        const auto inner = support::decode_bytes(
            list({prop(c.type, properties), list({prop(c.type, {c.own}), w::form(c.type, {c.body})})}));
        EXPECT_TRUE(inner.image == alone_own.image) << support::first_difference(inner.image, alone_own.image);
    }
    // A PROP's pixels are no default: the FORM's own are the picture (netpbm's seeds put a whole FORM's
    // chunks in a PROP).
    const auto with_prop_body = support::decode_bytes(
        list({prop("ILBM", {HEADER, cmap(100), {"BODY", {0x0F, 0xFF}}}), w::form("ILBM", {BODY})}));
    // The PROP's BODY starts with colour 0 where the FORM's starts with colour 1, so using the
    // wrong pixels would not match this reference.
    const auto alone = support::decode_bytes(ilbm(100));
    ASSERT_EQ(with_prop_body.error, Error::none);
    EXPECT_TRUE(with_prop_body.image == alone.image) << support::first_difference(with_prop_body.image, alone.image);
}

TEST(IffContainer, WhatHoldsNoPictureIsNone)
{
    const auto sound = w::form("8SVX", {{"BODY", {1, 2}}});
    // Groups nested eight deep, the outermost counted, are looked into; nine are not.
    auto nest = [](size_t depth) {
        // The depth counts the CATs put around the picture, not the FORM in the middle: nest(8) is
        // eight CATs and one FORM.
        std::vector<uint8_t> file = ilbm(10);
        for (size_t i = 0; i < depth; i++)
            file = cat({file});
        return file;
    };
    // The deepest accepted nesting is checked along with the first refused one below, so a limit
    // moved either way fails the test.
    EXPECT_EQ(support::decode_bytes(nest(8)).error, Error::none);
    // The last case does contain a whole ILBM, but inside a FORM of type ANIX, which is not
    // searched as a CAT, LIST or ANIM is.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"sound_alone", cat({sound})},
        {"empty_list", list({})},
        {"props_alone", list({prop("ILBM", {HEADER, cmap(1)})})},
        {"nested_too_deep", nest(9)},
        {"a_form_of_another_kind", w::form("ANIX", {w::nested(ilbm(10))})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decode_bytes(c.file).error, Error::not_a_picture);
    }
    // A picture that is there but broken is the picture's reader's to refuse.
    EXPECT_EQ(support::decode_bytes(cat({w::form("ILBM", {BODY}), ilbm(10)})).error, Error::corrupt);
}

TEST(IffContainer, TheProgramReportsThePictureInside)
{
    support::TempDir dir;
    const Rgba pixels{1, 1, {1, 2, 3, 255}};
    support::write_bytes(dir / "cat.iff", cat({w::rgbn_file(pixels, false)}));
    // This goes through the built program and a file on disk rather than decode_bytes, so it also
    // covers what is printed for a picture found inside a CAT.
    const auto result = support::run({support::kalvory_binary().string(), (dir / "cat.iff").string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.text().find("datatype: RGBN (base rgbn)\n"), std::string::npos) << result.text();
}

// Every allocation of a load fails in turn: the load ends in no_memory, or succeeds once the countdown
// passes its last allocation. The merged FORM of a LIST's properties is one of them.
TEST(IffContainer, EveryAllocationOfTheseFormsFailsCleanly)
{
    const Rgba pixels{3, 2, {1, 2, 3, 255, 1, 2, 3, 0, 9, 9, 9, 255, 9, 9, 9, 255, 1, 2, 3, 255, 4, 5, 6, 255}};
    // Three routes to a picture: properties merged from a LIST, a FORM inside a CAT, and a
    // compressed DEEP inside a LIST.
    const std::vector<std::vector<uint8_t>> files = {
        list({prop("ILBM", {HEADER, cmap(100)}), w::form("ILBM", {BODY})}),
        cat({w::rgbn_file(pixels, true)}),
        list({w::deep_file(pixels, {{deep::RED, 8}, {deep::GREEN, 8}, {deep::BLUE, 8}}, deep::TVDC)}),
    };
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(i);
        // The count starts at 1 because arm(0) is used below to disarm.
        uint64_t n = 1;
        for (; n < 100; n++) {
            // The input copy is made before arming, so the armed stretch covers little more than
            // the load itself.
            std::vector<uint8_t> file = files[i];
            host::Picture picture;
            const host::Format* format = nullptr;
            host::allocation_fault::arm(n);
            const Error error = host::recognise_and_load(file, {}, picture, format);
            // The flag is read before disarming, and disarming comes before the expectations, so
            // the test's own checks run with no fault pending.
            const bool fired = host::allocation_fault::fired();
            host::allocation_fault::arm(0);
            // No fault fired, so the load made fewer than n allocations and had to succeed. A load
            // of five allocations would give no_memory for n from 1 to 5 and stop here at n = 6.
            if (!fired) {
                EXPECT_EQ(error, Error::none);
                break;
            }
            EXPECT_EQ(error, Error::no_memory) << "allocation " << n;
        }
        // Above 1 means at least one allocation was made to fail; below 100 means the loop ended
        // at the break and not by running out of tries.
        EXPECT_GT(n, 1u);
        EXPECT_LT(n, 100u);
    }
}

TEST(IffContainer, MalformedSweepSurvives)
{
    // Both picture FORMs are nested, so the sweep reaches the group headers as well as the picture
    // chunks. In the first file the FORM has its own CMAP beside the one in the PROP, so the merge
    // runs too.
    const std::vector<std::vector<uint8_t>> files = {
        list({prop("ILBM", {HEADER, cmap(100)}), cat({w::form("ILBM", {cmap(3), BODY})})}),
        cat({w::form("8SVX", {{"BODY", {1}}}),
             w::form("DEEP", {w::dgbl(1, 1, 0), w::dpel({{1, 8}, {2, 8}, {3, 8}}), {"DBOD", {1, 2, 3}}})}),
    };
    for (size_t i = 0; i < files.size(); i++) {
        // The unaltered file must load first; a sweep that started from a file already refused
        // would hardly get past that refusal.
        ASSERT_EQ(support::decode_bytes(files[i]).error, Error::none) << i;
        EXPECT_EQ(support::sweep_malformed(files[i]), "") << "file " << i;
    }
}

}  // namespace
