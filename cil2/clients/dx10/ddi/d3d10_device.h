#pragma once
// The Direct3D 10 driver's adapter and device records, the configuration
// values of the chip families it tells apart, and the routines that make and
// unmake adapters and devices.
//
// The runtime gives one block of private device memory per device, sized by
// CalcPrivateDeviceSize, which holds in this order: the Device10 block, the
// first command-buffer context, the HardwareDevice10 object and the
// common-layer device; with two or more GPUs the multi-GPU record follows.
// Each record has a fixed reservation (checked at compile time), so the size
// the runtime is told stays the same while later work fills the records.
//
// Input policy: adapter and device handles from the runtime are accepted only
// when the live-object registry lists them with their kind and their tag
// word is right (the registry stands for the platform's pointer probes); a
// null open record, count or data pointer is E_INVALIDARG with nothing
// written; the kernel driver's adapter record is asked into a zeroed buffer
// whose failed query leaves it zero; its words at bytes 160-171, which only a
// chip simulator fills, are never called or used (a non-zero one is logged);
// no address from a kernel answer is written through except the 64-byte
// shared block that escape {1, 20} names.
#include <cstdint>

#include "cm/cm.h"
#include "d3d10umddi.h"
#include "ddi/frame_stats.h"
#include "ddi/state_shadow.h"
#include "profile/profile_db.h"
#include "profile/profile_table.h"
#include "stereo/stereo_state.h"
#include "util/live_objects.h"
#include "wire/shared_state_record.h"
#include "wire/umd_adapter_info.h"

struct HardwareDevice10;

inline constexpr uint32_t kAdapter10Tag = 0x41444141;   // "AADA"
inline constexpr uint32_t kDevice10Tag = 0x56454441;    // "ADEV"
inline constexpr uint32_t kCommandListTag = 0x54534C41; // "ALST"
inline constexpr uint32_t kAdapterSettingCount = 8;
inline constexpr uint32_t kClientD3D10 = 0xA0000;

// The fixed reservations of the private device memory.
inline constexpr uint32_t kDevice10Bytes = 20496;
inline constexpr uint32_t kContext10Bytes = 544;
inline constexpr uint32_t kHardwareDevice10Bytes = 6384;
inline constexpr uint32_t kCilDevice10Bytes = 6896;
inline constexpr uint32_t kMultiGpu10Bytes = 304;

// Private device memory for a GPU count: one context with one GPU, a second
// context's reserve and the multi-GPU record with two or more.
constexpr uint32_t d3d10PrivateDeviceSize(uint32_t gpus)
{
    return gpus <= 1 ? gpus * 544 + 33776 : gpus * 1088 + 34080;
}
static_assert(d3d10PrivateDeviceSize(1) ==
              kDevice10Bytes + kContext10Bytes + kHardwareDevice10Bytes + kCilDevice10Bytes);
static_assert(d3d10PrivateDeviceSize(2) == kDevice10Bytes + 2 * kContext10Bytes + kHardwareDevice10Bytes +
                                               kCilDevice10Bytes + kMultiGpu10Bytes + 2 * kContext10Bytes);

// The configuration of the chip families, by PCI device ID (cil2/wire's
// device-ID sets): the block of 16 IDs refused on the 10.1 interface, the
// block of 16 whose caps are the extended ones, and the high bytes of the
// families a device may be created on.
struct D3D10ChipConfig {
    uint16_t excludedFromTenOne; // compared OR-ed with 0xF
    uint16_t extendedCaps;       // compared OR-ed with 0xF
    uint8_t supportedHighBytes[3];
};
extern const D3D10ChipConfig kD3D10ChipConfig;

// Opened by OpenAdapter10 or OpenAdapter10_2.
enum : uint32_t {
    kOpenKind10 = 0,
    kOpenKind10_2 = 2,
};

struct Adapter10 {
    uint32_t Interface;
    uint32_t Version;
    D3D10DDI_HRTADAPTER hRTAdapter;
    __CilAppProfile *profile; // owned
    uint32_t settings[kAdapterSettingCount];
    const D3D10DDI_ADAPTERCALLBACKS *callbacks;
    uint32_t gpuCount;
    uint32_t openKind;
    uint32_t deviceIdWord; // PCI device ID | 0xF
    uint32_t tag;          // kAdapter10Tag
};
#if defined(__i386__)
static_assert(sizeof(Adapter10) == 68, "the adapter object is seventeen words");
#endif

