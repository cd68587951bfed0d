// The row sink: the running checksum, the PAM file and the write summary.
#pragma once

#include <cstdint>

#include "output/checksum.h"
#include "platform/dos.h"
#include "platform/exec.h"

namespace kalvory {

// FNV-1a over every RGBA byte of the run.
extern uint32_t checksum;

// One Write of the text up to its terminating zero, even an empty one. TRUE when it was written whole.
BOOL put_text(BPTR file, const char* text);
// The value in decimal, through put_text.
BOOL put_number(BPTR file, uint32_t value);

// Checksums the row's width × 4 bytes and, with a file, writes them. FALSE only when a write fell short.
BOOL put_row(BPTR file, const uint8_t* row, uint32_t width);

// The output file with its PAM header written, or 0 without a path or when it cannot be opened.
BPTR open_pam(const char* path, uint32_t width, uint32_t height);

// Closes the file (a Close that fails is a failed write), prints the pixels line and the outcome line, and gives
// RETURN_OK or RETURN_ERROR.
int32_t finish_output(const char* path, BPTR file, BOOL written, uint64_t byte_count);

}  // namespace kalvory
