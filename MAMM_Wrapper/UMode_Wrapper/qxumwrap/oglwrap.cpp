// The OpenGL shim: at process attach it walks the desktop's display devices,
// reads each adapter's private record, chooses this family's OpenGL driver
// or the integrated adapter's, and loads it. Each export is then a single
// jump to the driver's export of the same name; an export the driver lacks
// answers 0 without a call.
#include <cstring>
#include <type_traits>

#include "d3dkmthk.h"
#include "gl_icd.h"
#include "hybrid_selection.h"

namespace
{

typedef NTSTATUS(APIENTRY *OpenAdapterFromHdcFn)(D3DKMT_OPENADAPTERFROMHDC *);
typedef NTSTATUS(APIENTRY *QueryAdapterInfoFn)(const D3DKMT_QUERYADAPTERINFO *);

constexpr uint32_t kNameChars = 260; // 259 characters and the terminating zero
constexpr UINT kPrivateRecordBytes = 216;

char g_icdwName[kNameChars];
uint8_t g_icdwRecord[kPrivateRecordBytes];
HMODULE g_icdwModule;

template <typename F> struct Missing;
template <typename R, typename... A> struct Missing<R(APIENTRY *)(A...)> {
    static R APIENTRY Call(A...)
    {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

#define QX_ICD_TYPE(result, name, ...) typedef result(APIENTRY *name##Fn)(__VA_ARGS__);
GL_ICD_ENTRIES(QX_ICD_TYPE)
#undef QX_ICD_TYPE

#define QX_ICD_MISSING(result, name, ...) reinterpret_cast<void *>(Missing<name##Fn>::Call),
const void *const kMissing[GL_ICD_ENTRY_COUNT] = {GL_ICD_ENTRIES(QX_ICD_MISSING)};
#undef QX_ICD_MISSING

#define QX_ICD_NAME(result, name, ...) #name,
const char *const kEntryNames[GL_ICD_ENTRY_COUNT] = {GL_ICD_ENTRIES(QX_ICD_NAME)};
#undef QX_ICD_NAME

constexpr uint32_t kValidateVersion = GL_ICD_ENTRY_COUNT - 1;

bool Examine(const DISPLAY_DEVICEA &device, OpenAdapterFromHdcFn openAdapter, QueryAdapterInfoFn query,
             bool *stop)
{
    HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
    if (!dc) {
        *stop = true;
        return false;
    }
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = dc;
    const NTSTATUS opened = openAdapter(&open);
    DeleteDC(dc);
    if (opened != STATUS_SUCCESS) {
        *stop = true;
        return false;
    }
    std::memset(g_icdwRecord, 0, sizeof g_icdwRecord);
    D3DKMT_QUERYADAPTERINFO info = {open.hAdapter, KMTQAITYPE_UMDRIVERPRIVATE, g_icdwRecord,
                                    sizeof g_icdwRecord};
    const NTSTATUS queried = query(&info);
    // Each adapter is closed after its query.
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    D3DKMTCloseAdapter(&close);
    if (queried != STATUS_SUCCESS)
        return false;
    uint16_t checkId;
    if (!umwReadQxCheckID(&checkId)) {
        *stop = true;
        return false;
    }
    uint16_t vendorId, deviceId;
    std::memcpy(&vendorId, g_icdwRecord + 2, 2);
    std::memcpy(&deviceId, g_icdwRecord + 4, 2);
    char name[kUmwNameBytes];
    if (!IsQxAdapter(vendorId, deviceId, checkId) || !icdwReadIcdName(name, IcdName::Qx))
        return false;
    std::memcpy(g_icdwName, name, sizeof name);
    *stop = true;
    return true;
}

int SelectByDevices(OpenAdapterFromHdcFn openAdapter, QueryAdapterInfoFn query)
{
    uint32_t examined = 0;
    DISPLAY_DEVICEA device;
    for (DWORD n = 0;; n++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, n, &device, 0))
            break;
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        device.DeviceName[sizeof device.DeviceName - 1] = 0;
        bool stop = false;
        if (Examine(device, openAdapter, query, &stop))
            return 1;
        if (stop)
            return 0;
        examined++;
    }
    // No device of this family: the integrated adapter's driver.
    char name[kUmwNameBytes];
    if (examined > 0 && icdwReadIcdName(name, IcdName::Uma)) {
        std::memcpy(g_icdwName, name, sizeof name);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" {
// The jump targets of the exports, in list order; read by the jumps below.
const void *icdwTargets[GL_ICD_ENTRY_COUNT];
}

int icdwSelectIcd()
{
    std::memset(g_icdwName, 0, sizeof g_icdwName);
    HMODULE gdi32 = LoadLibraryA("gdi32.dll");
    auto openAdapter = umwExport<OpenAdapterFromHdcFn>(gdi32, "D3DKMTOpenAdapterFromHdc");
    auto query = umwExport<QueryAdapterInfoFn>(gdi32, "D3DKMTQueryAdapterInfo");
    const int chosen = openAdapter && query ? SelectByDevices(openAdapter, query) : 0;
    if (gdi32)
        FreeLibrary(gdi32);
    return chosen;
}

bool icdwLoadIcd()
{
    for (uint32_t i = 0; i < GL_ICD_ENTRY_COUNT; i++)
        icdwTargets[i] = kMissing[i];
    if (!g_icdwName[0])
        return false;
    if (!std::strstr(g_icdwName, ".dll") && !std::strstr(g_icdwName, ".DLL")) {
        const size_t length = std::strlen(g_icdwName);
        if (length + 4 < kNameChars)
            std::memcpy(g_icdwName + length, ".dll", 5);
    }
    g_icdwModule = LoadLibraryA(g_icdwName);
    if (!g_icdwModule)
        return false;
    bool complete = GetProcAddress(g_icdwModule, "DllMain") != nullptr;
    for (uint32_t i = 0; i < GL_ICD_ENTRY_COUNT; i++) {
        const void *target = umwExport<void *>(g_icdwModule, kEntryNames[i]);
        if (target)
            icdwTargets[i] = target;
        complete = complete && target;
    }
    return complete;
}

extern "C" BOOL WINAPI icdwDllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        icdwSelectIcd();
        icdwLoadIcd();
        // Without a driver the exports would have no target.
        return g_icdwModule != nullptr;
    }
    if (reason == DLL_PROCESS_DETACH && g_icdwModule) {
        FreeLibrary(g_icdwModule);
        g_icdwModule = nullptr;
    }
    return TRUE;
}

