#pragma once
// The display miniport interface of the graphics kernel: the entry table a
// miniport registers (DDI version 0x2005), the callbacks the graphics kernel
// hands it at start, the records of the lifecycle calls and DxgkInitialize.
// Only what the drivers of this suite pass and rely on is declared.
#include <stddef.h>
#include <ntddk.h>

#define DXGKDDI_INTERFACE_VERSION_VISTA 0x1052
#define DXGKDDI_INTERFACE_VERSION_VISTA_SP1 0x1053
#define DXGKDDI_INTERFACE_VERSION_WIN7 0x2005
#define DXGKDDI_INTERFACE_VERSION DXGKDDI_INTERFACE_VERSION_WIN7

#ifndef STATUS_REVISION_MISMATCH
#define STATUS_REVISION_MISMATCH ((NTSTATUS)0xC0000059L)
#endif

// ---------------------------------------------------------------------------
// Resource lists and interfaces, as the graphics kernel hands them over.

#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CM_RESOURCE_MEMORY_BAR 0x0080
#define CM_RESOURCE_PORT_IO 0x0001

#pragma pack(push, 4)
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic, Memory, Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG_PTR Affinity;
        } Interrupt;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16, "partial resource descriptor");

typedef struct _CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PCIBus = 5 } INTERFACE_TYPE;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

