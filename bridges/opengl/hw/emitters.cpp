// The draw packet emitters and their tables. The inline forms walk their
// packets once through a sink: the counting sink gives the estimate, the
// writing sink the words, so the two cannot disagree.
#include "hw/emitters.h"

#include <emmintrin.h>
#include <type_traits>

#include "hw/hw_context.h"

namespace
{

constexpr uint32_t kDrawWidthMask = 0x1C;       // bits 2-4: index-buffer bit and width
// The count field is 16 bits wide, so one inline packet holds at most 65,535 entries. The sinks
// don't check this: the converters must cut their draws to fit, or the count would spill into
// higher header bits.
constexpr uint32_t kDrawCountMask = 0xFFFFu << 5;
constexpr uint32_t kDrawWidth16 = 1u << 2, kDrawWidth32 = 2u << 2;

__GlHwDrawParams &DrawParamsOf(__GlContext *gc)
{
    return __glHwContextOf(gc)->drawParams;
}

// Narrow indices are zero-extended; a size other than 1 or 2 is read as 32-bit. The read goes
// straight through drawIndices on the CPU, so k must stay below the number of indices there.
uint32_t DrawIndexAt(const __GlHwDrawParams &p, uint32_t k)
{
    switch (p.drawIndexSize) {
    case 1:
        return static_cast<const uint8_t *>(p.drawIndices)[k];
    case 2:
        return static_cast<const uint16_t *>(p.drawIndices)[k];
    default:
        return static_cast<const uint32_t *>(p.drawIndices)[k];
    }
}

// Counts the words of each inline packet without looking at its entries.
struct DrawCountSink {
    // With this false, the converters' entry loops are compiled out, so an estimate costs one step
    // per packet instead of one per vertex.
    static constexpr bool kEntries = false;
    uint32_t words = 0;
    // One header word plus the entries, with an odd 16-bit count rounded up: 7 entries take 1 + 4
    // = 5 words, or 1 + 7 = 8 when wide.
    void Begin(uint32_t, uint32_t entries, bool wide) { words += 1 + (wide ? entries : (entries + 1) / 2); }
    void Put(uint32_t) {}
    void End() {}
};

// Writes each inline packet: the header with its count and width, then the
// entries, 16-bit ones two to a word (the earlier one low).
struct DrawWriteSink {
    static constexpr bool kEntries = true;
    // Next word to write. EmitInline seeds it from cmdWrite and stores it back once the form is
    // done.
    uint32_t *w;
    // 'half' means the low half of *w is filled but w has not moved on yet.
    bool wide = false, half = false;
    // The width and count bits of the incoming header are replaced, so a table header may carry a
    // width of its own. 'entries' must equal the number of Put calls that follow.
    void Begin(uint32_t header, uint32_t entries, bool isWide)
    {
        wide = isWide;
        half = false;
        *w++ = (header & ~(kDrawWidthMask | kDrawCountMask)) | entries << 5 | (wide ? kDrawWidth32 : kDrawWidth16);
    }
    void Put(uint32_t entry)
    {
        if (wide) {
            *w++ = entry;
        } else if (!half) {
            *w = entry & 0xFFFF;
            // The word was assigned, not ORed, so old buffer contents are gone and its upper half
            // is zero until the next entry lands there.
            half = true;
        } else {
            *w++ |= entry << 16;
            half = false;
        }
    }
    // After an odd number of 16-bit entries the last word is only half used. Stepping over it
    // keeps the next header from overwriting it and matches the rounding up in DrawCountSink.
    void End()
    {
        if (half)
            ++w;
        half = false;
    }
};

// Vertex number k of the draw: the position itself, or the client index.
template <bool kIndexed> uint32_t DrawEntry(const __GlHwDrawParams &p, uint32_t k)
{
    if constexpr (kIndexed)
        return DrawIndexAt(p, k);
    else
        return k;
}

// Tells whether some vertex number reaches 'limit'. Without indices the numbers are 0 to drawCount
// - 1, so with a limit of 32,768 a draw of 32,768 vertices answers false and one of 32,769 true.
template <bool kIndexed> bool AnyEntryFrom(const __GlHwDrawParams &p, uint32_t limit)
{
    if constexpr (!kIndexed) {
        return p.drawCount > limit;
    } else {
        // 4-byte indices count as large without a scan. Narrower ones are scanned in both the
        // estimate and the emission, so they must not change in between: the entry width, and with
        // it the packet size, follows from them.
        if (p.drawIndexSize == 4)
            return true;
        for (uint32_t k = 0; k < p.drawCount; ++k)
            if (DrawIndexAt(p, k) >= limit)
                return true;
        return false;
    }
}

// The three words of each of four consecutive quads from vertex 0: quad q
// at 4q gives (4q, 4q+1), (4q+2, 4q), (4q+2, 4q+3).
constexpr uint32_t QuadWordAt(uint32_t j)
{
    // Word j belongs to quad j / 3. For j = 4, b is 4 and k is 1, giving 6 | 4 << 16: entries 6
    // then 4, since the low half is read first.
    const uint32_t b = 4 * (j / 3), k = j % 3;
    return k == 0 ? b | (b + 1) << 16 : k == 1 ? (b + 2) | b << 16 : (b + 2) | (b + 3) << 16;
}
// Twelve words cover four quads, exactly three SSE registers, which is why the fast path in
// ConvertQuads moves 16 vertices a step.
alignas(16) constexpr uint32_t kQuadWords[12] = {QuadWordAt(0), QuadWordAt(1), QuadWordAt(2),  QuadWordAt(3),
                                                 QuadWordAt(4), QuadWordAt(5), QuadWordAt(6),  QuadWordAt(7),
                                                 QuadWordAt(8), QuadWordAt(9), QuadWordAt(10), QuadWordAt(11)};

// Quads as triangles: six entries a quad, packets of 43,688 vertices.
// Entries are 32-bit for 4-byte indices, or when the absolute vertex
// numbers pass 16 bits.
template <bool kIndexed, typename Sink> void ConvertQuads(const __GlHwDrawParams &p, uint32_t header, Sink &out)
{
    // An incomplete last quad is dropped: 10 vertices draw 8. With fewer than 4 the loop does not
    // run and no packet is made.
    const uint32_t count = p.drawCount & ~3u;
    // 65,536 vertices still fit 16-bit entries because the highest number is 65,535.
    const bool wide = kIndexed ? p.drawIndexSize == 4 : count > 65536;
    // The packet size is a multiple of 4, so no quad straddles two packets, and 43,688 / 4 * 6 =
    // 65,532 entries stay within the count field.
    for (uint32_t first = 0; first < count; first += kGlDrawQuadVertices) {
        const uint32_t n = count - first < kGlDrawQuadVertices ? count - first : kGlDrawQuadVertices;
        out.Begin(header, n / 4 * 6, wide);
        // Only the writing sink needs this path. Its three words a quad equal the six 16-bit
        // entries announced to Begin, so the counting sink's figure still holds.
        if constexpr (std::is_same_v<Sink, DrawWriteSink> && !kIndexed) {
            if (!wide) {
                // Consecutive 16-bit vertex numbers: three words a quad,
                // each (first vertex of the quad) x 0x10001 plus a constant
                // of its place; four quads a step.
                uint32_t *w = out.w;
                uint32_t v = first;
                // Adding 16 to both halves at once works because the vertex numbers stored here
                // stay at or below 65,535, so no carry leaves the low half. For the quad at 4, the
                // first word is 4 * 0x10001 + 0x10000 = 0x00050004.
                const __m128i step = _mm_set1_epi32(16 * 0x10001);
                __m128i base = _mm_set1_epi32(static_cast<int>(first * 0x10001u));
                __m128i a = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kQuadWords)));
                __m128i b = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kQuadWords + 4)));
                __m128i c = _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kQuadWords + 8)));
                // The bound is checked for a whole step of 16 vertices, so the 12-word stores
                // don't run past the words announced for this packet.
                for (; v + 16 <= first + n; v += 16) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), a);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 4), b);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 8), c);
                    a = _mm_add_epi32(a, step);
                    b = _mm_add_epi32(b, step);
                    c = _mm_add_epi32(c, step);
                    w += 12;
                }
                // Up to three quads remain; the same three words are built from v directly.
                for (; v < first + n; v += 4) {
                    w[0] = v | (v + 1) << 16;
                    w[1] = (v + 2) | v << 16;
                    w[2] = (v + 2) | (v + 3) << 16;
                    w += 3;
                }
                // Begin moved out.w past the header and the loops worked on a local copy; without
                // this store the next packet would overwrite these entries.
                out.w = w;
                out.End();
                continue;
            }
        }
        if constexpr (Sink::kEntries)
            for (uint32_t q = first; q < first + n; q += 4) {
                const uint32_t i0 = DrawEntry<kIndexed>(p, q), i1 = DrawEntry<kIndexed>(p, q + 1),
                               i2 = DrawEntry<kIndexed>(p, q + 2), i3 = DrawEntry<kIndexed>(p, q + 3);
                // The quad is split along the i0-i2 diagonal into (i0, i1, i2) and (i0, i2, i3),
                // which both keep its winding.
                out.Put(i0), out.Put(i1), out.Put(i2), out.Put(i0), out.Put(i2), out.Put(i3);
            }
        out.End();
    }
}

