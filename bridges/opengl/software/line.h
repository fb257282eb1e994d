#pragma once
// Lines: the stages a line's run of pixels passes through, the runners and
// their continuations (wide-line replicas, front and back buffers), the
// aliased and antialiased set-ups and renderers, the coverage stage and the
// 16-bit stores.
#include "software/device.h"

// Stages, under the span stages' contract: unmasked forms return true when
// they wrote the mask (setting done when no pixel is left), masked forms
// true when no pixel is left.
bool __glSwLineStipple(__GlContext *gc);
bool __glSwLineClipBox(__GlContext *gc);
bool __glSwLineClipBoxMasked(__GlContext *gc);
bool __glSwLineStencilTest(__GlContext *gc);
bool __glSwLineStencilTestMasked(__GlContext *gc);
bool __glSwLineDepthTest(__GlContext *gc);
bool __glSwLineDepthTestMasked(__GlContext *gc);
bool __glSwLineDepthStencil(__GlContext *gc);
bool __glSwLineDepthStencilMasked(__GlContext *gc);
bool __glSwLineStencilPass(__GlContext *gc);
bool __glSwLineStencilPassMasked(__GlContext *gc);
bool __glSwLineStore(__GlContext *gc);
bool __glSwLineStoreMasked(__GlContext *gc);
bool __glSwLineCoverage(__GlContext *gc);
bool __glSwLineCoverageMasked(__GlContext *gc);
bool __glSwLineStore16(__GlContext *gc);
bool __glSwLineStore16Masked(__GlContext *gc);
bool __glSwLineStore16Flat(__GlContext *gc);
bool __glSwLineStore16FlatMasked(__GlContext *gc);
bool __glSwLineStore16Dither(__GlContext *gc);
bool __glSwLineStore16DitherMasked(__GlContext *gc);

// Runners and continuations.
void __glSwRunLineStages(__GlContext *gc);
void __glSwRunThreeLineStages(__GlContext *gc);
void __glSwProcessLineNothing(__GlContext *gc);
bool __glSwReplicateWideLine(__GlContext *gc);
bool __glSwReplicateWideLineMasked(__GlContext *gc);
bool __glSwLineBothBuffers(__GlContext *gc);
bool __glSwLineBothBuffersMasked(__GlContext *gc);
bool __glSwLineNoContinuation(__GlContext *gc);

// Set-ups (geometry only) and the run of linePixels pixels handed to the
// runner in pieces the span arrays hold.
void __glSwSetupLine(__GlContext *gc, void *a, void *b);
void __glSwSetupAaLine(__GlContext *gc, void *a, void *b);
void __glSwRunLinePieces(__GlContext *gc, bool antialiased);

// Whether a segment's window coordinates are numbers small enough for the
// set-ups' integer positions (others draw nothing).
bool __glSwLineCoordinatesUsable(float x0, float y0, float x1, float y1);
// The segment's vertices in buffer units for one line and given back.
struct __GlSwVertex;
struct __GlSwLineSaved {
    __GlSwVertex *v[2];
    float z[2];
    float *colors[4];
    float values[4][4];
    int count;
};
void __glSwPrepareLineVertices(__GlContext *gc, __GlSwLineSaved &saved, __GlSwVertex *a, __GlSwVertex *b);
void __glSwRestoreLineVertices(__GlSwLineSaved &saved);
// Depth, stipple restart, texture and colour starts and steps of a line:
// inv the reciprocal major length, o the first pixel's offset; depthFirst
// moves depth to the first pixel before truncating its step (aliased).
void __glSwLineAttributes(__GlContext *gc, __GlSwVertex *v0, __GlSwVertex *v1, float inv, float o, bool depthFirst);

// Builds the line stage lists, continuations and runner.
void __glSwPickLineStages(__GlContext *gc);
// The integer width of aliased lines held to the limits' line-width range.
int32_t __glSwLineReplicas(const __GlContext *gc);
// How many of the first steps of a run take the big step: floor((steps *
// |fractionStep| + f) / 2^31), f the fraction as the step's sign sees it.
uint32_t __glSwLineBigSteps(uint32_t steps, uint32_t fraction, int32_t fractionStep);

// The stepping rule: one pixel forward along the run.
struct __GlSwLineWalk {
    int32_t x, y;
    uint32_t fraction;
    int32_t littleX, littleY, bigX, bigY, step;
    explicit __GlSwLineWalk(const __GlSwLine &l)
        : x(l.lineX), y(l.lineY), fraction(l.lineFraction), littleX(l.lineLittleStepX), littleY(l.lineLittleStepY),
          bigX(l.lineBigStepX), bigY(l.lineBigStepY), step(l.lineFractionStep)
    {
    }
    // True when the step was a big one.
    bool Next()
    {
        fraction = uint32_t(uint64_t(fraction) + uint32_t(step));
        if (fraction & 0x80000000u) {
            fraction &= 0x7FFFFFFFu;
            x = int32_t(uint32_t(x) + uint32_t(bigX));
            y = int32_t(uint32_t(y) + uint32_t(bigY));
            return true;
        }
        x = int32_t(uint32_t(x) + uint32_t(littleX));
        y = int32_t(uint32_t(y) + uint32_t(littleY));
        return false;
    }
};
