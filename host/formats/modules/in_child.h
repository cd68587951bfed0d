// A decode in a child process of its own, for a library that can end the process it runs in. libjxl 0.7
// traps (SIGILL) or aborts after some of its allocations fail, and its thread pool ends the process when
// the system gives it fewer threads than it asked for; in a child, such an end is only the decode's error.
// The child is forked with the file already in memory; the parent copies the pixels out of it (through a
// pipe where the system refuses that, see copy_from), and its report lies in a page the two share, so
// that what it said before it died is known.
//
// The parent makes the block the pixels land in while the child decodes, after the fork: a block made
// before it is shared with the child copy-on-write, and each of its huge pages is split and copied again
// as the pixels come in (the copy of a 64 MiB picture, `strace -T`: 51 to 66 ms into a block made before
// the fork, 7 to 8 ms into one made after). And the parent does not wait for a child that said it is done
// to end: its exit (unmapping the library's memory) runs beside the rest of the load, and the child is
// reaped by the next decode or, for the last, when the process ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>

#include "base/descriptor.h"
#include "base/error.h"
#include "formats/modules/quiet.h"
#include "formats/thrown.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define KALVORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KALVORY_SANITIZED 1
#endif
#endif

namespace host::in_child {

// What the child tells its parent.
struct Report {
    Error error = Error::corrupt;     // the decode's result, once it finished
    bool finished = false;            // the decode returned, and the child is only exiting
    bool ran_out = false;             // an allocation of the library's failed
    bool starting_threads = false;    // the child is starting the library's threads
    uint64_t allocations = 0;         // the library's allocations, which the parent's countdown is told
    const uint8_t* result = nullptr;  // where the result lies in the child's memory, once it is ready
    size_t result_bytes = 0;
};

// A report in a page of its own that the children forked after it share.
class SharedReport {
public:
    SharedReport()
    {
        void* page = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        report_ = page == MAP_FAILED ? nullptr : new (page) Report;
    }
    ~SharedReport()
    {
        if (report_ != nullptr)
            munmap(report_, sizeof(Report));
    }
    SharedReport(const SharedReport&) = delete;
    SharedReport& operator=(const SharedReport&) = delete;
    Report* get() const { return report_; }

private:
    Report* report_;
};

// Whether the process runs under a limit of its address space or data, where a library that dies has most
// likely run short of memory inside itself.
inline bool memory_limited()
{
    rlimit limit{};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return true;
    return false;
}

// The child's own block for its result, which it sends back and never frees (it exits): on huge pages
// where the kernel has them, made as they are first written, so that the child does not clear the whole
// block before the library writes it again.
class ChildBlock {
public:
    explicit ChildBlock(size_t bytes) : bytes_(bytes)
    {
        constexpr size_t HUGE_PAGE = size_t{2} << 20;
        void* mapped = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        const auto address = reinterpret_cast<uintptr_t>(mapped);
        data_ = static_cast<uint8_t*>(mapped) + (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;
        madvise(data_, bytes, MADV_HUGEPAGE);
    }
    ChildBlock(const ChildBlock&) = delete;
    ChildBlock& operator=(const ChildBlock&) = delete;
    std::span<uint8_t> span() const { return {data_, data_ == nullptr ? 0 : bytes_}; }
    bool empty() const { return data_ == nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t bytes_;
};

// How a child's result comes back. The parent copies it out of the child's memory in one call
// (process_vm_readv, allowed to a parent over its own child) while the child waits; where the system
// refuses that (a ptrace policy, a seccomp filter), the child writes it through the pipe instead.
// Shared memory would be the kernel's shmem, on 4 KiB pages faulted in one at a time in both processes
// (Debian ships shmem without huge pages), which cost some 100 ms for 64 MiB against 5 ms for a private
// block on huge pages; a pipe hands the bytes over a MiB at a time, a wake-up of the other process each,
// which on a loaded machine was slower still.
inline constexpr uint8_t READY = 'r';    // child to parent: the result is at report.result
inline constexpr uint8_t ENDED = 'e';    // child to parent: the report is final, the child only exits
inline constexpr uint8_t COPIED = 'c';   // parent to child: taken, exit
inline constexpr uint8_t PIPE_IT = 'p';  // parent to child: send it through the pipe

inline bool write_all(int fd, std::span<const uint8_t> bytes)
{
    return write_fully(fd, bytes.data(), bytes.size()) == bytes.size();
}

// The child's ends of the two pipes.
class Channel {
public:
    Channel(Report& report, int back, int go) : report_(report), back_(back), go_(go) {}
    // Hands `bytes` to the parent: false when the parent is gone.
    bool send(std::span<const uint8_t> bytes) const
    {
        report_.result = bytes.data();
        report_.result_bytes = bytes.size();
        uint8_t command = 0;
        if (!write_all(back_, {&READY, 1}) || read_some(go_, &command, 1) != 1)
            return false;
        return command == COPIED || (command == PIPE_IT && write_all(back_, bytes));
    }

private:
    Report& report_;
    int back_;
    int go_;
};

// Copies the result out of the child into `into`: false when the system will not.
inline bool copy_from(pid_t child, const Report& report, std::span<uint8_t> into)
{
    size_t done = 0;
    while (done < into.size()) {
        iovec local{into.data() + done, into.size() - done};
        iovec remote{const_cast<uint8_t*>(report.result) + done, into.size() - done};
        const ssize_t got = process_vm_readv(child, &local, 1, &remote, 1, 0);
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Takes the child's result into `into`, once the child said it is ready: whether all of it came, exactly.
inline bool receive(pid_t child, const Report& report, int back, int go, std::span<uint8_t> into)
{
    if (report.result_bytes != into.size())
        return false;
    if (copy_from(child, report, into))
        return write_all(go, {&COPIED, 1});
    return write_all(go, {&PIPE_IT, 1}) && read_fully(back, into.data(), into.size()) == ssize_t(into.size());
}

// The child that said it is done and may still be exiting, reaped by the next decode: one at most. It is
// held by a pidfd, not by its number, so that if something else in the process reaped it first, no other
// process that came to take the number could be waited for in its place.
inline std::atomic<int> exiting{-1};

inline void reap(int pidfd)
{
    if (pidfd < 0)
        return;
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
}

inline void reap_exiting()
{
    reap(exiting.exchange(-1));
}

// Leaves `child` to be reaped by the next decode: false where the system gives no pidfd (Linux before 5.3;
// waiting on one needs 5.4), and the child must be waited for at once. By its system call: glibc 2.36's
// <sys/pidfd.h> declares pidfd_open without C linkage.
inline bool leave_exiting(pid_t child)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0)
        return false;
    reap(exiting.exchange(pidfd));
    return true;
}

// The exit status of `child`, once it has ended.
inline int wait_for(pid_t child, const Report& report)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno == EINTR)
            continue;
        // ECHILD: whoever started us ignores SIGCHLD, so the child was reaped unseen; what it reported
        // is all there is to go by, and a child that never finished is taken as one that died.
        return report.finished ? 0 : W_EXITCODE(0, SIGABRT);
    }
    return status;
}

