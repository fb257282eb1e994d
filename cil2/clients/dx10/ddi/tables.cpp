// The device-function tables (normal and stereo, 150 entries each in the 11
// interface's order) and the DXGI tables (seven entries), made at compile
// time from the runtime's field lists.
//
// The normal table holds the device-level entries built here (destruction,
// flush, table relocation, the format questions, the command-list and
// deferred-context entries), the resource entries (resource_entries.cpp)
// and, for every other entry, a named placeholder:
// it checks the device handle (an invalid one returns at once, sizes answer
// 0xFFFFFFFF), then each object handle passed by value with the rule of
// ddi/handles.h (a refused one is reported once as E_INVALIDARG and ends the
// call), logs its name with "(not built yet)" once and does nothing,
// answers 0, or, for the entries that create or open an object, reports
// E_NOTIMPL through the runtime's error callback so that no runtime believes
// the object exists. Entries 145-149 stay null. Every stereo entry is a twin
// (stereo/): it keeps what the stereo layer needs and calls the normal entry
// of its slot, once or per eye; the relocation and text-filter entries are
// the normal ones, and a slot the normal table leaves empty stays empty.
#include <cstring>
#include <string_view>
#include <type_traits>

#include "ddi/d3d10_device.h"
#include "ddi/device_entries.h"
#include "ddi/draw_entries.h"
#include "ddi/dxgi_entries.h"
#include "ddi/handles.h"
#include "ddi/query_entries.h"
#include "ddi/resource_entries.h"
#include "ddi/shader_entries.h"
#include "ddi/state_entries.h"
#include "ddi/state_object_entries.h"
#include "ddi/view_entries.h"
#include "stereo/stereo.h"

