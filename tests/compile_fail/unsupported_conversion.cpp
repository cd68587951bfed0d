// A conversion outside %s, %ld, %02ld, %lx and %08lx must not compile.
#include "platform/dos.h"

void print(DOSIFace* dos)
{
#ifdef KALVORY_CONTROL
    dos->Printf("%ld\n", int32_t{1});
#else
    dos->Printf("%d\n", int32_t{1});
#endif
}
