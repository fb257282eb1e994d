// Binds the bring-up units' access table to the kernel service layer, the
// graphics kernel's device-space callbacks, the HAL and the video-BIOS
// library.
#include <string.h>
#include "core/adapter.h"
#include "bios/bios_interface.h"
#include "hardware/adapter_hardware.h"
#include "services/services.h"

namespace
{

// Each table routine gets its context as an untyped pointer. QxgmBindHardwareAccess stores the
// adapter there, so this cast holds as long as Context isn't changed.
QxgmAdapter *AdapterOf(void *context)
{
    return static_cast<QxgmAdapter *>(context);
}

ULONG ReadSpace(void *c, ULONG space, void *buffer, ULONG offset, ULONG length)
{
    return QxgmReadDeviceSpace(AdapterOf(c), space, buffer, offset, length);
}
ULONG WriteSpace(void *c, ULONG space, const void *buffer, ULONG offset, ULONG length)
{
    // The cast drops const only because the service takes a plain pointer for both directions.
    return QxgmWriteDeviceSpace(AdapterOf(c), space, const_cast<void *>(buffer), offset, length);
}
// Goes through the HAL by bus and slot and so can reach any PCI device, whereas ReadSpace is tied
// to the adapter's own. The context isn't needed.
ULONG HalGet(void *, ULONG bus, ULONG slot, void *buffer, ULONG offset, ULONG length)
{
    return HalGetBusDataByOffset(PCIConfiguration, bus, slot, buffer, offset, length);
}
ULONG HalSet(void *, ULONG bus, ULONG slot, const void *buffer, ULONG offset, ULONG length)
{
    return HalSetBusDataByOffset(PCIConfiguration, bus, slot, const_cast<void *>(buffer), offset, length);
}
ULONG PortRead(void *, USHORT port)
{
    // The port number is widened to pointer size first, because the port routines take the port as
    // a pointer.
    return READ_PORT_ULONG(reinterpret_cast<PULONG>((ULONG_PTR)port));
}
void PortWrite(void *, USHORT port, ULONG value)
{
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>((ULONG_PTR)port), value);
}
// Reads into a local first, so a missing value leaves the caller's variable, and any default in
// it, unchanged.
BOOLEAN ReadDword(void *c, PCWSTR name, ULONG *value)
{
    ULONG v = 0;
    if (QxgmGetRegistryParameter(AdapterOf(c), name, FALSE, QxgmRegistryCopyCallback, &v, sizeof v) != 0)
        return FALSE;
    *value = v;
    return TRUE;
}
BOOLEAN ReadDwordAbsolute(void *, PCWSTR key, PCWSTR name, ULONG *value)
{
    return NT_SUCCESS(QxgmReadRegistryDwordAbsolute(key, name, value));
}
// Registry callback for ReadString. Data longer than the destination is refused whole instead of
// being cut off; data of exactly that size is accepted.
ULONG CopyString(PVOID, PVOID destination, ULONG destinationSize, PCWSTR, const VOID *data, ULONG length)
{
    if (length > destinationSize)
        return QXGM_ERROR_INSUFFICIENT_BUFFER;
    memcpy(destination, data, length);
    return 0;
}
// Returns the length in bytes including the terminator, or 0 on failure: three characters give (3
// + 1) * 2 = 8. The buffer must hold at least one WCHAR, or the size passed on would wrap around.
ULONG ReadString(void *c, PCWSTR name, WCHAR *buffer, ULONG bytes)
{
    memset(buffer, 0, bytes);
    // One WCHAR is held back from the callback. Together with the zero fill this guarantees a
    // terminator even if the stored data has none: a 64-byte buffer takes at most 62 bytes.
    if (QxgmGetRegistryParameter(AdapterOf(c), name, FALSE, CopyString, buffer, bytes - sizeof(WCHAR)) != 0)
        return 0;
    return (ULONG)((QxgmWideLength(buffer) + 1) * sizeof(WCHAR));
}
NTSTATUS WriteValue(void *c, PCWSTR name, const void *data, ULONG length)
{
    return QxgmSetRegistryParameter(AdapterOf(c), name, data, length);
}
BOOLEAN BusNumber(void *c, ULONG *bus)
{
    QxgmAdapter *adapter = AdapterOf(c);
    PDEVICE_OBJECT pdo = adapter->DeviceInfo ? adapter->DeviceInfo->PhysicalDeviceObject : nullptr;
    ULONG value = 0, length = 0;
    // Both the device information and the physical device object may be absent; the result is then
    // FALSE and bus keeps its value.
    if (!pdo || !NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof value, &value, &length)))
        return FALSE;
    *bus = value;
    return TRUE;
}
// Copies the memory ranges into the form of the hardware group and returns how many there are. The
// caller's array must have room for count entries.
ULONG Bars(void *c, ULONG count, QxgmHwBar *bars)
{
    QxgmMemoryBar found[6] = {};
    // The local array has six places, so larger requests are cut down to it.
    if (count > 6)
        count = 6;
    QxgmGetMemoryBars(AdapterOf(c), count, found);
    ULONG n = 0;
    // The first range of length zero ends the list, so the result has no gaps.
    while (n < count && found[n].Length) {
        // The high half is widened before the shift: high 0x1 and low 0x80000000 give 0x180000000.
        bars[n].Start = (ULONGLONG)found[n].StartHigh << 32 | found[n].StartLow;
        bars[n].Length = found[n].Length;
        n++;
    }
    return n;
}
PVOID Map(void *c, ULONGLONG physical, ULONG length, ULONG cacheType)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = (LONGLONG)physical;
    // Cache type 2 asks for write combining and 1 for caching; every other value maps with no flag
    // set.
    UCHAR flags = cacheType == 2 ? QXGM_MAP_WRITE_COMBINED : cacheType == 1 ? QXGM_MAP_CACHED : 0;
    return QxgmMapRange(AdapterOf(c), address, length, flags);
}
// Port access goes straight to the port routines above, so there is no window to map and success
// is reported at once.
BOOLEAN MapPorts(void *, USHORT, USHORT)
{
    return TRUE;
}
UCHAR ReadUchar(void *c, ULONG offset)
{
    return QxgmReadRegisterByteAt(AdapterOf(c), offset);
}
void WriteUchar(void *c, ULONG offset, UCHAR value)
{
    QxgmWriteRegisterByteAt(AdapterOf(c), offset, value);
}
ULONG ReadUlong(void *c, ULONG offset)
{
    return QxgmReadRegisterAt(AdapterOf(c), offset);
}
void WriteUlong(void *c, ULONG offset, ULONG value)
{
    QxgmWriteRegisterAt(AdapterOf(c), offset, value);
}
UCHAR BiosRead(void *c, ULONG group, ULONG index)
{
    // Group and index are cut to 8 bits, so callers must stay within 0 to 255; 0x123 would select
    // 0x23.
    return QxgmBiosReadReg(AdapterOf(c), (UCHAR)group, (UCHAR)index);
}
void BiosWrite(void *c, ULONG group, ULONG index, UCHAR value, UCHAR keep)
{
    QxgmBiosWriteReg(AdapterOf(c), (UCHAR)group, (UCHAR)index, value, keep);
}
NTSTATUS Int10(void *c, QxgmInt10Registers *regs)
{
    return QxgmBiosInt10(AdapterOf(c), regs);
}
// Tests whether a memory range can be mapped by mapping it and releasing it again at once. The
// contents aren't read.
BOOLEAN Probe(void *c, ULONG start, ULONG length, BOOLEAN ioSpace)
{
    if (ioSpace)
        return TRUE; // ports need no mapping here
    PHYSICAL_ADDRESS address;
    address.QuadPart = start;
    PVOID mapped = QxgmMapIoSpace(address, length, MmNonCached);
    if (!mapped)
        return FALSE;
    QxgmUnmapIoSpace(mapped, length);
    return TRUE;
}
// Blocks from here must be returned through Free, which leads to the matching pool routine.
PVOID Allocate(void *, ULONG size)
{
    return QxgmAllocatePool(0, size, QXGM_POOL_TAG);
}
void Free(void *, PVOID block)
{
    QxgmFreePool(block);
}
BOOLEAN CopyLegacyRom(void *, UCHAR *buffer, ULONG length)
{
    PHYSICAL_ADDRESS rom;
    // The conventional address of the video BIOS in the legacy memory area of a PC.
    rom.QuadPart = 0xC0000;
    PVOID mapped = QxgmMapIoSpace(rom, length, MmNonCached);
    if (!mapped)
        return FALSE;
    // Copies the full length, so the buffer must be at least that large. The mapping is temporary
    // and is released right after.
    memcpy(buffer, mapped, length);
    QxgmUnmapIoSpace(mapped, length);
    return TRUE;
}
ULONG ReadRom(void *c, UCHAR *buffer, ULONG length)
{
    return QxgmReadAdapterRom(AdapterOf(c), buffer, length);
}
// Returns the number of bytes read. Zero stands for failure, so an empty file can't be told from
// one that couldn't be read.
ULONG ReadFile(void *, PCWSTR path, UCHAR *buffer, ULONG length)
{
    ULONG read = 0;
    return NT_SUCCESS(QxgmReadWholeFile(path, buffer, length, &read)) ? read : 0;
}
// Needs the library handle that QxgmCreateBiosContext stores, so StartBiosLibrary must have
// succeeded first. The same holds for SyncData.
void Post(void *c)
{
    UCHAR record[52] = {};
    // The head opens with the size of the whole record, 52 bytes, of which the rest stays zero.
    QxgmBiosRecordHead head = {52, 1};
    memcpy(record, &head, sizeof head);
    CBiosPost(AdapterOf(c)->Hw.BiosHandle, nullptr, record);
}
void SyncData(void *c)
{
    QxgmBiosRecordHead record = {8, 0};
    CBiosSyncDataWithVbios(AdapterOf(c)->Hw.BiosHandle, &record);
}
// The service finds the mapping by its address, so the length in the table's signature is ignored.
void Unmap(void *c, PVOID address, ULONG)
{
    QxgmUnmapMemory(AdapterOf(c), address);
}
UCHAR PortReadByte(void *, USHORT port)
{
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)port));
}
void PortWriteByte(void *, USHORT port, UCHAR value)
{
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>((ULONG_PTR)port), value);
}
void Stall(void *, ULONG microseconds)
{
    QxgmStallMicroseconds(microseconds);
}
void Log(void *, const char *text)
{
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    QxgmDebugPrint(DPFLTR_INFO_LEVEL, "%s", text);
}

} // namespace

