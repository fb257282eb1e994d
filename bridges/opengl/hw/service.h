#pragma once
// The service layer of the OpenGL driver: the D3DKMT thunks resolved by name
// at the driver's start, the adapter and the one kernel device the process
// shares, the runtime device callbacks over the thunks that the common
// layer's command manager calls, and the escapes to the kernel driver.
//
// Input policy: answers of the kernel driver are kept only as far as their
// records go; an escape answer is read from the fixed 40-byte record.
#include <cstdint>

#include "cm/cm.h"
#include "d3dkmthk.h"
#include "wire/control_records.h"
#include "wire/umd_adapter_info.h"
#include "windows.h"

struct __GlDriverRecord;

// The names the thunk table resolves, in order, with whether the load needs
// them (X(name, required)).
#define SVC_KMT_THUNKS(X)                                                                                    \
    X(D3DKMTCreateAllocation, 1)                                                                             \
    X(D3DKMTQueryResourceInfo, 1)                                                                            \
    X(D3DKMTOpenResource, 1)                                                                                 \
    X(D3DKMTDestroyAllocation, 1)                                                                            \
    X(D3DKMTSetAllocationPriority, 1)                                                                        \
    X(D3DKMTQueryAllocationResidency, 1)                                                                     \
    X(D3DKMTCreateDevice, 1)                                                                                 \
    X(D3DKMTDestroyDevice, 1)                                                                                \
    X(D3DKMTQueryAdapterInfo, 1)                                                                             \
    X(D3DKMTLock, 1)                                                                                         \
    X(D3DKMTUnlock, 1)                                                                                       \
    X(D3DKMTGetDisplayModeList, 1)                                                                           \
    X(D3DKMTSetDisplayMode, 1)                                                                               \
    X(D3DKMTGetMultisampleMethodList, 1)                                                                     \
    X(D3DKMTPresent, 1)                                                                                      \
    X(D3DKMTRender, 1)                                                                                       \
    X(D3DKMTOpenAdapterFromHdc, 1)                                                                           \
    X(D3DKMTOpenAdapterFromDeviceName, 1)                                                                    \
    X(D3DKMTCloseAdapter, 1)                                                                                 \
    X(D3DKMTGetSharedPrimaryHandle, 1)                                                                       \
    X(D3DKMTEscape, 1)                                                                                       \
    X(D3DKMTSetVidPnSourceOwner, 1)                                                                          \
    X(D3DKMTReleaseProcessVidPnSourceOwners, 1)                                                              \
    X(D3DKMTCreateOverlay, 1)                                                                                \
    X(D3DKMTUpdateOverlay, 1)                                                                                \
    X(D3DKMTFlipOverlay, 1)                                                                                  \
    X(D3DKMTDestroyOverlay, 1)                                                                               \
    X(D3DKMTWaitForVerticalBlankEvent, 1)                                                                    \
    X(D3DKMTSetGammaRamp, 1)                                                                                 \
    X(D3DKMTGetDeviceState, 1)                                                                               \
    X(D3DKMTCreateDCFromMemory, 1)                                                                           \
    X(D3DKMTDestroyDCFromMemory, 1)                                                                          \
    X(D3DKMTSetContextSchedulingPriority, 1)                                                                 \
    X(D3DKMTGetContextSchedulingPriority, 1)                                                                 \
    X(D3DKMTSetProcessSchedulingPriorityClass, 1)                                                            \
    X(D3DKMTGetProcessSchedulingPriorityClass, 1)                                                            \
    X(D3DKMTGetScanLine, 1)                                                                                  \
    X(D3DKMTChangeSurfacePointer, 0)                                                                         \
    X(D3DKMTSetQueuedLimit, 1)                                                                               \
    X(D3DKMTPollDisplayChildren, 1)                                                                          \
    X(D3DKMTInvalidateActiveVidPn, 1)                                                                        \
    X(D3DKMTCheckOcclusion, 1)                                                                               \
    X(D3DKMTWaitForIdle, 0)                                                                                  \
    X(D3DKMTCheckExclusiveOwnership, 1)                                                                      \
    X(D3DKMTSetDisplayPrivateDriverFormat, 1)                                                                \
    X(D3DKMTCreateContext, 1)                                                                                \
    X(D3DKMTDestroyContext, 1)                                                                               \
    X(D3DKMTCreateSynchronizationObject, 1)                                                                  \
    X(D3DKMTDestroySynchronizationObject, 1)                                                                 \
    X(D3DKMTWaitForSynchronizationObject, 1)                                                                 \
    X(D3DKMTSignalSynchronizationObject, 1)

