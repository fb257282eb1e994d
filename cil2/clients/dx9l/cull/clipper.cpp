// Clipping of processed triangles: those entirely outside one side are
// dropped, the untouched ones batched as an index list over the processed
// vertices, the others clipped in homogeneous space against the near and
// far planes and the guard band and written as new vertices; the batches
// are drawn through the DDI entries, which upload the clipper's memory.
#include <cmath>
#include <cstring>

#include "cull/sw_cull.h"
#include "ddi/draw_path.h"

namespace
{

constexpr uint32_t kClipTypeTriangleList = 4, kClipTypeTriangleFan = 6;
constexpr uint32_t kFillWireframe = 2, kShadeFlat = 1;
// These three marks lie above the low 16 bits, which hold a vertex's plane codes, so both share
// one flags word and masking with 0xFFFF leaves just the codes.
constexpr uint32_t kInputEdge = 0x40000, kNearMade = 0x10000, kFarMade = 0x20000;
// Slightly under 1/255, but the rounding in PackChannel recovers the byte: 255 unpacks to 0.99998,
// and 255 times that plus 0.5 truncates to 255 again.
constexpr float kColourScale = 0.0039215f;

// ClipVertex word numbers.
enum : uint32_t {
    kWordX = 0,
    kWordW = 3,
    kWordDiffuse = 5,
    kWordSpecular = 9,
    kWordFog = 13,
    // Words 14 to 45 give room for eight sets of four floats. The flags follow directly, which is
    // why the copy loops stop at kWordFlags.
    kWordTex = 14,
    kWordFlags = 46,
};

uint16_t LayoutU16(const uint8_t *layout, uint32_t at)
{
    uint16_t v;
    std::memcpy(&v, layout + at, 2);
    return v;
}

// Two bits per set, from bit 16 up, select the float count, and code 0 means two floats. With
// attributes 0x00040000, set 0 has code 0 and two floats, set 1 has code 1 and three.
uint32_t TexFloats(uint32_t attributes, uint32_t set)
{
    static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
    return kFloats[(attributes >> (16 + 2 * set)) & 3];
}

// The cap at 8 also keeps the shift in TexFloats below 32, since set 7 reads bits 30 and 31.
uint32_t TexSets(uint32_t attributes)
{
    const uint32_t n = (attributes >> 8) & 0xF;
    return n < 8 ? n : 8;
}

float Word(const float *v, uint32_t byteOffset)
{
    float f;
    std::memcpy(&f, reinterpret_cast<const uint8_t *>(v) + byteOffset, 4);
    return f;
}

uint32_t WordU(const float *v, uint32_t byteOffset)
{
    uint32_t u;
    std::memcpy(&u, reinterpret_cast<const uint8_t *>(v) + byteOffset, 4);
    return u;
}

// Alpha goes to element 0, then red, green and blue. Flat shading depends on this order when it
// copies the three specular words after alpha.
void UnpackColour(uint32_t argb, float *out)
{
    out[0] = float(argb >> 24) * kColourScale;
    out[1] = float((argb >> 16) & 0xFF) * kColourScale;
    out[2] = float((argb >> 8) & 0xFF) * kColourScale;
    out[3] = float(argb & 0xFF) * kColourScale;
}

// Rounds to nearest: 0.5 gives 128. Expects c within 0 to 1, because the mask keeps the low byte
// and does not clamp.
uint32_t PackChannel(float c)
{
    return uint32_t(int32_t(0.5f + 255.0f * c)) & 0xFF;
}

uint32_t PackColour(const float *c)
{
    return PackChannel(c[0]) << 24 | PackChannel(c[1]) << 16 | PackChannel(c[2]) << 8 | PackChannel(c[3]);
}

// A processed vertex (screen space) into clip space.
void Unpack(const ClipperState &k, const uint8_t *layout, const float *v, uint32_t code, ClipVertex *out)
{
    std::memset(out, 0, sizeof *out);
    float *w = out->words;
    const float rhw = v[3];
    // The processed vertex carries 1/w, so the reciprocal restores w, and multiplying by it below
    // undoes the perspective divide. A stored 0 yields w = 0 and a zero position instead of a
    // division by zero.
    const float wv = rhw != 0.0f ? 1.0f / rhw : 0.0f;
    // Elements 0 to 2 are scales, 3 to 5 offsets. Write applies the same six values in the
    // opposite direction, so the two functions must change together.
    const float W = k.viewportTransform[0], H = -k.viewportTransform[1], range = k.viewportTransform[2];
    const float X = k.viewportTransform[3], bottom = k.viewportTransform[4], minZ = k.viewportTransform[5];
    // With scale 320, offset 320, screen x 480 and a stored 1/w of 0.5, this gives (480 - 320) /
    // 320 * 2 = 1. Write turns it back into 320 + 320 * 1 * 0.5 = 480.
    w[0] = W != 0.0f ? (v[0] - X) / W * wv : 0.0f;
    w[1] = H != 0.0f ? (v[1] - bottom) / -H * wv : 0.0f;
    w[2] = range != 0.0f ? (v[2] - minZ) / range * wv : 0.0f;
    w[kWordW] = wv;
    const uint32_t attributes = k.attributes;
    if (attributes & 0x40)
        UnpackColour(WordU(v, LayoutU16(layout, kLayoutColours)), &w[kWordDiffuse]);
    if (attributes & 0x80)
        UnpackColour(WordU(v, LayoutU16(layout, kLayoutColours + 2)), &w[kWordSpecular]);
    if (attributes & 0x2000)
        w[kWordFog] = Word(v, LayoutU16(layout, kLayoutFog));
    // Sets are packed back to back, not in fixed groups of four: sets of two and three floats take
    // words 14-15 and 16-18. Write and clipInterpolate walk the words the same way and must stay
    // in step.
    uint32_t at = kWordTex;
    for (uint32_t set = 0; set < TexSets(attributes); set++) {
        const uint32_t floats = TexFloats(attributes, set), offset = LayoutU16(layout, kLayoutTexCoords + 2 * set);
        for (uint32_t i = 0; i < floats && at < kWordFlags; i++)
            w[at++] = Word(v, offset + 4 * i);
    }
    // All three corners start with kInputEdge, meaning that the edge leaving the vertex belongs to
    // the input triangle. The bits are copied, not converted, since the word is declared as a
    // float.
    uint32_t flags = code | kInputEdge;
    std::memcpy(&w[kWordFlags], &flags, 4);
}

uint32_t Flags(const ClipVertex *v)
{
    uint32_t f;
    std::memcpy(&f, &v->words[kWordFlags], 4);
    return f;
}

void SetFlags(ClipVertex *v, uint32_t f)
{
    std::memcpy(&v->words[kWordFlags], &f, 4);
}

// A clip-space vertex into the output layout.
void Write(const ClipperState &k, const uint8_t *layout, uint32_t strideBytes, const ClipVertex *in, uint8_t *out)
{
    // Clearing the vertex first leaves zeros in the bytes that no attribute below covers.
    std::memset(out, 0, strideBytes);
    const float *w = in->words;
    const float wv = w[kWordW];
    const float inv = wv != 0.0f ? 1.0f / wv : 0.0f;
    const float W = k.viewportTransform[0], H = -k.viewportTransform[1], range = k.viewportTransform[2];
    float position[4];
    position[0] = k.viewportTransform[3] + W * w[0] * inv;
    position[1] = k.viewportTransform[4] - H * w[1] * inv;
    float z = k.viewportTransform[5] + range * w[2] * inv;
    // A depth interpolated onto a plane can land a rounding error outside the range, so it is held
    // to 0 to 1.
    position[2] = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
    position[3] = inv;
    std::memcpy(out, position, 16);
    const uint32_t attributes = k.attributes;
    if (attributes & 0x40) {
        const uint32_t c = PackColour(&w[kWordDiffuse]);
        std::memcpy(out + LayoutU16(layout, kLayoutColours), &c, 4);
    }
    if (attributes & 0x80) {
        uint32_t c = PackColour(&w[kWordSpecular]);
        // When fog is present it replaces the specular alpha, and is also stored as a float of its
        // own below.
        if (attributes & 0x2000)
            c = (c & 0x00FFFFFF) | PackChannel(w[kWordFog]) << 24;
        std::memcpy(out + LayoutU16(layout, kLayoutColours + 2), &c, 4);
    }
    if (attributes & 0x2000)
        std::memcpy(out + LayoutU16(layout, kLayoutFog), &w[kWordFog], 4);
    uint32_t at = kWordTex;
    for (uint32_t set = 0; set < TexSets(attributes); set++) {
        const uint32_t floats = TexFloats(attributes, set), offset = LayoutU16(layout, kLayoutTexCoords + 2 * set);
        // The word counter advances even when the stride check skips a store, so later floats
        // still come from their own words.
        for (uint32_t i = 0; i < floats && at < kWordFlags; i++, at++)
            if (offset + 4 * i + 4 <= strideBytes)
                std::memcpy(out + offset + 4 * i, &w[at], 4);
    }
}

// The code of a vertex made by the near plane.
void ClipCode(const ClipperState &k, ClipVertex *v)
{
    // Tests the far plane and the guard band; the near plane is already dealt with. The a and b
    // factors map the band onto 0 to w: with ax = bx = 0.5, x = -1.5 and w = 1, fx is -0.25 and
    // 0x1000 is set.
    const float *w = v->words;
    const float fx = w[kWordW] * k.bx + w[0] * k.ax, fy = w[kWordW] * k.by + w[1] * k.ay;
    uint32_t code = 0;
    if (w[kWordW] - w[2] < 0)
        code |= 0x20;
    if (fx < 0)
        code |= 0x1000;
    if (w[kWordW] - fx < 0)
        code |= 0x2000;
    if (fy < 0)
        code |= 0x8000;
    if (w[kWordW] - fy < 0)
        code |= 0x4000;
    // The old plane codes are replaced, not merged, while the near mark and the edge mark survive.
    SetFlags(v, (Flags(v) & (kNearMade | kInputEdge)) | code);
}

// The signed distance of a vertex from a plane (inside when >= 0).
float Distance(const ClipperState &k, const ClipVertex *v, uint32_t plane)
{
    // Each distance is linear in the clip coordinates, so the ratio of two distances tells where
    // an edge meets the plane.
    const float *w = v->words;
    switch (plane) {
    case 0x10:
        return w[2];
    case 0x20:
        return w[kWordW] - w[2];
    case 0x1000:
        return w[0] - k.gL * w[kWordW];
    case 0x2000:
        return k.gR * w[kWordW] - w[0];
    case 0x8000:
        return w[1] - k.gB * w[kWordW];
    default: // 0x4000
        return k.gT * w[kWordW] - w[1];
    }
}

// Near and far get marks above bit 15, while guard band planes return their own code bit. The
// codes are read again just after the near pass, where its mark cannot be mistaken for a plane
// code.
uint32_t MadeBit(uint32_t plane)
{
    return plane == 0x10 ? kNearMade : plane == 0x20 ? kFarMade : plane;
}

// One Sutherland-Hodgman pass from list 'from' into the other; the new
// vertex count, or 0 when the slots ran out.
uint32_t ClipPass(ClipperState &k, uint32_t plane, uint32_t from, uint32_t n)
{
    ClipVertex **in = k.lists[from], **out = k.lists[from ^ 1];
    uint32_t m = 0;
    // Starting from the last vertex makes the closing edge the first one handled, so n must be at
    // least 1. The winding is kept, though the list may start at another vertex. With only B of A,
    // B, C outside, the result is C, A, a new vertex on AB, a new vertex on CB.
    const ClipVertex *q = in[n - 1];
    float dq = Distance(k, q, plane);
    for (uint32_t i = 0; i < n; i++) {
        const ClipVertex *r = in[i];
        const float dr = Distance(k, r, plane);
        if (dq >= 0) {
            if (m >= kClipPolygonVertices)
                return 0;
            // Survivors are passed on by pointer, not copied, so they stay in the triangle or slot
            // storage until the next triangle.
            out[m++] = const_cast<ClipVertex *>(q);
            if (dr < 0) {
                // Both the slot pool and the output list are bounded. Running out returns 0, which
                // the caller treats like a polygon that vanished.
                if (k.usedSlots >= kClipPolygonVertices || m >= kClipPolygonVertices)
                    return 0;
                ClipVertex *made = &k.slots[k.usedSlots++];
                // The edge leaves here: distances 1 and -3 give t = 0.25. The new vertex gets no
                // kInputEdge, because the edge that follows it runs along the clip plane.
                clipInterpolate(q, made, r, k.attributes, MadeBit(plane), dq / (dq - dr));
                out[m++] = made;
            }
        } else if (dr >= 0) {
            if (k.usedSlots >= kClipPolygonVertices || m >= kClipPolygonVertices)
                return 0;
            ClipVertex *made = &k.slots[k.usedSlots++];
            // The edge enters here, and the rest of it runs from the new vertex to r, so the new
            // vertex takes over q's edge mark. Interpolation again goes from inside to outside, so
            // the same edge walked either way yields the same point.
            clipInterpolate(r, made, q, k.attributes, MadeBit(plane) | (Flags(q) & kInputEdge), dr / (dr - dq));
            out[m++] = made;
        }
        q = r;
        dq = dr;
    }
    return m;
}

// The fan is read from the start of the clip vertices, where swvpClipTriangle has just written it,
// with one edge bit per polygon vertex.
void DrawFan(SwvpDrawContext *c, uint32_t triangles, uint32_t edgeFlags)
{
    if (!triangles)
        return;
    D3D9Device *device = c->device;
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, c->outputStride};
    d3d9SetStreamSourceUm(device, &stream, c->output->clipVertices);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kClipTypeTriangleFan, 0, triangles};
    const UINT flags = edgeFlags;
    d3d9DrawPrimitive(device, &draw, &flags);
}

