#pragma once
// The OpenGL runtime stand-in: it loads an installable client driver as
// opengl32 does, either the deliverable through LoadLibraryW or the
// driver's code linked into the test (its module entry run as the loader
// would), checks that the driver exports DllMain and the nineteen Drv*
// entry points, asks DrvValidateVersion and hands DrvSetCallbackProcs five
// procedures that record their calls (procedure 2 maps a context handle,
// procedure 4 presents through DrvPresentBuffers); while a driver is loaded
// GDI's DescribePixelFormat and SwapBuffers reach it. Unload lets the
// driver go again.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gl_icd.h"
#include "sim/export.h"
#include "sim/gl_registered.h"

namespace simgl
{

typedef BOOL(WINAPI *DllEntry)(HINSTANCE, DWORD, LPVOID);

// The driver's entry points when its code is linked in: the module entry and
// the nineteen exports in the order of GL_ICD_ENTRIES.
struct LinkedDriver {
    DllEntry dllMain = nullptr;
    std::array<FARPROC, GL_ICD_ENTRY_COUNT> entries{};
};

// The linked entries of a driver whose code is in the process (the Drv*
// symbols gl_icd.h declares) with its module entry.
inline LinkedDriver LinkedDriverOf(DllEntry dllMain)
{
    LinkedDriver driver;
    driver.dllMain = dllMain;
    size_t i = 0;
#define SIMGL_LINKED_ENTRY(result, name, ...)                                                                \
    driver.entries[i++] = reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&name));
    GL_ICD_ENTRIES(SIMGL_LINKED_ENTRY)
#undef SIMGL_LINKED_ENTRY
    return driver;
}

// The names of the nineteen exports in list order.
SIM_API const std::array<const char *, GL_ICD_ENTRY_COUNT> &IcdEntryNames();

class SIM_API Runtime
{
  public:
    Runtime() = default;
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    // Loads the deliverable at a host path. False when the load fails (the
    // driver refused its attach, or the file is no module) or an export is
    // missing; Missing() then names the first missing one.
    bool Load(const std::string &hostPath);
    // Loads a module by its Windows name (the loader's search order finds
    // it); only the nineteen Drv* exports are required.
    bool LoadNamed(const std::string &name);
    // Attaches the linked driver (DllMain with DLL_PROCESS_ATTACH).
    bool Attach(const LinkedDriver &driver);
    // Detaches (DllMain with DLL_PROCESS_DETACH, or FreeLibrary).
    bool Unload();
    bool Loaded() const { return loaded_; }
    const std::string &Missing() const { return missing_; }

    BOOL ValidateVersion(ULONG version);
    // Hands the driver the runtime's five callback procedures.
    void SetCallbackProcs();
    // The address of an export (null when the driver is not loaded).
    FARPROC Entry(const char *name) const;

  private:
    bool CheckEntries();

    HMODULE module_ = nullptr;
    LinkedDriver linked_{};
    bool linkedDriver_ = false;
    bool requireDllMain_ = true;
    bool loaded_ = false;
    std::string missing_;
};

// Calls of each of the five callback procedures since the last reset.
SIM_API std::array<uint32_t, 5> CallbackCalls();
SIM_API void ResetCallbackCalls();
// The destination surface handle procedure 4 (present buffers) passes to
// DrvPresentBuffers: 0, as for a window that is not redirected, until set
// (ResetCallbackCalls sets it back). Each present has the next token, from 1
// after a reset.
SIM_API void SetPresentSurface(uint32_t handle);
// Calls of the runtime's wglCreateLayerContext export.
SIM_API uint32_t CreateLayerContextCalls();

// The interface version the runtime asks its driver to accept.
inline constexpr ULONG kIcdVersion = 2;
// The positions of the proc table opengl32's exports call through.
inline constexpr int kGlPositions = 336;
// The calling thread's dispatch as opengl32's exports read it from the
// thread's environment block: the proc table (set from DrvSetContext's, or
// the no-context table: null gives that) and the fast dispatch area's entry
// of a position (null for a position outside the area).
SIM_API void SetThreadDispatch(const GLCLTPROCTABLE *table);
SIM_API const GLCLTPROCTABLE *ThreadDispatch();
SIM_API FARPROC FastDispatchEntry(uint32_t position);
// The table of a thread without a current context: every entry does nothing
// and answers 0.
SIM_API const GLCLTPROCTABLE *NoContextTable();

// The calling thread's proc table (the one the driver's DrvSetContext last
// gave, or its set-proc-table callback since), null without a current
// context; and the entry at a position of it (null past its count).
SIM_API const GLCLTPROCTABLE *ThreadProcTable();
SIM_API FARPROC ProcAt(uint32_t position);

} // namespace simgl

// The runtime's WGL side over the loaded driver's Drv* entries. A runtime
// context handle is the driver's handle; callback procedure 2 maps it back.
// wglMakeCurrent releases the thread's current context before it binds
// another; a null context releases only. Without a loaded driver every call
// fails.
struct HGLRC__;
typedef HGLRC__ *HGLRC;
extern "C" {
SIM_API HGLRC WINAPI wglCreateContext(HDC hdc);
SIM_API HGLRC WINAPI wglCreateLayerContext(HDC hdc, int layerPlane);
SIM_API BOOL WINAPI wglDeleteContext(HGLRC context);
SIM_API BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC context);
SIM_API HGLRC WINAPI wglGetCurrentContext(void);
SIM_API HDC WINAPI wglGetCurrentDC(void);
SIM_API BOOL WINAPI wglSwapLayerBuffers(HDC hdc, UINT planes);
SIM_API BOOL WINAPI wglDescribeLayerPlane(HDC hdc, int format, int layerPlane, UINT bytes, LAYERPLANEDESCRIPTOR *lpd);
SIM_API int WINAPI wglSetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count, const COLORREF *entries);
SIM_API int WINAPI wglGetLayerPaletteEntries(HDC hdc, int layerPlane, int start, int count, COLORREF *entries);
SIM_API BOOL WINAPI wglRealizeLayerPalette(HDC hdc, int layerPlane, BOOL realize);
SIM_API BOOL WINAPI wglShareLists(HGLRC first, HGLRC second);
SIM_API BOOL WINAPI wglCopyContext(HGLRC source, HGLRC destination, UINT mask);
// The driver's DrvGetProcAddress (null without a loaded driver).
SIM_API FARPROC WINAPI wglGetProcAddress(LPCSTR name);
}