// Why a child that never reported its result ended. Killed by a signal, it ran out of memory when it said
// so, when the kernel killed it (SIGKILL, the OOM killer) or when the process runs under a memory limit;
// otherwise its library failed on the file, which is corrupt.
inline Error error_of_death(const Report& report, int status)
{
#ifdef KALVORY_SANITIZED
    // Only a sanitizer's report ends the child with a status of its own.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::abort();
#endif
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return report.ran_out || killed || memory_limited() ? Error::no_memory : Error::corrupt;
}

// Runs decode(report, channel) in a child, which hands exactly `bytes` bytes through the channel when it
// succeeds; they land in the block that place() makes (an empty span when memory cannot meet it), in the
// parent while the child decodes. Its error, or nullopt when the system would make no process or pipe
// for it (EAGAIN, EMFILE: a limit), so that the caller decodes here instead.
template <class Place, class Decode>
std::optional<Error> run(Report& report, size_t bytes, Place&& place, Decode&& decode)
{
    reap_exiting();
    report = Report{};
    std::array<int, 2> back{};
    std::array<int, 2> go{};
    if (::pipe2(back.data(), O_CLOEXEC) != 0)
        return errno == ENOMEM || errno == ENFILE ? std::optional<Error>(Error::no_memory) : std::nullopt;
    if (::pipe2(go.data(), O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(back[0]);
        ::close(back[1]);
        return error == ENOMEM || error == ENFILE ? std::optional<Error>(Error::no_memory) : std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(back[0]);
        ::close(go[1]);
        {
            const quiet::StderrToNowhere quiet;
            try {
                report.error = decode(report, Channel(report, back[1], go[0]));
            } catch (...) {
                report.error = error_of_current_exception();
            }
        }
        report.finished = true;
        write_all(back[1], {&ENDED, 1});
        _exit(0);
    }
    const int fork_error = errno;
    ::close(back[1]);
    ::close(go[0]);
    bool placed = true;
    bool received = false;
    bool ended = false;
    if (child > 0) {
        std::span<uint8_t> into;
        try {
            into = place();
        } catch (...) {
        }
        placed = into.size() == bytes;
        uint8_t token = 0;
        // Without its block the parent takes nothing, and the child's decode is of no use.
        if (!placed)
            kill(child, SIGKILL);
        else if (read_some(back[0], &token, 1) == 1 && token == READY) {
            received = receive(child, report, back[0], go[1], into);
            token = 0;
            read_some(back[0], &token, 1);
        }
        ended = token == ENDED;
    }
    ::close(back[0]);
    ::close(go[1]);
    if (child < 0)
        return fork_error == EAGAIN ? std::nullopt : std::optional<Error>(Error::no_memory);
    // The report is final once the child said so; what the child's end adds is its exit status, 0.
    if (ended && report.finished && placed && leave_exiting(child))
        return report.error == Error::none && !received ? Error::corrupt : report.error;
    const int status = wait_for(child, report);
    if (!placed)
        return Error::no_memory;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.finished))
        return error_of_death(report, status);
    if (report.error == Error::none && !received)
        return Error::corrupt;
    return report.error;
}

}  // namespace host::in_child
