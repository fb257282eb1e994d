// The driver's services as the video-BIOS library sees them: each slot of
// the callback record forwards to the kernel service layer or the adapter's
// register accessor pair (which answers 0 and writes nothing outside the
// register window).
#include "bios/bios_interface.h"
#include "core/adapter.h"
#include "services/services.h"

namespace
{

// Supplies the video-BIOS library with a table of driver services. QxgmFillBiosCallbacks stores
// the addresses of the small functions defined before it, and the library later calls them with an
// opaque context that AdapterOf casts back, unchecked. That context therefore has to be the
// QxgmAdapter pointer itself. Registry reads take a detour through a copy routine, either the
// driver's own or, by way of ReadOptionWith, one the library brings along.
QxgmAdapter *AdapterOf(PVOID context)
{
    return static_cast<QxgmAdapter *>(context);
}

VOID NTAPI DebugPrint(ULONG level, PCSTR text)
{
    // The text goes in as an argument, not as the format, so a percent sign in a library message
    // is printed and not interpreted.
    QxgmDebugPrint(level, "%s", text);
}
VOID NTAPI Stall(ULONG microseconds)
{
    QxgmStallMicroseconds(microseconds);
}
UCHAR NTAPI ReadUchar(PVOID adapter, ULONG offset)
{
    return QxgmReadRegisterByteAt(AdapterOf(adapter), offset);
}
USHORT NTAPI ReadUshort(PVOID adapter, ULONG offset)
{
    return QxgmReadRegisterWordAt(AdapterOf(adapter), offset);
}
ULONG NTAPI ReadUlong(PVOID adapter, ULONG offset)
{
    return QxgmReadRegisterAt(AdapterOf(adapter), offset);
}
VOID NTAPI WriteUchar(PVOID adapter, ULONG offset, UCHAR value)
{
    QxgmWriteRegisterByteAt(AdapterOf(adapter), offset, value);
}
VOID NTAPI WriteUshort(PVOID adapter, ULONG offset, USHORT value)
{
    QxgmWriteRegisterWordAt(AdapterOf(adapter), offset, value);
}
VOID NTAPI WriteUlong(PVOID adapter, ULONG offset, ULONG value)
{
    QxgmWriteRegisterAt(AdapterOf(adapter), offset, value);
}
// Takes an address that is already mapped, not an offset, and has no adapter to check it against
// the register window.
ULONG NTAPI ReadAbsolute(PVOID address)
{
    return READ_REGISTER_ULONG(static_cast<volatile ULONG *>(address));
}
VOID NTAPI WriteAbsolute(PVOID address, ULONG value)
{
    WRITE_REGISTER_ULONG(static_cast<volatile ULONG *>(address), value);
}
VOID NTAPI SystemTime(PLARGE_INTEGER time)
{
    QxgmQuerySystemTime(time);
}
PVOID NTAPI Allocate(ULONG size)
{
    return QxgmAllocatePool(0, size, QXGM_BIOS_POOL_TAG);
}
VOID NTAPI Free(PVOID block)
{
    QxgmFreePool(block);
}

// The offset counts from the start of the frame buffer: with the buffer at 0xE0000000, offset
// 0x1000 maps physical address 0xE0001000. Neither offset nor length is checked here, and the
// adapter must not be null.
PVOID NTAPI MapVideoMemory(PVOID context, ULONG offset, ULONG length)
{
    QxgmAdapter *adapter = AdapterOf(context);
    PHYSICAL_ADDRESS physical;
    physical.QuadPart = (LONGLONG)(adapter->Hw.FrameBufferPhysical + offset);
    return QxgmMapRange(adapter, physical, length, 0);
}
VOID NTAPI UnmapVideoMemory(PVOID context, PVOID address)
{
    QxgmUnmapMemory(AdapterOf(context), address);
}

// Raises the processor to DISPATCH_LEVEL and stores the previous level in oldIrql; the library
// must hand that same value to ReleaseLock.
VOID NTAPI AcquireLock(PULONG_PTR lock, PKIRQL oldIrql)
{
    KeAcquireSpinLock(lock, oldIrql);
}
VOID NTAPI ReleaseLock(PULONG_PTR lock, KIRQL oldIrql)
{
    KeReleaseSpinLock(lock, oldIrql);
}
UCHAR NTAPI ReadPort(PUCHAR port)
{
    return READ_PORT_UCHAR(port);
}
VOID NTAPI WritePort(PUCHAR port, UCHAR value)
{
    WRITE_PORT_UCHAR(port, value);
}

// The library's destinations for this slot are 32-bit options.
ULONG NTAPI ReadOption(PVOID adapter, PCWSTR name, BOOLEAN isFileName, PVOID destination)
{
    // The size passed along is that of one ULONG, so the destination needs room for four bytes.
    return QxgmGetRegistryParameter(AdapterOf(adapter), name, isFileName, QxgmRegistryCopyCallback,
                                    destination, sizeof(ULONG));
}

ULONG NTAPI WriteOption(PVOID adapter, PCWSTR name, PVOID data, ULONG length)
{
    return static_cast<ULONG>(QxgmSetRegistryParameter(AdapterOf(adapter), name, data, length));
}

// The library's own copy routine, carried through the driver's copy path.
struct LibraryCopy {
    QXGM_REGISTRY_COPY_ROUTINE routine;
    PVOID destination;
};

// Unpacks the pair that ReadOptionWith packed and calls the library's routine with its real
// destination. The unnamed size parameter is dropped because that routine has no place for it, and
// the const is cast away because it takes a plain pointer. Its result is returned unchanged.
ULONG ForwardCopy(PVOID adapter, PVOID destination, ULONG, PCWSTR name, const VOID *data, ULONG length)
{
    auto *copy = static_cast<LibraryCopy *>(destination);
    return copy->routine(adapter, copy->destination, name, const_cast<PVOID>(data), length);
}

ULONG NTAPI ReadOptionWith(PVOID adapter, PCWSTR name, BOOLEAN isFileName, QXGM_REGISTRY_COPY_ROUTINE routine,
                           PVOID destination)
{
    // Refused up front, because ForwardCopy calls the routine without testing it.
    if (!routine)
        return QXGM_ERROR_INVALID_PARAMETER;
    // The pair lives on this stack frame, so the copy has to run before QxgmGetRegistryParameter
    // returns.
    LibraryCopy copy{routine, destination};
    return QxgmGetRegistryParameter(AdapterOf(adapter), name, isFileName, ForwardCopy, &copy, sizeof(copy));
}

} // namespace