extern "C" BOOL APIENTRY DrvValidateVersion(ULONG version)
{
    if (icdwTargets[kValidateVersion] == kMissing[kValidateVersion])
        return FALSE;
    reinterpret_cast<DrvValidateVersionFn>(const_cast<void *>(icdwTargets[kValidateVersion]))(version);
    return TRUE;
}

// Every other export: one jump through its target, the caller's arguments
// and return address untouched (eax, free at a call, finds the table).
#define QX_ICD_JUMP_AT(name, index)                                                                          \
    ".globl " #name "\n"                                                                                     \
    ".type " #name ", @function\n" #name ":\n"                                                               \
    "    call icdwPcThunk\n"                                                                                 \
    "    addl $_GLOBAL_OFFSET_TABLE_, %eax\n"                                                                \
    "    jmp *icdwTargets@GOTOFF+4*" #index "(%eax)\n"
asm(".text\n"
    ".type icdwPcThunk, @function\n"
    "icdwPcThunk:\n"
    "    movl (%esp), %eax\n"
    "    ret\n" QX_ICD_JUMP_AT(DrvCopyContext, 0) QX_ICD_JUMP_AT(DrvCreateContext, 1)
        QX_ICD_JUMP_AT(DrvCreateLayerContext, 2) QX_ICD_JUMP_AT(DrvDeleteContext, 3)
            QX_ICD_JUMP_AT(DrvDescribeLayerPlane, 4) QX_ICD_JUMP_AT(DrvDescribePixelFormat, 5)
                QX_ICD_JUMP_AT(DrvGetLayerPaletteEntries, 6) QX_ICD_JUMP_AT(DrvGetProcAddress, 7)
                    QX_ICD_JUMP_AT(DrvPresentBuffers, 8) QX_ICD_JUMP_AT(DrvRealizeLayerPalette, 9)
                        QX_ICD_JUMP_AT(DrvReleaseContext, 10) QX_ICD_JUMP_AT(DrvSetCallbackProcs, 11)
                            QX_ICD_JUMP_AT(DrvSetContext, 12) QX_ICD_JUMP_AT(DrvSetLayerPaletteEntries, 13)
                                QX_ICD_JUMP_AT(DrvSetPixelFormat, 14) QX_ICD_JUMP_AT(DrvShareLists, 15)
                                    QX_ICD_JUMP_AT(DrvSwapBuffers, 16)
                                        QX_ICD_JUMP_AT(DrvSwapLayerBuffers, 17));