typedef VOID(NTAPI *PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID(NTAPI *PINTERFACE_DEREFERENCE)(PVOID Context);
typedef struct _INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

// ---------------------------------------------------------------------------
// Records of the lifecycle calls.

typedef struct _DXGK_START_INFO {
    ULONG RequiredDmaQueueEntry;
    GUID AdapterGuid;
} DXGK_START_INFO, *PDXGK_START_INFO;

typedef struct _DXGK_DEVICE_INFO {
    PVOID MiniportDeviceContext;
    PDEVICE_OBJECT PhysicalDeviceObject;
    UNICODE_STRING DeviceRegistryPath; // the adapter's driver key
    PCM_RESOURCE_LIST TranslatedResourceList;
    LARGE_INTEGER SystemMemorySize;
    PHYSICAL_ADDRESS HighestPhysicalAddress;
    PHYSICAL_ADDRESS AgpApertureBase;
    SIZE_T AgpApertureSize;
    PVOID DockingState;
} DXGK_DEVICE_INFO, *PDXGK_DEVICE_INFO;

typedef struct _LINKED_DEVICE {
    ULONG ChainUid;
    ULONG NumberOfLinksInChain;
    BOOLEAN LeadLink;
} LINKED_DEVICE, *PLINKED_DEVICE;

typedef enum _DXGK_CHILD_STATUS_TYPE {
    StatusUninitialized = 0,
    StatusConnection = 1,
    StatusRotation = 2,
} DXGK_CHILD_STATUS_TYPE;

typedef struct _DXGK_CHILD_STATUS {
    DXGK_CHILD_STATUS_TYPE Type;
    ULONG ChildUid;
    union {
        struct {
            BOOLEAN Connected;
        } HotPlug;
        struct {
            UCHAR Angle;
        } Rotation;
    };
} DXGK_CHILD_STATUS, *PDXGK_CHILD_STATUS;

// Spaces of DxgkCbReadDeviceSpace / DxgkCbWriteDeviceSpace.
#define DXGK_WHICHSPACE_CONFIG 0x00000004
#define DXGK_WHICHSPACE_ROM 0x00000006
#define DXGK_WHICHSPACE_MCH 0x80000000
#define DXGK_WHICHSPACE_BRIDGE 0x80000001

typedef enum _DXGK_SERVICES {
    DxgkServicesAgp = 0,
    DxgkServicesDebugReport = 1,
    DxgkServicesTimedOperation = 2,
} DXGK_SERVICES;

typedef enum _DXGK_INTERRUPT_TYPE {
    DXGK_INTERRUPT_DMA_COMPLETED = 1,
    DXGK_INTERRUPT_DMA_PREEMPTED = 2,
    DXGK_INTERRUPT_CRTC_VSYNC = 3,
    DXGK_INTERRUPT_DMA_FAULTED = 4,
} DXGK_INTERRUPT_TYPE;

typedef struct _DXGKARGCB_NOTIFY_INTERRUPT_DATA {
    DXGK_INTERRUPT_TYPE InterruptType;
    union {
        struct {
            UINT SubmissionFenceId;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaCompleted;
        struct {
            UINT PreemptionFenceId;
            UINT LastCompletedFenceId;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaPreempted;
        struct {
            UINT FaultedFenceId;
            NTSTATUS Status;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaFaulted;
        struct {
            UINT VidPnTargetId;
            PHYSICAL_ADDRESS PhysicalAddress;
        } CrtcVsync;
        UINT Reserved[16];
    };
} DXGKARGCB_NOTIFY_INTERRUPT_DATA, *PDXGKARGCB_NOTIFY_INTERRUPT_DATA;

// ---------------------------------------------------------------------------
// Callbacks of the graphics kernel (DXGKRNL_INTERFACE).

typedef VOID(NTAPI *PDXGK_PROTECTED_CALLBACK)(PVOID ProtectedCallbackContext, NTSTATUS ProtectionStatus);
typedef BOOLEAN(NTAPI *PKSYNCHRONIZE_ROUTINE)(PVOID SynchronizeContext);

typedef NTSTATUS(NTAPI *PDXGKCB_EVAL_ACPI_METHOD)(HANDLE DeviceHandle, ULONG DeviceUid, PVOID AcpiInputBuffer,
                                                  ULONG AcpiInputSize, PVOID AcpiOutputBuffer,
                                                  ULONG AcpiOutputSize);
typedef NTSTATUS(NTAPI *PDXGKCB_GET_DEVICE_INFORMATION)(HANDLE DeviceHandle, PDXGK_DEVICE_INFO DeviceInfo);
typedef NTSTATUS(NTAPI *PDXGKCB_INDICATE_CHILD_STATUS)(HANDLE DeviceHandle, PDXGK_CHILD_STATUS ChildStatus);
typedef NTSTATUS(NTAPI *PDXGKCB_MAP_MEMORY)(HANDLE DeviceHandle, PHYSICAL_ADDRESS TranslatedAddress,
                                            ULONG Length, BOOLEAN InIoSpace, BOOLEAN MapToUserMode,
                                            MEMORY_CACHING_TYPE CacheType, PVOID *VirtualAddress);
typedef BOOLEAN(NTAPI *PDXGKCB_QUEUE_DPC)(HANDLE DeviceHandle);
typedef NTSTATUS(NTAPI *PDXGKCB_QUERY_SERVICES)(HANDLE DeviceHandle, DXGK_SERVICES ServicesType,
                                                PINTERFACE Interface);
typedef NTSTATUS(NTAPI *PDXGKCB_READ_DEVICE_SPACE)(HANDLE DeviceHandle, ULONG DataType, PVOID Buffer,
                                                   ULONG Offset, ULONG Length, PULONG BytesRead);
typedef NTSTATUS(NTAPI *PDXGKCB_SYNCHRONIZE_EXECUTION)(HANDLE DeviceHandle,
                                                       PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                                       PVOID Context, ULONG MessageNumber,
                                                       PBOOLEAN ReturnValue);
typedef NTSTATUS(NTAPI *PDXGKCB_UNMAP_MEMORY)(HANDLE DeviceHandle, PVOID VirtualAddress);
typedef NTSTATUS(NTAPI *PDXGKCB_WRITE_DEVICE_SPACE)(HANDLE DeviceHandle, ULONG DataType, PVOID Buffer,
                                                    ULONG Offset, ULONG Length, PULONG BytesWritten);
typedef NTSTATUS(NTAPI *PDXGKCB_IS_DEVICE_PRESENT)(HANDLE DeviceHandle, PVOID DevicePresentParameters,
                                                   PBOOLEAN DevicePresent);
typedef VOID(NTAPI *PDXGKCB_NOTIFY_INTERRUPT)(HANDLE DeviceHandle,
                                              const DXGKARGCB_NOTIFY_INTERRUPT_DATA *Data);
typedef VOID(NTAPI *PDXGKCB_NOTIFY_DPC)(HANDLE DeviceHandle);
typedef NTSTATUS(NTAPI *PDXGKCB_EXCLUDE_ADAPTER_ACCESS)(HANDLE DeviceHandle, ULONG Attributes,
                                                        PDXGK_PROTECTED_CALLBACK DxgkProtectedCallback,
                                                        PVOID ProtectedCallbackContext);

typedef struct _DXGKRNL_INTERFACE {
    ULONG Size;
    ULONG Version;
    HANDLE DeviceHandle;

    PDXGKCB_EVAL_ACPI_METHOD DxgkCbEvalAcpiMethod;
    PDXGKCB_GET_DEVICE_INFORMATION DxgkCbGetDeviceInformation;
    PDXGKCB_INDICATE_CHILD_STATUS DxgkCbIndicateChildStatus;
    PDXGKCB_MAP_MEMORY DxgkCbMapMemory;
    PDXGKCB_QUEUE_DPC DxgkCbQueueDpc;
    PDXGKCB_QUERY_SERVICES DxgkCbQueryServices;
    PDXGKCB_READ_DEVICE_SPACE DxgkCbReadDeviceSpace;
    PDXGKCB_SYNCHRONIZE_EXECUTION DxgkCbSynchronizeExecution;
    PDXGKCB_UNMAP_MEMORY DxgkCbUnmapMemory;
    PDXGKCB_WRITE_DEVICE_SPACE DxgkCbWriteDeviceSpace;
    PDXGKCB_IS_DEVICE_PRESENT DxgkCbIsDevicePresent;

    PVOID DxgkCbGetHandleData;
    PVOID DxgkCbGetHandleParent;
    PVOID DxgkCbEnumHandleChildren;
    PDXGKCB_NOTIFY_INTERRUPT DxgkCbNotifyInterrupt;
    PDXGKCB_NOTIFY_DPC DxgkCbNotifyDpc;
    PVOID DxgkCbQueryVidPnInterface;
    PVOID DxgkCbQueryMonitorInterface;
    PVOID DxgkCbGetCaptureAddress;
    PVOID DxgkCbLogEtwEvent;
    PDXGKCB_EXCLUDE_ADAPTER_ACCESS DxgkCbExcludeAdapterAccess;
} DXGKRNL_INTERFACE, *PDXGKRNL_INTERFACE;
#if defined(__i386__)
static_assert(sizeof(DXGKRNL_INTERFACE) == 96, "DXGKRNL_INTERFACE layout");
#endif

// ---------------------------------------------------------------------------
// Escape and legacy video request records.

typedef struct _D3DDDI_ESCAPEFLAGS {
    union {
        struct {
            UINT HardwareAccess : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} D3DDDI_ESCAPEFLAGS;

typedef struct _DXGKARG_ESCAPE {
    HANDLE hDevice;
    D3DDDI_ESCAPEFLAGS Flags;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hContext;
} DXGKARG_ESCAPE;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_ESCAPE) == 20, "DXGKARG_ESCAPE layout");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_ESCAPE)(const HANDLE hAdapter, const DXGKARG_ESCAPE *pEscape);

typedef struct _STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} STATUS_BLOCK, *PSTATUS_BLOCK;

typedef struct _VIDEO_REQUEST_PACKET {
    ULONG IoControlCode;
    PSTATUS_BLOCK StatusBlock;
    PVOID InputBuffer;
    ULONG InputBufferLength;
    PVOID OutputBuffer;
    ULONG OutputBufferLength;
} VIDEO_REQUEST_PACKET, *PVIDEO_REQUEST_PACKET;

typedef enum _DXGK_QUERYADAPTERINFOTYPE {
    DXGKQAITYPE_UMDRIVERPRIVATE = 0,
    DXGKQAITYPE_DRIVERCAPS = 1,
    DXGKQAITYPE_QUERYSEGMENT = 2,
} DXGK_QUERYADAPTERINFOTYPE;

typedef struct _DXGKARG_QUERYADAPTERINFO {
    DXGK_QUERYADAPTERINFOTYPE Type;
    VOID *pInputData;
    UINT InputDataSize;
    VOID *pOutputData;
    UINT OutputDataSize;
} DXGKARG_QUERYADAPTERINFO;
typedef NTSTATUS(APIENTRY *PDXGKDDI_QUERYADAPTERINFO)(const HANDLE hAdapter,
                                                       const DXGKARG_QUERYADAPTERINFO *pQueryAdapterInfo);

// ---------------------------------------------------------------------------
// The DDIs a miniport registers. Slots whose argument records no driver of
// this suite uses yet are plain pointers; they get their types when they do.

typedef NTSTATUS(NTAPI *PDXGKDDI_ADD_DEVICE)(PDEVICE_OBJECT PhysicalDeviceObject,
                                             PVOID *MiniportDeviceContext);
typedef NTSTATUS(NTAPI *PDXGKDDI_START_DEVICE)(PVOID MiniportDeviceContext, PDXGK_START_INFO DxgkStartInfo,
                                               PDXGKRNL_INTERFACE DxgkInterface,
                                               PULONG NumberOfVideoPresentSources, PULONG NumberOfChildren);
typedef NTSTATUS(NTAPI *PDXGKDDI_STOP_DEVICE)(PVOID MiniportDeviceContext);
typedef NTSTATUS(NTAPI *PDXGKDDI_REMOVE_DEVICE)(PVOID MiniportDeviceContext);
typedef NTSTATUS(NTAPI *PDXGKDDI_DISPATCH_IO_REQUEST)(PVOID MiniportDeviceContext, ULONG VidPnSourceId,
                                                      PVIDEO_REQUEST_PACKET VideoRequestPacket);
typedef BOOLEAN(NTAPI *PDXGKDDI_INTERRUPT_ROUTINE)(PVOID MiniportDeviceContext, ULONG MessageNumber);
typedef VOID(NTAPI *PDXGKDDI_DPC_ROUTINE)(PVOID MiniportDeviceContext);
typedef VOID(NTAPI *PDXGKDDI_RESET_DEVICE)(PVOID MiniportDeviceContext);
typedef VOID(NTAPI *PDXGKDDI_UNLOAD)(VOID);
typedef VOID(NTAPI *PDXGKDDI_CONTROL_ETW_LOGGING)(BOOLEAN Enable, ULONG Flags, UCHAR Level);
typedef NTSTATUS(NTAPI *PDXGKDDI_LINK_DEVICE)(PDEVICE_OBJECT PhysicalDeviceObject,
                                              PVOID MiniportDeviceContext, PLINKED_DEVICE LinkedDevice);
typedef PVOID PDXGKDDI_SLOT;

typedef struct _DRIVER_INITIALIZATION_DATA {
    ULONG Version;
    PDXGKDDI_ADD_DEVICE DxgkDdiAddDevice;
    PDXGKDDI_START_DEVICE DxgkDdiStartDevice;
    PDXGKDDI_STOP_DEVICE DxgkDdiStopDevice;
    PDXGKDDI_REMOVE_DEVICE DxgkDdiRemoveDevice;
    PDXGKDDI_DISPATCH_IO_REQUEST DxgkDdiDispatchIoRequest;
    PDXGKDDI_INTERRUPT_ROUTINE DxgkDdiInterruptRoutine;
    PDXGKDDI_DPC_ROUTINE DxgkDdiDpcRoutine;
    PDXGKDDI_SLOT DxgkDdiQueryChildRelations;
    PDXGKDDI_SLOT DxgkDdiQueryChildStatus;
    PDXGKDDI_SLOT DxgkDdiQueryDeviceDescriptor;
    PDXGKDDI_SLOT DxgkDdiSetPowerState;
    PDXGKDDI_SLOT DxgkDdiNotifyAcpiEvent;
    PDXGKDDI_RESET_DEVICE DxgkDdiResetDevice;
    PDXGKDDI_UNLOAD DxgkDdiUnload;
    PDXGKDDI_SLOT DxgkDdiQueryInterface;
    PDXGKDDI_CONTROL_ETW_LOGGING DxgkDdiControlEtwLogging;
    PDXGKDDI_SLOT DxgkDdiQueryAdapterInfo;
    PDXGKDDI_SLOT DxgkDdiCreateDevice;
    PDXGKDDI_SLOT DxgkDdiCreateAllocation;
    PDXGKDDI_SLOT DxgkDdiDestroyAllocation;
    PDXGKDDI_SLOT DxgkDdiDescribeAllocation;
    PDXGKDDI_SLOT DxgkDdiGetStandardAllocationDriverData;
    PDXGKDDI_SLOT DxgkDdiAcquireSwizzlingRange;
    PDXGKDDI_SLOT DxgkDdiReleaseSwizzlingRange;
    PDXGKDDI_SLOT DxgkDdiPatch;
    PDXGKDDI_SLOT DxgkDdiSubmitCommand;
    PDXGKDDI_SLOT DxgkDdiPreemptCommand;
    PDXGKDDI_SLOT DxgkDdiBuildPagingBuffer;
    PDXGKDDI_SLOT DxgkDdiSetPalette;
    PDXGKDDI_SLOT DxgkDdiSetPointerPosition;
    PDXGKDDI_SLOT DxgkDdiSetPointerShape;
    PDXGKDDI_SLOT DxgkDdiResetFromTimeout;
    PDXGKDDI_SLOT DxgkDdiRestartFromTimeout;
    PDXGKDDI_ESCAPE DxgkDdiEscape;
    PDXGKDDI_SLOT DxgkDdiCollectDbgInfo;
    PDXGKDDI_SLOT DxgkDdiQueryCurrentFence;
    PDXGKDDI_SLOT DxgkDdiIsSupportedVidPn;
    PDXGKDDI_SLOT DxgkDdiRecommendFunctionalVidPn;
    PDXGKDDI_SLOT DxgkDdiEnumVidPnCofuncModality;
    PDXGKDDI_SLOT DxgkDdiSetVidPnSourceAddress;
    PDXGKDDI_SLOT DxgkDdiSetVidPnSourceVisibility;
    PDXGKDDI_SLOT DxgkDdiCommitVidPn;
    PDXGKDDI_SLOT DxgkDdiUpdateActiveVidPnPresentPath;
    PDXGKDDI_SLOT DxgkDdiRecommendMonitorModes;
    PDXGKDDI_SLOT DxgkDdiRecommendVidPnTopology;
    PDXGKDDI_SLOT DxgkDdiGetScanLine;
    PDXGKDDI_SLOT DxgkDdiStopCapture;
    PDXGKDDI_SLOT DxgkDdiControlInterrupt;
    PDXGKDDI_SLOT DxgkDdiCreateOverlay;
    PDXGKDDI_SLOT DxgkDdiDestroyDevice;
    PDXGKDDI_SLOT DxgkDdiOpenAllocation;
    PDXGKDDI_SLOT DxgkDdiCloseAllocation;
    PDXGKDDI_SLOT DxgkDdiRender;
    PDXGKDDI_SLOT DxgkDdiPresent;
    PDXGKDDI_SLOT DxgkDdiUpdateOverlay;
    PDXGKDDI_SLOT DxgkDdiFlipOverlay;
    PDXGKDDI_SLOT DxgkDdiDestroyOverlay;
    PDXGKDDI_SLOT DxgkDdiCreateContext;
    PDXGKDDI_SLOT DxgkDdiDestroyContext;
    PDXGKDDI_LINK_DEVICE DxgkDdiLinkDevice;
    PDXGKDDI_SLOT DxgkDdiSetDisplayPrivateDriverFormat;
    // Interface version 0x2005 and later.
    PDXGKDDI_SLOT DxgkDdiDescribePageTable;
    PDXGKDDI_SLOT DxgkDdiUpdatePageTable;
    PDXGKDDI_SLOT DxgkDdiCreateProcess;
    PDXGKDDI_SLOT DxgkDdiDestroyProcess;
    PDXGKDDI_SLOT DxgkDdiRenderGdi;
    PDXGKDDI_SLOT DxgkDdiSubmitCommandVirtual;
    PDXGKDDI_SLOT DxgkDdiRenderKm;
    PDXGKDDI_SLOT Reserved;
    PDXGKDDI_SLOT DxgkDdiQueryVidPnHWCapability;
} DRIVER_INITIALIZATION_DATA, *PDRIVER_INITIALIZATION_DATA;
#if defined(__i386__)
static_assert(sizeof(DRIVER_INITIALIZATION_DATA) == 284, "DRIVER_INITIALIZATION_DATA is 71 double words");
#endif

extern "C" {

// The display loader's registration: checks the table and keeps it for the
// graphics kernel. STATUS_REVISION_MISMATCH for another version,
// STATUS_INVALID_PARAMETER for a table without the lifecycle entry points.
NTSYSAPI NTSTATUS NTAPI DxgkInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                       PDRIVER_INITIALIZATION_DATA DriverInitializationData);

} // extern "C"

// ---------------------------------------------------------------------------
// Command submission: Render, Patch, SubmitCommand and the fence query.

typedef UINT D3DDDI_VIDEO_PRESENT_TARGET_ID;

// One allocation a command buffer references. The graphics kernel fills
// SegmentId and PhysicalAddress once it has placed the allocation (SegmentId
// 0: not placed yet).
typedef struct alignas(8) _DXGK_ALLOCATIONLIST {
    HANDLE hDeviceSpecificAllocation;
    union {
        struct {
            UINT WriteOperation : 1;
            UINT SegmentSwizzled : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    } Flags;
    UINT SegmentId;
    PHYSICAL_ADDRESS PhysicalAddress;
} DXGK_ALLOCATIONLIST;
#if defined(__i386__)
static_assert(sizeof(DXGK_ALLOCATIONLIST) == 24, "allocation list entry");
#endif

// One dword of a DMA buffer that receives an allocation's address.
typedef struct _D3DDDI_PATCHLOCATIONLIST {
    UINT AllocationIndex;
    UINT SlotId;
    UINT DriverId;
    UINT AllocationOffset;
    UINT PatchOffset;
    UINT SplitOffset;
} D3DDDI_PATCHLOCATIONLIST;
static_assert(sizeof(D3DDDI_PATCHLOCATIONLIST) == 24, "patch location");

typedef struct alignas(8) _DXGKARG_RENDER {
    const VOID *pCommand;
    UINT CommandLength;
    VOID *pDmaBuffer;
    UINT DmaSize;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationListIn;
    UINT PatchLocationListInSize;
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationListOut;
    UINT PatchLocationListOutSize;
    UINT MultipassOffset;
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
} DXGKARG_RENDER;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_RENDER) == 64, "render arguments");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_RENDER)(const HANDLE hContext, DXGKARG_RENDER *pRender);

