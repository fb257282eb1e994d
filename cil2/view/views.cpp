// The three view builders: the render-target and depth/stencil register
// lists and the shader-resource texture descriptor, built once from the
// view's header and its resource.
#include <cstring>

#include "device/device.h"
#include "resource/format.h"
#include "view/view.h"

namespace
{

// Indexed by sampleQuality from 0 to 8; quality 4, for example, gives code 3. resSampleCode checks
// the range before it reads the table.
constexpr uint32_t kSampleCodes[9] = {1, 1, 0, 2, 3, 4, 5, 6, 7};
constexpr uint32_t kPatternA[8] = {0x88888888, 0xEAA26E26, 0xF1BD7935, 0xD7935F1B,
                                   0xE699633B, 0xDAC2574F, 0xBDA51801, 0xFE807C24};
constexpr uint32_t kPatternB[8][2] = {{0, 0},
                                      {0x28B288, 0x8B28C},
                                      {0x48B488, 0x308C},
                                      {0x6DB288, 0x3924},
                                      {0xDB488, 0xDB08A},
                                      {0x9B488, 0xA40A4},
                                      {0x699488, 0x3924},
                                      {0x48B488, 0x348C}};
// These replace the entries for code 1 when the request does not select the first tables; the
// other codes have one pattern each.
constexpr uint32_t kPatternA1Other = 0xE6AE622A;
constexpr uint32_t kPatternB1Other[2] = {0x1B288, 0x3104};

bool Tiled(const CilResource *r)
{
    return r->layout & kResLayoutTiled;
}

uint32_t Address(const CilResource *r, const CilSliceEntry &e)
{
    // A resource without allocation records yields the bare slice offset.
    return (r->allocRecords ? r->allocRecords[0].gpuAddress : 0) + e.offset;
}

uint32_t TargetFormat(uint32_t format)
{
    // Brings 150 and 151 into the range of the descriptor fields: the shader-resource word keeps
    // seven bits, where 150 would be cut to 22.
    return format == 150 ? 80 : format == 151 ? 81 : format;
}

bool FormatClass(uint32_t f)
{
    return f == 24 || f == 25 || f == 26 || (f >= 82 && f <= 86) || f == 88;
}

bool FirstTables(const CilViewRequest *request)
{
    return request->clientCode == kCilClientD3D10 && request->secondWord == 0xB;
}

// The colour multisample companion, or null.
CilResource *ColorCompanion(const CilResource *r)
{
    return (r->layout & kResLayoutMultisample) && r->colorSide ? r->colorSide->msaaCompanion : nullptr;
}

CilResource *DepthCompanion(const CilResource *r)
{
    return r && (r->layout & kResLayoutMultisample) && r->depthSide ? r->depthSide->msaaCompanion : nullptr;
}

// The sub-resource n of r, or null when r has none.
const CilSubresource *Sub(const CilResource *r, uint32_t n)
{
    return r && r->subresources && n < r->subresourceCount ? &r->subresources[n] : nullptr;
}

const CilSliceEntry *FirstSlice(const CilSubresource *s)
{
    // Accepts null, as Sub does, so the builders can chain resource, sub-resource and slice and
    // test just the final pointer.
    return s && s->slices ? &s->slices[0] : nullptr;
}

// Checks the header against its resource before anything is written.
HRESULT CheckHeader(const CilView *v, uint32_t kind)
{
    if (!v || v->kind != kind || !v->resource)
        return E_INVALIDARG;
    const CilResource *r = v->resource;
    if (!r->subresources || v->firstSubresource >= r->subresourceCount)
        return E_INVALIDARG;
    // A mip count of 0 counts as one level, which also keeps the divisions below from dividing by
    // zero.
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    // Sub-resources run through all levels of a slice before the next slice: with 4 levels, number
    // 6 is level 2 of slice 1.
    const uint32_t level = v->firstSubresource % mips;
    if (uint64_t(level) + v->levels > mips)
        return E_INVALIDARG;
    const CilSubresource &s = r->subresources[v->firstSubresource];
    // Other kinds have one slice entry per sub-resource, so their firstSlice must be 0; array
    // slices are chosen through firstSubresource instead.
    const uint32_t entries = r->kind == kResKindVolume ? (s.depth ? s.depth : 1) : 1;
    if (!s.slices || v->firstSlice >= entries)
        return E_INVALIDARG;
    if (r->kind == kResKindVolume) {
        if (uint64_t(v->firstSlice) + v->slices > r->depth)
            return E_INVALIDARG;
    } else if (uint64_t(v->firstSubresource / mips) + v->slices > (r->arraySize ? r->arraySize : 1)) {
        return E_INVALIDARG;
    }
    if (v->dimension == kResKindBuffer) {
        // The view may use another element size than its buffer, so sizes are compared in bits:
        // 1024 elements of 32 bits hold at most 512 of 64 bits. A format without a size falls back
        // to the buffer's.
        uint32_t bits = fmtBitsPerElement(v->format);
        if (!bits)
            bits = r->bitsPerElement;
        const uint64_t bufferBits = uint64_t(s.width) * (s.height ? s.height : 1) * r->bitsPerElement;
        if (uint64_t(v->elementCount) * bits > bufferBits)
            return E_INVALIDARG;
    }
    return S_OK;
}

// The flag bits every kind shares: format class, normalisation kind and
// bits per element.
uint32_t FormatFlags(uint32_t format)
{
    return (FormatClass(format) ? uint32_t(kCilViewFlagFormatClass) : 0u) |
           fmtGetNormKind(format) << kCilViewFlagNormShift |
           (fmtBitsPerElement(format) & 0xFF) << kCilViewFlagBitsShift;
}

// Appends words to a view, with n as the index of the next one. Builders also move n by hand to
// leave words out; those stay zero from the earlier memset, and later registers keep their fixed
// positions.
struct Writer {
    uint32_t *w;
    uint32_t n;
    void Put(uint32_t word) { w[n++] = word; }
    void Put(uint32_t header, uint32_t value)
    {
        Put(header);
        Put(value);
    }
    void Put(uint32_t header, uint32_t value, uint32_t mask)
    {
        Put(header);
        Put(value);
        Put(mask);
    }
};

// The multisample mode block (24 words) shared by both target kinds.
void ModeBlock(Writer &o, const __CilDevice *device, uint32_t ms, uint32_t mode, uint32_t code,
               uint32_t stateWord, bool targetBit3)
{
    // Two of the registers below take mode 7 as 0, while the others take its low two bits, which
    // are 3.
    const uint32_t m = mode & 3, m7 = (mode == 7 ? 0 : mode) & 3;
    const bool c14 = cilDeviceChipCode(device) == kCilChip14;
    o.Put(0x25000E85, ms << 10 | m << 11, 0x1C00);
    o.Put(0x25001401, ms | m << 1 | (code & 7) << 16, 0x70007);
    o.Put(0x25002001, ms << 14 | m << 15, 0x1C000);
    // Chip 14 does not get this register, but its three words are still stepped over so that the
    // block stays 24 words long.
    if (!c14)
        o.Put(0x25002401, ms << 20 | m << 21, 0x700000);
    else
        o.n += 3;
    o.Put(0x54001408);
    o.Put(0x54001803);
    o.Put(0x25001815, ms << 4 | m7 << 5, 0x70);
    o.Put(0x54001804);
    o.Put(0x25001C01, ms << 5 | m7 << 6 | ms << 8, 0x1E0);
    // Bit 3 concerns the render target alone: it is set for a multisampled one whose sub-resource
    // state lacks bit 3. The mask includes the bit whenever such a target is multisampled, so it
    // can be cleared as well as set.
    const bool bit3 = targetBit3 && ms && !(stateWord & 8);
    const uint32_t fix = device->options.QxGDW_DisableD4SmallTrianglePerfFix ? 1u << 30 : 0;
    o.Put(0x25005805, ms | m << 1 | (bit3 ? 8u : 0u) | fix, 0x40000007 | (targetBit3 && ms ? 8u : 0u));
}

// The sample pattern pairs (16 words).
void PatternPairs(Writer &o, const __CilDevice *device, uint32_t code, bool first)
{
    // Word A goes to several registers and the pair B to two. On chip 14 one pair is left empty,
    // which keeps the total at 16 words.
    const uint32_t a = resSamplePatternA(code, first);
    uint32_t b[2];
    resSamplePatternB(code, first, b);
    o.Put(0x2500143C, a);
    o.Put(0x25002088, a);
    if (cilDeviceChipCode(device) != kCilChip14)
        o.Put(0x25002444, a);
    else
        o.n += 2;
    o.Put(0x25001834, a);
    o.Put(0x25001C4C, a);
    o.Put(0x25001C50, b[0]);
    o.Put(0x25001C54, b[1]);
    o.Put(0x25005A18, a);
}

} // namespace

