// Port I/O, memory-mapped register access and PCI configuration space
// through configuration mechanism 1.
#include "nt_internal.h"
#include "sim/bus.h"
#include "sim/nt_sim.h"

namespace simnt
{
namespace
{

// Turns the port, register and PCI configuration routines into accesses on the simulated bus. Port
// writes pass through PortWrite, which also records POST codes in a list that lasts until it is
// cleared or reset. Configuration requests first probe the slot's vendor ID, then ConfigTransfer
// splits them into aligned cycles, each an address write followed by a data access.
constexpr uint16_t kPostPort = 0x80;
constexpr uint16_t kConfigAddress = 0xCF8;
constexpr uint16_t kConfigData = 0xCFC;
constexpr ULONG kConfigSpaceSize = 256;

std::vector<uint8_t> &Codes()
{
    static auto *codes = new std::vector<uint8_t>;
    return *codes;
}

uint16_t PortNumber(const void *port)
{
    // The pointer only carries a number and is never dereferenced; the low 16 bits count, so
    // 0x10080 names port 0x80.
    return static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(port));
}

void PortWrite(uint16_t port, uint32_t value, int width)
{
    // Only the low byte is logged, whatever the width, and the write still reaches the bus.
    if (port == kPostPort)
        Codes().push_back(static_cast<uint8_t>(value));
    sim::bus::PortOut(port, value, width);
}

// Address of a configuration cycle: enable bit, bus, device, function,
// dword-aligned register.
uint32_t ConfigAddress(ULONG bus, ULONG slot, ULONG offset)
{
    PCI_SLOT_NUMBER s;
    s.u.AsULONG = slot;
    // Bus 1, device 2, function 3, offset 0x3E gives 0x8001133C: the low two offset bits are
    // dropped here and come back in the choice of data port.
    return 0x80000000u | (bus & 0xFF) << 16 | s.u.bits.DeviceNumber << 11 | s.u.bits.FunctionNumber << 8 |
           (offset & 0xFC);
}

// Width of the next access at 'offset' with 'left' bytes to go: the widest
// naturally aligned one, so no cycle touches bytes outside the request.
int AccessWidth(ULONG offset, ULONG left)
{
    // Six bytes from offset 1 go out as widths 1, 2, 2, 1 at offsets 1, 2, 4 and 6.
    if ((offset & 3) == 0 && left >= 4)
        return 4;
    if ((offset & 1) == 0 && left >= 2)
        return 2;
    return 1;
}

ULONG ConfigTransfer(ULONG bus, ULONG slot, PUCHAR buffer, ULONG offset, ULONG length, bool write)
{
    if (offset >= kConfigSpaceSize)
        return 0;
    // Comparing with the remaining space avoids overflow in offset + length, and the check above
    // keeps the subtraction from wrapping. Offset 0xFE with length 8 is cut to 2.
    if (length > kConfigSpaceSize - offset)
        length = kConfigSpaceSize - offset;
    ULONG done = 0;
    while (done < length) {
        ULONG at = offset + done;
        int width = AccessWidth(at, length - done);
        // The address must be written before the data access, since it selects the dword that the
        // data port reaches. It is rewritten for every cycle, so the address port is left at the
        // last dword touched.
        sim::bus::PortOut(kConfigAddress, ConfigAddress(bus, slot, at), 4);
        // The byte lane within the dword picks the port: offset 6 uses 0xCFE.
        auto dataPort = static_cast<uint16_t>(kConfigData + (at & 3));
        if (write) {
            // Starting from zero keeps the upper bytes clear when fewer than four are copied in.
            uint32_t value = 0;
            std::memcpy(&value, buffer + done, static_cast<size_t>(width));
            sim::bus::PortOut(dataPort, value, width);
        } else {
            uint32_t value = sim::bus::PortIn(dataPort, width);
            std::memcpy(buffer + done, &value, static_cast<size_t>(width));
        }
        done += static_cast<ULONG>(width);
    }
    return done;
}

bool SlotPresent(ULONG bus, ULONG slot)
{
    // Reads the vendor ID at offset 0, so each probe costs a configuration cycle of its own and
    // moves the address port.
    USHORT vendor = 0;
    ConfigTransfer(bus, slot, reinterpret_cast<PUCHAR>(&vendor), 0, 2, false);
    return vendor != PCI_INVALID_VENDORID;
}

} // namespace

