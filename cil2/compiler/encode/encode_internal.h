// What the units of the encoding area share.
#pragma once

#include "compiler/encode/encode.h"

// Bits of the high option word the encoder tests.
#define SC_OPT_H_NEXT_USE_MAP 0x400u    // the next-use map of kind-32 operands
#define SC_OPT_H_ALIGN_GROUPS 0x200000u // instruction groups never straddle a four-slot line

// Second flag word bits the encoder reads.
#define EU_F2_TEX_FLAG11 0x800u    // multi-word texture form (one word back)
#define EU_F2_TEX_FLAG12 0x1000u   // texture flag (bit 26)
#define EU_F2_TEX_FLAG20 0x100000u // texture class, scalar: bit 55
#define EU_F2_TEX_FLAG21 0x200000u // multi-word texture form, scalar mode

// The side tables built after the words: OpenGL patch positions, the
// pass-through mark and the next-use map.
HRESULT scEncodeSideTables(ScOptions *options, ScContext *ctx);

// Right before the words: a scalar word with a destination above register
// 15 reads no constant through source 0 (a commutative operation swaps it
// into source 1, any other loads it into its destination first). S_OK or
// E_OUTOFMEMORY.
HRESULT scPlaceConstantSources(ScContext *ctx);

// The webs of every operand, for the encoder's colour lookups (freed by the
// caller with scFreeTyped). S_OK or E_OUTOFMEMORY.
HRESULT scBuildWebIndex(ScContext *ctx, struct ScWebIndex *index);

// The positions of the special registers' staging base (vector mode 60, else 252).
inline ULONG scStagingBase(const ScContext *ctx)
{
    return scIsGeometry(ctx) ? 60u : 252u;
}