// Quad strip as triangles: packets of up to 21,846 strip vertices that
// share the last edge with the next one.
template <bool kIndexed, typename Sink> void ConvertQuadStrip(const __GlHwDrawParams &p, uint32_t header, Sink &out)
{
    const bool wide = kIndexed ? p.drawIndexSize == 4 : p.drawCount > 65536;
    uint32_t first = 0, remaining = p.drawCount;
    // Fewer than four vertices make no quad. An odd last vertex is left over too: 7 vertices give
    // 2 quads, leave 3 and end the loop.
    while (remaining >= 4) {
        const uint32_t n = remaining < kGlDrawQuadStripVertices ? remaining : kGlDrawQuadStripVertices;
        const uint32_t quads = (n - 2) / 2;
        out.Begin(header, quads * 6, wide);
        if constexpr (Sink::kEntries)
            for (uint32_t q = 0; q < quads; ++q) {
                const uint32_t k = first + 2 * q;
                const uint32_t a = DrawEntry<kIndexed>(p, k), b = DrawEntry<kIndexed>(p, k + 1),
                               c = DrawEntry<kIndexed>(p, k + 2), d = DrawEntry<kIndexed>(p, k + 3);
                // Strip vertices come in pairs, so the outline runs a, b, d, c. The triangles (a,
                // b, d) and (c, a, d) follow that winding, and both end on d, the quad's last
                // vertex.
                out.Put(a), out.Put(b), out.Put(d), out.Put(c), out.Put(a), out.Put(d);
            }
        out.End();
        // Advancing by 2 * quads rather than n repeats the shared edge. A full packet of 21,846
        // vertices makes 10,922 quads and advances 21,844, so vertices 21,844 and 21,845 open the
        // next packet.
        first += 2 * quads;
        remaining -= 2 * quads;
    }
}

