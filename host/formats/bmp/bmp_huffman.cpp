// OS/2's Huffman 1D compression of 1-bit pictures: the Modified Huffman code of ITU-T T.4 (group 3 fax,
// one-dimensional). Each row is a sequence of runs that alternate white and black, starting with white
// (a row that starts black starts with a white run of 0); the runs add up to the width exactly. A run is
// one terminating code (0 to 63 pixels), or make-up codes (multiples of 64) and then a terminating code
// of the same colour; only the 2560 make-up may repeat. Codes are read from each byte's high bit down.
//
// Rows follow one another bit by bit. An end-of-line code (000000000001, after any number of 0 fill
// bits) may stand before any row, as fax writers put one before every row and six at the end; what
// follows the last row is not read.
//
// A white run is index 0 and a black run index 1. T.4 names the colours but the bitmap names only its
// two palette entries; we take white for the 0 bits a fax line starts with, as fax data stored in TIFF
// (min-is-white) does. Rows are bottom-up, like every bitmap's.
#include <array>
#include <cstring>

#include "formats/bmp/bmp.h"

namespace host::bmp {

namespace {

struct Code {
    uint16_t run;
    const char* bits;
};

// T.4's tables 2 and 3: terminating codes, then make-up codes, for each colour.
constexpr Code WHITE_CODES[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

constexpr Code BLACK_CODES[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// T.4's table 4: the make-up codes past 1728, the same for both colours.
constexpr Code EXTENDED_CODES[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

constexpr uint32_t LONGEST_CODE = 13;
constexpr uint32_t END_OF_LINE = 0x001;  // 000000000001
constexpr uint32_t END_OF_LINE_BITS = 12;
constexpr uint16_t LONGEST_TERMINATING = 63;
constexpr uint16_t REPEATING_MAKE_UP = 2560;
constexpr uint8_t WHITE = 0;
constexpr uint8_t BLACK = 1;

// Every 13-bit window of the stream, looked up at once: the run of the code it starts with, and its length
// (0: no code starts so).
struct Entry {
    uint16_t run = 0;
    uint8_t length = 0;
};
using Table = std::array<Entry, size_t{1} << LONGEST_CODE>;

void enter(Table& table, const Code& code)
{
    const auto length = static_cast<uint32_t>(std::strlen(code.bits));
    uint32_t value = 0;
    for (uint32_t i = 0; i < length; i++)
        value = value << 1 | (code.bits[i] == '1' ? 1u : 0u);
    const uint32_t free_bits = LONGEST_CODE - length;
    for (uint32_t low = 0; low < (1u << free_bits); low++)
        table[value << free_bits | low] = {code.run, static_cast<uint8_t>(length)};
}

template <size_t N>
Table make_table(const Code (&codes)[N])
{
    Table table{};
    for (const Code& code : codes)
        enter(table, code);
    for (const Code& code : EXTENDED_CODES)
        enter(table, code);
    return table;
}

const Table& table_for(uint8_t colour)
{
    static const Table white = make_table(WHITE_CODES);
    static const Table black = make_table(BLACK_CODES);
    return colour == WHITE ? white : black;
}

// The stream, bit by bit from each byte's high bit; past its end it reads as 0 bits, which no code of the
// decode loop is left to take.
struct Bits {
    std::span<const uint8_t> data;
    uint64_t at = 0;  // in bits

    uint64_t left() const { return uint64_t{data.size()} * 8 - at; }
    uint32_t peek(uint32_t count) const
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; i++) {
            const uint64_t bit = at + i;
            const uint32_t set = bit / 8 < data.size() ? data[bit / 8] >> (7 - bit % 8) & 1 : 0;
            value = value << 1 | set;
        }
        return value;
    }
};

// Steps over the fill and end-of-line codes that may stand before a row.
void skip_ends_of_line(Bits& bits)
{
    while (bits.left() >= END_OF_LINE_BITS && bits.peek(END_OF_LINE_BITS) >> 1 == 0) {
        if (bits.peek(END_OF_LINE_BITS) == END_OF_LINE)
            bits.at += END_OF_LINE_BITS;
        else
            bits.at++;  // a fill bit
    }
}

// One run of one colour: make-up codes, then its terminating code.
Error read_run(Bits& bits, uint8_t colour, uint64_t& run)
{
    const Table& table = table_for(colour);
    run = 0;
    for (;;) {
        const Entry entry = table[bits.peek(LONGEST_CODE)];
        if (entry.length == 0 || entry.length > bits.left())
            return Error::corrupt;
        bits.at += entry.length;
        run += entry.run;
        if (entry.run <= LONGEST_TERMINATING)
            return Error::none;
        // After any make-up code but 2560 comes the terminating code.
        if (entry.run != REPEATING_MAKE_UP) {
            const Entry last = table[bits.peek(LONGEST_CODE)];
            if (last.length == 0 || last.length > bits.left() || last.run > LONGEST_TERMINATING)
                return Error::corrupt;
            bits.at += last.length;
            run += last.run;
            return Error::none;
        }
    }
}

}  // namespace

Error decode_huffman(std::span<const uint8_t> data, const Header& header, Picture& picture)
{
    Bits bits{data};
    for (uint32_t row = 0; row < header.height; row++) {
        skip_ends_of_line(bits);
        uint8_t* out = picture.pixels.data() + header.store_row(row) * header.width;
        uint64_t x = 0;
        for (uint8_t colour = WHITE; x < header.width; colour = colour == WHITE ? BLACK : WHITE) {
            uint64_t run = 0;
            if (Error error = read_run(bits, colour, run); error != Error::none)
                return error;
            if (x + run > header.width)
                return Error::corrupt;
            std::memset(out + x, colour, run);
            x += run;
        }
    }
    return Error::none;
}

}  // namespace host::bmp
