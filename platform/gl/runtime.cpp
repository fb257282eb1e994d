// The OpenGL runtime stand-in: loading, checking and unloading an
// installable client driver, and the runtime's exports.
#include <atomic>
#include <cstring>

#include "sim/desktop_sim.h"
#include "sim/gl_runtime.h"
#include "sim/win32_sim.h"

namespace simgl
{
namespace
{

std::array<std::atomic<uint32_t>, 5> g_callbackCalls;
std::atomic<uint32_t> g_createLayerContextCalls;

// The runtime whose driver the WGL functions reach, and each thread's
// current context and proc table.
std::atomic<Runtime *> g_active{nullptr};
// All three start out null in a new thread, which the WGL functions read as no current context.
thread_local HGLRC t_current;
thread_local HDC t_currentDc;
thread_local const GLCLTPROCTABLE *t_procTable;
// A linked driver has no module handle of its own, so its attach, its detach and the linked-module
// registration all pass this one value and must agree on it.
const HINSTANCE kLinkedBase = reinterpret_cast<HINSTANCE>(uintptr_t(0x10000000));

// Procedure 2: a runtime context handle is the driver's handle.
INT_PTR WINAPI MapContextHandle(HGLRC context)
{
    g_callbackCalls[2]++;
    return INT_PTR(reinterpret_cast<uintptr_t>(context));
}

// wglMakeCurrent passes this to DrvSetContext, so the driver can replace the calling thread's
// table while the context and DC stay bound. Both places must change together: ThreadProcTable and
// ProcAt read t_procTable, while the exported gl functions read what SetThreadDispatch writes.
void APIENTRY SetThreadProcTable(const GLCLTPROCTABLE *table)
{
    t_procTable = table;
    SetThreadDispatch(table);
}

// The thread's binding: its context, DC and proc table (none: the
// no-context table).
void BindThread(HGLRC context, HDC dc, const GLCLTPROCTABLE *table)
{
    t_current = context;
    // A DC passed along with a null context is dropped, so wglGetCurrentDC reports none after a
    // release.
    t_currentDc = context ? dc : nullptr;
    t_procTable = table;
    SetThreadDispatch(table);
}

// The loaded driver's export; without one, the driver the registry names
// is loaded first.
template <typename F> F DriverEntry(const char *name)
{
    // The result can be ignored because g_active is read again below. If no driver could be
    // loaded, it is still null and the caller gets a null entry, which each WGL function turns
    // into its own failure value.
    if (!g_active.load())
        EnsureRegisteredDriver();
    Runtime *runtime = g_active.load();
    return runtime ? reinterpret_cast<F>(reinterpret_cast<void *>(runtime->Entry(name))) : nullptr;
}

// The five procedures handed to DrvSetCallbackProcs; each counts its calls
// and answers 0 (no context handle, nothing presented).
template <int N> INT_PTR WINAPI CallbackProc()
{
    // Serves positions 0, 1 and 3; the procedures at 2 and 4 have bodies of their own and count
    // themselves.
    g_callbackCalls[N]++;
    return 0;
}

// Procedure 4: the present data {surface handle, LUID, token, the driver's
// block} handed straight back to the driver's DrvPresentBuffers.
std::atomic<uint32_t> g_presentSurface{0};
std::atomic<uint64_t> g_presentToken{0};
INT_PTR WINAPI PresentBuffersProc(HDC dc, const uint8_t *request)
{
    g_callbackCalls[4]++;
    if (!request)
        return FALSE;
    // Bytes 0 to 3 hold the surface, 4 to 11 the eight bytes from request + 8, 16 to 23 the token,
    // and the pointer from request + 16 starts at 24. Bytes 12 to 15 stay zero, as do 28 to 31
    // where pointers have four bytes. The copies go through memcpy because the eight bytes at
    // offset 4 are not aligned for a 64-bit access.
    uint8_t data[32] = {};
    const uint32_t surface = g_presentSurface.load();
    // The atomic increment gives concurrent presents different tokens. A token is used up even
    // when the driver then fails the present.
    const uint64_t token = ++g_presentToken;
    std::memcpy(data, &surface, 4);
    std::memcpy(data + 4, request + 8, 8);
    std::memcpy(data + 16, &token, 8);
    std::memcpy(data + 24, request + 16, sizeof(void *));
    auto present = DriverEntry<BOOL(APIENTRY *)(HDC, PRESENTBUFFERS *)>("DrvPresentBuffers");
    // The block lives on this stack frame, so it is valid only until DrvPresentBuffers returns.
    return present ? present(dc, reinterpret_cast<PRESENTBUFFERS *>(data)) : FALSE;
}

// GDI's routes into the driver: its format descriptions and swaps.
int RouteDescribe(HDC dc, int format, unsigned bytes, void *pfd)
{
    auto describe = DriverEntry<LONG(APIENTRY *)(HDC, INT, ULONG, PIXELFORMATDESCRIPTOR *)>("DrvDescribePixelFormat");
    return describe ? int(describe(dc, format, bytes, static_cast<PIXELFORMATDESCRIPTOR *>(pfd))) : 0;
}
int RouteSwap(HDC dc)
{
    auto swap = DriverEntry<BOOL(APIENTRY *)(HDC)>("DrvSwapBuffers");
    return swap ? swap(dc) : FALSE;
}
// A number the driver describes is set in the driver too; GDI's own
// numbers past the driver's are GDI's alone.
int RouteSet(HDC dc, int format)
{
    // Zero bytes and a null descriptor ask only for the number of formats. If the driver answers
    // 24, format 24 goes on to DrvSetPixelFormat while 25 succeeds here without reaching it.
    // Without a driver the count is 0, so every positive number takes the early return.
    const int driverFormats = RouteDescribe(dc, 1, 0, nullptr);
    if (format > driverFormats)
        return TRUE;
    auto set = DriverEntry<BOOL(APIENTRY *)(HDC, LONG)>("DrvSetPixelFormat");
    return set ? set(dc, format) : FALSE;
}
const simdesktop::IcdRoutes kRoutes = {RouteDescribe, RouteSwap, RouteSet};
// GDI reaches the runtime from the start: a call that needs the driver
// loads the one the registry names.
const struct RoutesInstaller {
    // Runs during static initialisation. kRoutes has static storage, so the address handed over
    // stays valid while the program runs.
    RoutesInstaller() { simdesktop::SetIcdRoutes(&kRoutes); }
} g_routesInstaller;

#define QX_GL_ENTRY_NAME(result, name, ...) #name,
// Expanded from the same list that LinkedDriverOf walks to fill its entries, so an index here
// names the linked entry at that index. Entry depends on this shared order.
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
    // Deleting a runtime therefore also lets its driver go, which EnsureRegisteredDriver relies on
    // after a refused version and UnloadRegisteredDriver relies on for its whole effect.
    Unload();
}

bool Runtime::CheckEntries()
{
    // A linked driver has no module to query; Attach tests its module entry pointer instead.
    if (!linkedDriver_ && requireDllMain_ && !GetProcAddress(module_, "DllMain")) {
        missing_ = "DllMain";
        return false;
    }
    // Entry picks its source by linkedDriver_ and module_, so these must be set before this check
    // runs.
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
    // Built from char16_t so that each unit is 16 bits wide, as LPCWSTR expects, even where the
    // host's wchar_t is wider.
    const std::u16string wide(hostPath.begin(), hostPath.end());
    module_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    if (!module_)
        return false;
    // Set before the check because Unload does nothing while this is false, and a module with a
    // missing export would then stay loaded. Unload leaves missing_ alone, so Missing() still
    // names the export afterwards.
    loaded_ = true;
    if (!CheckEntries()) {
        Unload();
        return false;
    }
    // Published only after the check, so DriverEntry does not pick up a driver that lacks an
    // export. A runtime loaded later takes over as the active one.
    g_active = this;
    return true;
}

// EnsureRegisteredDriver calls this while holding its lock, which is not recursive. Code added
// here before g_active is set must use Entry and not DriverEntry, which would try to load the
// registered driver and take that lock again.
bool Runtime::LoadNamed(const std::string &name)
{
    if (loaded_)
        return false;
    missing_.clear();
    // The loader runs the module's entry; opengl32 looks up only the Drv*
    // names (a shim's entry is not exported).
    requireDllMain_ = false;
    module_ = LoadLibraryA(name.c_str());
    if (!module_)
        return false;
    loaded_ = true;
    if (!CheckEntries()) {
        Unload();
        return false;
    }
    g_active = this;
    return true;
}

Runtime *ActiveRuntime()
{
    return g_active.load();
}

bool Runtime::Attach(const LinkedDriver &driver)
{
    if (loaded_)
        return false;
    missing_.clear();
    linked_ = driver;
    // Set before CheckEntries so that Entry looks in linked_; each failure path below clears it
    // again.
    linkedDriver_ = true;
    if (!driver.dllMain) {
        missing_ = "DllMain";
        linkedDriver_ = false;
        return false;
    }
    // The entries are checked before the module entry runs, so a driver with a missing one is
    // never attached and needs no detach.
    if (!CheckEntries()) {
        linkedDriver_ = false;
        return false;
    }
    // A refused attach is followed by the detach, as the loader does.
    // Threads created while the driver is attached run its thread calls,
    // as they do for a loaded module.
    simwin32::AddLinkedModule(kLinkedBase, reinterpret_cast<void *>(driver.dllMain));
    if (!driver.dllMain(kLinkedBase, DLL_PROCESS_ATTACH, nullptr)) {
        driver.dllMain(kLinkedBase, DLL_PROCESS_DETACH, nullptr);
        simwin32::RemoveLinkedModule(kLinkedBase);
        linkedDriver_ = false;
        return false;
    }
    loaded_ = true;
    g_active = this;
    return true;
}

bool Runtime::Unload()
{
    if (!loaded_)
        return false;
    // Cleared first, so a second call, such as the destructor's after an explicit Unload, returns
    // false and does not detach twice.
    loaded_ = false;
    Runtime *self = this;
    // Clears the active runtime only if it is still this one; a runtime loaded since then stays
    // active. The exchange writes the value it found into its first argument on failure, hence the
    // local copy.
    g_active.compare_exchange_strong(self, nullptr);
    // Puts the calling thread back on the no-context table before the driver goes, since the table
    // it was using came from that driver.
    BindThread(nullptr, nullptr, nullptr);
    if (linkedDriver_) {
        linkedDriver_ = false;
        const bool detached = linked_.dllMain(kLinkedBase, DLL_PROCESS_DETACH, nullptr) != FALSE;
        simwin32::RemoveLinkedModule(kLinkedBase);
        return detached;
    }
    const BOOL freed = FreeLibrary(module_);
    module_ = nullptr;
    return freed != FALSE;
}

FARPROC Runtime::Entry(const char *name) const
{
    if (linkedDriver_) {
        const size_t index = IndexOf(name);
        // IndexOf answers the array size for an unknown name, so a name outside the list, such as
        // DllMain, gives null here.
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
    // Static, so the array outlives this call even if a driver keeps the pointer. A procedure's
    // place in it is its number, which must match the counter it increments.
    static FARPROC procs[5] = {CallbackProc<0>, CallbackProc<1>,
                               reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&MapContextHandle)),
                               CallbackProc<3>,
                               reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&PresentBuffersProc))};
    auto set = reinterpret_cast<void(APIENTRY *)(INT, FARPROC *)>(reinterpret_cast<void *>(Entry("DrvSetCallbackProcs")));
    if (set)
        set(5, procs);
}