uint32_t resSliceLayoutBits(const CilSliceEntry &e)
{
    // Masks keep a large value out of its neighbour's bits. With log2Width 3, log2Height 2, tileX
    // 5 and tileY 0 the result is 3 | 2 << 3 | 5 << 6 = 0x153. The render-target builder packs the
    // same four values at other positions and does not use this.
    return (e.log2Width & 7) | (e.log2Height & 7) << 3 | (e.tileX & 0x7F) << 6 | (e.tileY & 0x7F) << 13;
}

uint32_t resDepthEncoding(const CilResource *d)
{
    if (!d)
        return 0;
    switch ((d->layout & kResLayoutDepthKindMask) >> kResLayoutDepthKindShift) {
    case 2:
        return 1;
    case 4:
    case 5:
        return 2;
    default:
        return 0;
    }
}

uint32_t resSampleCode(const CilResource *r)
{
    const bool companion =
        (r->colorSide && r->colorSide->msaaCompanion) || (r->depthSide && r->depthSide->msaaCompanion);
    // A quality above 8 would index past the code table, so it gives 0 like a resource without a
    // companion.
    if (!(r->layout & kResLayoutMultisample) || !companion || r->sampleQuality > 8)
        return 0;
    return kSampleCodes[r->sampleQuality];
}

