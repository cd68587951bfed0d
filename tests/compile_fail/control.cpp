// Every conversion with the argument types the program passes: this must compile.
#include "platform/dos.h"

void print(DOSIFace* dos, const int* address, uint64_t count)
{
    dos->Printf("%s %ld %02ld %lx %08lx\n", "text", int32_t{-1}, uint16_t{7}, address, uint32_t{0xFF});
    dos->Printf("%ld bytes\n", count);
    dos->Printf("no conversions\n");
}
