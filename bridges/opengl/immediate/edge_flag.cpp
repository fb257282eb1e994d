// The glEdgeFlag and glEdgeFlagv members. The flag takes no room in the
// interleaved vertex: a batch keeps one byte per vertex beside it, carried
// only while the primitive's mode and polygon modes read it. The building
// member also serves while calls are recorded (a flag is never recorded), so
// a replayed batch never matches one: the replay members leave the replay
// and hand the flag to the table then in force. The byte is kept as given
// (2 is not 1).
#include <cassert>

#include "immediate/members.h"
#include "wgl/wgl.h"

namespace gl_imm_edge_flag
{

inline constexpr uint64_t kBit = 1ull << kGlCodeEdgeFlag;
inline constexpr uint32_t kSlotBit = 1u << 6;

// The current flag is the first word of slot 6's current value.
inline bool SameFlag(const __GlVertexBatch *b, uint8_t e)
{
    return float(e) == b->current[6][0];
}

// The flag of batch vertex i (below the batch's vertex capacity only).
inline void Store(__GlVertexBatch *b, uint32_t i, uint8_t e)
{
    assert(i < kGlBatchEdgeFlagBytes);
    if (i < kGlBatchEdgeFlagBytes)
        b->edgeFlags[i] = e;
}

void Build(uint8_t e)
{
    __GlContext *gc = __glCurrentContext();
    __GlVertexBatch *b = &gc->batch;
    const uint32_t n = b->streams[0].count;
    __GlStreamDescriptor &d = b->streams[6];
    if (__builtin_expect((b->primitiveFormat & kBit) != 0, 1)) {
        Store(b, n, e);
        d.count = n + 1;
        b->vertexCodes |= kBit;
        return;
    }
    if (!(b->modeInputMask & kSlotBit)) {
        b->current[6][0] = float(e);
        return;
    }
    if (b->replaying) // no cached batch holds flags: build from here on
        __glImmLeaveReplay(gc, uint32_t(kGlRecAttrib) + kGlCodeEdgeFlag);
    if (!b->widened && n == b->primitiveFirst) {
        // The primitive's first vertex: the flag joins the format the
        // position lays out (which draws the earlier primitives first).
        Store(b, n, e);
        d.count = n + 1;
        b->vertexCodes |= kBit;
        return;
    }
    const uint64_t written = b->vertexCodes;
    if (!b->widened) {
        if (SameFlag(b, e))
            return;
        // The primitive's complete vertices had no flag of their own: they
        // keep the current one through the widening.
        const uint8_t current = uint8_t(b->current[6][0]);
        for (uint32_t i = d.count > b->primitiveFirst ? d.count : b->primitiveFirst; i < n; i++)
            Store(b, i, current);
        if (d.count < n)
            d.count = n;
        if (!__glImmWidenBatchFormat(gc))
            return;
    }
    if (!(written & kBit)) {
        Store(b, d.count, e);
        if (d.count < kGlBatchEdgeFlagBytes)
            d.count++;
    } else if (d.count) {
        Store(b, d.count - 1, e);
    }
    b->vertexCodes |= kBit;
}

void SetCurrent(uint8_t e)
{
    __GlContext *gc = __glCurrentContext();
    __GlVertexBatch *b = &gc->batch;
    __glFlushListBatch(gc);
    if ((b->inputMask & kSlotBit) && gc->beginState == kGlBatchLeftOpen) {
        const bool carried = b->widened ? (b->widenedSlots & kSlotBit) != 0
                                        : ((b->batchCodes | b->primitiveFormat) & kBit) != 0;
        if (!carried && SameFlag(b, e))
            return;
        __glImmedFlushPending(gc);
    }
    b->current[6][0] = float(e);
}

void WINAPI BuildFlag(uint8_t e)
{
    Build(e);
}
void WINAPI BuildFlagv(const uint8_t *p)
{
    Build(*p);
}
void WINAPI CurrentFlag(uint8_t e)
{
    SetCurrent(e);
}
void WINAPI CurrentFlagv(const uint8_t *p)
{
    SetCurrent(*p);
}

// Ends the replay with the opcode the flag would have had; the table in
// force afterwards takes the flag as glEdgeFlag. Should the replay still be
// in force, the building member takes it, so that the flag never comes back
// here.
void LeaveReplay(__GlContext *gc)
{
    __glImmLeaveReplay(gc, uint32_t(kGlRecAttrib) + kGlCodeEdgeFlag);
}
void WINAPI ReplayFlag(uint8_t e);
void Reissue(uint8_t e)
{
    __GlContext *gc = __glCurrentContext();
    LeaveReplay(gc);
    const __GlProc *active =
        reinterpret_cast<const __GlProc *>(reinterpret_cast<uint8_t *>(gc) + gc->selector);
    const __GlProc entry = active[kGlSlotEdgeFlag];
    if (entry == reinterpret_cast<__GlProc>(reinterpret_cast<void *>(&ReplayFlag)) || !entry) {
        Build(e);
        return;
    }
    reinterpret_cast<void(WINAPI *)(uint32_t)>(reinterpret_cast<void *>(entry))(e);
}
void WINAPI ReplayFlag(uint8_t e)
{
    Reissue(e);
}
void WINAPI ReplayFlagv(const uint8_t *p)
{
    Reissue(*p);
}

constexpr __GlImmRow kRows[] = {
    {kGlSlotEdgeFlag, &__glImmProc<kGlSlotEdgeFlag, &BuildFlag>, &__glImmProc<kGlSlotEdgeFlag, &BuildFlag>,
     &__glImmProc<kGlSlotEdgeFlag, &ReplayFlag>, &__glImmProc<kGlSlotEdgeFlag, &CurrentFlag>},
    {kGlSlotEdgeFlagv, &__glImmProc<kGlSlotEdgeFlagv, &BuildFlagv>, &__glImmProc<kGlSlotEdgeFlagv, &BuildFlagv>,
     &__glImmProc<kGlSlotEdgeFlagv, &ReplayFlagv>, &__glImmProc<kGlSlotEdgeFlagv, &CurrentFlagv>},
};
static_assert(gl_members::RowsAre(kRows, kGlImmEdgeFlagSlots), "the edge-flag rows name the group's slots");

} // namespace gl_imm_edge_flag

const __GlImmGroup &__glImmEdgeFlagGroup()
{
    static const __GlImmGroup group = {"edge flag", gl_imm_edge_flag::kRows, 2};
    return group;
}
