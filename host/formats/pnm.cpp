// The Netpbm family: PBM, PGM and PPM in their plain (ASCII) and raw (binary) forms, and PAM.
//
// Only the first image of a file is read; whatever follows it is ignored, as the Netpbm tools that
// take one image do.
#include <algorithm>
#include <bit>
#include <cctype>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "formats/bounds.h"
#include "formats/formats.h"
#include "formats/samples.h"

namespace host {

namespace {

constexpr uint32_t MAX_MAXVAL = 65535;
// The largest maxval whose samples take one byte in a raw raster.
constexpr uint32_t BYTE_MAXVAL = 255;
// A header number saturates here: past every limit, but far from overflowing the arithmetic on it.
constexpr uint64_t SATURATED = uint64_t{1} << 40;

bool is_space(uint8_t byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

bool is_digit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

// The number the digits from `at` on spell, saturated at SATURATED; `at` is left on the first byte that is
// not a digit. Every number of the format, in a header or in a plain raster, is read here.
uint64_t read_decimal(std::span<const uint8_t> bytes, size_t& at)
{
    uint64_t value = 0;
    for (; at < bytes.size() && is_digit(bytes[at]); at++)
        value = std::min(value * 10 + (bytes[at] - '0'), SATURATED);
    return value;
}

// What the samples of a tuple mean, whichever header they came from.
enum class Tuple : uint8_t { bilevel, grey, grey_alpha, rgb, rgb_alpha };

uint32_t samples_per_pixel(Tuple tuple)
{
    switch (tuple) {
    case Tuple::bilevel:
    case Tuple::grey: return 1;
    case Tuple::grey_alpha: return 2;
    case Tuple::rgb: return 3;
    case Tuple::rgb_alpha: return 4;
    }
    return 1;
}

struct Header {
    Tuple tuple = Tuple::grey;
    bool plain = false;  // ASCII samples
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxval = 1;
    size_t raster = 0;  // where the samples start
};

// Reads the file front to back; every read is bounded by its end.
class Cursor {
public:
    Cursor(std::span<const uint8_t> file, size_t at) : file_(file), at_(at) {}

    size_t at() const { return at_; }
    bool at_end() const { return at_ >= file_.size(); }
    uint8_t peek() const { return file_[at_]; }
    size_t remaining() const { return file_.size() - at_; }
    void advance(size_t count) { at_ += std::min(count, remaining()); }
    uint64_t decimal() { return read_decimal(file_, at_); }

    // A comment runs from '#' to the end of its line, and counts as the white space of that newline.
    void skip_comment()
    {
        while (!at_end() && peek() != '\n')
            at_++;
        advance(1);
    }

    void skip_space_and_comments()
    {
        while (!at_end()) {
            if (is_space(peek()))
                at_++;
            else if (peek() == '#')
                skip_comment();
            else
                break;
        }
    }

    // A decimal number after optional white space and comments. It must end in white space or a
    // comment, never in the file's end or another character: in a header, a number that runs into the
    // end of the file has lost whatever followed it.
    std::optional<uint64_t> number()
    {
        skip_space_and_comments();
        if (at_end() || !is_digit(peek()))
            return std::nullopt;
        const uint64_t value = decimal();
        if (at_end() || !(is_space(peek()) || peek() == '#'))
            return std::nullopt;
        return value;
    }

    // The one white-space byte (or comment) that ends a PNM header before its raster.
    bool end_of_header()
    {
        if (at_end())
            return false;
        if (peek() == '#')
            skip_comment();
        else if (is_space(peek()))
            at_++;
        else
            return false;
        return true;
    }

    // One line of a PAM header, without its newline; false when the file ends before the newline.
    bool line(std::string_view& text)
    {
        const size_t start = at_;
        while (!at_end() && peek() != '\n')
            at_++;
        if (at_end())
            return false;
        text = {reinterpret_cast<const char*>(file_.data()) + start, at_ - start};
        at_++;
        return true;
    }

    std::span<const uint8_t> take(size_t count)
    {
        auto bytes = file_.subspan(at_, count);
        at_ += count;
        return bytes;
    }

private:
    std::span<const uint8_t> file_;
    size_t at_;
};

Error read_pnm_header(std::span<const uint8_t> file, Header& header)
{
    const char kind = static_cast<char>(file[1]);
    header.plain = kind <= '3';
    switch (kind) {
    case '1':
    case '4': header.tuple = Tuple::bilevel; break;
    case '2':
    case '5': header.tuple = Tuple::grey; break;
    default: header.tuple = Tuple::rgb; break;
    }
    Cursor cursor(file, 2);
    const auto width = cursor.number();
    const auto height = width ? cursor.number() : std::nullopt;
    if (!height)
        return Error::corrupt;
    header.width = *width;
    header.height = *height;
    if (header.tuple != Tuple::bilevel) {
        const auto maxval = cursor.number();
        if (!maxval)
            return Error::corrupt;
        header.maxval = *maxval;
    }
    if (!cursor.end_of_header())
        return Error::corrupt;
    header.raster = cursor.at();
    return Error::none;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(static_cast<uint8_t>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<uint8_t>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A PAM header value: a decimal number and nothing else on its line.
std::optional<uint64_t> pam_number(std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t at = 0;
    const uint64_t value = read_decimal(bytes, at);
    if (at != bytes.size())
        return std::nullopt;
    return value;
}

struct KnownTuple {
    std::string_view name;
    Tuple tuple;
    uint64_t depth;
    bool bilevel;  // maxval must be 1
};

constexpr KnownTuple KNOWN_TUPLES[] = {
    {"BLACKANDWHITE", Tuple::grey, 1, true}, {"BLACKANDWHITE_ALPHA", Tuple::grey_alpha, 2, true},
    {"GRAYSCALE", Tuple::grey, 1, false},    {"GRAYSCALE_ALPHA", Tuple::grey_alpha, 2, false},
    {"RGB", Tuple::rgb, 3, false},           {"RGB_ALPHA", Tuple::rgb_alpha, 4, false},
};

Error read_pam_header(std::span<const uint8_t> file, Header& header)
{
    Cursor cursor(file, 2);
    std::string_view text;
    // The rest of the magic's line must be blank: "P7 332" opens an XV thumbnail, not a PAM.
    if (!cursor.line(text))
        return Error::corrupt;
    if (!trim(text).empty())
        return Error::unsupported;

    std::optional<uint64_t> width, height, depth, maxval;
    std::string tuple_type;
    for (;;) {
        if (!cursor.line(text))
            return Error::corrupt;
        text = trim(text);
        if (text.empty() || text.front() == '#')
            continue;
        const size_t space = std::min(text.find_first_of(" \t\v\f\r"), text.size());
        const std::string_view keyword = text.substr(0, space);
        const std::string_view value = trim(text.substr(space));
        if (keyword == "ENDHDR")
            break;
        if (keyword == "TUPLTYPE") {
            // Several TUPLTYPE lines make one type, joined by spaces.
            if (!tuple_type.empty())
                tuple_type += ' ';
            tuple_type += value;
            continue;
        }
        std::optional<uint64_t>* field = keyword == "WIDTH"    ? &width
                                         : keyword == "HEIGHT" ? &height
                                         : keyword == "DEPTH"  ? &depth
                                         : keyword == "MAXVAL" ? &maxval
                                                               : nullptr;
        if (field == nullptr)
            return Error::corrupt;
        *field = pam_number(value);
        if (!*field)
            return Error::corrupt;
    }
    if (!width || !height || !depth || !maxval || *depth == 0)
        return Error::corrupt;
    header.width = *width;
    header.height = *height;
    header.maxval = *maxval;
    header.raster = cursor.at();

    const auto known = std::find_if(std::begin(KNOWN_TUPLES), std::end(KNOWN_TUPLES),
                                    [&](const KnownTuple& k) { return k.name == tuple_type; });
    if (known != std::end(KNOWN_TUPLES)) {
        if (*depth != known->depth || (known->bilevel && *maxval != 1))
            return Error::corrupt;
        header.tuple = known->tuple;
        return Error::none;
    }
    // A type we do not know, or none at all, is read by its depth alone.
    switch (*depth) {
    case 1: header.tuple = Tuple::grey; break;
    case 2: header.tuple = Tuple::grey_alpha; break;
    case 3: header.tuple = Tuple::rgb; break;
    case 4: header.tuple = Tuple::rgb_alpha; break;
    default: return Error::unsupported;
    }
    return Error::none;
}

// The samples of the raster, one at a time, each checked against maxval.
class Samples {
public:
    Samples(std::span<const uint8_t> file, const Header& header)
        : cursor_(file, header.raster), plain_(header.plain), bits_(header.tuple == Tuple::bilevel),
          wide_(header.maxval > BYTE_MAXVAL), maxval_(static_cast<uint32_t>(header.maxval))
    {
    }

    // Reads one sample into `value`; false when the raster is truncated or breaks its format.
    bool next(uint32_t& value)
    {
        if (!plain_) {
            if (cursor_.remaining() < (wide_ ? 2u : 1u))
                return false;
            const auto bytes = cursor_.take(wide_ ? 2 : 1);
            value = wide_ ? uint32_t{bytes[0]} << 8 | bytes[1] : bytes[0];
            return value <= maxval_;
        }
        cursor_.skip_space_and_comments();
        if (cursor_.at_end())
            return false;
        if (bits_) {
            // Plain PBM pixels are single digits; white space between them is optional.
            const uint8_t digit = cursor_.peek();
            cursor_.advance(1);
            value = digit == '1' ? 1 : 0;
            return digit == '0' || digit == '1';
        }
        // The last sample of a file may end at its end.
        if (!is_digit(cursor_.peek()))
            return false;
        const uint64_t number = cursor_.decimal();
        if (!cursor_.at_end() && !is_space(cursor_.peek()) && cursor_.peek() != '#')
            return false;
        value = static_cast<uint32_t>(std::min<uint64_t>(number, uint64_t{maxval_} + 1));
        return number <= maxval_;
    }

    // Raw PBM: rows of packed bits, the leftmost pixel in the most significant bit, 1 for black.
    std::span<const uint8_t> packed_row(size_t bytes) { return cursor_.take(bytes); }

private:
    Cursor cursor_;
    bool plain_;
    bool bits_;
    bool wide_;
    uint32_t maxval_;
};

// The bytes the raster needs at least, from the bound on what a file can carry.
uint64_t least_raster_bytes(const Header& header)
{
    const uint64_t pixels = header.width * header.height;
    if (header.tuple == Tuple::bilevel)
        return header.plain ? bounds::netpbm_plain_bits_bytes(pixels)
                            : bounds::netpbm_raw_bits_bytes(header.width, header.height);
    const uint64_t samples = pixels * samples_per_pixel(header.tuple);
    return header.plain ? bounds::netpbm_plain_bytes(samples)
                        : bounds::netpbm_raw_bytes(samples, header.maxval > BYTE_MAXVAL ? 2 : 1);
}

// The bytes the raster needs at least before any is read: exactly that for raw forms, a byte per
// sample for plain ones.
uint64_t raster_bytes(const Header& header)
{
    const uint64_t samples = header.width * header.height * samples_per_pixel(header.tuple);
    if (header.plain)
        return samples;
    return least_raster_bytes(header);
}

// Rounds a sample to 8 bits: (v × 255 + maxval / 2) / maxval, which for 16-bit samples is
// (v × 255 + 32767) / 65535.
struct Scale {
    uint32_t maxval;
    uint8_t operator()(uint32_t v) const { return to_8_bits(v, maxval); }
};

// PBM, both forms: an indexed picture over white (0) and black (1).
Error decode_bilevel(std::span<const uint8_t> file, const Header& header, Picture& picture)
{
    const size_t pixels = size_t{picture.width} * picture.height;
    picture.layout = Picture::Layout::chunky;
    picture.depth = 1;
    picture.palette = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
    picture.pixels = Bytes(pixels);
    uint8_t* out = picture.pixels.data();
    Samples samples(file, header);
    if (header.plain) {
        for (size_t i = 0; i < pixels; i++) {
            uint32_t bit;
            if (!samples.next(bit))
                return Error::corrupt;
            out[i] = static_cast<uint8_t>(bit);
        }
        return Error::none;
    }
    const size_t row_bytes = (size_t{picture.width} + 7) / 8;
    for (uint32_t y = 0; y < picture.height; y++) {
        const auto row = samples.packed_row(row_bytes);
        for (uint32_t x = 0; x < picture.width; x++)
            *out++ = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return Error::none;
}

// Grey without alpha stays indexed. A maxval that fits an index keeps the samples as they are, over a
// palette of maxval + 1 greys; deeper greys are scaled first, over a ramp of all 256.
Error decode_grey(std::span<const uint8_t> file, const Header& header, Picture& picture)
{
    const auto maxval = static_cast<uint32_t>(header.maxval);
    const Scale scale{maxval};
    const size_t pixels = size_t{picture.width} * picture.height;
    const bool direct = maxval <= BYTE_MAXVAL;
    const uint32_t entries = direct ? maxval + 1 : BYTE_MAXVAL + 1;
    picture.layout = Picture::Layout::chunky;
    picture.depth = static_cast<uint8_t>(std::bit_width(entries - 1));
    picture.palette.resize(entries);
    for (uint32_t i = 0; i < entries; i++) {
        const uint8_t grey = direct ? scale(i) : static_cast<uint8_t>(i);
        picture.palette[i] = Rgb{grey, grey, grey};
    }
    picture.pixels = Bytes(pixels);
    uint8_t* out = picture.pixels.data();
    Samples samples(file, header);
    for (size_t i = 0; i < pixels; i++) {
        uint32_t v;
        if (!samples.next(v))
            return Error::corrupt;
        out[i] = direct ? static_cast<uint8_t>(v) : scale(v);
    }
    return Error::none;
}

// Grey with alpha, and colour with alpha or without: true colour.
Error decode_true_colour(std::span<const uint8_t> file, const Header& header, Picture& picture)
{
    const Scale scale{static_cast<uint32_t>(header.maxval)};
    const size_t pixels = size_t{picture.width} * picture.height;
    const uint32_t channels = samples_per_pixel(header.tuple);
    picture.set_true_colour(header.tuple == Tuple::grey_alpha || header.tuple == Tuple::rgb_alpha);
    picture.pixels = Bytes(pixels * 4);
    uint8_t* out = picture.pixels.data();
    Samples samples(file, header);
    for (size_t i = 0; i < pixels; i++, out += 4) {
        uint8_t tuple[4];
        for (uint32_t c = 0; c < channels; c++) {
            uint32_t v;
            if (!samples.next(v))
                return Error::corrupt;
            tuple[c] = scale(v);
        }
        if (channels <= 2) {
            out[0] = channels == 2 ? tuple[1] : 255;
            out[1] = out[2] = out[3] = tuple[0];
        } else {
            out[0] = channels == 4 ? tuple[3] : 255;
            out[1] = tuple[0];
            out[2] = tuple[1];
            out[3] = tuple[2];
        }
    }
    return Error::none;
}

}  // namespace

bool pnm_recognise(std::span<const uint8_t> file)
{
    return file.size() >= 3 && file[0] == 'P' && file[1] >= '1' && file[1] <= '6' &&
           (is_space(file[2]) || file[2] == '#');
}

bool pam_recognise(std::span<const uint8_t> file)
{
    return file.size() >= 3 && file[0] == 'P' && file[1] == '7' && is_space(file[2]);
}

Error pnm_load(std::span<uint8_t> file, const Limits& limits, Picture& picture)
{
    const bool pam = pam_recognise(file);
    if (!pam && !pnm_recognise(file))
        return Error::corrupt;
    Header header;
    if (Error error = pam ? read_pam_header(file, header) : read_pnm_header(file, header); error != Error::none)
        return error;
    // Netpbm has no empty images: a side of zero is a broken header.
    if (header.width == 0 || header.height == 0 || header.maxval == 0 || header.maxval > MAX_MAXVAL)
        return Error::corrupt;
    if (Error error = limits.check(header.width, header.height); error != Error::none)
        return error;
    if (Error error = bounds::check(least_raster_bytes(header), bounds::netpbm_raster_bytes(file.size()));
        error != Error::none)
        return error;
    if (file.size() - header.raster < std::max(least_raster_bytes(header), raster_bytes(header)))
        return Error::corrupt;

    picture.width = static_cast<uint32_t>(header.width);
    picture.height = static_cast<uint32_t>(header.height);
    switch (header.tuple) {
    case Tuple::bilevel: return decode_bilevel(file, header, picture);
    case Tuple::grey: return decode_grey(file, header, picture);
    default: return decode_true_colour(file, header, picture);
    }
}

}  // namespace host