// Clears the count, so a repeated call does nothing. The write position is left to the caller.
void DrawList(SwvpDrawContext *c, uint32_t *count)
{
    if (!*count)
        return;
    D3D9Device *device = c->device;
    const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, c->outputStride};
    d3d9SetStreamSourceUm(device, &stream, c->output->clipVertices);
    const D3DDDIARG_DRAWPRIMITIVE draw = {kClipTypeTriangleList, 0, *count};
    d3d9DrawPrimitive(device, &draw, nullptr);
    *count = 0;
}

void DrawIndexed(SwvpDrawContext *c, uint32_t *count)
{
    if (!*count)
        return;
    D3D9Device *device = c->device;
    // Unclipped triangles use the processed vertices in the ring buffer. Stream 0 is bound again
    // for each batch because the other two draws point it at the clipper's own memory.
    d3d9BindStream(device, 0, c->dynamicVertexBuffer, c->ringOffset, c->outputStride);
    D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw = {};
    draw.PrimitiveType = kClipTypeTriangleList;
    draw.BaseVertexOffset = 0;
    draw.MinIndex = 0;
    draw.NumVertices = c->vertexCount;
    draw.StartIndexOffset = 0;
    draw.PrimitiveCount = *count;
    d3d9DrawIndexedPrimitive2(device, &draw, 4, c->output->clipIndexBuffer, nullptr);
    *count = 0;
}