std::array<uint32_t, 5> CallbackCalls()
{
    std::array<uint32_t, 5> calls;
    // Each counter is read on its own, so the result is no single snapshot while other threads are
    // calling back.
    for (size_t i = 0; i < calls.size(); i++)
        calls[i] = g_callbackCalls[i];
    return calls;
}

void ResetCallbackCalls()
{
    for (auto &calls : g_callbackCalls)
        calls = 0;
    g_createLayerContextCalls = 0;
    g_presentSurface = 0;
    g_presentToken = 0;
}

void SetPresentSurface(uint32_t handle)
{
    g_presentSurface = handle;
}

uint32_t CreateLayerContextCalls()
{
    return g_createLayerContextCalls;
}

const GLCLTPROCTABLE *ThreadProcTable()
{
    return t_procTable;
}

FARPROC ProcAt(uint32_t position)
{
    const GLCLTPROCTABLE *table = t_procTable;
    // Bounded by both the table's own count and the table size. With a count of 300, position 299
    // gives its entry and 300 gives null; a count above 336 still ends at position 335.
    return table && position < uint32_t(table->cEntries) && position < 336 ? table->glDispatchTable[position]
                                                                            : nullptr;
}

} // namespace simgl

using namespace simgl;

extern "C" {

HGLRC WINAPI wglCreateLayerContext(HDC hdc, int layerPlane)
{
    // Counted before the driver is looked up, so failed calls count too. wglCreateContext uses a
    // different export and leaves this number alone.
    g_createLayerContextCalls++;
    auto create = DriverEntry<DHGLRC(APIENTRY *)(HDC, INT)>("DrvCreateLayerContext");
    return create ? reinterpret_cast<HGLRC>(create(hdc, layerPlane)) : nullptr;
}

HGLRC WINAPI wglCreateContext(HDC hdc)
{
    auto create = DriverEntry<DHGLRC(APIENTRY *)(HDC)>("DrvCreateContext");
    return create ? reinterpret_cast<HGLRC>(create(hdc)) : nullptr;
}

BOOL WINAPI wglDeleteContext(HGLRC context)
{
    auto erase = DriverEntry<BOOL(APIENTRY *)(DHGLRC)>("DrvDeleteContext");
    // The driver decides first; if it refuses, the thread's binding stays as it was.
    if (!erase || !erase(DHGLRC(reinterpret_cast<uintptr_t>(context))))
        return FALSE;
    if (t_current == context)
        BindThread(nullptr, nullptr, nullptr);
    return TRUE;
}

BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC context)
{
    // Both entries are fetched before anything changes, so a failure here leaves the current
    // binding intact.
    auto release = DriverEntry<BOOL(APIENTRY *)(DHGLRC)>("DrvReleaseContext");
    auto set = DriverEntry<const GLCLTPROCTABLE *(APIENTRY *)(HDC, DHGLRC, PFN_SETPROCTABLE)>("DrvSetContext");
    if (!release || !set)
        return FALSE;
    // Making the current context current again skips the release and goes straight to
    // DrvSetContext, for example to bind it to another DC.
    if (t_current && t_current != context) {
        if (!release(DHGLRC(reinterpret_cast<uintptr_t>(t_current))))
            return FALSE;
        // Cleared right after the release, so if DrvSetContext then fails for the new context, the
        // thread has no current context and does not keep the released one.
        BindThread(nullptr, nullptr, nullptr);
    }
    if (!context)
        return TRUE;
    const GLCLTPROCTABLE *table = set(hdc, DHGLRC(reinterpret_cast<uintptr_t>(context)), SetThreadProcTable);
    if (!table)
        return FALSE;
    // Also overrides any table the driver set through SetThreadProcTable during the call: the
    // returned one wins.
    BindThread(context, hdc, table);
    return TRUE;
}

