/*
 * Fixes the binary layouts a display miniport and the graphics kernel share, so member order and
 * size are part of the contract and the static assertions guard them. A miniport fills
 * DRIVER_INITIALIZATION_DATA, hands it to DxgkInitialize, and receives the callback table
 * DXGKRNL_INTERFACE when its device is started. Work then runs through linked records: allocations
 * are created and opened, Render or Present writes a DMA buffer with patch locations, Patch fills
 * in addresses, SubmitCommand queues the buffer under a fence, and the interrupt record reports
 * that fence back. Many records carry a type, operation or flags word that decides which union
 * member or pointer is meaningful, so that word has to be read first.
 */
#pragma once
// The display miniport interface of the graphics kernel: the entry table a
// miniport registers (DDI version 0x2005), the callbacks the graphics kernel
// hands it at start, the records of the lifecycle calls and DxgkInitialize.
// Only what the drivers of this suite pass and rely on is declared.
#include <stddef.h>
#include <ntddk.h>
#include <d3dukmdt.h>

#define DXGKDDI_INTERFACE_VERSION_VISTA 0x1052
#define DXGKDDI_INTERFACE_VERSION_VISTA_SP1 0x1053
#define DXGKDDI_INTERFACE_VERSION_WIN7 0x2005
// The version value a miniport puts in DRIVER_INITIALIZATION_DATA.Version. It belongs to the table
// as declared here, including the slots added for 0x2005, so the value and the table layout have
// to change together.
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
// Type decides which union member is valid. The four-byte packing keeps the union directly behind
// the four header bytes: its 64-bit Start would otherwise ask for eight-byte alignment on the
// platform, move to offset 8 and make each list entry larger than the kernel's stride.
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
// 4 header bytes plus 12 for the union: Start 8 and Length 4, or Level, Vector and Affinity at 4
// each. The sum depends on a four-byte ULONG_PTR; an eight-byte Affinity would make the descriptor
// 20 bytes.
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16, "partial resource descriptor");

// A variable-length record: Count descriptors follow the 8-byte header, and the array bound of 1
// names just the first. Three descriptors occupy 8 + 3 * 16 = 56 bytes, so sizeof covers the whole
// list when Count is 1 and no more. With Count 0 not even the first element is valid.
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

// Count full descriptors follow, but each has its own number of partial descriptors, so List[1] is
// not a reliable way to the second one. A first descriptor with three partial entries spans 16 + 3
// * 16 = 64 bytes, while sizeof is 32; a walk has to step over the real length.
typedef struct _CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

