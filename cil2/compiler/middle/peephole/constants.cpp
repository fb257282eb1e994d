// Constant values: move-immediates become moves from constant slots that
// hold their values (equal values share a slot), and multiplications by the
// constants a Direct3D 9 program defines as 2.0, 4.0 or 8.0 become moves
// with the destination's scale.
#include "compiler/core/blocks.h"
#include "compiler/core/const_table.h"
#include "compiler/core/il.h"
#include "compiler/core/memory.h"
#include "compiler/core/passes.h"
#include "compiler/isel/isel.h"

#include <initializer_list>
#include <string.h>

namespace
{

// The values of the five maps, in map order, and the destination shift a
// multiplication by each becomes (0: no multiplication row).
constexpr ULONG kSpecialValues[SC_SPECIAL_CONST_MAPS] = {0x40000000u, 0x40800000u, 0x41000000u, 0x3F800000u,
                                                         0x40400000u};
constexpr ULONG kMapBytes = 32 + 256; // register bits, then component bits per register
constexpr ULONG kTwo = 0, kFour = 1, kEight = 2;

bool holds(const UCHAR *map, ULONG slot)
{
    const ULONG reg = slot / 4;
    return reg < 256 && (map[reg / 8] & (1u << (reg % 8))) && (map[32 + reg] & (1u << (slot % 4)));
}

// A constant operand reads v in every position of the instruction's run,
// with no negation; not through a relative address.
bool readsValue(const UCHAR *map, const EuInstr *in, const EuSource &s)
{
    if (s.kind != EU_KIND_CONST || (s.modifier & 1) || (in->flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL)))
        return false;
    for (ULONG i = 0; i <= in->runCount && i < 4; ++i)
        if (!holds(map, (s.reg & ~3u) | ((s.reg + i) & 3u)))
            return false;
    return true;
}

void markConstSource(EuInstr *in)
{
    if (in->src[0].kind == EU_KIND_CONST)
        in->constPos = 0;
}

void freeMaps(ScContext *ctx)
{
    for (UCHAR *&map : ctx->work->specialConstMaps)
        scFreeTyped(&map, ctx->options);
}

float clampUnit(float f)
{
    return f < -1.0f ? -1.0f : f > 1.0f ? 1.0f : f;
}

} // namespace

void scImmediatesToConstants(ScContext *ctx, ULONG function)
{
    if (ctx->work->workFlags & SC_WF_SM4_OPERAND)
        return;
    ScFunction *f = scFunctionAt(ctx, function);
    if (f == nullptr)
        return;
    const bool vector = scIsGeometry(ctx);
    for (EuInstr *in = f->firstEu; in != nullptr; in = in->next) {
        if (in->opcode == EU_MOVIMM && in->src[0].kind == EU_KIND_IMMEDIATE) {
            const ULONG value = in->src[0].reg;
            LONG found = scFindConstSlotByValue(ctx, value);
            if (found < 0)
                found = scFindFreeConstSlot(ctx);
            if (found < 0)
                return; // a full table: the rest stay move-immediates
            const ULONG slot = static_cast<ULONG>(found);
            if (!vector) {
                scConstSlotReserve(slot, ctx);
                scConstSlotSetValue(slot, ctx, value);
                in->constPos = 0;
                in->src[0].reg = slot;
                in->src[0].kind = EU_KIND_CONST;
                in->opcode = EU_FMOV;
            } else if (slot < 256 || !(ctx->options->chipFeatures & SC_CHIP_DOT_MODIFIERS)) {
                EuSource kept = in->src[0];
                for (UCHAR &c : in->src[0].swizzle)
                    c = static_cast<UCHAR>(slot % 4);
                const LONG pattern = scGetSwizzleSlot(ctx, in, 0, 0);
                if (pattern < 0) {
                    in->src[0] = kept;
                } else {
                    in->src[0].swizzleSlot = pattern;
                    scConstSlotReserve(slot, ctx);
                    scConstSlotSetValue(slot, ctx, value);
                    in->src[0].reg = slot / 4;
                    in->src[0].kind = EU_KIND_CONST;
                    in->opcode = EU_FMOV;
                }
            }
        }
        if (in == f->lastEu)
            break;
    }
}

LONG scFindSpecialConstants(ScContext *ctx)
{
    ScWork *w = ctx->work;
    for (UCHAR *&map : w->specialConstMaps) {
        void *mem = nullptr;
        if (scAlloc(&mem, kMapBytes, ctx) != S_OK) {
            freeMaps(ctx);
            return 0;
        }
        memset(mem, 0, kMapBytes);
        map = static_cast<UCHAR *>(mem);
    }
    // Pixel shaders 1.x read their definitions clamped to [-1, 1].
    const bool clamped = scIsPixel(ctx) && ((ctx->version >> 8) & 0xFF) == 1;
    bool found = false;
    for (const IlInstr *n = ctx->ilHead; n != nullptr; n = n->next) {
        if (n->opcode == IL_OP_DEFB || n->opcode == IL_OP_DEFI)
            continue; // the boolean and integer files are not the float constants
        if (n->opcode != IL_OP_DEF)
            break;
        const ULONG reg = n->dst[0].reg;
        if (reg >= 256)
            continue;
        for (ULONG c = 0; c < 4; ++c) {
            ULONG value = n->src[0].imm[c];
            if (clamped) {
                float v;
                memcpy(&v, &value, 4);
                v = clampUnit(v);
                memcpy(&value, &v, 4);
            }
            for (ULONG m = 0; m < SC_SPECIAL_CONST_MAPS; ++m)
                if (value == kSpecialValues[m]) {
                    UCHAR *map = w->specialConstMaps[m];
                    map[reg / 8] = static_cast<UCHAR>(map[reg / 8] | 1u << (reg % 8));
                    map[32 + reg] = static_cast<UCHAR>(map[32 + reg] | 1u << c);
                    found = true;
                }
        }
    }
    if (!found)
        freeMaps(ctx);
    return found ? 1 : 0;
}

HRESULT scUseSpecialConstants(ScContext *ctx)
{
    ScWork *w = ctx->work;
    if (w->specialConstMaps[0] == nullptr)
        return S_OK;
    for (ULONG fi = 0; fi < ctx->functionCount; ++fi) {
        ScFunction *f = scFunctionAt(ctx, fi);
        if (f == nullptr)
            continue;
        for (LONG bi = 2; ScBlock *b = scValidBlock(f, bi); ++bi) {
            if (b->flags & SC_BLOCK_REMOVED)
                continue;
            for (EuInstr *in = b->firstEu; in != nullptr; in = in->next) {
                // The product's own scale would be lost: only unscaled ones.
                if (in->opcode == EU_FMUL && in->dst.shift == 0) {
                    const ULONG k = in->src[0].kind == EU_KIND_CONST ? 0 : 1;
                    for (ULONG m : {kTwo, kFour, kEight})
                        if (readsValue(w->specialConstMaps[m], in, in->src[k])) {
                            if (k == 0) {
                                in->src[0].reg = in->src[1].reg;
                                in->src[0].kind = in->src[1].kind;
                                in->src[0].modifier = in->src[1].modifier;
                            }
                            in->dst.shift = m + 1;
                            in->opcode = EU_FMOV;
                            markConstSource(in);
                            break;
                        }
                }
                // A shift by the bits of 1.0, 2.0 or 3.0 shifts by their low
                // five bits (none): SHL is not a scale and stays.
                if (in == b->lastEu)
                    break;
            }
        }
    }
    freeMaps(ctx);
    return S_OK;
}