uint32_t resSamplePatternA(uint32_t code, bool first)
{
    code &= 7;
    return code == 1 && !first ? kPatternA1Other : kPatternA[code];
}

void resSamplePatternB(uint32_t code, bool first, uint32_t pair[2])
{
    code &= 7;
    const uint32_t *p = code == 1 && !first ? kPatternB1Other : kPatternB[code];
    pair[0] = p[0];
    pair[1] = p[1];
}

HRESULT resInitRenderTargetView(__CilDevice *device, const CilViewRequest *request)
{
    CilView *v = request ? request->view : nullptr;
    // A null request turns into a null view, which CheckHeader refuses along with a bad header, so
    // nothing has been written at this point.
    if (FAILED(CheckHeader(v, kCilViewRenderTarget)))
        return E_INVALIDARG;
    const CilResource *r = v->resource;
    const CilSubresource &s = r->subresources[v->firstSubresource];
    const CilSliceEntry &e = s.slices[v->firstSlice];
    const CilResource *c = ColorCompanion(r);
    const uint32_t ms = c ? 1 : 0;
    const uint32_t mode = r->colorSide ? r->colorSide->tagMode : 0;
    const uint32_t code = resSampleCode(r);
    const bool tiled = Tiled(r);

    uint32_t *words = &v->Word(0);
    // Clears from the flags word to the end of this kind; the header words before it, including
    // the companion links, are kept.
    std::memset(words + 13, 0, (kCilRenderTargetViewWords - 13) * 4);
    Writer o{words, 13};
    o.Put(ms | FormatFlags(v->format));
    o.n = 17;
    // The 63 list words are words 20 to 82: the first 17 hold the address, format and layout
    // registers, the other 46 the mode and pattern registers. Changing the number of words written
    // below must keep these counts true.
    o.Put(63);
    o.Put(17);
    o.Put(46);
    o.Put(0x2500587C, Address(r, e) & ~0x3Fu);
    // A linear surface gives its pitch in units of 64 bytes. A tiled one gives its width if it has
    // slice units, else the power of two from the slice entry: log2Width 5 gives 32.
    const uint32_t pitch = !tiled ? s.pitch / 64 : s.sliceUnits ? s.width : 1u << (e.log2Width & 31);
    o.Put(0x2500589C, pitch & 0x1FFF);
    uint32_t format = 1 | (TargetFormat(v->format) & 0xFF) << 1 | fmtIsSrgb(v->format) << 9 |
                      fmtGetNormKind(v->format) << 20;
    if (device->options.QxGDW_XRGBPacking) {
        const uint32_t packing = fmtCompressionMode(r);
        format |= (packing ? 1u << 23 : 0) | (packing == 2 ? 1u << 24 : 0);
    }
    // Bits 20 and 21 hold the normalisation kind, and the mask covers them for every client except
    // OpenGL.
    o.Put(0x250059A5, format, 0x18003FF | (device->clientCode != kCilClientOpenGL ? 0x300000u : 0u));
    // The field holds the count less one; a count of 0 stays 0 instead of wrapping to the largest
    // value.
    const uint32_t slices = v->slices ? v->slices - 1 : 0;
    o.Put(0x250059C4, (slices & 0x1FF) | (e.log2Width & 7) << 9 | (e.log2Height & 7) << 12 |
                          (e.tileX & 0x7F) << 15 | (e.tileY & 0x7F) << 22 | (tiled ? 0 : 1u << 29));
    o.Put(0x250059E4, s.sliceUnits & 0xFFFFFF);
    const CilSubresource *cs = c ? Sub(c, v->firstSubresource) : nullptr;
    const CilSliceEntry *ce = FirstSlice(cs);
    if (ce) {
        o.Put(0x250058BC, Address(c, *ce) & ~0x3FFFu);
        o.Put(0x250058DC, (ce->tileX & 0x7F) | (ce->tileY & 0x7F) << 7 | (ce->log2Width & 7) << 14 |
                              (ce->log2Height & 7) << 17 | (cs->tilesAcross & 0x3FF) << 21);
        o.Put(0x250058FC, cs->sliceUnits & 0x1FFF);
    } else {
        // Steps over the three companion registers so that the mode block starts at word 37 with
        // or without a companion.
        o.n += 6;
    }
    ModeBlock(o, device, ms, mode, code, s.stateWord, true);
    o.Put(0x54001808);
    o.Put(0x54001C03);
    o.Put(0x25001C41, (code & 7) << 7, 0x380);
    o.Put(0x54001C04);
    PatternPairs(o, device, code, FirstTables(request));
    // These four words, 83 to 86, lie behind the 63-word list. A set ms means ColorCompanion found
    // a colour side, so colorSide can be followed here without a check.
    if (ms) {
        uint32_t base = 0, size = 0;
        const CilSideAllocRecord *cr = r->colorSide->compressRecord;
        // Without the state bit or a compression record both registers are still written, with
        // zero. An address of 0x10000 is stored as 0x800, in units of 32 bytes.
        if ((s.stateWord & 4) && cr && cr->ranges) {
            const CilRange &range = cr->ranges[v->firstSubresource];
            base = ((cr->record.gpuAddress + range.offset) / 32) & 0x7FFFFFF;
            size = (range.size / 8) & 0x3FFFF;
        }
        o.Put(0x2500591C, base);
        o.Put(0x25005920, size);
    }
    return S_OK;
}

