#pragma once
// Test-side control of the video BIOS's TV encoder: the OEM functions of
// INT 10h AX 0x4F14 with BL 7 (BH the function), the TV and HDTV position
// services and the hardware-block reset service. The encoder answers only
// once a test attached it; until then those calls fail as before (scripts
// still answer first). Every BL 7 call is logged as it came in.
//
// The encoder keeps what the driver set: the format word and output size,
// the four picture controls (current, maximum, default), flicker filter,
// sharpness, contraction (current; maximum by TV standard and output size;
// default), the luma and chroma filters, and the TV and HDTV positions
// (limits a test sets, which need not be symmetric, and the offsets).
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "qxbios/qxbios.h"
#include "sim/export.h"

namespace simbios
{

struct TvPicture {
    ULONG current = 0, maximum = 0, defaultValue = 0;
};

struct TvPosition {
    ULONG minX = 0, centreX = 0, maxX = 0, minY = 0, centreY = 0, maxY = 0;
    ULONG offsetX = 0, offsetY = 0; // current position = minimum + offset
};

struct TvEncoderState {
    // CX of BX 0x0207: TV standards in bits 0-5, HDTV formats in bits 6-15.
    ULONG masks = 0xFFFF;
    // CX of BX 0x0107 / 0x0007: bits 0-3 TV standard, 4-6 HDTV format,
    // 8-9 TV signal; SI of the last set: the output size.
    ULONG format = 4;
    ULONG outputSize = 640u << 16 | 480;
    ULONG hdtvFormat = 0; // HDTV format code of the last HDTV set
    TvPicture picture[4]; // contrast, saturation, hue, brightness
    ULONG flickerLevel = 0, flickerOn = 0, flickerMax = 0;
    ULONG sharpnessLevel = 0, sharpnessOn = 0, sharpnessMax = 0;
    ULONG contractionH = 0, contractionV = 0, contractionOn = 0;
    ULONG defaultH = 0, defaultV = 0, defaultOn = 0;
    // Contraction maximum {horizontal, vertical} by {TV standard, output
    // size}; any other pair answers fallbackMax.
    std::map<std::pair<ULONG, ULONG>, std::pair<ULONG, ULONG>> contractionMax;
    std::pair<ULONG, ULONG> fallbackMax = {8, 8};
    ULONG filters = 0; // bit 0 luma, bit 1 chroma
    TvPosition tv, hdtv;
    // A function the test makes fail (AX 0x014F): its BX, or 0 for none.
    ULONG failBx = 0;
    ULONG resetCount = 0; // successful hardware-block resets
};

// One BL 7 call as it came in, and the position and reset services.
struct TvEncoderCall {
    ULONG bx, cx, dx, si;
};

SIM_API void AttachTvEncoder(const TvEncoderState &initial = {});
SIM_API bool TvEncoderAttached();
// The live state (attach first).
SIM_API TvEncoderState &TvEncoder();
SIM_API const std::vector<TvEncoderCall> &TvEncoderCalls();
SIM_API void ClearTvEncoderCalls();
// Log entries of the position services use these BX values.
constexpr ULONG kTvGetPosition = 0x10001, kTvSetPosition = 0x10002, kHdtvGetPosition = 0x10003,
                kHdtvSetPosition = 0x10004;

} // namespace simbios
