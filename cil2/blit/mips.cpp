// Mip generation (one 3D-engine pass per level for tiled two-dimensional
// textures with a filtering request, one blit per level and slice
// otherwise) and the box-filter check of texture copies.
#include <cstring>

#include "blit/blit_private.h"
#include "clear/clear.h"
#include "cm/cm.h"
#include "pass/pass.h"
#include "surface/surface.h"
#include "view/view.h"

namespace
{

// Fills the smaller levels of a view, each from the level before it, and judges whether an
// existing chain looks box-filtered. resGenerateMips validates the request, decompresses
// multisampled source levels and picks a path; the pass path hands the levels it cannot draw to
// the blit path. On the checking side, resUpdateBoxFilterState keeps its verdict in the
// destination's state bits and asks resIsBoxFilteredChain for a new one, which compares averaged
// samples of one level with plain samples of the next on a shared grid.
uint32_t PassMode(const __CilDevice *device)
{
    const uint32_t c = device->clientCode;
    return c == 0x40000 || c == 0x90000 || c == 0x90001 ? 52 : 53;
}

void Reg(uint32_t **at, uint32_t header, uint32_t value)
{
    *(*at)++ = header;
    *(*at)++ = value;
}

// Level m of the view's slice s.
uint32_t LevelSub(const CilResource *r, const CilView *v, uint32_t level, uint32_t slice)
{
    // The levels of one slice are consecutive, so the next slice is a whole chain of the resource
    // away, not the view's level count: with 9 mips, level 2 of slice 1 is the first sub-resource
    // plus 11.
    const uint32_t mips = r->mipCount ? r->mipCount : 1;
    return v->firstSubresource + level + slice * mips;
}

// True as soon as either side is down to one texel, so 64 x 1 counts as well as 1 x 1.
bool OneTexel(const CilSubresource &s)
{
    return s.width <= 1 || s.height <= 1;
}

// The columns are format, tolerances, shifts, widths and alpha tolerance. Tolerances are in units
// of the sampled channel value, so a 4-bit channel allows 2 where an 8-bit one allows 16 or more.
constexpr CilBoxFilterRecord kBoxRecords[] = {
    {24, {16, 16, 16, 16}, {0, 0, 0, 0}, {8, 8, 8, 8}, 16},
    {65, {16, 16, 16, 16}, {0, 0, 0, 0}, {8, 8, 8, 8}, 16},
    {69, {32, 32, 32, 32}, {16, 8, 0, 24}, {8, 8, 8, 8}, 32},
    {70, {10, 20, 10, 64}, {11, 5, 0, 0}, {5, 6, 5, 8}, 64},
    {72, {10, 20, 10, 64}, {11, 5, 0, 0}, {5, 6, 5, 8}, 64},
    {74, {32, 32, 32, 32}, {16, 8, 0, 24}, {8, 8, 8, 8}, 32},
    {80, {64, 64, 64, 64}, {16, 8, 0, 24}, {8, 8, 8, 8}, 64},
    {81, {64, 64, 64, 0}, {16, 8, 0, 24}, {8, 8, 8, 1}, 256},
    {82, {4, 8, 4, 0}, {11, 5, 0, 0}, {5, 6, 5, 1}, 256},
    {83, {4, 4, 4, 0}, {10, 5, 0, 15}, {5, 5, 5, 1}, 256},
    {84, {4, 4, 4, 0}, {10, 5, 0, 15}, {5, 5, 5, 1}, 0},
    {85, {2, 2, 2, 2}, {8, 4, 0, 12}, {4, 4, 4, 4}, 2},
    {89, {2, 2, 2, 2}, {0, 0, 0, 4}, {4, 4, 4, 4}, 2},
    {91, {32, 32, 32, 32}, {16, 8, 0, 24}, {8, 8, 8, 8}, 32},
    {92, {10, 20, 10, 64}, {11, 5, 0, 0}, {5, 6, 5, 8}, 64},
};

// Alpha has its own column and the array's fourth entry stays unread. 256 is more than two fields
// of at most 8 bits can differ by, so it takes alpha out of the comparison, while 0 makes a
// one-bit alpha match exactly.
uint32_t Tolerance(const CilBoxFilterRecord *rec, uint32_t c)
{
    return c == 3 ? rec->alphaTolerance : rec->tolerance[c];
}

uint32_t Field(uint32_t value, uint32_t shift, uint32_t width)
{
    // A width of 32 takes the plain shift, since 1u << 32 is undefined.
    return width >= 32 ? value >> shift : (value >> shift) & ((1u << width) - 1);
}

uint32_t ReadElement(const uint8_t *p, uint32_t bits)
{
    switch (bits) {
    case 8:
        return p[0];
    case 16:
        return uint32_t(p[0] | p[1] << 8);
    case 24:
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
    case 32:
        // The top byte is widened before its shift, which would otherwise reach the sign bit of an
        // int.
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    default:
        return 0;
    }
}

// The two 5-6-5 endpoints of a block, the larger first.
void Endpoints(const uint8_t *block, uint32_t out[2])
{
    out[0] = uint32_t(block[0] | block[1] << 8);
    out[1] = uint32_t(block[2] | block[3] << 8);
    // Sorting lets several blocks be averaged larger with larger, whichever way round each stored
    // its pair. The endpoints compare as whole numbers, so red, in the top bits, decides first.
    if (out[0] < out[1]) {
        const uint32_t t = out[0];
        out[0] = out[1], out[1] = t;
    }
}

} // namespace

