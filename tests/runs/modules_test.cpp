// The readers that live in modules: the program maps none of their libraries until a file of theirs comes,
// finds its modules beside itself only, and a module it cannot use leaves its format unsupported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

struct Made {
    std::string module;  // the module's name, as in <folder>/<name>.so
    fs::path file;
};

// One small picture of each module's format, made from a PPM by the format's own writer.
std::vector<Made> made_pictures(const support::TempDir& scratch)
{
    const fs::path ppm = scratch / "source.ppm";
    support::write_bytes(
        ppm,
        support::run({"/usr/bin/convert", "-size", "9x5", "-seed", "2", "plasma:fractal", "-depth", "8", "ppm:-"}).out);
    const fs::path png = scratch / "source.png";
    support::run({"/usr/bin/convert", ppm.string(), png.string()});
    struct Writer {
        std::string module, name;
        std::vector<std::string> argv;
    };
    const std::vector<Writer> writers{
        {"tiff", "p.tif", {"/usr/bin/convert", ppm.string(), (scratch / "p.tif").string()}},
        {"webp", "p.webp", {"cwebp", "-quiet", "-lossless", png.string(), "-o", (scratch / "p.webp").string()}},
        {"avif", "p.avif", {"avifenc", "-l", png.string(), (scratch / "p.avif").string()}},
        {"jxl", "p.jxl", {"cjxl", "-d", "0", png.string(), (scratch / "p.jxl").string()}},
    };
    std::vector<Made> made;
    for (const Writer& writer : writers) {
        support::run(writer.argv);
        if (fs::exists(scratch / writer.name))
            made.push_back({writer.module, scratch / writer.name});
    }
    return made;
}

support::CommandResult kalvory_at(const fs::path& binary, const fs::path& picture)
{
    return support::run({binary.string(), picture.string()});
}

std::string unsupported(const fs::path& picture)
{
    return picture.string() + ": no picture, error 205";
}

}  // namespace

TEST(Modules, TheProgramNeedsNoHeavyFormatLibrary)
{
    const auto dynamic = support::run({"readelf", "-d", support::kalvory_binary().string()});
    ASSERT_EQ(dynamic.status, 0);
    for (const char* library : {"libavif", "libjxl", "libtiff", "libwebp", "libhwy", "libaom"})
        EXPECT_EQ(dynamic.text().find(library), std::string::npos) << library << " in\n" << dynamic.text();
}

// The build's program reads each format through the build's modules; a copy of it elsewhere finds the
// modules only in the folders beside it, in their order, and a module it cannot open or that lacks its
// load leaves that format unsupported.
TEST(Modules, FoundBesideTheProgramOnly)
{
    support::TempDir scratch;
    const auto made = made_pictures(scratch);
    ASSERT_EQ(made.size(), 4u) << "a writer is missing";
    const fs::path built = KALVORY_MODULE_DIR;
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    fs::copy_file(support::kalvory_binary(), bin / "kalvory");
    const fs::path installed = scratch / KALVORY_MODULE_LIBDIR / "kalvory";
    const fs::path garbage = scratch / "garbage.so";
    support::write_bytes(garbage, std::vector<uint8_t>{'n', 'o', 't', ' ', 'E', 'L', 'F', '\n'});
    for (const Made& picture : made) {
        SCOPED_TRACE(picture.file.string());
        const std::string so = picture.module + ".so";
        auto result = kalvory_at(support::kalvory_binary(), picture.file);
        EXPECT_EQ(result.status, 0) << result.text();

        result = kalvory_at(bin / "kalvory", picture.file);
        EXPECT_EQ(result.status, 10);
        EXPECT_NE(result.text().find(unsupported(picture.file)), std::string::npos) << result.text();

        // Installed: <prefix>/bin beside <prefix>/<libdir>/kalvory.
        fs::create_directories(installed);
        fs::copy_file(built / so, installed / so);
        result = kalvory_at(bin / "kalvory", picture.file);
        EXPECT_EQ(result.status, 0) << result.text();

        // The nearer folder is taken even when its module is broken: no later folder stands in for it.
        fs::create_directories(bin / "modules");
        fs::copy_file(garbage, bin / "modules" / so);
        result = kalvory_at(bin / "kalvory", picture.file);
        EXPECT_NE(result.text().find(unsupported(picture.file)), std::string::npos) << result.text();

        // A shared object that opens but holds no load.
        fs::remove(bin / "modules" / so);
        fs::copy_file(KALVORY_NOT_A_MODULE, bin / "modules" / so);
        result = kalvory_at(bin / "kalvory", picture.file);
        EXPECT_NE(result.text().find(unsupported(picture.file)), std::string::npos) << result.text();
        fs::remove_all(bin / "modules");
    }
}
