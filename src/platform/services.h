// The program's two thin wrappers over exec and dos, and the console convention.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/dos.h"
#include "platform/exec.h"

namespace kalvory {

// A zero-filled block of shareable memory, or null. Freed with IExec->FreeVec.
void* get_memory(uint32_t size);

// Fiftieths of a second since midnight.
int32_t ticks();

// Every console line is one Printf followed at once by a Flush of the standard output.
template <class... Args>
void print_line(FormatText<std::type_identity_t<Args>...> format, Args... args)
{
    IDOS->Printf(format, args...);
    IDOS->Flush(IDOS->Output());
}

}  // namespace kalvory
