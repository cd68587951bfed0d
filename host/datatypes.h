// datatypes on Linux: picture objects from files, recognised by content, and intuition's method call.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "dos.h"
#include "formats/formats.h"
#include "picture_class.h"
#include "platform/datatypes.h"
#include "platform/intuition.h"

namespace host {

// Reads a whole file for a reader, or says why not.
Error read_file(const char* name, uint64_t max_bytes, Bytes& contents);

// Recognises and decodes a file's contents.
// The file is the load's own to rearrange (see Format::load).
Error decode(std::span<uint8_t> file, const Limits& limits, Picture& picture, const Format*& format);

class HostDataTypes final : public DataTypesIFace {
public:
    HostDataTypes(const ClassConfig& config, Task& task);
    ~HostDataTypes() override;
    HostDataTypes(const HostDataTypes&) = delete;
    HostDataTypes& operator=(const HostDataTypes&) = delete;

    Object* NewDTObjectA(const char* name, const TagItem* tags) override;
    uint32_t GetDTAttrsA(Object* object, const TagItem* tags) override;
    uint32_t DoDTMethodA(Object* object, Window* window, Requester* requester, Msg message) override;
    void DisposeDTObject(Object* object) override;

    // The object behind a pointer that this library handed out, or null.
    PictureObject* find(Object* object);
    size_t objects_alive() const { return objects_.size(); }

private:
    const ClassConfig& config_;
    Task& task_;
    std::vector<DataTypeHeader> headers_;
    std::vector<DataType> types_;
    std::unordered_map<Object*, std::unique_ptr<PictureObject>> objects_;
};

class HostIntuition final : public IntuitionIFace {
public:
    HostIntuition(HostDataTypes& datatypes, Task& task) : datatypes_(datatypes), task_(task) {}
    uint32_t IDoMethodA(Object* object, Msg message) override;

private:
    HostDataTypes& datatypes_;
    Task& task_;
};

}  // namespace host
