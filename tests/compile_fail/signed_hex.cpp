// A signed number through %lx must not compile: hexadecimal shows unsigned values and addresses only.
#include "platform/dos.h"

void print(DOSIFace* dos)
{
#ifdef KALVORY_CONTROL
    dos->Printf("%08lx\n", uint32_t{1});
#else
    dos->Printf("%08lx\n", int32_t{1});
#endif
}