HGLRC WINAPI wglGetCurrentContext(void)
{
    // Reads only this thread's state, so asking does not load a driver.
    return t_current;
}

HDC WINAPI wglGetCurrentDC(void)
{
    return t_currentDc;
}

BOOL WINAPI wglSwapLayerBuffers(HDC hdc, UINT planes)
{
    // Passes the plane mask on unchanged. GDI's own swap takes RouteSwap to DrvSwapBuffers
    // instead.
    auto swap = DriverEntry<BOOL(APIENTRY *)(HDC, UINT)>("DrvSwapLayerBuffers");
    return swap ? swap(hdc, planes) : FALSE;
}

BOOL WINAPI wglDescribeLayerPlane(HDC hdc, int format, int layerPlane, UINT bytes, LAYERPLANEDESCRIPTOR *lpd)
{
    auto describe =
        DriverEntry<BOOL(APIENTRY *)(HDC, INT, INT, UINT, LAYERPLANEDESCRIPTOR *)>("DrvDescribeLayerPlane");
    return describe ? describe(hdc, format, layerPlane, bytes, lpd) : FALSE;
}

int WINAPI wglSetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count, const COLORREF *entries)
{
    auto set = DriverEntry<INT(APIENTRY *)(HDC, INT, INT, INT, const COLORREF *)>("DrvSetLayerPaletteEntries");
    return set ? set(hdc, layerPlane, start, count, entries) : 0;
}

