// Files written behind the program: every byte in its place, and failures of real devices and full file
// systems reported as "cannot write", with the writer thread on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "system/host_dos.h"
#include "system/task.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> writer_settings{"KALVORY_WRITE_BEHIND=1", "KALVORY_WRITE_BEHIND=0"};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A PPM whose RGBA rows (4004 bytes) straddle the writer's blocks, and whose output is twice the queue: every
// pixel tells its own place, so a lost, doubled or reordered block shows.
struct LargePicture {
    static constexpr uint32_t width = 1001;
    static constexpr uint32_t height = 2000;
    std::vector<uint8_t> ppm;
    std::vector<uint8_t> pam;
};

const LargePicture& large_picture()
{
    static const LargePicture picture = [] {
        LargePicture made;
        const std::string ppm_header =
            "P6\n" + std::to_string(LargePicture::width) + " " + std::to_string(LargePicture::height) + "\n255\n";
        const std::string pam_header = "P7\nWIDTH " + std::to_string(LargePicture::width) + "\nHEIGHT " +
                                       std::to_string(LargePicture::height) +
                                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        made.ppm.assign(ppm_header.begin(), ppm_header.end());
        made.pam.assign(pam_header.begin(), pam_header.end());
        const size_t pixels = size_t{LargePicture::width} * LargePicture::height;
        made.ppm.resize(ppm_header.size() + pixels * 3);
        made.pam.resize(pam_header.size() + pixels * 4, 255);
        uint8_t* rgb = made.ppm.data() + ppm_header.size();
        uint8_t* rgba = made.pam.data() + pam_header.size();
        for (uint32_t y = 0; y < LargePicture::height; y++)
            for (uint32_t x = 0; x < LargePicture::width; x++, rgb += 3, rgba += 4) {
                rgb[0] = rgba[0] = static_cast<uint8_t>(x);
                rgb[1] = rgba[1] = static_cast<uint8_t>(y);
                rgb[2] = rgba[2] = static_cast<uint8_t>((x >> 8) | (y >> 8) << 4);
            }
        return made;
    }();
    return picture;
}

