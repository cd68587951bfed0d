// A module that someone else left beside a copy of the program: its constructor runs as soon as it is
// opened, and leaves a mark (the file named by PLANTED_MODULE_MARK) that shows it ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void leave_mark()
{
    if (const char* mark = std::getenv("PLANTED_MODULE_MARK"); mark != nullptr) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int kalvory_planted_module()
{
    return 0;
}