typedef struct _DXGK_PATCHFLAGS {
    union {
        struct {
            UINT Paging : 1;
            UINT Present : 1;
            UINT RedirectedPresent : 1;
            UINT NullRendering : 1;
            UINT Reserved : 28;
        };
        UINT Value;
    };
} DXGK_PATCHFLAGS;

typedef struct alignas(8) _DXGKARG_PATCH {
    union {
        HANDLE hDevice;
        HANDLE hContext;
    };
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    VOID *pDmaBuffer;
    UINT DmaBufferSize;
    UINT DmaBufferSubmissionStartOffset;
    UINT DmaBufferSubmissionEndOffset;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    UINT DmaBufferPrivateDataSubmissionStartOffset;
    UINT DmaBufferPrivateDataSubmissionEndOffset;
    const DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    const D3DDDI_PATCHLOCATIONLIST *pPatchLocationList;
    UINT PatchLocationListSize;
    UINT PatchLocationListSubmissionStart;
    UINT PatchLocationListSubmissionLength;
    UINT SubmissionFenceId;
    DXGK_PATCHFLAGS Flags;
    UINT EngineOrdinal;
} DXGKARG_PATCH;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_PATCH) == 88, "patch arguments");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_PATCH)(const HANDLE hAdapter, const DXGKARG_PATCH *pPatch);