const SwOutputOps kSwOutputOps = {DrawFan, DrawList, DrawIndexed};

// Allocates on first use and keeps both blocks for later draws. The pointers are stored once both
// exist, so after a failure the next draw tries again.
bool EnsureClipBuffers(SwvpDrawContext *c)
{
    SwOutputObject *o = c->output;
    if (o->clipIndexBuffer && o->clipVertexBlock)
        return true;
    auto *indices = static_cast<uint32_t *>(swvpAllocBlock(c, kClipIndexBytes));
    auto *block = static_cast<uint8_t *>(swvpAllocBlock(c, kClipVertexBytes));
    if (!indices || !block) {
        swvpFreeTracked(c, indices);
        swvpFreeTracked(c, block);
        return false;
    }
    o->clipIndexBuffer = indices;
    o->clipVertexBlock = block;
    // Rounds up to a 16-byte boundary, 0x1008 becoming 0x1010, and so may use up to 15 bytes of
    // the block. The unrounded address is kept separately as the block's own.
    o->clipVertices = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    return true;
}

// The processed vertex of a draw's vertex number (from the minimum index).
const float *Processed(const SwvpDrawContext *c, uint32_t v)
{
    // The product is widened to 64 bits so that a large vertex number cannot wrap it.
    return reinterpret_cast<const float *>(c->outputPointer + uint64_t(v) * c->outputStride);
}