// The result points into the constant table and is not to be freed. Null means the format has no
// record, which resIsBoxFilteredChain turns into a 0.
const CilBoxFilterRecord *fmtBoxFilterRecord(uint32_t format)
{
    for (const CilBoxFilterRecord &r : kBoxRecords)
        if (r.format == format)
            return &r;
    return nullptr;
}

HRESULT resGenerateMips(__CilDevice *device, const CilMipRequest *request)
{
    if (!request || !request->view || !request->view->resource)
        return E_FAIL;
    const CilView *v = request->view;
    CilResource *r = v->resource;
    // The last level of the last slice has the highest index the paths will use, so this one test
    // bounds them all. Zero slices count as one: 9 levels from sub-resource 0 need index 8 to
    // exist.
    if (!r->subresources || v->levels == 0 || LevelSub(r, v, v->levels - 1, v->slices ? v->slices - 1 : 0) >=
                                                  r->subresourceCount)
        return E_FAIL;
    // Only the view's first level needs this in each slice, because the levels after it are
    // overwritten below.
    if (r->colorSide && r->colorSide->msaaCompanion)
        for (uint32_t s = 0; s < (v->slices ? v->slices : 1); ++s)
            resDecompress(r, device, LevelSub(r, v, 0, s), 0);
    const CilSubresource &top = r->subresources[v->firstSubresource];
    const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
    // Whatever fails one of these tests goes to the blits. An 8-bit texture qualifies only with a
    // side of one texel, and then the pass loop hands over at its first level, so its mips come
    // from blits either way.
    const bool byPass = (request->filter == 2 || request->filter == 3) && (r->layout & kResLayoutTiled) &&
                        v->dimension != kResKindVolume && (r->bitsPerElement != 8 || OneTexel(top)) &&
                        !((r->format == 83 || r->format == 84) && (chipFlags & 0x300)) && r->format != 150 &&
                        r->format != 151;
    return byPass ? resGenerateMipsByPass(device, request) : resGenerateMipsByBlt(device, request);
}

