// The read-back of a software-route capture into the software layout.
#include "hw/streamout/capture.h"

#include <algorithm>
#include <cstring>

#include "context/context.h"
#include "context/draw_validate.h"
#include "context/raster_vertex.h"
#include "hw/render_targets.h"

namespace
{

// Turns the vertices the stream-output unit wrote into the arrays and draw request the software
// rasterizer reads, and builds the register words that make the unit write them. Before the draw,
// the range, byte size and declaration are worked out and staged through __glHwPutStreamOut.
// Afterwards __glHwCaptureLayoutOf maps the packed components to software slots, and
// __glHwConvertCapture projects positions, derives clip codes and copies the other attributes. The
// arrays are kept from call to call and the request points into them, so they must outlive the
// software draw.
struct CaptureSlotRow {
    uint32_t semantic, firstIndex, lastIndex;
    int32_t firstSlot;
};
// Position, point size, colours 0-3, fog (and its alias), texture
// coordinates 0-7, clip distances 0-5.
constexpr CaptureSlotRow kCaptureSlotRows[] = {
    {0, 0, 0, 0}, {4, 0, 0, 1}, {10, 0, 3, 2}, {11, 0, 0, 6}, {6, 0, 0, 6}, {5, 0, 7, 7}, {20, 0, 5, 15},
};

// These must agree with the firstSlot column of the table above; the last clip distance, 15 + 5 =
// 20, is also the last of the kGlHwCaptureSlots slots.
constexpr uint32_t kSlotPointSize = 1, kSlotColour0 = 2, kSlotFog = 6, kSlotTexture0 = 7, kSlotClip0 = 15;

// A block of at least 'bytes', grown through the context's callbacks (the
// old one is freed, its content not kept).
bool CaptureGrow(__GlContext *gc, void **block, uint64_t *have, uint64_t bytes)
{
    if (*have >= bytes && *block)
        return true;
    // The allocation callback takes a 32-bit size. Refusing here, before the free, leaves the old
    // block and its size usable.
    if (bytes > 0xFFFFFFFFull)
        return false;
    // Pointer and size are cleared together, so a failed allocation leaves a consistent empty
    // block that a later call can grow again.
    if (*block)
        gc->os.free(gc, *block);
    *block = nullptr;
    *have = 0;
    // A request for 0 bytes still gets a 1-byte block, so success means a non-null pointer.
    void *fresh = gc->os.allocate(gc, uint32_t(bytes ? bytes : 1));
    if (!fresh)
        return false;
    *block = fresh;
    *have = bytes;
    return true;
}

// A slot's bytes (whole words, at most 16), by fixed-size copies the
// compiler keeps inline.
inline void CaptureCopyWords(uint8_t *to, const uint8_t *from, uint32_t bytes)
{
    switch (bytes) {
    case 16:
        std::memcpy(to, from, 16);
        break;
    case 12:
        std::memcpy(to, from, 12);
        break;
    case 8:
        std::memcpy(to, from, 8);
        break;
    case 4:
        std::memcpy(to, from, 4);
        break;
    default:
        // Copies whole words only: 20 bytes take five steps, 0 bytes none, and a remainder below 4
        // is left out.
        for (uint32_t k = 0; k + 4 <= bytes; k += 4)
            std::memcpy(to + k, from + k, 4);
        break;
    }
}

template <uint32_t kBytes>
void CaptureCopyRun(uint8_t *to, uint32_t toStride, const uint8_t *from, uint32_t fromStride, uint32_t first,
                    uint32_t end)
{
    // A vertex keeps its number in both arrays: vertex 'first' lands at first * toStride, not at
    // the start of the block.
    to += size_t(first) * toStride;
    from += size_t(first) * fromStride;
    for (uint32_t i = first; i < end; ++i, to += toStride, from += fromStride)
        std::memcpy(to, from, kBytes);
}

// One slot's bytes of vertices [first, end), from the captured layout to
// the software one.
void CaptureCopyStrided(uint8_t *to, uint32_t toStride, const uint8_t *from, uint32_t fromStride, uint32_t bytes,
                        uint32_t first, uint32_t end)
{
    // The size is chosen once, outside the loop, so each run copies a constant number of bytes per
    // vertex.
    switch (bytes) {
    case 16:
        return CaptureCopyRun<16>(to, toStride, from, fromStride, first, end);
    case 12:
        return CaptureCopyRun<12>(to, toStride, from, fromStride, first, end);
    case 8:
        return CaptureCopyRun<8>(to, toStride, from, fromStride, first, end);
    case 4:
        return CaptureCopyRun<4>(to, toStride, from, fromStride, first, end);
    default:
        for (uint32_t i = first; i < end; ++i)
            CaptureCopyWords(to + uint64_t(i) * toStride, from + uint64_t(i) * fromStride, bytes);
    }
}

float CaptureFloat(const uint8_t *at)
{
    float f;
    // Copied rather than read through a cast pointer, which keeps clear of aliasing and alignment
    // rules.
    std::memcpy(&f, at, 4);
    return f;
}

} // namespace