namespace
{

enum : uint32_t {
#define QX_ENTRY_INDEX(result, name, ...) kEntry_##name,
    D3D11DDI_DEVICEFUNCS_FIELDS(QX_ENTRY_INDEX)
#undef QX_ENTRY_INDEX
        kEntryCount
};
static_assert(kEntryCount == D3D11DDI_DEVICEFUNCS_ENTRIES);
static_assert(kEntry_pfnSetRenderTargets == 30 && kEntry_pfnFlush == 48 && kEntry_pfnDestroyDevice == 99);
static_assert(kEntry_pfnCopyStructureCount == 145);

constexpr const char *kEntryNames[kEntryCount] = {
#define QX_ENTRY_NAME(result, name, ...) #name,
    D3D11DDI_DEVICEFUNCS_FIELDS(QX_ENTRY_NAME)
#undef QX_ENTRY_NAME
};

constexpr bool CreatesObject(uint32_t index)
{
    const std::string_view name = kEntryNames[index];
    return name.starts_with("pfnCreate") || name.starts_with("pfnOpen");
}

// The entries with a result answer sizes or ResourceIsStagingBusy's BOOL
// (the same type as HRESULT here): FALSE, never a code that reads as TRUE.
template <typename R> R InvalidDeviceAnswer()
{
    if constexpr (std::is_same_v<R, SIZE_T>)
        return SIZE_T(0xFFFFFFFF);
    else if constexpr (!std::is_void_v<R>)
        return R(0);
}

// Entries where the runtime unbinds with a null handle.
constexpr bool UnbindsWithNull(uint32_t index)
{
    const std::string_view name = kEntryNames[index];
    return name == "pfnIaSetInputLayout" || name == "pfnIaSetIndexBuffer" || name.ends_with("SetShader") ||
           name.ends_with("SetShaderWithIfaces") || name == "pfnSetBlendState" ||
           name == "pfnSetDepthStencilState" || name == "pfnSetRasterizerState" ||
           name == "pfnSetRenderTargets";
}

// The handle check of one argument: the handle a creation entry fills, a
// binding that may be null, or an existing object.
template <uint32_t Index, typename A> bool AcceptArgument(Device10 *device, const A &arg)
{
    constexpr uint32_t kind = kHandleKind<std::remove_cv_t<A>>;
    if constexpr (kind == kObjectKindEnd)
        return true;
    else if constexpr (CreatesObject(Index))
        return d3d10AcceptCreation(device, arg.pDrvPrivate);
    else if constexpr (UnbindsWithNull(Index))
        return d3d10AcceptBinding(device, arg.pDrvPrivate, kind);
    else
        return d3d10AcceptObject(device, arg.pDrvPrivate, kind);
}

template <typename R> R ZeroAnswer()
{
    if constexpr (!std::is_void_v<R>)
        return R(0);
}

template <uint32_t Index, typename F> struct Placeholder;
template <uint32_t Index, typename R, typename... A>
struct Placeholder<Index, R(APIENTRY *)(D3D10DDI_HDEVICE, A...)> {
    static R APIENTRY Call(D3D10DDI_HDEVICE hDevice, A... args)
    {
        Device10 *device = CheckDeviceHandle(hDevice);
        if (!device)
            return InvalidDeviceAnswer<R>();
        if (!(AcceptArgument<Index>(device, args) && ...))
            return ZeroAnswer<R>();
        QX_D3D10_NOT_BUILT(kEntryNames[Index]);
        if constexpr (CreatesObject(Index))
            ReportDeviceError(device, E_NOTIMPL);
        return ZeroAnswer<R>();
    }
};

template <typename F> F EntryAt(const D3D11DDI_DEVICEFUNCS &table, uint32_t index)
{
    F entry;
    std::memcpy(&entry, reinterpret_cast<const uint8_t *>(&table) + index * sizeof(void *), sizeof entry);
    return entry;
}

// The stereo twin of a slot that only forwards: the own entry of the slot.
template <uint32_t Index, typename F> struct Twin;
template <uint32_t Index, typename R, typename... A>
struct Twin<Index, R(APIENTRY *)(D3D10DDI_HDEVICE, A...)> {
    static R APIENTRY Call(D3D10DDI_HDEVICE hDevice, A... args)
    {
        using F = R(APIENTRY *)(D3D10DDI_HDEVICE, A...);
        return EntryAt<F>(kDeviceFuncs10, Index)(hDevice, args...);
    }
};

constexpr void NullRecyclingEntries(D3D11DDI_DEVICEFUNCS &t)
{
    t.pfnCopyStructureCount = nullptr;
    t.pfnRecycleCommandList = nullptr;
    t.pfnRecycleCreateCommandList = nullptr;
    t.pfnRecycleDestroyCommandList = nullptr;
    t.pfnRecycleCreateDeferredContext = nullptr;
}

constexpr D3D11DDI_DEVICEFUNCS MakeNormal()
{
    D3D11DDI_DEVICEFUNCS t{};
#define QX_PLACEHOLDER(result, name, ...) t.name = Placeholder<kEntry_##name, decltype(t.name)>::Call;
    D3D11DDI_DEVICEFUNCS_FIELDS(QX_PLACEHOLDER)
#undef QX_PLACEHOLDER
#define QX_BUILT(name) t.pfn##name = name;
    D3D10_DEVICE_LEVEL_ENTRIES(QX_BUILT)
    D3D10_RESOURCE_ENTRIES(QX_BUILT)
    D3D10_VIEW_ENTRIES(QX_BUILT)
    D3D10_STATE_OBJECT_ENTRIES(QX_BUILT)
    D3D10_SHADER_ENTRIES(QX_BUILT)
    D3D10_STATE_ENTRIES(QX_BUILT)
    D3D10_DRAW_ENTRIES(QX_BUILT)
    D3D10_QUERY_ENTRIES(QX_BUILT)
#undef QX_BUILT
    NullRecyclingEntries(t);
    return t;
}

constexpr D3D11DDI_DEVICEFUNCS MakeStereo()
{
    const D3D11DDI_DEVICEFUNCS normal = MakeNormal();
    D3D11DDI_DEVICEFUNCS t{};
#define QX_TWIN(result, name, ...) t.name = Twin<kEntry_##name, decltype(t.name)>::Call;
    D3D11DDI_DEVICEFUNCS_FIELDS(QX_TWIN)
#undef QX_TWIN
#define QX_STEREO(name) t.pfn##name = Stereo##name;
    D3D10_STEREO_TWINS(QX_STEREO)
#undef QX_STEREO
    // The conversions reach the copies' twins, so the own copy entries.
    t.pfnResourceConvert = StereoResourceCopy;
    t.pfnResourceConvertRegion = StereoResourceCopyRegion;
    t.pfnRelocateDeviceFuncs = normal.pfnRelocateDeviceFuncs;
    t.pfnSetTextFilterSize = normal.pfnSetTextFilterSize;
    // The slots the normal table leaves empty stay empty.
    NullRecyclingEntries(t);
    return t;
}

// ---- DXGI -------------------------------------------------------------------------

constexpr DXGI_DDI_BASE_FUNCTIONS MakeDxgi()
{
    DXGI_DDI_BASE_FUNCTIONS t{};
    t.pfnPresent = DxgiPresent;
    t.pfnGetGammaCaps = DxgiGetGammaCaps;
    t.pfnSetDisplayMode = DxgiSetDisplayMode;
    t.pfnSetResourcePriority = DxgiSetResourcePriority;
    t.pfnQueryResourceResidency = DxgiQueryResourceResidency;
    t.pfnRotateResourceIdentities = DxgiRotateResourceIdentities;
    t.pfnBlt = DxgiBlt;
    return t;
}

} // namespace

const D3D11DDI_DEVICEFUNCS kDeviceFuncs10 = MakeNormal();
const D3D11DDI_DEVICEFUNCS kStereoDeviceFuncs10 = MakeStereo();
const DXGI_DDI_BASE_FUNCTIONS kDxgiFuncs10 = MakeDxgi();
// The stereo DXGI table: the present composes the eyes, the blit routes to
// the eye copies; the others are the normal entries.
const DXGI_DDI_BASE_FUNCTIONS kStereoDxgiFuncs10 = [] {
    DXGI_DDI_BASE_FUNCTIONS t = MakeDxgi();
    t.pfnPresent = StereoPresent;
    t.pfnBlt = StereoBlt;
    return t;
}();
void(APIENTRY *const kSetRenderTargets10)(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT, UINT,
                                          D3D10DDI_HDEPTHSTENCILVIEW) = SetRenderTargets10Form;
void(APIENTRY *const kStereoSetRenderTargets10)(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT,
                                                UINT, D3D10DDI_HDEPTHSTENCILVIEW) = StereoSetRenderTargets10Form;
