// Loadable modules: LoadLibraryA, GetProcAddress and FreeLibrary over the modules that emulated
// drivers register with machine::registerModule.
//
// A module is found by its name, compared without regard to case as Windows compares file names.
// Each registration gets a module handle of its own that stays the same while the module is
// registered; loading counts references and the last FreeLibrary unloads it, after which its
// handle no longer resolves.
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "handles.h"
#include "machine.h"
#include "win32.h"

namespace {

struct Module {
    std::string name;
    std::map<std::string, void*> exports;
    uintptr_t handle = 0;
    int refCount = 0;
};

struct ModuleTable {
    std::mutex lock;
    std::map<std::string, Module> byName;  // key: the name in lower case
    // Module handles look like image base addresses, 64 KiB apart, and are never reused.
    uintptr_t nextHandle = 0x10000000;
};

ModuleTable& modules() {
    static ModuleTable* table = new ModuleTable;  // never destroyed: threads may outlive statics
    return *table;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The loaded module behind a handle; the table's lock is held by the caller.
Module* loadedModule(ModuleTable& table, HMODULE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    for (auto& entry : table.byName)
        if (entry.second.handle == value && entry.second.refCount > 0) return &entry.second;
    return nullptr;
}

// Names below 0x10000 are ordinals, which no registered module exports.
bool isOrdinal(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

const bool resetHookRegistered = [] {
    sim::registerResetHook([] {
        ModuleTable& table = modules();
        std::lock_guard<std::mutex> guard(table.lock);
        table.byName.clear();
    });
    return true;
}();

}  // namespace

namespace machine {

void registerModule(const std::string& name, const std::map<std::string, void*>& exports) {
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    Module module;
    module.name = name;
    module.exports = exports;
    module.handle = table.nextHandle;
    table.nextHandle += 0x10000;
    table.byName[lowerCase(name)] = module;
}

void unregisterModule(const std::string& name) {
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    table.byName.erase(lowerCase(name));
}

int moduleRefCount(const std::string& name) {
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byName.find(lowerCase(name));
    return it == table.byName.end() ? 0 : it->second.refCount;
}

}  // namespace machine

SIM_API HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr) {
        sim::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byName.find(lowerCase(fileName));
    if (it == table.byName.end()) {
        sim::setLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++it->second.refCount;
    return reinterpret_cast<HMODULE>(it->second.handle);
}

SIM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    Module* loaded = loadedModule(table, module);
    if (loaded == nullptr) {
        sim::setLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (isOrdinal(procName)) {
        sim::setLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto entry = loaded->exports.find(procName);
    if (entry == loaded->exports.end() || entry->second == nullptr) {
        sim::setLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(entry->second);
}

SIM_API BOOL FreeLibrary(HMODULE module) {
    ModuleTable& table = modules();
    std::lock_guard<std::mutex> guard(table.lock);
    Module* loaded = loadedModule(table, module);
    if (loaded == nullptr) {
        sim::setLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    --loaded->refCount;
    return TRUE;
}