// Walks the triangles of the draw: a, b, d give each triangle's three
// vertex numbers (relative to the minimum index) and its index values.
template <typename Triangle>
uint32_t ClipLoop(SwvpDrawContext *c, uint32_t triangles, bool unclippedFirst, Triangle triangle)
{
    SwOutputObject *o = c->output;
    ClipperState &k = *c->clipper;
    const SwOutputOps *ops = o->ops;
    const uint32_t strideDwords = c->outputStride / 4;
    uint32_t unclipped = 0, clipped = 0;
    k.writePosition = 0;
    for (uint32_t t = 0; t < triangles; t++) {
        uint32_t v[3], values[3];
        // A false return means that the callback found no valid triangle at t; the triangle is
        // skipped and the draw goes on.
        if (!triangle(t, v, values))
            continue;
        const uint32_t codes[3] = {c->clipCodes[v[0]], c->clipCodes[v[1]], c->clipCodes[v[2]]};
        // A bit shared by all three codes puts the triangle wholly outside one side. Codes 0x1,
        // 0x5 and 0x9 share 0x1 and are dropped; 0x1, 0x4 and 0x1 share none and go on.
        if (codes[0] & codes[1] & codes[2] & 0xFFF)
            continue;
        // The low four bits count just for the rejection above; only bits from 0x10 up require
        // clipping. A triangle with codes 0x1, 0 and 0 is therefore drawn whole.
        if (!((codes[0] | codes[1] | codes[2]) & 0xFFF0)) {
            // The limit counts indices, not triangles. Drawing resets the count, so the buffer
            // fills again from its start.
            if (3 * unclipped >= kClipUnclippedLimit)
                ops->drawIndexed(c, &unclipped);
            // Re-based: the processed vertices start at the draw's MinIndex.
            for (uint32_t i = 0; i < 3; i++)
                o->clipIndexBuffer[3 * unclipped + i] = v[i];
            unclipped++;
            continue;
        }
        ops->drawIndexed(c, &unclipped);
        if (clipped >= kClipClippedLimit) {
            ops->drawList(c, &clipped);
            // A list is drawn from the start of the buffer, so the write position has to return to
            // 0 together with the count.
            k.writePosition = 0;
        }
        const float *const vertices[3] = {Processed(c, v[0]), Processed(c, v[1]), Processed(c, v[2])};
        uint32_t edges = 0;
        const uint32_t n = swvpClipTriangle(strideDwords, vertices, codes, c, &k, &edges);
        if (n == 0)
            continue;
        // A polygon written at the buffer start is drawn at once, as a fan.
        if (k.wireframe || k.flat)
            ops->drawFan(c, n - 2, edges);
        else
            clipped += n - 2;
    }
    // Draws what is left; an empty batch is a no-op. Indexed draws pass true and the others false.
    // In wireframe or flat mode the clipped count stays 0, as those polygons went out as fans.
    if (unclippedFirst) {
        ops->drawIndexed(c, &unclipped);
        ops->drawList(c, &clipped);
    } else {
        ops->drawList(c, &clipped);
        ops->drawIndexed(c, &unclipped);
    }
    return 1;
}

} // namespace