// Triangle i of a strip with adjacency of c entries (t triangles), as
// vertex 1, adjacent 1-2, vertex 2, adjacent 2-3, vertex 3, adjacent 3-1:
// the GL's table, in 0-based positions.
void StripAdjacencyTriangleAt(uint32_t i, uint32_t t, uint32_t out[6])
{
    const uint32_t b = 2 * i; // 1-based 2i+1 is 0-based 2i
    uint32_t v1, v2, v3, a12, a23, a31;
    // A lone triangle has neither a predecessor nor a successor, so its second adjacent vertex is
    // position 5 instead of 6.
    if (t == 1) {
        v1 = 0, v2 = 2, v3 = 4, a12 = 1, a23 = 5, a31 = 3;
    } else if (i == 0) {
        v1 = 0, v2 = 2, v3 = 4, a12 = 1, a23 = 6, a31 = 3;
    } else {
        // The last triangle has no successor and takes the strip's final entry as its far
        // neighbour. With 8 entries, t = 2 and i = 1 give b = 2 and far = 7, so the output is 4,
        // 0, 2, 5, 6, 7.
        const bool last = i == t - 1;
        const bool odd = (i & 1) != 0;
        // Odd triangles swap their first two vertices to keep the strip's winding; a23 and a31
        // swap below for the same reason, as they must stay beside their edges.
        v1 = odd ? b + 2 : b;
        v2 = odd ? b : b + 2;
        v3 = b + 4;
        a12 = b - 2;
        const uint32_t far = last ? b + 5 : b + 6;
        a23 = odd ? b + 3 : far;
        a31 = odd ? far : b + 3;
    }
    out[0] = v1, out[1] = a12, out[2] = v2, out[3] = a23, out[4] = v3, out[5] = a31;
}

// Strip adjacency: six entries a triangle, cut at whole triangles so no
// packet holds more than 65,532 entries.
template <bool kIndexed, typename Sink> void ConvertStripAdjacency(const __GlHwDrawParams &p, uint32_t header, Sink &out)
{
    const uint32_t c = p.drawCount;
    // This has to come before the subtraction below: with 2 entries, c / 2 - 2 would wrap to a
    // huge unsigned triangle count.
    if (c < 6)
        return;
    const uint32_t t = c / 2 - 2;
    const bool wide = kIndexed ? p.drawIndexSize == 4 : c > 65536;
    constexpr uint32_t kPerPacket = kGlDrawQuadCut / 6;
    for (uint32_t first = 0; first < t; first += kPerPacket) {
        const uint32_t n = t - first < kPerPacket ? t - first : kPerPacket;
        out.Begin(header, n * 6, wide);
        if constexpr (Sink::kEntries)
            for (uint32_t i = first; i < first + n; ++i) {
                uint32_t k[6];
                // The triangle is looked up by its place in the whole strip, with the total t.
                // Using the packet's n would apply the last-triangle rule at every cut.
                StripAdjacencyTriangleAt(i, t, k);
                for (uint32_t j = 0; j < 6; ++j)
                    out.Put(DrawEntry<kIndexed>(p, k[j]));
            }
        out.End();
    }
}