// The thunk table: one entry per name (typed where this driver calls it),
// the two libraries and the runtime's context creation by name.
struct SvcKmtThunkTable {
#define SVC_THUNK_FIELD(name, required) decltype(&::name) name;
#define SVC_THUNK_PLAIN(name, required) FARPROC name;
    SVC_THUNK_FIELD(D3DKMTCreateAllocation, 1)
    SVC_THUNK_FIELD(D3DKMTDestroyAllocation, 1)
    SVC_THUNK_FIELD(D3DKMTCreateDevice, 1)
    SVC_THUNK_FIELD(D3DKMTDestroyDevice, 1)
    SVC_THUNK_FIELD(D3DKMTQueryAdapterInfo, 1)
    SVC_THUNK_FIELD(D3DKMTLock, 1)
    SVC_THUNK_FIELD(D3DKMTUnlock, 1)
    SVC_THUNK_FIELD(D3DKMTRender, 1)
    SVC_THUNK_FIELD(D3DKMTPresent, 1)
    SVC_THUNK_FIELD(D3DKMTOpenAdapterFromHdc, 1)
    SVC_THUNK_FIELD(D3DKMTCloseAdapter, 1)
    SVC_THUNK_FIELD(D3DKMTEscape, 1)
    SVC_THUNK_FIELD(D3DKMTSetQueuedLimit, 1)
    SVC_THUNK_FIELD(D3DKMTCreateContext, 1)
    SVC_THUNK_FIELD(D3DKMTDestroyContext, 1)
    SVC_THUNK_FIELD(D3DKMTCreateSynchronizationObject, 1)
    SVC_THUNK_FIELD(D3DKMTDestroySynchronizationObject, 1)
    SVC_THUNK_FIELD(D3DKMTWaitForSynchronizationObject, 1)
    SVC_THUNK_FIELD(D3DKMTSignalSynchronizationObject, 1)
    SVC_THUNK_FIELD(D3DKMTGetSharedPrimaryHandle, 1)
    SVC_THUNK_FIELD(D3DKMTQueryResourceInfo, 1)
    SVC_THUNK_FIELD(D3DKMTOpenResource, 1)
    SVC_THUNK_FIELD(D3DKMTGetDisplayModeList, 1)
    SVC_THUNK_FIELD(D3DKMTSetDisplayMode, 1)
    SVC_THUNK_FIELD(D3DKMTSetVidPnSourceOwner, 1)
#undef SVC_THUNK_FIELD
    FARPROC entries[51]; // every name in table order, as resolved
    HMODULE thunkLibrary;
    HMODULE openGlLibrary;
    FARPROC wglCreateLayerContext;
};
extern SvcKmtThunkTable svcKmtThunkTable;

// Process-wide words of the service layer.
struct SvcGlobals {
    uint32_t useProxyLibrary;   // "QxGDW_OGL_QXUMWRAP"
    uint32_t multiAdapter;      // more than one adapter was opened on the vendor path
    uint32_t adapterWords[3];   // adapter record bytes 160, 164, 168 (logged, never acted on)
    uint32_t adapterOpen;       // set once the device exists
    uint32_t debugSwitch;       // osDebugPrint prints only while it is on
    uint32_t flushEveryCommit;  // the OpenGL build's commit flushes at once
    uint32_t deviceIdWord;      // the adapter's device-ID word, copied at device set-up
};
extern SvcGlobals svcGlobals;

// The OpenGL command-manager record: the common layer's command-manager head
// (contexts with their buffers and lists, the runtime callbacks the service
// layer fills over the thunks, the fence hooks) with what the OpenGL driver
// keeps beside it.
struct __GlCmGpuContext {
    __CmContext context;
    uint8_t *workBuffer; // 100,000 bytes
    void *listHeads[2][2];
    uint32_t *perGpuBlock; // of the attached hardware context: {valid, flag, ...}
};
inline constexpr uint32_t kGlCmWorkBufferBytes = 100000;
inline constexpr uint32_t kGlCmDumpPathChars = 260;

