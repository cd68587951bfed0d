#include "formats.h"

#include <array>

namespace host {

std::span<const Format> formats()
{
    static constexpr std::array<Format, 7> all = {{
        {"ILBM", "ilbm", ilbm_recognise, ilbm_load},
        {"PNG", "png", png_recognise, png_load},
        {"JPEG", "jpeg", jpeg_recognise, jpeg_load},
        {"GIF", "gif", gif_recognise, gif_load},
        {"BMP", "bmp", bmp_recognise, bmp_load},
        {"PNM", "pnm", pnm_recognise, pnm_load},
        {"PAM", "pam", pam_recognise, pnm_load},
    }};
    return all;
}

}  // namespace host
