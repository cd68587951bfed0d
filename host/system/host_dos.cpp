#include "system/host_dos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/descriptor.h"
#include "system/fault.h"
#include "system/format_text.h"

namespace host {

namespace {

constexpr int32_t DOSTRUE = -1;

// Days from 1 January 1978, the platform's epoch, to the local date in `local`.
int32_t days_since_1978(const std::tm& local)
{
    std::tm date{};
    date.tm_year = local.tm_year;
    date.tm_mon = local.tm_mon;
    date.tm_mday = local.tm_mday;
    std::tm epoch{};
    epoch.tm_year = 78;
    epoch.tm_mday = 1;
    // Both are read as UTC midnights, so the difference is whole days whatever the zone's rules.
    return static_cast<int32_t>((::timegm(&date) - ::timegm(&epoch)) / (24 * 60 * 60));
}

}  // namespace

std::unique_ptr<WriteBehind> WriteBehind::start(int fd)
{
    // Without the memory the file is written directly, which is slower but the same file.
    try {
        return std::make_unique<WriteBehind>(fd);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

WriteBehind::WriteBehind(int fd) : fd_(fd)
{
    // One block up front, so that a put never lacks one; the others come as the file grows, and the writer
    // thread with the second block handed over (see hand_over). A file that fits in a block is written at
    // the finish, by the program's own thread: there is nothing left then for a thread to overlap.
    // Both lists hold every block there can be from the start, so that moving a block between them never
    // allocates: the writer thread has nothing that could throw.
    queued_.reserve(QUEUE_BLOCKS);
    spare_.reserve(QUEUE_BLOCKS);
    spare_.push_back(Block{std::make_unique_for_overwrite<uint8_t[]>(BLOCK_BYTES)});
    blocks_ = 1;
}

WriteBehind::~WriteBehind()
{
    finish();
}

bool WriteBehind::put(const uint8_t* bytes, size_t length)
{
    while (length > 0 && !failed_.load(std::memory_order_acquire)) {
        if (!current_.bytes)
            current_ = take_block();
        const size_t taken = std::min(length, BLOCK_BYTES - current_.used);
        std::memcpy(current_.bytes.get() + current_.used, bytes, taken);
        current_.used += taken;
        bytes += taken;
        length -= taken;
        if (current_.used == BLOCK_BYTES)
            hand_over();
    }
    return !failed_.load(std::memory_order_acquire);
}

void WriteBehind::fail()
{
    failed_.store(true, std::memory_order_release);
}

WriteBehind::Block WriteBehind::take_block()
{
    std::unique_lock lock(mutex_);
    if (spare_.empty() && blocks_ < QUEUE_BLOCKS) {
        try {
            spare_.push_back(Block{std::make_unique_for_overwrite<uint8_t[]>(BLOCK_BYTES)});
            blocks_++;
        } catch (const std::bad_alloc&) {
            // The blocks there are will do: one of them comes back once the writer has written it.
        }
    }
    // The queue is full: the program waits for the writer.
    emptied_.wait(lock, [this] { return !spare_.empty(); });
    Block block = std::move(spare_.back());
    spare_.pop_back();
    block.used = 0;
    return block;
}

void WriteBehind::write_block(const Block& block)
{
    // After a failure the file is broken anyway: later blocks are only given back, so that no byte lands
    // after a gap.
    if (!failed_.load(std::memory_order_acquire) &&
        write_fully(fd_, reinterpret_cast<const char*>(block.bytes.get()), block.used) < block.used)
        failed_.store(true, std::memory_order_release);
}

void WriteBehind::hand_over()
{
    // The first block is written here, as it fills: a file of two blocks or less is done sooner without
    // a thread than with one that must first be started and at the end be waited for.
    if (blocks_written_here_ == 0) {
        blocks_written_here_++;
        write_block(current_);
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(current_));
        current_ = Block{};
        return;
    }
    if (!writer_.joinable() && !direct_) {
        try {
            writer_ = std::thread([this] { drain(); });
        } catch (const std::system_error&) {
            // Without a thread the blocks are written here, as they fill.
            direct_ = true;
        }
    }
    if (direct_) {
        write_block(current_);
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(current_));
    } else {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(current_));
    }
    current_ = Block{};
    filled_.notify_one();
}

bool WriteBehind::finish()
{
    if (finished_)
        return !failed_.load(std::memory_order_acquire);
    finished_ = true;
    if (current_.bytes && current_.used > 0) {
        if (writer_.joinable())
            hand_over();
        else
            write_block(current_);
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        filled_.notify_one();
        writer_.join();
    }
    return !failed_.load(std::memory_order_acquire);
}

void WriteBehind::drain()
{
    // Nothing in the loop allocates (see the constructor), so nothing there throws. Should anything ever,
    // it is the file's first failure, kept as a failed write is, and the loop goes on giving the blocks
    // back unwritten, so that the program never waits on a writer that is gone.
    for (;;) {
        try {
            drain_queue();
            return;
        } catch (...) {
            fail();
        }
    }
}

