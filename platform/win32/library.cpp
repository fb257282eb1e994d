// Loadable modules over the host's dynamic loader. A module is named by its
// host path; the module handle is its load base, as on Windows. The entry
// point is the address the shared object's ELF header gives (a module's
// entry, like a PE image's, is found in its header and is no export), called
// at the first load and after the last release. A module without an entry
// address loads as a plain library. LoadLibraryA finds its host file in the
// module map that tests fill. A module's ordinals come from the table its
// build puts beside its file ("<file>.ordinals": one "ordinal name" a line),
// as a PE image carries them in its export directory.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "handles.h"
#include "sim/win32_sim.h"

namespace
{

typedef BOOL(WINAPI *EntryPoint)(HINSTANCE, DWORD, LPVOID);

struct Module {
    void *library;
    HMODULE base;
    EntryPoint entry;
    uint32_t references;
    std::u16string windowsPath; // as LoadLibrary was given it
    bool threadCallsOff = false; // DisableThreadLibraryCalls was called for it
    std::map<std::string, void *> exports; // a named in-process module's exports
    std::map<uint16_t, std::string> ordinals; // ordinal -> export name
};

// The thunks' shared object and the OpenGL runtime's, found by their names
// among the loaded objects.
const char kGdi32Host[] = "libqxd3dkmt.so";
const char kOpenGl32Host[] = "libqxopengl32.so";
// This stand-in and the desktop's, as the system modules of their names.
const char kKernel32Host[] = "libqxwin32.so";
const char kUser32Host[] = "libqxuser32.so";
// GDI+, which start-up looks for (a test maps it away to see it missing).
const char kGdiplusHost[] = "libqxgdiplus.so";
// The composition switch of the desktop window manager.
const char kDwmapiHost[] = "libqxdwmapi.so";
// Session notifications ("Wtsapi32.dll").
const char kWtsapiHost[] = "libqxwtsapi32.so";

std::map<std::string, std::string> DefaultMap()
{
    return {{"gdi32.dll", kGdi32Host},
            {"opengl32.dll", kOpenGl32Host},
            {"kernel32.dll", kKernel32Host},
            {"user32.dll", kUser32Host},
            {"gdiplus.dll", kGdiplusHost},
            {"dwmapi.dll", kDwmapiHost},
            {"wtsapi32.dll", kWtsapiHost}};
}

bool IsSystemModule(const std::string &lowerName)
{
    return lowerName == "kernel32.dll" || lowerName == "user32.dll" || lowerName == "gdi32.dll";
}

struct LoaderState {
    std::recursive_mutex lock; // an entry point may load further modules
    std::vector<Module> modules;
    std::map<std::string, std::string> map = DefaultMap(); // lower-cased Windows path -> host file
    std::map<std::string, std::string> paths;              // lower-cased Windows path -> as mapped
    std::set<std::pair<std::string, std::string>> hidden;  // (lower-cased file name, export)
};

LoaderState &LoaderGlobals()
{
    static LoaderState *state = new LoaderState;
    return *state;
}

Module *FindModule(HMODULE base)
{
    for (Module &module : LoaderGlobals().modules)
        if (module.base == base)
            return &module;
    return nullptr;
}

// The module of a handle; null with ERROR_INVALID_HANDLE set when none.
Module *FindOrFail(HMODULE base)
{
    Module *module = FindModule(base);
    if (!module)
        SetLastError(6); // ERROR_INVALID_HANDLE
    return module;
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

// The lower-cased file name of a Windows path.
std::string FileName(const std::u16string &path)
{
    const std::string lower = simwin32::detail::Lower(simwin32::detail::Narrow(path));
    const size_t slash = lower.rfind('\\');
    return slash == std::string::npos ? lower : lower.substr(slash + 1);
}

std::string Directory(const std::u16string &path)
{
    const std::string narrow = simwin32::detail::Narrow(path);
    const size_t slash = narrow.rfind('\\');
    return slash == std::string::npos ? std::string() : narrow.substr(0, slash);
}

// The host file of a Windows path or bare name, or empty; 'found' is the
// Windows path that matched.
std::string MappedHost(const std::string &name, std::string *found)
{
    const std::string key = simwin32::detail::Lower(name);
    std::vector<std::string> candidates;
    if (key.find('\\') == std::string::npos && key.find(':') == std::string::npos) {
        char16_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        candidates.push_back(simwin32::detail::Lower(Directory(simwin32::ModulePath()) + "\\" + key));
        if (n > 0 && n < MAX_PATH)
            candidates.push_back(simwin32::detail::Lower(simwin32::detail::Narrow(system) + "\\" + key));
    }
    candidates.push_back(key);
    LoaderState &state = LoaderGlobals();
    for (const std::string &candidate : candidates) {
        auto it = state.map.find(candidate);
        if (it != state.map.end()) {
            auto path = state.paths.find(candidate);
            *found = path != state.paths.end() ? path->second : candidate;
            return it->second;
        }
    }
    return std::string();
}

// The ordinal table beside a host file; empty when it has none. Lines that
// are not "ordinal name" with an ordinal of 1..65535 are skipped.
std::map<uint16_t, std::string> ReadOrdinals(const std::string &host)
{
    std::map<uint16_t, std::string> table;
    FILE *file = std::fopen((host + ".ordinals").c_str(), "r");
    if (!file)
        return table;
    char line[300];
    while (std::fgets(line, sizeof line, file)) {
        unsigned ordinal = 0;
        char name[256] = {};
        if (std::sscanf(line, "%u %255s", &ordinal, name) == 2 && ordinal > 0 && ordinal <= 0xFFFF)
            table[uint16_t(ordinal)] = name;
    }
    std::fclose(file);
    return table;
}

HMODULE LoadHost(const std::string &host, const std::u16string &windowsPath)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    void *library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    if (Module *loaded = FindModule(base)) {
        dlclose(library); // the loaded module keeps its own reference
        loaded->references++;
        return base;
    }
    const EntryPoint entry = EntryOf(map);
    state.modules.push_back({library, base, entry, 1, windowsPath, false, {}, ReadOrdinals(host)});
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

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(87); // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    return LoadHost(simwin32::detail::Narrow(lpLibFileName), lpLibFileName);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(87); // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    std::string host, windowsPath;
    {
        std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
        host = MappedHost(lpLibFileName, &windowsPath);
    }
    if (host.empty()) {
        SetLastError(126); // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    return LoadHost(host, simwin32::detail::Widen(windowsPath.c_str()));
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (!lpModuleName)
        return simwin32::detail::ExecutableModule();
    // A loaded module by its file name, or by the path it was loaded by.
    const std::string wanted = simwin32::detail::Lower(lpModuleName);
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    const std::string withSuffix = wanted.find('.') == std::string::npos ? wanted + ".dll" : wanted;
    for (const Module &module : state.modules) {
        const std::string file = FileName(module.windowsPath);
        if (simwin32::detail::Lower(simwin32::detail::Narrow(module.windowsPath)) == wanted || file == wanted ||
            file == withSuffix)
            return module.base;
    }
    // A system module is in every process; its first use loads it here.
    if (IsSystemModule(withSuffix)) {
        auto it = state.map.find(withSuffix);
        if (it != state.map.end())
            return LoadHost(it->second, simwin32::detail::Widen(withSuffix.c_str()));
    }
    SetLastError(126); // ERROR_MOD_NOT_FOUND
    return nullptr;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return simwin32::detail::ExecutableModule();
    return GetModuleHandleA(simwin32::detail::Narrow(lpModuleName).c_str());
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Module *module = FindModule(hModule);
    void *symbol = nullptr;
    // An ordinal (MAKEINTRESOURCE) names its export through the module's table.
    if (module && lpProcName && (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {
        auto it = module->ordinals.find(uint16_t(reinterpret_cast<uintptr_t>(lpProcName)));
        lpProcName = it != module->ordinals.end() ? it->second.c_str() : nullptr;
    }
    if (module && lpProcName && !state.hidden.count({FileName(module->windowsPath), lpProcName})) {
        if (module->library) {
            symbol = dlsym(module->library, lpProcName);
        } else {
            auto it = module->exports.find(lpProcName);
            symbol = it != module->exports.end() ? it->second : nullptr;
        }
    }
    if (!symbol)
        SetLastError(127); // ERROR_PROC_NOT_FOUND
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Module *module = FindOrFail(hLibModule);
    if (!module)
        return FALSE;
    if (--module->references > 0)
        return TRUE;
    const Module gone = *module;
    if (gone.entry)
        gone.entry(gone.base, DLL_PROCESS_DETACH, nullptr);
    std::erase_if(state.modules, [&](const Module &m) { return m.base == gone.base; });
    dlclose(gone.library);
    return TRUE;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Module *module = FindOrFail(hLibModule);
    if (!module)
        return FALSE;
    module->threadCallsOff = true;
    return TRUE;
}

} // extern "C"

namespace simwin32
{

bool ThreadCallsDisabled(void *module)
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    Module *found = FindModule(static_cast<HMODULE>(module));
    return found && found->threadCallsOff;
}

void MapModule(const std::string &windowsPath, const std::string &hostFile)
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    LoaderGlobals().map[detail::Lower(windowsPath)] = hostFile;
    LoaderGlobals().paths[detail::Lower(windowsPath)] = windowsPath;
}

void HideExport(const std::string &moduleName, const std::string &exportName)
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    LoaderGlobals().hidden.insert({detail::Lower(moduleName), exportName});
}

uint32_t LoadedModuleCount()
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    return static_cast<uint32_t>(LoaderGlobals().modules.size());
}

