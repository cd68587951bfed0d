// A format with more conversions than arguments must not compile.
#include "platform/dos.h"

void print(DOSIFace* dos)
{
#ifdef KALVORY_CONTROL
    dos->Printf("%ld x %ld\n", int32_t{1}, int32_t{2});
#else
    dos->Printf("%ld x %ld\n", int32_t{1});
#endif
}
