// One reader on its own, chosen at build time by KALVORY_FUZZ_FORMAT; "any" goes through recognition.
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/formats.h"
#include "framework/host_datatypes.h"
#include "invariants.h"
#include "png_checksums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A reader may rearrange the file it is given, and libFuzzer's input is not to be written.
    std::vector<uint8_t> file(data, data + size);
    fuzz::mend_png_checksums(file);
    host::Limits limits;
    limits.max_pixels = fuzz::MAX_FUZZ_PIXELS;
    host::Picture picture;
    const std::string_view wanted = KALVORY_FUZZ_FORMAT;
    host::Error error = host::Error::not_a_picture;
    if (wanted == "any") {
        const host::Format* format = nullptr;
        error = host::recognise_and_load(file, limits, picture, format);
    } else {
        for (const host::Format& format : host::formats())
            if (wanted == format.name && format.recognise(file))
                error = host::load_with(format, file, limits, picture);
    }
    if (error == host::Error::none)
        fuzz::check_picture(picture);
    return 0;
}
