#pragma once
// The 2D command forms of a present (engine_2d_present.cpp) that the 2D
// engine's element loop (engine_2d.cpp) carries out.
#include <cstdint>

namespace simhw::detail
{

// Engine registers of the 2D writes: the plane mask every write goes
// through, and the source colour key of the keyed copy.
inline constexpr uint32_t kPlaneMaskRegister = 0x6804;
inline constexpr uint32_t kKeyMaskRegister = 0x6820;
inline constexpr uint32_t kKeyValueRegister = 0x6824;

struct Blit2DForm {
    bool fill = false;
    bool keyed = false;    // source pixels equal to the key (under its mask) are not copied
    bool surround = false; // positions and sizes of 16-bit fields: y << 16 | x
};
// The form of a 2D command header; false for a header the engine only records.
bool Decode2DForm(uint32_t header, Blit2DForm *form);

} // namespace simhw::detail
