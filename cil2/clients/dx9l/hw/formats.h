#pragma once
// Surface formats of the hardware device: the runtime's D3DDDIFORMAT values
// (small numbers and four-character codes) against the common layer's
// format codes, the usage bits a format implies, and the fill value of a
// D3DCOLOR in a surface's own bit pattern.
#include <cstdint>

#include "ntdef.h"

struct HwResource;
struct CilResourceDesc;

constexpr uint32_t hwFourCc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// S_OK with the code, or E_INVALIDARG for a format the driver does not know
// (the output is then left alone).
HRESULT D3dFormatToFormatCode(uint32_t d3dFormat, uint32_t *code);
// The D3DDDIFORMAT of a code (also written to the output when there is
// one); 0 for a code without one.
uint32_t FormatCodeToD3dFormat(uint32_t code, uint32_t *d3dFormat);
// The usage bits of a D3DDDIFORMAT: 32-bit RGB layout, planar or packed
// YUV (linear), stencil plane, NV12's video bit.
void SetFormatUsageBits(uint32_t d3dFormat, CilResourceDesc *desc);
// True for the formats whose surfaces are laid out linearly.
bool hwFormatIsLinearYuv(uint32_t d3dFormat);

// Writes the 16-byte fill value of a D3DCOLOR for the resource's format,
// zero-filled; with gamma the colour components are gamma-encoded first.
void ConvertFillColor(uint32_t gamma, const HwResource *resource, uint8_t out[16], uint32_t color);

// ---- The content of a 1920 x 1080 overlay texture's CPU copy ------------------------

inline constexpr uint32_t kOverlayContentWidth = 1920;
inline constexpr uint32_t kOverlayContentHeight = 1080;
// The video record's flag: the stored content box was set by a full scan.
inline constexpr uint32_t kHwVideoContentTracked = 0x100000;

// The box of the CPU copy that holds anything (rows 'pitch' bytes apart, 32
// bits a pixel), from a sparse scan: padded by 6 and stored in the
// resource's content box, or stored as all zeros (the whole surface) when
// only transparent black reaches every edge or nothing was found. Marks the
// box as tracked; false when no pixel held anything.
bool TrackOverlayContent(const uint8_t *pixels, uint32_t pitch, HwResource *resource);

// A partial update {left, top, right, bottom} of the CPU copy: merged into
// the stored box or replacing it when it holds anything, else the stored
// box kept only while it reaches well beyond the update.
struct OverlayContentUpdate {
    const uint8_t *pixels;
    uint32_t pitch;
    int32_t rect[4];
    HwResource *resource;
};
void MergeOverlayContentRect(const OverlayContentUpdate *update);