// Flags of a submission: bit 0 Paging, 1 Present, 2 RedirectedPresent,
// 3 NullRendering, 4 Flip, 5 FlipWithNoWait.
typedef struct _DXGK_SUBMITCOMMANDFLAGS {
    union {
        struct {
            UINT Paging : 1;
            UINT Present : 1;
            UINT RedirectedPresent : 1;
            UINT NullRendering : 1;
            UINT Flip : 1;
            UINT FlipWithNoWait : 1;
            UINT Reserved : 26;
        };
        UINT Value;
    };
} DXGK_SUBMITCOMMANDFLAGS;

// Eighteen dwords.
typedef struct alignas(8) _DXGKARG_SUBMITCOMMAND {
    HANDLE hContext;
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    UINT DmaBufferSize;
    UINT DmaBufferSubmissionStartOffset;
    UINT DmaBufferSubmissionEndOffset;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    UINT DmaBufferPrivateDataSubmissionStartOffset;
    UINT DmaBufferPrivateDataSubmissionEndOffset;
    UINT SubmissionFenceId;
    UINT VidPnSourceId;
    UINT FlipInterval;
    DXGK_SUBMITCOMMANDFLAGS Flags;
    UINT EngineOrdinal;
    UINT NodeOrdinal;
} DXGKARG_SUBMITCOMMAND;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_SUBMITCOMMAND) == 72, "submit arguments: eighteen dwords");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_SUBMITCOMMAND)(const HANDLE hAdapter,
                                                   const DXGKARG_SUBMITCOMMAND *pSubmitCommand);