VOID QxgmFillBiosCallbacks(QxgmBiosCallbacks *callbacks)
{
    // With 4-byte pointers, this field and the 23 routine slots make 24 * 4 = 96 bytes.
    callbacks->Size = sizeof(QxgmBiosCallbacks);
    callbacks->DebugPrint = DebugPrint;
    callbacks->StallMicroseconds = Stall;
    callbacks->ReadRegisterUchar = ReadUchar;
    callbacks->ReadRegisterUshort = ReadUshort;
    callbacks->ReadRegisterUlong = ReadUlong;
    callbacks->WriteRegisterUchar = WriteUchar;
    callbacks->WriteRegisterUshort = WriteUshort;
    callbacks->WriteRegisterUlong = WriteUlong;
    callbacks->ReadRegisterAbsolute = ReadAbsolute;
    callbacks->WriteRegisterAbsolute = WriteAbsolute;
    callbacks->QuerySystemTime = SystemTime;
    callbacks->AllocatePool = Allocate;
    callbacks->FreePool = Free;
    callbacks->MapVideoMemory = MapVideoMemory;
    callbacks->UnmapVideoMemory = UnmapVideoMemory;
    // Both release slots lead to the same function, so a block from Allocate can come back through
    // either.
    callbacks->FreePool2 = Free;
    callbacks->AcquireSpinLock = AcquireLock;
    callbacks->ReleaseSpinLock = ReleaseLock;
    callbacks->ReadPortUchar = ReadPort;
    callbacks->WritePortUchar = WritePort;
    callbacks->ReadRegistryOption = ReadOption;
    callbacks->WriteRegistryOption = WriteOption;
    callbacks->ReadRegistryOptionEx = ReadOptionWith;
}
