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
