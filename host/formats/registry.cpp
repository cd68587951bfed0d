#include "formats/formats.h"
#include "formats/thrown.h"

#include <array>
#include <utility>

namespace host {

std::span<const Format> formats()
{
    static constexpr auto all = std::to_array<Format>({
        {"ILBM", "ilbm", ilbm_recognise, ilbm_load},
        {"RGBN", "rgbn", rgbn_recognise, rgbn_load},
        {"DEEP", "deep", deep_recognise, deep_load},
        {"ILBM", "ilbm", iff_container_holds_ilbm, iff_container_load},
        {"RGBN", "rgbn", iff_container_holds_rgbn, iff_container_load},
        {"DEEP", "deep", iff_container_holds_deep, iff_container_load},
        {"Maya IFF", "mayaiff", maya_iff_recognise, maya_iff_load},
        {"RGFX", "rgfx", rgfx_recognise, rgfx_load},
        {"CD-i IMAG", "cdiimag", cdi_imag_recognise, cdi_imag_load},
        {"PNG", "png", png_recognise, png_load},
        {"JPEG", "jpeg", jpeg_recognise, jpeg_load},
        {"GIF", "gif", gif_recognise, gif_load},
        {"BMP", "bmp", bmp_recognise, bmp_load},
        {"QOI", "qoi", qoi_recognise, qoi_load},
        {"PCX", "pcx", pcx_recognise, pcx_load},
        {"WEBP", "webp", webp_recognise, webp_load},
        {"TIFF", "tiff", tiff_recognise, tiff_load},
        {"AVIF", "avif", avif_recognise, avif_load},
        {"JXL", "jxl", jxl_recognise, jxl_load},
        {"PNM", "pnm", pnm_recognise, pnm_load},
        {"PAM", "pam", pam_recognise, pnm_load},
        // Last, as it has no magic: its strict header check only sees what no other reader took.
        {"TGA", "tga", tga_recognise, tga_load},
    });
    return all;
}

Error load_with(const Format& format, std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    Picture decoded;
    Error error;
    try {
        error = format.load(file, limits, decoded);
    } catch (...) {
        error = error_of_current_exception();
    }
    if (error == Error::none)
        picture = std::move(decoded);
    return error;
}

Error recognise_and_load(std::span<uint8_t> file, const Limits& limits, Picture& picture, const Format*& format)
{
    for (const Format& candidate : formats()) {
        if (candidate.recognise(file)) {
            format = &candidate;
            return load_with(candidate, file, limits, picture);
        }
    }
    return Error::not_a_picture;
}

}  // namespace host
