#pragma once
// The video composite pass: video processing draws decoded video into a
// render target with one textured triangle on the 3D engine. This header
// gives the request and the pass's choices: the pass kind, the rounded
// rectangles, the ProcAmp constants and the triangle.
#include <cstdint>

#include "device/device.h"

struct CilResource;

// Format-flag bits of a side.
enum : uint32_t {
    kCompositeCompressed = 1u << 1,
    kCompositeColourStandard = 1u << 3,
    kComposite420 = 1u << 6,
    kCompositePacked422 = 1u << 7,
    kCompositePlanarYuv = 1u << 8,
};

struct VideoCompositeRequest {
    uint16_t flagsA, flagsB;
    CilResource *source, *destination;
    uint32_t sourceSubresource, destinationSubresource;
    int32_t sourceRect[4];      // left, top, right, bottom; rounded in place
    int32_t destinationRect[4]; // likewise
    const float *procAmp;       // brightness, contrast, hue, saturation; null: the option
};

// One side as the choice reads it.
struct CompositeSide {
    uint32_t formatFlags;
    uint32_t formatCode;
};

enum CompositeKind : int32_t {
    kCompositeNothing = -1, // a plain copy into packed 4:2:2 from another layout
    kCompositeCopy = 0,
    kCompositeConvert = 1,
    kCompositeKind2 = 2,
    kCompositeProcAmp = 6,
    kCompositeTopField = 7,
    kCompositeBottomField = 8,
};

struct CompositeChoice {
    CompositeKind kind;
    bool formatChange;       // kind 1 between YUV layouts of one form: no constants
    bool secondTable;        // kind 1 with flag B bit 4
    bool procAmpFromRequest; // kind 6 with flag B bit 5
};
CompositeChoice ChooseCompositeKind(uint16_t flagsA, uint16_t flagsB, const CompositeSide &source,
                                    const CompositeSide &destination);

// 4:2:0 sides to multiples of 4 (left and the smaller vertical edge down,
// right and the larger up), packed 4:2:2 sides horizontally to 2.
void RoundCompositeRect(int32_t rect[4], uint32_t formatFlags);

// The 16 ProcAmp constants from brightness, contrast, hue (degrees) and
// saturation, and those values from "QxGDW_TintoraColor" (byte 0 hue, 1
// saturation, 2 brightness, 3 contrast).
void ProcAmpConstants(float brightness, float contrast, float hue, float saturation, float out[16]);
void TintoraProcAmp(uint32_t option, float *brightness, float *contrast, float *hue, float *saturation);

// The one triangle whose upper-left half is the destination rectangle:
// per vertex x, y and the source's u, v.
struct CompositeVertex {
    float x, y, u, v;
};
void CompositeTriangle(const int32_t destination[4], const int32_t source[4], uint32_t sourceWidth,
                       uint32_t sourceHeight, CompositeVertex out[3]);

// The video constant allocation's eight 256-byte constant slots, bound by
// one register write (the allocation is made on first use), then all GPUs
// flushed.
inline constexpr uint32_t kVideoConstantSlots = 8, kVideoConstantSlotBytes = 256;
HRESULT BindVideoConstantSlots(__CilDevice *device);

// A side's format-flag word from its resource's format and compression.
uint32_t CompositeFormatFlags(const CilResource *resource, uint32_t subresource);

// The engine block the pass copies per draw (the 3D engine's fixed state of
// a textured window-coordinate draw), built once per device with the copy
// program kind 0 runs. S_OK; E_OUTOFMEMORY or the failed allocation's code.
inline constexpr uint32_t kVideoStateBlockWords = 366;
HRESULT BuildVideoStateBlock(__CilDevice *device);

// The pass: one textured triangle from the source's rectangle into the
// destination's. S_OK (also when it has nothing to draw); E_INVALIDARG for a
// missing side or sub-resource; E_OUTOFMEMORY without the engine block
// (nothing drawn); E_FAIL without command space; E_NOTIMPL for the kinds
// whose programs are not built yet (conversion, ProcAmp, fields), nothing
// drawn.
HRESULT RunVideoCompositePass(__CilDevice *device, VideoCompositeRequest *request);
