#include "system/host_exec.h"

#include <cstring>

#include "system/fault.h"

namespace host {

void HostExec::install(std::string name, uint16_t version, uint16_t revision, Interface* main_interface,
                       uint32_t interface_version)
{
    auto entry = std::make_unique<Entry>(Entry{std::move(name), {}, main_interface, interface_version});
    entry->base = Library{entry->name.c_str(), version, revision, 0};
    libraries_.push_back(std::move(entry));
}

HostExec::Entry* HostExec::find(const Library* library)
{
    for (auto& entry : libraries_)
        if (&entry->base == library)
            return entry.get();
    return nullptr;
}

Library* HostExec::OpenLibrary(const char* name, uint32_t version)
{
    if (name == nullptr)
        return nullptr;
    for (auto& entry : libraries_) {
        if (entry->name == name) {
            if (entry->base.lib_Version < version)
                return nullptr;
            entry->base.lib_OpenCnt++;
            return &entry->base;
        }
    }
    return nullptr;
}

void HostExec::CloseLibrary(Library* library)
{
    if (library == nullptr)
        return;
    Entry* entry = find(library);
    if (entry == nullptr || entry->base.lib_OpenCnt == 0)
        fault("CloseLibrary of a library that is not open");
    entry->base.lib_OpenCnt--;
}

Interface* HostExec::GetInterface(Library* library, const char* name, uint32_t version, const TagItem*)
{
    Entry* entry = find(library);
    if (entry == nullptr || entry->base.lib_OpenCnt == 0)
        fault("GetInterface of a library that is not open");
    if (name == nullptr || std::strcmp(name, "main") != 0 || entry->main_interface == nullptr ||
        version > entry->interface_version)
        return nullptr;
    entry->interfaces_out++;
    return entry->main_interface;
}

void HostExec::DropInterface(Interface* interface)
{
    if (interface == nullptr)
        return;
    for (auto& entry : libraries_) {
        if (entry->main_interface == interface && entry->interfaces_out > 0) {
            entry->interfaces_out--;
            return;
        }
    }
    fault("DropInterface of an interface that was not obtained");
}

void* HostExec::AllocVecTagList(uint32_t size, const TagItem* tags)
{
    bool clear = false;
    uint8_t fill = 0;
    for (const TagItem* tag = tags; tag != nullptr && tag->ti_Tag != TAG_DONE; tag++) {
        if (tag->ti_Tag == AVT_ClearWithValue) {
            clear = true;
            fill = static_cast<uint8_t>(tag->ti_Data);
        }
        // AVT_Type: every Linux memory is shareable between the program and the system.
    }
    // A block of 0 bytes is still a block of its own, to be freed like any other. Every block comes
    // zeroed, a large one as fresh pages that are zero without being touched, and one the size of a pixel
    // read may have been made while the picture decoded (blocks_ahead in base/memory.h).
    std::unique_ptr<uint8_t[], BlockFree> block{static_cast<uint8_t*>(allocate_read_block(size)), BlockFree{size}};
    if (block == nullptr)
        return nullptr;
    if (clear && fill != 0)
        std::memset(block.get(), fill, size);
    void* address = block.get();
    blocks_.emplace(address, std::move(block));
    return address;
}

void HostExec::FreeVec(void* block)
{
    if (block == nullptr)
        return;
    if (blocks_.erase(block) == 0)
        fault("FreeVec of a block that AllocVecTags did not give");
}

uint32_t HostExec::open_count(std::string_view name) const
{
    for (const auto& entry : libraries_)
        if (entry->name == name)
            return entry->base.lib_OpenCnt;
    return 0;
}

}  // namespace host