// Sets out to inside + t * (outside - inside), so t = 0 is the inside vertex; 2 and 6 with t =
// 0.25 give 3. Working before the divide by w keeps the attributes perspective correct. Fields the
// attributes lack stay zero.
void clipInterpolate(const ClipVertex *inside, ClipVertex *out, const ClipVertex *outside, uint32_t attributes,
                     uint32_t flagBits, float t)
{
    std::memset(out, 0, sizeof *out);
    const auto lerp = [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count && i < kWordFlags; i++)
            out->words[i] = inside->words[i] + t * (outside->words[i] - inside->words[i]);
    };
    lerp(kWordX, 4);
    if (attributes & 0x40)
        lerp(kWordDiffuse, 4);
    if (attributes & 0x80)
        lerp(kWordSpecular, 4);
    if (attributes & 0x2000)
        lerp(kWordFog, 1);
    uint32_t at = kWordTex;
    for (uint32_t set = 0; set < TexSets(attributes); set++) {
        const uint32_t floats = TexFloats(attributes, set);
        lerp(at, floats);
        at += floats;
    }
    // A code survives only if both ends carry it, since a point between them is then outside that
    // plane too. The edge mark can come in through flagBits alone.
    SetFlags(out, flagBits | (Flags(inside) & Flags(outside) & ~kInputEdge));
}