typedef struct _DXGKARG_QUERYCURRENTFENCE {
    UINT NodeOrdinal;
    UINT EngineOrdinal;
    UINT CurrentFence;
} DXGKARG_QUERYCURRENTFENCE;
static_assert(sizeof(DXGKARG_QUERYCURRENTFENCE) == 12, "fence query");
typedef NTSTATUS(APIENTRY *PDXGKDDI_QUERYCURRENTFENCE)(const HANDLE hAdapter,
                                                       DXGKARG_QUERYCURRENTFENCE *pCurrentFence);

// ---------------------------------------------------------------------------
// Interrupt control and the scan line.

typedef NTSTATUS(APIENTRY *PDXGKDDI_CONTROLINTERRUPT)(const HANDLE hAdapter, const DXGK_INTERRUPT_TYPE InterruptType,
                                                      BOOLEAN Enable);

typedef struct _DXGKARG_GETSCANLINE {
    D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    BOOLEAN InVerticalBlank;
    UINT ScanLine;
} DXGKARG_GETSCANLINE;
static_assert(sizeof(DXGKARG_GETSCANLINE) == 12, "scan line query");
typedef NTSTATUS(APIENTRY *PDXGKDDI_GETSCANLINE)(const HANDLE hAdapter, DXGKARG_GETSCANLINE *pGetScanLine);

