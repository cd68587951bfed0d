// A format with fewer conversions than arguments must not compile.
#include "platform/dos.h"

void print(DOSIFace* dos)
{
#ifdef KALVORY_CONTROL
    dos->Printf("%ld\n", int32_t{1});
#else
    dos->Printf("%ld\n", int32_t{1}, int32_t{2});
#endif
}