// The stereo output the display is set to: how the right eye's image goes
// into each flipped frame. Mode 0 none; 1 side by side (the right eye from
// its origin at the offsets, the left edge at half the width when both are
// 0); 3 line interleaved (odd rows the right eye's); 2 and the others column
// interleaved (odd columns the right eye's).
struct __GlStereoOutput {
    uint32_t mode;
    int32_t offsetX, offsetY;
};

struct __GlCmRecord {
    __CmDevice head;
    __CmHook hook;                     // answers the head's requests (the command callback)
    D3DDDI_DEVICECALLBACKS callbacks;  // over the thunks
    uint32_t dumpSwitch;
    D3DKMT_HANDLE adapter, device;
    uint32_t id;
    uint32_t attached;
    uint32_t driverWide;
    uint32_t gpuCount;
    __GlCmGpuContext gpu[kCmMaxContexts];
    uint32_t currentGpu;
    void *attachedHw;                  // the hardware device attached (a __GlHwDevice)
    void *fenceMemory[kCmMaxContexts]; // with the allocation manager only
    uint32_t firstWord;                // a device context or the batch hook's answer
    uint32_t driverWord;
    uint32_t gpuMask;
    char dumpDirectory[kGlCmDumpPathChars + 1];
    __GlDriverRecord *driverRecord;
    uint32_t syncSurfaceId;            // registered sync surface, 0 none
    // Two GPU contexts: the flip context (the head's present context) with
    // one flip synchronisation object per GPU context (the head's context
    // objects), and the quad-buffer and flip-ready flags.
    uint32_t quadBuffer, flipReady;
    const __GlStereoOutput *stereoOutput; // while the display shows stereo, else null
};

inline __GlCmRecord *svcRecordOf(__CmDevice *head)
{
    return reinterpret_cast<__GlCmRecord *>(head); // the head is the record's first member
}

// Thunks and adapter.
uint32_t svcLoadKmtThunks();
uint32_t svcUnloadKmtThunks();
uint32_t svcOpenAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info);
int32_t svcOpenVendorAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info);
int32_t svcOpenPrimaryAdapter(__GlDriverRecord *record, QxgmUmdAdapterInfo *info);
void svcCloseAdapter();
NTSTATUS svcSetPresentLimit(uint32_t limit, const __GlDriverRecord *record);
// Opens (or makes, unowned) the two named mutexes of exclusive mode; E_FAIL
// when either is missing.
HRESULT svcCheckExclusiveMode(__GlDriverRecord *record);
// The record svcOpenAdapter opened (null before and after).
__GlDriverRecord *svcOpenedRecord();
// Takes (1) or gives back (0) exclusive ownership of the opened record's
// video-present source under the two mutexes (desktop composition off while
// owned on Windows 7); 0, the kernel's status, or E_FAIL when the exclusive
// mutex is held elsewhere or the caller did not own the source.
HRESULT svcSetExclusiveMode(__GlCmRecord *record, uint32_t take);
// Sets the display mode with the primary allocation: progressive scan-out
// when the source offers a mode at least width x height, interlaced when it
// offers none; the kernel's status.
NTSTATUS svcGetDisplayModeList(__GlCmRecord *record, D3DKMT_HANDLE primary, uint32_t width, uint32_t height);
// The present-queue limit of the record's kernel device.
NTSTATUS svcSetQueuedLimit(__GlCmRecord *record, uint32_t limit);

// Escapes: the request's record goes to the kernel driver through the escape
// thunk, named by the record's adapter, device and GPU context.
HRESULT svcEscape(const __CilEscapeRequest *request);
uint32_t svcEscapeCode16or17(__GlCmRecord *record, uint32_t start);
// Code 0x8000000: 1 with result words 0-3 copied out, 0 when the escape
// fails or answers two zero words. Codes 6 and 7: every GPU context in turn,
// 0 at the first failure.
uint32_t svcQueryEscape8000000(__GlCmRecord *record, uint32_t argument, uint32_t results[4]);
uint32_t svcEscapeCode6(__GlCmRecord *record, uint32_t argument);
uint32_t svcEscapeCode7(__GlCmRecord *record, uint32_t argument);
uint32_t svcQueryEscape23(__GlCmRecord *record);
uint32_t svcQueryEscape24(__GlCmRecord *record);
void svcQueryEscape25(__GlCmRecord *record, uint32_t *entryCount, uint32_t *entrySize);
uint32_t svcQueryGpuCount(__GlCmRecord *record);

