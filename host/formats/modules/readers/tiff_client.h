// libtiff's view of a file in memory: the client procedures that read it, the handlers that hear its
// errors and warnings, and the opening of it. Each open has a Source of its own, so that several may read
// the same bytes at once.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace host::tiff {

// What the decoders say when they would go on with rows they had to make up.
inline constexpr std::string_view JPEG_MODULE = "JPEGLib";
inline constexpr std::string_view CCITT_MODULE_PREFIX = "Fax";
// The one error after which libtiff reads on with the pixels intact: a tag of a type it does not know is
// passed by. Matched on the message's format, which carries no values.
inline constexpr std::string_view TAG_OF_UNKNOWN_TYPE =
    "Defined set_field_type of custom tag %u (%s) is TIFF_SETGET_UNDEFINED and thus tag is not read from file";

// The file in memory, as libtiff's client procedures see it.
struct Source {
    std::span<uint8_t> file;
    uint64_t at = 0;
    bool damaged = false;          // an error, or a decoder's warning of made-up data
    bool short_of_memory = false;  // an error that says memory ran out
};

inline tmsize_t read_source(thandle_t handle, void* out, tmsize_t size)
{
    auto* source = static_cast<Source*>(handle);
    const uint64_t left = source->at < source->file.size() ? source->file.size() - source->at : 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(size), left);
    std::memcpy(out, source->file.data() + source->at, count);
    source->at += count;
    return tmsize_t(count);
}

inline tmsize_t write_nothing(thandle_t, void*, tmsize_t)
{
    return -1;
}

inline toff_t seek_source(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    const uint64_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->file.size() : 0;
    source->at = base + offset;
    return source->at;
}

inline int close_nothing(thandle_t)
{
    return 0;
}

inline toff_t size_of_source(thandle_t handle)
{
    return static_cast<Source*>(handle)->file.size();
}

// The file is already in memory: libtiff reads uncompressed strips straight out of it.
inline int map_source(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<Source*>(handle);
    *base = source->file.data();
    *size = source->file.size();
    return 1;
}

inline void unmap_nothing(thandle_t, void*, toff_t)
{
}

// libtiff has no allocator of ours to fail and no code for the failure: only its message tells that memory
// ran out ("Out of memory", "No space for ...", "Failed to allocate memory for ...").
inline bool says_out_of_memory(std::string_view message)
{
    return message.find("memory") != std::string_view::npos || message.find("No space") != std::string_view::npos;
}

inline int on_error(TIFF*, void* user_data, const char*, const char* format, va_list)
{
    auto* source = static_cast<Source*>(user_data);
    if (format != nullptr && std::string_view(format) == TAG_OF_UNKNOWN_TYPE)
        return 1;
    source->damaged = true;
    if (format != nullptr && says_out_of_memory(format))
        source->short_of_memory = true;
    return 1;
}

inline int on_warning(TIFF*, void* user_data, const char* module, const char*, va_list)
{
    const std::string_view from = module != nullptr ? module : "";
    if (from == JPEG_MODULE || from.starts_with(CCITT_MODULE_PREFIX))
        static_cast<Source*>(user_data)->damaged = true;
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Handle = std::unique_ptr<TIFF, TiffClose>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Opens the file for reading, its errors and warnings heard by `source`.
inline Error open(Source& source, Handle& handle)
{
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return Error::no_memory;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    handle.reset(TIFFClientOpenExt("tiff", "r", &source, read_source, write_nothing, seek_source, close_nothing,
                                   size_of_source, map_source, unmap_nothing, options.get()));
    if (handle)
        return Error::none;
    return source.short_of_memory ? Error::no_memory : Error::corrupt;
}

}  // namespace host::tiff