// The entry's top bit hides the edge that starts at this vertex, leaving 31 or 15 bits for the
// number. A hidden edge at vertex 5 gives 0x80000005 or 0x8005.
template <bool kIndexed> uint32_t DrawEdgeEntry(const __GlHwDrawParams &p, uint32_t k, bool wide, bool hidden)
{
    const uint32_t v = DrawEntry<kIndexed>(p, k);
    return wide ? (v & 0x7FFFFFFF) | (hidden ? 1u << 31 : 0) : (v & 0x7FFF) | (hidden ? 1u << 15 : 0);
}

// Per-vertex edge flags: one entry a position, its no-edge bit from the
// flag. 16-bit entries hold vertex numbers below 32,768 only: past that the
// whole draw takes 32-bit entries. Triangles and quads are cut into packets
// of 'cut' entries; a polygon longer than one packet is cut into fans that
// restart at its first vertex, the joining edges hidden.
template <bool kIndexed, typename Sink>
void ConvertEdgeFlagged(const __GlHwDrawParams &p, uint32_t header, uint32_t cut, bool polygon, Sink &out)
{
    const uint32_t count = p.drawCount;
    if (count == 0)
        return;
    const bool wide = AnyEntryFrom<kIndexed>(p, 32768);
    // True means hidden, the reverse of the client's flag. Flags are looked up by position in the
    // draw, not by client index, so a vertex used twice can have two different flags.
    auto flag = [&](uint32_t k) { return p.drawEdgeFlags[k] == 0; };
    // Both cuts fall between primitives: 65,535 is a multiple of 3 and 65,532 of 4. A polygon that
    // fits one packet takes this path too and passes through the loop once.
    if (!polygon || count <= kGlDrawTriangleCut) {
        for (uint32_t first = 0; first < count; first += cut) {
            const uint32_t n = count - first < cut ? count - first : cut;
            out.Begin(header, n, wide);
            if constexpr (Sink::kEntries)
                for (uint32_t k = first; k < first + n; ++k)
                    out.Put(DrawEdgeEntry<kIndexed>(p, k, wide, flag(k)));
            out.End();
        }
        return;
    }
    // The first fan takes positions 0 to 65,534; every later one the first
    // vertex, the previous fan's last position, and up to 65,533 new ones.
    uint32_t next = kGlDrawTriangleCut; // first position not yet covered
    out.Begin(header, kGlDrawTriangleCut, wide);
    if constexpr (Sink::kEntries) {
        // Stops one short of the packet's end, because the last entry needs its edge hidden
        // whatever its flag says.
        for (uint32_t k = 0; k + 1 < kGlDrawTriangleCut; ++k)
            out.Put(DrawEdgeEntry<kIndexed>(p, k, wide, flag(k)));
        out.Put(DrawEdgeEntry<kIndexed>(p, kGlDrawTriangleCut - 1, wide, true)); // its closing edge is inside
    }
    out.End();
    while (next < count) {
        // Two of the 65,535 entries go to the repeated vertices. A polygon of 65,536 vertices
        // leaves one fresh vertex, so its second packet holds three entries: positions 0, 65,534
        // and 65,535.
        const uint32_t fresh = count - next < kGlDrawTriangleCut - 2 ? count - next : kGlDrawTriangleCut - 2;
        const bool last = next + fresh == count;
        out.Begin(header, fresh + 2, wide);
        if constexpr (Sink::kEntries) {
            // Here the edge from the first vertex leads to the previous fan's last position, a
            // line inside the polygon. The next entry uses its real flag, since its edge now leads
            // to the following outline vertex.
            out.Put(DrawEdgeEntry<kIndexed>(p, 0, wide, true));
            out.Put(DrawEdgeEntry<kIndexed>(p, next - 1, wide, flag(next - 1)));
            for (uint32_t k = next; k < next + fresh; ++k)
                out.Put(DrawEdgeEntry<kIndexed>(p, k, wide, (k + 1 == next + fresh && !last) || flag(k)));
        }
        out.End();
        next += fresh;
    }
}

