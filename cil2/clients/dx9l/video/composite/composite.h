#pragma once
// The video composite on the 3D engine: one rectangle of a source surface
// drawn into a rectangle of a target with a small pixel program chosen by
// what happens on the way (YUV/RGB conversion, ProcAmp, colour
// enhancement, tonal stretch, fills, rotation by quarter turns, scaling).
// This header holds the request, the constant blocks the variants compute
// and the geometry of the one triangle that covers the target rectangle.
//
// Every block is computed into storage the caller gives, never into shared
// storage. A block whose divisions have no value (an empty rectangle) is
// refused: the caller then has no variant rather than infinities in its
// constants.
#include <cstdint>

#include "ntdef.h"

struct CilResource;

// Operation bits of the request.
enum : uint16_t {
    kCompositeSubStream = 0x0001,
    kCompositeEnhance = 0x0002,
    kCompositeAspect = 0x0004,
    kCompositeTonal = 0x0008,
    kCompositeBt709 = 0x0010,
    kCompositeProcAmp = 0x0020,
    kCompositeCopy = 0x0040,
    kCompositeFill = 0x0080,
    kCompositeRange = 0x0100,
    kCompositeRotateOdd = 0x0200, // adds 1 to the code in bits 10-12
    kCompositeTwoSource = 0x2000,
    kCompositeBit14 = 0x4000,
    kCompositeBit15 = 0x8000,
};

// The request; callers zero it first. Rectangles are left, top, right,
// bottom in the pixels of their surface.
struct VideoCompositeArgs {
    uint16_t fieldFlags; // 1 first field, 2 second field of an interleaved source
    uint16_t operation;
    uint32_t fillColor; // in the source format's layout
    float rangeLow, rangeHigh;
    CilResource *source, *target, *second;
    uint32_t sourceIndex, targetIndex, secondIndex;
    int32_t srcRect[4], dstRect[4], secondRect[4];
    const float *procAmp; // brightness, contrast, hue (degrees), saturation
    float alpha;          // planar alpha, 0 none
};

// The rotation code (0-4) of an operation word: 0 and 1 upright, 2, 3 and 4
// a quarter, a half and three quarters of a turn.
inline uint32_t CompositeRotation(uint16_t operation)
{
    return ((operation >> 10) & 7u) + ((operation & kCompositeRotateOdd) ? 1u : 0u);
}

// A constant block: rows of four floats (raw words where a row carries
// them), 'bytes' of it in use.
inline constexpr uint32_t kCompositeConstantRows = 10;
struct CompositeConstants {
    union {
        float f[kCompositeConstantRows][4];
        uint32_t u[kCompositeConstantRows][4];
    };
    uint32_t bytes;
};

// ProcAmp over (Cb, Y, Cr): row 0 the offsets, rows 1-3 the output rows
// with their added value. False without values.
bool BuildProcAmpBlock(const float *procAmp, CompositeConstants *out);
// The tonal stretch from the tonal-adjustment word; the long form carries
// the studio-range conversions both ways.
void BuildTonalBlock(uint32_t tonal, bool longForm, CompositeConstants *out);
// The aspect block of two rectangles; false when either is empty.
bool BuildAspectBlock(const int32_t srcRect[4], const int32_t dstRect[4], CompositeConstants *out);
// The solid fill of a fill colour in the layout of a format code (80, 81,
// 82 or 61); false for another format.
bool BuildFillBlock(uint32_t formatCode, uint32_t fillColor, CompositeConstants *out);

// The colour enhancement's adjusted YUV-to-RGB matrix of the enhancement
// colour word (hue, saturation, brightness, contrast bytes; 0x80 neutral):
// rows R, G, B, columns Y, Cb, Cr, offset.
void EnhancementMatrix(uint32_t color, float a[3][4]);
// The 3 x 4 matrix the enhancement variants apply, by the surfaces' kind:
// RGB in and out; YUV in and out (rows and columns Cb, Y, Cr); RGB in, YUV
// out (rows Cb, Y, Cr, columns R, G, B).
enum class EnhanceForm { Rgb, Yuv, RgbToYuv };
void EnhancementBlock(uint32_t color, EnhanceForm form, float m[3][4]);

// A background colour: a DXVA AYUV sample (bytes Cr, Cb, Y, alpha) as
// X8R8G8B8 by the transfer matrix (1 BT.709, 3 SMPTE 240M, else BT.601).
uint32_t ConvertAyuvToXrgb(uint32_t sample, uint32_t matrix);

// The triangle of a pass: three vertices of (x, y, 0, 1) and texture
// coordinates, and the textures it reads.
struct CompositeTexture {
    CilResource *resource;
    uint32_t index;
    int32_t rect[4];
};
struct CompositeGeometry {
    float vertices[100]; // 400 bytes, zeroed per call
    uint32_t floatsPerVertex;
    uint32_t bytes;
    CompositeTexture textures[2];
    uint32_t textureCount;
};
// False for a pass kind whose layout is not built (the field and
// enhancement-filter kinds 7-10), a rotation code above 4, a missing
// texture or one whose sub-resource does not exist or is empty.
bool BuildCompositeGeometry(const VideoCompositeArgs *args, uint32_t kind, uint32_t rotation, CompositeGeometry *out);

// ---- The variant ---------------------------------------------------------------------

