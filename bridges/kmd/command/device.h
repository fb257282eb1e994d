#pragma once
// Devices and contexts: the records DxgkDdiCreateDevice and
// DxgkDdiCreateContext make, the state owners that tell the submission code
// where a context's engine state lives, and the allocation references a
// device holds; and the stereo group of the adapter context
// (QxgmAdapter::Stereo). The adapter's list of open devices is the core's
// (QxgmAdapter::Devices, DeviceCount); this area alone links and unlinks it.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;
struct QxgmDevice;

constexpr ULONG QXGM_MAX_LINKS = 4;

// The stereo group of the adapter context (QxgmAdapter::Stereo): the stereo
// display options read at every device creation, the sync output held while
// a device exists, the eye flips of the interrupt routine, and the two
// tracked eye surfaces whose last patched addresses Render and Patch keep.
constexpr ULONG QXGM_STEREO_SYNC_SELECTORS = 4;
struct QxgmStereoSurfaces {
    PVOID Surface[2]; // left-eye, right-eye allocations
    ULONG AddressLow[2], AddressHigh[2];
};
// Stereo display types ("QxGDW_StereoDisplayType").
constexpr ULONG QXGM_STEREO_DUAL_OUTPUT = 15;
constexpr ULONG QXGM_STEREO_FRAME_SEQUENTIAL = 16; // with a sync output
// The sync output: bit 4 of the selector's register, written keeping 0xED.
constexpr UCHAR QXGM_STEREO_SYNC_ON = 0x10;
constexpr UCHAR QXGM_STEREO_SYNC_KEEP = 0xED;
struct QxgmStereoSyncRegister {
    UCHAR Group, Index;
};
// The sync-output register of a selector (its low two bits).
QxgmStereoSyncRegister QxgmStereoSyncRegisterOf(ULONG selector);

struct QxgmStereoState {
    BOOLEAN Enabled;
    ULONG Type;         // 15 dual output, 16 frame-sequential with a sync output
    ULONG ForceVSyncOn; // "QxGDW_ForceVSyncOn"
    ULONG SyncSelector[2];
    UCHAR SyncSaved[QXGM_STEREO_SYNC_SELECTORS]; // the sync-output register as it was, per selector
    ULONGLONG FrameCount[2];
    QxgmStereoSurfaces Surfaces;
};

// Where an owner's engine state is kept. A context's own owner has key 0;
// the private interface creates the others on the device.
struct QxgmStateOwner {
    ULONG Key;
    ULONG Initialised;
    ULONG StateHandle;  // non-zero once the private interface assigned a state block
    ULONG StateAddress; // GPU address of the owner's engine state
    ULONG NodeOrdinal;
    ULONG EngineAffinity;
    QxgmStateOwner *Next;
    // The allocation a state-block patch made the owner's state; its
    // destruction takes the role (and the address) away.
    const struct QxgmAllocation *StateAllocation;
};

// Node of the device's list of the allocations it references (the
// allocation DDIs create them).
struct QxgmDeviceAllocationRef;

struct QxgmDevice {
    QxgmAdapter *Adapter;
    HANDLE ProcessId; // the creating process
    ULONG Index;      // 0xFFFFFFFF until something assigns one
    ULONG Flags;      // bit 0: sharing allowed
    ULONG AllocationRefCount;
    QxgmDeviceAllocationRef *AllocationRefHead;
    QxgmDeviceAllocationRef *AllocationRefTail;
    QxgmStateOwner *StateOwners;
    struct QxgmContext *Contexts; // the device's contexts, by NextInDevice
    HANDLE KernelDevice;
    // Read-only mappings in the creating process: each linked adapter's
    // fence page (by link index), the statistics record and the 64-byte
    // shared buffer.
    PVOID FencePageUser[QXGM_MAX_LINKS];
    PMDL FencePageMdl[QXGM_MAX_LINKS];
    PVOID CounterPageUser;
    PMDL CounterPageMdl;
    PVOID SharedPageUser;
    PMDL SharedPageMdl;
    ULONG HasMappedSurface;    // the device holds a video region of the private interface
    ULONG MappedSurfaceSlot;   // which one
    QxgmDevice *NextOnAdapter; // the adapter's list of open devices
    // Words of the private interface's device records: a status word, the
    // first chip class's shared-page word, and a block the caller fills.
    ULONG Status;
    ULONG Gen1SharedPageWord;
    UCHAR Block[32];
};

constexpr ULONG QXGM_DEVICE_SHARING_ALLOWED = 0x1;

struct QxgmContext {
    QxgmDevice *Device;
    ULONG NodeOrdinal;
    ULONG EngineAffinity; // minus 1: link index of the adapter that renders for it
    QxgmStateOwner OwnState;
    ULONG RenderCount;
    ULONG Progress[2]; // the private interface's progress words (equal: caught up)
    QxgmContext *NextInDevice;
};

// Context sizes reported to the graphics kernel.
constexpr UINT QXGM_DMA_BUFFER_SIZE = 0x5000;
constexpr UINT QXGM_DMA_BUFFER_PRIVATE_DATA_SIZE = 256;
constexpr UINT QXGM_GDI_ALLOCATION_LIST_SIZE = 256;
constexpr UINT QXGM_ALLOCATION_LIST_SIZE = 1280;
constexpr UINT QXGM_PATCH_LOCATION_LIST_SIZE = 2560;

NTSTATUS APIENTRY DxgkDdiCreateDevice(const HANDLE hAdapter, DXGKARG_CREATEDEVICE *pCreateDevice);
NTSTATUS APIENTRY DxgkDdiDestroyDevice(const HANDLE hDevice);
NTSTATUS APIENTRY DxgkDdiCreateContext(const HANDLE hDevice, DXGKARG_CREATECONTEXT *pCreateContext);
NTSTATUS APIENTRY DxgkDdiDestroyContext(const HANDLE hContext);
// The routine of the DDI slots that have nothing to do.
NTSTATUS APIENTRY QxgmDoNothing();

QxgmStateOwner *QxgmFindStateOwner(QxgmContext *context, ULONG key);
// FALSE unless the listed allocation can hold the engine's state image and
// belongs to the owner's process; once it is placed, it is the owner's state.
BOOLEAN QxgmSetStateAllocation(QxgmAdapter *adapter, QxgmContext *context, QxgmStateOwner *owner,
                               const DXGK_ALLOCATIONLIST *entry);
// The submission must not take a freed owner's state for current: forgets
// the last state owner when its state handle is this one.
VOID QxgmForgetStateHandle(QxgmAdapter *adapter, ULONG stateHandle);
// Takes the device off every allocation it references and frees the references.
VOID QxgmReleaseAllocationRefs(QxgmDevice *device);
// The stereo display options, read at every device creation.
VOID QxgmReadStereoOptions(QxgmAdapter *adapter);