int32_t __glHwCaptureSlotOf(uint32_t semantic, uint32_t index)
{
    // {5, 3} gives 7 + (3 - 0) = slot 10; {6, 0} and {11, 0} both give the fog slot 6; {5, 8} lies
    // past its row and gives -1.
    for (const CaptureSlotRow &r : kCaptureSlotRows)
        if (r.semantic == semantic && index >= r.firstIndex && index <= r.lastIndex)
            return r.firstSlot + int32_t(index - r.firstIndex);
    return -1;
}

void __glHwCaptureLayoutOf(const __GlHwCaptureComponent *components, uint32_t count, __GlHwCaptureLayout *out)
{
    *out = __GlHwCaptureLayout{};
    // The running vertexSize is each component's offset. Four components of {0, 0} followed by two
    // of {5, 0} give position offset 0 and size 16, texture 0 offset 16 and size 8, and a vertex
    // of 24 bytes.
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t slot = __glHwCaptureSlotOf(components[k].semantic, components[k].index);
        if (slot >= 0) {
            // Only the first component sets the offset, so a slot's components are taken to lie
            // next to each other from there.
            if (!out->present[slot]) {
                out->present[slot] = 1;
                out->offset[slot] = out->vertexSize;
            }
            out->size[slot] += 4;
        }
        // A component that feeds no slot still takes its 4 bytes in the captured vertex; skipping
        // it would shift each later offset.
        out->vertexSize += 4;
    }
}

void __glHwFreeCaptureArrays(__GlContext *gc, __GlHwCaptureArrays *a)
{
    // Null blocks are skipped and the whole struct is zeroed afterwards, so a second call finds
    // nothing to free.
    for (void *block : {static_cast<void *>(a->converted), static_cast<void *>(a->raw),
                        static_cast<void *>(a->codes), static_cast<void *>(a->clip)})
        if (block)
            gc->os.free(gc, block);
    *a = __GlHwCaptureArrays{};
}

