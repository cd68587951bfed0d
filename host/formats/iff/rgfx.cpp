// RGFX pictures (Andreas R. Kleinert's IFF-RGFX for the Amiga and its successors): recognised, not read.
//
//   FORM size RGFX      the group (formats/iff.h walks it)
//     RGHD              the image header: size, depth, kind of pixels and compression
//     RSCM, RDIP        the display mode, display information
//     RCOL              the colours and transparency of an indexed picture
//     NAME, AUTH, ...   optional text and metadata
//     RBOD              the pixels, raw or packed
//
// The format's documents name the chunks and their order, but leave the fields of RGHD and RCOL and the
// layout of RBOD to the C header that ships with them, which we have not been able to consult. Without the
// header's fields no picture can be read without guessing at them, so every RGFX file that has its header
// chunk is a variant we do not read; one without it is corrupt.
#include "formats/formats.h"
#include "formats/iff.h"

namespace host {

bool rgfx_recognise(std::span<const uint8_t> file)
{
    const auto group = iff::group(file);
    return group && iff::is(group->id, "FORM") && iff::is(group->type, "RGFX");
}

Error rgfx_load(std::span<uint8_t> file, const Limits&, Picture&)
{
    const auto group = iff::group(file);
    if (!group)
        return Error::corrupt;
    auto chunks = group->chunks();
    while (const auto chunk = chunks.next())
        if (iff::is(chunk->id, "RGHD"))
            return chunk->complete ? Error::unsupported : Error::corrupt;
    return Error::corrupt;
}

}  // namespace host
