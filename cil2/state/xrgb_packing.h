#pragma once
// The chip-14 XRGB packing decision of a draw's colour targets: kept per
// front end in a small record, written to reg 22.01 bit 27 when it changes.
#include <cstdint>

struct __CilDevice;
struct CilView;

// State bytes: bits 0-3 the targets' format class, bit 4 packing forced,
// bit 5 packing requested, bit 7 packing on (the decision).
inline constexpr uint8_t kCilPackForced = 0x10, kCilPackRequested = 0x20, kCilPackOn = 0x80;

struct CilXrgbPacking {
    uint8_t previous; // the state the last update left
    uint8_t next;     // the front end's new state
    uint8_t pending;  // ask again while packing is on and the state stays
    uint8_t spare;
    uint32_t words[4]; // the last packet written
};

// The draw's colour targets.
struct CilXrgbTargets {
    CilView *const *views;
    uint32_t count;
};

// Chip 14 with QxGDW_XRGBPacking on: decides packing for the new state
// (forced or requested: on, once the targets are made ready for it; a
// class above 4: off; else as far as the targets' clears allow it), emits
// {0x54005803, 0x25005805, on << 27, 1 << 27} when the decision changed and
// leaves it as the device's current mode. Nothing otherwise.
void cilUpdateXrgbPacking(CilXrgbPacking *record, uint32_t **cursor, __CilDevice *device,
                          const CilXrgbTargets *targets);