// Clips one triangle and writes the result to the clip vertices. Returns the polygon's vertex
// count, not the number of vertices written, or 0 when nothing is left. The edge mask is set in
// wireframe mode only, so the caller clears it first.
uint32_t swvpClipTriangle(uint32_t strideDwords, const float *const vertices[3], const uint32_t codes[3],
                          SwvpDrawContext *c, ClipperState *state, uint32_t *edgeMask)
{
    ClipperState &k = *state;
    const uint8_t *layout = c->program->slot->layout;
    for (uint32_t i = 0; i < 3; i++)
        Unpack(k, layout, vertices[i], codes[i], &k.triangle[i]);
    if (k.flat) {
        // The provoking vertex's colours on all three; each keeps its own
        // specular alpha (the fog byte).
        for (uint32_t i = 1; i < 3; i++) {
            // With equal colours on the corners, interpolation yields the same colour everywhere,
            // whichever vertex ends up first in the polygon.
            std::memcpy(&k.triangle[i].words[kWordDiffuse], &k.triangle[0].words[kWordDiffuse], 16);
            std::memcpy(&k.triangle[i].words[kWordSpecular + 1], &k.triangle[0].words[kWordSpecular + 1], 12);
        }
    }
    // Slots are reused for each triangle, so pointers in the lists do not outlive the call.
    k.usedSlots = 0;
    uint32_t n = 3, list = 0;
    for (uint32_t i = 0; i < 3; i++)
        k.lists[0][i] = &k.triangle[i];
    uint32_t all = codes[0] | codes[1] | codes[2];
    // Near comes first and its new vertices get fresh codes. The remaining planes are then chosen
    // from the surviving vertices, so a bit held by a cut-off corner alone no longer causes a
    // pass.
    if (all & 0x10) {
        n = ClipPass(k, 0x10, list, n);
        list ^= 1;
        if (n < 3)
            return 0;
        all = 0;
        for (uint32_t i = 0; i < n; i++) {
            ClipVertex *v = k.lists[list][i];
            if (Flags(v) & kNearMade)
                ClipCode(k, v);
            all |= Flags(v) & 0xFFFF;
        }
    }
    // No codes are recomputed between these passes: a new vertex lies between two existing ones
    // and cannot be outside a plane that both are inside.
    for (uint32_t plane : {0x20u, 0x1000u, 0x2000u, 0x8000u, 0x4000u}) {
        if (!(all & plane))
            continue;
        n = ClipPass(k, plane, list, n);
        list ^= 1;
        if (n < 3)
            return 0;
    }
    ClipVertex **polygon = k.lists[list];
    if (k.wireframe) {
        // Bit j stands for the edge from vertex j to the next. For C, A, new on AB, new on CB, the
        // third edge lies on the clip plane, so the mask is 0xB.
        uint32_t mask = 0;
        for (uint32_t j = 0; j < n; j++)
            if (Flags(polygon[j]) & kInputEdge)
                mask |= 1u << j;
        *edgeMask = mask;
    }
    const uint32_t strideBytes = strideDwords * 4;
    auto *base = reinterpret_cast<uint8_t *>(c->output->clipVertices);
    // This path ignores the write position and overwrites the buffer start, so the fan must be
    // drawn before the next triangle is clipped.
    if (k.wireframe || k.flat) {
        for (uint32_t j = 0; j < n; j++)
            Write(k, layout, strideBytes, polygon[j], base + j * strideBytes);
        return n;
    }
    uint8_t *at = base + uint64_t(k.writePosition) * 4;
    // Splits the polygon into triangles around vertex 0: five vertices give 0-1-2, 0-2-3 and
    // 0-3-4.
    for (uint32_t j = 1; j + 1 < n; j++) {
        Write(k, layout, strideBytes, polygon[0], at);
        Write(k, layout, strideBytes, polygon[j], at + strideBytes);
        Write(k, layout, strideBytes, polygon[j + 1], at + 2 * strideBytes);
        at += 3 * strideBytes;
    }
    // Counted in dwords: a four-cornered polygon with a stride of 8 dwords adds 2 * 3 * 8 = 48.
    k.writePosition += (n - 2) * 3 * strideDwords;
    return n;
}

