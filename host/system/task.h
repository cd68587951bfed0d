// The one task that runs the program, and what it keeps between calls.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace host {

// The state of the one task that runs the program: its last error code.
struct Task {
    int32_t io_err = 0;
    void fail(Error error) { io_err = static_cast<int32_t>(error); }
};

}  // namespace host