// Relies on the checks of resGenerateMips and does not repeat them. All passes go into a single
// reservation: setup words once per level, then a colour target and a closing command for each
// slice.
HRESULT resGenerateMipsByPass(__CilDevice *device, const CilMipRequest *request)
{
    const CilView *v = request->view;
    CilResource *r = v->resource;
    const uint32_t count = v->levels, slices = v->slices ? v->slices : 1;
    // A single level leaves nothing to fill, and leaving here also keeps count - 1 from wrapping
    // when the view has no levels.
    if (count < 2)
        return S_OK;
    const bool chip14 = cilDeviceChipCode(device) == 14;
    // Held while the commands are written; every later way out has to drop it again, the failed
    // reservation included.
    resAddBindRef(r, 1);
    // Words are written through the cursor without a bounds check, so this sum has to cover the
    // longest sequence. For 9 levels and one slice it starts at 8 * (24 + 55) + 185 = 817, and
    // chip 14 adds 24. A command added to the loops must be counted here.
    uint32_t dwords = (count - 1) * (slices * 24 + 55) + 185;
    if (chip14)
        dwords += slices * (count - 1) * 3;
    // The pass helpers' own words per level and slice.
    dwords += (count - 1) * (slices * kEngPassColorTargetDwords + kEngCacheFlushDwords) + kEngPassStateDwords +
              kCilBatchStartDwords + kResReferenceDwords;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = dwords;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(device->cm, &space)) || !start) {
        resAddBindRef(r, 0);
        return E_FAIL;
    }
    uint32_t *at = start;
    if (device->options.QxGDW_FlushPipePerDraw)
        cilWriteBatchStart(device, &at);
    CilReferenceAllRequest all = {device, v->firstSubresource, 0, &at};
    resReferenceAllAllocations(&all, r, device);
    Reg(&at, 0x24000000, PassMode(device));
    Reg(&at, 0x24001404, 0);
    // count stands for no hand-over. A break in the loop sets at most count - 2, which the test
    // after the commit tells apart.
    uint32_t handOver = count;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        // Slice 0 supplies the sizes for all slices of a level.
        const CilSubresource &level = r->subresources[LevelSub(r, v, i, 0)];
        if (OneTexel(level)) {
            handOver = i;
            break;
        }
        const CilSubresource &next = r->subresources[LevelSub(r, v, i + 1, 0)];
        Reg(&at, 0x24001400, 3);
        Reg(&at, 0x24001C00, 0x8060);
        engEmitSyncPoint(device, &at);
        *at++ = 0x54001408;
        *at++ = 0x54001803;
        Reg(&at, 0x24001814, 0x30);
        Reg(&at, 0x24001800, 14);
        Reg(&at, 0x24001804, 0xFFFF);
        *at++ = 0x54001804;
        *at++ = 0x54001808;
        *at++ = 0x54001C03;
        Reg(&at, 0x24001C10, 0);
        Reg(&at, 0x24001C04, 0);
        *at++ = 0x54001C04;
        uint32_t mode = 0;
        if (chip14) {
            // Runs before the mode word is composed, because bit 27 of that word carries the low
            // bit of this result.
            mode = resSyncClearModeC14(device, r, LevelSub(r, v, i + 1, 0), &at);
            if (mode != device->fastClearMode)
                *at++ = 0x54005803;
        }
        uint32_t modeWord = 0x1B;
        if (device->options.QxGDW_DisableD4SmallTrianglePerfFix)
            modeWord |= 0x40000000;
        if (chip14)
            modeWord |= (mode & 1) << 27;
        Reg(&at, 0x24005804, modeWord);
        // Height sits in the upper half and width in the lower, 13 bits each: a 128 x 128 target
        // gives 0x00800080.
        Reg(&at, 0x24001408, ((next.height << 16) & 0x1FFFFFFF) | (next.width & 0x1FFF));
        for (uint32_t s = 0; s < slices; ++s) {
            const uint32_t to = LevelSub(r, v, i + 1, s);
            CilPassTargetRequest target = {r, to, 0, nullptr, 0};
            engEmitPassColorTarget(device, &target, &at);
            if (chip14) {
                // The mode belongs to a sub-resource, so it is synchronised again for each slice
                // and its bit written before that slice's closing command.
                const uint32_t m = resSyncClearModeC14(device, r, to, &at);
                Reg(&at, 0x24005804, 0x1B | (m & 1) << 27);
            }
            *at++ = 0xD4401001;
        }
        // The next turn of the loop reads the level just drawn, so the flush has to come between
        // the two.
        engEmitCacheFlushMask(device, 12, &at);
    }
    engEmitPassState(1, device, &at);
    // Commits the words really written, which may be fewer than were reserved.
    cmCommit(device->cm, 0, static_cast<uint32_t>(at - start));
    resAddBindRef(r, 0);
    resFinishPass(device);
    // The blits follow the commit, because their first source may be a level the passes drew. For
    // 256 x 4 with 9 levels, the passes fill 128 x 2 and 64 x 1, then stop at level 2; the tail
    // view starts there with 7 levels, its first one serving as source only.
    if (handOver < count - 1) {
        CilView tail = *v;
        tail.firstSubresource = LevelSub(r, v, handOver, 0);
        tail.levels = count - handOver;
        CilMipRequest rest = {&tail, request->filter};
        return resGenerateMipsByBlt(device, &rest);
    }
    return S_OK;
}

