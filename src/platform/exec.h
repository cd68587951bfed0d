// exec: libraries, their interfaces, and memory. IExec is set by the start-up before the program runs.
#pragma once

#include <cstdint>

#include "platform/tags.h"

// 16-bit truth value.
using BOOL = int16_t;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Return codes of a program.
inline constexpr int32_t RETURN_OK = 0;
inline constexpr int32_t RETURN_ERROR = 10;
inline constexpr int32_t RETURN_FAIL = 20;

// The base of an open library. Only the version and revision are read by programs.
struct Library {
    const char* lib_Name;
    uint16_t lib_Version;
    uint16_t lib_Revision;
    uint32_t lib_OpenCnt;
};

// Every interface that GetInterface hands out is one of these.
struct Interface {
    virtual ~Interface() = default;
};

// Memory types and the AllocVecTags options.
inline constexpr uint32_t MEMF_ANY = 0;
inline constexpr uint32_t MEMF_PRIVATE = 0x800;
inline constexpr uint32_t MEMF_SHARED = 0x1000;

inline constexpr TagOf<uint32_t> AVT_Type{0x80000001};
inline constexpr TagOf<uint32_t> AVT_ClearWithValue{0x80000006};

struct ExecIFace : Interface {
    // A library of at least `version`, or null when there is none.
    virtual Library* OpenLibrary(const char* name, uint32_t version) = 0;
    virtual void CloseLibrary(Library* library) = 0;
    // The library's interface of that name and version, or null.
    virtual Interface* GetInterface(Library* library, const char* name, uint32_t version, const TagItem* tags) = 0;
    virtual void DropInterface(Interface* interface) = 0;

    // A block of at least `size` bytes, or null. Tags: AVT_Type, AVT_ClearWithValue.
    virtual void* AllocVecTagList(uint32_t size, const TagItem* tags) = 0;
    virtual void FreeVec(void* block) = 0;

    template <class... Tags>
    void* AllocVecTags(uint32_t size, Tags... tags)
    {
        auto list = value_tags(tags...);
        return AllocVecTagList(size, list.items);
    }
};

extern ExecIFace* IExec;
