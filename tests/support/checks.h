// Checks that every scripted run must pass whatever its outcome, and small builders for expected output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/fnv.h"
#include "support/run.h"

namespace scripted {

using support::fnv1a;

inline std::string hex8(uint32_t value)
{
    char text[9];
    for (int i = 7; i >= 0; i--, value >>= 4)
        text[i] = "0123456789abcdef"[value & 0xF];
    text[8] = 0;
    return text;
}

inline std::string hex(uint64_t value)
{
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdef"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

inline std::string pam_header(uint32_t width, uint32_t height)
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
}

inline std::vector<uint8_t> pam(uint32_t width, uint32_t height, std::span<const uint8_t> raster)
{
    std::string header = pam_header(width, height);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raster.begin(), raster.end());
    return bytes;
}

inline std::string pixels_line(uint64_t bytes, uint32_t checksum)
{
    return "pixels: " + std::to_string(bytes) + " bytes, checksum " + hex8(checksum) + "\n";
}

// The lines with the planar line's addresses, which differ from run to run, cut off.
inline std::vector<std::string> without_addresses(std::vector<std::string> lines)
{
    for (auto& line : lines)
        if (line.rfind("planar: ", 0) == 0)
            line = line.substr(0, line.find(", BitMap "));
    return lines;
}

// A scenario whose picture class takes the planar path.
inline Scenario planar_scenario()
{
    Scenario scenario;
    scenario.picture_class = LibraryVersion{42, 3};
    return scenario;
}

// What the run's releases must be, worked out from what its opening calls obtained, in the release order.
inline std::vector<std::string> expected_releases(const Run& run)
{
    bool object = false;
    bool datatypes_open = false, datatypes_interface = false, intuition_open = false, intuition_interface = false;
    for (const Call& call : run.calls) {
        bool obtained = call.result != 0;
        if (call.name == "NewDTObject")
            object = object || obtained;
        else if (call.name == "OpenLibrary" && call.texts[0] == "datatypes.library")
            datatypes_open = datatypes_open || obtained;
        else if (call.name == "OpenLibrary" && call.texts[0] == "intuition.library")
            intuition_open = intuition_open || obtained;
        else if (call.name == "GetInterface" && call.texts[0] == "datatypes.library")
            datatypes_interface = datatypes_interface || obtained;
        else if (call.name == "GetInterface" && call.texts[0] == "intuition.library")
            intuition_interface = intuition_interface || obtained;
    }
    std::vector<std::string> releases;
    if (object)
        releases.push_back("DisposeDTObject()");
    if (intuition_interface)
        releases.push_back("DropInterface(intuition.library)");
    if (intuition_open)
        releases.push_back("CloseLibrary(intuition.library)");
    if (datatypes_interface)
        releases.push_back("DropInterface(datatypes.library)");
    if (datatypes_open)
        releases.push_back("CloseLibrary(datatypes.library)");
    return releases;
}

// Every line flushed at once, exactly what was obtained released in the release order after the last
// line, and nothing left held.
inline void expect_tidy(const Run& run)
{
    EXPECT_EQ(run.outstanding, "");
    EXPECT_EQ(run.unflushed, "");
    EXPECT_EQ(run.releases(), expected_releases(run));
    size_t last_print = 0, first_release = run.calls.size();
    for (size_t i = 0; i < run.calls.size(); i++) {
        const Call& call = run.calls[i];
        if (call.name == "Printf") {
            last_print = i;
            ASSERT_LT(i + 2, run.calls.size()) << "a line without its flush";
            EXPECT_EQ(run.calls[i + 1].name, "Output");
            EXPECT_EQ(run.calls[i + 2].name, "Flush");
            EXPECT_EQ(run.calls[i + 2].words, std::vector<uint64_t>{run.calls[i + 1].result});
        }
        bool release = call.name == "DisposeDTObject" || call.name == "DropInterface" ||
                       (call.name == "CloseLibrary" && call.texts[0] != "datatypes/picture.datatype");
        if (release && first_release == run.calls.size())
            first_release = i;
    }
    if (first_release != run.calls.size()) {
        EXPECT_GT(first_release, last_print) << "a line printed after the release began";
    }
}

}  // namespace scripted