typedef VOID(NTAPI *PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID(NTAPI *PINTERFACE_DEREFERENCE)(PVOID Context);
// The common head of a queried bus interface. DXGK_AGP_BUS_INTERFACE begins with the same five
// members, which is what lets its address be passed as a PINTERFACE to DxgkCbQueryServices. Size
// and Version tell the provider which form of the record the caller holds; Context goes back as
// the first argument of the interface's functions.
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

// The record DxgkCbGetDeviceInformation fills for the caller. The registry path and the resource
// list are reached through pointers, so copying the structure does not copy what they refer to.
typedef struct _DXGK_DEVICE_INFO {
    PVOID MiniportDeviceContext;
    PDEVICE_OBJECT PhysicalDeviceObject;
    UNICODE_STRING DeviceRegistryPath; // the adapter's driver key
    // The bus resources in translated form. Memory ranges found here are the source of the
    // TranslatedAddress that DxgkCbMapMemory takes.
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

// Travels both ways: the miniport passes it to DxgkCbIndicateChildStatus to announce a change, and
// DxgkDdiQueryChildStatus receives one to fill in. Type selects the union member, HotPlug for
// StatusConnection and Rotation for StatusRotation. Both members are one byte at the same address,
// so using the wrong one goes unnoticed by the compiler.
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

// ---------------------------------------------------------------------------
// Child devices: the records of DxgkDdiQueryChildRelations, the device
// descriptor of DxgkDdiQueryDeviceDescriptor and the ACPI event codes of
// DxgkDdiNotifyAcpiEvent. A child descriptor is 28 bytes here: the output
// capabilities are the union's only member a miniport of this suite fills.

typedef enum _DXGK_CHILD_DEVICE_TYPE {
    TypeUninitialized = 0,
    TypeVideoOutput = 1,
    TypeOther = 2,
} DXGK_CHILD_DEVICE_TYPE;

typedef enum _DXGK_CHILD_DEVICE_HPD_AWARENESS {
    HpdAwarenessUninitialized = 0,
    HpdAwarenessAlwaysConnected = 1,
    HpdAwarenessNone = 2,
    HpdAwarenessPolled = 3,
    HpdAwarenessInterruptible = 4,
} DXGK_CHILD_DEVICE_HPD_AWARENESS;

// Signed on purpose: the values below zero need an int. The cast on the last enumerator turns
// 0x80000000 into the smallest int; as an unsigned constant next to -2 it would force a wider
// underlying type and change the size of the child descriptor. A test for below zero also catches
// the uninitialized and other values, so compare for equality.
typedef enum _D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY {
    D3DKMDT_VOT_UNINITIALIZED = -2,
    D3DKMDT_VOT_OTHER = -1,
    D3DKMDT_VOT_HD15 = 0,
    D3DKMDT_VOT_SVIDEO = 1,
    D3DKMDT_VOT_COMPOSITE_VIDEO = 2,
    D3DKMDT_VOT_COMPONENT_VIDEO = 3,
    D3DKMDT_VOT_DVI = 4,
    D3DKMDT_VOT_HDMI = 5,
    D3DKMDT_VOT_LVDS = 6,
    D3DKMDT_VOT_INTERNAL = (int)0x80000000,
} D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY;

typedef enum _D3DKMDT_MONITOR_ORIENTATION_AWARENESS {
    D3DKMDT_MOA_UNINITIALIZED = 0,
    D3DKMDT_MOA_NONE = 1,
    D3DKMDT_MOA_POLLED = 2,
    D3DKMDT_MOA_INTERRUPTIBLE = 3,
} D3DKMDT_MONITOR_ORIENTATION_AWARENESS;

// Two enums and one byte, padded to 12 bytes. This is the largest member of the union in
// DXGK_CHILD_CAPABILITIES and so sets where HpdAwareness lies.
typedef struct _DXGK_VIDEO_OUTPUT_CAPABILITIES {
    D3DKMDT_VIDEO_OUTPUT_TECHNOLOGY InterfaceTechnology;
    D3DKMDT_MONITOR_ORIENTATION_AWARENESS MonitorOrientationAwareness;
    BOOLEAN SupportsSdtvModes;
} DXGK_VIDEO_OUTPUT_CAPABILITIES;

typedef struct _DXGK_CHILD_CAPABILITIES {
    // The ChildDeviceType of the enclosing descriptor tells which member applies.
    // OtherDevice.InterfaceTechnology shares its four bytes with VideoOutput.InterfaceTechnology.
    union {
        DXGK_VIDEO_OUTPUT_CAPABILITIES VideoOutput;
        struct {
            UINT InterfaceTechnology;
        } OtherDevice;
    } Type;
    DXGK_CHILD_DEVICE_HPD_AWARENESS HpdAwareness;
} DXGK_CHILD_CAPABILITIES;

// DxgkDdiQueryChildRelations receives an array of these with its size in bytes, not in entries:
// 112 bytes hold 112 / 28 = 4 descriptors. ChildUid is the number by which later calls, such as
// the status and descriptor queries, name the child again.
typedef struct _DXGK_CHILD_DESCRIPTOR {
    DXGK_CHILD_DEVICE_TYPE ChildDeviceType;
    DXGK_CHILD_CAPABILITIES ChildCapabilities;
    ULONG AcpiUid;
    ULONG ChildUid;
} DXGK_CHILD_DESCRIPTOR, *PDXGK_CHILD_DESCRIPTOR;
// 4 for the type, 16 for the capabilities (12 of union and 4 of HpdAwareness), then 4 each for
// AcpiUid and ChildUid. Another union member larger than 12 bytes would move the two identifiers.
static_assert(sizeof(DXGK_CHILD_DESCRIPTOR) == 28, "child descriptor");

// A request for a piece of a monitor descriptor, not necessarily the whole. Offset 128 with length
// 128, for example, asks for the second block of an EDID, to be copied to the start of
// DescriptorBuffer. STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA answers an offset past the end, and
// STATUS_MONITOR_NO_DESCRIPTOR a monitor without a descriptor.
typedef struct _DXGK_DEVICE_DESCRIPTOR {
    ULONG DescriptorOffset;
    ULONG DescriptorLength;
    PVOID DescriptorBuffer;
} DXGK_DEVICE_DESCRIPTOR, *PDXGK_DEVICE_DESCRIPTOR;

typedef enum _DXGK_EVENT_TYPE {
    DxgkUndefinedEvent = 0,
    DxgkAcpiEvent = 1,
    DxgkPowerStateEvent = 2,
    DxgkDockingEvent = 3,
} DXGK_EVENT_TYPE;

// What DxgkDdiNotifyAcpiEvent asks of the graphics kernel.
#define DXGK_ACPI_POLL_DISPLAY_CHILDREN 0x00000001
// A separate bit from the poll request, so a handler can return both at once through AcpiFlags as
// 0x3.
#define DXGK_ACPI_CHANGE_DISPLAY_MODE 0x00000002

// The ACPI evaluation records of DxgkCbEvalAcpiMethod. The adapter itself
// is child UID DISPLAY_ADAPTER_HW_ID.
#define DISPLAY_ADAPTER_HW_ID 0xFFFFFFFF
#define ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE 0x43696541 // 'AeiC'
// Both signatures are compared as 32-bit values. In little-endian memory this one lies as the
// bytes A, e, o, B, so the note beside it reads from the high byte down, while the note on the
// input signature reads in memory order.
#define ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE 0x426F6541        // 'BoeA'
#define ACPI_METHOD_ARGUMENT_INTEGER 0x0
#define ACPI_METHOD_ARGUMENT_STRING 0x1
#define ACPI_METHOD_ARGUMENT_BUFFER 0x2
#define ACPI_METHOD_ARGUMENT_PACKAGE 0x3

// One argument of variable length: four header bytes, then DataLength bytes of Data, with at least
// four bytes reserved for them. An integer takes 8 bytes in all; a 128-byte buffer takes 4 + 128 =
// 132. The next argument starts after that length, so indexing an array of this type works just
// for arguments of four data bytes or fewer.
typedef struct _ACPI_METHOD_ARGUMENT {
    USHORT Type;
    USHORT DataLength;
    union {
        ULONG Argument;
        UCHAR Data[4];
    };
} ACPI_METHOD_ARGUMENT, *PACPI_METHOD_ARGUMENT;
static_assert(sizeof(ACPI_METHOD_ARGUMENT) == 8, "ACPI method argument");

// The header is 16 bytes and the arguments follow it. With one integer argument Size is 8 and the
// record 24 bytes; with two, Size is 16 and the record 32. The method name is packed in memory
// order: _DOD becomes 0x444F445F, because the underscore (0x5F) is the low byte.
typedef struct _ACPI_EVAL_INPUT_BUFFER_COMPLEX {
    ULONG Signature;
    ULONG MethodNameAsUlong; // four characters, the first in the low byte
    ULONG Size;              // bytes of the arguments
    ULONG ArgumentCount;
    ACPI_METHOD_ARGUMENT Argument[1];
} ACPI_EVAL_INPUT_BUFFER_COMPLEX, *PACPI_EVAL_INPUT_BUFFER_COMPLEX;

// The caller supplies the buffer and its capacity to DxgkCbEvalAcpiMethod, and the answer begins
// with this 12-byte header. Count says how many arguments follow and Length how far they may
// reach, so a walk over the arguments has to respect both. Check Signature before trusting either.
typedef struct _ACPI_EVAL_OUTPUT_BUFFER {
    ULONG Signature;
    ULONG Length; // bytes of the whole answer
    ULONG Count;  // arguments
    ACPI_METHOD_ARGUMENT Argument[1];
} ACPI_EVAL_OUTPUT_BUFFER, *PACPI_EVAL_OUTPUT_BUFFER;
static_assert(sizeof(ACPI_EVAL_INPUT_BUFFER_COMPLEX) == 24, "ACPI input record");
static_assert(sizeof(ACPI_EVAL_OUTPUT_BUFFER) == 20, "ACPI output record");

#ifndef STATUS_MONITOR_NO_DESCRIPTOR
#define STATUS_MONITOR_NO_DESCRIPTOR ((NTSTATUS)0xC01D0001L)
#endif
#ifndef STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA
#define STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA ((NTSTATUS)0xC01D0008L)
#endif
#ifndef STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED
#define STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED ((NTSTATUS)0xC01E0434L)
#endif

// Spaces of DxgkCbReadDeviceSpace / DxgkCbWriteDeviceSpace.
#define DXGK_WHICHSPACE_CONFIG 0x00000004
// The spaces are codes, not bits: 0x6 does not include the configuration space's 0x4. One of them
// goes into the DataType argument.
#define DXGK_WHICHSPACE_ROM 0x00000006
#define DXGK_WHICHSPACE_MCH 0x80000000
#define DXGK_WHICHSPACE_BRIDGE 0x80000001

// The value chosen here decides what record the Interface argument of DxgkCbQueryServices must
// really point to; for DxgkServicesAgp it is DXGK_AGP_BUS_INTERFACE.
typedef enum _DXGK_SERVICES {
    DxgkServicesAgp = 0,
    DxgkServicesDebugReport = 1,
    DxgkServicesTimedOperation = 2,
} DXGK_SERVICES;

// Numbering starts at 1, so a zeroed notification record does not name a valid interrupt.
typedef enum _DXGK_INTERRUPT_TYPE {
    DXGK_INTERRUPT_DMA_COMPLETED = 1,
    DXGK_INTERRUPT_DMA_PREEMPTED = 2,
    DXGK_INTERRUPT_CRTC_VSYNC = 3,
    DXGK_INTERRUPT_DMA_FAULTED = 4,
} DXGK_INTERRUPT_TYPE;

// What the miniport hands to DxgkCbNotifyInterrupt. InterruptType has to match the union member
// that was filled: DMA_COMPLETED with DmaCompleted, DMA_PREEMPTED with DmaPreempted, CRTC_VSYNC
// with CrtcVsync and DMA_FAULTED with DmaFaulted.
typedef struct _DXGKARGCB_NOTIFY_INTERRUPT_DATA {
    DXGK_INTERRUPT_TYPE InterruptType;
    union {
        struct {
            UINT SubmissionFenceId;
            UINT NodeOrdinal;
            UINT EngineOrdinal;
        } DmaCompleted;
        // Carries two different fences. PreemptionFenceId repeats the number from
        // DXGKARG_PREEMPTCOMMAND; LastCompletedFenceId is the last submission that really
        // finished. If 10, 11 and 12 were queued and request 13 stopped the engine after 11, the
        // record holds 13 and 11, from which the scheduler knows that 12 has not completed.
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
        // Sixteen dwords, larger than the named members, so the union stays 64 bytes whichever of
        // them is used.
        UINT Reserved[16];
    };
} DXGKARGCB_NOTIFY_INTERRUPT_DATA, *PDXGKARGCB_NOTIFY_INTERRUPT_DATA;

// ---------------------------------------------------------------------------
// Callbacks of the graphics kernel (DXGKRNL_INTERFACE).

typedef VOID(NTAPI *PDXGK_PROTECTED_CALLBACK)(PVOID ProtectedCallbackContext, NTSTATUS ProtectionStatus);
// Runs synchronized with the miniport's interrupt routine, and so at device interrupt level: it
// must not wait or touch pageable memory. Its BOOLEAN comes back through the ReturnValue pointer
// of DxgkCbSynchronizeExecution.
typedef BOOLEAN(NTAPI *PKSYNCHRONIZE_ROUTINE)(PVOID SynchronizeContext);

// The input buffer holds an ACPI_EVAL_INPUT_BUFFER_COMPLEX and the output buffer receives an
// ACPI_EVAL_OUTPUT_BUFFER, each with its size in bytes. DeviceUid is a child's UID, or
// DISPLAY_ADAPTER_HW_ID for a method of the adapter itself.
typedef NTSTATUS(NTAPI *PDXGKCB_EVAL_ACPI_METHOD)(HANDLE DeviceHandle, ULONG DeviceUid, PVOID AcpiInputBuffer,
                                                  ULONG AcpiInputSize, PVOID AcpiOutputBuffer,
                                                  ULONG AcpiOutputSize);
typedef NTSTATUS(NTAPI *PDXGKCB_GET_DEVICE_INFORMATION)(HANDLE DeviceHandle, PDXGK_DEVICE_INFO DeviceInfo);
typedef NTSTATUS(NTAPI *PDXGKCB_INDICATE_CHILD_STATUS)(HANDLE DeviceHandle, PDXGK_CHILD_STATUS ChildStatus);
// InIoSpace tells port space from memory space, and MapToUserMode whether the mapping is made for
// the current process instead of the kernel. The address comes back through VirtualAddress and is
// what DxgkCbUnmapMemory later takes, so the miniport has to keep it for as long as the mapping
// lives.
typedef NTSTATUS(NTAPI *PDXGKCB_MAP_MEMORY)(HANDLE DeviceHandle, PHYSICAL_ADDRESS TranslatedAddress,
                                            ULONG Length, BOOLEAN InIoSpace, BOOLEAN MapToUserMode,
                                            MEMORY_CACHING_TYPE CacheType, PVOID *VirtualAddress);
// Called from the interrupt routine to have DxgkDdiDpcRoutine run later. FALSE means a DPC was
// already queued, so one DPC may have to serve several interrupts.
typedef BOOLEAN(NTAPI *PDXGKCB_QUEUE_DPC)(HANDLE DeviceHandle);
typedef NTSTATUS(NTAPI *PDXGKCB_QUERY_SERVICES)(HANDLE DeviceHandle, DXGK_SERVICES ServicesType,
                                                PINTERFACE Interface);
// Success and amount are separate results: the status reports the call, while BytesRead reports
// how much of Length was transferred. DataType is one of the DXGK_WHICHSPACE values, and Offset
// counts from the start of that space.
typedef NTSTATUS(NTAPI *PDXGKCB_READ_DEVICE_SPACE)(HANDLE DeviceHandle, ULONG DataType, PVOID Buffer,
                                                   ULONG Offset, ULONG Length, PULONG BytesRead);
// Two outcomes are kept apart: the NTSTATUS says whether the routine could be run at all, and
// ReturnValue receives what the routine returned. ReturnValue carries no answer when the call
// fails.
typedef NTSTATUS(NTAPI *PDXGKCB_SYNCHRONIZE_EXECUTION)(HANDLE DeviceHandle,
                                                       PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                                       PVOID Context, ULONG MessageNumber,
                                                       PBOOLEAN ReturnValue);
typedef NTSTATUS(NTAPI *PDXGKCB_UNMAP_MEMORY)(HANDLE DeviceHandle, PVOID VirtualAddress);
typedef NTSTATUS(NTAPI *PDXGKCB_WRITE_DEVICE_SPACE)(HANDLE DeviceHandle, ULONG DataType, PVOID Buffer,
                                                    ULONG Offset, ULONG Length, PULONG BytesWritten);
typedef NTSTATUS(NTAPI *PDXGKCB_IS_DEVICE_PRESENT)(HANDLE DeviceHandle, PVOID DevicePresentParameters,
                                                   PBOOLEAN DevicePresent);
// Called at interrupt level with the cause and its fence. The scheduler's remaining work is done
// when the miniport calls DxgkCbNotifyDpc from its DPC, so the usual order is notify the
// interrupt, queue the DPC, then notify the DPC.
typedef VOID(NTAPI *PDXGKCB_NOTIFY_INTERRUPT)(HANDLE DeviceHandle,
                                              const DXGKARGCB_NOTIFY_INTERRUPT_DATA *Data);
typedef VOID(NTAPI *PDXGKCB_NOTIFY_DPC)(HANDLE DeviceHandle);
typedef NTSTATUS(NTAPI *PDXGKCB_EXCLUDE_ADAPTER_ACCESS)(HANDLE DeviceHandle, ULONG Attributes,
                                                        PDXGK_PROTECTED_CALLBACK DxgkProtectedCallback,
                                                        PVOID ProtectedCallbackContext);

// Passed to DxgkDdiStartDevice. The miniport keeps its own copy of the structure for later calls,
// since the pointer argument is just for the duration of the start. DeviceHandle is the first
// argument of the callbacks typed above, and it identifies the adapter to the graphics kernel.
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

    // Declared as a plain pointer; a caller casts it to PDXGKCB_GETHANDLEDATA, declared further
    // down. The other PVOID members need a cast to a matching function type too, and the compiler
    // cannot check that choice.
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
// 24 members of four bytes: size, version, handle and 21 callbacks. Inserting or dropping one
// would shift those behind it, and calls would land in the wrong kernel function.
static_assert(sizeof(DXGKRNL_INTERFACE) == 96, "DXGKRNL_INTERFACE layout");
#endif

// ---------------------------------------------------------------------------
// Escape and legacy video request records.

typedef struct _D3DDDI_ESCAPEFLAGS {
    // The flag records here overlay named bits with a whole word. Bit fields fill from the low
    // end, so HardwareAccess alone gives Value 1. Clearing Value first also clears the reserved
    // bits, which setting the named bits does not do.
    union {
        struct {
            UINT HardwareAccess : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} D3DDDI_ESCAPEFLAGS;

// A private message from the user-mode side to the miniport. The kernel does not interpret the
// data, so PrivateDriverDataSize has to be compared with the expected record before any of its
// members are read. hDevice and hContext give the caller's objects where the escape was made for
// one.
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

// Information is as wide as a pointer and usually holds the number of bytes returned, while the
// union holds the status of the request.
typedef struct _STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} STATUS_BLOCK, *PSTATUS_BLOCK;

// A legacy video request in one record. The outcome does not go into the packet itself but through
// StatusBlock, and both buffers carry their length beside them because the layout of their
// contents follows from IoControlCode.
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

// Type settles what pOutputData points to: DXGK_DRIVERCAPS for DRIVERCAPS, DXGK_QUERYSEGMENTOUT
// for QUERYSEGMENT, and a record private to the driver pair for UMDRIVERPRIVATE. OutputDataSize is
// the room available, so it bounds what may be written.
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
// Devices and contexts.

typedef struct _DXGK_CREATEDEVICEFLAGS {
    union {
        struct {
            UINT SystemDevice : 1;
            UINT GdiDevice : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    };
} DXGK_CREATEDEVICEFLAGS;

typedef struct _DXGKARG_CREATEDEVICE {
    // One field serves both directions, so the incoming kernel handle is lost once the miniport
    // stores its own. A miniport that needs the kernel's handle later has to save it first.
    HANDLE hDevice; // in: the graphics kernel's handle; out: the miniport's device
    DXGK_CREATEDEVICEFLAGS Flags;
    PVOID pInfo;
} DXGKARG_CREATEDEVICE;

typedef struct _DXGK_CREATECONTEXTFLAGS {
    union {
        struct {
            UINT SystemContext : 1;
            UINT GdiContext : 1;
            UINT Reserved : 30;
        };
        UINT Value;
    };
} DXGK_CREATECONTEXTFLAGS;

// The miniport's wishes for the buffers the kernel will allocate for this context. They come back
// as limits: the sizes given here are what later shows up as DmaSize, AllocationListSize and the
// patch list size in the render arguments.
typedef struct _DXGK_CONTEXTINFO {
    UINT DmaBufferSize;
    // A bit set, not a segment number: segment n is bit n - 1, so segments 1 and 3 together are
    // 0x5. Zero asks for system memory instead of a segment.
    UINT DmaBufferSegmentSet;
    UINT DmaBufferPrivateDataSize;
    UINT AllocationListSize;
    UINT PatchLocationListSize;
    UINT Reserved;
} DXGK_CONTEXTINFO;

// Binds a context to one node. EngineAffinity is a bit mask in which bit n stands for engine n of
// that node, unlike NodeOrdinal, which is a plain index. The hContext the miniport stores here is
// the handle that Render, Present and DestroyContext are later called with.
typedef struct _DXGKARG_CREATECONTEXT {
    HANDLE hContext; // out
    UINT NodeOrdinal;
    UINT EngineAffinity;
    DXGK_CREATECONTEXTFLAGS Flags;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    DXGK_CONTEXTINFO ContextInfo; // out, preset by the graphics kernel
} DXGKARG_CREATECONTEXT;
#if defined(__i386__)
static_assert(sizeof(DXGKARG_CREATEDEVICE) == 12, "DXGKARG_CREATEDEVICE layout");
static_assert(sizeof(DXGK_CONTEXTINFO) == 24, "DXGK_CONTEXTINFO layout");
// Six dwords up to PrivateDriverDataSize, 24 bytes, and then the 24 bytes of ContextInfo.
static_assert(sizeof(DXGKARG_CREATECONTEXT) == 48, "DXGKARG_CREATECONTEXT layout");
#endif

typedef NTSTATUS(APIENTRY *PDXGKDDI_CREATEDEVICE)(const HANDLE hAdapter, DXGKARG_CREATEDEVICE *pCreateDevice);
typedef NTSTATUS(APIENTRY *PDXGKDDI_DESTROYDEVICE)(const HANDLE hDevice);
typedef NTSTATUS(APIENTRY *PDXGKDDI_CREATECONTEXT)(const HANDLE hDevice,
                                                   DXGKARG_CREATECONTEXT *pCreateContext);
typedef NTSTATUS(APIENTRY *PDXGKDDI_DESTROYCONTEXT)(const HANDLE hContext);

// ---------------------------------------------------------------------------
// The DDIs a miniport registers. Slots whose argument records no driver of
// this suite uses yet are plain pointers; they get their types when they do.

typedef NTSTATUS(NTAPI *PDXGKDDI_ADD_DEVICE)(PDEVICE_OBJECT PhysicalDeviceObject,
                                             PVOID *MiniportDeviceContext);
// Hands over the callback table and takes back two counts. NumberOfChildren matters beyond this
// call, as it determines how large an array DxgkDdiQueryChildRelations is given; a count too low
// leaves children without room.
typedef NTSTATUS(NTAPI *PDXGKDDI_START_DEVICE)(PVOID MiniportDeviceContext, PDXGK_START_INFO DxgkStartInfo,
                                               PDXGKRNL_INTERFACE DxgkInterface,
                                               PULONG NumberOfVideoPresentSources, PULONG NumberOfChildren);
typedef NTSTATUS(NTAPI *PDXGKDDI_STOP_DEVICE)(PVOID MiniportDeviceContext);
typedef NTSTATUS(NTAPI *PDXGKDDI_REMOVE_DEVICE)(PVOID MiniportDeviceContext);
typedef NTSTATUS(NTAPI *PDXGKDDI_DISPATCH_IO_REQUEST)(PVOID MiniportDeviceContext, ULONG VidPnSourceId,
                                                      PVIDEO_REQUEST_PACKET VideoRequestPacket);
// Runs at device interrupt level. The BOOLEAN says whether the interrupt came from this device: on
// a shared line a FALSE lets the next driver look, so a wrong TRUE can leave another device's
// interrupt unserved.
typedef BOOLEAN(NTAPI *PDXGKDDI_INTERRUPT_ROUTINE)(PVOID MiniportDeviceContext, ULONG MessageNumber);
typedef VOID(NTAPI *PDXGKDDI_DPC_ROUTINE)(PVOID MiniportDeviceContext);
typedef VOID(NTAPI *PDXGKDDI_RESET_DEVICE)(PVOID MiniportDeviceContext);
// Takes no context, so whatever an unload routine releases has to be reachable through globals.
typedef VOID(NTAPI *PDXGKDDI_UNLOAD)(VOID);
typedef VOID(NTAPI *PDXGKDDI_CONTROL_ETW_LOGGING)(BOOLEAN Enable, ULONG Flags, UCHAR Level);
typedef NTSTATUS(NTAPI *PDXGKDDI_LINK_DEVICE)(PDEVICE_OBJECT PhysicalDeviceObject,
                                              PVOID MiniportDeviceContext, PLINKED_DEVICE LinkedDevice);
typedef NTSTATUS(NTAPI *PDXGKDDI_QUERY_CHILD_RELATIONS)(PVOID MiniportDeviceContext,
                                                        PDXGK_CHILD_DESCRIPTOR ChildRelations,
                                                        ULONG ChildRelationsSize);
// Fills the record whose ChildUid the caller has set. NonDestructiveOnly forbids detection methods
// that would disturb the picture on screen.
typedef NTSTATUS(NTAPI *PDXGKDDI_QUERY_CHILD_STATUS)(PVOID MiniportDeviceContext,
                                                     PDXGK_CHILD_STATUS ChildStatus,
                                                     BOOLEAN NonDestructiveOnly);
typedef NTSTATUS(NTAPI *PDXGKDDI_QUERY_DEVICE_DESCRIPTOR)(PVOID MiniportDeviceContext, ULONG ChildUid,
                                                          PDXGK_DEVICE_DESCRIPTOR DeviceDescriptor);
typedef NTSTATUS(NTAPI *PDXGKDDI_NOTIFY_ACPI_EVENT)(PVOID MiniportDeviceContext, DXGK_EVENT_TYPE EventType,
                                                    ULONG Event, PVOID Argument, PULONG AcpiFlags);
// DeviceUid names either a child or, with DISPLAY_ADAPTER_HW_ID, the whole adapter, so a handler
// has to tell the two apart before switching any power.
typedef NTSTATUS(NTAPI *PDXGKDDI_SET_POWER_STATE)(PVOID MiniportDeviceContext, ULONG DeviceUid,
                                                  DEVICE_POWER_STATE DevicePowerState,
                                                  POWER_ACTION ActionType);
// The type of an untyped table entry. Any function pointer cast to PVOID fits, so a wrong
// signature or calling convention is not reported at compile time. Where this header declares a
// matching PDXGKDDI type, assign through a variable of that type first to have it checked.
typedef PVOID PDXGKDDI_SLOT;

// The table a miniport fills and registers. The kernel finds each entry by position, so slots may
// not be reordered. Clear the whole structure before filling it: an entry left null then says the
// function is not offered, where stack garbage would be called.
typedef struct _DRIVER_INITIALIZATION_DATA {
    ULONG Version;
    PDXGKDDI_ADD_DEVICE DxgkDdiAddDevice;
    PDXGKDDI_START_DEVICE DxgkDdiStartDevice;
    PDXGKDDI_STOP_DEVICE DxgkDdiStopDevice;
    PDXGKDDI_REMOVE_DEVICE DxgkDdiRemoveDevice;
    PDXGKDDI_DISPATCH_IO_REQUEST DxgkDdiDispatchIoRequest;
    PDXGKDDI_INTERRUPT_ROUTINE DxgkDdiInterruptRoutine;
    PDXGKDDI_DPC_ROUTINE DxgkDdiDpcRoutine;
    PDXGKDDI_QUERY_CHILD_RELATIONS DxgkDdiQueryChildRelations;
    PDXGKDDI_QUERY_CHILD_STATUS DxgkDdiQueryChildStatus;
    PDXGKDDI_QUERY_DEVICE_DESCRIPTOR DxgkDdiQueryDeviceDescriptor;
    // Still an untyped slot although PDXGKDDI_SET_POWER_STATE exists, so the assignment takes a
    // cast.
    PDXGKDDI_SLOT DxgkDdiSetPowerState;
    PDXGKDDI_NOTIFY_ACPI_EVENT DxgkDdiNotifyAcpiEvent;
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
    // Typed, unlike its neighbours, so the compiler checks the escape handler's signature here.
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
    // The last entry of the older table form and its 62nd dword on a 32-bit build. The slots for
    // 0x2005 therefore start at byte 62 * 4 = 248, and nothing may be inserted ahead of that
    // point.
    PDXGKDDI_SLOT DxgkDdiSetDisplayPrivateDriverFormat;
    // Interface version 0x2005 and later.
    PDXGKDDI_SLOT DxgkDdiDescribePageTable;
    PDXGKDDI_SLOT DxgkDdiUpdatePageTable;
    PDXGKDDI_SLOT DxgkDdiCreateProcess;
    PDXGKDDI_SLOT DxgkDdiDestroyProcess;
    PDXGKDDI_SLOT DxgkDdiRenderGdi;
    PDXGKDDI_SLOT DxgkDdiSubmitCommandVirtual;
    PDXGKDDI_SLOT DxgkDdiRenderKm;
    // Holds its place so that the entry after it stays at byte 280, the last of the 71 dwords.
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

#ifndef STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER
// Returned when the output did not fit in the DMA buffer or the patch list. The kernel then
// supplies a fresh buffer and calls again with the same arguments and the MultipassOffset the
// driver left, so the driver can resume instead of starting over.
#define STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER ((NTSTATUS)0xC01E0001L)
#endif

// One allocation a command buffer references. The graphics kernel fills
// SegmentId and PhysicalAddress once it has placed the allocation (SegmentId
// 0: not placed yet).
typedef struct alignas(8) _DXGK_ALLOCATIONLIST {
    // The handle the miniport returned in DXGK_OPENALLOCATIONINFO, which belongs to one device. It
    // is not the adapter-wide handle from allocation creation.
    HANDLE hDeviceSpecificAllocation;
    union {
        struct {
            // Tells the scheduler the command buffer writes to this allocation and does not merely
            // read it.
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

// Input and output of one translation from the user-mode command buffer to a DMA buffer. The
// driver reports how much it produced by advancing pointers: with DmaSize 4096 and 256 bytes
// written, it leaves pDmaBuffer 256 bytes further on. The same goes for pPatchLocationListOut and
// the private data pointer. Save the starting values if they are needed afterwards.
typedef struct alignas(8) _DXGKARG_RENDER {
    // Command data from user mode. It can change while it is being read, so values have to be
    // copied before they are checked and used.
    const VOID *pCommand;
    UINT CommandLength;
    VOID *pDmaBuffer;
    // Capacity in bytes of the DMA buffer, not the amount used.
    UINT DmaSize;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    // The user-mode driver's own patch list. The entries that count for Patch are those the
    // miniport writes to pPatchLocationListOut, whose offsets refer to the DMA buffer.
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationListIn;
    UINT PatchLocationListInSize;
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationListOut;
    UINT PatchLocationListOutSize;
    // Zero on the first call. The driver stores its progress here before it returns
    // STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER and reads it back on the next call; the kernel
    // carries the value without interpreting it.
    UINT MultipassOffset;
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
} DXGKARG_RENDER;
#if defined(__i386__)
// Fourteen dwords, 56 bytes, put the 64-bit buffer address on an eight-byte boundary without
// padding and end the record at 64.
static_assert(sizeof(DXGKARG_RENDER) == 64, "render arguments");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_RENDER)(const HANDLE hContext, DXGKARG_RENDER *pRender);

// DxgkDdiRenderKm: GDI's drawing as a stream of records {OpCode,
// CommandSize (bytes of the whole record), arguments}; a record's
// sub-rectangles follow its arguments inside the record.
enum DXGK_RENDERKM_OPERATION : UINT {
    // The value in OpCode, which also picks the member of the Command union. The escape operation
    // has no argument record declared in that union.
    DXGK_GDIOP_BITBLT = 1,
    DXGK_GDIOP_COLORFILL = 2,
    DXGK_GDIOP_ALPHABLEND = 3,
    DXGK_GDIOP_STRETCHBLT = 4,
    DXGK_GDIOP_ESCAPE = 5,
    DXGK_GDIOP_TRANSPARENTBLT = 6,
    DXGK_GDIOP_CLEARTYPEBLEND = 7,
};
// Source and destination are given as indexes into the render call's allocation list, so both have
// to be below AllocationListSize before they are used. The rectangles bound the copy as a whole,
// and the sub-rectangles, if there are any, narrow it to parts of DstRect.
typedef struct _DXGK_GDIARG_BITBLT {
    RECT SrcRect;
    RECT DstRect;
    UINT SrcAllocationIndex;
    UINT DstAllocationIndex;
    UINT NumSubRects;
    const RECT *pSubRects;
    UCHAR Rop;  // 1 copy, 2 XOR, 3 AND, 4 OR, 5 the ROP3 byte
    // Meaningful when Rop is 5; for the codes 1 to 4 the operation is already settled.
    UCHAR Rop3;
    UINT SrcPitch;
    UINT DstPitch;
} DXGK_GDIARG_BITBLT;
typedef struct _DXGK_GDIARG_COLORFILL {
    RECT DstRect;
    UINT DstAllocationIndex;
    UINT NumSubRects;
    const RECT *pSubRects;
    UINT Color;
    UCHAR Rop;  // 1 pattern copy ... 6 pattern OR, 7 the ROP3 byte
    // Consulted when Rop is 7. The escape to a ROP3 byte has a different number here than in a bit
    // blit, so the two cannot share one decoding table.
    UCHAR Rop3;
    UINT DstPitch;
} DXGK_GDIARG_COLORFILL;
typedef struct _DXGK_GDIARG_ALPHABLEND {
    RECT SrcRect;
    RECT DstRect;
    UINT SrcAllocationIndex;
    UINT DstAllocationIndex;
    UINT NumSubRects;
    const RECT *pSubRects;
    // Applies to the whole blit, with 255 meaning opaque. When AlphaFormat is 1, this factor is
    // combined with the alpha of each source pixel.
    UCHAR SourceConstantAlpha;
    UCHAR AlphaFormat; // 1: per-pixel alpha in the source
    UINT SrcPitch;
    UINT DstPitch;
} DXGK_GDIARG_ALPHABLEND;
typedef struct _DXGK_GDIARG_STRETCHBLT {
    RECT SrcRect;
    RECT DstRect;
    UINT SrcAllocationIndex;
    UINT DstAllocationIndex;
    UINT NumSubRects;
    const RECT *pSubRects;
    UINT Mode;
    UINT SrcPitch;
    UINT DstPitch;
} DXGK_GDIARG_STRETCHBLT;
typedef struct _DXGK_GDIARG_TRANSPARENTBLT {
    RECT SrcRect;
    RECT DstRect;
    UINT SrcAllocationIndex;
    UINT DstAllocationIndex;
    UINT NumSubRects;
    const RECT *pSubRects;
    UINT Color; // the transparent colour
    UINT Flags; // bit 0: compare the colour bits only
    UINT SrcPitch;
    UINT DstPitch;
} DXGK_GDIARG_TRANSPARENTBLT;
// Blends text through a coverage surface, so up to four allocations take part, each by index into
// the allocation list. Gamma uses 0xFFFFFFFF as its no-table value, which has to be tested before
// it is used as an index.
typedef struct _DXGK_GDIARG_CLEARTYPEBLEND {
    RECT DstRect;
    UINT TmpSurfAllocationIndex;
    UINT GammaSurfAllocationIndex;
    UINT AlphaSurfAllocationIndex;
    UINT DstAllocationIndex;
    // Added to a destination coordinate to find the matching place in the alpha surface, hence
    // signed. With text at destination x = 100 and its coverage starting at 0, the offset is -100.
    INT DstToAlphaOffsetX;
    INT DstToAlphaOffsetY;
    UINT Color;
    UINT Gamma; // index of the gamma table; 0xFFFFFFFF none
    UINT NumSubRects;
    const RECT *pSubRects;
    UINT AlphaSurfPitch;
    UINT DstPitch;
    UINT Color2;
} DXGK_GDIARG_CLEARTYPEBLEND;
// One record of the drawing stream. Step by CommandSize, not by sizeof: with 32-bit pointers a
// colour fill with three sub-rectangles needs at least 8 + 40 + 3 * 16 = 96 bytes. A walk has to
// refuse a CommandSize below the 8 header bytes or beyond the remaining data, as a zero would keep
// it in place for good.
typedef struct _DXGK_RENDERKM_COMMAND {
    UINT OpCode;
    UINT CommandSize;
    union {
        DXGK_GDIARG_BITBLT BitBlt;
        DXGK_GDIARG_COLORFILL ColorFill;
        DXGK_GDIARG_ALPHABLEND AlphaBlend;
        DXGK_GDIARG_STRETCHBLT StretchBlt;
        DXGK_GDIARG_TRANSPARENTBLT TransparentBlt;
        DXGK_GDIARG_CLEARTYPEBLEND ClearTypeBlend;
    } Command;
} DXGK_RENDERKM_COMMAND;
// Shares the argument record of Render, so buffer limits, advancing pointers and multipass work
// the same way; pCommand here points to the drawing records.
typedef NTSTATUS(APIENTRY *PDXGKDDI_RENDERKM)(const HANDLE hContext, DXGKARG_RENDER *pRenderKmArgs);

// The overlay DDIs: an overlay of a VidPN source with the driver's private
// data (the record the user-mode driver programs the overlay from).
typedef struct _DXGK_OVERLAYINFO {
    // The allocation shown by the overlay. PhysicalAddress next to it is where that allocation
    // lies now, and an update can name another allocation to flip to.
    HANDLE hAllocation;
    PHYSICAL_ADDRESS PhysicalAddress;
    RECT SrcRect;
    RECT DstRect;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
} DXGK_OVERLAYINFO;
typedef struct _DXGKARG_CREATEOVERLAY {
    UINT VidPnSourceId;
    DXGK_OVERLAYINFO OverlayInfo;
    HANDLE hOverlay; // out
} DXGKARG_CREATEOVERLAY;
typedef struct _DXGKARG_UPDATEOVERLAY {
    DXGK_OVERLAYINFO OverlayInfo;
} DXGKARG_UPDATEOVERLAY;
// Creation alone takes the adapter. The hOverlay it stores is the first argument of update and
// destroy, so the miniport's overlay object has to lead back to its adapter by itself.
typedef NTSTATUS(APIENTRY *PDXGKDDI_CREATEOVERLAY)(const HANDLE hAdapter, DXGKARG_CREATEOVERLAY *pCreateOverlay);
typedef NTSTATUS(APIENTRY *PDXGKDDI_UPDATEOVERLAY)(const HANDLE hOverlay, const DXGKARG_UPDATEOVERLAY *pUpdate);
typedef NTSTATUS(APIENTRY *PDXGKDDI_DESTROYOVERLAY)(const HANDLE hOverlay);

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

// Asks the miniport to write final addresses into a DMA buffer once its allocations have been
// placed. The buffer may hold more than this submission, so just the ranges given by the start,
// end and length fields belong to the call.
typedef struct alignas(8) _DXGKARG_PATCH {
    union {
        HANDLE hDevice;
        HANDLE hContext;
    };
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    VOID *pDmaBuffer;
    UINT DmaBufferSize;
    // Byte range of this submission: from the start offset up to, but not including, the end
    // offset. A start of 256 and an end of 1024 cover 768 bytes.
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
    // Counted in entries, and given as start and length where the buffer ranges use start and end.
    // Start 4 with length 3 means entries 4, 5 and 6. PatchLocationListSize is the size of the
    // whole list.
    UINT PatchLocationListSubmissionStart;
    UINT PatchLocationListSubmissionLength;
    UINT SubmissionFenceId;
    DXGK_PATCHFLAGS Flags;
    UINT EngineOrdinal;
} DXGKARG_PATCH;
#if defined(__i386__)
// Twenty-one dwords make 84 bytes, and the eight-byte alignment rounds them up to 88.
static_assert(sizeof(DXGKARG_PATCH) == 88, "patch arguments");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_PATCH)(const HANDLE hAdapter, const DXGKARG_PATCH *pPatch);

// Flags of a submission: bit 0 Paging, 1 Present, 2 RedirectedPresent,
// 3 NullRendering, 4 Flip, 5 FlipWithNoWait.
typedef struct _DXGK_SUBMITCOMMANDFLAGS {
    // The low four bits agree with DXGK_PATCHFLAGS. Flip is bit 4 here but bit 2 in
    // DXGK_PRESENTFLAGS, so a Value cannot be carried from a present to a submission.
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
    // The context whose commands are submitted. Paging work comes with the Paging flag set, which
    // a driver tests before it relies on an ordinary context.
    HANDLE hContext;
    UINT DmaBufferSegmentId;
    // Address of the start of the DMA buffer, so the engine begins at this address plus the
    // submission's start offset. Base 0x100000 with offsets 0x200 to 0x600 runs from 0x100200 for
    // 0x400 bytes.
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
    UINT DmaBufferSize;
    UINT DmaBufferSubmissionStartOffset;
    UINT DmaBufferSubmissionEndOffset;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    UINT DmaBufferPrivateDataSubmissionStartOffset;
    UINT DmaBufferPrivateDataSubmissionEndOffset;
    // The number the engine has to report once the commands are done. It returns in
    // DmaCompleted.SubmissionFenceId and in the current-fence query; a lost or stale value makes
    // the scheduler believe the engine hangs.
    UINT SubmissionFenceId;
    UINT VidPnSourceId;
    UINT FlipInterval;
    DXGK_SUBMITCOMMANDFLAGS Flags;
    UINT EngineOrdinal;
    UINT NodeOrdinal;
} DXGKARG_SUBMITCOMMAND;
#if defined(__i386__)
// The members take 17 dwords; the eighteenth is tail padding from the eight-byte alignment.
static_assert(sizeof(DXGKARG_SUBMITCOMMAND) == 72, "submit arguments: eighteen dwords");
#endif
typedef NTSTATUS(APIENTRY *PDXGKDDI_SUBMITCOMMAND)(const HANDLE hAdapter,
                                                   const DXGKARG_SUBMITCOMMAND *pSubmitCommand);

// The node and engine come in, and the miniport fills CurrentFence with the last fence that engine
// completed. The scheduler can compare it with what it submitted when an interrupt seems to be
// missing.
typedef struct _DXGKARG_QUERYCURRENTFENCE {
    UINT NodeOrdinal;
    UINT EngineOrdinal;
    UINT CurrentFence;
} DXGKARG_QUERYCURRENTFENCE;
static_assert(sizeof(DXGKARG_QUERYCURRENTFENCE) == 12, "fence query");
typedef NTSTATUS(APIENTRY *PDXGKDDI_QUERYCURRENTFENCE)(const HANDLE hAdapter,
                                                       DXGKARG_QUERYCURRENTFENCE *pCurrentFence);

// ---------------------------------------------------------------------------
// Preemption, timeout recovery and the debug report.

typedef struct _DXGKARG_PREEMPTCOMMAND {
    // Drawn from the fence numbers but naming the request, not a command buffer. It is returned in
    // DmaPreempted.PreemptionFenceId once the engine has stopped.
    UINT PreemptionFenceId;
    UINT NodeOrdinal;
    UINT EngineOrdinal;
} DXGKARG_PREEMPTCOMMAND;
static_assert(sizeof(DXGKARG_PREEMPTCOMMAND) == 12, "preemption request");
typedef NTSTATUS(APIENTRY *PDXGKDDI_PREEMPTCOMMAND)(const HANDLE hAdapter,
                                                    const DXGKARG_PREEMPTCOMMAND *pPreemptCommand);
// First half of timeout recovery: it has to stop the hardware from touching memory, because the
// kernel then reclaims what was in flight. RestartFromTimeout follows and brings the adapter back
// into use, so the order of the two is fixed.
typedef NTSTATUS(APIENTRY *PDXGKDDI_RESETFROMTIMEOUT)(const HANDLE hAdapter);
typedef NTSTATUS(APIENTRY *PDXGKDDI_RESTARTFROMTIMEOUT)(const HANDLE hAdapter);

// pBuffer has room for BufferSize bytes, and the report has to be cut to fit. It is gathered while
// the adapter is in trouble, so a handler should not wait on the hardware.
typedef struct _DXGKARG_COLLECTDBGINFO {
    ULONG Reason;
    VOID *pBuffer;
    SIZE_T BufferSize;
    VOID *pExtension;
} DXGKARG_COLLECTDBGINFO;
typedef NTSTATUS(APIENTRY *PDXGKDDI_COLLECTDBGINFO)(const HANDLE hAdapter,
                                                    const DXGKARG_COLLECTDBGINFO *pCollectDbgInfo);

// ---------------------------------------------------------------------------
// The paging buffer: moves, fills and aperture mappings of allocations.

typedef enum _DXGK_BUILDPAGINGBUFFER_OPERATION : UINT {
    // The value in Operation, which selects the union member of DXGKARG_BUILDPAGINGBUFFER. Zero is
    // a real operation, so a cleared record reads as a transfer.
    DXGK_OPERATION_TRANSFER = 0,
    DXGK_OPERATION_FILL = 1,
    DXGK_OPERATION_DISCARD_CONTENT = 2,
    DXGK_OPERATION_READ_PHYSICAL = 3,
    DXGK_OPERATION_WRITE_PHYSICAL = 4,
    DXGK_OPERATION_MAP_APERTURE_SEGMENT = 5,
    DXGK_OPERATION_UNMAP_APERTURE_SEGMENT = 6,
    DXGK_OPERATION_SPECIAL_LOCK_TRANSFER = 7,
} DXGK_BUILDPAGINGBUFFER_OPERATION;

// Start and end mark the first and last piece of a transfer cut into several calls. A transfer
// done in one piece has both set, 0x2 + 0x4 = 0x6. Setup and cleanup, for a swizzling range for
// instance, belong to those pieces.
typedef struct _DXGK_TRANSFERFLAGS {
    union {
        struct {
            UINT AllocationIsIdle : 1;
            UINT TransferStart : 1;
            UINT TransferEnd : 1;
            UINT Swizzle : 1;
            UINT Unswizzle : 1;
            UINT Reserved : 27;
        };
        UINT Value;
    };
} DXGK_TRANSFERFLAGS;

typedef struct _DXGK_MAPAPERTUREFLAGS {
    union {
        struct {
            UINT CacheCoherent : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGK_MAPAPERTUREFLAGS;

// One side of a transfer: a segment address, or (segment 0) an MDL chain.
typedef struct alignas(8) _DXGK_TRANSFERSIDE {
    // Zero is not a segment but the sign that pMdl is the valid member; any other value makes
    // SegmentAddress valid. Testing it first matters, because an address read as an MDL pointer
    // would be followed.
    UINT SegmentId;
    union {
        LARGE_INTEGER SegmentAddress;
        PMDL pMdl;
    };
} DXGK_TRANSFERSIDE;

// Builds the commands for memory moves on the kernel's behalf. The output fields behind the union
// work as in Render: pDmaBuffer is advanced over what was written, and a lack of room is answered
// with STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER and progress kept in MultipassOffset.
typedef struct alignas(8) _DXGKARG_BUILDPAGINGBUFFER {
    union {
        struct {
            HANDLE hAllocation;
            // Byte offset within the allocation at which this piece starts; together with
            // TransferSize it covers a part, not necessarily the whole allocation.
            UINT TransferOffset;
            SIZE_T TransferSize;
            DXGK_TRANSFERSIDE Source;
            DXGK_TRANSFERSIDE Destination;
            DXGK_TRANSFERFLAGS Flags;
            // In pages, not bytes: the first page of the MDL to use for the side that lies in
            // system memory. An offset of 2 begins 0x2000 bytes into the described memory with 4
            // KB pages.
            UINT MdlOffset;
        } Transfer;
        struct {
            HANDLE hAllocation;
            SIZE_T FillSize;
            UINT FillPattern;
            struct {
                UINT SegmentId;
                LARGE_INTEGER SegmentAddress;
            } Destination;
        } Fill;
        struct {
            HANDLE hAllocation;
            UINT SegmentId;
            LARGE_INTEGER SegmentAddress;
        } DiscardContent;
        struct {
            UINT SegmentId;
            UINT Reserved;
            PHYSICAL_ADDRESS PhysicalAddress;
        } ReadPhysical, WritePhysical;
        // Points a run of aperture pages at the system pages of pMdl. The position is counted in
        // pages from the start of the segment: OffsetInPages 3 begins at byte 0x3000. Pages are
        // taken from the MDL starting with page MdlOffset.
        struct {
            HANDLE hDevice;
            HANDLE hAllocation;
            UINT SegmentId;
            SIZE_T OffsetInPages;
            SIZE_T NumberOfPages;
            PMDL pMdl;
            DXGK_MAPAPERTUREFLAGS Flags;
            ULONG MdlOffset;
        } MapApertureSegment;
        struct {
            HANDLE hDevice;
            HANDLE hAllocation;
            UINT SegmentId;
            SIZE_T OffsetInPages;
            SIZE_T NumberOfPages;
            // The page the unmapped entries are to point at, so that a late access lands in
            // harmless memory and not in pages given to someone else.
            PHYSICAL_ADDRESS DummyPage;
        } UnmapApertureSegment;
        struct {
            HANDLE hAllocation;
            // With the handle this makes 64 bytes on a 32-bit build, the largest member, which
            // fixes where pDmaBuffer and the fields after it lie.
            UINT Reserved[15];
        } SpecialLockTransfer;
    };
    VOID *pDmaBuffer;
    UINT DmaSize;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    DXGK_BUILDPAGINGBUFFER_OPERATION Operation;
    UINT MultipassOffset;
    HANDLE hSystemContext; // Windows 7: the system context the buffer is built for
} DXGKARG_BUILDPAGINGBUFFER;
typedef NTSTATUS(APIENTRY *PDXGKDDI_BUILDPAGINGBUFFER)(const HANDLE hAdapter,
                                                       DXGKARG_BUILDPAGINGBUFFER *pBuildPagingBuffer);

// ---------------------------------------------------------------------------
// Interrupt control and the scan line.

typedef NTSTATUS(APIENTRY *PDXGKDDI_CONTROLINTERRUPT)(const HANDLE hAdapter,
                                                      const DXGK_INTERRUPT_TYPE InterruptType,
                                                      BOOLEAN Enable);

typedef struct _DXGKARG_GETSCANLINE {
    D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    BOOLEAN InVerticalBlank;
    UINT ScanLine;
} DXGKARG_GETSCANLINE;
// The one-byte flag is padded to four, so ScanLine lies at offset 8 and the record ends at 12.
static_assert(sizeof(DXGKARG_GETSCANLINE) == 12, "scan line query");
typedef NTSTATUS(APIENTRY *PDXGKDDI_GETSCANLINE)(const HANDLE hAdapter, DXGKARG_GETSCANLINE *pGetScanLine);

// ---------------------------------------------------------------------------
// Adapter information (DxgkDdiQueryAdapterInfo).

typedef const DXGKARG_QUERYADAPTERINFO *PCDXGKARG_QUERYADAPTERINFO;

// The pointer capabilities use the same bit positions as DXGK_SETPOINTERSHAPE_FLAGS. A driver that
// declares monochrome and colour, 0x3, tells the kernel which kinds of shape it may be sent.
#define DXGK_POINTERCAPS_MONOCHROME 0x1
#define DXGK_POINTERCAPS_COLOR 0x2
#define DXGK_POINTERCAPS_MASKEDCOLOR 0x4
#define DXGK_GAMMARAMPCAPS_RGB256x3x16 0x2
// Bits to be combined in FlipCaps. They are promises: declaring a kind of flip makes the kernel
// use it, so set just those the present and scan-out code carries out.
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
    // How many ranges AcquireSwizzlingRange may be asked for; the RangeId in its arguments counts
    // within this number.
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
    // Fills the record to 520 bytes. The word at offset 328 lies at index 328 - 72 = 256 of this
    // array, and an index of 328 would miss it.
    UCHAR Reserved[520 - 72];                  // 328: preemption granularity word
} DXGK_DRIVERCAPS;
// The offsets noted beside the members need a four-byte SIZE_T; a wider one would move the members
// after ApertureSegmentCommitLimit.
static_assert(sizeof(DXGK_DRIVERCAPS) == 520, "driver capabilities");
static_assert(offsetof(DXGK_DRIVERCAPS, GpuEngineTopology) == 64);
#define DXGK_DRIVERCAPS_OFFSET_328 328

typedef struct _DXGK_SEGMENTFLAGS {
    UINT Value; // bit 0 Aperture, 1 Agp, 2 CpuVisible, 3 UseBanking, 4 CacheCoherent
} DXGK_SEGMENTFLAGS;
// Masks for DXGK_SEGMENTFLAGS.Value. An aperture the processor can see and that stays coherent
// with its caches is 0x1 + 0x4 + 0x10 = 0x15.
#define DXGK_SEGMENT_APERTURE 0x1
#define DXGK_SEGMENT_CPUVISIBLE 0x4
#define DXGK_SEGMENT_CACHECOHERENT 0x10

// Eight-byte aligned as the platform lays out its 64-bit members: 40 bytes.
typedef struct alignas(8) _DXGK_SEGMENTDESCRIPTOR {
    // The segment as the graphics engine addresses it, while CpuTranslatedAddress is the same
    // memory as the processor sees it. With a base of 0 and a translated address of 0xE0000000,
    // engine address 0x1000 is bus address 0xE0001000. The second field matters for segments
    // flagged CpuVisible.
    PHYSICAL_ADDRESS BaseAddress;
    PHYSICAL_ADDRESS CpuTranslatedAddress;
    SIZE_T Size;
    UINT NbOfBanks;
    PVOID pBankRangeTable;
    SIZE_T CommitLimit;
    DXGK_SEGMENTFLAGS Flags;
} DXGK_SEGMENTDESCRIPTOR;

// Filled in two calls. In the first pSegmentDescriptor is null and the driver returns NbSegment;
// the kernel then allocates the array and calls again to have it filled. Segments are numbered
// from 1 in array order, as 0 stands for no segment.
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
// A lasting answer: this allocation cannot be reached through an unswizzling range at all. The
// unavailable status instead means no range is free at the moment.
#define STATUS_GRAPHICS_UNSWIZZLING_APERTURE_UNSUPPORTED ((NTSTATUS)0xC01E0108L)
#endif

// Sets up a processor window in which a swizzled allocation appears linear. RangeId chooses the
// hardware range, and CPUTranslatedAddress with RangeSize says which part of the processor's view
// it has to cover.
typedef struct _DXGKARG_ACQUIRESWIZZLINGRANGE {
    HANDLE hAllocation;     // the driver's allocation handle
    UINT PrivateDriverData; // the lock's private word
    UINT RangeId;
    UINT SegmentId;
    SIZE_T RangeSize;
    alignas(8) PHYSICAL_ADDRESS CPUTranslatedAddress; // 64-bit members are 8-byte aligned on the platform
} DXGKARG_ACQUIRESWIZZLINGRANGE;

// Undoes an acquisition for the same RangeId. It carries no address, so a driver that needs one to
// tear the range down has to remember it.
typedef struct _DXGKARG_RELEASESWIZZLINGRANGE {
    HANDLE hAllocation;
    UINT PrivateDriverData;
    UINT RangeId;
    SIZE_T RangeSize;
} DXGKARG_RELEASESWIZZLINGRANGE;
#if defined(__i386__)
// Five dwords end at 20; the alignment moves the address to 24, and its eight bytes end the record
// at 32.
static_assert(sizeof(DXGKARG_ACQUIRESWIZZLINGRANGE) == 32, "acquire swizzling range");
static_assert(sizeof(DXGKARG_RELEASESWIZZLINGRANGE) == 16, "release swizzling range");
#endif

typedef NTSTATUS(APIENTRY *PDXGKDDI_ACQUIRESWIZZLINGRANGE)(
    const HANDLE hAdapter, const DXGKARG_ACQUIRESWIZZLINGRANGE *pAcquireSwizzlingRange);
typedef NTSTATUS(APIENTRY *PDXGKDDI_RELEASESWIZZLINGRANGE)(
    const HANDLE hAdapter, const DXGKARG_RELEASESWIZZLINGRANGE *pReleaseSwizzlingRange);

// ---------------------------------------------------------------------------
// Allocations: creation, description, opening and destruction, and the
// standard allocations the graphics kernel creates itself.

typedef UINT D3DKMT_HANDLE;
typedef UINT D3DDDI_VIDEO_PRESENT_SOURCE_ID;

// D3DDDIFORMAT is shared with user mode (d3dukmdt.h).

typedef struct _D3DDDI_RATIONAL {
    // A rate kept as a fraction so that it stays exact: 60000 over 1001 is 59.94 Hz. A zero
    // denominator has to be ruled out before dividing.
    UINT Numerator;
    UINT Denominator;
} D3DDDI_RATIONAL;

typedef struct _D3DDDI_MULTISAMPLINGMETHOD {
    UINT NumSamples;
    UINT NumQualityLevels;
} D3DDDI_MULTISAMPLINGMETHOD;

// The levels are 0x28000000 apart. High and maximum have the top bit set, so priorities have to be
// compared as unsigned values or these two would sort below the minimum.
#define D3DDDI_ALLOCATIONPRIORITY_MINIMUM 0x28000000
#define D3DDDI_ALLOCATIONPRIORITY_LOW 0x50000000
#define D3DDDI_ALLOCATIONPRIORITY_NORMAL 0x78000000
#define D3DDDI_ALLOCATIONPRIORITY_HIGH 0xa0000000
#define D3DDDI_ALLOCATIONPRIORITY_MAXIMUM 0xc8000000

// Bits 0-13 of the flags word, as the graphics kernel reads them.
typedef struct _DXGK_ALLOCATIONINFOFLAGS {
    // CpuVisible and Cached together give Value 0x5. The reserved upper 18 bits complete the word
    // and should stay zero.
    union {
        struct {
            UINT CpuVisible : 1;
            UINT PermanentSysMem : 1;
            UINT Cached : 1;
            UINT Protected : 1;
            UINT ExistingSysMem : 1;
            UINT ExistingKernelSysMem : 1;
            UINT FromEndOfSegment : 1;
            UINT Swizzled : 1;
            UINT Overlay : 1;
            UINT Capture : 1;
            UINT UseAlternateVA : 1;
            UINT SynchronousPaging : 1;
            UINT LinkMirrored : 1;
            UINT LinkInstanced : 1;
            UINT Reserved : 18;
        };
        UINT Value;
    };
} DXGK_ALLOCATIONINFOFLAGS;

// Up to five segment numbers in order of preference, six bits each: five for the number and one
// for the end of the segment to allocate from. Segment 1 followed by segment 2 is 1 + (2 << 6) =
// 0x81. A number of 0 names no segment, so unused places stay zero.
typedef struct _DXGK_SEGMENTPREFERENCE {
    union {
        struct {
            UINT SegmentId0 : 5;
            UINT Direction0 : 1;
            UINT SegmentId1 : 5;
            UINT Direction1 : 1;
            UINT SegmentId2 : 5;
            UINT Direction2 : 1;
            UINT SegmentId3 : 5;
            UINT Direction3 : 1;
            UINT SegmentId4 : 5;
            UINT Direction4 : 1;
            UINT Reserved : 2;
        };
        UINT Value;
    };
} DXGK_SEGMENTPREFERENCE;

typedef struct _DXGK_SEGMENTBANKPREFERENCE {
    UINT Value;
} DXGK_SEGMENTBANKPREFERENCE;

// Left incomplete, as it is used through a pointer here and its members are not needed.
typedef struct _DXGK_ALLOCATIONUSAGEHINT DXGK_ALLOCATIONUSAGEHINT;

// The miniport's answer for one allocation: how large it is, how it must be aligned and where it
// may live. The kernel places the memory from these values alone, so a size too small lets the
// engine write into a neighbour.
typedef struct _DXGK_ALLOCATIONINFO {
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    UINT Alignment;
    SIZE_T Size;
    SIZE_T PitchAlignedSize;
    DXGK_SEGMENTBANKPREFERENCE HintedBank;
    DXGK_SEGMENTPREFERENCE PreferredSegment;
    // The three segment sets are bit masks with segment n at bit n - 1, so segments 1 and 2 are
    // 0x3. PreferredSegment holds plain numbers instead, and a segment preferred there should also
    // be present in these sets.
    UINT SupportedReadSegmentSet;
    UINT SupportedWriteSegmentSet;
    UINT EvictionSegmentSet;
    UINT MaximumRenamingListLength;
    // Set by the miniport to its own object for the allocation. The kernel gives the handle back
    // in the describe, destroy and paging calls.
    HANDLE hAllocation;
    DXGK_ALLOCATIONINFOFLAGS Flags;
    DXGK_ALLOCATIONUSAGEHINT *pAllocationUsageHint;
    UINT AllocationPriority;
} DXGK_ALLOCATIONINFO;

typedef struct _DXGK_CREATEALLOCATIONFLAGS {
    union {
        struct {
            UINT Resource : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGK_CREATEALLOCATIONFLAGS;

// One call creates NumAllocations allocations, described by the array at pAllocationInfo. The
// private data here belongs to the group, and each array entry has its own as well. When a later
// entry fails, the objects made for the earlier ones have to be released before returning the
// error.
typedef struct _DXGKARG_CREATEALLOCATION {
    const VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    UINT NumAllocations;
    DXGK_ALLOCATIONINFO *pAllocationInfo;
    HANDLE hResource;
    DXGK_CREATEALLOCATIONFLAGS Flags;
} DXGKARG_CREATEALLOCATION;

typedef struct _DXGK_DESTROYALLOCATIONFLAGS {
    union {
        struct {
            UINT DestroyResource : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGK_DESTROYALLOCATIONFLAGS;

// hResource is to be freed when DestroyResource is set; otherwise the listed allocations go and
// the resource object stays. The handles are those from DXGK_ALLOCATIONINFO, so handles of opened
// allocations do not belong here.
typedef struct _DXGKARG_DESTROYALLOCATION {
    UINT NumAllocations;
    const HANDLE *pAllocationList;
    HANDLE hResource;
    DXGK_DESTROYALLOCATIONFLAGS Flags;
} DXGKARG_DESTROYALLOCATION;

// hAllocation comes in and the remaining fields are filled from what the miniport recorded at
// creation.
typedef struct _DXGKARG_DESCRIBEALLOCATION {
    HANDLE hAllocation;
    UINT Width;
    UINT Height;
    D3DDDIFORMAT Format;
    D3DDDI_MULTISAMPLINGMETHOD MultisampleMethod;
    D3DDDI_RATIONAL RefreshRate;
    UINT PrivateDriverFormatAttribute;
} DXGKARG_DESCRIBEALLOCATION;

// Selects the pointer of the union in DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA. The kernel creates
// these surfaces without a user-mode driver, so the miniport has to supply the private data such a
// driver would have written.
typedef enum _D3DKMDT_STANDARDALLOCATION_TYPE {
    D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE = 1,
    D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE = 2,
    D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE = 3,
    D3DKMDT_STANDARDALLOCATION_GDISURFACE = 4,
} D3DKMDT_STANDARDALLOCATION_TYPE;

typedef struct _D3DKMDT_SHAREDPRIMARYSURFACEDATA {
    UINT Width;
    UINT Height;
    D3DDDIFORMAT Format;
    D3DDDI_RATIONAL RefreshRate;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
} D3DKMDT_SHAREDPRIMARYSURFACEDATA;

typedef struct _D3DKMDT_SHADOWSURFACEDATA {
    UINT Width;
    UINT Height;
    D3DDDIFORMAT Format;
    UINT Pitch; // out
} D3DKMDT_SHADOWSURFACEDATA;

typedef struct _D3DKMDT_STAGINGSURFACEDATA {
    UINT Width;
    UINT Height;
    UINT Pitch; // out
} D3DKMDT_STAGINGSURFACEDATA;

typedef enum _D3DKMDT_GDISURFACETYPE {
    D3DKMDT_GDISURFACE_INVALID = 0,
    D3DKMDT_GDISURFACE_TEXTURE = 1,
    D3DKMDT_GDISURFACE_STAGING_CPUVISIBLE = 2,
    D3DKMDT_GDISURFACE_STAGING = 3,
    D3DKMDT_GDISURFACE_LOOKUPTABLE = 4,
    D3DKMDT_GDISURFACE_EXISTINGSYSMEM = 5,
} D3DKMDT_GDISURFACETYPE;

typedef struct _D3DKMDT_GDISURFACEDATA {
    UINT Width;
    UINT Height;
    D3DDDIFORMAT Format;
    D3DKMDT_GDISURFACETYPE Type;
    UINT Flags;
    UINT Pitch; // out
} D3DKMDT_GDISURFACEDATA;

// Used in two steps. With null data pointers the miniport returns just the two sizes; the kernel
// then allocates the buffers and calls again to have them filled. The result is what
// CreateAllocation later receives as private data, so both functions have to agree on its layout.
typedef struct _DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA {
    D3DKMDT_STANDARDALLOCATION_TYPE StandardAllocationType;
    union {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA *pCreateSharedPrimarySurfaceData;
        D3DKMDT_SHADOWSURFACEDATA *pCreateShadowSurfaceData;
        D3DKMDT_STAGINGSURFACEDATA *pCreateStagingSurfaceData;
        D3DKMDT_GDISURFACEDATA *pCreateGdiSurfaceData;
    };
    VOID *pAllocationPrivateDriverData;
    UINT AllocationPrivateDriverDataSize;
    VOID *pResourcePrivateDriverData;
    UINT ResourcePrivateDriverDataSize;
} DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA;

// Links an allocation to one device. hAllocation is the kernel's number, not a pointer, and is
// turned into the miniport's object through DxgkCbGetHandleData. The miniport stores its
// per-device object in hDeviceSpecificAllocation, which then appears in the allocation lists of
// that device.
typedef struct _DXGK_OPENALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    HANDLE hDeviceSpecificAllocation;
} DXGK_OPENALLOCATIONINFO;

typedef struct _DXGK_OPENALLOCATIONFLAGS {
    union {
        struct {
            UINT Create : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGK_OPENALLOCATIONFLAGS;

typedef struct _DXGKARG_OPENALLOCATION {
    UINT NumAllocations;
    DXGK_OPENALLOCATIONINFO *pOpenAllocation;
    VOID *pPrivateDriverData;
    UINT PrivateDriverDataSize;
    DXGK_OPENALLOCATIONFLAGS Flags;
} DXGKARG_OPENALLOCATION;

#if defined(__i386__)
// Fifteen members of four bytes each.
static_assert(sizeof(DXGK_ALLOCATIONINFO) == 60, "allocation information");
static_assert(sizeof(DXGKARG_CREATEALLOCATION) == 24, "create-allocation arguments");
static_assert(sizeof(DXGKARG_DESTROYALLOCATION) == 16, "destroy-allocation arguments");
static_assert(sizeof(DXGKARG_DESCRIBEALLOCATION) == 36, "describe-allocation arguments");
static_assert(sizeof(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA) == 24, "standard-allocation arguments");
static_assert(sizeof(DXGK_OPENALLOCATIONINFO) == 16, "open-allocation entry");
static_assert(sizeof(DXGKARG_OPENALLOCATION) == 20, "open-allocation arguments");
#endif

typedef NTSTATUS(APIENTRY *PDXGKDDI_CREATEALLOCATION)(const HANDLE hAdapter,
                                                      DXGKARG_CREATEALLOCATION *pCreateAllocation);
typedef NTSTATUS(APIENTRY *PDXGKDDI_DESTROYALLOCATION)(const HANDLE hAdapter,
                                                       const DXGKARG_DESTROYALLOCATION *pDestroyAllocation);
typedef NTSTATUS(APIENTRY *PDXGKDDI_DESCRIBEALLOCATION)(const HANDLE hAdapter,
                                                        DXGKARG_DESCRIBEALLOCATION *pDescribeAllocation);
typedef NTSTATUS(APIENTRY *PDXGKDDI_GETSTANDARDALLOCATIONDRIVERDATA)(
    const HANDLE hAdapter, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pGetStandardAllocationDriverData);
// Takes the miniport's device as first argument, whereas the other allocation functions take the
// adapter.
typedef NTSTATUS(APIENTRY *PDXGKDDI_OPENALLOCATIONINFO)(const HANDLE hDevice,
                                                        const DXGKARG_OPENALLOCATION *pOpenAllocation);
// DxgkCbGetHandleData: the driver's own handle of a graphics-kernel object.
typedef enum _DXGK_HANDLE_TYPE {
    DXGK_HANDLE_ALLOCATION = 1,
    DXGK_HANDLE_RESOURCE = 2,
} DXGK_HANDLE_TYPE;

typedef struct _DXGKCB_GETHANDLEDATAFLAGS {
    union {
        struct {
            // Chooses between the two handles of an allocation: set, the lookup returns the one
            // stored when it was opened; clear, the one stored when it was created.
            UINT DeviceSpecific : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGKCB_GETHANDLEDATAFLAGS;

typedef struct _DXGKARGCB_GETHANDLEDATA {
    D3DKMT_HANDLE hObject;
    DXGK_HANDLE_TYPE Type;
    DXGKCB_GETHANDLEDATAFLAGS Flags;
} DXGKARGCB_GETHANDLEDATA;

// The result has the type PVOID whatever was asked for, so the caller has to cast it according to
// Type and DeviceSpecific; the wrong flag yields a pointer to a different kind of object.
typedef PVOID(APIENTRY *PDXGKCB_GETHANDLEDATA)(const DXGKARGCB_GETHANDLEDATA *pData);

// ---------------------------------------------------------------------------
// The AGP bus service (DxgkCbQueryServices, DxgkServicesAgp).

typedef PHYSICAL_ADDRESS(NTAPI *PAGP_RESERVE_PHYSICAL)(PVOID Context, ULONG Pages, ULONG Caching,
                                                       PVOID *PhysicalReserveContext);
typedef VOID(NTAPI *PAGP_RELEASE_PHYSICAL)(PVOID Context, PVOID PhysicalReserveContext);
// Puts memory behind part of a reserved range; Pages and Offset are both in pages. The order over
// the life of a range is reserve, commit, free, release, so releasing while pages are still
// committed breaks the pairing.
typedef BOOLEAN(NTAPI *PAGP_COMMIT_PHYSICAL)(PVOID Context, PVOID PhysicalReserveContext, ULONG Pages,
                                             ULONG Offset);
typedef VOID(NTAPI *PAGP_FREE_PHYSICAL)(PVOID Context, PVOID PhysicalReserveContext, ULONG Pages,
                                        ULONG Offset);
// Needs an existing physical reservation, since the virtual range is a view of it. It also has its
// own context, which the commit, free and release calls for virtual ranges take in place of the
// physical one.
typedef PVOID(NTAPI *PAGP_RESERVE_VIRTUAL)(PVOID Context, HANDLE ProcessHandle, PVOID PhysicalReserveContext,
                                           PVOID *VirtualReserveContext);
typedef VOID(NTAPI *PAGP_RELEASE_VIRTUAL)(PVOID Context, PVOID VirtualReserveContext);
typedef PVOID(NTAPI *PAGP_COMMIT_VIRTUAL)(PVOID Context, PVOID VirtualReserveContext, ULONG Pages,
                                          ULONG Offset);
typedef VOID(NTAPI *PAGP_FREE_VIRTUAL)(PVOID Context, PVOID VirtualReserveContext, ULONG Pages, ULONG Offset);
typedef BOOLEAN(NTAPI *PAGP_SET_RATE)(PVOID Context, ULONG AgpRate);

// The interface record: 56 bytes in version 1, 64 in version 2 (set-rate).
typedef struct alignas(8) _DXGK_AGP_BUS_INTERFACE {
    // Set together with Version before the query, so that the provider writes no more than the
    // caller's record can hold: 56 for version 1 and 64 for version 2.
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PAGP_RESERVE_PHYSICAL AgpReservePhysical;
    PAGP_RELEASE_PHYSICAL AgpReleasePhysical;
    PAGP_COMMIT_PHYSICAL AgpCommitPhysical;
    PAGP_FREE_PHYSICAL AgpFreePhysical;
    PAGP_RESERVE_VIRTUAL AgpReserveVirtual;
    PAGP_RELEASE_VIRTUAL AgpReleaseVirtual;
    PAGP_COMMIT_VIRTUAL AgpCommitVirtual;
    PAGP_FREE_VIRTUAL AgpFreeVirtual;
    alignas(8) ULONGLONG AgpAllocationLimit;
    // Present after a version 2 query alone. With a version 1 interface this member lies beyond
    // the 56 bytes filled and must not be called.
    PAGP_SET_RATE AgpSetRate; // version 2
} DXGK_AGP_BUS_INTERFACE;
#if defined(__i386__)
static_assert(sizeof(DXGK_AGP_BUS_INTERFACE) == 64, "AGP interface, version 2");
// 16 bytes of head, eight function pointers of 4 bytes and the 8-byte limit add up to 56, which is
// where version 1 ends.
static_assert(offsetof(DXGK_AGP_BUS_INTERFACE, AgpSetRate) == 56, "AGP interface, version 1");
#endif

// ---------------------------------------------------------------------------
// Present: a blit, colour fill or flip between two allocations, written into
// a DMA buffer with patch locations for every address.

#define DXGK_PRESENT_SOURCE_INDEX 1
#define DXGK_PRESENT_DESTINATION_INDEX 2
// The indexes start at 1, so an allocation list that reaches the destination has to hold
// DXGK_PRESENT_MAX_INDEX + 1 = 3 entries, with entry 0 unused by these two.
#define DXGK_PRESENT_MAX_INDEX DXGK_PRESENT_DESTINATION_INDEX

typedef struct _DXGK_PRESENTFLAGS {
    union {
        struct {
            UINT Blt : 1;
            UINT ColorFill : 1;
            UINT Flip : 1;
            UINT FlipWithNoWait : 1;
            UINT SrcColorKey : 1;
            UINT DstColorKey : 1;
            UINT LinearToSrgb : 1;
            UINT Rotate : 1;
            UINT Reserved : 24;
        };
        UINT Value;
    };
} DXGK_PRESENTFLAGS;

// Writes one present operation in the manner of Render: the buffer and patch list pointers are
// advanced, and a long list of sub-rectangles can be spread over several calls through
// MultipassOffset. Flags decides which of the other fields count, Color for a colour fill and
// SrcRect for a blit.
typedef struct alignas(8) _DXGKARG_PRESENT {
    VOID *pDmaBuffer;
    UINT DmaSize;
    VOID *pDmaBufferPrivateData;
    UINT DmaBufferPrivateDataSize;
    DXGK_ALLOCATIONLIST *pAllocationList;
    UINT AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST *pPatchLocationList;
    UINT PatchLocationListSize;
    UINT MultipassOffset;
    UINT Color;
    RECT SrcRect;
    RECT DstRect;
    UINT SubRectCnt;
    // Given in destination coordinates. For an unstretched blit the source is found by the shift
    // between the rectangles: with DstRect starting at x = 100 and SrcRect at 20, a sub-rectangle
    // at 110 reads from 110 - 100 + 20 = 30.
    const RECT *pDstSubRects;
    UINT FlipInterval; // D3DDDI_FLIPINTERVAL_TYPE
    DXGK_PRESENTFLAGS Flags;
    UINT DmaBufferSegmentId;
    PHYSICAL_ADDRESS DmaBufferPhysicalAddress;
} DXGKARG_PRESENT;
typedef NTSTATUS(APIENTRY *PDXGKDDI_PRESENT)(const HANDLE hContext, DXGKARG_PRESENT *pPresent);

// ---------------------------------------------------------------------------
// Scan-out, palette and pointer.

typedef struct _DXGK_SETVIDPNSOURCEADDRESS_FLAGS {
    union {
        struct {
            UINT ModeChange : 1;
            UINT FlipImmediate : 1;
            UINT FlipOnNextVSync : 1;
            UINT Reserved : 29;
        };
        UINT Value;
    };
} DXGK_SETVIDPNSOURCEADDRESS_FLAGS;

// Moves scan-out of a source to another primary. The flags tell when the change takes effect:
// FlipImmediate is 0x2 and FlipOnNextVSync 0x4. The address is relative to the memory of
// PrimarySegment, so both are needed to program the hardware.
typedef struct _DXGKARG_SETVIDPNSOURCEADDRESS {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    UINT PrimarySegment;
    PHYSICAL_ADDRESS PrimaryAddress;
    HANDLE hAllocation;
    // Number of valid entries in Context. The array has room for 1 + 6 = 7, and entries at or
    // beyond the count carry no meaning.
    UINT ContextCount;
    HANDLE Context[1 + 6]; // one per node
    DXGK_SETVIDPNSOURCEADDRESS_FLAGS Flags;
} DXGKARG_SETVIDPNSOURCEADDRESS;

// Blue lies in the lowest byte, so read as a little-endian dword a pure red entry is 0x00FF0000.
typedef struct _D3DKMDT_PALETTEDATA {
    UCHAR Blue;
    UCHAR Green;
    UCHAR Red;
    UCHAR Reserved;
} D3DKMDT_PALETTEDATA;

typedef struct _DXGKARG_SETPALETTE {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    // With FirstEntry 10 and NumEntries 4 the call concerns palette entries 10 to 13. The sum of
    // both has to stay within the hardware palette.
    UINT FirstEntry;
    UINT NumEntries;
    D3DKMDT_PALETTEDATA *pLookupTable;
} DXGKARG_SETPALETTE;

typedef struct _DXGK_SETPOINTERSHAPE_FLAGS {
    union {
        struct {
            UINT Monochrome : 1;
            UINT Color : 1;
            UINT MaskedColor : 1;
            UINT Reserved : 29;
        };
        UINT Value;
    };
} DXGK_SETPOINTERSHAPE_FLAGS;

// Monochrome: Height rows of the AND mask, then Height rows of the XOR mask,
// each Pitch bytes, one bit a pixel (the leftmost in the top bit); colour
// and masked colour: Height rows of Width 32-bit pixels, Pitch bytes apart.
typedef struct _DXGKARG_SETPOINTERSHAPE {
    DXGK_SETPOINTERSHAPE_FLAGS Flags;
    UINT Width;
    UINT Height;
    // A 32 by 32 monochrome shape with Pitch 4 has its XOR mask at byte 32 * 4 = 128 and is 256
    // bytes long, twice what Height * Pitch suggests. A 32-bit colour shape 64 pixels wide has a
    // Pitch of at least 256.
    UINT Pitch;
    const VOID *pPixels;
    UINT XHot;
    UINT YHot;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
} DXGKARG_SETPOINTERSHAPE;

typedef struct _DXGK_SETPOINTERPOSITION_FLAGS {
    union {
        struct {
            UINT Visible : 1;
            UINT Reserved : 31;
        };
        UINT Value;
    };
} DXGK_SETPOINTERPOSITION_FLAGS;

typedef struct _DXGKARG_SETPOINTERPOSITION {
    // Position of the shape's upper left corner, not of its hot spot, so it can be negative: a
    // pointer at (2, 2) with its hot spot at (5, 5) starts at (-3, -3). Hardware without signed
    // positions needs the shape clipped.
    INT X;
    INT Y;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    DXGK_SETPOINTERPOSITION_FLAGS Flags;
} DXGKARG_SETPOINTERPOSITION;

#if defined(__i386__)
static_assert(sizeof(DXGKARG_SETPALETTE) == 16, "palette arguments");
static_assert(sizeof(DXGKARG_SETPOINTERSHAPE) == 32, "pointer shape arguments");
static_assert(sizeof(DXGKARG_SETPOINTERPOSITION) == 16, "pointer position arguments");
#endif

// The mode records and the VidPN (d3dkmdt.h includes the VidPN records).
#include "d3dkmdt.h"
