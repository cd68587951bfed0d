// GIF's LZW decoder, over the file's sub-blocks, for minimum code sizes 2 to 8.
//
// Codes are read lowest bit first, starting one bit wider than the code size and widening by one when the
// table's next code no longer fits, up to 12 bits; once the table holds 4096 strings it stops growing and
// the codes stay 12 bits wide until a clear code. Each new string is the previous code's string and the
// first pixel of the current one, so it always lies in the output already: where the previous code's
// string was written, one pixel longer. The table keeps only that place and the length, and a code's
// pixels are copied from earlier in the output, with no chain of prefixes walked pixel by pixel.
#include "formats/gif/gif_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host::gif {

namespace {

constexpr uint32_t LZW_CODES = 4096;
constexpr uint32_t LZW_WIDEST_BITS = 12;
constexpr uint8_t NARROWEST_CODE_SIZE = 2;
constexpr uint8_t WIDEST_CODE_SIZE = 8;
constexpr uint32_t BYTE_BITS = 8;

// The LZW data's bits, from a chain of sub-blocks, taken into a 64-bit word a few bytes at a time.
class CodeReader {
public:
    CodeReader(std::span<const uint8_t> file, size_t at) : file_(file), at_(at) {}

    // The next code of `width` bits, or false when the data ends first.
    bool next(uint32_t width, uint32_t& code)
    {
        if (held_ < width && !refill(width))
            return false;
        code = static_cast<uint32_t>(bits_) & ((uint32_t{1} << width) - 1);
        bits_ >>= width;
        held_ -= width;
        return true;
    }

private:
    // Takes bytes until the word holds at least 56 bits or the data ends; false when it ends with fewer
    // than `width` held.
    bool refill(uint32_t width)
    {
        constexpr uint32_t FULL = 56;
        while (held_ <= FULL) {
            if (block_left_ == 0) {
                if (at_ >= file_.size() || file_[at_] == 0)
                    break;
                block_left_ = file_[at_++];
            }
            const size_t take = std::min<size_t>({block_left_, (64 - held_) / BYTE_BITS, file_.size() - at_});
            if (take == 0)
                break;
            for (size_t i = 0; i < take; i++, held_ += BYTE_BITS)
                bits_ |= uint64_t{file_[at_ + i]} << held_;
            at_ += take;
            block_left_ -= take;
        }
        return held_ >= width;
    }

    std::span<const uint8_t> file_;
    size_t at_;
    size_t block_left_ = 0;
    uint64_t bits_ = 0;  // not yet used, lowest first
    uint32_t held_ = 0;
};

// Copies `count` pixels of the output from `from` to `to`, earlier in the same output and never
// overlapping it, since a string of the table ends at or before the place where it is written again; `end`
// is the output's end. Eight pixels go at a time where the output has room: a short string's stray pixels
// past its end are written over by the strings after it.
inline void copy_back(uint8_t* to, const uint8_t* from, size_t count, const uint8_t* end)
{
    constexpr size_t WORD = 8;
    if (count <= WORD && end - to >= static_cast<std::ptrdiff_t>(WORD)) {
        uint64_t word;
        std::memcpy(&word, from, WORD);
        std::memcpy(to, &word, WORD);
        return;
    }
    size_t i = 0;
    for (; i + WORD <= count && end - (to + i) >= static_cast<std::ptrdiff_t>(WORD); i += WORD)
        std::memcpy(to + i, from + i, WORD);
    for (; i < count; i++)
        to[i] = from[i];
}

// What came of a run over the codes.
enum class Run : uint8_t {
    whole,      // every pixel given
    undefined,  // a code before the last pixel names no string
    ended,      // the data ends, or an end code comes, before the last pixel
};

// The pixels written into the output.
struct Writer {
    uint8_t* pixels;
    const uint8_t* end;
    void single(size_t at, uint32_t code) const { pixels[at] = static_cast<uint8_t>(code); }
    void copy(size_t to, size_t from, size_t count) const { copy_back(pixels + to, pixels + from, count, end); }
    void again(size_t to, size_t from) const { pixels[to] = pixels[from]; }
};

// The pixels only counted, for the codes' check before anything is allocated.
struct Counter {
    void single(size_t, uint32_t) const {}
    void copy(size_t, size_t, size_t) const {}
    void again(size_t, size_t) const {}
};

template <typename Out>
Run run(std::span<const uint8_t> file, size_t at, uint8_t code_size, uint64_t total, const Out& out)
{
    const uint32_t clear = uint32_t{1} << code_size;
    const uint32_t end = clear + 1;
    // Where each string of the table lies in the output, and its length; the single pixels are the
    // codes below `clear`.
    std::array<uint64_t, LZW_CODES> place{};
    std::array<uint32_t, LZW_CODES> length{};
    uint32_t next = end + 1;
    uint32_t width = code_size + 1u;
    bool have_previous = false;
    uint64_t previous_at = 0;
    uint32_t previous_length = 0;
    CodeReader codes(file, at);
    uint64_t written = 0;
    while (written < total) {
        uint32_t code = 0;
        if (!codes.next(width, code))
            return Run::ended;
        if (code == clear) {
            next = end + 1;
            width = code_size + 1u;
            have_previous = false;
            continue;
        }
        if (code == end)
            return Run::ended;
        const uint64_t room = total - written;
        uint32_t count = 0;
        if (code < clear) {
            out.single(written, code);
            count = 1;
        } else if (code < next) {
            count = length[code];
            out.copy(written, place[code], std::min<uint64_t>(count, room));
        } else if (code == next && have_previous) {
            // The string the table is about to define: the previous one and its own first pixel.
            count = previous_length + 1;
            out.copy(written, previous_at, std::min<uint64_t>(previous_length, room));
            if (previous_length < room)
                out.again(written + previous_length, previous_at);
        } else {
            return Run::undefined;
        }
        if (have_previous && next < LZW_CODES) {
            place[next] = previous_at;
            length[next] = previous_length + 1;
            next++;
            if (next == uint32_t{1} << width && width < LZW_WIDEST_BITS)
                width++;
        }
        have_previous = true;
        previous_at = written;
        previous_length = count;
        written += std::min<uint64_t>(count, room);
    }
    return Run::whole;
}

}  // namespace

bool lzw_decodes(uint8_t code_size)
{
    return code_size >= NARROWEST_CODE_SIZE && code_size <= WIDEST_CODE_SIZE;
}

Error decode_lzw(std::span<const uint8_t> file, size_t at, uint8_t code_size, std::span<uint8_t> out)
{
    if (!lzw_decodes(code_size))
        return Error::unsupported;
    const Writer writer{out.data(), out.data() + out.size()};
    return run(file, at, code_size, out.size(), writer) == Run::whole ? Error::none : Error::corrupt;
}

bool lzw_codes_defined(std::span<const uint8_t> file, size_t at, uint8_t code_size, uint64_t pixels)
{
    return !lzw_decodes(code_size) || run(file, at, code_size, pixels, Counter{}) != Run::undefined;
}

}  // namespace host::gif