HRESULT swvpClipAndDraw(SwvpDrawContext *c)
{
    SwOutputObject *o = c->output;
    if (!o || !c->clipper || !c->program || !c->program->slot)
        return E_FAIL;
    if (!EnsureClipBuffers(c))
        return HRESULT(0x80000003);
    o->ops = &kSwOutputOps;
    ClipperState &k = *c->clipper;
    k.wireframe = o->fillMode == kFillWireframe;
    k.flat = o->shadeMode == kShadeFlat;
    // The first four bytes of the layout are the attribute bits that Unpack, Write and
    // clipInterpolate test.
    std::memcpy(&k.attributes, c->program->slot->layout, 4);
    // Triangle lists only. The stride must hold at least the 16 position bytes that Write stores
    // unconditionally, and at most kClipVertexWords dwords.
    if (!c->outputPointer || c->primitiveType != kClipTypeTriangleList || c->outputStride < 16 ||
        c->outputStride > 4 * kClipVertexWords)
        return E_FAIL;
    // Stays set while the clipper issues its own draws, and has to be cleared on each way out from
    // here on.
    c->clipping = 1;
    uint32_t result;
    if (c->indexCount) {
        if (!c->indexPointer) {
            c->clipping = 0;
            return E_FAIL;
        }
        const uint16_t *indices = c->indexPointer;
        const uint32_t minIndex = c->minIndex, count = c->vertexCount;
        // The count is rounded up and the callback refuses an incomplete last triangle: with 7
        // indices, t = 2 would need index 8 and is skipped.
        result = ClipLoop(c, (c->indexCount + 2) / 3, true, [&](uint32_t t, uint32_t v[3], uint32_t values[3]) {
            if (3 * t + 2 >= c->indexCount)
                return false;
            for (uint32_t i = 0; i < 3; i++) {
                values[i] = indices[3 * t + i];
                v[i] = values[i] - minIndex;
                // An index below the minimum would wrap in the unsigned subtraction, so it is
                // tested as well as the upper bound. With minimum 10, index 12 becomes vertex 2.
                if (values[i] < minIndex || v[i] >= count)
                    return false;
            }
            return true;
        });
    } else {
        const uint32_t count = c->vertexCount;
        // Consecutive vertices form the triangles, and one or two left over are ignored: 8
        // vertices make 2 triangles.
        result = ClipLoop(c, count / 3, false, [&](uint32_t t, uint32_t v[3], uint32_t values[3]) {
            for (uint32_t i = 0; i < 3; i++)
                v[i] = values[i] = 3 * t + i;
            return true;
        });
    }
    c->clipping = 0;
    return result ? S_OK : E_FAIL;
}
