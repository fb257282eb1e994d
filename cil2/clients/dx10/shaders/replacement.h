#pragma once
// Shader replacement by CRC: for programs whose profile sets the switch, an
// application shader of a listed stage, length and CRC-32 is swapped for a
// built-in one at creation; and the replacement-mode bit (17.01 bit 20),
// cleared once before the first candidate and then set per draw while the
// pixel stage's first resource is a one-dimensional texture.
//
// The two flags of the mode bit are per device: a second device's stream
// gets its own one-time clear, and its mode bit follows its own draws.
#include <cstdint>

#include "ddi/handles.h"
#include "device/hw_device10.h"

struct ReplacementEntry {
    uint32_t crc;
    const uint32_t *shader; // a whole token stream
};
struct ReplacementList {
    const uint32_t *lengths;
    uint32_t lengthCount;
    const ReplacementEntry *entries;
    uint32_t entryCount;
};
// By stage class: 0 vertex, 1 geometry, 2 pixel.
extern const ReplacementList kReplacementLists[3];
// R1-R8 in order.
extern const uint32_t *const kReplacementShaders[8];

// Shader creation record: the token pointer and the stage word (1 vertex,
// 2 geometry, any other value pixel).
struct ReplacementRecord {
    const uint32_t *tokens;
    uint32_t stage;
};

// The masked write of 17.01 (3 dwords).
inline constexpr uint32_t kReplacementModeHeader = 0x25000000u | 17u << 10 | 1u << 2 | 1u;
inline constexpr uint32_t kReplacementModeBit = 0x00100000;

// The profile's switch (bit 0 of its flags word).
bool hw10ReplacementSwitch(const HardwareDevice10 *hw);
// Negative when the one-time write found no command space, or was asked
// inside another writer's window (the record then stays as it was); S_OK
// otherwise. Callers ignore it.
HRESULT ReplaceShaderByCrc(HardwareDevice10 *hw, ReplacementRecord *record);
// Per draw: writes at hw->cmdCursor inside the caller's reservation, which
// holds 3 dwords for it, or in a reservation of its own without one.
void EmitReplacementModeBit(HardwareDevice10 *hw);
