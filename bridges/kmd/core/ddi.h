#pragma once
// The driver's entry and the lifecycle DDIs it registers.
#include <ntddk.h>
#include <dispmprt.h>

// The deliverable's one export.
extern "C" __attribute__((visibility("default"))) NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                             PUNICODE_STRING RegistryPath);

NTSTATUS NTAPI DxgkDdiAddDevice(PDEVICE_OBJECT PhysicalDeviceObject, PVOID *MiniportDeviceContext);
NTSTATUS NTAPI DxgkDdiStartDevice(PVOID MiniportDeviceContext, PDXGK_START_INFO DxgkStartInfo,
                                  PDXGKRNL_INTERFACE DxgkInterface, PULONG NumberOfVideoPresentSources,
                                  PULONG NumberOfChildren);
NTSTATUS NTAPI DxgkDdiStopDevice(PVOID MiniportDeviceContext);
NTSTATUS NTAPI DxgkDdiRemoveDevice(PVOID MiniportDeviceContext);
VOID NTAPI DxgkDdiResetDevice(PVOID MiniportDeviceContext);
NTSTATUS NTAPI DxgkDdiLinkDevice(PDEVICE_OBJECT PhysicalDeviceObject, PVOID MiniportDeviceContext,
                                 PLINKED_DEVICE LinkedDevice);
VOID NTAPI DxgkDdiControlEtwLogging(BOOLEAN Enable, ULONG Flags, UCHAR Level);
VOID NTAPI DxgkDdiUnload(VOID);

// The process-creation notification routine: on a process exit each area
// releases what it holds for the process, on every started adapter. The
// first start registers it; the stop that leaves no adapter started removes it.
VOID NTAPI QxgmProcessNotifyRoutine(HANDLE parentId, HANDLE processId, BOOLEAN create);
VOID QxgmRegisterProcessNotify();
VOID QxgmRemoveProcessNotify();

// The hybrid manager's internal device-control code and its device.
constexpr ULONG QXGM_IOCTL_HYBRID_REGISTER = 0x233008;
