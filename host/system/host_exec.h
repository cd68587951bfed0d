// exec on Linux: a registry of libraries with their interfaces, and tracked memory blocks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memory.h"
#include "platform/exec.h"

namespace host {

class HostExec final : public ExecIFace {
public:
    HostExec() = default;
    HostExec(const HostExec&) = delete;
    HostExec& operator=(const HostExec&) = delete;

    // Installs a library. Its "main" interface, when there is one, is owned by the caller and must
    // outlive this registry.
    void install(std::string name, uint16_t version, uint16_t revision, Interface* main_interface,
                 uint32_t interface_version);

    Library* OpenLibrary(const char* name, uint32_t version) override;
    void CloseLibrary(Library* library) override;
    Interface* GetInterface(Library* library, const char* name, uint32_t version, const TagItem* tags) override;
    void DropInterface(Interface* interface) override;
    void* AllocVecTagList(uint32_t size, const TagItem* tags) override;
    void FreeVec(void* block) override;

    // For tests: how often a library is open, and how many blocks are still held.
    uint32_t open_count(std::string_view name) const;
    size_t blocks_held() const { return blocks_.size(); }

private:
    struct Entry {
        std::string name;
        Library base;
        Interface* main_interface;
        uint32_t interface_version;
        uint32_t interfaces_out = 0;
    };
    Entry* find(const Library* library);

    std::vector<std::unique_ptr<Entry>> libraries_;
    std::unordered_map<void*, std::unique_ptr<uint8_t[], BlockFree>> blocks_;
};

}  // namespace host