bool __glHwConvertCapture(__GlContext *gc, const __GlHwCaptureLayout &layout, const uint8_t *captured,
                          uint32_t first, uint32_t end, const __GlHwCaptureView &view, __GlHwCaptureArrays *a,
                          __GlSwDrawRequest *request)
{
    __GlSwDrawRequest &r = *request;
    // Request and counts are reset before anything can fail, so no vertex of an earlier draw
    // survives a false return.
    r = __GlSwDrawRequest{};
    a->vertexCount = 0;
    a->andCode = 0;
    a->orCode = 0;

    // The software layout: window position, then point size, the colours,
    // fog and the texture coordinates up to the highest present.
    uint32_t size = 16, format = 0x4;
    uint32_t swOffset[kGlHwCaptureSlots] = {};
    uint32_t copyBytes[kGlHwCaptureSlots] = {};
    if (layout.present[kSlotPointSize]) {
        swOffset[kSlotPointSize] = size;
        copyBytes[kSlotPointSize] = 4;
        size += 4;
        format |= 0x20;
    }
    // All four colours get room, but only the first two have a format bit; the other two are
    // announced through the request's own flags and offsets.
    for (uint32_t c = 0; c < 4; ++c)
        if (layout.present[kSlotColour0 + c]) {
            swOffset[kSlotColour0 + c] = size;
            copyBytes[kSlotColour0 + c] = 16;
            size += 16;
        }
    format |= layout.present[kSlotColour0] ? 0x40 : 0;
    format |= layout.present[kSlotColour0 + 1] ? 0x80 : 0;
    if (layout.present[kSlotFog]) {
        swOffset[kSlotFog] = size;
        copyBytes[kSlotFog] = 4;
        size += 4;
        format |= 0x2000;
    }
    uint32_t textures = 0;
    // This is the highest present coordinate plus one, not a count: texture 2 alone gives 3, and
    // room is made for 0 and 1 as well.
    for (uint32_t t = 0; t < 8; ++t)
        if (layout.present[kSlotTexture0 + t])
            textures = t + 1;
    format |= textures << 8;
    uint32_t texComponents[8] = {};
    for (uint32_t t = 0; t < textures; ++t) {
        const uint32_t n = layout.present[kSlotTexture0 + t] ? layout.size[kSlotTexture0 + t] / 4 : 0;
        // An absent coordinate below the highest takes two components of room; a captured one is
        // held to four.
        const uint32_t components = n ? (n > 4 ? 4 : n) : 2;
        texComponents[t] = components;
        swOffset[kSlotTexture0 + t] = size;
        copyBytes[kSlotTexture0 + t] = 4 * components;
        size += 4 * components;
        // Two bits per coordinate, indexed by component count, with two components coded as 0.
        // Four components on texture 1 add 2 << 18.
        static constexpr uint32_t kCode[5] = {0, 3, 0, 1, 2};
        format |= kCode[components] << (16 + 2 * t);
    }
    // A captured slot larger than its software room copies only that room.
    for (uint32_t s = 0; s < kGlHwCaptureSlots; ++s)
        if (copyBytes[s] > layout.size[s])
            copyBytes[s] = layout.size[s];

    // A reversed range, a missing position or a null source becomes an empty range; the rest then
    // runs through and returns a request of no vertices.
    if (end < first || !layout.present[0] || (!captured && end))
        end = first = 0;
    // Sized by 'end', not end - first, because vertices are stored under their own numbers and the
    // draw's indices can address them unchanged.
    const uint64_t n = end;
    const uint64_t rawSize = layout.vertexSize;
    if (!CaptureGrow(gc, reinterpret_cast<void **>(&a->converted), &a->convertedBytes, n * size) ||
        !CaptureGrow(gc, reinterpret_cast<void **>(&a->raw), &a->rawBytes, n * rawSize) ||
        !CaptureGrow(gc, reinterpret_cast<void **>(&a->codes), &a->codeBytes, n * 4) ||
        !CaptureGrow(gc, reinterpret_cast<void **>(&a->clip), &a->clipBytes, n * 16)) {
        r.ready = 1; // nothing stale is drawn: no vertices
        return false;
    }
    // With no vertices 'captured' may be null, so it is not handed to memcpy.
    if (n)
        std::memcpy(a->raw, captured, size_t(n * rawSize));

    // What each vertex copies: the present slots' bytes, and the clip
    // distances tested; room no slot fills (a texture coordinate below the
    // highest present one) is zeroed, as are the vertices before 'first'.
    struct Copy {
        uint32_t from, to, bytes;
    } copies[kGlHwCaptureSlots];
    uint32_t copyCount = 0, filled = 16;
    // Starts past slot 0, since the position is transformed and not copied, and stops before the
    // clip distances, which only become code bits.
    for (uint32_t s = 1; s < kGlHwCaptureSlots; ++s)
        if (layout.present[s] && copyBytes[s] && s < kSlotClip0) {
            copies[copyCount++] = {layout.offset[s], swOffset[s], copyBytes[s]};
            filled += copyBytes[s];
        }
    uint32_t distances[6], distanceCount = 0;
    for (uint32_t d = 0; d < 6; ++d)
        if (layout.present[kSlotClip0 + d])
            distances[distanceCount++] = d;
    // 'filled' began at 16 for the position. Position and a two-component texture 1 alone give a
    // size of 32 but fill 24, so texture 0's 8 bytes must be cleared.
    const bool gaps = filled < size;
    if (first)
        std::memset(a->converted, 0, size_t(uint64_t(first) * size));
    // Has to come before the passes below, which write over the cleared room.
    if (gaps && end > first)
        std::memset(a->converted + uint64_t(first) * size, 0, size_t(uint64_t(end - first) * size));

    // Maps -1..1 to the viewport: x0 0 and width 640 give scale and offset 320, so x / w of -1
    // lands at 0 and 1 at 640.
    const float xScale = view.width / 2, xOffset = view.x0 + view.width / 2;
    float yScale = view.height / 2, yOffset = view.y0 + view.height / 2;
    if (view.yInverted) {
        // drawable height - (scale y / w + offset)
        yScale = -yScale;
        // With y0 100, height 200 and a drawable 480 high, the offset becomes 280 and the scale
        // -100, so y / w of 1 lands at 180, which is 480 - 300.
        yOffset = view.drawableHeight - yOffset;
    }
    const float zScale = (view.farZ - view.nearZ) / 2, zOffset = (view.farZ + view.nearZ) / 2;
    uint32_t andCode = 0xFFFFFFFFu, orCode = 0;
    const uint32_t posBytes = layout.size[0] < 16 ? layout.size[0] : 16;
    const uint32_t posOffset = layout.offset[0];
    // Positions, clip positions and codes in one pass, each attribute in
    // one strided pass of its own (fixed-size copies the compiler unrolls).
    uint8_t *const converted = a->converted;
    float *const clip = a->clip;
    uint32_t *const codes = a->codes;
    {
        // Pointers stepped vertex by vertex (the sizes fit the blocks made
        // above, so no product is taken in the loop).
        const uint8_t *in = captured + size_t(first) * size_t(rawSize);
        uint8_t *out = converted + size_t(first) * size;
        float *cp = clip + size_t(first) * 4;
        const size_t inStep = size_t(rawSize);
        for (uint32_t i = first; i < end; ++i, in += inStep, out += size, cp += 4) {
            // Components the stage did not write keep these defaults; a 12-byte position gets w =
            // 1.
            float p[4] = {0, 0, 0, 1};
            if (posBytes == 16)
                std::memcpy(p, in + posOffset, 16);
            else
                CaptureCopyWords(reinterpret_cast<uint8_t *>(p), in + posOffset, posBytes);
            const float x = p[0], y = p[1], z = p[2], w = p[3];
            const float rw = 1 / w;
            // The fourth value is 1 / w, not w; the undivided position is kept in the clip array.
            const float window[4] = {xScale * (x * rw) + xOffset, yScale * (y * rw) + yOffset,
                                     zScale * (z * rw) + zOffset, rw};
            std::memcpy(out, window, 16);
            std::memcpy(cp, p, 16);
            // Compared against w before any divide, so the codes do not depend on rw. For x = 2, y
            // = -3, z = 0, w = 1 the code is 0x2 | 0x8 = 0xA. This assigns, so the clip-distance
            // bits must be added afterwards.
            codes[i] = (x < -w ? 0x1u : 0) | (x > w ? 0x2u : 0) | (y > w ? 0x4u : 0) | (y < -w ? 0x8u : 0) |
                       (z < -w ? 0x10u : 0) | (z > w ? 0x20u : 0);
        }
    }
    for (uint32_t k = 0; k < copyCount; ++k)
        CaptureCopyStrided(converted + copies[k].to, size, captured + copies[k].from, uint32_t(rawSize),
                           copies[k].bytes, first, end);
    for (uint32_t k = 0; k < distanceCount; ++k) {
        // User distances follow the six frustum bits: distance 2 sets 0x100. A distance of exactly
        // 0 counts as inside.
        const uint32_t at = layout.offset[kSlotClip0 + distances[k]], bit = 0x40u << distances[k];
        const uint8_t *in = captured + size_t(first) * size_t(rawSize) + at;
        for (uint32_t i = first; i < end; ++i, in += rawSize)
            if (CaptureFloat(in) < 0)
                codes[i] |= bit;
    }
    // Gathered only once the distance bits are in. A bit left in the AND means every vertex is
    // outside that plane; one in the OR means at least one is.
    for (uint32_t i = first; i < end; ++i) {
        andCode &= codes[i];
        orCode |= codes[i];
    }
    // With no vertices the AND would keep its all-ones start and claim that everything is outside
    // every plane.
    if (first == end)
        andCode = 0;
    a->andCode = andCode;
    a->orCode = orCode;
    a->formatWord = format;
    a->vertexSize = size;
    // Counts the converted vertices, while the request's vertexCount below is 'end', as its arrays
    // start at vertex 0: first 10 and end 14 give 4 here and 14 there.
    a->vertexCount = end - first;

    r.ready = 1;
    r.skipWord = andCode;
    r.clipWord = orCode;
    // The request borrows this and the other blocks; the next conversion may free them in
    // CaptureGrow.
    r.outcodes = a->codes;
    r.layoutWord = format;
    r.vertexData = a->converted;
    r.vertexStride = size;
    r.vertexCount = end;
    r.hasScalar = layout.present[kSlotPointSize];
    r.scalarOffset = swOffset[kSlotPointSize];
    r.hasColor = layout.present[kSlotColour0];
    r.colorOffset = swOffset[kSlotColour0];
    r.hasSecondary = layout.present[kSlotColour0 + 1];
    r.secondaryOffset = swOffset[kSlotColour0 + 1];
    r.hasBackColor = layout.present[kSlotColour0 + 2];
    r.backColorOffset = swOffset[kSlotColour0 + 2];
    r.hasBackSecondary = layout.present[kSlotColour0 + 3];
    r.backSecondaryOffset = swOffset[kSlotColour0 + 3];
    r.hasFog = layout.present[kSlotFog];
    r.fogOffset = swOffset[kSlotFog];
    for (uint32_t t = 0; t < textures; ++t) {
        // Set for each coordinate below the highest present too; an absent one reads as the zeros
        // filled in above.
        r.hasTexCoords[t] = 1;
        r.texCoordOffsets[t] = swOffset[kSlotTexture0 + t];
        r.texCoordComponents[t] = texComponents[t];
    }
    r.clipPositions = a->clip;
    r.flags = 1;
    return true;
}

