/*
 * Writes a TiffFile's fields and strips to disk through libtiff. The tags go in first, because
 * libtiff sizes and codes the strips by them, and the strips follow in index order. Closing the
 * handle writes the directory, so the file is complete only once write has returned.
 */
#include "support/tiff_writer.h"

#include <tiffio.h>

#include <memory>

namespace support {

namespace {

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

void set_fields(TIFF* tiff, const TiffFile& file)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, file.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, file.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, file.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, file.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, file.photometric);
    // Must come before SGILOGDATAFMT below: libtiff knows that pseudo-tag only once its codec is
    // chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, file.compression);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, file.sample_format);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, file.rows_per_strip != 0 ? file.rows_per_strip : file.height);
    if (file.orientation != 1)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, file.orientation);
    if (!file.extra_samples.empty())
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(file.extra_samples.size()),
                     file.extra_samples.data());
    if (!file.colour_map.empty()) {
        // Three equal planes in a row: at 8 bits, 768 values give 256 entries, with green from 256
        // and blue from 512. libtiff copies 2^bits values from each pointer, so the map must hold
        // that many per colour.
        const size_t entries = file.colour_map.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, file.colour_map.data(), file.colour_map.data() + entries,
                     file.colour_map.data() + 2 * entries);
    }
    if (file.subsampling[0] != 0)
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, file.subsampling[0], file.subsampling[1]);
    if (file.sgilog_data_format >= 0)
        TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, file.sgilog_data_format);
}

}  // namespace

bool TiffFile::write(const std::filesystem::path& path) const
{
    // The mode's second letter sets the byte order: b is big-endian, l little-endian.
    const std::unique_ptr<TIFF, TiffClose> tiff(TIFFOpen(path.c_str(), big_endian ? "wb" : "wl"));
    if (!tiff)
        return false;
    set_fields(tiff.get(), *this);
    for (size_t i = 0; i < strips.size(); i++) {
        auto strip = strips[i];  // the encoders may work in place
        const auto n = static_cast<uint32_t>(i);
        const auto size = static_cast<tmsize_t>(strip.size());
        const tmsize_t written = raw ? TIFFWriteRawStrip(tiff.get(), n, strip.data(), size)
                                     : TIFFWriteEncodedStrip(tiff.get(), n, strip.data(), size);
        if (written < 0)
            return false;
    }
    return true;
}

}  // namespace support
