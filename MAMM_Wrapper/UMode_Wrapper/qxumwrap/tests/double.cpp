// The driver double: every entry of every table records its index, handle,
// arguments and result; adapters and devices are counted while they live.
#include "double.h"

#include <new>

#include "d3d10umddi.h"
#include "d3dumddi_device.h"
#include "gl_icd.h"

namespace
{

DoubleState g_state;

template <typename R> R Answer(uint32_t table, uint32_t index)
{
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<uintptr_t>(DoubleResult(table, index)));
    else
        return static_cast<R>(DoubleResult(table, index));
}

template <typename R> uint64_t Widen(R value)
{
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uint64_t>(value);
}

template <typename R, typename... A>
R Record(uint32_t table, uint32_t index, uintptr_t handle, const A &...args)
{
    DoubleCall call;
    call.table = table;
    call.index = index;
    call.handle = handle;
    call.args = ArgumentBytes(args...);
    if constexpr (std::is_void_v<R>) {
        g_state.calls.push_back(call);
    } else {
        const R result = Answer<R>(table, index);
        call.result = Widen(result);
        g_state.calls.push_back(call);
        return result;
    }
}

struct Device9 {
    uint32_t tag = 0x39444D44;
};

template <auto Entry> struct Recorder9;
template <typename... A, HRESULT (APIENTRY *D3DDDI_DEVICEFUNCS::*Entry)(HANDLE, A...)>
struct Recorder9<Entry> {
    static HRESULT APIENTRY Call(HANDLE hDevice, A... args)
    {
        const uint32_t index = IndexOf(Entry);
        if (index == 91) { // pfnDestroyDevice
            delete static_cast<Device9 *>(hDevice);
            g_state.liveDevices--;
        }
        return Record<HRESULT>(kTable9, index, reinterpret_cast<uintptr_t>(hDevice), args...);
    }
};

template <auto Entry> struct Recorder10;
template <typename R, typename... A, R (APIENTRY *D3D10_1DDI_DEVICEFUNCS::*Entry)(D3D10DDI_HDEVICE, A...)>
struct Recorder10<Entry> {
    static R APIENTRY Call(D3D10DDI_HDEVICE hDevice, A... args)
    {
        const uint32_t index = IndexOf(Entry);
        if (index == 99) // pfnDestroyDevice
            g_state.liveDevices--;
        return Record<R>(kTable10, index, reinterpret_cast<uintptr_t>(hDevice.pDrvPrivate), args...);
    }
};

template <auto Entry, uint32_t Index> struct RecorderDxgi;
template <typename Args, HRESULT (APIENTRY *DXGI_DDI_BASE_FUNCTIONS::*Entry)(Args *), uint32_t Index>
struct RecorderDxgi<Entry, Index> {
    static HRESULT APIENTRY Call(Args *args)
    {
        const HRESULT result = Record<HRESULT>(kTableDxgi, Index, args->hDevice, *args);
        g_state.calls.back().record = args;
        args->hDevice = 0; // the copy is the driver's own to change
        return result;
    }
};

#define QX_RECORD9(name, ...) Recorder9<&D3DDDI_DEVICEFUNCS::name>::Call,
const D3DDDI_DEVICEFUNCS kFuncs9 = {D3DDDI_DEVICEFUNCS_FIELDS(QX_RECORD9)};
#undef QX_RECORD9
#define QX_RECORD10(result, name, ...) Recorder10<&D3D10_1DDI_DEVICEFUNCS::name>::Call,
const D3D10_1DDI_DEVICEFUNCS kFuncs10 = {D3D10DDI_DEVICEFUNCS_FIELDS(QX_RECORD10)
                                             D3D10_1DDI_DEVICEFUNCS_EXTRA_FIELDS(QX_RECORD10)};
#undef QX_RECORD10
using Dxgi = DXGI_DDI_BASE_FUNCTIONS;
const DXGI_DDI_BASE_FUNCTIONS kFuncsDxgi = {
    RecorderDxgi<&Dxgi::pfnPresent, 0>::Call,
    RecorderDxgi<&Dxgi::pfnGetGammaCaps, 1>::Call,
    RecorderDxgi<&Dxgi::pfnSetDisplayMode, 2>::Call,
    RecorderDxgi<&Dxgi::pfnSetResourcePriority, 3>::Call,
    RecorderDxgi<&Dxgi::pfnQueryResourceResidency, 4>::Call,
    RecorderDxgi<&Dxgi::pfnRotateResourceIdentities, 5>::Call,
    RecorderDxgi<&Dxgi::pfnBlt, 6>::Call,
};