// The pixel program a variant runs (the resident copy program for none).
enum class CompositeProgram : uint8_t {
    ResidentCopy,
    IntermediateToRgb,
    Range,
    RangeToRgb,
    RangeY408,
    RangeY408ToRgb,
    SubStream,
    Blend3,
    Blend4,
    BlendToYuv,
    TwoSource,
    AlphaToRgb,
    Alpha,
    YuvToRgb,
    Y408ToRgb,
    RgbToYuv,
    ProcAmp,
    Enhance9,
    Enhance10Rgb,
    Enhance10Yuv,
    Enhance11,
    Enhance12,
    Plain9,
    Plain10Rgb,
    Plain10Yuv,
    Plain11,
    Plain12,
    Aspect,
    TonalShort,
    TonalLong,
    FirstField,
    SecondField,
    Fill,
};

// The device options the enhancement and tonal variants read.
struct CompositeOptions {
    uint32_t tintoraMode, tintoraLevel, tintoraColor, tonal;
};

inline constexpr uint32_t kCompositeProgramOffset = 5120, kCompositeResidentOffset = 512;

struct CompositeVariant {
    CompositeConstants constants; // bytes 0: none
    CompositeProgram program;
    uint32_t samplerMode; // 0-2
    uint32_t kind;        // pass kind 0-14
    uint32_t stateWord;   // kinds 9 and 10: 0x1011, 0x1054 or 0
    uint32_t programOffset;
    uint32_t rule; // the selection rule that chose it
};

// Whether a surface holds YUV content (its layout's packed or video-format bit).
bool CompositeSurfaceIsYuv(const CilResource *surface);
// The first rule of the selection that applies; sets *intermediate for the
// aspect pass. False when the request's blocks have no value (no ProcAmp
// values, an empty rectangle for the aspect block, a fill of a format
// without a fill layout): nothing is to be drawn.
bool SelectCompositeVariant(const VideoCompositeArgs *args, const CompositeOptions &options, bool *intermediate,
                            CompositeVariant *out);

// ---- The composite -------------------------------------------------------------------

struct __CilDevice;

// Draws the request: chip 14's composite, the copy operation through the
// common layer's copy, else the pass on the 3D engine. The request is
// checked first and is never changed: E_INVALIDARG for a missing surface
// or a sub-resource it lacks; rectangles are clipped to their surfaces
// (a copy's in proportion), and one left empty draws nothing (S_OK).
HRESULT BuildVideoComposite(__CilDevice *device, const VideoCompositeArgs *args);
// The pass on the 3D engine, through the common layer's blit draw with the
// variant's program in the state buffer: the resident copy between RGB
// surfaces, the YUV-to-RGB conversion of a packed YUV (YUY2) source,
// ProcAmp and the tonal stretch from YUY2 into YUY2, RGB into YUY2, the
// colour enhancement's adjusted matrix (the mode's bit 0x400 variant)
// between surfaces of one kind and the solid fill into targets without
// alpha, at any scale and rotation code. The other variants answer E_NOTIMPL
// (named placeholder "DrawVideoCompositeProgram"); a request whose blocks
// have no value draws nothing (S_OK).
HRESULT DrawVideoComposite(__CilDevice *device, VideoCompositeArgs *request);
// The pass of one chosen variant (the request already checked and
// clipped); E_NOTIMPL for a variant or surfaces the pass cannot draw.
HRESULT DrawCompositeVariant(__CilDevice *device, const VideoCompositeArgs *request, const CompositeVariant &variant);
// Chip 14's composite: its own pass kinds (sub-stream, colour conversion,
// ProcAmp from the request or the enhancement colour, fields, the plain
// copy) drawn by the same pass; packed 4:2:2 rectangles widened to whole
// pairs and 4:2:0 ones to groups of four, on the checked copy.
HRESULT BuildVideoCompositeC14(__CilDevice *device, VideoCompositeArgs *request);
// The engine words of a variant's program with its constants ('capacity'
// words at most) between surfaces of YUV content ('yuv') or RGB; 0 for a
// variant without a program built here.
uint32_t CompositeProgramWords(const CompositeVariant &v, bool yuv, uint32_t *words, uint32_t capacity);

// ---- Sampling -----------------------------------------------------------------------

// A texture's filter: point, bilinear, or the scaling filter with one of
// the two filter tables.
enum class CompositeFilter : uint8_t { Point = 0, Bilinear = 5, Table = 10 };
enum class CompositeFilterTable : uint8_t { None, A, B };
struct CompositeSampling {
    CompositeFilter filter;
    CompositeFilterTable table;
};
// The filter of texture 'texture' (0 or 1) of a request.
CompositeSampling CompositeSamplingFor(const VideoCompositeArgs *args, const CompositeOptions &options,
                                       uint32_t texture);

// The target's extent and scissor registers of a pass: extent (W - 1) << 16,
// (H - 1) << 16 and both together, W x H the target sub-resource's size
// (exchanged for rotation codes 2 and 4 unless the target is a scan-out
// surface, flag 0x1000); the scissor at the target rectangle.
struct CompositeTargetWords {
    uint32_t extentX, extentY, extent; // registers 0x0e00, 0x0e40, 0x0ef0
    uint32_t scissorX, scissorY;       // registers 0x0d80, 0x0dc0
};
// False without the target's sub-resource or for an empty rectangle.
bool CompositeTargetRegisters(const VideoCompositeArgs *args, uint32_t rotation, CompositeTargetWords *out);
