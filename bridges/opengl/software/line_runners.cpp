// The line runners: the once-per-line stages and their continuation, the
// three-stage runner, the replicas of a wide line, the front and back
// buffers with the colours (and mask) saved between them, runs longer than
// the span arrays drawn in pieces, and the picker of the line lists.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "context/gl_enums.h"
#include "software/line.h"
#include "software/procs.h"
#include "software/span.h"

namespace
{

// Stages [from, to) with the switching rule. False when the run ended
// early: an unmasked stage left nothing (done is cleared again when
// clearDone) or a masked stage left nothing.
bool SwRunLineRange(__GlContext *gc, int32_t from, int32_t to, bool &masked, bool clearDone)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwLine &l = d->line;
    for (int32_t i = from; i < to; i++) {
        if (!masked) {
            const __GlSwSpanStage stage = l.lineStages[i];
            if (stage && stage(gc)) {
                // done is read only after a stage has returned true, so a 1 left over from one
                // replica would make the next partly dead replica look wholly dead. That is why
                // the replica and buffer ranges ask for clearDone.
                if (d->span.done) {
                    if (clearDone)
                        d->span.done = 0;
                    return false;
                }
                // The switch takes effect from stage i + 1 on, and masked is passed by reference
                // so that the caller can choose the matching continuation afterwards.
                masked = true;
            }
        } else {
            // A null entry is skipped. The stipple stage has no masked form, because it is added
            // first and so always runs unmasked.
            const __GlSwSpanStage stage = l.maskedLineStages[i];
            if (stage && stage(gc))
                return false;
        }
    }
    return true;
}

inline void SwCallContinuation(__GlContext *gc, __GlSwSpanStage plain, __GlSwSpanStage masked, bool isMasked)
{
    const __GlSwSpanStage next = isMasked ? masked : plain;
    if (next)
        next(gc);
}

// Replicas lie side by side along the minor axis. Only the position moves; the fraction stays, so
// each replica repeats the same pattern of big and little steps.
void SwNextReplica(__GlSwLine &l)
{
    if (l.lineYMajor)
        l.lineX++;
    else
        l.lineY++;
}

// Mask words for a run: 33 pixels give 32 / 32 + 1 = 2, an empty or negative length gives 0. The
// cap keeps copies within arrays of kGlSwMaxSpan / 32 words.
inline uint32_t SwLineMaskWords(int32_t length)
{
    return length > 0 ? std::min<uint32_t>(uint32_t(length - 1) / 32 + 1, kGlSwMaxSpan / 32) : 0;
}

__GlSwBuffer *SwFrontBuffer(__GlDrawable *drawable)
{
    return drawable->kind == 1 ? drawable->swBuffers[kGlBufferFrontLeft] : drawable->swBuffers[kGlBufferFront];
}

// Runs the buffer stages once for the front and once for the back buffer. The stages may change
// spanColors and spanMask in place, so both are saved first and given back before the second pass.
bool SwBothBuffers(__GlContext *gc, bool masked)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlSwSpan &span = d->span;
    __GlDrawable *drawable = gc->drawDrawable;
    if (!drawable)
        return false;
    // The clamp bounds the copies below, which move n times four floats.
    const int32_t n = std::clamp<int32_t>(span.length, 0, int32_t(kGlSwMaxSpan));
    std::memcpy(l.colorSave, d->spanColors, size_t(n) * 4 * sizeof(float));
    const uint32_t words = SwLineMaskWords(n);
    uint32_t savedMask[kGlSwMaxSpan / 32];
    if (masked)
        std::memcpy(savedMask, d->spanMask, words * 4);
    __GlSwBuffer *buffers[2] = {SwFrontBuffer(drawable), drawable->swBuffers[kGlBufferBackLeft]};
    for (int b = 0; b < 2; b++) {
        if (b == 1) {
            std::memcpy(d->spanColors, l.colorSave, size_t(n) * 4 * sizeof(float));
            if (masked)
                std::memcpy(d->spanMask, savedMask, words * 4);
        }
        // A missing buffer is passed over, and the other one is still drawn.
        if (!buffers[b])
            continue;
        span.colorBuffer = buffers[b];
        // Each pass needs its own copy: the range can turn the flag to true, and the second buffer
        // must start from the state the caller had.
        bool isMasked = masked;
        SwRunLineRange(gc, l.firstLineBufferStage, l.lineStageCount, isMasked, true);
    }
    return false;
}

