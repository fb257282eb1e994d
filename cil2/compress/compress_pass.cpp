// The compression draw: its block and the pass over one level.
#include "compress/compress_pass.h"

#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "device/device.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "resource/record.h"
#include "resource/tile.h"
#include "surface/surface.h"
#include "upload/upload.h"
#include "view/view.h"

namespace
{

// A run puts its first count words at index first of the block. The array holds 17 words because
// the longest run, at 255, needs them; indices outside the runs stay 0 until a fence or a pass
// fills them.
struct CompressRun {
    uint16_t first;
    uint8_t count;
    uint32_t words[17];
};

// The words of the block that are not 0 (the fence blocks apart).
constexpr CompressRun kCompressRuns[] = {
    {0, 2, {0x5400280E, 0x54003406}},
    {7, 1, {0x41440023}},
    {50, 7, {0x24000000, 0x4, 0x24005C14, 0x13000, 0x24005DE0, 0x100, 0x24005C10}},
    {58, 1, {0x24005C40}},
    {60, 5, {0x24005C44, 0xC, 0x24005C20, 0x08100806, 0x56002820}},
    {67, 1, {0x24005CC0}},
    {69, 1, {0x24005D00}},
    {71, 3, {0x24005D40, 0x8014, 0x24005D60}},
    {75, 7, {0x24002910, 0x80000000, 0x24002920, 0x08208300, 0x24002928, 0x100, 0x24002948}},
    {83, 3, {0x24002914, 0x80000001, 0x24002A50}},
    {87, 3, {0x24002914, 0x1, 0x24002900}},
    {91, 1, {0x24002D38}},
    {93, 1, {0x24002D40}},
    {95, 5, {0x24002C00, 0x80000000, 0x24032CB8, 0x23222120, 0x80002524}},
    {102, 5, {0x24003400, 0x80000000, 0x24003410, 0x04148300, 0x24003418}},
    {108, 1, {0x240034A0}},
    {110, 1, {0x24003438}},
    {214, 1, {0x24000C00}},
    {216, 1, {0x24000C40}},
    {218, 1, {0x24000C80}},
    {220, 1, {0x24000CC0}},
    {222, 6, {0x24030EB0, 0x3, 0x3, 0x1, 0x1, 0x24000E00}},
    {229, 1, {0x24000E40}},
    {231, 1, {0x24001028}},
    {233, 1, {0x24000D00}},
    {235, 7, {0x24000D40, 0x3F800000, 0x24000E80, 0x00040401, 0x24000E84, 0x181, 0x24000D80}},
    {243, 1, {0x24000DC0}},
    {245, 1, {0x24000EF0}},
    {247, 3, {0x24000E94, 0x1C0, 0x24000E98}},
    {251, 3, {0x24001000, 0x100, 0x24001004}},
    {255,
     17,
     {0x24001008, 0xFFFFFFFF, 0x2400100C, 0x80008000, 0x24001400, 0x4020, 0x2400143C, 0x88888888, 0x24001800,
      0xC0, 0x24001804, 0xFFFF, 0x24001834, 0x88888888, 0x54001408, 0x54001803, 0x24001814}},
    {273, 4, {0x54001804, 0x24001C00, 0x004E2000, 0x24001C04}},
    {278, 3, {0x24001C4C, 0x88888888, 0x24001C50}},
    {282, 1, {0x24001C54}},
    {284, 3, {0x54001808, 0x54001C03, 0x24001C20}},
    {288, 1, {0x2400587C}},
    {290, 1, {0x2400589C}},
    {292, 1, {0x240059E4}},
    {294, 1, {0x240059C4}},
    {297, 1, {0x24001C10}},
    {299, 1, {0x24001C40}},
    {301, 6, {0x54001C04, 0x24002000, 0x1, 0x24002004, 0x0001AE22, 0x24002084}},
    {308,
     14,
     {0x24002088, 0x88888888, 0x24002400, 0x1000, 0x24002404, 0x1000, 0x24002444, 0x88888888, 0x24004400,
      0x12410000, 0x24004404, 0x08140600, 0x24034550, 0x200}},
    {323, 1, {0xFFC00}},
    {330, 5, {0x24004408, 0x4000, 0x24004448, 0x18, 0x24004750}},
    {336, 1, {0x55004802}},
    {338, 1, {0x24034450}},
    {343, 5, {0x24004880, 0x4, 0x24005400, 0x00020020, 0x24005410}},
    {351, 3, {0x24005800, 0x2, 0x24005804}},
    {355, 3, {0x24005808, 0x2001, 0x2400581C}},
    {359, 3, {0x24005868, 0x800000, 0x2400586C}},
    {363, 2, {0x240759A4, 0x3C01}},
    {377, 3, {0x24005A18, 0x88888888, kCilCompressDrawWord}},
    {381, 2, {0x6, 0x1}},
    {387, 1, {0x54005803}},
    {393,
     11,
     {0x5400280E, 0x54003406, 0x54001408, 0x54001803, 0x54001808, 0x54001C03, 0x24000000, 0x3C, 0x54001C04,
      0x54001804, 0x55004802}},
    {405, 1, {0x54005C01}},
};

// An engine fence block with the wait values of a fresh fence table.
void CompressFence(uint32_t *at, uint32_t engine)
{
    // Five words, with the engine number in bits 16 to 20 of the third: engine 7 gives 0x55270004
    // and engine 8 gives 0x55280004.
    at[0] = 0x55000008;
    at[1] = 0;
    at[2] = 0x55200004 | (engine & 31) << 16;
    at[3] = 0;
    at[4] = 0x18040000;
}

uint32_t FloatBits(float f)
{
    // Copying the bytes keeps the float's bit pattern, where a cast would convert the value: 1.0f
    // becomes 0x3F800000, not 1.
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

void Half(uint32_t *block, uint32_t half, uint32_t value)
{
    // The index counts 16-bit halves, with odd ones in the upper part: half 457 is the upper half
    // of word 228, and halves 492 and 493 share word 246. The neighbouring half is preserved.
    uint32_t &w = block[half / 2];
    if (half & 1)
        w = (w & 0xFFFFu) | (value & 0xFFFFu) << 16;
    else
        w = (w & 0xFFFF0000u) | (value & 0xFFFFu);
}

__SvcAllocation *Svc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

const CilAllocRecord *LevelRecord(const CilResource *r, uint32_t subresource)
{
    // The state word says which allocation record holds the sub-resource; an index past the table
    // falls back to record 0. The caller must have checked the sub-resource number and that the
    // record table exists, as cilCompressLevel does.
    const uint32_t index = (r->subresources[subresource].stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    return &r->allocRecords[index < r->allocRecordCount ? index : 0];
}

// The quad over the whole target: two triangles of (x, y, z, u, v).
void SetQuad(uint32_t *block)
{
    static constexpr float kQuad[6][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0},  {-1, -1, 0, 0, 1},
                                          {1, 1, 0, 1, 0},  {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}};
    // Six vertices of five floats fill 30 consecutive words from kCilCompressQuadWord on.
    for (uint32_t v = 0; v < 6; ++v)
        for (uint32_t c = 0; c < 5; ++c)
            block[kCilCompressQuadWord + 5 * v + c] = FloatBits(kQuad[v][c]);
    // These four edits touch single fields and keep the rest of each word. With the template's
    // runs the words come out unchanged, for example 0x08100806 in word 63 and 0x80002524 in word
    // 99.
    block[63] = (block[63] & ~0x6F0000u) | 0x100000u;
    block[321] &= ~0xF0u;
    block[313] &= ~0x400u;
    block[99] &= ~0x2F0000u;
}

// The pitch field of a target: pitch / 64, or a tiled level's width in
// elements (its tiles across times the tile width).
uint32_t PitchField(const CilResource *r, const CilSubresource *s)
{
    // A linear level counts its pitch in units of 64, so 1024 is stored as 16. A tiled one
    // multiplies instead: 4 tiles across with a log2 tile width of 5 give 128. Both are cut to 13
    // bits.
    if (!(r->layout & kResLayoutTiled))
        return (s->pitch / 64) & 0x1FFF;
    CilTileLog2 tile;
    // When no tile size is found for the element size, the field is 0 and the pass still goes on.
    if (!resTileLog2(r->bitsPerElement, r, &tile))
        return 0;
    return (s->tilesAcross << tile.width) & 0x1FFF;
}

// The companion's level as the draw's only target.
void SetTarget(uint32_t *block, const CilResource *companion, uint32_t subresource)
{
    const uint32_t format = cilCompressTargetFormat(companion->format);
    // Only bits 14 to 18 of word 105 depend on the format. From the template's 0x04148300, format
    // 3 makes 0x04158300 and 112 makes 0x04154300; other formats keep the template's word.
    if (format == 3)
        block[105] = (block[105] & ~0x7C000u) | 0x58000u;
    else if (format == 112)
        block[105] = (block[105] & ~0x7C000u) | 0x54000u;
    const CilSubresource *s = &companion->subresources[subresource];
    const CilSliceEntry *e = &s->slices[0];
    // A zero side counts as 1, because the fields below store the side minus one and would
    // otherwise wrap to 0xFFFF.
    const uint32_t w = s->width ? s->width : 1, h = s->height ? s->height : 1;
    Half(block, 457, w - 1);
    Half(block, 492, w - 1);
    Half(block, 461, h - 1);
    Half(block, 493, h - 1);
    // Half the width is both the scale and the offset in x. In y the scale is negative, which
    // turns the quad upright: for a height of 64, y = 1 lands on -32 + 32 = 0 and y = -1 on 64.
    block[215] = FloatBits(float(w) * 0.5f);
    block[217] = FloatBits(float(w) * 0.5f);
    block[219] = FloatBits(float(h) * -0.5f);
    block[221] = FloatBits(float(h) * 0.5f);
    const uint32_t address = LevelRecord(companion, subresource)->gpuAddress + e->offset;
    // The low six bits belong to the template, so the target address takes effect in steps of 64
    // bytes. The allocation-list entry that cilCompressLevel adds for word 289 uses the same slice
    // offset, and the two must agree.
    block[289] = (address & ~0x3Fu) | (block[289] & 0x3F);
    block[291] = (block[291] & ~0x1FFFu) | PitchField(companion, s);
    block[293] = (block[293] & 0xFF000000u) | (s->sliceUnits & 0xFFFFFF);
    // The format sits in bits 1 to 8, beside bits that must survive: the template's 0x3C01 becomes
    // 0x3CE1 for format 112 and 0x3C07 for format 3.
    block[364] = (block[364] & ~0x1FEu) | (format & 0xFF) << 1;
    // The level's place in its first tile, in blocks: the small levels of
    // a companion share a tile with the larger ones.
    uint32_t slice = 0;
    if (!(companion->layout & kResLayoutTiled))
        slice |= 1u << 29;
    // The position takes seven bits each, x from bit 15 and y from bit 22: tileX 2 with tileY 1
    // gives 0x410000.
    slice |= (e->tileX & 0x7F) << 15 | (e->tileY & 0x7F) << 22;
    if (!(companion->state & kResStateBlockUnits))
        slice |= (e->log2Width & 7) << 9 | (e->log2Height & 7) << 12;
    block[295] = slice;
}

// The constant references of the draw, from word 114 on: the image's
// constant pages and the two table registers.
void EmitConstants(__CilDevice *device, uint32_t *block, uint32_t levelOffset)
{
    __CmDevice *head = device->cm;
    const CilAllocRecord *image = &device->compressImage;
    const uint32_t a = image->gpuAddress;
    // At most 29 words follow, up to word 142, so the fixed run at 214 is not reached. When an
    // optional group is left out, the later ones move up and the words after them stay 0 from the
    // template. Check this room when adding a group.
    uint32_t *at = block + 114;
    auto word = [&](uint32_t v) { *at++ = v; };
    auto reference = [&](uint32_t kind, uint32_t offset) {
        // The list entry records the index of the word about to be written, so it has to be added
        // before the cursor moves; the same offset goes into the entry and into the address.
        AddAllocationListEntry(kind, head, block, Svc(image), 0, 0, offset, static_cast<uint32_t>(at - block));
        *at++ = a + offset;
    };
    if (device->chip && (device->chip->revisionBit & 0x30300)) {
        for (uint32_t header : {0x240029D8u, 0x24002B0Cu, 0x24003414u})
            word(header), word(0);
    }
    word(0x2400444C), word(0);
    // The image's range.
    word(device->regDefaultCount > 15 ? device->regDefaults[15] : 0);
    // The two indices passed here name the next two words, the start of the range and its last
    // byte. Nothing may be written between this call and those words.
    EmitResourceReference(53, Svc(image), head, 0, block, 54, 0, 0, static_cast<uint32_t>(at - block),
                          kCilCompressImageBytes, static_cast<uint32_t>(at - block) + 1);
    word(a & ~0xFFu);
    word(a + kCilCompressImageBytes - 1);
    word(0x24022A00);
    reference(67, kCilCompressPassConstants);
    reference(67, 512);
    reference(67, 768);
    word(0x24012A40), word(0), word(0);
    // A device whose state word is 0 gets none of these three words.
    if (device->compressStateWord) {
        word(device->compressStateWord);
        reference(90, 0);
        word(0);
    }
    // The pixel program's first two constant pages: the pass constants and
    // the level constants.
    word(0x240034D0);
    reference(67, kCilCompressPassConstants);
    word(0x240034D4);
    // This offset has to be the one the level constants were uploaded to; cilCompressLevel takes
    // both from cilCompressLevelOffset for the companion's format.
    reference(67, levelOffset);
    word(0x24002950);
    reference(68, kCilCompressPassConstants);
    word(0x24002954);
    reference(68, 512);
}

// One 16-byte constant into the image, as inline data at the cursor.
HRESULT Constant(__CilDevice *device, uint32_t **at, uint32_t offset, const float value[4])
{
    // The upload writes at the caller's cursor and moves it on, so successive constants line up in
    // the stream ahead of the draw. The size of 16 is the four floats of the value.
    CilUploadRequest upload = {};
    upload.destination = &device->compressImage;
    upload.destinationOffset = offset;
    upload.flags = kCilUploadInlineData;
    upload.cpuSource = value;
    upload.size = 16;
    return cilUploadInline(device, at, &upload);
}

} // namespace

void cilInitCompressTemplate(uint32_t *block)
{
    // Word 50 is non-zero in the runs and so marks a filled block. A later call leaves the block
    // alone, with the addresses cilCompressLevel has stored in it. A new block must therefore
    // arrive zeroed, as cilCreateCompressionImage hands it over.
    if (block[50])
        return;
    std::memset(block, 0, kCilCompressTemplateWords * 4);
    for (const CompressRun &run : kCompressRuns)
        for (uint32_t k = 0; k < run.count; ++k)
            block[run.first + k] = run.words[k];
    // The fences take words 2 to 6 and 45 to 49, which the runs leave free.
    CompressFence(block + 2, 7);
    CompressFence(block + 45, 8);
}

uint32_t cilCompressLevelOffset(uint32_t companionFormat)
{
    // Formats 70 and 12 are grouped here as they are in cilCompressTargetFormat, where both become
    // 112; everything else uses the second offset.
    return companionFormat == 70 || companionFormat == 12 ? kCilCompressLevelConstants64
                                                          : kCilCompressLevelConstants128;
}

uint32_t cilCompressTargetFormat(uint32_t companionFormat)
{
    // SetTarget compares the result with 3 and 112 to choose the bits of word 105, so both
    // companion formats must arrive there in this form. Another format passes through unchanged.
    if (companionFormat == 3 || companionFormat == 74)
        return 3;
    if (companionFormat == 12 || companionFormat == 70)
        return 112;
    return companionFormat;
}

// Renders one level of the companion from the same sub-resource of the texture. Everything goes
// into one reserved stretch of the command stream: a sync point, the inline constants and the
// source descriptor, then a copy of the template patched for this level, then the binding refresh.
// A failure before the draw commits nothing.
HRESULT cilCompressLevel(__CilDevice *device, CilResource *texture, CilView *view, uint32_t subresource)
{
    // The view is checked before anything is written: the uploads below
    // leave their references behind once they are made.
    if (!device || !texture || !view || !texture->textureCompressCopy || view->kind != kCilViewShaderResource ||
        view->resource != texture)
        return E_INVALIDARG;
    auto *companion = static_cast<CilResource *>(texture->textureCompressCopy);
    // One number indexes both resources, so it has to lie within both counts; the record tables
    // are read by LevelRecord without a further check.
    if (subresource >= texture->subresourceCount || subresource >= companion->subresourceCount ||
        !companion->allocRecords || !texture->allocRecords)
        return E_INVALIDARG;
    __CmDevice *head = device->cm;
    CilAllocRecord *image = &device->compressImage;
    // The image and the template come from cilCreateCompressionImage; until it has succeeded the
    // pass cannot run.
    if (!head || !image->handle || !device->compressTemplate)
        return 0x80004005;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    // This one reservation has to hold the sync point, the uploads, the block and whatever the
    // calls after it append.
    space.count = kCilCompressPassDwords;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start)
        return 0x80004005;
    uint32_t *at = start;
    engEmitSyncPoint(device, &at);

