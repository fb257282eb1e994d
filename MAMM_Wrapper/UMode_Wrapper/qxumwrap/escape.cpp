// The utility escape the Direct3D shim sends after a device creation: on a
// DC of the first desktop display of this family or of the integrated
// adapter (or "DISPLAY"), through the D3DKMT thunks that gdi32 exports.
#include <cstdio>
#include <cstring>

#include "hybrid_selection.h"
#include "settings.h"
#include "umwrap.h"
#include "wire/control_records.h"

namespace
{

typedef NTSTATUS(APIENTRY *OpenAdapterFromHdcFn)(D3DKMT_OPENADAPTERFROMHDC *);
typedef NTSTATUS(APIENTRY *CloseAdapterFn)(const D3DKMT_CLOSEADAPTER *);
typedef NTSTATUS(APIENTRY *EscapeFn)(const D3DKMT_ESCAPE *);
typedef NTSTATUS(APIENTRY *QueryAdapterInfoFn)(const D3DKMT_QUERYADAPTERINFO *);
typedef NTSTATUS(APIENTRY *InvalidateActiveVidPnFn)(const D3DKMT_INVALIDATEACTIVEVIDPN *);

struct KmtThunks {
    bool bound = false;
    HMODULE gdi32 = nullptr;
    OpenAdapterFromHdcFn openAdapterFromHdc = nullptr;
    CloseAdapterFn closeAdapter = nullptr;
    EscapeFn escape = nullptr;
    QueryAdapterInfoFn queryAdapterInfo = nullptr;
    InvalidateActiveVidPnFn invalidateActiveVidPn = nullptr;
};
KmtThunks g_kmt;

// The escape device, chosen again at each escape.
char g_escapeDevice[260];

constexpr uint32_t kStatusAnswered = 0x40000000;
constexpr uint32_t kHybridRequest = 0x3F00;

template <typename F> bool Resolve(HMODULE module, const char *name, F *fn)
{
    *fn = umwExport<F>(module, name);
    return *fn != nullptr;
}

void CopyName(char (&to)[260], const char *from, size_t limit)
{
    size_t n = 0;
    while (n < limit && n + 1 < sizeof to && from[n])
        n++;
    std::memcpy(to, from, n);
    to[n] = 0;
}

} // namespace

bool umwBindKmtThunks()
{
    if (g_kmt.bound)
        return true;
    HMODULE gdi32 = LoadLibraryA("gdi32.dll");
    if (!gdi32)
        return false;
    KmtThunks thunks;
    thunks.gdi32 = gdi32;
    // Every name is resolved, even after one is missing.
    bool bound = Resolve(gdi32, "D3DKMTOpenAdapterFromHdc", &thunks.openAdapterFromHdc);
    bound = Resolve(gdi32, "D3DKMTCloseAdapter", &thunks.closeAdapter) && bound;
    bound = Resolve(gdi32, "D3DKMTEscape", &thunks.escape) && bound;
    bound = Resolve(gdi32, "D3DKMTQueryAdapterInfo", &thunks.queryAdapterInfo) && bound;
    bound = Resolve(gdi32, "D3DKMTInvalidateActiveVidPn", &thunks.invalidateActiveVidPn) && bound;
    thunks.bound = bound;
    if (thunks.bound)
        g_kmt = thunks;
    else
        FreeLibrary(gdi32);
    return thunks.bound;
}

void umwUnbindKmtThunks()
{
    if (g_kmt.bound)
        FreeLibrary(g_kmt.gdi32);
    g_kmt = KmtThunks{};
}

bool umwFindMakerDisplayDevice(char (&name)[260])
{
    char maker[16], integrated[16];
    std::snprintf(maker, sizeof maker, "PCI\\VEN_%04X", kUmwMakerVendorId);
    std::snprintf(integrated, sizeof integrated, "PCI\\VEN_%04X", kUmwIntegratedVendorId);
    DISPLAY_DEVICEA device;
    for (DWORD n = 0;; n++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, n, &device, 0))
            return false;
        device.DeviceID[sizeof device.DeviceID - 1] = 0;
        if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) &&
            (std::strstr(device.DeviceID, maker) || std::strstr(device.DeviceID, integrated))) {
            CopyName(name, device.DeviceName, sizeof device.DeviceName);
            return true;
        }
    }
}

HDC umwCreateMakerDisplayDc()
{
    if (!umwFindMakerDisplayDevice(g_escapeDevice))
        CopyName(g_escapeDevice, "DISPLAY", sizeof g_escapeDevice);
    return CreateDCA(g_escapeDevice, g_escapeDevice, nullptr, nullptr);
}

int umwSendUtilEscape(HDC dc, uint32_t code, uint32_t inputSize, const void *input, uint32_t outputSize,
                      void *output)
{
    D3DKMT_OPENADAPTERFROMHDC open = {};
    open.hDc = dc;
    if (g_kmt.openAdapterFromHdc(&open) != STATUS_SUCCESS)
        return -1;
    QxgmUtilPacket packet = {};
    packet.FunctionCode = code;
    packet.InputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(input));
    packet.InputSize = inputSize;
    packet.OutputBuffer = static_cast<ULONG>(reinterpret_cast<uintptr_t>(output));
    packet.OutputSize = outputSize;
    packet.Tag = QXGM_UTIL_TAG;
    packet.Flag = open.VidPnSourceId;
    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = open.hAdapter;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags.HardwareAccess = 1;
    escape.pPrivateDriverData = &packet;
    escape.PrivateDriverDataSize = sizeof packet;
    g_kmt.escape(&escape);
    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    g_kmt.closeAdapter(&close);
    const uint32_t status = packet.FunctionCode;
    if (status == 0xFFFFFFFFu || status == 0 || status == 1)
        return static_cast<int>(status);
    if (status & kStatusAnswered)
        return static_cast<int>(status & ~kStatusAnswered);
    // Nobody answered the packet.
    return 0;
}

int umwSendDriverEscape(uint32_t code, uint32_t inputSize, const void *input, uint32_t outputSize,
                        void *output)
{
    if (output && outputSize)
        std::memset(output, 0, outputSize);
    const bool bound = umwBindKmtThunks();
    HDC dc = umwCreateMakerDisplayDc();
    if (!dc)
        return 0;
    const int result = bound ? umwSendUtilEscape(dc, code, inputSize, input, outputSize, output) : 0;
    DeleteDC(dc);
    return result;
}

bool umwHybridStep()
{
    if (!umwUseDiscreteAdapter())
        return true;
    const uint32_t request = 1;
    uint32_t answer = 0;
    return umwSendDriverEscape(kHybridRequest, sizeof request, &request, sizeof answer, &answer) == 1;
}
