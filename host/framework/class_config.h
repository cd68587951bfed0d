// What the installed picture class is: its version, which decides what it knows, and its limits.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace host {

// What the installed class is: its version decides what it knows.
struct ClassConfig {
    uint16_t version = 45;
    uint16_t revision = 1;
    Limits limits;

    // Version 42 and older know neither the alpha-channel attribute nor the pixel-array read.
    bool legacy() const { return version <= 42; }
};

}  // namespace host