// Works from the first level down, since each blit reads what the previous level's blits wrote. It
// serves whole requests as well as the tail of the pass path.
HRESULT resGenerateMipsByBlt(__CilDevice *device, const CilMipRequest *request)
{
    const CilView *v = request->view;
    CilResource *r = v->resource;
    const uint32_t slices = v->slices ? v->slices : 1;
    const bool volume = r->kind == kResKindVolume;
    // A view format of 0 falls back to the resource's own.
    uint32_t format = v->format ? v->format : r->format;
    // The substitute is used for both sides of the blit: code 31, for instance, is read and
    // written as 30.
    if (r->layout & kResLayoutSrgb)
        format = bltSubstitute(format);
    for (uint32_t i = 0; i + 1 < v->levels; ++i) {
        // The layers of a volume lie inside one sub-resource, so the slice loop runs once and the
        // depth loop below takes over.
        for (uint32_t s = 0; s < (volume ? 1 : slices); ++s) {
            const uint32_t from = LevelSub(r, v, i, s), to = LevelSub(r, v, i + 1, s);
            const CilSubresource &a = r->subresources[from], &b = r->subresources[to];
            // The smaller level decides the number of blits: a target 4 deep takes four, and a
            // depth of 0 counts as one.
            const uint32_t depth = volume && b.depth ? b.depth : 1;
            for (uint32_t j = 0; j < depth; ++j) {
                CilBltArgs d = {};
                d.srcResource = d.dstResource = r;
                d.srcSubresource = from, d.dstSubresource = to;
                const int32_t src[6] = {0, 0, int32_t(a.width), int32_t(a.height), 0, 1};
                const int32_t dst[6] = {0, 0, int32_t(b.width), int32_t(b.height), 0, 1};
                std::memcpy(d.srcBox, src, sizeof src);
                std::memcpy(d.dstBox, dst, sizeof dst);
                // Only filter 1 asks for point sampling; any other value leaves it off.
                d.pointFilter = request->filter == 1 ? 1 : 0;
                d.flags = kBltMipLevel | (volume ? uint32_t(kEngBltVolumeSlice) : 0);
                d.srcFormat = d.dstFormat = format;
                d.srcSlice = d.dstSlice = j;
                cilEmit3DBlt(device, &d, nullptr);
            }
        }
    }
    return S_OK;
}

// ---- The box-filter check ----------------------------------------------------------