// ---------------------------------------------------------------------------
// Adapter information (DxgkDdiQueryAdapterInfo).

typedef const DXGKARG_QUERYADAPTERINFO *PCDXGKARG_QUERYADAPTERINFO;

#define DXGK_POINTERCAPS_MONOCHROME 0x1
#define DXGK_POINTERCAPS_COLOR 0x2
#define DXGK_POINTERCAPS_MASKEDCOLOR 0x4
#define DXGK_GAMMARAMPCAPS_RGB256x3x16 0x2
#define DXGK_FLIPCAPS_FLIPONVSYNCWITHNOWAIT 0x1
#define DXGK_FLIPCAPS_FLIPONVSYNCMMIO 0x2
#define DXGK_FLIPCAPS_FLIPINTERVAL 0x4
#define DXGK_FLIPCAPS_FLIPIMMEDIATEMMIO 0x8
#define DXGK_SCHEDULINGCAPS_MULTIENGINEAWARE 0x1
#define DXGK_SCHEDULINGCAPS_VSYNCPOWERSAVEAWARE 0x2

// The driver capabilities as the Windows 7 graphics kernel reads them.
typedef struct _DXGK_DRIVERCAPS {
    PHYSICAL_ADDRESS HighestAcceptableAddress; // 0
    UINT MaxAllocationListSlotId;              // 8
    SIZE_T ApertureSegmentCommitLimit;         // 12
    UINT MaxPointerWidth;                      // 16
    UINT MaxPointerHeight;                     // 20
    UINT PointerCaps;                          // 24
    UINT InterruptMessageNumber;               // 28
    UINT NumberOfSwizzlingRanges;              // 32
    UINT MaxOverlays;                          // 36
    UINT GammaRampCaps;                        // 40
    UINT PresentationCaps;                     // 44
    UINT MaxQueuedFlipOnVSync;                 // 48
    UINT FlipCaps;                             // 52
    UINT SchedulingCaps;                       // 56
    UINT MemoryManagementCaps;                 // 60
    UINT GpuEngineTopology;                    // 64
    UINT LinkedAdapterCount;                   // 68
    UCHAR Reserved[520 - 72];                  // 328: preemption granularity word
} DXGK_DRIVERCAPS;
static_assert(sizeof(DXGK_DRIVERCAPS) == 520, "driver capabilities");
static_assert(offsetof(DXGK_DRIVERCAPS, GpuEngineTopology) == 64);
#define DXGK_DRIVERCAPS_OFFSET_328 328

