#include "output/pam.h"

#include "platform/services.h"

namespace kalvory {

uint32_t checksum = FNV_OFFSET_BASIS;

// A 32-bit number has at most 10 digits; one more byte ends the text.
static const uint32_t NUMBER_BUFFER_SIZE = 12;

static int32_t text_length(const char* text)
{
    int32_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

BOOL put_text(BPTR file, const char* text)
{
    int32_t length = text_length(text);
    return IDOS->Write(file, text, length) == length ? TRUE : FALSE;
}

BOOL put_number(BPTR file, uint32_t value)
{
    char buffer[NUMBER_BUFFER_SIZE];
    // Filled from its end: the lowest digit is the first one known.
    char* first = buffer + NUMBER_BUFFER_SIZE - 1;
    *first = 0;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return put_text(file, first);
}

BOOL put_row(BPTR file, const uint8_t* row, uint32_t width)
{
    uint32_t length = width * 4;
    checksum = fnv1a(checksum, row, length);

    if (file == 0)
        return TRUE;
    return IDOS->Write(file, row, static_cast<int32_t>(length)) == static_cast<int32_t>(length) ? TRUE : FALSE;
}

BPTR open_pam(const char* path, uint32_t width, uint32_t height)
{
    BPTR file;

    if (path == nullptr)
        return 0;
    file = IDOS->Open(path, MODE_NEWFILE);
    if (file == 0)
        return 0;
    // A file without its whole header is no PAM, however well its rows are written: it counts as a
    // file that could not be opened, so the run ends in "cannot write".
    if (!put_text(file, "P7\nWIDTH ") || !put_number(file, width) || !put_text(file, "\nHEIGHT ") ||
        !put_number(file, height) || !put_text(file, "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")) {
        IDOS->Close(file);
        return 0;
    }
    return file;
}

int32_t finish_output(const char* path, BPTR file, BOOL written, uint64_t byte_count)
{
    // A file system may keep back buffered bytes until the Close and fail them there: such a file is
    // no more whole than one whose row fell short.
    if (file != 0 && IDOS->Close(file) == 0)
        written = FALSE;
    print_line("pixels: %ld bytes, checksum %08lx\n", byte_count, checksum);
    if (!written) {
        // Without a path a write cannot fail: this is reached only when no row memory was had.
        print_line("cannot write %s\n", path != nullptr ? path : "rows: no memory for a row");
        return RETURN_ERROR;
    }
    if (path != nullptr)
        print_line("wrote %s\n", path);
    return RETURN_OK;
}

}  // namespace kalvory