// The adapter's allocation: the object, then its registry link.
struct Adapter10Block {
    Adapter10 adapter;
    DrvLiveObject live;
};


struct Device10Words {
    // The command manager's head: adapter, DDI level and runtime version (its
    // two front-end words), the runtime device and adapter handles, the
    // device callbacks (the copy below), the contexts.
    __CmDevice cm;
    uint8_t *kernelDeviceData;          // 32 bytes in the common-layer device (escape {1, 21})
    const __CilAppProfile *profile;     // the adapter's, not owned
    QxgmSharedStateRecord *sharedBlock; // escape {1, 20}'s answer, or null

    uint32_t Interface; // as the runtime passed it
    const D3D10DDI_CORELAYER_DEVICECALLBACKS *coreCallbacks;
    const DXGI_DDI_BASE_CALLBACKS *dxgiCallbacks;
    D3D10DDI_HRTCORELAYER hRTCoreLayer;
    const void *currentFuncs; // the driver's normal or stereo table, or the runtime's relocated one
    DdiStateShadow shadow;
    StereoState stereo;
    HardwareDevice10 *hw;
    QxgmUmdAdapterInfo adapterInfo;
    uint32_t tag; // kDevice10Tag, directly after the adapter-information copy
    // The one-dimensional texture substitution: pixel shader-resource
    // slots holding a view of a substituted texture, the application's
    // constant buffers while a companion holds their slot (by slot, of the
    // 15), the constant-buffer slots holding a companion, and the switch
    // (nonzero enables the substitution; nothing sets it).
    struct {
        uint32_t pixelMask[4];
        void *savedConstantBuffers[16];
        uint32_t overrideMask[4];
        uint32_t substitutionSwitch;
    } tex1d;

    // The driver's own words.
    D3DDDI_DEVICECALLBACKS runtimeCallbacks;
    uint32_t secondContextFromHeap; // contexts[1] came from the private heap
    uint32_t openedSent;            // escape {1, 14} succeeded: {1, 15} is owed
    uint32_t hwCreated;             // the hardware device's initialisation ran
    DrvObjectSet objects;           // the objects handed to the runtime, by kind (ddi/handles.h)
    // g_FeatureLevel and g_ExtendedFormatList as this device's creation left
    // them: its format questions answer from these.
    uint32_t formatLevel;
    uint32_t formatVariant;
    uint32_t presentCount; // present callbacks made
    FrameStats10 frameStats;
    DrvLiveObject live;
};

struct Device10 : Device10Words {
    uint8_t reserve[kDevice10Bytes - sizeof(Device10Words)];
};
static_assert(sizeof(Device10) == kDevice10Bytes, "the device block keeps its reservation");
static_assert(sizeof(__CmContext) <= kContext10Bytes, "a context fits its reservation");

inline Adapter10 *AdapterOf(const Device10 *device)
{
    return static_cast<Adapter10 *>(device->cm.adapter);
}

// DDI levels (the first front-end word of the head).
enum : uint32_t {
    kDdiLevel10 = 0xA0001,
    kDdiLevel10_1 = 0xA0002,
    kDdiLevel11 = 0xB000A,
};
inline uint32_t d3d10DdiLevel(const Device10 *device)
{
    return device->cm.frontEndWords[0];
}

// Process-wide words of the last device creation.
extern uint32_t g_FeatureLevel;
extern uint32_t g_ExtendedFormatList;
extern uint32_t g_SimulatorHooks[3];

// The profile record's data words the driver reads (record word N of the
// profile is data word N - 7).
enum : uint32_t {
    kProfFlagsWord = 1,       // bits 4 and 19 reach the compiler
    kProfWorkaroundWord = 3,  // bit 0: indexed draws' start-index clamp
    kProfMultisampleWord = 5, // bit 0: one quality level at the 10.1 level
    kProfLinkedGpuWord = 11,  // bits 0-1 linked mode, bit 2 multi-GPU flag
};
uint32_t d3d10ProfileId(const __CilAppProfile *profile);
uint32_t d3d10ProfileWord(const __CilAppProfile *profile, uint32_t index);

// Asks the adapter information into a zeroed buffer (zero again when the
// query fails) and logs the simulator words at bytes 160-171 when one is not
// zero; they are never used.
void d3d10QueryAdapterInfo(const Adapter10 *adapter, QxgmUmdAdapterInfo *info);
uint32_t d3d10SimulatorWord(const QxgmUmdAdapterInfo *info, uint32_t index);