HRESULT resInitDepthStencilView(__CilDevice *device, const CilViewRequest *request)
{
    CilView *v = request ? request->view : nullptr;
    if (FAILED(CheckHeader(v, kCilViewDepthStencil)))
        return E_INVALIDARG;
    CilResource *r = v->resource;
    const uint32_t n = v->firstSubresource;
    const bool holdsDepth = r->usage & kResUsageDepth;
    const CilResource *d = holdsDepth ? r : nullptr;
    // A resource with stencil but no depth is its own stencil surface; otherwise the surface comes
    // from the depth side's stencil companion, if there is a depth side.
    const CilResource *st = (r->usage & kResUsageStencil) && !holdsDepth ? r
                            : r->depthSide                               ? r->depthSide->stencilCompanion
                                                                         : nullptr;
    const CilResource *z = d && d->depthSide ? d->depthSide->hizCompanion : nullptr;
    const CilResource *companion = DepthCompanion(r);
    const uint32_t ms = companion ? 1 : 0;
    // With multisampling all three surfaces move to the companions. The hierarchical depth surface
    // must be looked up again from the depth companion, because the one found above belongs to the
    // resource itself.
    if (ms) {
        d = d ? DepthCompanion(d) : nullptr;
        st = st ? DepthCompanion(st) : nullptr;
        z = d && d->depthSide ? d->depthSide->hizCompanion : nullptr;
    }
    // The same sub-resource number is used in each surface. A surface that is missing or lacks
    // that sub-resource ends as a null slice entry, and the code below tests for that.
    const CilSubresource *ds = Sub(d, n), *ss = Sub(st, n), *zs = Sub(z, n);
    const CilSliceEntry *de = FirstSlice(ds), *se = FirstSlice(ss), *ze = FirstSlice(zs);
    const uint32_t slices = (v->slices ? v->slices - 1 : 0) & 0x1FF;
    const uint32_t mode = r->depthSide ? r->depthSide->tagMode : 0;
    const uint32_t code = resSampleCode(r);

    uint32_t *words = &v->Word(0);
    std::memset(words + 13, 0, (kCilDepthStencilViewWords - 13) * 4);
    Writer o{words, 13};
    o.Put(ms | FormatFlags(v->format));
    o.n = 15;
    // Words 17 to 49 are the first 33 of the 73 list words; the mode block and the patterns make
    // up the other 40 and end at word 89.
    o.Put(33);
    o.Put(73);
    o.Put(0x25001801);
    o.n += 2;
    o.Put(0x54001408);
    o.Put(0x54001803);
    o.Put(0x2501181C);
    if (ze) {
        o.Put((Address(z, *ze) / kTileBytes) & 0x3FFFF);
        // The width counts in steps of 8, rounded up: a width of 100 gives 13, stored from bit 1
        // beside the enable bit as 27.
        o.Put(1 | (((zs->width + 7) / 8) & 0x7F) << 1 | (zs->sliceUnits & 0x3FFF) << 8 | slices << 23);
    } else {
        o.n += 2;
    }
    o.Put(0x54001804);
    o.Put(0x54001808);
    o.Put(0x54001C03);
    if (de)
        o.Put(0x25001C18, resDepthEncoding(d));
    else
        o.n += 2;
    o.Put(0x25001C29, de ? (ds->tilesAcross & 0x7F) << 1 : 0, 0xFE);
    o.Put(0x25021C2C);
    if (de) {
        o.Put((Address(d, *de) / kTileBytes) & 0x3FFFF);
        o.Put((ds->sliceUnits & 0x3FFFF) | slices << 18);
        o.Put(resSliceLayoutBits(*de));
    } else {
        o.n += 3;
    }
    o.Put(0x25001C41, (de && (ds->stateWord & kSubStateInitialClear) ? 1u : 0u) | (code & 7) << 7, 0x39F);
    // Without a stencil surface OpenGL leaves these seven words empty, while other clients get the
    // registers written with zero.
    if (se || device->clientCode != kCilClientOpenGL) {
        o.Put(0x25001C1C, se ? (Address(st, *se) / kTileBytes) & 0x3FFFF : 0);
        o.Put(0x25001C21, se ? (ss->tilesAcross & 0x3F) << 1 | (ss->sliceUnits & 0x3FFFF) << 7 : 0,
              se ? 0x1FFFFFE : 0);
        o.Put(0x25001C24, se ? resSliceLayoutBits(*se) : 0);
    } else {
        o.n += 7;
    }
    o.Put(0x54001C04);
    o.Put(0x25005870, de ? resDepthEncoding(d) : 0);
    const CilSubresource &s = r->subresources[n];
    ModeBlock(o, device, ms, mode, code, s.stateWord, false);
    PatternPairs(o, device, code, FirstTables(request));
    return S_OK;
}

