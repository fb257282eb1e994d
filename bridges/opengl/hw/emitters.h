#pragma once
// The draw packet emitters: one small function per primitive mode and index
// form, kept in two driver-wide tables chosen once per process by chip
// family, plus the quad converters. Every emitter takes the GL context,
// reads the draw parameters of its hardware context, appends its packets at
// cmdWrite and stores the advanced position back. It reserves nothing and
// checks no room: __glHwEstimateDrawSize, over the same per-form count,
// gives the most it can write.
#include <cstdint>

struct __GlContext;

// Filled by the draw set-up before each draw; an emitter writes only
// cmdWrite. drawForm is set with the emitter (__glHwSelectDrawEmitter).
struct __GlHwDrawParams {
    uint32_t *cmdStart;
    uint32_t *cmdWrite;
    const uint8_t *drawEdgeFlags; // one byte per entry; non-zero: the edge flag is set
    const void *drawIndices;      // the client's index entries, from the draw's first
    int32_t drawIndexSize;        // 1, 2 or 4
    uint32_t drawCount;           // vertices, or index entries of an indexed draw
    uint8_t drawFlatShade;        // GL_FLAT
    int32_t drawInstances;        // at least 1
    uint32_t drawForm;            // __GlHwDrawForm of the chosen emitter
};

typedef void (*__GlHwDrawEmitter)(__GlContext *gc);

// What an emitter writes, for the estimate.
enum __GlHwDrawForm : uint32_t {
    kGlDrawFormNothing = 0,
    kGlDrawFormArrays,          // header, 0, count [, instances]
    kGlDrawFormElements,        // the same over the bound index buffer
    kGlDrawFormWrappedArrays,   // the fan between the all-ones and zero writes of 23/2
    kGlDrawFormWrappedElements,
    kGlDrawFormQuads,           // quads as triangles, inline
    kGlDrawFormQuadStrip,       // quad strip as triangles, inline
    kGlDrawFormIndexedQuads,
    kGlDrawFormIndexedQuadStrip,
    kGlDrawFormStripAdjacency,  // triangle strip with adjacency as triangles with adjacency
    kGlDrawFormIndexedStripAdjacency,
    kGlDrawFormEdgeTriangles,   // per-vertex edge flags, inline
    kGlDrawFormEdgeQuads,
    kGlDrawFormEdgePolygon,
    kGlDrawFormIndexedEdgeTriangles,
    kGlDrawFormIndexedEdgeQuads,
    kGlDrawFormIndexedEdgePolygon,
    kGlDrawFormCount
};

inline constexpr uint32_t kGlDrawModes = 14;
inline constexpr uint32_t kGlDrawSlots = 56; // mode + 14 x group
inline constexpr uint32_t kGlQuadSlots = 8;
// Entries per inline packet and vertices per converted quad packet: the
// 16-bit count field never exceeds 65,535 and no primitive is cut.
inline constexpr uint32_t kGlDrawTriangleCut = 65535;
inline constexpr uint32_t kGlDrawQuadCut = 65532;
inline constexpr uint32_t kGlDrawQuadVertices = 43688;
inline constexpr uint32_t kGlDrawQuadStripVertices = 21846;
// The register write around fans on the later families: 23/2, one value.
inline constexpr uint32_t kGlDrawFanWrap = 0x25005C08;

struct __GlHwDrawTableEntry {
    __GlHwDrawEmitter emit;
    __GlHwDrawForm form;
};

// GL primitive mode to the 4-bit hardware code.
extern const uint8_t __glHwPrimCodes[kGlDrawModes];
extern const __GlHwDrawTableEntry __glHwDrawEmittersFamily12[kGlDrawSlots];
extern const __GlHwDrawTableEntry __glHwDrawEmittersFamily13[kGlDrawSlots];
extern const __GlHwDrawTableEntry __glHwQuadEmitterTable[kGlQuadSlots];
// Written once by __glHwInitDrawEmitters; null for a family with no table.
extern const __GlHwDrawTableEntry *__glHwDrawEmitters;
extern const __GlHwDrawTableEntry *__glHwQuadEmitters;
extern const __GlHwDrawTableEntry __glHwNoDrawEmitter; // writes nothing

// Chooses the tables for a chip family (12; 13, 14 and 16 share one).
void __glHwInitDrawEmitters(uint32_t chipFamily);

// group = indexed + 2 x edge flags in force. Stores the emitter in the
// context's draw-emitter slot and its form in the draw parameters; the quad
// table overrides when quadWorkaround (GL_QUADS or GL_QUAD_STRIP only).
// False, with the nothing-emitter installed, for a mode or group out of
// range or a family without tables.
bool __glHwSelectDrawEmitter(__GlContext *gc, uint32_t mode, uint32_t group, bool quadWorkaround);
__GlHwDrawEmitter __glHwDrawEmitterOf(const __GlContext *gc);

// The dwords the emitter of 'form' writes for these draw parameters (it
// reads the indices where the entry width depends on them). The emitters
// write exactly this many.
uint32_t __glHwDrawFormWords(uint32_t form, const __GlHwDrawParams &p);
// The room a draw needs for its packet: the count above of the selected form.
uint32_t __glHwEstimateDrawSize(const __GlContext *gc);

// The members, for direct calls (the points emitter is also called outside
// the tables).
void __glHwEmitPoints(__GlContext *gc);
void __glHwEmitQuadsAsTriangles(__GlContext *gc);
void __glHwEmitQuadStripAsTriangles(__GlContext *gc);
void __glHwEmitIndexedPrims(__GlContext *gc);  // indexed quads as triangles
void __glHwEmitPrims(__GlContext *gc);         // indexed quad strip as triangles
void __glHwEmitStripAdjacency(__GlContext *gc);
void __glHwEmitIndexedStripAdjacency(__GlContext *gc);
void __glHwEmitNothing(__GlContext *gc);
