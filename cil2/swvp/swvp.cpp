// The software vertex-path helpers: vertex elements of a format, the
// output layout, the declaration match, culling and the block list.
#include "swvp/swvp.h"

#include <cstring>

#include "os/os.h"

namespace
{

constexpr uint32_t kTagSwvp = osTag("DQxS");
// Limits of the guard band in the same units as the viewport. They are copied into a new transform
// and used for both axes.
constexpr float kGuardMin = -32677.0f, kGuardMax = 32676.0f;

// Bytes of each declaration type.
constexpr uint8_t kTypeBytes[18] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};

// Appends one element on stream 0. Past kSwMaxElements the element is dropped without a sign, so
// the count stays within the array.
void Put(SwVertexFormat *f, uint32_t *n, uint32_t offset, uint8_t type, uint8_t usage, uint8_t index)
{
    if (*n < kSwMaxElements)
        f->elements[(*n)++] = SwVertexElement{0, uint16_t(offset), type, 0, usage, index};
}

// Allocates a block and enters it in the context's list, so that swvpFreeAllTracked can release
// it. On failure the block pointer is null and there is nothing for the caller to free.
HRESULT Allocate(SwvpContext *context, uint32_t bytes, void **block)
{
    *block = nullptr;
    if (osAllocMem(bytes, kTagSwvp, block) != kOsOk)
        return E_OUTOFMEMORY;
    if (FAILED(swvpTrackAllocation(context, block))) {
        // The block did not get into the list, so it is freed directly here.
        osFreeMem(*block);
        *block = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Rebuilds the guard-band transform from the viewport.
void BuildTransform(SwCullTransform *t, const float viewport[4])
{
    // The viewport is x, y, width, height. Both extents must be non-zero, since the axis step
    // divides by them.
    const float x = viewport[0], y = viewport[1], width = viewport[2], height = viewport[3];
    t->viewportWidth = width;
    t->negatedYExtent = -height;
    t->viewportX = x;
    t->viewportBottom = y + height;
    t->valid = 1;
    auto axis = [](float origin, float extent, float low, float high, float *scale, float *offset,
                   float *edges) {
        // Here g is the high limit in clip space, where the viewport spans -1 to 1, and fp is the
        // low limit negated. Their sum is the width of the guard band there, and the scale shrinks
        // it to 2. For origin 0 and extent 100, g is 652.52 and fp is 654.54.
        const float f = 2.0f / extent;
        const float g = f * (high - origin) - 1.0f;
        const float fp = 1.0f - (low - origin) * f;
        *scale = 2.0f / (g + fp);
        *offset = *scale * (fp - 1.0f) / 2.0f;
        // The limits as fractions of the viewport, measured from its origin. With origin 0 and
        // extent 100 they come to -326.77 and 326.76.
        edges[0] = (1.0f - fp) / 2.0f;
        edges[1] = (g + 1.0f) / 2.0f;
    };
    axis(x, width, t->guardXMin, t->guardXMax, &t->xScale, &t->xOffset, &t->edges[0]);
    axis(y, height, t->guardYMin, t->guardYMax, &t->yScale, &t->yOffset, &t->edges[2]);
}

} // namespace

// Gives the largest raw index, with no base subtracted. No indices at all gives 0, the same as a
// list of zeros.
uint32_t swMaxIndex(const SwvpContext *context)
{
    uint32_t largest = 0;
    for (uint32_t i = 0; context->indices && i < context->indexCount; i++)
        if (context->indices[i] > largest)
            largest = context->indices[i];
    return largest;
}

// Prepares the state that swCullTriangles reads, so it has to run first. The state is created once
// and kept in the context. The draw receives a plain pointer to the clip codes, which holds until
// a later call enlarges the table or the tracked blocks are freed.
HRESULT swSetupCulling(SwvpContext *context, SwCullDraw *draw, uint32_t *outCode)
{
    SwContextCull *cull = context->cull;
    if (!cull) {
        void *state = nullptr, *transform = nullptr, *codes = nullptr;
        if (FAILED(Allocate(context, sizeof(SwContextCull), &state)))
            return E_OUTOFMEMORY;
        if (FAILED(Allocate(context, sizeof(SwCullTransform), &transform)) ||
            FAILED(Allocate(context, kSwClipCodeEntries, &codes))) {
            // Whichever allocation failed left its pointer null, and swvpFreeTracked ignores null,
            // so one path serves both failures. The context takes the state after all three
            // succeed, so a later call can start again.
            swvpFreeTracked(context, transform);
            swvpFreeTracked(context, state);
            return E_OUTOFMEMORY;
        }
        cull = static_cast<SwContextCull *>(state);
        cull->transform = static_cast<SwCullTransform *>(transform);
        cull->transform->guardXMin = cull->transform->guardYMin = kGuardMin;
        cull->transform->guardXMax = cull->transform->guardYMax = kGuardMax;
        cull->clipCodes = static_cast<uint8_t *>(codes);
        cull->clipCodeCount = kSwClipCodeEntries;
        context->cull = cull;
        // Forces the transform to be built on the first call, even if the viewport has not
        // changed.
        context->viewportFlags |= kSwFlagViewportChanged;
    }
    cull->indexBase = context->indexBase;
    // The scan is done once and its result reused, so whoever changes the indices has to clear
    // maxIndexKnown.
    if (!context->maxIndexKnown) {
        context->maxIndex = swMaxIndex(context);
        context->maxIndexKnown = 1;
    }
    // The codes need one entry for each index from 0 to the maximum, hence the + 1. The new table
    // is allocated before the old one is released, so a failure leaves the old one in place.
    if (context->maxIndex + 1 > cull->clipCodeCount) {
        void *codes = nullptr;
        if (FAILED(Allocate(context, context->maxIndex + 1, &codes)))
            return E_OUTOFMEMORY;
        swvpFreeTracked(context, cull->clipCodes);
        cull->clipCodes = static_cast<uint8_t *>(codes);
        cull->clipCodeCount = context->maxIndex + 1;
    }
    // Clears the codes of the previous draw. A zero code lets swCullTriangles keep the vertex as
    // inside.
    std::memset(cull->clipCodes, 0, cull->clipCodeCount);
    if (context->viewportFlags & kSwFlagViewportChanged) {
        context->viewportFlags &= ~kSwFlagViewportChanged;
        BuildTransform(cull->transform, context->viewport);
    }
    const SwCullTransform *t = cull->transform;
    draw->xScale = t->xScale;
    draw->xOffset = t->xOffset;
    draw->yScale = t->yScale;
    draw->yOffset = t->yOffset;
    draw->clipCodes = cull->clipCodes;
    draw->clipCodeCount = cull->clipCodeCount;
    // The caller's value is left alone unless the flag is set.
    if (outCode && (context->flags & kSwFlagOutCode66))
        *outCode = 66;
    return S_OK;
}

HRESULT swCullTriangles(SwvpContext *context)
{
    SwContextCull *cull = context->cull;
    if (!cull || !context->indices)
        return E_INVALIDARG;
    const uint32_t base = cull->indexBase;
    uint32_t written = 0, lowest = 0xFFFFFFFF;
    // One or two indices left over at the end are ignored: 8 indices make 2 triangles.
    const uint32_t triangles = context->indexCount / 3;
    HRESULT status = S_OK;
    for (uint32_t t = 0; t < triangles; t++) {
        // Checked before each triangle. The loop is left by break, so the triangles written so far
        // are still reported below.
        if (cull->cancel) {
            status = kSwCullCancelled;
            break;
        }
        const uint16_t *tri = context->indices + 3 * t;
        uint32_t v[3];
        bool inside = true;
        for (uint32_t k = 0; k < 3; k++) {
            // An index below the base or past the clip codes names no vertex.
            inside = inside && tri[k] >= base && uint32_t(tri[k]) - base < cull->clipCodeCount;
            v[k] = uint32_t(tri[k]) - base;
        }
        if (!inside)
            continue;
        const uint8_t a = cull->clipCodes[v[0]], b = cull->clipCodes[v[1]], c = cull->clipCodes[v[2]];
        // A bit common to all three codes puts the whole triangle beyond one plane. Codes 1, 3 and
        // 5 share bit 1 and are dropped; 1, 2 and 4 share none and are kept.
        if (a & b & c)
            continue;
        if (context->cullEnabled && context->positions && !((a | b | c) & kSwClipOutsideGuard)) {
            const float *p = context->positions;
            const float xa = p[2 * v[0]], ya = p[2 * v[0] + 1], xb = p[2 * v[1]], yb = p[2 * v[1] + 1];
            const float xc = p[2 * v[2]], yc = p[2 * v[2] + 1];
            // Compares the two halves of the cross product. For (0,0), (1,0), (0,1) it tests 0 > 1
            // and gives 0; with the last two swapped it tests 1 > 0 and gives 1. A triangle
            // without area gives 0 and is culled along with that facing.
            const uint32_t sign = (yb - ya) * (xc - xa) > (yc - ya) * (xb - xa) ? 1 : 0;
            if (sign == context->cullMode)
                continue;
        }
        // Room is checked for all three indices together, so the output holds whole triangles.
        if (!context->output || written + 3 > context->outputCapacity)
            break;
        for (uint32_t k = 0; k < 3; k++) {
            // The original index goes out, with the base still in it.
            context->output[written++] = tri[k];
            if (context->flags & kSwFlagTrackRange) {
                if (tri[k] < lowest)
                    lowest = tri[k];
                // The highest index lives in the context and is just raised here, so it carries on
                // over several calls, while the lowest starts afresh each time.
                if (tri[k] > context->highestIndex)
                    context->highestIndex = tri[k];
            }
        }
    }
    cull->output = context->output;
    cull->written = written;
    cull->lowestIndex = lowest == 0xFFFFFFFF ? 0 : lowest;
    return status;
}

// Takes, for each shader input, the first element with the same usage and usage index. An input
// with no such element is passed over and does not fail the match. Zero is returned when there are
// more matches than kSwMaxMatches, and in that case the matched count is not updated.
uint32_t swMatchDeclaration(SwShaderInputs *in, const SwVertexElement *elements)
{
    uint32_t matched = 0;
    const uint32_t count = in->count < 32 ? in->count : 32;
    for (uint32_t i = 0; i < count; i++) {
        const SwShaderInput &input = in->inputs[i];
        for (const SwVertexElement *e = elements; e && e->stream != 0xFF; e++) {
            if (e->usage != input.usage || e->usageIndex != input.usageIndex)
                continue;
            if (matched == kSwMaxMatches)
                return 0;
            // A type outside the table gets size 0; type 2, for instance, gets 12.
            const uint32_t size = e->type < 18 ? kTypeBytes[e->type] : 0;
            in->entries[matched++] = SwFetchEntry{e->offset, e->stream, size, e->type, input.reg, {0, 0}};
            break;
        }
    }
    // Ends the list with a stream of 0xFFFFFFFF. This takes one entry beyond the matches, so the
    // array must hold kSwMaxMatches + 1.
    in->entries[matched] = SwFetchEntry{0, 0xFFFFFFFF, 0, 0, 0, {0, 0}};
    in->matched = matched;
    return 1;
}

// Packs the outputs behind a 16-byte position. An offset of 0 can stand for absent because the
// position occupies it. Diffuse and one set of two components give diffuse at 16, the set at 20, a
// size of 28 and format 0x4 | 0x40 | 0x100 = 0x144.
HRESULT swOutputLayout(SwPipeline *p)
{
    uint32_t format = 0x4, offset = 16;
    p->positionOffset = 0;
    auto slot = [&offset](uint32_t present, uint32_t *where) {
        *where = present ? offset : 0;
        if (present)
            offset += 4;
    };
    slot(p->pointSize, &p->pointSizeOffset);
    slot(p->diffuse, &p->diffuseOffset);
    slot(p->specular, &p->specularOffset);
    // These two take up room in the vertex but add no bit to the format.
    slot(p->unnamed[0], &p->unnamedOffsets[0]);
    slot(p->unnamed[1], &p->unnamedOffsets[1]);
    slot(p->fog, &p->fogOffset);
    format |= (p->pointSize ? 0x20u : 0u) | (p->diffuse ? 0x40u : 0u) | (p->specular ? 0x80u : 0u) |
              (p->fog ? 0x2000u : 0u);
    // The number of sets is the highest one present plus one, so gaps are given room too: with set
    // 2 alone, sets 0 to 2 are all laid out.
    uint32_t sets = 0;
    for (uint32_t i = 0; i < 8; i++)
        if (p->texCoords[i])
            sets = i + 1;
    for (uint32_t i = 0; i < 8; i++) {
        p->texOffsets[i] = i < sets ? offset : 0;
        if (i >= sets)
            continue;
        // A component count outside 1 to 4 is treated as 2, whose format bits are 0.
        const uint32_t n = p->texComponents[i] >= 1 && p->texComponents[i] <= 4 ? p->texComponents[i] : 2;
        static constexpr uint32_t kBits[5] = {0, 3, 0, 1, 2};
        format |= kBits[n] << (16 + 2 * i);
        offset += 4 * n;
    }
    p->format = format | sets << 8;
    p->vertexSize = offset;
    return S_OK;
}

// Turns a flexible vertex format into elements with running offsets. A combination it does not
// take returns early and leaves the count as it was. Format 0x112 gives a position at 0, a normal
// at 12 and a two-component set at 24.
void swFvfToElements(SwVertexFormat *f)
{
    const uint64_t F = f->fvf;
    const uint32_t kind = uint32_t(F & 0x400E);
    if ((F & 0x1) || (F & 0x4000) || (kind == 4 && (F & 0x10)))
        return;
    const uint32_t sets = uint32_t(F >> 8) & 0xF;
    // Kinds 6, 8, 10 and 12 carry 1 to 4 weights. Kind 14 would give 5 and is refused below.
    const uint32_t weights = kind > 4 ? (kind - 4) / 2 : 0;
    if (sets > 8 || weights > 4)
        return;
    uint32_t n = 0, offset;
    if (kind == 4) {
        Put(f, &n, 0, kSwTypeFloat4, kSwUsagePositionT, 0);
        offset = 16;
    } else {
        Put(f, &n, 0, kSwTypeFloat3, kSwUsagePosition, 0);
        if (weights)
            Put(f, &n, 12, uint8_t(weights - 1), kSwUsageBlendWeight, 0);
        offset = 12 + 4 * weights;
    }
    struct Bit {
        uint32_t bit, bytes;
        uint8_t type, usage, index;
    };
    static constexpr Bit kBits[] = {{0x10, 12, kSwTypeFloat3, kSwUsageNormal, 0},
                                    {0x20, 4, kSwTypeFloat1, kSwUsagePointSize, 0},
                                    {0x40, 4, kSwTypeColor, kSwUsageColor, 0},
                                    {0x80, 4, kSwTypeColor, kSwUsageColor, 1},
                                    {0x2000, 4, kSwTypeFloat1, kSwUsageFog, 0}};
    // The table's order is the order of the fields in the vertex, since each one found moves the
    // offset for the next.
    for (const Bit &b : kBits)
        if (F & b.bit) {
            Put(f, &n, offset, b.type, b.usage, b.index);
            offset += b.bytes;
        }
    static constexpr uint32_t kComponents[4] = {2, 3, 4, 1};
    for (uint32_t i = 0; i < sets; i++) {
        // The two bits of a set do not count upwards: 0, 1, 2, 3 mean 2, 3, 4, 1 components. The
        // element type is the component count less one.
        const uint32_t components = kComponents[(F >> (16 + 2 * i)) & 3];
        Put(f, &n, offset, uint8_t(components - 1), kSwUsageTexCoord, uint8_t(i));
        offset += 4 * components;
    }
    f->count = n;
}

// Adds the block to the list, which grows by a fixed step when full. On failure the block still
// belongs to the caller, as Allocate relies on.
HRESULT swvpTrackAllocation(SwvpContext *context, void **block)
{
    if (context->trackedCount == context->trackedCapacity) {
        if (context->trackedCapacity > 0x100000)
            return E_OUTOFMEMORY;
        void **grown = nullptr;
        const uint32_t capacity = context->trackedCapacity + kSwTrackGrowth;
        if (osAllocMem(capacity * sizeof(void *), kTagSwvp, reinterpret_cast<void **>(&grown)) != kOsOk)
            return E_OUTOFMEMORY;
        if (context->tracked)
            std::memcpy(grown, context->tracked, context->trackedCount * sizeof(void *));
        // The old list is released after its entries are copied and the new one is certain to
        // exist.
        osFreeMem(context->tracked);
        context->tracked = grown;
        context->trackedCapacity = capacity;
    }
    context->tracked[context->trackedCount++] = *block;
    return S_OK;
}

void swvpFreeTracked(SwvpContext *context, void *block)
{
    if (!block)
        return;
    for (uint32_t i = 0; i < context->trackedCount; i++)
        if (context->tracked[i] == block) {
            // The last entry fills the gap, so the order of the list is not kept.
            context->tracked[i] = context->tracked[--context->trackedCount];
            break;
        }
    osFreeMem(block);
}

// Releases the blocks and then the list itself. The culling state was among them, so its pointer
// is cleared and the next swSetupCulling builds it anew. Clip code pointers handed to a draw end
// here too.
void swvpFreeAllTracked(SwvpContext *context)
{
    for (uint32_t i = 0; i < context->trackedCount; i++)
        osFreeMem(context->tracked[i]);
    osFreeMem(context->tracked);
    context->tracked = nullptr;
    context->trackedCount = context->trackedCapacity = 0;
    context->cull = nullptr;
}
