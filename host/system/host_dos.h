// dos on POSIX: the console on standard output, files by descriptor, the task's error code, the clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "system/task.h"

namespace host {

// A new file's bytes on their way to its descriptor: Write copies them into a bounded queue of blocks,
// and a writer thread of the file's own drains the queue in writes of a block each, while the program
// goes on with the next rows. The first failure is kept: every later put, and the finish, report it. The
// first block is written by the program's own thread and the writer starts with the second, so a small
// file costs no thread at all.
class WriteBehind {
public:
    // Big enough that a 4096-pixel row of RGBA is a small part of one, and few enough writes that the
    // file system's cost per call vanishes; four of them are the most the queue holds.
    static constexpr size_t BLOCK_BYTES = size_t{1} << 20;
    static constexpr size_t QUEUE_BLOCKS = 4;

    // A writer for the descriptor, or null when no memory could be had.
    static std::unique_ptr<WriteBehind> start(int fd);

    explicit WriteBehind(int fd);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues the bytes, waiting while the queue is full. False once any write of the file failed.
    bool put(const uint8_t* bytes, size_t length);
    // Counts as the file's first failure, one that happened outside the queue.
    void fail();
    // Hands over what is left and waits until the writer has drained the queue: true when every byte reached
    // the descriptor. The descriptor stays open.
    bool finish();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
    };

    Block take_block();
    void write_block(const Block& block);
    void hand_over();
    void drain();
    void drain_queue();

    int fd_;
    std::mutex mutex_;
    std::condition_variable filled_;   // a block was queued, or the file is finishing
    std::condition_variable emptied_;  // a block came back from the writer
    std::vector<Block> queued_;        // in the order handed over
    std::vector<Block> spare_;
    size_t blocks_ = 0;               // how many there are, spare or not; under mutex_
    Block current_;                   // the block the program fills; the writer never sees it until it is handed over
    size_t blocks_written_here_ = 0;  // by the program's thread, before the writer starts
    bool direct_ = false;             // no thread could be had: the program writes each block as it fills
    bool finished_ = false;           // finish has run
    bool finishing_ = false;          // under mutex_
    // Set by the writer, or by fail(); read by every put without the lock.
    std::atomic<bool> failed_{false};
    std::thread writer_;  // started by the first hand-over, joined by finish
};

class HostDos final : public DOSIFace {
public:
    explicit HostDos(Task& task) : task_(task) {}
    ~HostDos() override;
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;

    // Whether new files are written behind the program by a thread of their own (the default), or each
    // Write goes straight to the descriptor.
    void set_write_behind(bool on) { write_behind_ = on; }

    int32_t VPrintf(const char* format, std::span<const FormatArg> args) override;
    BPTR Output() override { return OUTPUT_HANDLE; }
    int32_t Flush(BPTR file) override;
    int32_t IoErr() override { return task_.io_err; }
    BPTR Open(const char* name, int32_t mode) override;
    int32_t Write(BPTR file, const void* buffer, int32_t length) override;
    int32_t Close(BPTR file) override;
    struct DateStamp* DateStamp(struct DateStamp* stamp) override;

private:
    static constexpr BPTR OUTPUT_HANDLE = 1;

    struct OpenFile {
        int fd = -1;
        std::unique_ptr<WriteBehind> behind;  // null for files written directly
        bool written = false;                 // whether a Write with bytes has been made
        bool cut_at_close = false;            // a file written over: what is past the last write goes
    };

    int32_t write_direct(int fd, const char* bytes, int32_t length);

    Task& task_;
    std::map<BPTR, OpenFile> files_;
    BPTR next_handle_ = OUTPUT_HANDLE + 1;
    bool write_behind_ = true;
};

}  // namespace host