    // The pass constants: sizes of the texture (not of the level).
    const uint32_t level = subresource % (texture->mipCount ? texture->mipCount : 1);
    const float w = float(texture->width ? texture->width : 1), h = float(texture->height ? texture->height : 1);
    const float pass[4] = {0.0f, 0.0f, 1.0f / w, 1.0f / h};
    const float ratio[4] = {h / w, 0.0f, 0.0f, 0.0f};
    // For level 3 of a 256 x 64 texture this holds 8, 3, 1/256 and 1/64, and the ratio above is
    // 0.25.
    const float levelWords[4] = {float(1u << (level & 31)), float(level), 1.0f / w, 1.0f / h};
    HRESULT status = Constant(device, &at, kCilCompressPassConstants, pass);
    if (SUCCEEDED(status))
        status = Constant(device, &at, kCilCompressSizeRatio, ratio);
    if (SUCCEEDED(status))
        status = Constant(device, &at, cilCompressLevelOffset(companion->format), levelWords);
    if (SUCCEEDED(status)) {
        // For a descriptor upload the source is this reference to the view and level, not the
        // descriptor's bytes. No destination offset is set, so it goes to the start of the image.
        const CilObjectReference source = {view, level, {0, 0}};
        CilUploadRequest upload = {};
        upload.destination = image;
        upload.flags = kCilUploadInlineData;
        upload.flags2 = kCilUploadDescriptors;
        upload.descriptorKind = 63;
        upload.cpuSource = &source;
        upload.size = 16;
        status = cilUploadInline(device, &at, &upload);
    }
    if (FAILED(status)) {
        // Committing zero words gives the reserved space back without submitting the uploads
        // already written to it.
        cmCommit(head, 0, 0);
        return 0x80004005;
    }

