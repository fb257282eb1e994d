// Loadable modules over the host's dynamic loader. A module is named by its
// host path; the module handle is its load base, as on Windows. The entry
// point is the address the shared object's ELF header gives (a module's
// entry, like a PE image's, is found in its header and is no export), called
// at the first load and after the last release. A module without an entry
// address loads as a plain library.
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <vector>

#include "handles.h"

namespace
{

typedef BOOL(WINAPI *EntryPoint)(HINSTANCE, DWORD, LPVOID);

struct Module {
    void *library;
    HMODULE base;
    EntryPoint entry;
    uint32_t references;
};

struct LoaderState {
    std::recursive_mutex lock; // an entry point may load further modules
    std::vector<Module> modules;
};

LoaderState &State()
{
    static LoaderState *state = new LoaderState;
    return *state;
}

Module *Find(HMODULE base)
{
    for (Module &module : State().modules)
        if (module.base == base)
            return &module;
    return nullptr;
}

// The entry address of the object mapped at the load base, or null.
EntryPoint EntryOf(const link_map *map)
{
    const auto *header = reinterpret_cast<const Elf32_Ehdr *>(map->l_addr);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_type != ET_DYN ||
        header->e_entry == 0)
        return nullptr;
    return reinterpret_cast<EntryPoint>(map->l_addr + header->e_entry);
}

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(87); // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    LoaderState &state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    void *library = dlopen(simwin32::detail::Narrow(lpLibFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(126); // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(library);
        SetLastError(193); // ERROR_BAD_EXE_FORMAT
        return nullptr;
    }
    const HMODULE base = reinterpret_cast<HMODULE>(map->l_addr);
    if (Module *loaded = Find(base)) {
        dlclose(library); // the loaded module keeps its own reference
        loaded->references++;
        return base;
    }
    const EntryPoint entry = EntryOf(map);
    state.modules.push_back({library, base, entry, 1});
    if (entry && !entry(base, DLL_PROCESS_ATTACH, nullptr)) {
        // A refused attach unloads the module again, with its detach.
        entry(base, DLL_PROCESS_DETACH, nullptr);
        std::erase_if(state.modules, [&](const Module &m) { return m.base == base; });
        dlclose(library);
        SetLastError(1114); // ERROR_DLL_INIT_FAILED
        return nullptr;
    }
    return base;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    LoaderState &state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Module *module = Find(hModule);
    void *symbol = module && lpProcName ? dlsym(module->library, lpProcName) : nullptr;
    if (!symbol)
        SetLastError(127); // ERROR_PROC_NOT_FOUND
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    LoaderState &state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Module *module = Find(hLibModule);
    if (!module) {
        SetLastError(6); // ERROR_INVALID_HANDLE
        return FALSE;
    }
    if (--module->references > 0)
        return TRUE;
    const Module gone = *module;
    if (gone.entry)
        gone.entry(gone.base, DLL_PROCESS_DETACH, nullptr);
    std::erase_if(state.modules, [&](const Module &m) { return m.base == gone.base; });
    dlclose(gone.library);
    return TRUE;
}

} // extern "C"