uint32_t resIsWholeTextureCopy(const CilTexBltRecord *t)
{
    if (!t || !t->source || !t->destination)
        return 0;
    const CilResource *s = t->source, *d = t->destination;
    if (d->kind == kResKindCube || s->mipCount != d->mipCount || s->format != d->format || s->width != d->width ||
        s->height != d->height)
        return 0;
    // The rectangle must span the full top level, 0, 0, 256, 256 for a 256 x 256 texture, and land
    // at the origin.
    const bool whole = t->dstX == 0 && t->dstY == 0 && t->srcRect[0] == 0 && t->srcRect[1] == 0 &&
                       t->srcRect[2] == int32_t(s->width) && t->srcRect[3] == int32_t(s->height);
    return whole ? 1u : 0u;
}

// Returns 1 when d counts as box-filtered. One state bit asks for a check and the other holds the
// verdict; a check clears the request, so later calls return the stored verdict without reading
// texels again.
uint32_t resUpdateBoxFilterState(CilResource *s, CilResource *d, __CilDevice *device)
{
    if (!s || !d)
        return 0;
    constexpr uint32_t both = kResStateBoxFiltered | kResStateBoxFilterCheck;
    // These formats answer 0 and leave both bits as they were, unlike the volume and cube cases
    // below, which clear them.
    switch (d->format) {
    case 31:
    case 37:
    case 69:
    case 90:
    case 91:
    case 106:
    case 107:
        return 0;
    default:
        break;
    }
    if (d->kind == kResKindVolume) {
        d->state &= ~both;
        return 0;
    }
    // Such a texture has no supplied chain to doubt. The test stands before the cube test, so a
    // cube with one level answers 1, but after the volume test, so a volume never does.
    if ((d->layout & kResLayoutAutoMips) || d->mipCount <= 1) {
        d->state = (d->state | kResStateBoxFiltered) & ~kResStateBoxFilterCheck;
        return 1;
    }
    if (d->kind == kResKindCube) {
        d->state &= ~both;
        return 0;
    }
    if (!(d->state & kResStateBoxFilterCheck))
        return d->state & kResStateBoxFiltered ? 1 : 0;
    // A check requested while the verdict is already set ends in 0 and drops the verdict. A source
    // that cannot be locked also gets 0, because the samples are read through CPU locks.
    if ((d->state & kResStateBoxFiltered) || (s->state & kResStateNotLockable)) {
        d->state &= ~both;
        return 0;
    }
    // The texels read are those of the source, while the verdict is stored in the destination.
    const uint32_t answer = resIsBoxFilteredChain(device, s);
    d->state = (d->state & ~both) | (answer ? uint32_t(kResStateBoxFiltered) : 0u);
    return answer;
}

