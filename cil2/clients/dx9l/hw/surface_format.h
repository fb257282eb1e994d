#pragma once
// Surface-format utilities of the hardware device.
#include <cstdint>

// The format the blend unit is told for a target that is not written: the
// packed 16- and 32-bit formats it cannot blend in their own layout
// (codes 24-26 and 88 become 80, 82-86 become 56); others stay.
uint32_t SubstituteBlendFormat(uint32_t formatCode);