int WINAPI wglGetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count, COLORREF *entries)
{
    auto get = DriverEntry<INT(APIENTRY *)(HDC, INT, INT, INT, COLORREF *)>("DrvGetLayerPaletteEntries");
    return get ? get(hdc, layerPlane, start, count, entries) : 0;
}

BOOL WINAPI wglRealizeLayerPalette(HDC hdc, int layerPlane, BOOL realize)
{
    auto realizePalette = DriverEntry<BOOL(APIENTRY *)(HDC, INT, BOOL)>("DrvRealizeLayerPalette");
    return realizePalette ? realizePalette(hdc, layerPlane, realize) : FALSE;
}

BOOL WINAPI wglShareLists(HGLRC first, HGLRC second)
{
    auto share = DriverEntry<BOOL(APIENTRY *)(DHGLRC, DHGLRC)>("DrvShareLists");
    return share ? share(DHGLRC(reinterpret_cast<uintptr_t>(first)), DHGLRC(reinterpret_cast<uintptr_t>(second)))
                 : FALSE;
}

BOOL WINAPI wglCopyContext(HGLRC source, HGLRC destination, UINT mask)
{
    auto copy = DriverEntry<BOOL(APIENTRY *)(DHGLRC, DHGLRC, UINT)>("DrvCopyContext");
    return copy ? copy(DHGLRC(reinterpret_cast<uintptr_t>(source)), DHGLRC(reinterpret_cast<uintptr_t>(destination)),
                       mask)
                : FALSE;
}

FARPROC WINAPI wglGetProcAddress(LPCSTR name)
{
    // Asks the driver itself, whereas Entry finds only the driver's exports.
    auto get = DriverEntry<FARPROC(APIENTRY *)(LPCSTR)>("DrvGetProcAddress");
    return get ? get(name) : nullptr;
}

} // extern "C"
