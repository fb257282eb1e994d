#pragma once
// HAL: I/O ports, memory-mapped registers and PCI configuration space.
//
// Ports go to sim::bus port handlers (the POST port 0x80 is recorded, see
// simnt::PostCodes). Register routines take pointers returned by a mapping
// (MmMapIoSpace, the graphics kernel's map callback) and go to the range's
// handlers on sim::bus; each access costs the virtual clock a little.
// HalGetBusDataByOffset / HalSetBusDataByOffset use configuration
// mechanism 1 (address port 0xCF8, data port 0xCFC), so they reach the same
// configuration space as a driver that drives those ports itself.
#include "ntdef.h"

typedef enum _BUS_DATA_TYPE {
    ConfigurationSpaceUndefined = -1,
    Cmos = 0,
    EisaConfiguration = 1,
    Pos = 2,
    CbusConfiguration = 3,
    PCIConfiguration = 4,
    VMEConfiguration = 5,
    NuBusConfiguration = 6,
    PCMCIAConfiguration = 7,
    MPIConfiguration = 8,
    MPSAConfiguration = 9,
    PNPISAConfiguration = 10,
    SgiInternalConfiguration = 11,
    MaximumBusDataType = 12,
} BUS_DATA_TYPE;

typedef struct _PCI_SLOT_NUMBER {
    union {
        struct {
            ULONG DeviceNumber : 5;
            ULONG FunctionNumber : 3;
            ULONG Reserved : 24;
        } bits;
        ULONG AsULONG;
    } u;
} PCI_SLOT_NUMBER, *PPCI_SLOT_NUMBER;
static_assert(sizeof(PCI_SLOT_NUMBER) == 4, "PCI slot number size");

#define PCI_INVALID_VENDORID 0xFFFF

extern "C" {

NTSYSAPI UCHAR NTAPI READ_PORT_UCHAR(PUCHAR Port);
NTSYSAPI USHORT NTAPI READ_PORT_USHORT(PUSHORT Port);
NTSYSAPI ULONG NTAPI READ_PORT_ULONG(PULONG Port);
NTSYSAPI VOID NTAPI WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
NTSYSAPI VOID NTAPI WRITE_PORT_USHORT(PUSHORT Port, USHORT Value);
NTSYSAPI VOID NTAPI WRITE_PORT_ULONG(PULONG Port, ULONG Value);

NTSYSAPI UCHAR NTAPI READ_REGISTER_UCHAR(volatile UCHAR *Register);
NTSYSAPI USHORT NTAPI READ_REGISTER_USHORT(volatile USHORT *Register);
NTSYSAPI ULONG NTAPI READ_REGISTER_ULONG(volatile ULONG *Register);
NTSYSAPI VOID NTAPI WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value);
NTSYSAPI VOID NTAPI WRITE_REGISTER_USHORT(volatile USHORT *Register, USHORT Value);
NTSYSAPI VOID NTAPI WRITE_REGISTER_ULONG(volatile ULONG *Register, ULONG Value);

// Bytes transferred. PCIConfiguration only (other types give 0). An empty
// slot (vendor ID reads 0xFFFF) gives 2 with 0xFFFF in the buffer; a read
// past the 256-byte header is cut at its end.
NTSYSAPI ULONG NTAPI HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                                           PVOID Buffer, ULONG Offset, ULONG Length);
NTSYSAPI ULONG NTAPI HalSetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                                           PVOID Buffer, ULONG Offset, ULONG Length);
NTSYSAPI ULONG NTAPI HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                                   ULONG Length);

} // extern "C"