// The stencil and depth group of the line lists; false when GL_NEVER
// without stencil kills every line.
bool SwLineDepthStencil(__GlContext *gc, bool stencil, bool depth, void (*add)(__GlSwDevice *, __GlSwSpanStage,
                                                                                   __GlSwSpanStage))
{
    __GlSwDevice *d = gc->swDevice;
    // With stencil there is no short cut for GL_NEVER, since pixels that fail the depth test must
    // still take the stencil's depth-fail entry.
    if (stencil) {
        add(d, __glSwLineStencilTest, __glSwLineStencilTestMasked);
        if (depth)
            add(d, __glSwLineDepthStencil, __glSwLineDepthStencilMasked);
        else
            add(d, __glSwLineStencilPass, __glSwLineStencilPassMasked);
        return true;
    }
    if (!depth)
        return true;
    // On false the picker returns at once and processLineSpan is still __glSwProcessLineNothing,
    // so the line draws nothing.
    if (gc->fragment.depthFunc == gl::GL_NEVER)
        return false;
    add(d, __glSwLineDepthTest, __glSwLineDepthTestMasked);
    return true;
}

// Plain and masked forms share one index, which lets a run change lists between two stages. When
// the lists are full the stage is dropped without a sign to the caller.
void SwAddLineStage(__GlSwDevice *d, __GlSwSpanStage plain, __GlSwSpanStage masked)
{
    __GlSwLine &l = d->line;
    if (l.lineStageCount >= int32_t(kGlSwMaxLineStages))
        return;
    l.lineStages[l.lineStageCount] = plain;
    l.maskedLineStages[l.lineStageCount] = masked;
    l.lineStageCount++;
}

} // namespace

// Runs the stages before firstReplicaStage once, then hands over to the continuation, which
// repeats the rest for a wide line or for two buffers. For a plain line firstReplicaStage equals
// the stage count, so everything runs here and the continuation does nothing.
void __glSwRunLineStages(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwLine &l = d->line;
    d->span.colorBuffer = d->drawBuffer;
    d->span.done = 0;
    bool masked = false;
    if (!SwRunLineRange(gc, 0, l.firstReplicaStage, masked, false))
        return;
    SwCallContinuation(gc, l.afterLineStages, l.afterMaskedLineStages, masked);
}

// Short form for exactly three stages. The picker installs it only when the line is neither wide
// nor drawn to two buffers, so there is no continuation to call.
void __glSwRunThreeLineStages(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    const __GlSwLine &l = d->line;
    d->span.colorBuffer = d->drawBuffer;
    d->span.done = 0;
    bool masked = false;
    if (l.lineStages[0] && l.lineStages[0](gc)) {
        if (d->span.done)
            return;
        masked = true;
    }
    SwRunLineRange(gc, 1, 3, masked, false);
}

void __glSwProcessLineNothing(__GlContext *) {}

bool __glSwLineNoContinuation(__GlContext *)
{
    return false;
}

// Draws a wide line as lineReplicas neighbouring runs. With three replicas an x-major line is
// drawn at lineY, lineY + 1 and lineY + 2. Clip, depth and shading run anew for each replica
// because each covers other pixels.
bool __glSwReplicateWideLine(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    for (int32_t r = 0; r < l.lineReplicas; r++) {
        bool masked = false;
        if (SwRunLineRange(gc, l.firstReplicaStage, l.firstLineBufferStage, masked, true))
            SwCallContinuation(gc, l.afterReplicaStages, l.afterMaskedReplicaStages, masked);
        d->span.done = 0;
        // The position also moves after the last replica; __glSwRunLinePieces puts the piece's own
        // position back before it goes on.
        SwNextReplica(l);
    }
    return false;
}

// The form used when the stipple has already killed pixels. The stages of each replica narrow
// spanMask, so the stipple's mask is kept in maskSave and copied back before the next replica.
bool __glSwReplicateWideLineMasked(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    const uint32_t words = SwLineMaskWords(d->span.length);
    std::memcpy(l.maskSave, d->spanMask, words * 4);
    for (int32_t r = 0; r < l.lineReplicas; r++) {
        bool masked = true;
        if (SwRunLineRange(gc, l.firstReplicaStage, l.firstLineBufferStage, masked, true))
            SwCallContinuation(gc, l.afterReplicaStages, l.afterMaskedReplicaStages, true);
        if (r + 1 < l.lineReplicas) {
            std::memcpy(d->spanMask, l.maskSave, words * 4);
            SwNextReplica(l);
        }
    }
    return false;
}

bool __glSwLineBothBuffers(__GlContext *gc)
{
    return SwBothBuffers(gc, false);
}

bool __glSwLineBothBuffersMasked(__GlContext *gc)
{
    return SwBothBuffers(gc, true);
}

