#include <immintrin.h>

#include <cstdint>
