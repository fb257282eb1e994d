// The OpenGL runtime stand-in: loading, checking and unloading an
// installable client driver, and the runtime's exports.
#include <atomic>
#include <cstring>

#include "sim/gl_runtime.h"

namespace simgl
{
namespace
{

std::array<std::atomic<uint32_t>, 5> g_callbackCalls;
std::atomic<uint32_t> g_createLayerContextCalls;

// The five procedures handed to DrvSetCallbackProcs; each counts its calls
// and answers 0 (no context handle, nothing presented).
template <int N> INT_PTR WINAPI CallbackProc()
{
    g_callbackCalls[N]++;
    return 0;
}

#define QX_GL_ENTRY_NAME(result, name, ...) #name,
const std::array<const char *, GL_ICD_ENTRY_COUNT> kEntryNames = {GL_ICD_ENTRIES(QX_GL_ENTRY_NAME)};
#undef QX_GL_ENTRY_NAME

size_t IndexOf(const char *name)
{
    for (size_t i = 0; i < kEntryNames.size(); i++)
        if (std::strcmp(kEntryNames[i], name) == 0)
            return i;
    return kEntryNames.size();
}

} // namespace

const std::array<const char *, GL_ICD_ENTRY_COUNT> &IcdEntryNames()
{
    return kEntryNames;
}

Runtime::~Runtime()
{
    Unload();
}

bool Runtime::CheckEntries()
{
    if (!linkedDriver_ && !GetProcAddress(module_, "DllMain")) {
        missing_ = "DllMain";
        return false;
    }
    for (const char *name : kEntryNames)
        if (!Entry(name)) {
            missing_ = name;
            return false;
        }
    return true;
}

bool Runtime::Load(const std::string &hostPath)
{
    if (loaded_)
        return false;
    missing_.clear();
    const std::u16string wide(hostPath.begin(), hostPath.end());
    module_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    if (!module_)
        return false;
    loaded_ = true;
    if (!CheckEntries()) {
        Unload();
        return false;
    }
    return true;
}

bool Runtime::Attach(const LinkedDriver &driver)
{
    if (loaded_)
        return false;
    missing_.clear();
    linked_ = driver;
    linkedDriver_ = true;
    if (!driver.dllMain) {
        missing_ = "DllMain";
        linkedDriver_ = false;
        return false;
    }
    if (!CheckEntries()) {
        linkedDriver_ = false;
        return false;
    }
    // A refused attach is followed by the detach, as the loader does.
    if (!driver.dllMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000)), DLL_PROCESS_ATTACH, nullptr)) {
        driver.dllMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000)), DLL_PROCESS_DETACH, nullptr);
        linkedDriver_ = false;
        return false;
    }
    loaded_ = true;
    return true;
}

bool Runtime::Unload()
{
    if (!loaded_)
        return false;
    loaded_ = false;
    if (linkedDriver_) {
        linkedDriver_ = false;
        return linked_.dllMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000)), DLL_PROCESS_DETACH,
                               nullptr) != FALSE;
    }
    const BOOL freed = FreeLibrary(module_);
    module_ = nullptr;
    return freed != FALSE;
}

FARPROC Runtime::Entry(const char *name) const
{
    if (linkedDriver_) {
        const size_t index = IndexOf(name);
        return index < linked_.entries.size() ? linked_.entries[index] : nullptr;
    }
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

BOOL Runtime::ValidateVersion(ULONG version)
{
    auto validate = reinterpret_cast<BOOL(APIENTRY *)(ULONG)>(reinterpret_cast<void *>(Entry("DrvValidateVersion")));
    return validate ? validate(version) : FALSE;
}

void Runtime::SetCallbackProcs()
{
    static FARPROC procs[5] = {CallbackProc<0>, CallbackProc<1>, CallbackProc<2>, CallbackProc<3>,
                               CallbackProc<4>};
    auto set = reinterpret_cast<void(APIENTRY *)(INT, FARPROC *)>(reinterpret_cast<void *>(Entry("DrvSetCallbackProcs")));
    if (set)
        set(5, procs);
}

std::array<uint32_t, 5> CallbackCalls()
{
    std::array<uint32_t, 5> calls;
    for (size_t i = 0; i < calls.size(); i++)
        calls[i] = g_callbackCalls[i];
    return calls;
}

void ResetCallbackCalls()
{
    for (auto &calls : g_callbackCalls)
        calls = 0;
    g_createLayerContextCalls = 0;
}

uint32_t CreateLayerContextCalls()
{
    return g_createLayerContextCalls;
}

} // namespace simgl

extern "C" HGLRC WINAPI wglCreateLayerContext(HDC, int)
{
    simgl::g_createLayerContextCalls++;
    return nullptr;
}