int32_t __glSwLineReplicas(const __GlContext *gc)
{
    // The GL width rounded to the nearest integer (at least 1), held to the
    // limits' range so a huge width cannot ask for that many runs.
    const float width = gc->raster.line.width;
    // Width 2.5 gives floor(3.0) = 3 and width 0.4 gives 1. A NaN width fails the comparison and
    // also gives 1.
    double w = width >= 1.0f ? std::floor(double(width) + 0.5) : 1.0;
    const float max = gc->limits.lineWidthMax;
    if (max >= 1.0f)
        w = std::min(w, std::floor(double(max) + 0.5));
    return int32_t(std::clamp(w, 1.0, 1e6));
}

// Draws the run in pieces of at most kGlSwMaxSpan pixels, the length the span arrays can hold. The
// stipple counters are not saved or put back here, so the pattern runs on from piece to piece,
// while the rest of the set-up state is restored at the end.
void __glSwRunLinePieces(__GlContext *gc, bool antialiased)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    const int64_t n = l.linePixels;
    if (n <= 0 || !d->spanColors || !d->spanMask || !l.processLineSpan)
        return;
    const __GlSwSpan span = d->span;
    const int32_t x = l.lineX, y = l.lineY;
    const uint32_t fraction = l.lineFraction;
    const float along = l.aaAlong, across = l.aaAcross;
    for (int64_t done = 0; done < n;) {
        const int32_t piece = int32_t(std::min<int64_t>(n - done, kGlSwMaxSpan));
        d->span.length = piece;
        // Taken after the length is set and before the stages run, because they may change the
        // span and wide lines move lineX or lineY. Without this copy the next piece would start
        // from the wrong place.
        const __GlSwSpan pieceSpan = d->span;
        const int32_t px = l.lineX, py = l.lineY;
        const uint32_t pf = l.lineFraction;
        const float pa = l.aaAlong, pc = l.aaAcross;
        l.processLineSpan(gc);
        // The next piece continues where this one ends.
        d->span = pieceSpan;
        l.lineX = px;
        l.lineY = py;
        l.lineFraction = pf;
        l.aaAlong = pa;
        l.aaAcross = pc;
        done += piece;
        if (done >= n)
            break;
        // Replays the piece's steps to find the start of the next one. The antialiased distances
        // must follow the same big or little choice for each pixel, so they are summed in this
        // loop.
        __GlSwLineWalk walk(l);
        for (int32_t i = 0; i < piece; i++) {
            const bool big = walk.Next();
            if (antialiased) {
                l.aaAlong += big ? l.aaAlongBig : l.aaAlongLittle;
                l.aaAcross += big ? l.aaAcrossBig : l.aaAcrossLittle;
            }
        }
        l.lineX = walk.x;
        l.lineY = walk.y;
        l.lineFraction = walk.fraction;
        __glSwAdvanceSpan(nullptr, &d->span, piece);
    }
    d->span = span;
    l.lineX = x;
    l.lineY = y;
    l.lineFraction = fraction;
    l.aaAlong = along;
    l.aaAcross = across;
}

