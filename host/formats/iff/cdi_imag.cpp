// CD-i pictures in IFF (FORM IMAG, from the CD-i authoring tools' IFF support library): recognised, not read.
//
//   FORM size IMAG      the group (formats/iff.h walks it); IHDR comes first
//     IHDR              the header: width, line size, height, model (CLUT4, CLUT7, CLUT8, RL3, RL7, DYUV,
//                       RGB555...), depth, and the DYUV start value
//     PLTE              the colour table of a CLUT or run-length picture
//     YUVS              a DYUV start value for each line
//     IDAT              the pixels
//
// The widths of IHDR's fields and their codes, PLTE's entries, the run-length codes and DYUV's delta table
// and colour conversion are given by the library's manual and the CD-i Green Book, which we have not been
// able to consult. Reading any model would mean guessing at them, so every IMAG file with its header is a
// variant we do not read; one without it is corrupt.
#include "formats/formats.h"
#include "formats/iff.h"

namespace host {

bool cdi_imag_recognise(std::span<const uint8_t> file)
{
    const auto group = iff::group(file);
    return group && iff::is(group->id, "FORM") && iff::is(group->type, "IMAG");
}

Error cdi_imag_load(std::span<uint8_t> file, const Limits&, Picture&)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    auto chunks = group->chunks();
    const auto first = chunks.next();
    if (!first || !iff::is(first->id, "IHDR") || !first->complete)
        return Error::corrupt;
    return Error::unsupported;
}

}  // namespace host