// Writes four channel values per point to grid[row * n + column], so the caller provides n * n
// entries, at most 16. E_INVALIDARG covers a level too small for the grid and E_FAIL a failed
// lock; ComparePairs treats the two differently for the smaller level.
HRESULT resSampleLevelGrid(__CilDevice *device, uint32_t (*grid)[4], CilResource *t, uint32_t level, uint32_t n,
                           uint32_t averaged, const CilBoxFilterRecord *rec)
{
    if (!t || !t->subresources || level >= t->subresourceCount || n == 0 || n > 4 || !rec)
        return E_INVALIDARG;
    const CilSubresource &sub = t->subresources[level];
    const bool bc = t->layout & kResLayoutBlockCompressed;
    // Sizes kept in blocks are brought to texels here, so 64 blocks become 256 and the limits
    // below hold for both kinds.
    const uint32_t units = t->state & kResStateBlockUnits ? 4 : 1;
    const uint32_t w = sub.width * (bc ? units : 1), h = sub.height * (bc ? units : 1);
    if (bc) {
        // Block-compressed levels work only with n = 4, and averaging needs 16 texels a side,
        // which is four blocks.
        if (w < n || h < n || n < 4 || (averaged && (w < 16 || h < 16)))
            return E_INVALIDARG;
    } else if (w < n || h < n || (averaged && (w < 2 * n || h < 2 * n))) {
        return E_INVALIDARG;
    }
    void *address = nullptr;
    uint32_t pitch = 0;
    CilLockRequest lock = {t, level, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
    if (FAILED(resLockSubresource(device, &lock)) || !address)
        return E_FAIL;
    const uint8_t *base = static_cast<const uint8_t *>(address);
    // Dividing by n + 1 keeps the points inside the level. Averaging halves the step and doubles
    // the truncated position later, so both levels of a pair meet at the same place: with n = 4, a
    // 256-wide level steps 25.6, truncates to 25 and reads texels 50 and 51, while the 128-wide
    // level below it reads texel 25.
    const float stepX = float(w) / float(n + 1) / (averaged ? 2.0f : 1.0f);
    const float stepY = float(h) / float(n + 1) / (averaged ? 2.0f : 1.0f);
    const uint32_t bits = t->bitsPerElement;
    for (uint32_t yi = 1; yi <= n; ++yi) {
        for (uint32_t xi = 1; xi <= n; ++xi) {
            uint32_t x = uint32_t(stepX * float(xi)), y = uint32_t(stepY * float(yi));
            uint32_t *out = grid[(yi - 1) * n + (xi - 1)];
            out[0] = out[1] = out[2] = out[3] = 0;
            if (bc) {
                // Snapping to a block corner comes before the doubling, so one block faces the 2 x
                // 2 blocks above it: 25 becomes 24, which is block 6 in the smaller level and,
                // doubled to 48, blocks 12 and 13 in the larger.
                x &= ~3u, y &= ~3u;
                if (averaged)
                    x *= 2, y *= 2;
                // Blocks of format 70 are 8 bytes and begin with the endpoints; the others are 16
                // bytes with the endpoints at byte 8.
                const uint32_t blockBytes = t->format == 70 ? 8 : 16, colour = t->format == 70 ? 0 : 8;
                auto block = [&](uint32_t bx, uint32_t by) {
                    // A neighbour past the edge falls back to the group's first block. Rounding up
                    // counts a partial block, so a width of 18 has five.
                    bx = bx / 4 < (w + 3) / 4 ? bx : x;
                    by = by / 4 < (h + 3) / 4 ? by : y;
                    return base + (by / 4) * pitch + (bx / 4) * blockBytes + colour;
                };
                uint32_t ends[2][3] = {};
                const uint32_t count = averaged ? 4 : 1;
                for (uint32_t k = 0; k < count; ++k) {
                    uint32_t e[2];
                    Endpoints(block(x + (k & 1) * 4, y + (k >> 1) * 4), e);
                    for (int side = 0; side < 2; ++side)
                        for (uint32_t c = 0; c < 3; ++c)
                            ends[side][c] += Field(e[side], rec->shift[c], rec->width[c]);
                }
                // The value is the sum of both averaged endpoints, so a 5-bit channel reaches 62
                // and the tolerances of these formats apply to that scale. Alpha stays 0 and
                // always matches.
                for (uint32_t c = 0; c < 3; ++c)
                    out[c] = ends[0][c] / count + ends[1][c] / count;
            } else {
                if (averaged)
                    x *= 2, y *= 2;
                const uint32_t bytes = (bits + 7) / 8;
                const uint32_t count = averaged ? 4 : 1;
                uint32_t sum[4] = {};
                for (uint32_t k = 0; k < count; ++k) {
                    // Neighbours are held to the last column and row, so the average never reads
                    // beyond the level.
                    const uint32_t ex = x + (k & 1) < w ? x + (k & 1) : w - 1;
                    const uint32_t ey = y + (k >> 1) < h ? y + (k >> 1) : h - 1;
                    const uint32_t e = ReadElement(base + ey * pitch + ex * bytes, bits);
                    for (uint32_t c = 0; c < 4; ++c)
                        sum[c] += Field(e, rec->shift[c], rec->width[c]);
                }
                for (uint32_t c = 0; c < 4; ++c)
                    out[c] = sum[c] / count;
            }
        }
    }
    CilUnlockRequest unlock = {t, level, 0};
    resUnlockSubresource(device, &unlock);
    return S_OK;
}

namespace
{

// The pair walk of the box-filter check; hold(level) keeps that level
// locked (and lets the one held before go).
template <typename Hold>
uint32_t ComparePairs(__CilDevice *device, CilResource *t, const CilBoxFilterRecord *rec, uint32_t m, uint32_t n,
                      Hold &hold)
{
    uint32_t a[16][4], b[16][4];
    for (uint32_t level = 0; level + 1 < m; ++level) {
        // A grid under 3 x 3 is accepted unsampled. In chains of more than six levels the smallest
        // are left out: with nine, the walk ends at level 5 after five pairs.
        if (n < 3 || (m > 6 && m - level < 5))
            return 1;
        if (resSampleLevelGrid(device, a, t, level, n, 1, rec) != S_OK)
            return 0;
        // Comes before the sample, whose own lock then nests inside the held one. It also releases
        // the larger level, which has just been read for the last time.
        hold(level + 1);
        const HRESULT hr = resSampleLevelGrid(device, b, t, level + 1, n, 0, rec);
        // Bad arguments, unlike a failed lock, end the walk with a yes, as the pairs before this
        // one have passed.
        if (hr == E_INVALIDARG)
            return 1;
        if (hr != S_OK)
            return 0;
        // A known test pattern that is not box-filtered.
        auto is = [](const uint32_t *s, uint32_t r, uint32_t g, uint32_t bl) {
            return s[0] == r && s[1] == g && s[2] == bl;
        };
        if (n * n > 6 && is(a[0], 35, 73, 35) && is(a[5], 36, 74, 37) && is(b[0], 33, 68, 33) &&
            is(b[6], 34, 69, 34))
            return 0;
        // Counted afresh for each pair, and a point counts once however many channels differ. With
        // n = 4, three bad points of 16 pass and the fourth rejects the chain.
        uint32_t mismatches = 0;
        for (uint32_t p = 0; p < n * n; ++p) {
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t d = a[p][c] > b[p][c] ? a[p][c] - b[p][c] : b[p][c] - a[p][c];
                if (d > Tolerance(rec, c)) {
                    ++mismatches;
                    break;
                }
            }
            if (mismatches >= n)
                return 0;
        }
    }
    return 1;
}

} // namespace