typedef struct _DXGK_SEGMENTFLAGS {
    UINT Value; // bit 0 Aperture, 1 Agp, 2 CpuVisible, 3 UseBanking, 4 CacheCoherent
} DXGK_SEGMENTFLAGS;
#define DXGK_SEGMENT_APERTURE 0x1
#define DXGK_SEGMENT_CPUVISIBLE 0x4
#define DXGK_SEGMENT_CACHECOHERENT 0x10

// Eight-byte aligned as the platform lays out its 64-bit members: 40 bytes.
typedef struct alignas(8) _DXGK_SEGMENTDESCRIPTOR {
    PHYSICAL_ADDRESS BaseAddress;
    PHYSICAL_ADDRESS CpuTranslatedAddress;
    SIZE_T Size;
    UINT NbOfBanks;
    PVOID pBankRangeTable;
    SIZE_T CommitLimit;
    DXGK_SEGMENTFLAGS Flags;
} DXGK_SEGMENTDESCRIPTOR;

typedef struct _DXGK_QUERYSEGMENTOUT {
    UINT NbSegment;
    DXGK_SEGMENTDESCRIPTOR *pSegmentDescriptor;
    UINT PagingBufferSegmentId;
    UINT PagingBufferSize;
    UINT PagingBufferPrivateDataSize;
} DXGK_QUERYSEGMENTOUT;
#if defined(__i386__)
static_assert(sizeof(DXGK_SEGMENTDESCRIPTOR) == 40, "segment descriptor");
static_assert(sizeof(DXGK_QUERYSEGMENTOUT) == 20, "segment query");
#endif