    // The state area the quad goes to, and the program of the format.
    uint32_t *t = device->compressTemplate;
    const uint32_t a = image->gpuAddress + kCilCompressStateArea, e = a + kCilCompressStateBytes;
    const uint32_t mask = engStateRangeMask(a, e);
    // This must follow the same alpha test as cilCompanionFormatOf, or the program's output would
    // not fit the companion's block format.
    const uint32_t program = fmtHasAlpha(texture->format) ? kCilCompressProgramAlpha : kCilCompressProgramNoAlpha;
    // The template itself is patched, not the copy, so these addresses persist in it; each pass
    // stores them again before copying. The state area's start goes into words 8, 68 and 65, the
    // last rounded down to 256 bytes, and its last byte into word 74.
    t[8] = t[68] = a;
    t[65] = a & ~0xFFu;
    t[66] = mask;
    t[74] = e - 1;
    t[82] = image->gpuAddress + kCilCompressProgramData;
    t[111] = image->gpuAddress + program;

    uint32_t *block = at;
    // The copy must come before the three calls below, which edit the block in place; copying
    // later would wipe out their words. Indices from here on count from the block, not from the
    // start of the reservation.
    std::memcpy(block, t, kCilCompressTemplateWords * 4);
    EmitConstants(device, block, cilCompressLevelOffset(companion->format));
    SetQuad(block);
    SetTarget(block, companion, subresource);
    // The source: its descriptor in the texture registers, its address in
    // the two cache words.
    const CilAllocRecord *source = LevelRecord(texture, subresource);
    // The descriptor's 16 bytes fill words 339 to 342, right before the template's run at 343.
    std::memcpy(block + 339, &view->Word(kCilSrvDescriptor), 16);
    block[337] = block[404] = source->gpuAddress;