// Turns the run-time form number into the matching converter. The estimate and the emission both
// come through here with the same parameters, so a new inline form needs a case here to be counted
// and written.
template <typename Sink> void RunInlineForm(uint32_t form, const __GlHwDrawParams &p, uint32_t header, Sink &out)
{
    switch (form) {
    case kGlDrawFormQuads:
        return ConvertQuads<false>(p, header, out);
    case kGlDrawFormIndexedQuads:
        return ConvertQuads<true>(p, header, out);
    case kGlDrawFormQuadStrip:
        return ConvertQuadStrip<false>(p, header, out);
    case kGlDrawFormIndexedQuadStrip:
        return ConvertQuadStrip<true>(p, header, out);
    case kGlDrawFormStripAdjacency:
        return ConvertStripAdjacency<false>(p, header, out);
    case kGlDrawFormIndexedStripAdjacency:
        return ConvertStripAdjacency<true>(p, header, out);
    case kGlDrawFormEdgeTriangles:
        return ConvertEdgeFlagged<false>(p, header, kGlDrawTriangleCut, false, out);
    case kGlDrawFormIndexedEdgeTriangles:
        return ConvertEdgeFlagged<true>(p, header, kGlDrawTriangleCut, false, out);
    case kGlDrawFormEdgeQuads:
        return ConvertEdgeFlagged<false>(p, header, kGlDrawQuadCut, false, out);
    case kGlDrawFormIndexedEdgeQuads:
        return ConvertEdgeFlagged<true>(p, header, kGlDrawQuadCut, false, out);
    case kGlDrawFormEdgePolygon:
        return ConvertEdgeFlagged<false>(p, header, kGlDrawTriangleCut, true, out);
    case kGlDrawFormIndexedEdgePolygon:
        return ConvertEdgeFlagged<true>(p, header, kGlDrawTriangleCut, true, out);
    // Forms that are not inline add no words; __glHwDrawFormWords handles those before it gets
    // here.
    default:
        return;
    }
}

// The consecutive and index-buffer forms: header, 0, count, and the
// instance word when there is more than one.
uint32_t *PlainDraw(uint32_t *w, uint32_t header, const __GlHwDrawParams &p)
{
    // Header bit 0 announces the fourth word, so the two tests of this flag must agree. An
    // instance count of 0 or 1 gives the same three-word packet.
    const bool instanced = p.drawInstances > 1;
    *w++ = header | (instanced ? 1u : 0u);
    *w++ = 0;
    *w++ = p.drawCount;
    if (instanced)
        *w++ = static_cast<uint32_t>(p.drawInstances);
    return w;
}

uint32_t DrawElementsHeader(uint32_t header, const __GlHwDrawParams &p)
{
    // The indexed table headers already hold the 16-bit width, so adding one unit to that field
    // makes it 32-bit: 0x88400014 becomes 0x88400018. Other index sizes leave the header alone.
    return p.drawIndexSize == 4 ? header + kDrawWidth16 : header;
}

// The header is a template argument, so each table row points at a function of its own and nothing
// has to be looked up during the draw.
template <uint32_t kHeader> void EmitArrays(__GlContext *gc)
{
    __GlHwDrawParams &p = DrawParamsOf(gc);
    p.cmdWrite = PlainDraw(p.cmdWrite, kHeader, p);
}

template <uint32_t kHeader> void EmitElements(__GlContext *gc)
{
    __GlHwDrawParams &p = DrawParamsOf(gc);
    p.cmdWrite = PlainDraw(p.cmdWrite, DrawElementsHeader(kHeader, p), p);
}

// Family 12's indexed triangles carry the flat-shade flag in bit 21.
void EmitElementsFlat(__GlContext *gc)
{
    __GlHwDrawParams &p = DrawParamsOf(gc);
    // With flat shading the header becomes 0x89200016 for 16-bit indices. The non-indexed triangle
    // row of this family has the same bit set permanently.
    const uint32_t header = DrawElementsHeader(0x89000016, p) | (p.drawFlatShade ? 1u << 21 : 0u);
    p.cmdWrite = PlainDraw(p.cmdWrite, header, p);
}

// Fans on the later families: 23/2 holds all ones for the fan's duration.
template <uint32_t kHeader, bool kIndexed> void EmitWrapped(__GlContext *gc)
{
    __GlHwDrawParams &p = DrawParamsOf(gc);
    uint32_t *w = p.cmdWrite;
    *w++ = kGlDrawFanWrap;
    *w++ = 0xFFFFFFFF;
    // The draw has to sit between the two register writes: the first sets the value for this fan,
    // the second puts it back to 0 for later draws. Together they add the four words that
    // __glHwDrawFormWords counts.
    w = PlainDraw(w, kIndexed ? DrawElementsHeader(kHeader, p) : kHeader, p);
    *w++ = kGlDrawFanWrap;
    *w++ = 0;
    p.cmdWrite = w;
}