// QxgmBringUpAdapter clears the whole hardware group, this table included, at each start. Binding
// must therefore follow that clearing and come before QxgmHwBringUp, which works through the
// table.
VOID QxgmBindHardwareAccess(QxgmAdapter *adapter)
{
    QxgmHwAccess &a = adapter->Hw.Access;
    a.Context = adapter;
    a.ReadDeviceSpace = ReadSpace;
    a.WriteDeviceSpace = WriteSpace;
    a.HalGetBusData = HalGet;
    a.HalSetBusData = HalSet;
    a.PortReadUlong = PortRead;
    a.PortWriteUlong = PortWrite;
    a.ReadRegistryDword = ReadDword;
    a.ReadRegistryDwordAbsolute = ReadDwordAbsolute;
    a.ReadRegistryString = ReadString;
    a.WriteRegistry = WriteValue;
    a.QueryBusNumber = BusNumber;
    a.GetMemoryBars = Bars;
    a.MapIoSpace = Map;
    a.MapPortWindow = MapPorts;
    a.ReadRegisterUchar = ReadUchar;
    a.WriteRegisterUchar = WriteUchar;
    a.ReadRegisterUlong = ReadUlong;
    a.WriteRegisterUlong = WriteUlong;
    a.BiosReadReg = BiosRead;
    a.BiosWriteReg = BiosWrite;
    a.BiosInt10 = Int10;
    a.ProbeLegacyRange = Probe;
    a.StallMicroseconds = Stall;
    a.Allocate = Allocate;
    a.Free = Free;
    a.CopyLegacyRom = CopyLegacyRom;
    a.ReadAdapterRom = ReadRom;
    a.ReadFile = ReadFile;
    // Bound without a wrapper, since QxgmCreateBiosContext already takes the untyped context and
    // casts it itself. QxgmRunOutsideStep below has the same kind of first parameter.
    a.StartBiosLibrary = QxgmCreateBiosContext;
    a.BiosPost = Post;
    a.Log = Log;
    a.BiosSyncData = SyncData;
    a.Outside = QxgmRunOutsideStep;
    a.Unmap = Unmap;
    a.PortReadUchar = PortReadByte;
    a.PortWriteUchar = PortWriteByte;
}