HRESULT resInitShaderResourceView(__CilDevice *device, const CilViewRequest *request)
{
    CilView *v = request ? request->view : nullptr;
    if (FAILED(CheckHeader(v, kCilViewShaderResource)))
        return E_INVALIDARG;
    const CilResource *r = v->resource;
    const CilSubresource &s = r->subresources[v->firstSubresource];
    // Sizes are stored less f, so a width of 66 goes in as 64 when the flag is set; bit 31 of the
    // third word then marks it.
    const uint32_t f = (r->miscFlags & 1) ? 2 : 0;
    const uint32_t chip = cilDeviceChipCode(device);
    uint32_t flags = (fmtBitsPerElement(v->format) & 0xFF) << kCilViewFlagBitsShift;
    uint32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;

    // With the option off, sRGB is a bit in the descriptor. With it on, the descriptor names the
    // linear format and a view flag records that the view was sRGB.
    if (!device->options.QxGDW_SRGB_2_PS) {
        t0 |= (TargetFormat(v->format) & 0x7F) << 20;
        t2 |= fmtIsSrgb(v->format) << 30;
    } else {
        t0 |= (fmtSrgbToLinear(v->format) & 0x7F) << 20;
        flags |= fmtIsSrgb(v->format) ? uint32_t(kCilViewFlagShaderSrgb) : 0u;
    }

    const CilResource *companion = ColorCompanion(r) ? ColorCompanion(r) : DepthCompanion(r);
    // The companion is read for Direct3D 10 alone, and not when the resource's state or flags rule
    // it out. The flag set here makes the descriptor table reference the companion's allocation,
    // so it has to agree with the address chosen.
    if (device->clientCode == kCilClientD3D10 && companion && companion->allocRecords &&
        !(r->state & kResStateKeepsMsaaCompanion) && !(r->miscFlags & 0x80)) {
        const uint32_t mode = r->colorSide ? r->colorSide->tagMode : r->depthSide ? r->depthSide->tagMode : 0;
        flags |= kCilViewFlagReadsCompanion;
        t2 |= 1u << 25 | ((mode + 1) & 3) << 23;
        t0 |= (companion->allocRecords[0].gpuAddress / kTileBytes) & 0x3FFFF;
    } else {
        // This is the start of the allocation, without any slice offset; the slice and level
        // fields below choose the sub-resource.
        t0 |= ((r->allocRecords ? r->allocRecords[0].gpuAddress : 0) / kTileBytes) & 0x3FFFF;
    }
    const bool readsCompanion = flags & kCilViewFlagReadsCompanion;

    const uint32_t n = v->slices;
    const uint32_t wide = (r->layout & 0x2000) ? 1 : 0;
    uint32_t dim = 0, code = 0;
    uint32_t width = r->width, height = r->height;
    // Picks the dimension field and the view's own code together; two or more slices choose the
    // array form. A 2D view of one slice gets 2 and 3, one of six slices 6 and 8, or 6 and 9 when
    // it reads the companion.
    switch (v->dimension) {
    case kResKindBuffer:
        dim = 0, code = 1;
        width = v->elementCount;
        break;
    case kResKind1D:
        dim = n < 2 ? 1 : 5, code = n < 2 ? 2 : 7;
        break;
    case kResKind2D:
        dim = n < 2 ? 2 : 6;
        code = n < 2 ? (readsCompanion ? 4 : 3) : (readsCompanion ? 9 : 8);
        t2 |= wide << 12;
        break;
    case kResKindVolume:
        dim = 3, code = 5;
        break;
    case kResKindCube:
        dim = n < 2 ? 4 : 7, code = n < 2 ? 6 : 10;
        t3 |= wide << 20;
        break;
    default:
        break;
    }
    t0 |= dim << 27;
    // Here bits 0 to 3 of the flags hold this code, whereas target views keep multisample, format
    // class and normalisation kind in them.
    flags |= code & 0xF;

    if (device->options.QxGDW_XRGBPacking) {
        const uint32_t packing = fmtCompressionMode(r);
        t3 |= (packing ? 1u << 15 : 0) | (packing == 2 ? 1u << 16 : 0);
    }
    if (s.stateWord & kSubStateInitialClear) {
        t3 |= 1u << 18;
        if (chip == kCilChip14)
            t3 |= 1u << 15;
    }
    if (!Tiled(r)) {
        t0 |= 1u << 31;
        t3 |= (s.pitch / 64) & 0x1FFF;
    }
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    const uint32_t slice = v->firstSubresource / mips, level = v->firstSubresource % mips;
    // The slice number is split over two words: slice 300 is 2 x 128 + 44, so 2 goes here and 44
    // into the top bits of the fourth word.
    t0 |= ((slice >> 7) & 3) << 18;
    t3 |= (slice & 0x7F) << 25 | (level & 0xF) << 21;
    t2 |= (r->arraySize & 0x7F) << 14;
    // The array size is split as well: for 300 the low seven bits, 44, went in above, and the
    // remaining 256 becomes 0x800 here beside the slice count. A volume stores its depth instead.
    t2 |= (v->dimension == kResKindVolume ? r->depth - f : n | (r->arraySize & ~0x7Fu) * 8) & 0xFFF;
    t2 |= ((v->levels ? v->levels - 1 : 0) & 0xF) << 26;

    if (v->dimension == kResKindBuffer) {
        const uint32_t count = v->elementCount;
        // The upper half counts steps of 16384. With f at 0, 20000 elements give 1 in the upper
        // half on each chip; the lower half is the remainder 3616 on chip 14 and the low 16 bits,
        // 20000, on the others.
        if (chip == kCilChip14)
            t1 = ((count - f) & 0x3FFF) | ((count / 16384 - f) & 0x3FFF) << 16;
        else
            t1 = ((count - f) & 0xFFFF) | (((count - f) / 16384) & 0xFFFF) << 16;
        // Replaces the low 13 bits, which a linear resource had filled with its pitch, by 16 times
        // the element's bits: 512 for 32-bit elements.
        if (count > 8192 && (chip == kCilChip14 || chip == kCilChip16))
            t3 = (t3 & ~0x1FFFu) | ((fmtBitsPerElement(v->format) * 16) & 0x1FFF);
    } else {
        t1 = ((width - f) & 0xFFFF) | ((height - f) & 0xFFFF) << 16;
    }
    if (r->mipCount > 1)
        t0 |= 1u << 30;
    if (f)
        t2 |= 1u << 31;

    const bool stencil = r->usage & kResUsageStencil, depth = r->usage & kResUsageDepth;
    // Bits 13 and 14 depend on what is read: depth without stencil through a companion sets bit 14
    // alone, stencil sets both. On chip 14 stencil does so just when the companion is read.
    if (!stencil && depth && readsCompanion) {
        t3 = (t3 | 1u << 14) & ~(1u << 13);
        flags |= kCilViewFlagDepthRead;
    } else if (stencil && (chip != kCilChip14 || readsCompanion)) {
        t3 |= 3u << 13;
        flags |= kCilViewFlagDepthRead;
    }

    // The four words were gathered in locals and are stored in one place after the clear, since
    // later steps still changed bits set by earlier ones.
    uint32_t *words = &v->Word(0);
    std::memset(words + 13, 0, (kCilShaderResourceViewWords - 13) * 4);
    words[13] = flags;
    words[kCilSrvLength] = 4;
    words[22] = t0;
    words[23] = t1;
    words[24] = t2;
    words[25] = t3;
    return S_OK;
}
