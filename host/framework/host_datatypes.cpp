#include "framework/host_datatypes.h"

#include <new>

#include "formats/bounds.h"
#include "system/read_file.h"

namespace host {

namespace {

// A file is read whole; no picture that the limits allow needs more than this.
constexpr uint64_t MAX_FILE_BYTES = uint64_t{2} << 30;

uint32_t four_cc(const char* name)
{
    uint32_t id = 0;
    for (int i = 0; i < 4; i++)
        id = id << 8 | static_cast<uint8_t>(name[i] != 0 ? name[i] : ' ');
    return id;
}

}  // namespace

HostDataTypes::HostDataTypes(const ClassConfig& config, Task& task) : config_(config), task_(task)
{
    const auto all = formats();
    headers_.reserve(all.size());
    types_.reserve(all.size());
    for (const Format& format : all) {
        headers_.push_back(DataTypeHeader{format.name, format.base_name, nullptr, GID_PICTURE, four_cc(format.name)});
        types_.push_back(DataType{&headers_.back()});
    }
}

HostDataTypes::~HostDataTypes() = default;

Object* HostDataTypes::NewDTObjectA(const char* name, const TagItem* tags)
{
    uint32_t source = DTST_FILE;
    uint32_t group = GID_PICTURE;
    uint32_t mode = PMODE_V43;
    uint32_t remap = 0;
    for (const TagItem* tag = tags; tag != nullptr && tag->ti_Tag != TAG_DONE; tag++) {
        const auto value = static_cast<uint32_t>(tag->ti_Data);
        if (tag->ti_Tag == DTA_SourceType)
            source = value;
        else if (tag->ti_Tag == DTA_GroupID)
            group = value;
        else if (tag->ti_Tag == PDTA_DestMode)
            mode = value;
        else if (tag->ti_Tag == PDTA_Remap)
            remap = value;
    }
    // Files are the only source, pictures the only group. Remapping needs a screen to map to,
    // and this system has none. The legacy class lays out for the V42 destination only.
    if (name == nullptr || source != DTST_FILE || (mode != PMODE_V42 && mode != PMODE_V43)) {
        task_.fail(Error::bad_request);
        return nullptr;
    }
    if (remap != 0) {
        task_.fail(Error::unsupported);
        return nullptr;
    }
    if (config_.legacy())
        mode = PMODE_V42;

    Error error;
    Picture picture;
    const Format* format = nullptr;
    // A true-colour object's pixels are read into a block of the whole picture, which the reader can have
    // made while it decodes.
    blocks_ahead::expect_pixel_reads(mode == PMODE_V43);
    try {
        Bytes file;
        error = read_file(name, MAX_FILE_BYTES, bounds::stream_bytes(config_.limits.max_pixels), file);
        if (error == Error::none)
            error = recognise_and_load(file.span(), config_.limits, picture, format);
    } catch (const std::bad_alloc&) {
        error = Error::no_memory;
    }
    blocks_ahead::expect_pixel_reads(false);
    if (error == Error::none && group != GID_PICTURE)
        error = Error::not_a_picture;
    if (error != Error::none) {
        blocks_ahead::release();
        task_.fail(error);
        return nullptr;
    }

    try {
        DataType* type = &types_[static_cast<size_t>(format - formats().data())];
        auto object = std::make_unique<PictureObject>(std::move(picture), type, mode, config_, task_);
        error = object->prepare();
        if (error != Error::none) {
            task_.fail(error);
            return nullptr;
        }
        Object* handle = object.get();
        objects_.emplace(handle, std::move(object));
        return handle;
    } catch (const std::bad_alloc&) {
        task_.fail(Error::no_memory);
        return nullptr;
    }
}

PictureObject* HostDataTypes::find(Object* object)
{
    auto found = objects_.find(object);
    return found == objects_.end() ? nullptr : found->second.get();
}

uint32_t HostDataTypes::GetDTAttrsA(Object* object, const TagItem* tags)
{
    PictureObject* picture = find(object);
    return picture == nullptr ? 0 : picture->get_attributes(tags);
}

uint32_t HostDataTypes::DoDTMethodA(Object* object, Window*, Requester*, Msg message)
{
    PictureObject* picture = find(object);
    if (picture == nullptr) {
        task_.fail(Error::bad_request);
        return 0;
    }
    return picture->dispatch(message);
}

void HostDataTypes::DisposeDTObject(Object* object)
{
    objects_.erase(object);
    // A block made ahead for a read that never came.
    blocks_ahead::release();
}

}  // namespace host