void WriteBehind::drain_queue()
{
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex_);
            filled_.wait(lock, [this] { return !queued_.empty() || finishing_; });
            // Finishing waits for the queue: nothing handed over is left behind.
            if (queued_.empty())
                return;
            block = std::move(queued_.front());
            queued_.erase(queued_.begin());
        }
        write_block(block);
        {
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(block));
        }
        emptied_.notify_one();
    }
}

HostDos::~HostDos()
{
    for (auto& [handle, file] : files_) {
        file.behind.reset();
        ::close(file.fd);
    }
}

int32_t HostDos::VPrintf(const char* format, std::span<const FormatArg> args)
{
    auto text = format_text(format, args);
    if (!text)
        fault("Printf: an argument does not fit its conversion");
    std::fwrite(text->data(), 1, text->size(), stdout);
    return static_cast<int32_t>(text->size());
}

int32_t HostDos::Flush(BPTR file)
{
    if (file == OUTPUT_HANDLE)
        return std::fflush(stdout) == 0 ? DOSTRUE : 0;
    return files_.contains(file) ? DOSTRUE : 0;
}

BPTR HostDos::Open(const char* name, int32_t mode)
{
    int flags;
    // A new file replaces the old one, but not by truncating it here: freeing a large file's pages
    // costs as much as writing them (tens of milliseconds for a picture on a tmpfs), and the pages of a
    // file written over are reused rather than made afresh. The old bytes past the new end are cut at the
    // Close, whether or not every write got through.
    if (mode == MODE_NEWFILE)
        flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    else if (mode == MODE_OLDFILE)
        flags = O_RDONLY | O_CLOEXEC;
    else {
        task_.fail(Error::bad_request);
        return 0;
    }
    if (name == nullptr) {
        task_.fail(Error::bad_request);
        return 0;
    }
    // A new file gets the usual permissions, less the umask.
    int fd = ::open(name, flags, 0666);
    if (fd < 0) {
        task_.fail(errno == ENOENT || errno == ENOTDIR                                      ? Error::no_such_file
                   : errno == EACCES || errno == EPERM || errno == EISDIR || errno == EROFS ? Error::not_readable
                                                                                            : Error::write_failed);
        return 0;
    }
    struct stat status;
    const bool cut = mode == MODE_NEWFILE && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
    BPTR handle = next_handle_++;
    OpenFile& file = files_[handle];
    file.fd = fd;
    file.cut_at_close = cut;
    if (write_behind_ && mode == MODE_NEWFILE)
        file.behind = WriteBehind::start(fd);
    return handle;
}

int32_t HostDos::write_direct(int fd, const char* bytes, int32_t length)
{
    const auto done = static_cast<int32_t>(write_fully(fd, bytes, static_cast<size_t>(length)));
    if (done < length) {
        task_.fail(Error::write_failed);
        // What did reach the file is reported as a short count; nothing at all as the failure value.
        return done > 0 ? done : -1;
    }
    return done;
}

int32_t HostDos::Write(BPTR handle, const void* buffer, int32_t length)
{
    auto found = files_.find(handle);
    if ((handle != OUTPUT_HANDLE && found == files_.end()) || length < 0 || (buffer == nullptr && length > 0)) {
        task_.fail(Error::bad_request);
        return -1;
    }
    const char* bytes = static_cast<const char*>(buffer);
    if (handle == OUTPUT_HANDLE) {
        std::fflush(stdout);
        return write_direct(STDOUT_FILENO, bytes, length);
    }
    OpenFile& file = found->second;
    if (!file.behind || length == 0)
        return write_direct(file.fd, bytes, length);
    // The first bytes go straight to the file, so that a file that takes none at all (a full device, a
    // full disk) fails this first Write, where the caller still sees it; the rest go behind.
    if (!file.written) {
        file.written = true;
        int32_t done = write_direct(file.fd, bytes, length);
        if (done != length)
            file.behind->fail();
        return done;
    }
    if (!file.behind->put(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length))) {
        task_.fail(Error::write_failed);
        return -1;
    }
    return length;
}

int32_t HostDos::Close(BPTR handle)
{
    auto found = files_.find(handle);
    if (found == files_.end()) {
        task_.fail(Error::bad_request);
        return 0;
    }
    // The queue is drained and the descriptor closed whatever happened, then the first failure is told.
    bool written = found->second.behind ? found->second.behind->finish() : true;
    found->second.behind.reset();
    if (found->second.cut_at_close) {
        const off_t end = lseek(found->second.fd, 0, SEEK_CUR);
        if (end < 0 || ftruncate(found->second.fd, end) != 0)
            written = false;
    }
    int result = ::close(found->second.fd);
    files_.erase(found);
    if (!written || result != 0) {
        task_.fail(Error::write_failed);
        return 0;
    }
    return DOSTRUE;
}

struct DateStamp* HostDos::DateStamp(struct DateStamp* stamp)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    stamp->ds_Days = days_since_1978(local);
    stamp->ds_Minute = local.tm_hour * 60 + local.tm_min;
    // A leap second (tm_sec 60) stays within its minute.
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    stamp->ds_Tick = second * TICKS_PER_SECOND + static_cast<int32_t>(now.tv_nsec / (1000000000 / TICKS_PER_SECOND));
    return stamp;
}

}  // namespace host
