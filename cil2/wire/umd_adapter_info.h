#pragma once
// The private adapter record the kernel-mode driver returns for
// adapter-information type 0. User-mode drivers and the hybrid shims read
// it; its layout is fixed at 180 bytes, little-endian.
#include <stddef.h>
#include <stdint.h>

// The identity block: the adapter's PCI header as bring-up copies it, its
// bus position and PCI Express link registers.
struct QxgmIdentityBlock {
    uint8_t BootVga; // 1 when the adapter answers the legacy VGA ranges
    uint8_t Reserved1;
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t Command;
    uint16_t Status;
    uint8_t RevisionId;
    uint8_t ProgIf;
    uint8_t SubClass;
    uint8_t BaseClass;
    uint8_t CacheLineSize;
    uint8_t LatencyTimer;
    uint8_t HeaderType;
    uint8_t Bist;
    uint16_t Reserved2;
    uint32_t Bars[6];
    uint32_t Reserved3;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
    uint8_t Reserved4[28];
    uint32_t BusNumber;
    uint32_t DeviceFunction;
    uint32_t LinkCapabilities;
    uint16_t LinkStatus;
    uint8_t Reserved5[14];
};
static_assert(sizeof(QxgmIdentityBlock) == 108, "identity block is 108 bytes");
static_assert(offsetof(QxgmIdentityBlock, Bars) == 20 &&
              offsetof(QxgmIdentityBlock, SubsystemVendorId) == 48);
static_assert(offsetof(QxgmIdentityBlock, BusNumber) == 80 && offsetof(QxgmIdentityBlock, LinkStatus) == 92);

// Linked-adapter word: the chain size, with this flag added when the
// shared buffer's multi-adapter word is set.
#define QXGM_LINKED_ADAPTERS_SHARED_FLAG 0x10000u

struct QxgmUmdAdapterInfo {
    QxgmIdentityBlock Identity;
    uint32_t VideoMemorySize; // local video memory in bytes
    uint32_t OpenGLSwitches[3]; // 2 turns on: extension cut, error reports, GL_CLAMP code 5
    uint8_t Unwritten[48];
    uint32_t LinkedAdapters; // written only for an exactly 180-byte buffer
    uint32_t OsVersion;      // 0x600 or 0x601
};
static_assert(sizeof(QxgmUmdAdapterInfo) == 180, "QxgmUmdAdapterInfo is 180 bytes");
static_assert(offsetof(QxgmUmdAdapterInfo, VideoMemorySize) == 108);
static_assert(offsetof(QxgmUmdAdapterInfo, OpenGLSwitches) == 112);
static_assert(offsetof(QxgmUmdAdapterInfo, LinkedAdapters) == 172);
static_assert(offsetof(QxgmUmdAdapterInfo, OsVersion) == 176);
