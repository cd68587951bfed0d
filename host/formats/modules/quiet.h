// Quiet for the libraries that write their diagnostics to standard error (libjxl's own, and dav1d's
// through libavif, which gives it no logger of ours): every line of kalvory's is on standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace host::quiet {

// Standard error sent nowhere while it lives, for a library that writes its diagnostics there in this
// process: every line of ours is on standard output. (A sanitizer's report goes with it, but not the run's
// failure: ASAN_OPTIONS=log_path keeps the report.)
class StderrToNowhere {
public:
    StderrToNowhere()
    {
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~StderrToNowhere()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    StderrToNowhere(const StderrToNowhere&) = delete;
    StderrToNowhere& operator=(const StderrToNowhere&) = delete;

private:
    int saved_ = -1;
};

}  // namespace host::quiet