// ---- Exports and adapter functions ----------------------------------------------

extern "C" __attribute__((visibility("default"))) HRESULT APIENTRY
OpenAdapter10(D3D10DDIARG_OPENADAPTER *open);
extern "C" __attribute__((visibility("default"))) HRESULT APIENTRY
OpenAdapter10_2(D3D10DDIARG_OPENADAPTER *open);
// The module entry (the shared object's entry address, not an export).
extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID);

SIZE_T APIENTRY CalcPrivateDeviceSize(D3D10DDI_HADAPTER hAdapter,
                                      const D3D10DDIARG_CALCPRIVATEDEVICESIZE *args);
HRESULT APIENTRY CreateDevice(D3D10DDI_HADAPTER hAdapter, D3D10DDIARG_CREATEDEVICE *args);
HRESULT APIENTRY CloseAdapter(D3D10DDI_HADAPTER hAdapter);
HRESULT APIENTRY GetSupportedVersions(D3D10DDI_HADAPTER hAdapter, UINT32 *entries, UINT64 *versions);
HRESULT APIENTRY GetCaps(D3D10DDI_HADAPTER hAdapter, const D3D10_2DDIARG_GETCAPS *caps);
Adapter10 *CheckAdapterHandle(D3D10DDI_HADAPTER hAdapter);

inline constexpr uint32_t kSupportedVersionCount = 12;
extern const UINT64 kSupportedVersions[kSupportedVersionCount];

// ---- Devices ----------------------------------------------------------------------

HRESULT InitDevice10(Device10 *device, Adapter10 *adapter, D3D10DDIARG_CREATEDEVICE *args);
void ReleaseDevice10(Device10 *device);
// The device block, or null when the handle is not a live device.
Device10 *CheckDeviceHandle(D3D10DDI_HDEVICE hDevice);
// Reports a failure of an entry that returns nothing through the runtime's
// set-error callback.
void ReportDeviceError(Device10 *device, HRESULT status);
// A class 1 escape of the device: a zeroed 40-byte record {1, code,
// argument}; the first context's handle unless kEscapeNoContext; the result
// word of the kernel's answer into *result when given.
enum : uint32_t {
    kEscapeHardwareAccess = 1,
    kEscapeNoContext = 2,
};
HRESULT d3d10DeviceEscape(Device10 *device, uint32_t code, uint32_t argument, uint32_t flags,
                          uint32_t *result);

// The user profile file of the adapter settings: stores its wide name
// "QxUserApp.cfg" when name is given and returns the settings descriptor
// (the eight setting ids 0, 1, 2, 3, 7, 10, 11, 13, kind word 0x10100).
const __CilSettingDescriptor *profUserFileDescriptor(const WCHAR **name);

// The stereo set-up that follows a successful creation: with the stereo
// option on, the stereo record's pools and settings (stereo/twins.cpp).
HRESULT StereoInitDevice(D3D10DDIARG_CREATEDEVICE *args);

// ---- Function tables ------------------------------------------------------------

extern const D3D11DDI_DEVICEFUNCS kDeviceFuncs10;
extern const D3D11DDI_DEVICEFUNCS kStereoDeviceFuncs10;
extern const DXGI_DDI_BASE_FUNCTIONS kDxgiFuncs10;
extern const DXGI_DDI_BASE_FUNCTIONS kStereoDxgiFuncs10;
// The 10 forms of SetRenderTargets that entry 30 takes at the 10.0 and 10.1
// levels.
extern void(APIENTRY *const kSetRenderTargets10)(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *, UINT,
                                                 UINT, D3D10DDI_HDEPTHSTENCILVIEW);
extern void(APIENTRY *const kStereoSetRenderTargets10)(D3D10DDI_HDEVICE, const D3D10DDI_HRENDERTARGETVIEW *,
                                                       UINT, UINT, D3D10DDI_HDEPTHSTENCILVIEW);

// Logs "QxD3D10: name (not built yet)" once per call site.
void d3d10NotBuilt(const char *name);
#define QX_D3D10_NOT_BUILT(name)                                                                             \
    do {                                                                                                     \
        static bool logged;                                                                                  \
        if (!logged) {                                                                                       \
            logged = true;                                                                                   \
            d3d10NotBuilt(name);                                                                             \
        }                                                                                                    \
    } while (0)