// ---------------------------------------------------------------------------
// Unswizzling ranges (DxgkDdiAcquireSwizzlingRange / DxgkDdiReleaseSwizzlingRange).

#ifndef STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE
#define STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNAVAILABLE ((NTSTATUS)0xC01E0107L)
#endif
#ifndef STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED
#define STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED ((NTSTATUS)0xC01E0108L)
#endif

typedef struct _DXGKARG_ACQUIRESWIZZLINGRANGE {
    HANDLE hAllocation;     // the driver's allocation handle
    UINT PrivateDriverData; // the lock's private word
    UINT RangeId;
    UINT SegmentId;
    SIZE_T RangeSize;
    alignas(8) PHYSICAL_ADDRESS CPUTranslatedAddress; // 64-bit members are 8-byte aligned on the platform
} DXGKARG_ACQUIRESWIZZLINGRANGE;

typedef struct _DXGKARG_RELEASESWIZZLINGRANGE {
    HANDLE hAllocation;
    UINT PrivateDriverData;
    UINT RangeId;
    SIZE_T RangeSize;
} DXGKARG_RELEASESWIZZLINGRANGE;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_ACQUIRESWIZZLINGRANGE) == 32, "acquire swizzling range");
static_assert(sizeof(DXGKARG_RELEASESWIZZLINGRANGE) == 16, "release swizzling range");
#endif