// Writes straight into the command buffer without a space check, so room for the words given by
// __glHwEstimateDrawSize must be there first.
template <uint32_t kHeader, uint32_t kForm> void EmitInline(__GlContext *gc)
{
    __GlHwDrawParams &p = DrawParamsOf(gc);
    DrawWriteSink out{p.cmdWrite};
    RunInlineForm(kForm, p, kHeader, out);
    p.cmdWrite = out.w;
}

// Both values hold a 16-bit width that DrawWriteSink::Begin replaces for each packet.
constexpr uint32_t kQuadsHeader = 0x89000006, kStripAdjacencyHeader = 0x8AC00004;

using EmitterRow = __GlHwDrawTableEntry;
template <uint32_t kHeader> constexpr EmitterRow ArraysRow()
{
    return {EmitArrays<kHeader>, kGlDrawFormArrays};
}
template <uint32_t kHeader> constexpr EmitterRow ElementsRow()
{
    return {EmitElements<kHeader>, kGlDrawFormElements};
}
// Emitter and form come from the same kForm, so a row cannot pair one converter's code with
// another's size.
template <uint32_t kHeader, uint32_t kForm> constexpr EmitterRow InlineRow()
{
    return {EmitInline<kHeader, kForm>, static_cast<__GlHwDrawForm>(kForm)};
}

constexpr EmitterRow kQuadsRow = InlineRow<kQuadsHeader, kGlDrawFormQuads>();
constexpr EmitterRow kQuadStripRow = InlineRow<kQuadsHeader, kGlDrawFormQuadStrip>();
constexpr EmitterRow kIndexedQuadsRow = InlineRow<kQuadsHeader, kGlDrawFormIndexedQuads>();
constexpr EmitterRow kIndexedQuadStripRow = InlineRow<kQuadsHeader, kGlDrawFormIndexedQuadStrip>();
constexpr EmitterRow kStripAdjRow = InlineRow<kStripAdjacencyHeader, kGlDrawFormStripAdjacency>();
constexpr EmitterRow kIndexedStripAdjRow = InlineRow<kStripAdjacencyHeader, kGlDrawFormIndexedStripAdjacency>();

// One family's rows of a group, modes 0 to 13.
template <bool kLater> constexpr void FillFamily(EmitterRow *t)
{
    // Groups 0 and 1.
    const EmitterRow g0[kGlDrawModes] = {
        ArraysRow<0x8840000C>(), ArraysRow<0x8880000C>(), ArraysRow<0x8800000C>(), ArraysRow<0x8BC0000C>(),
        kLater ? ArraysRow<0x8900000C>() : ArraysRow<0x8920000E>(), ArraysRow<0x8B40000E>(),
        kLater ? EmitterRow{EmitWrapped<0x8B80000E, false>, kGlDrawFormWrappedArrays} : ArraysRow<0x8B80000E>(),
        ArraysRow<0x89C0000E>(), ArraysRow<0x8A00000E>(), ArraysRow<0x8BA0000E>(), ArraysRow<0x8A40000C>(),
        ArraysRow<0x8A80000C>(), ArraysRow<0x8AC0000C>(), kStripAdjRow,
    };
    // Same mode order as g0, with the index-buffer headers. Odd groups are the indexed ones, and
    // groups 2 and 3 are the edge-flag twins of 0 and 1.
    const EmitterRow g1[kGlDrawModes] = {
        ElementsRow<0x88400014>(), ElementsRow<0x88800014>(), ElementsRow<0x88000014>(), ElementsRow<0x8BC00014>(),
        kLater ? ElementsRow<0x89000014>() : EmitterRow{EmitElementsFlat, kGlDrawFormElements}, ElementsRow<0x8B400016>(),
        kLater ? EmitterRow{EmitWrapped<0x8B800016, true>, kGlDrawFormWrappedElements} : ElementsRow<0x8B800016>(),
        ElementsRow<0x89C00016>(), ElementsRow<0x8A000016>(), ElementsRow<0x8BA00016>(), ElementsRow<0x8A400014>(),
        ElementsRow<0x8A800014>(), ElementsRow<0x8AC00014>(), kIndexedStripAdjRow,
    };
    // Groups 2 and 3 start as copies, so modes without an edge-flag form still have an emitter.
    // The overrides below must come after this loop. Indexed triangles of group 3, for example,
    // land in slot 3 * 14 + 4 = 46.
    for (uint32_t m = 0; m < kGlDrawModes; ++m) {
        t[m] = g0[m];
        t[kGlDrawModes + m] = g1[m];
        t[2 * kGlDrawModes + m] = g0[m];
        t[3 * kGlDrawModes + m] = g1[m];
    }
    // Groups 2 and 3: the edge-flag forms, and unwrapped fans.
    constexpr uint32_t kTriEdge = kLater ? 0x89200004 : 0x89200006;
    t[2 * kGlDrawModes + 4] = InlineRow<kTriEdge, kGlDrawFormEdgeTriangles>();
    t[3 * kGlDrawModes + 4] = InlineRow<kTriEdge, kGlDrawFormIndexedEdgeTriangles>();
    t[2 * kGlDrawModes + 7] = InlineRow<0x89E00006, kGlDrawFormEdgeQuads>();
    t[3 * kGlDrawModes + 7] = InlineRow<0x89E00006, kGlDrawFormIndexedEdgeQuads>();
    t[2 * kGlDrawModes + 9] = InlineRow<0x8BA00006, kGlDrawFormEdgePolygon>();
    t[3 * kGlDrawModes + 9] = InlineRow<0x8BA00006, kGlDrawFormIndexedEdgePolygon>();
    // Only the later families have wrapped fans to replace; family 12's copied rows are plain
    // already.
    if (kLater) {
        t[2 * kGlDrawModes + 6] = ArraysRow<0x8B80000E>();
        t[3 * kGlDrawModes + 6] = ElementsRow<0x8B800016>();
    }
}