struct Adapter {
    uint32_t tag = 0x41444D44;
    UINT interfaceVersion = 0;
};

HRESULT APIENTRY GetCaps9(HANDLE hAdapter, const D3DDDIARG_GETCAPS *caps)
{
    return Record<HRESULT>(kTableAdapter, 0, reinterpret_cast<uintptr_t>(hAdapter), caps);
}

HRESULT APIENTRY CreateDevice9(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *create)
{
    Record<void>(kTableAdapter, 1, reinterpret_cast<uintptr_t>(hAdapter), create->hDevice);
    if (FAILED(g_state.createResult))
        return g_state.createResult;
    create->hDevice = new Device9;
    g_state.calls.back().result = reinterpret_cast<uintptr_t>(create->hDevice);
    g_state.liveDevices++;
    std::memcpy(create->pDeviceFuncs, &kFuncs9, sizeof kFuncs9);
    return g_state.createResult;
}

HRESULT APIENTRY CloseAdapter9(HANDLE hAdapter)
{
    delete static_cast<Adapter *>(hAdapter);
    g_state.liveAdapters--;
    return Record<HRESULT>(kTableAdapter, 2, reinterpret_cast<uintptr_t>(hAdapter));
}

SIZE_T APIENTRY CalcPrivateDeviceSize10(D3D10DDI_HADAPTER hAdapter,
                                        const D3D10DDIARG_CALCPRIVATEDEVICESIZE *args)
{
    Record<void>(kTableAdapter, 0, reinterpret_cast<uintptr_t>(hAdapter.pDrvPrivate), *args);
    return g_state.deviceSize;
}

HRESULT APIENTRY CreateDevice10(D3D10DDI_HADAPTER hAdapter, D3D10DDIARG_CREATEDEVICE *create)
{
    Record<void>(kTableAdapter, 1, reinterpret_cast<uintptr_t>(hAdapter.pDrvPrivate), *create);
    if (FAILED(g_state.createResult))
        return g_state.createResult;
    // The device object lives in the memory the runtime gave.
    std::memset(create->hDrvDevice.pDrvPrivate, 0xD1, g_state.deviceSize);
    g_state.calls.back().result = reinterpret_cast<uintptr_t>(create->hDrvDevice.pDrvPrivate);
    g_state.liveDevices++;
    const auto *adapter = static_cast<const Adapter *>(hAdapter.pDrvPrivate);
    const size_t entries = adapter->interfaceVersion == D3D10_1_DDI_INTERFACE_VERSION
                               ? D3D10_1DDI_DEVICEFUNCS_ENTRIES
                               : D3D10DDI_DEVICEFUNCS_ENTRIES;
    std::memcpy(create->p10_1DeviceFuncs, &kFuncs10, entries * sizeof(void *));
    std::memcpy(create->DXGIBaseDDI.pDXGIDDIBaseFunctions, &kFuncsDxgi, sizeof kFuncsDxgi);
    return g_state.createResult;
}

HRESULT APIENTRY CloseAdapter10(D3D10DDI_HADAPTER hAdapter)
{
    delete static_cast<Adapter *>(hAdapter.pDrvPrivate);
    g_state.liveAdapters--;
    return Record<HRESULT>(kTableAdapter, 2, reinterpret_cast<uintptr_t>(hAdapter.pDrvPrivate));
}

} // namespace

#define QX_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

QX_DOUBLE_EXPORT DoubleState *QxDoubleState()
{
    return &g_state;
}

QX_DOUBLE_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_state.attaches++;
    else if (reason == DLL_PROCESS_DETACH)
        g_state.detaches++;
    return TRUE;
}

QX_DOUBLE_EXPORT HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER *open)
{
    if (FAILED(g_state.openResult))
        return g_state.openResult;
    auto *adapter = new Adapter;
    adapter->interfaceVersion = open->Interface;
    g_state.liveAdapters++;
    Record<void>(kTableAdapter, kOpenIndex, reinterpret_cast<uintptr_t>(open->hAdapter), open->Interface,
                 open->Version);
    g_state.calls.back().result = reinterpret_cast<uintptr_t>(adapter);
    open->hAdapter = adapter;
    open->pAdapterFuncs->pfnGetCaps = GetCaps9;
    open->pAdapterFuncs->pfnCreateDevice = CreateDevice9;
    open->pAdapterFuncs->pfnCloseAdapter = CloseAdapter9;
    open->DriverVersion = g_state.driverVersion;
    return g_state.openResult;
}

