// The host's settings, read from the environment.
#pragma once

#include <string>

#include "framework/class_config.h"

namespace host {

// The settings that the environment gives, or the reason why one is not valid.
struct Settings {
    ClassConfig picture_class;
    bool write_behind = true;
    std::string error;
};

// Reads KALVORY_CLASS_VERSION (the picture class's version, 0 for none installed), KALVORY_MAX_PIXELS
// (the largest picture loaded) and KALVORY_WRITE_BEHIND (0 writes files directly, without the writer thread).
Settings settings_from_environment();

}  // namespace host
