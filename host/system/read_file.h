// Reading a whole file from Linux into memory, with the framework's error for each way it can fail.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace host {

// Reads a whole file, or says why not: no_such_file, not_readable, too_large, corrupt for a regular file
// that grew while it was read, or no_memory. A regular file may hold `max_file_bytes`; anything else (a pipe,
// a device), which is read to its end, the smaller of the two bounds.
Error read_file(const char* name, uint64_t max_file_bytes, uint64_t max_stream_bytes, Bytes& contents);

}  // namespace host