// A tmpfs of 64 KiB mounted on a fresh folder, unmounted when this goes; mounting needs root.
class SmallTmpfs {
public:
    SmallTmpfs()
    {
        fs::create_directory(scratch_ / "mount");
        mounted_ =
            support::run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", (scratch_ / "mount").string()}).status ==
            0;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            support::run({"umount", (scratch_ / "mount").string()});
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    fs::path folder() const { return scratch_ / "mount"; }

private:
    support::TempDir scratch_;
    bool mounted_ = false;
};

struct Outcome {
    int status;
    std::vector<std::string> lines;
};

Outcome kalvory(const std::vector<std::string>& args, const std::string& setting)
{
    std::vector<std::string> argv{support::kalvory_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = support::run(argv, {setting});
    return {result.status, lines(result.text())};
}

// The run ends as a failed write: the whole picture's pixels line, then "cannot write" with the path, and 10.
void expect_cannot_write(const std::string& picture, const std::string& out, const std::string& setting)
{
    SCOPED_TRACE(picture + " to " + out + " with " + setting);
    // The pixels line of a run without an output file: the same whatever the writer does.
    static std::map<std::string, std::string> pixels_lines;
    if (!pixels_lines.contains(picture)) {
        const auto no_path = kalvory({picture}, setting);
        ASSERT_EQ(no_path.status, 0);
        pixels_lines[picture] = no_path.lines.back();
    }
    const auto got = kalvory({picture, out}, setting);
    EXPECT_EQ(got.status, 10);
    ASSERT_GE(got.lines.size(), 2u);
    EXPECT_EQ(got.lines[got.lines.size() - 2], pixels_lines[picture]);
    EXPECT_EQ(got.lines.back(), "cannot write " + out);
}

}  // namespace

TEST(WriteBehind, LargeFileArrivesWholeAndInOrder)
{
    support::TempDir scratch;
    support::write_bytes(scratch / "large.ppm", large_picture().ppm);
    for (const std::string& setting : writer_settings) {
        SCOPED_TRACE(setting);
        const fs::path out = scratch / "large.pam";
        const auto got = kalvory({(scratch / "large.ppm").string(), out.string()}, setting);
        EXPECT_EQ(got.status, 0);
        ASSERT_FALSE(got.lines.empty());
        EXPECT_EQ(got.lines.back(), "wrote " + out.string());
        EXPECT_TRUE(support::read_bytes(out) == large_picture().pam);
    }
}

// The old file is written over, not truncated at the open: what lies past the new end must still go, and a
// longer old file must not show through a shorter new one.
TEST(WriteBehind, FileWrittenOverKeepsNothingOfTheOldOne)
{
    support::TempDir scratch;
    support::write_bytes(scratch / "large.ppm", large_picture().ppm);
    const std::string small = (support::source_dir() / "samples" / "kalvory.iff").string();
    for (const std::string& setting : writer_settings) {
        SCOPED_TRACE(setting);
        const fs::path out = scratch / "over.pam";
        support::write_bytes(out, std::vector<uint8_t>(large_picture().pam.size() * 2, 0xAB));
        ASSERT_EQ(kalvory({(scratch / "large.ppm").string(), out.string()}, setting).status, 0);
        EXPECT_TRUE(support::read_bytes(out) == large_picture().pam);
        // A small picture over the large one's file, then the large one again over the small one's.
        ASSERT_EQ(kalvory({small, out.string()}, setting).status, 0);
        const fs::path fresh = scratch / "fresh.pam";
        ASSERT_EQ(kalvory({small, fresh.string()}, setting).status, 0);
        EXPECT_TRUE(support::read_bytes(out) == support::read_bytes(fresh));
        ASSERT_EQ(kalvory({(scratch / "large.ppm").string(), out.string()}, setting).status, 0);
        EXPECT_TRUE(support::read_bytes(out) == large_picture().pam);
        fs::remove(fresh);
    }
}

TEST(WriteBehind, FullDeviceAndMissingFolderEndInCannotWrite)
{
    support::TempDir scratch;
    support::write_bytes(scratch / "large.ppm", large_picture().ppm);
    const std::string small = (support::source_dir() / "samples" / "kalvory.iff").string();
    for (const std::string& setting : writer_settings)
        for (const std::string& picture : {small, (scratch / "large.ppm").string()})
            for (const std::string& out : {std::string("/dev/full"), (scratch / "no" / "folder.pam").string()})
                expect_cannot_write(picture, out, setting);
}

TEST(WriteBehind, FullFileSystemEndsInCannotWrite)
{
    SmallTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted (mounting needs root)";
    support::TempDir scratch;
    support::write_bytes(scratch / "large.ppm", large_picture().ppm);
    const std::string out = (tmpfs.folder() / "out.pam").string();
    // The writer thread's failure reaches a later Write: the large picture's rows outrun the queue.
    expect_cannot_write((scratch / "large.ppm").string(), out, "KALVORY_WRITE_BEHIND=1");
    // Directly, the Write that fills the file system fails.
    expect_cannot_write((support::source_dir() / "samples" / "kalvory.iff").string(), out, "KALVORY_WRITE_BEHIND=0");
}

TEST(WriteBehind, FailureThatOnlyCloseSeesEndsInCannotWrite)
{
    SmallTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted (mounting needs root)";
    // The small sample's 256 000 bytes of rows all fit in the queue, so no Write sees the full file system.
    expect_cannot_write((support::source_dir() / "samples" / "kalvory.iff").string(),
                        (tmpfs.folder() / "out.pam").string(), "KALVORY_WRITE_BEHIND=1");
}

// The host's dos alone: what Write and Close report when the writer thread fails.
TEST(WriteBehind, FailureIsKeptForLaterWritesAndForClose)
{
    SmallTmpfs tmpfs;
    if (!tmpfs.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted (mounting needs root)";
    const std::string header = "P7\n";
    // More than the file system holds, less than one of the queue's blocks.
    const std::vector<uint8_t> rows(size_t{256} << 10, 7);
    struct Case {
        const char* name;
        size_t rows_written;  // after the header
        bool some_write_fails;
    };
    for (const Case& c : {Case{"all queued, only Close sees it", 1, false}, Case{"queue outrun", 40, true}}) {
        SCOPED_TRACE(c.name);
        host::Task task;
        host::HostDos dos(task);
        const std::string path = (tmpfs.folder() / c.name).string();
        const BPTR file = dos.Open(path.c_str(), MODE_NEWFILE);
        ASSERT_NE(file, 0);
        // The first bytes go straight to the file, which has room for them.
        EXPECT_EQ(dos.Write(file, header.data(), static_cast<int32_t>(header.size())), 3);
        bool failed = false;
        for (size_t i = 0; i < c.rows_written; i++) {
            const int32_t wrote = dos.Write(file, rows.data(), static_cast<int32_t>(rows.size()));
            // Once one Write has failed, every later one does.
            EXPECT_TRUE(wrote == -1 || (!failed && wrote == static_cast<int32_t>(rows.size()))) << "write " << i;
            failed = failed || wrote == -1;
        }
        EXPECT_EQ(failed, c.some_write_fails);
        EXPECT_EQ(dos.Close(file), 0);
        EXPECT_EQ(dos.IoErr(), static_cast<int32_t>(host::Error::write_failed));
        fs::remove(path);
    }
}