uint32_t __glHwCaptureDeclaration(uint32_t outputMask, const uint8_t writeMasks[32],
                                  __GlHwStreamOutEntry entries[32], uint32_t *stride)
{
    uint32_t count = 0, bytes = 0;
    for (uint32_t reg = 0; reg < 32; ++reg) {
        if (!(outputMask & (1u << reg)))
            continue;
        const uint8_t written = writeMasks[reg] & 0xF;
        if (!written)
            continue;
        entries[count++] = {0, reg, written};
        // One word per mask bit: masks 0xF and 0x3 on two registers make two entries and a stride
        // of 24.
        for (uint32_t c = 0; c < 4; ++c)
            bytes += (written >> c) & 1 ? 4 : 0;
    }
    *stride = bytes;
    return count;
}

bool __glHwPutStreamOut(__GlHwStateGroups &g, const __GlHwStreamOutEntry *entries, uint32_t count,
                        const __GlHwStreamOutTarget targets[4], bool discard)
{
    // The entry word holds 2 bits of target and 3 of register; the target
    // registers hold 32-bit addresses.
    if (count > 32)
        return false;
    uint32_t words[32];
    for (uint32_t k = 0; k < count; ++k) {
        const __GlHwStreamOutEntry &e = entries[k];
        if (e.target > 3 || e.reg > 7)
            return false;
        // Target in bits 0-1, register in bits 2-4, mask in bits 8-11: register 2 with mask 0xF on
        // target 0 gives 0xF08.
        words[k] = e.target | e.reg << 2 | uint32_t(e.mask & 0xF) << 8;
    }
    uint32_t first[4], end[4];
    for (uint32_t s = 0; s < 4; ++s) {
        const __GlHwStreamOutTarget &t = targets[s];
        if (!t.address) {
            first[s] = end[s] = 0;
            continue;
        }
        // The size is compared with the room left above the address, because adding the two first
        // could wrap in 64 bits.
        if (t.address > 0xFFFFFFFFull || t.size > 0xFFFFFFFFull - t.address)
            return false;
        first[s] = uint32_t(t.address);
        end[s] = uint32_t(t.address + t.size);
    }
    const uint32_t off = discard ? 1u : 0u;
    // The top bit switches the form on: three entries give 0x80000003, none gives 0.
    const uint32_t form = count ? 0x80000000u | count : 0u;
    __glHwPutPlain(g, 11, 206, &off, 1);
    __glHwPutPlain(g, 11, 207, &form, 1);
    if (count)
        __glHwPutPlain(g, 11, 208, words, count);
    // These two packets must stay last and in this order. __glHwEmitCaptureState finds target 0's
    // first byte and end by counting back 9 and 4 words from the write position, and
    // __glHwCaptureStateWords counts the packets' sizes.
    __glHwPutPlain(g, 11, 1, first, 4);
    __glHwPutPlain(g, 11, 5, end, 4);
    return true;
}

__GlHwCaptureRange __glHwCaptureRangeOf(int32_t sourceKind, bool indexed, uint32_t first, uint32_t last)
{
    __GlHwCaptureRange r{};
    // For first 10 and last 14, an array draw without indices gives count 4 and start 0; an
    // indexed draw gives count 14 and start 10, since its indices name vertices by absolute
    // number.
    if (sourceKind == kGlDescArrays && !indexed)
        r.count = last > first ? last - first : 0;
    else
        r.count = last;
    // The clamp keeps start from passing count, so a last below first yields an empty range.
    r.start = indexed ? std::min(first, r.count) : 0;
    return r;
}

bool __glHwCaptureBytes(uint32_t count, uint32_t stride, uint32_t *bytes)
{
    // A 32-bit product could wrap: 0x10000 vertices of 0x10000 bytes would come out as 0. On false
    // '*bytes' is left as it was.
    const uint64_t total = uint64_t(count) * stride;
    if (!total || total > 0xFFFFFFFFull)
        return false;
    *bytes = uint32_t(total);
    return true;
}