namespace detail
{

namespace
{

int FindExecutableImage(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && info->dlpi_name[0])
        return 0;
    uintptr_t lowest = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    *static_cast<uintptr_t *>(data) = info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
    return 1;
}

} // namespace

HMODULE ExecutableModule()
{
    uintptr_t base = 0;
    dl_iterate_phdr(FindExecutableImage, &base);
    return reinterpret_cast<HMODULE>(base);
}

bool LoadedModulePath(HMODULE module, std::u16string *path)
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    const Module *m = FindModule(module);
    if (!m)
        return false;
    *path = m->windowsPath;
    return true;
}

void ResetModuleMap()
{
    std::lock_guard<std::recursive_mutex> guard(LoaderGlobals().lock);
    LoaderGlobals().map = DefaultMap();
    LoaderGlobals().paths.clear();
    LoaderGlobals().hidden.clear();
}

} // namespace detail
} // namespace simwin32

namespace simwin32
{

void AddLinkedModule(void *base, void *entry)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!FindModule(static_cast<HMODULE>(base)))
        state.modules.push_back({nullptr, static_cast<HMODULE>(base), reinterpret_cast<EntryPoint>(entry), 1, u"", false, {}, {}});
}

void AddNamedModule(const std::string &name, void *base, const std::map<std::string, void *> &exports)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (FindModule(static_cast<HMODULE>(base)))
        return;
    Module module{nullptr, static_cast<HMODULE>(base), nullptr, 1, detail::Widen(name.c_str()), false, {}, {}};
    module.exports = exports;
    state.modules.push_back(module);
}

void RemoveLinkedModule(void *base)
{
    LoaderState &state = LoaderGlobals();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::erase_if(state.modules,
                  [&](const Module &m) { return m.base == static_cast<HMODULE>(base) && !m.library; });
}

namespace detail
{

void RunThreadCalls(DWORD reason)
{
    // The entries are taken under the lock and called without it: an entry
    // may load modules or create threads of its own.
    std::vector<std::pair<EntryPoint, HMODULE>> entries;
    {
        LoaderState &state = LoaderGlobals();
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        for (const Module &module : state.modules)
            if (module.entry && !module.threadCallsOff)
                entries.push_back({module.entry, module.base});
    }
    for (const auto &[entry, base] : entries)
        entry(reinterpret_cast<HINSTANCE>(base), reason, nullptr);
}

} // namespace detail
} // namespace simwin32
