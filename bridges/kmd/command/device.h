#pragma once
// Devices and contexts: the records DxgkDdiCreateDevice and
// DxgkDdiCreateContext make, the state owners that tell the submission code
// where a context's engine state lives, and the allocation references a
// device holds; and the stereo group of the adapter context
// (QxgmAdapter::Stereo). The adapter's list of open devices is the core's
// (QxgmAdapter::Devices, DeviceCount); this area alone links and unlinks it.
#include <ntddk.h>
#include <dispmprt.h>

#include "command/command_state.h"

struct QxgmAdapter;
struct QxgmDevice;

// The sync-output register of a selector (its low two bits).
QxgmStereoSyncRegister QxgmStereoSyncRegisterOf(ULONG selector);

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