    const CilAllocRecord *target = LevelRecord(companion, subresource);
    const uint32_t targetOffset = companion->subresources[subresource].slices[0].offset;
    // The last argument of each entry is the index of the block word holding that address: 8, 289,
    // 82, 111, 339, 337 and 404. Moving a word in the template means changing its index here as
    // well.
    AddAllocationListEntry(55, head, block, Svc(image), 0, 1, kCilCompressStateArea, 8);
    AddAllocationListEntry(65, head, block, Svc(target), 0, 1, targetOffset, 289);
    AddAllocationListEntry(61, head, block, Svc(image), 0, 0, kCilCompressProgramData, 82);
    AddAllocationListEntry(62, head, block, Svc(image), 0, 0, program, 111);
    AddAllocationListEntry(63, head, block, Svc(source), 0, 0, 0, 339);
    AddAllocationListEntry(90, head, block, Svc(source), 0, 0, 0, 337);
    AddAllocationListEntry(90, head, block, Svc(source), 0, 0, 0, 404);
    // Each of these references names two words of the same state range: 65 with the mask in 66,
    // and 68 with the end address in 74.
    EmitResourceReference(53, Svc(image), head, kCilCompressStateArea, block, 54, 0, 0, 65,
                          kCilCompressStateBytes, 66);
    EmitResourceReference(55, Svc(image), head, kCilCompressStateArea, block, 55, 0, 0, 68,
                          kCilCompressStateBytes, 74);
    // The cursor jumps past the whole fixed-size block, however many constant words were used, so
    // that the bindings are appended after it.
    at = block + kCilCompressTemplateWords;

    resRefreshBindings(device, companion, &at, 1);
    static constexpr uint32_t kMarkerKinds[] = {55, 61, 62, 63, 65, 67, 68, 69, 70};
    cilBarePatches(device, &at, kMarkerKinds, sizeof kMarkerKinds / sizeof kMarkerKinds[0], 0);
    // The count runs from the start of the reservation, so the sync point and the uploads are
    // submitted together with the draw that depends on them.
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    resFinishPass(device);
    return S_OK;
}