uint32_t resIsBoxFilteredChain(__CilDevice *device, CilResource *t)
{
    const CilBoxFilterRecord *rec = t ? fmtBoxFilterRecord(t->format) : nullptr;
    if (!rec)
        return 0;
    const uint32_t m = t->mipCount ? t->mipCount : 1;
    if (m == 1)
        return 1;
    uint32_t n = 4;
    // The grid shrinks to a narrow top level, so a width of 3 gives n = 3, and a width of 2 gives
    // n = 2, which ComparePairs accepts unsampled. Block-compressed textures keep 4, the only size
    // their sampling takes.
    if (!(t->layout & kResLayoutBlockCompressed)) {
        if (t->width < n)
            n = t->width;
        if (t->height < n)
            n = t->height;
    }
    // The smaller level of each pair stays locked until the next pair has
    // read it again: a level the CPU reads through its staging copy is
    // staged once.
    uint32_t held = m;
    // The value m, one past the last level, means that nothing is held. A failed lock leaves it
    // so, and the next call then unlocks nothing.
    auto hold = [&](uint32_t level) {
        if (held < m) {
            CilUnlockRequest unlock = {t, held, 0};
            resUnlockSubresource(device, &unlock);
        }
        held = m;
        void *address = nullptr;
        uint32_t pitch = 0;
        CilLockRequest lock = {t, level, kResLockReadOnly, nullptr, &address, &pitch, nullptr};
        if (level < m && SUCCEEDED(resLockSubresource(device, &lock)))
            held = level;
    };
    const uint32_t answer = ComparePairs(device, t, rec, m, n, hold);
    // ComparePairs returns from several places with a level still held; this call releases it for
    // all of them.
    hold(m);
    return answer;
}
