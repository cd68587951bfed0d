// A reader run once for each of its counted allocations, failing that one, through the registry as the
// picture class loads a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/memory.h"
#include "formats/formats.h"
#include "support/store_check.h"

namespace support {

// No reader here asks for anything like this many allocations of a small file; meeting it means a
// countdown that never fires.
inline constexpr uint64_t ALLOCATION_SWEEP_LIMIT = 10000;

struct AllocationSweep {
    uint64_t allocations = 0;  // how many the clean run counted: every one of them was failed once
    std::string fault;         // the first run that neither failed with no_memory nor, past the last, succeeded
};

// Fails the first counted allocation of a decode of `file`, then the second, and so on until one run
// counts too few to reach its armed one: that run must succeed with a picture that keeps the store's
// rules, every earlier one must end in no_memory. Leaks and crashes are left to the sanitizers.
inline AllocationSweep sweep_allocation_faults(std::span<const uint8_t> file)
{
    AllocationSweep sweep;
    for (uint64_t n = 1; n <= ALLOCATION_SWEEP_LIMIT; n++) {
        std::vector<uint8_t> bytes(file.begin(), file.end());
        host::Picture picture;
        const host::Format* format = nullptr;
        host::allocation_fault::arm(n);
        const host::Error error = host::recognise_and_load(bytes, host::Limits{}, picture, format);
        const bool fired = host::allocation_fault::fired();
        host::allocation_fault::arm(0);
        if (!fired) {
            sweep.allocations = n - 1;
            if (error != host::Error::none)
                sweep.fault = "error " + std::to_string(static_cast<int>(error)) + " with no allocation failed";
            else if (const auto broken = store_fault(picture, host::Limits{}.max_pixels))
                sweep.fault = *broken;
            return sweep;
        }
        if (error != host::Error::no_memory) {
            sweep.fault = "allocation " + std::to_string(n) + " failed, and the load gave error " +
                          std::to_string(static_cast<int>(error));
            return sweep;
        }
    }
    sweep.fault = "the countdown never stopped firing";
    return sweep;
}

}  // namespace support
