#include "support/jxl_writer.h"

#include <jxl/encode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace support {

namespace {

struct EncoderDestroy {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};

void check(JxlEncoderStatus status, const char* what)
{
    if (status != JXL_ENC_SUCCESS)
        throw std::runtime_error(std::string("libjxl's encoder: ") + what);
}

}  // namespace

std::vector<uint8_t> jxl_premultiplied(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    const std::unique_ptr<JxlEncoder, EncoderDestroy> encoder(JxlEncoderCreate(nullptr));
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = 1;
    info.alpha_bits = 8;
    info.alpha_premultiplied = JXL_TRUE;
    info.uses_original_profile = JXL_TRUE;
    check(JxlEncoderSetBasicInfo(encoder.get(), &info), "basic info");
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    check(JxlEncoderSetColorEncoding(encoder.get(), &srgb), "colour encoding");
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), "lossless");
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    check(JxlEncoderAddImageFrame(settings, &format, rgba.data(), rgba.size()), "frame");
    // libjxl 0.7 takes the flag from the alpha channel's own description, not from the basic information, and
    // refuses frames that are not straight while it is set: it is set once the frame is queued, before it is
    // encoded.
    JxlExtraChannelInfo alpha;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
    alpha.bits_per_sample = 8;
    alpha.alpha_premultiplied = JXL_TRUE;
    check(JxlEncoderSetExtraChannelInfo(encoder.get(), 0, &alpha), "alpha");
    JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> out(4096);
    size_t used = 0;
    for (;;) {
        uint8_t* next = out.data() + used;
        size_t left = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &left);
        used = out.size() - left;
        if (status == JXL_ENC_SUCCESS)
            break;
        check(status == JXL_ENC_NEED_MORE_OUTPUT ? JXL_ENC_SUCCESS : status, "output");
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

std::vector<uint8_t> jxl_with_large_box_sizes(const std::vector<uint8_t>& container)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 8 <= container.size();) {
        uint64_t size = uint64_t{container[at]} << 24 | uint64_t{container[at + 1]} << 16 |
                        uint64_t{container[at + 2]} << 8 | container[at + 3];
        if (size == 0)
            size = container.size() - at;
        if (size < 8 || size > container.size() - at)
            throw std::runtime_error("not a container cjxl wrote");
        const auto box = container.begin() + std::ptrdiff_t(at);
        const bool kept = std::equal(box + 4, box + 8, "JXL ") || std::equal(box + 4, box + 8, "ftyp");
        if (kept) {
            out.insert(out.end(), box, box + std::ptrdiff_t(size));
        } else {
            const uint64_t large = size + 8;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), box + 4, box + 8);
            for (int shift = 56; shift >= 0; shift -= 8)
                out.push_back(static_cast<uint8_t>(large >> shift));
            out.insert(out.end(), box + 8, box + std::ptrdiff_t(size));
        }
        at += size;
    }
    return out;
}

}  // namespace support