// The back end's present record: window, source allocation, kernel context,
// flip interval, sub-rectangles and flags at their word places.
struct SvcPresentRecord {
    HWND window;                // word 0
    D3DKMT_HANDLE source;       // word 1
    HANDLE context;             // word 2
    uint32_t words3to6[4];
    uint32_t flipInterval;      // word 7
    uint32_t words8to11[4];
    uint32_t subRectCount;      // word 12
    const RECT *subRects;       // word 13
    uint32_t flags;             // word 14
};
#if defined(__i386__)
static_assert(sizeof(SvcPresentRecord) == 15 * 4, "fifteen words");
#endif
// Blt, Flip and Rotate: the only request bits that reach the kernel.
inline constexpr uint32_t kSvcPresentFlagMask = 0x2005;
// The present through the process's kernel device; the thunk's status.
NTSTATUS svcPresent(const SvcPresentRecord *present);

// The record's GPU contexts through the common layer's command manager:
// one kernel context per GPU (engine affinity i + 1), buffers of the
// process sizes unless the thunk library is used, the shared-lock record
// (class 1 code 20) while adapter byte 160 is 0, and with two GPUs the flip
// context and its synchronisation objects. 1, or 0 at the first failure
// (what was made stays for svcDestroyContexts).
uint32_t svcCreateFlipContext(__GlCmRecord *record);
// Destroys every GPU context with its synchronisation objects, then the
// flip context; the status of the last destroy.
HRESULT svcDestroyContexts(__GlCmRecord *record);
// A mutex on the device (initially free); 0 on failure.
D3DKMT_HANDLE svcCreateSyncObject(__GlCmRecord *record);
// The process-wide multiplier of the buffer sizes (1; 4 for one profile).
extern uint32_t svcBufferMultiplier;
inline constexpr uint32_t kSvcCommandBufferBytes = 65536;
inline constexpr uint32_t kSvcAllocationListEntries = 4096;
inline constexpr uint32_t kSvcPatchListEntries = 16384;

// A source's shared primary as a device opened it: its global handle, the
// allocation count, the open's resource handle and the open descriptions
// (one per allocation, holding the allocation handles, followed by the
// kernel driver's private data).
inline constexpr uint32_t kSvcMaxAllocations = 51;
struct __SvcPrimary {
    D3DKMT_HANDLE globalHandle; // 0: asked for the record's source
    uint32_t allocationCount;
    D3DKMT_HANDLE resource;
    D3DDDI_OPENALLOCATIONINFO *descriptions;
};
// Opens the shared primary (its handle first, unless the record holds one);
// E_FAIL when the source has none, the kernel's status or E_OUTOFMEMORY.
HRESULT mmAllocPrimary(__GlCmRecord *record, __SvcPrimary *primary);
// Gives the open back (the resource's destruction) and frees the descriptions.
HRESULT mmFreePrimary(__SvcPrimary *primary, __GlCmRecord *record);

// The current GPU context's write offset (bytes from the buffer start) as
// the split offset of the next patch entries; the context.
__CmContext *cmMarkWritePosition(__CmDevice *head);

// Synchronisation between GPU contexts: {0, A, B}: B waits for what A was
// given so far; {1, flags, context, object}: signal (flags bit 0) or wait on
// the GPU context's kernel context (the flip context with bit 1), the
// object being the flip object of GPU context 'object' (bit 2) or the handle
// 'object' points to. 0, or 1 on failure (printed).
struct __GlSyncRequest {
    uint32_t operation;
    uint32_t word1, word2;
    uintptr_t word3;
};
uint32_t __glHwWaitSignalSync(__GlCmRecord *record, const __GlSyncRequest *request);
// Fills the record's runtime callbacks over the thunks.
void svcFillDeviceCallbacks(__GlCmRecord *record);
