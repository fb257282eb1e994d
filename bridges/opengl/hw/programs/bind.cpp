// Program binding: where each stage's hardware shader comes from for a
// GLSL program, the constant-buffer uploads and the sampler-to-unit map.
#include "hw/programs/programs.h"

namespace
{

constexpr uint32_t kRoutingAllFour = 0x924924; // every 3-bit field 4
constexpr uint32_t kUnits = 48;

void RouteAll(__GlHwProgramBinding *b)
{
    b->routingWord = (b->routingWord & 0xFF000000u) | kRoutingAllFour;
    b->fragmentUpdate = 1;
}

} // namespace

// The bits of 'd' decide when a record pointer is taken from the program: 0x50000 for vertex,
// 0x3000000 for geometry, 0xA0000 for pixel. The kinds are refreshed on each call, so a new
// program passed without its bits keeps the old record. A missing stage clears its record whatever
// 'd' holds.
void __glHwValidatePrograms(__GlHwProgramBinding *b, const __GlHwGlslProgram *p, uint32_t d)
{
    if (p && p->vertex) {
        if (d & 0x50000) {
            b->vertexRecord = p->vertex;
            RouteAll(b);
        }
        b->vertexKind = 3;
    } else {
        b->vertexKind = 0;
        b->vertexRecord = nullptr;
    }
    if (p && p->hasGeometryStage) {
        if (d & 0x3000000) {
            b->geometryRecord = p->geometry;
            RouteAll(b);
        }
        // Tests the record taken, not the program's flag, so a geometry stage whose record is null
        // stays inactive.
        b->geometryActive = b->geometryRecord != nullptr;
    } else {
        b->geometryActive = 0;
        b->geometryRecord = nullptr;
    }
    if (p && p->pixel) {
        if (d & 0xA0000)
            b->pixelRecord = p->pixel;
        b->pixelKind = 3;
    } else {
        b->pixelKind = 0;
        b->pixelRecord = nullptr;
    }
    if (p && (d & 0x800000))
        b->pixelDirty |= 0x20;
    // A new pixel stage samples through its own units: every unit changed.
    if (d & 0xA0000) {
        for (uint32_t u = 0; u < kUnits; u++) {
            b->unitChange[u][0] |= 0x80000000u;
            b->unitChange[u][1] |= 0x2000;
        }
        // The shift is done in 64 bits because the mask covers units 0-47, more than a 32-bit word
        // holds.
        b->changedUnits |= (uint64_t(1) << kUnits) - 1;
        b->generalChange |= 0x200;
    }
}

void __glHwUploadProgramConstants(__GlContext *gc, __GlHwBuiltinTable *t, __GlHwStageConstants *out,
                                  bool onlyDirty)
{
    const __GlHwProc upload = gc->hwProcs.slot[143];
    for (uint32_t slot = 0; slot < kGlHwProgramBuffers; slot++)
        for (uint32_t s = 0; s < kGlHwProgramStages; s++) {
            __GlHwProgramBuffer &b = t->buffers[s][slot];
            if (!b.storage) {
                // Zero marks a buffer without storage; the stage's dirty word is left as it was.
                out->address[s][slot] = 0;
                continue;
            }
            // Remembered before the upload clears it, since the test below still needs it. Without
            // an upload procedure the buffer stays dirty for a later call.
            const bool dirty = b.dirty != 0;
            if (dirty && upload) {
                upload(gc, reinterpret_cast<uintptr_t>(&b), 0, 0);
                b.dirty = 0;
            }
            if (dirty || !onlyDirty) {
                out->address[s][slot] = b.gpuAddress;
                out->dirty[s] |= 1u << slot;
            }
        }
}

// Bits are only added to 'out'; what it held before stays. With samplerMask 0x5, units[0] =
// units[2] = 3 and secondMask 0x4, both samplers land on unit 3, so the used masks and the second
// mask each gain 0x8.
void __glHwMapProgramSamplers(uint64_t samplerMask, uint64_t secondMask, const uint8_t units[64],
                              __GlHwUnitMasks *out)
{
    for (uint64_t m = samplerMask; m;) {
        const uint32_t s = uint32_t(__builtin_ctzll(m));
        m &= m - 1;
        const uint32_t u = units[s];
        if (u >= kUnits)
            continue; // no such unit: never a bit outside the masks
        for (uint64_t &used : out->used)
            used |= uint64_t(1) << u;
        if (secondMask >> s & 1)
            out->second |= uint64_t(1) << u;
    }
}
