#pragma once
// The state record a Direct3D 9 or 10 device shares with the kernel-mode driver:
// 64 bytes whose user address class 1 code 20 answers. Both sides include
// this header, so the layout is written down once. Dwords 0-1 are the
// shared engine lock that the memory manager takes around the use count of
// shared allocations; the others carry the kernel's hot-key flags, the
// control word, the stereo output description and the per-GPU load words
// the driver reads under the load spin word. Words not named are reserved.
#include <cstddef>
#include <cstdint>

struct QxgmSharedStateRecord {
    uint32_t EngineLock;        // 0: spin word of the shared engine lock (0 free, 1 held)
    uint32_t EngineUseCount;    // 1: the shared use count it guards
    uint32_t LoadLock;          // 2: spin word held while the load words are copied
    uint32_t GpuLoad[2];        // 3-4: load of each GPU in percent
    uint32_t Reserved5[3];      // 5-7
    uint32_t HotKeyFlags;       // 8: stereo hot keys; each bit is cleared when consumed
    uint32_t ProfiledAppDevice; // 9: 1 while a Direct3D 10 device of the application with profile id 8 exists
    uint32_t ControlWord;       // 10
    uint32_t OverlayBusy;       // 11: non-zero while the kernel holds the overlay
    uint32_t StereoActive;      // 12: stereo output active
    uint32_t StereoType;        // 13: stereo output type
    uint32_t SecondEyeWidth;    // 14
    uint32_t SecondEyeHeight;   // 15
};
static_assert(sizeof(QxgmSharedStateRecord) == 64, "the shared state record is 64 bytes");
static_assert(offsetof(QxgmSharedStateRecord, HotKeyFlags) == 0x20 &&
              offsetof(QxgmSharedStateRecord, ControlWord) == 0x28 &&
              offsetof(QxgmSharedStateRecord, StereoActive) == 0x30 &&
              offsetof(QxgmSharedStateRecord, SecondEyeHeight) == 0x3C);