QX_DOUBLE_EXPORT HRESULT APIENTRY OpenAdapter10(D3D10DDIARG_OPENADAPTER *open)
{
    if (FAILED(g_state.openResult))
        return g_state.openResult;
    auto *adapter = new Adapter;
    adapter->interfaceVersion = open->Interface;
    g_state.liveAdapters++;
    Record<void>(kTableAdapter, kOpenIndex, reinterpret_cast<uintptr_t>(open->hRTAdapter.pDrvPrivate),
                 open->Interface, open->Version);
    g_state.calls.back().result = reinterpret_cast<uintptr_t>(adapter);
    open->hAdapter.pDrvPrivate = adapter;
    open->pAdapterFuncs->pfnCalcPrivateDeviceSize = CalcPrivateDeviceSize10;
    open->pAdapterFuncs->pfnCreateDevice = CreateDevice10;
    open->pAdapterFuncs->pfnCloseAdapter = CloseAdapter10;
    return g_state.openResult;
}

// The OpenGL exports, in list order. DrvValidateVersion refuses every
// version, so that the shim's own answer shows.
template <typename R, typename... A> R Gl(uint32_t index, const A &...args)
{
    return Record<R>(kTableGl, index, 0, args...);
}

QX_DOUBLE_EXPORT BOOL APIENTRY DrvCopyContext(DHGLRC a, DHGLRC b, UINT c)
{
    return Gl<BOOL>(0, a, b, c);
}
QX_DOUBLE_EXPORT DHGLRC APIENTRY DrvCreateContext(HDC a)
{
    return Gl<DHGLRC>(1, a);
}
QX_DOUBLE_EXPORT DHGLRC APIENTRY DrvCreateLayerContext(HDC a, INT b)
{
    return Gl<DHGLRC>(2, a, b);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvDeleteContext(DHGLRC a)
{
    return Gl<BOOL>(3, a);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvDescribeLayerPlane(HDC a, INT b, INT c, UINT d, LAYERPLANEDESCRIPTOR *e)
{
    return Gl<BOOL>(4, a, b, c, d, e);
}
QX_DOUBLE_EXPORT LONG APIENTRY DrvDescribePixelFormat(HDC a, INT b, ULONG c, PIXELFORMATDESCRIPTOR *d)
{
    return Gl<LONG>(5, a, b, c, d);
}
QX_DOUBLE_EXPORT INT APIENTRY DrvGetLayerPaletteEntries(HDC a, INT b, INT c, INT d, COLORREF *e)
{
    return Gl<INT>(6, a, b, c, d, e);
}
QX_DOUBLE_EXPORT FARPROC APIENTRY DrvGetProcAddress(LPCSTR a)
{
    return Gl<FARPROC>(7, a);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvPresentBuffers(HDC a, PRESENTBUFFERS *b)
{
    return Gl<BOOL>(8, a, b);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvRealizeLayerPalette(HDC a, INT b, BOOL c)
{
    return Gl<BOOL>(9, a, b, c);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvReleaseContext(DHGLRC a)
{
    return Gl<BOOL>(10, a);
}
QX_DOUBLE_EXPORT void APIENTRY DrvSetCallbackProcs(INT a, FARPROC *b)
{
    Gl<void>(11, a, b);
}
QX_DOUBLE_EXPORT const GLCLTPROCTABLE *APIENTRY DrvSetContext(HDC a, DHGLRC b, PFN_SETPROCTABLE c)
{
    return Gl<const GLCLTPROCTABLE *>(12, a, b, c);
}
QX_DOUBLE_EXPORT INT APIENTRY DrvSetLayerPaletteEntries(HDC a, INT b, INT c, INT d, const COLORREF *e)
{
    return Gl<INT>(13, a, b, c, d, e);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvSetPixelFormat(HDC a, LONG b)
{
    return Gl<BOOL>(14, a, b);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvShareLists(DHGLRC a, DHGLRC b)
{
    return Gl<BOOL>(15, a, b);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvSwapBuffers(HDC a)
{
    return Gl<BOOL>(16, a);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvSwapLayerBuffers(HDC a, UINT b)
{
    return Gl<BOOL>(17, a, b);
}
QX_DOUBLE_EXPORT BOOL APIENTRY DrvValidateVersion(ULONG a)
{
    Gl<void>(18, a);
    g_state.calls.back().result = FALSE;
    return FALSE;
}