void __glSwPickLineStages(__GlContext *gc)
{
    __GlSwDevice *d = gc->swDevice;
    __GlSwLine &l = d->line;
    __GlDrawable *drawable = gc->drawDrawable;
    const uint32_t e = d->enables;
    for (uint32_t i = 0; i < kGlSwMaxLineStages; i++)
        l.lineStages[i] = l.maskedLineStages[i] = nullptr;
    l.lineStageCount = l.firstReplicaStage = l.firstLineBufferStage = 0;
    // Defaults for the early returns below: no continuation and a runner that does nothing.
    l.afterLineStages = l.afterMaskedLineStages = __glSwLineNoContinuation;
    l.afterReplicaStages = l.afterMaskedReplicaStages = __glSwLineNoContinuation;
    l.processLineSpan = __glSwProcessLineNothing;
    l.clipInstalled = 0;

    __GlSwBuffer *depthBuffer = drawable ? drawable->swBuffers[kGlBufferDepth] : nullptr;
    // A test that is enabled without its buffer counts as off, so its stage is not added.
    const bool stencil = (e & kGlSwStencilTest) && drawable && drawable->swBuffers[kGlBufferStencil];
    const bool depth = (e & kGlSwDepthTest) && depthBuffer;
    const bool alpha = (e & kGlSwAlphaTest) != 0;
    const bool smooth = gc->enables.lineSmooth != 0;
    const bool wide = !smooth && __glSwLineReplicas(gc) > 1;
    if (depthBuffer)
        d->depthTestSpan = depthElementProcs[__glSwDepthIndex(gc->fragment.depthFunc, gc->fragment.depthWriteMask != 0,
                                                             depthBuffer->elementBits) & 31];

    // The stipple stands before firstReplicaStage so that its counters advance once per line and
    // not once per replica.
    if (!smooth && (e & 0x8000))
        SwAddLineStage(d, __glSwLineStipple, nullptr);
    l.firstReplicaStage = l.lineStageCount;
    // Wide and antialiased lines reach past the viewport: they are always
    // clipped to the box.
    const bool inside = __glSwViewportInsideClipBox(gc);
    if ((e & kGlSwClipToBox) || wide || smooth || !inside) {
        SwAddLineStage(d, __glSwLineClipBox, __glSwLineClipBoxMasked);
        l.clipInstalled = 1;
    }
    // Depth and stencil are added at one of three places. Without alpha test they come before
    // shading, or after coverage for smooth lines; with alpha test they must follow it, since a
    // pixel it rejects may not change depth or stencil. The three conditions exclude each other.
    if (!smooth && !alpha && !SwLineDepthStencil(gc, stencil, depth, SwAddLineStage))
        return;
    if (gc->lighting.shadeModel == gl::GL_SMOOTH)
        SwAddLineStage(d, __glSwShadeSmoothSpan, __glSwShadeSmoothSpan);
    else
        SwAddLineStage(d, __glSwShadeFlatSpan, __glSwShadeFlatSpan);
    if (d->textureUnits)
        SwAddLineStage(d, __glSwTextureSpan, __glSwTextureMaskedSpan);
    if (smooth)
        SwAddLineStage(d, __glSwLineCoverage, __glSwLineCoverageMasked);
    if (e & 0x200000)
        SwAddLineStage(d, __glSwAddSecondarySpan, __glSwAddSecondarySpan);
    if (smooth && !alpha && !SwLineDepthStencil(gc, stencil, depth, SwAddLineStage))
        return;
    if (alpha) {
        SwAddLineStage(d, __glSwAlphaTestSpan, __glSwAlphaTestMaskedSpan);
        if (!SwLineDepthStencil(gc, stencil, depth, SwAddLineStage))
            return;
    }
    const bool both = gc->fragment.drawBuffers[0] == gl::GL_FRONT_AND_BACK && drawable &&
                      drawable->swBuffers[kGlBufferBackLeft];
    const int32_t store = l.lineStageCount;
    const __GlSwBuffer *b = d->drawBuffer;
    // The 16-bit stores write without a bounds check: only for runs the
    // clip box keeps inside the buffer. (The element size is known from
    // the format before the buffer is locked.)
    if (b && b->elementBits == 16 && !(e & (kGlSwBoundsCheck | kGlSwBlend | kGlSwLogicOp | kGlSwColorMasking)) &&
        (l.clipInstalled || inside)) {
        if (e & kGlSwDither)
            SwAddLineStage(d, __glSwLineStore16Dither, __glSwLineStore16DitherMasked);
        else if (e & (0x2 | 0x8))
            SwAddLineStage(d, __glSwLineStore16, __glSwLineStore16Masked);
        else
            SwAddLineStage(d, __glSwLineStore16Flat, __glSwLineStore16FlatMasked);
    } else {
        SwAddLineStage(d, __glSwLineStore, __glSwLineStoreMasked);
    }
    // For two buffers the range from the store stage on is left to SwBothBuffers. With clip,
    // depth, shade and store, store is 3 and the count is 4: the value is 3 for two buffers and 4
    // otherwise, which leaves that range empty.
    l.firstLineBufferStage = both ? store : l.lineStageCount;
    if (wide) {
        l.afterLineStages = __glSwReplicateWideLine;
        l.afterMaskedLineStages = __glSwReplicateWideLineMasked;
        if (both) {
            l.afterReplicaStages = __glSwLineBothBuffers;
            l.afterMaskedReplicaStages = __glSwLineBothBuffersMasked;
        }
    } else {
        if (both) {
            l.afterLineStages = __glSwLineBothBuffers;
            l.afterMaskedLineStages = __glSwLineBothBuffersMasked;
        }
        // Without replicas the once-per-line range is stretched up to the buffer stages, so no
        // stage falls between the two ranges.
        l.firstReplicaStage = l.firstLineBufferStage;
    }
    // For example depth test, shade and store, with no clip stage, make up the three-stage case.
    l.processLineSpan = !wide && !both && l.lineStageCount == 3 ? __glSwRunThreeLineStages : __glSwRunLineStages;
}
