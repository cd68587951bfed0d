// datatypes and its picture class: records, attributes, methods and the DataTypes interface.
#pragma once

#include <cstdint>

#include "platform/exec.h"
#include "platform/intuition.h"
#include "platform/tags.h"

struct DataTypeHeader {
    const char* dth_Name;      // descriptive name, such as "ILBM"
    const char* dth_BaseName;  // base name of the class, such as "ilbm"
    const char* dth_Pattern;   // names that it is known by, for the user's eyes only
    uint32_t dth_GroupID;
    uint32_t dth_ID;
};

struct DataType {
    DataTypeHeader* dtn_Header;
};

// Masking values of a BitMapHeader.
inline constexpr uint8_t mskNone = 0;
inline constexpr uint8_t mskHasMask = 1;
inline constexpr uint8_t mskHasTransparentColor = 2;
inline constexpr uint8_t mskLasso = 3;
inline constexpr uint8_t mskHasAlpha = 4;

struct BitMapHeader {
    uint16_t bmh_Width;
    uint16_t bmh_Height;
    int16_t bmh_Left;
    int16_t bmh_Top;
    uint8_t bmh_Depth;
    uint8_t bmh_Masking;
    uint8_t bmh_Compression;
    uint8_t bmh_Pad;
    uint16_t bmh_Transparent;
    uint8_t bmh_XAspect;
    uint8_t bmh_YAspect;
    int16_t bmh_PageWidth;
    int16_t bmh_PageHeight;
};

using PLANEPTR = uint8_t*;

// A planar picture: Depth planes of Rows rows, each row BytesPerRow bytes from the next.
struct BitMap {
    uint16_t BytesPerRow;
    uint16_t Rows;
    uint8_t Flags;
    uint8_t Depth;
    uint16_t pad;
    PLANEPTR Planes[8];
};

struct ColorRegister {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
static_assert(sizeof(ColorRegister) == 3, "colour tables are packed 3-byte entries");

// Source types and groups.
inline constexpr uint32_t DTST_FILE = 2;
inline constexpr uint32_t GID_PICTURE = 0x70696374;  // "pict"

// Destination modes of the picture class.
inline constexpr uint32_t PMODE_V42 = 0;
inline constexpr uint32_t PMODE_V43 = 1;

// Attributes.
inline constexpr TagOf<uint32_t> DTA_SourceType{0x80001065};
inline constexpr TagOf<uint32_t> DTA_GroupID{0x8000101F};
inline constexpr TagOf<DataType*> DTA_DataType{0x80001067};
inline constexpr TagOf<BitMapHeader*> PDTA_BitMapHeader{0x800010C9};
inline constexpr TagOf<BitMap*> PDTA_BitMap{0x800010CA};
inline constexpr TagOf<ColorRegister*> PDTA_ColorRegisters{0x800010CB};
inline constexpr TagOf<uint32_t> PDTA_NumColors{0x800010D1};
inline constexpr TagOf<uint32_t> PDTA_Remap{0x800010D3};
inline constexpr TagOf<uint32_t> PDTA_DestMode{0x800010FB};
inline constexpr TagOf<uint32_t> PDTA_AlphaChannel{0x80001100};

// Methods.
inline constexpr uint32_t DTM_PROCLAYOUT = 0x602;
inline constexpr uint32_t PDTM_READPIXELARRAY = 0x661;

// Pixel formats of the pixel-array methods.
inline constexpr uint32_t PBPAFMT_ARGB = 2;

struct gpLayout : MethodMsg {
    GadgetInfo* gpl_GInfo;
    uint32_t gpl_Initial;
};

struct pdtBlitPixelArray : MethodMsg {
    void* pbpa_PixelData;
    uint32_t pbpa_PixelFormat;
    uint32_t pbpa_PixelArrayMod;  // bytes from one row of the array to the next
    uint32_t pbpa_Left;
    uint32_t pbpa_Top;
    uint32_t pbpa_Width;
    uint32_t pbpa_Height;
};

struct DataTypesIFace : Interface {
    // A new object, or null with IoErr set.
    virtual Object* NewDTObjectA(const char* name, const TagItem* tags) = 0;
    // Stores each attribute that the object knows in its place; the result is how many it stored.
    virtual uint32_t GetDTAttrsA(Object* object, const TagItem* tags) = 0;
    virtual uint32_t DoDTMethodA(Object* object, Window* window, Requester* requester, Msg message) = 0;
    virtual void DisposeDTObject(Object* object) = 0;

    template <class... Tags>
    Object* NewDTObject(const char* name, Tags... tags)
    {
        auto list = value_tags(tags...);
        return NewDTObjectA(name, list.items);
    }

    template <class... Tags>
    uint32_t GetDTAttrs(Object* object, Tags... tags)
    {
        auto list = query_tags(tags...);
        return GetDTAttrsA(object, list.items);
    }
};