struct EmitterTables {
    EmitterRow family12[kGlDrawSlots];
    EmitterRow family13[kGlDrawSlots];
};
constexpr EmitterTables MakeEmitterTables()
{
    EmitterTables t{};
    FillFamily<false>(t.family12);
    FillFamily<true>(t.family13);
    return t;
}
// Built at compile time, so the tables do not depend on the order of static initialisation.
constexpr EmitterTables kEmitterTables = MakeEmitterTables();

} // namespace

// Indexed by mode, these equal bits 22 to 25 of the plain draw headers: 0x8A40000C holds 9 for
// mode 10. Quads rewritten as triangles carry 4 in their packets instead of the 7 or 8 listed
// here.
const uint8_t __glHwPrimCodes[kGlDrawModes] = {0x1, 0x2, 0x0, 0xF, 0x4, 0xD, 0xE,
                                               0x7, 0x8, 0xE, 0x9, 0xA, 0xB, 0xB};

const __GlHwDrawTableEntry __glHwNoDrawEmitter = {__glHwEmitNothing, kGlDrawFormNothing};

// An array cannot be initialised from another array, so the rows are spelled out. The list must
// match kGlDrawSlots: a larger table would end in rows with a null emitter.
#define QX_COPY_ROWS(t)                                                                                        \
    t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15], t[16], \
        t[17], t[18], t[19], t[20], t[21], t[22], t[23], t[24], t[25], t[26], t[27], t[28], t[29], t[30], t[31], \
        t[32], t[33], t[34], t[35], t[36], t[37], t[38], t[39], t[40], t[41], t[42], t[43], t[44], t[45], t[46], \
        t[47], t[48], t[49], t[50], t[51], t[52], t[53], t[54], t[55]
const __GlHwDrawTableEntry __glHwDrawEmittersFamily12[kGlDrawSlots] = {QX_COPY_ROWS(kEmitterTables.family12)};
const __GlHwDrawTableEntry __glHwDrawEmittersFamily13[kGlDrawSlots] = {QX_COPY_ROWS(kEmitterTables.family13)};
#undef QX_COPY_ROWS

// Indexed by 2 * group, plus 1 for strips. The second half repeats the first, so under the quad
// workaround groups 2 and 3 draw without their edge flags.
const __GlHwDrawTableEntry __glHwQuadEmitterTable[kGlQuadSlots] = {
    kQuadsRow, kQuadStripRow, kIndexedQuadsRow, kIndexedQuadStripRow,
    kQuadsRow, kQuadStripRow, kIndexedQuadsRow, kIndexedQuadStripRow,
};

// Null until __glHwInitDrawEmitters runs, and again after it runs for an unlisted family;
// __glHwSelectDrawEmitter tests for that.
const __GlHwDrawTableEntry *__glHwDrawEmitters = nullptr;
const __GlHwDrawTableEntry *__glHwQuadEmitters = nullptr;