const std::vector<uint8_t> &PostCodes()
{
    // The caller gets the live list, not a copy: later POST writes show up in it and clearing
    // empties it.
    return Codes();
}
void ClearPostCodes()
{
    Codes().clear();
}

namespace detail
{
void ResetPorts()
{
    Codes().clear();
}
} // namespace detail
} // namespace simnt

using namespace simnt;

UCHAR NTAPI READ_PORT_UCHAR(PUCHAR Port)
{
    return static_cast<UCHAR>(sim::bus::PortIn(PortNumber(Port), 1));
}
USHORT NTAPI READ_PORT_USHORT(PUSHORT Port)
{
    return static_cast<USHORT>(sim::bus::PortIn(PortNumber(Port), 2));
}
ULONG NTAPI READ_PORT_ULONG(PULONG Port)
{
    return sim::bus::PortIn(PortNumber(Port), 4);
}
VOID NTAPI WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value)
{
    PortWrite(PortNumber(Port), Value, 1);
}
VOID NTAPI WRITE_PORT_USHORT(PUSHORT Port, USHORT Value)
{
    PortWrite(PortNumber(Port), Value, 2);
}
VOID NTAPI WRITE_PORT_ULONG(PULONG Port, ULONG Value)
{
    PortWrite(PortNumber(Port), Value, 4);
}

UCHAR NTAPI READ_REGISTER_UCHAR(volatile UCHAR *Register)
{
    // The pointer goes to the bus as an address instead of being read directly, so the simulated
    // device sees the access and its width.
    return static_cast<UCHAR>(sim::bus::RegisterAccessRead(Register, 1));
}
USHORT NTAPI READ_REGISTER_USHORT(volatile USHORT *Register)
{
    return static_cast<USHORT>(sim::bus::RegisterAccessRead(Register, 2));
}
ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG *Register)
{
    return sim::bus::RegisterAccessRead(Register, 4);
}
VOID NTAPI WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value)
{
    sim::bus::RegisterAccessWrite(Register, Value, 1);
}
VOID NTAPI WRITE_REGISTER_USHORT(volatile USHORT *Register, USHORT Value)
{
    sim::bus::RegisterAccessWrite(Register, Value, 2);
}
VOID NTAPI WRITE_REGISTER_ULONG(volatile ULONG *Register, ULONG Value)
{
    sim::bus::RegisterAccessWrite(Register, Value, 4);
}

ULONG NTAPI HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                                  ULONG Offset, ULONG Length)
{
    // ConfigAddress keeps only eight bits of the bus number, so without this check bus 0x100 would
    // reach bus 0.
    if (BusDataType != PCIConfiguration || BusNumber > 0xFF || Length == 0)
        return 0;
    if (!SlotPresent(BusNumber, SlotNumber)) {
        // An empty slot answers with the invalid vendor ID.
        USHORT invalid = PCI_INVALID_VENDORID;
        // The copy is capped at Length so a one-byte buffer is not overrun; Offset plays no part
        // in this answer.
        std::memcpy(Buffer, &invalid, Length < 2 ? Length : 2);
        return 2;
    }
    return ConfigTransfer(BusNumber, SlotNumber, static_cast<PUCHAR>(Buffer), Offset, Length, false);
}

ULONG NTAPI HalSetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                                  ULONG Offset, ULONG Length)
{
    if (BusDataType != PCIConfiguration || BusNumber > 0xFF || Length == 0)
        return 0;
    // A write to an empty slot is dropped and returns 0, whereas a read there returns 2.
    if (!SlotPresent(BusNumber, SlotNumber))
        return 0;
    // The result is the number of bytes transferred, which is below Length when the request runs
    // past the 256-byte space.
    return ConfigTransfer(BusNumber, SlotNumber, static_cast<PUCHAR>(Buffer), Offset, Length, true);
}

ULONG NTAPI HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                          ULONG Length)
{
    return HalGetBusDataByOffset(BusDataType, BusNumber, SlotNumber, Buffer, 0, Length);
}
