// The pixel-shader input steps around selection: the preparation before the
// IL passes, the input limit, the input usage map and the division of
// perspective-interpolated inputs by the position's w.
#pragma once

#include "compiler/core/context.h"

HRESULT scLimitPixelInputs(ScContext *ctx, ScOptions *options);
HRESULT scSortPixelInputs(ScContext *ctx);
HRESULT scInitInputUsageMap(ScContext *ctx);
HRESULT scBuildInputUsageMap(ScContext *ctx);
HRESULT scDividePixelInputs(ScOptions *options, ScContext *ctx);
void scMarkInterpolatorOps(ScContext *ctx);
bool scIsReadLater(ScContext *ctx, const IlInstr *instr, ULONG reg, ULONG type, ULONG mask);