void __glHwInitDrawEmitters(uint32_t chipFamily)
{
    __glHwDrawEmitters = chipFamily == kGlFamily12   ? __glHwDrawEmittersFamily12
                         : chipFamily == kGlFamily13 || chipFamily == kGlFamily14 || chipFamily == kGlFamily16
                             ? __glHwDrawEmittersFamily13
                             : nullptr;
    // Set and cleared together with the main table, so the selector needs to test only
    // __glHwDrawEmitters.
    __glHwQuadEmitters = __glHwDrawEmitters ? __glHwQuadEmitterTable : nullptr;
}

// Installs the emitter and its form for the coming draws. When there is no table, or mode or group
// is out of range, it answers false but still installs the empty emitter, so the slot stays
// callable.
bool __glHwSelectDrawEmitter(__GlContext *gc, uint32_t mode, uint32_t group, bool quadWorkaround)
{
    const __GlHwDrawTableEntry *row = &__glHwNoDrawEmitter;
    bool chosen = false;
    if (__glHwDrawEmitters && mode < kGlDrawModes && group < 4) {
        row = &__glHwDrawEmitters[mode + kGlDrawModes * group];
        // Mode 8 in group 1 gives 2 * 1 + 1 = 3, the indexed quad strip row.
        if (quadWorkaround && (mode == 7 || mode == 8))
            row = &__glHwQuadEmitters[2 * group + (mode - 7)];
        chosen = true;
    }
    gc->hwProcs.slot[kGlHwDrawEmitter] = reinterpret_cast<__GlHwProc>(reinterpret_cast<void *>(row->emit));
    // Stored beside the emitter because the estimate relies on it; code that changes the slot
    // alone would get a size for the wrong packets.
    __glHwContextOf(gc)->drawParams.drawForm = row->form;
    return chosen;
}

// Undoes the casts made in __glHwSelectDrawEmitter; the pointer must return to its real type
// before it is called.
__GlHwDrawEmitter __glHwDrawEmitterOf(const __GlContext *gc)
{
    return reinterpret_cast<__GlHwDrawEmitter>(reinterpret_cast<void *>(gc->hwProcs.slot[kGlHwDrawEmitter]));
}

uint32_t __glHwDrawFormWords(uint32_t form, const __GlHwDrawParams &p)
{
    // Mirrors PlainDraw: header, zero and count, plus the instance word.
    const uint32_t plain = p.drawInstances > 1 ? 4 : 3;
    switch (form) {
    case kGlDrawFormNothing:
        return 0;
    case kGlDrawFormArrays:
    case kGlDrawFormElements:
        return plain;
    case kGlDrawFormWrappedArrays:
    case kGlDrawFormWrappedElements:
        return plain + 4;
    // Replays the converter with a counting sink; the header can be 0 because that sink ignores
    // it. Four vertices of plain quads give six 16-bit entries, so 1 + 3 = 4 words.
    default: {
        DrawCountSink out;
        RunInlineForm(form, p, 0, out);
        return out.words;
    }
    }
}

// Valid for the emitter selected last and the parameters as they stand now, so call it after they
// are filled in and leave them unchanged until the draw is emitted.
uint32_t __glHwEstimateDrawSize(const __GlContext *gc)
{
    const __GlHwDrawParams &p = __glHwContextOf(gc)->drawParams;
    return __glHwDrawFormWords(p.drawForm, p);
}

void __glHwEmitPoints(__GlContext *gc)
{
    EmitArrays<0x8840000C>(gc);
}
// Runs its row directly and leaves drawForm alone, so __glHwEstimateDrawSize keeps answering for
// the selected emitter, not for this call.
void __glHwEmitQuadsAsTriangles(__GlContext *gc)
{
    kQuadsRow.emit(gc);
}
void __glHwEmitQuadStripAsTriangles(__GlContext *gc)
{
    kQuadStripRow.emit(gc);
}
// Despite the general name, this handles indexed quads only, rewritten as triangles.
void __glHwEmitIndexedPrims(__GlContext *gc)
{
    kIndexedQuadsRow.emit(gc);
}
// Handles indexed quad strips only; the indices are read from drawIndices although the name does
// not say so.
void __glHwEmitPrims(__GlContext *gc)
{
    kIndexedQuadStripRow.emit(gc);
}
void __glHwEmitStripAdjacency(__GlContext *gc)
{
    kStripAdjRow.emit(gc);
}
void __glHwEmitIndexedStripAdjacency(__GlContext *gc)
{
    kIndexedStripAdjRow.emit(gc);
}
// Leaves cmdWrite where it is, matching the 0 words counted for kGlDrawFormNothing.
void __glHwEmitNothing(__GlContext *)
{
}
