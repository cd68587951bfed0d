// The readers that live in modules: the program maps none of their libraries until a file of theirs comes,
// finds its modules beside itself only, and a module it cannot use leaves its format unsupported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// A module runs as whoever runs the program, so one that someone else could have put beside a copy of it
// is never opened: a folder between the module and the program that its group or others may write to
// (here the program's own folder, or the one above it) leaves the format unsupported, and the planted
// module's constructor never runs. The same module in folders of the program's owner alone does run,
// which shows that the mark would be left if it were opened.
TEST(Modules, NeverFromAFolderOthersMayWrite)
{
    support::TempDir scratch;
    const auto made = made_pictures(scratch);
    const auto webp = std::find_if(made.begin(), made.end(), [](const Made& m) { return m.module == "webp"; });
    ASSERT_NE(webp, made.end()) << "cwebp is missing";
    const fs::path mark = scratch / "mark";
    const std::vector<std::string> environment{"PLANTED_MODULE_MARK=" + mark.string()};
    struct Layout {
        const char* name;
        fs::path binary_folder;   // below the shared folder
        fs::path modules_folder;  // below the shared folder
        fs::perms shared;         // the shared folder's permissions
    };
    const fs::perms owner_only = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    const std::vector<Layout> layouts{
        {"in a world-writable folder", ".", "modules", fs::perms::all},
        {"one level below a world-writable folder", "bin", "modules", fs::perms::all},
        {"in a folder its group may write", ".", "modules", owner_only | fs::perms::group_write},
        {"in its owner's folder (control)", ".", "modules", owner_only},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const fs::path shared = scratch / "shared";
        fs::remove_all(shared);
        fs::create_directories(shared / layout.binary_folder);
        fs::create_directories(shared / layout.modules_folder);
        fs::permissions(shared / layout.modules_folder, owner_only);
        fs::permissions(shared / layout.binary_folder, owner_only);
        fs::permissions(shared, layout.shared);
        fs::copy_file(support::kalvory_binary(), shared / layout.binary_folder / "kalvory");
        fs::copy_file(KALVORY_PLANTED_MODULE, shared / layout.modules_folder / "webp.so");
        fs::permissions(shared / layout.modules_folder / "webp.so", owner_only);
        fs::remove(mark);

        const auto result =
            support::run({(shared / layout.binary_folder / "kalvory").string(), webp->file.string()}, environment);
        EXPECT_EQ(result.status, 10) << result.text();
        EXPECT_NE(result.text().find(unsupported(webp->file)), std::string::npos) << result.text();
        EXPECT_EQ(fs::exists(mark), layout.shared == owner_only) << "whether the planted module ran";
    }
}

// The libraries' diagnostics never reach the terminal: every line of kalvory's is on standard output.
// libjxl writes its own to standard error on a broken file (in the process that reads the headers as well
// as in the one that decodes), libtiff and libavif have theirs; each picture cut short, and with bytes
// flipped past its headers, says nothing there.
TEST(Modules, LibrariesSayNothingOnStandardError)
{
    support::TempDir scratch;
    const auto made = made_pictures(scratch);
    ASSERT_EQ(made.size(), 4u) << "a writer is missing";
    for (const Made& picture : made) {
        const auto whole = support::read_bytes(picture.file);
        std::vector<std::vector<uint8_t>> broken;
        for (const size_t cut : {size_t{12}, size_t{40}, whole.size() / 2, whole.size() - 1})
            broken.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(std::min(cut, whole.size())));
        for (size_t at = 20; at < whole.size(); at += 7) {
            auto flipped = whole;
            flipped[at] ^= 0x55;
            broken.push_back(std::move(flipped));
        }
        for (size_t i = 0; i < broken.size(); i++) {
            const fs::path file = scratch / ("broken-" + std::to_string(i) + "-" + picture.file.filename().string());
            support::write_bytes(file, broken[i]);
            const auto result = kalvory_at(support::kalvory_binary(), file);
            EXPECT_TRUE(result.status == 0 || result.status == 10) << file << ": " << result.status;
            EXPECT_EQ(result.err, "") << file;
        }
    }
}

// libjxl's threads are what an unprivileged user with a small process limit cannot have: a picture large
// enough for them decodes on one thread instead.
TEST(Modules, JpegXlLoadsWhereThreadsCannotBeHad)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as nobody";
    support::TempDir scratch;
    fs::permissions(scratch.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const fs::path png = scratch / "big.png";
    support::run(
        {"/usr/bin/convert", "-size", "1024x768", "-seed", "3", "plasma:fractal", "-depth", "8", png.string()});
    const fs::path jxl = scratch / "big.jxl";
    support::run({"cjxl", png.string(), jxl.string(), "-d", "1", "--quiet"});
    ASSERT_TRUE(fs::exists(jxl)) << "cjxl is missing";
    ASSERT_GE(fs::file_size(jxl), size_t{64} << 10) << "too small for libjxl's threads";
    fs::permissions(jxl, fs::perms::others_read, fs::perm_options::add);
    const auto free = kalvory_at(support::kalvory_binary(), jxl);
    ASSERT_EQ(free.status, 0) << free.text();
    const auto limited =
        support::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/bash", "-c",
                      "ulimit -u 16 && exec \"$0\" \"$1\"", support::kalvory_binary().string(), jxl.string()});
    EXPECT_EQ(limited.status, 0) << limited.text() << limited.err;
    const auto pixels = [](const std::string& text) {
        return text.substr(std::min(text.find("pixels:"), text.size()));
    };
    EXPECT_EQ(pixels(limited.text()), pixels(free.text()));
    EXPECT_NE(pixels(free.text()), "");
}
