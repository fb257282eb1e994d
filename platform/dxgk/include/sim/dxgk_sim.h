#pragma once
// Test control of the simulated graphics kernel: it loads a display
// miniport, keeps the entry table the miniport registers, and adds, links,
// starts, stops, resets and removes simulated adapters the way the
// operating system does. Drivers never include this.
//
// Each adapter gets a simulated adapter (simhw), a physical device object
// (simnt) and a driver key
//   "\Registry\Machine\SYSTEM\CurrentControlSet\Control\Video\{guid}\0000"
// that tests may seed before the start and read back after. Its interrupt
// line calls the miniport's DxgkDdiInterruptRoutine inline; DPCs the
// miniport asks for (DxgkCbQueueDpc) run, with the kernel's DPC queue, when
// RunDpcs is called and at the end of every start.
#include <cstdint>
#include <string>
#include <vector>

#include <dispmprt.h>
#include "sim/adapter.h"
#include "sim/export.h"

namespace simdxgk
{

typedef NTSTATUS(NTAPI *DriverEntryFn)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// Loads the miniport's shared library and calls its DriverEntry, or calls a
// DriverEntry linked into the test. Returns what DriverEntry returned.
SIM_API NTSTATUS LoadMiniport(const std::string &sharedLibraryPath);
SIM_API NTSTATUS LoadMiniport(DriverEntryFn driverEntry);
// True once DxgkInitialize accepted a table.
SIM_API bool Registered();
SIM_API const DRIVER_INITIALIZATION_DATA &Table();
// Names of the table's pointer slots in table order (0 = DxgkDdiAddDevice).
SIM_API unsigned SlotCount();
SIM_API const char *SlotName(unsigned index);
SIM_API const void *SlotValue(unsigned index);

struct AdapterSetup {
    simhw::AdapterConfig hardware;
    // Driver key name as the device property reports it; empty: the display
    // class key "{4d36e968-e325-11ce-bfc1-08002be10318}\000N".
    std::u16string driverKeyName;
};

// Adds an adapter and calls DxgkDdiAddDevice. Returns its index, or -1 (the
// status is in LastStatus()).
SIM_API int AddAdapter(const AdapterSetup &setup = {});
SIM_API NTSTATUS LastStatus();
SIM_API NTSTATUS LinkAdapter(int index, LINKED_DEVICE *linked = nullptr);
SIM_API NTSTATUS StartAdapter(int index, ULONG *sources = nullptr, ULONG *children = nullptr);
SIM_API NTSTATUS StopAdapter(int index);
SIM_API void ResetAdapter(int index);
SIM_API NTSTATUS RemoveAdapter(int index);
// Stops and removes what is left, then calls DxgkDdiUnload and unloads the
// miniport's library.
SIM_API void Unload();

SIM_API size_t AdapterCount();
SIM_API PVOID MiniportContext(int index);
SIM_API simhw::Adapter *Hardware(int index);
SIM_API PDEVICE_OBJECT PhysicalDeviceObject(int index);
SIM_API std::string DriverKeyPath(int index);
SIM_API std::string ClassKeyPath(int index); // "...\Control\Class\" + driver key name
SIM_API GUID AdapterGuid(int index);
SIM_API bool Started(int index);

// Runs the DPCs the miniport asked for, then the kernel's DPC queue.
SIM_API void RunDpcs();
// What the miniport reported through the callbacks.
SIM_API const std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> &Notifications(int index);
SIM_API const std::vector<DXGK_CHILD_STATUS> &ChildStatuses(int index);
SIM_API unsigned NotifyDpcCount(int index);
// Mappings made through DxgkCbMapMemory and not yet unmapped.
SIM_API size_t LiveMappingCount();

// The outside hybrid manager: a named device "\Device\NTPNP_PCI0023" that
// answers internal device-control code 0x233008 with the chosen status and
// keeps the table it received.
SIM_API void InstallHybridManager(NTSTATUS answer, bool pending = false);
SIM_API void RemoveHybridManager();

// The user-mode side (the D3DKMT thunks): an escape to the miniport of a
// started adapter with the caller's private data, and an adapter query.
// The data is probed and copied into kernel memory first; a buffer the
// caller cannot read, an empty one or one above 64 KB fails with
// STATUS_INVALID_PARAMETER before the miniport is called.
SIM_API NTSTATUS Escape(int index, HANDLE device, UINT flags, void *data, UINT size, HANDLE context);
SIM_API NTSTATUS QueryAdapterInfo(int index, ULONG type, void *data, UINT size);

// What the graphics kernel asked the miniport right after a successful start,
// as the operating system does: the private adapter record (type 0, 180
// bytes), the driver capabilities (type 1) and the memory segments (type 2).
struct StartQueries {
    NTSTATUS privateStatus = STATUS_NOT_SUPPORTED;
    std::vector<uint8_t> privateRecord; // 180 bytes
    NTSTATUS capsStatus = STATUS_NOT_SUPPORTED;
    DXGK_DRIVERCAPS caps{};
    NTSTATUS segmentStatus = STATUS_NOT_SUPPORTED;
    DXGK_QUERYSEGMENTOUT segments{}; // pSegmentDescriptor points into descriptors
    std::vector<DXGK_SEGMENTDESCRIPTOR> descriptors;
};
SIM_API const StartQueries &AdapterStartQueries(int index);
SIM_API unsigned HybridManagerRequests();
SIM_API const std::vector<uint8_t> &HybridManagerTable();

// Forgets every adapter, the table, the manager and the loaded library
// (without calling the miniport). Call after simnt::ResetAll.
SIM_API void Reset();

} // namespace simdxgk
