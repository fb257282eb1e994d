// Draw-time stage resources: texture descriptors, sampler modes, the stage
// descriptor upload and the fast-clear preparation of bound textures.
#include "state/stage_resources.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "clear/clear.h"
#include "cm/cm.h"
#include "device/device.h"
#include "mm/mm.h"
#include "pass/pass.h"
#include "resource/format.h"
#include "resource/tile.h"
#include "upload/upload.h"
#include "view/view.h"

namespace
{

// Driver ids of the allocation-list entries made here.
constexpr uint32_t kTextureDescriptorKind = 35;
// Upload targets by stage: the descriptor kind and the code-range command.
constexpr uint32_t kVertexDescriptorKind = 20, kGeometryDescriptorKind = 26, kPixelDescriptorKind = 35;
// Code-range command indices for the re-fetch that follows a descriptor upload. Vertex and
// geometry stages share index 5 and add index 6 on chips with flags 0x30300; the pixel stage uses
// 14 alone.
constexpr uint32_t kCodeIndexOther = 5, kCodeIndexPixel = 14, kCodeIndexSecond = 6;
// Descriptors are 16 bytes, so a window of 16 slots is 256 bytes, the granularity at which touched
// descriptors are fetched again.
constexpr uint32_t kWindowSlots = 16;
// Engine masks of a stage's reads of a resource other engines write.
constexpr uint32_t kPixelReads = 0x20, kOtherReads = 0x40;
// Usage bits that make a resource take the writer waits; a view whose resource has none of them is
// skipped.
constexpr uint32_t kWrittenUsage = 0x17;
// Mask word of the sampler-mode packet: it covers bits 14-15, where the two-bit mode is shifted
// to.
constexpr uint32_t kModeBits = 0xC000;

// Two bits per format code 0-127, sixteen codes a word.
constexpr uint32_t kClassWords = 8;
// Packed so that a look-up is one word read and one shift: code c sits in word c / 16 at bits 2 x
// (c % 16) and the one above.
struct FormatClasses {
    uint32_t words[kClassWords];
};
// Builds the table in two passes: each code first gets class 1, then the exceptions are
// overwritten with 2 or 0. A code that no list names therefore keeps class 1, the same answer
// cilFormatClass gives for codes outside the table.
constexpr FormatClasses BuildClasses()
{
    FormatClasses t = {};
    for (uint32_t c = 0; c < 128; c++)
        t.words[c / 16] |= 1u << (2 * (c % 16));
    // Clears the pair before writing it, because the default 1 is already there and a plain OR of
    // 2 would leave 3. Code 18, for instance, is word 1, bits 4-5.
    auto set = [&t](uint32_t c, uint32_t v) {
        t.words[c / 16] = (t.words[c / 16] & ~(3u << (2 * (c % 16)))) | v << (2 * (c % 16));
    };
    for (uint32_t c : {16, 17, 18, 34, 35, 37, 40, 41, 42, 43, 53, 54, 55, 56, 58, 91, 121, 123, 125, 127})
        set(c, 2);
    for (uint32_t c : {0,  1,  5,  9,  12, 14, 15, 23, 25, 28, 30, 31, 32, 36, 38, 57, 59, 68, 69, 70,
                       72, 74, 89, 90, 92, 107, 112, 122, 124, 126})
        set(c, 0);
    for (uint32_t c = 45; c <= 52; c++)
        set(c, 0);
    for (uint32_t c = 60; c <= 66; c++)
        set(c, 0);
    for (uint32_t c = 76; c <= 87; c++)
        set(c, 0);
    for (uint32_t c = 94; c <= 104; c++)
        set(c, 0);
    for (uint32_t c = 114; c <= 119; c++)
        set(c, 0);
    return t;
}
constexpr FormatClasses kFormatClasses = BuildClasses();

// The record keeps its handle as an integer, while the allocation-list calls take a pointer.
// Callers here test the handle for zero first.
__SvcAllocation *StageSvc(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record->handle));
}

bool PixelStage(const __CilStageBinding *b)
{
    return b->type == kCilStagePixel;
}

const __CilShader *BoundShader(const __CilStageBinding *b)
{
    return static_cast<const __CilShader *>(b->shader);
}

// The bound shader-resource view of a slot, or null.
const CilView *SlotView(const __CilStageBinding *b, uint32_t slot)
{
    // The bounds check comes before the array read, so an out-of-range slot behaves like an empty
    // one. A view of another kind, or one without a resource, also counts as empty, which lets
    // callers use v->resource without a test.
    const CilView *v = slot < kCilResourceSlots ? b->views[slot] : nullptr;
    return v && v->kind == kCilViewShaderResource && v->resource ? v : nullptr;
}

// Raises the waits for the engines still writing the view's resource.
void WaitForWriters(__CilDevice *device, const __CilStageBinding *b, const CilView *v)
{
    if (!(v->resource->usage & kWrittenUsage))
        return;
    // The wait is limited to what the view covers, starting at its first subresource and spanning
    // its levels and slices. The engine mask depends on whether the pixel stage or another stage
    // does the reading.
    const CilFenceBinding binding = {0, v->resource, v->firstSubresource, 0, 0, v->levels, v->slices};
    engEmitResourceWaits(device, &binding, PixelStage(b) ? kPixelReads : kOtherReads);
}

// Bit n of a 128-bit mask kept as a low word and three high words.
uint64_t RefreshHalf(const __CilStageBinding *b, uint32_t half)
{
    // Half 0 holds slots 0-63 and half 1 slots 64-127. The low word lives in its own field, so the
    // two halves are assembled from different members.
    if (half == 0)
        return b->descriptorRefresh | uint64_t(b->descriptorRefreshHigh[0]) << 32;
    return b->descriptorRefreshHigh[1] | uint64_t(b->descriptorRefreshHigh[2]) << 32;
}

// Gives the shader's declared slots in the same 64-bit layout as RefreshHalf, so that the two can
// be ANDed bit for bit.
uint64_t ShaderSlotHalf(const __CilShader *shader, uint32_t half)
{
    return shader->declaredSlots[2 * half] | uint64_t(shader->declaredSlots[2 * half + 1]) << 32;
}

} // namespace

uint32_t cilFormatClass(uint32_t format)
{
    if (format >= 128)
        return 1;
    // Code 35, for example, reads word 2 shifted right by 6 and yields class 2.
    return kFormatClasses.words[format / 16] >> (2 * (format % 16)) & 3;
}

// Each element is read before its place is written, so source and destination may be the same
// array. Infinities clamp to 1 or -1 like other large values.
void cilSanitizeVec4(float *destination, const float *source)
{
    for (uint32_t i = 0; i < 4; i++) {
        const float x = source[i];
        destination[i] = std::isnan(x) ? x : x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
    }
}

// Must run before cilEmitSamplerModes, which consumes the samplerModeRefresh marks gathered here.
// The textureRefresh bits are read but not cleared.
void cilEmitTextureDescriptors(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return;
    // Cleared ahead of the shader test, so that an unbound shader leaves no marks of an earlier
    // one behind.
    b->samplerModeRefresh = 0;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    uint32_t *&at = *cursor;
    for (uint32_t w = 0; w < kCilResourceSlots / 32; w++) {
        // Visits the set bits from lowest to highest; bits & (bits - 1) drops the one just
        // handled.
        for (uint32_t bits = b->textureRefresh[w]; bits; bits &= bits - 1) {
            const uint32_t slot = w * 32 + uint32_t(__builtin_ctz(bits));
            const uint32_t a = shader->samplerMap[slot];
            if (a >= kCilCompactSamplers)
                continue; // the shader samples nothing through this slot
            // Done before the unit limit below: a slot past the sixteen units gets no register
            // packet, but the declarations that sample through it still need their mode emitted.
            b->samplerModeRefresh |= shader->samplerUsers[a];
            // The unit the program's texture operations read is the slot,
            // not its compact index: a program sampling only slot 2 reads
            // unit 2. Slots past the units reach the engine through the
            // stage's descriptor table alone.
            if (slot >= kCilTextureUnits)
                continue;
            // The packet's start is kept because the patch and allocation entries refer to it
            // after the cursor has moved on. For slot 2 the header is 0x25034400 | 7 x 16 =
            // 0x25034470.
            uint32_t *packet = at;
            *at++ = kCilTextureHeader | ((slot + 5) * 16 & 0x3FC);
            const CilView *v = SlotView(b, slot);
            // An empty slot still writes a full five-word packet, so the unit does not keep the
            // descriptor of a view bound earlier.
            if (!v) {
                if (device->cm)
                    AddPatchListEntry(kTextureDescriptorKind, device->cm, packet + 1, slot);
                *at++ = kCilEmptyDescriptor;
                *at++ = 0;
                *at++ = 0;
                *at++ = 0;
                continue;
            }
            bool stagingCopy = false;
            // The record to read from is chosen per view. If it is a staging copy, bit 18 of the
            // fourth descriptor word is cleared in the emitted copy, while the view's own words
            // stay unchanged.
            const CilAllocRecord *record = cilViewReadRecord(v, &stagingCopy);
            if (device->cm && record && record->handle)
                AddAllocationListEntry(kTextureDescriptorKind, device->cm, packet, StageSvc(record), slot, 0, 0,
                                       1);
            const uint32_t *d = &v->Word(kCilSrvDescriptor);
            *at++ = d[0];
            *at++ = d[1];
            *at++ = d[2];
            *at++ = stagingCopy ? d[3] & ~(1u << 18) : d[3];
            WaitForWriters(device, b, v);
        }
    }
}

// Relies on the marks left by cilEmitTextureDescriptors. A marked declaration takes three words:
// register header, mode value and the mask of the bits to change.
void cilEmitSamplerModes(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    // The resource declarations are the declared slots in slot order.
    uint32_t *&at = *cursor;
    // Counts declarations, not slots. With slots 0, 3 and 7 declared, slot 3 is declaration 1 and
    // its header is 0x25004401 | 12 = 0x2500440D.
    uint32_t i = 0;
    // The stop at 32 declarations matches the width of samplerModeRefresh and keeps the shift by
    // the declaration number below 32.
    for (uint32_t slot = 0; slot < kCilResourceSlots && i < 32; slot++) {
        if (!(shader->declaredSlots[slot / 32] >> (slot % 32) & 1))
            continue;
        // The number advances before the refresh test, since an unmarked declaration still
        // occupies its place and skipping it would shift the registers of those after it.
        const uint32_t declaration = i++;
        if (!(b->samplerModeRefresh >> declaration & 1))
            continue;
        const CilView *v = SlotView(b, slot);
        uint32_t mode;
        if (!v || (v->resource->state & kResStateOwnDescription))
            mode = 1;
        else if (fmtDepthKind(v->resource->format) != 0)
            mode = 0; // a comparison read of a depth texture
        else
            mode = cilFormatClass(v->format);
        *at++ = ((4 * declaration + 8) & 0x3FF) | 0x25004401;
        *at++ = mode << 14;
        *at++ = kModeBits;
    }
}

HRESULT cilUploadStageDescriptors(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return S_OK;
    const __CilShader *shader = BoundShader(b);
    CilAllocRecord *table = &b->allocations[kCilBindingDescriptors];
    // A stage without a shader or a descriptor allocation has nothing to upload, which counts as
    // success.
    if (!shader || !table->handle)
        return S_OK;
    const bool pixel = PixelStage(b);
    // Shared by the runs: destination, flags and kind are set once here, and flush fills in
    // offset, first slot, source and size.
    CilUploadRequest request = {};
    request.destination = table;
    request.flags = (pixel ? 13u : 10u) | 0x100 |
                    (device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientD3D9Internal ? 0x200u : 0);
    request.flags2 = kCilUploadDescriptors;
    request.descriptorKind = pixel                         ? kPixelDescriptorKind
                             : b->type == kCilStageGeometry ? kGeometryDescriptorKind
                                                            : kVertexDescriptorKind;
    // The views of one run of consecutive slots, one object reference each.
    CilObjectReference staging[kCilResourceSlots] = {};
    // One flag per 16-slot window, set by flush and read after the last upload to decide what to
    // fetch again.
    uint32_t windows[kCilResourceSlots / kWindowSlots] = {};
    HRESULT result = S_OK;
    // Sends the collected run. An empty run is ignored, so the loop can call this at each gap
    // without checking. A failure does not stop later runs; the first error is kept for the return
    // value.
    auto flush = [&](uint32_t first, uint32_t count) {
        if (!count)
            return;
        request.destinationOffset = first * 16;
        request.descriptorSlot = first;
        request.cpuSource = staging;
        request.size = count * 16;
        const HRESULT status = cilUploadInline(device, cursor, &request);
        if (FAILED(status) && SUCCEEDED(result))
            result = status;
        // A run may straddle windows: first 14 with count 4 covers slots 14-17 and marks windows 0
        // and 1.
        for (uint32_t w = first / kWindowSlots; w <= (first + count - 1) / kWindowSlots; w++)
            windows[w] = 1;
    };
    // Kept outside the loop over the halves, so a run crossing from slot 63 to 64 stays one
    // upload.
    uint32_t first = 0, count = 0;
    for (uint32_t half = 0; half < 2; half++) {
        const uint64_t mask = ShaderSlotHalf(shader, half) & RefreshHalf(b, half);
        for (uint32_t k = 0; k < 64; k++) {
            const uint32_t slot = half * 64 + k;
            if (!(mask >> k & 1)) {
                flush(first, count);
                count = 0;
                continue;
            }
            if (!count)
                first = slot;
            const CilView *v = SlotView(b, slot);
            // A null view is staged too. Skipping it would break the one-to-one match between
            // staging entries and consecutive slots.
            staging[count++] = {v, 0, {0, 0}};
            if (v)
                WaitForWriters(device, b, v);
        }
    }
    // A run that reaches the last slot meets no gap, so it is sent here.
    flush(first, count);
    // The engine fetches the touched windows again, neighbours merged.
    const uint32_t chipFlags = device->chip ? device->chip->revisionBit : 0;
    for (uint32_t w = 0; w < kCilResourceSlots / kWindowSlots;) {
        if (!windows[w]) {
            w++;
            continue;
        }
        uint32_t end = w;
        // With windows 0, 1 and 3 touched this gives two binds: 512 bytes at offset 0 and 256
        // bytes at offset 768.
        while (end < kCilResourceSlots / kWindowSlots && windows[end])
            end++;
        const uint32_t offset = w * kWindowSlots * 16, bytes = (end - w) * kWindowSlots * 16;
        cilEmitShaderCodeBind(device, pixel ? kCodeIndexPixel : kCodeIndexOther, table, bytes, offset, cursor);
        if (!pixel && (chipFlags & 0x30300))
            cilEmitShaderCodeBind(device, kCodeIndexSecond, table, bytes, offset, cursor);
        w = end;
    }
    return result;
}

void cilValidateBoundSurfaces(__CilDevice *device, __CilStageBinding *b, uint32_t flag, uint32_t **cursor)
{
    (void)flag;
    if (!device || !b || !cursor || !*cursor)
        return;
    const __CilShader *shader = BoundShader(b);
    if (!shader)
        return;
    // Every fast-cleared view the shader reads is expanded before it is
    // sampled, a uniform clear too (the forms that hand the engine the
    // stored value instead are not built); resDecompressView writes
    // nothing for a view without pending clears.
    for (uint32_t slot = 0; slot < kCilResourceSlots; slot++) {
        // Slots the shader does not declare are passed over, so a view bound there keeps its
        // pending clears.
        if (!(shader->declaredSlots[slot / 32] >> (slot % 32) & 1))
            continue;
        if (const CilView *v = SlotView(b, slot))
            resDecompressView(device, v, 1, cursor);
    }
}

namespace
{

// The per-slot data: 16 slots of 64 floats, each slot one row of the stage
// texture, uploaded as eight pieces of two 16-byte elements.
constexpr uint32_t kSlotDataSlots = 16, kSlotDataPieces = 8, kSlotDataPieceBytes = 32;
constexpr uint32_t kSlotDataSurfaceKind = 90;
constexpr uint32_t kSlotDataCommand = 19; // index of the device's per-slot data command word

// Where a stage takes its data address: the register header to emit and the allocation-entry kind
// that goes with it.
struct SlotDataWindow {
    uint32_t header, kind;
};
SlotDataWindow SlotDataWindowOf(const __CilStageBinding *b)
{
    if (PixelStage(b))
        return {0x25004650, 38};
    if (b->type == kCilStageGeometry)
        return {0x25003A00, 29};
    return {0x25003900, 23};
}

} // namespace

// Two steps: the marked rows are written into the stage texture, then its address is emitted. The
// second step also runs when no slot is marked, provided the texture passes the checks.
void cilUploadStageConstantData(__CilDevice *device, __CilStageBinding *b, uint32_t **cursor)
{
    if (!device || !b || !cursor || !*cursor)
        return;
    CilResource *surface = b->resource;
    if (!surface || !surface->subresources || !surface->allocRecords || !surface->allocRecords[0].handle)
        return;
    const CilSubresource &level = surface->subresources[0];
    const CilSliceEntry *slice = level.slices;
    const uint32_t bits = surface->bitsPerElement;
    // The surface must hold 16 rows of eight element pairs; anything else
    // takes no data.
    if (!slice || bits != 128 || level.width < 2 * kSlotDataPieces || level.height < kSlotDataSlots)
        return;
    CilAllocRecord *record = &surface->allocRecords[0];
    CilUploadRequest request = {};
    request.destination = record;
    request.flags = PixelStage(b) ? 13u : 10u;
    request.size = kSlotDataPieceBytes;
    // Bits above 15 are dropped, as the texture is only required to have 16 rows.
    for (uint32_t mask = b->slotDataMask & ((1u << kSlotDataSlots) - 1); mask; mask &= mask - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(mask));
        const float *data = b->slotData[s];
        // A marked slot without data is skipped and its row keeps its contents.
        if (!data)
            continue;
        for (uint32_t k = 0; k < kSlotDataPieces; k++) {
            // The position is computed anew for each piece because the layout is tiled. Piece 3 of
            // slot s is elements 6 and 7 of row s, taken from float 24 on.
            const uint32_t element = fmtElementOffset(bits, 2 * k + slice->tileX, surface, level.pitch,
                                                      s + slice->tileY, 0, level.tilesAcross);
            request.destinationOffset = slice->offset + element;
            request.cpuSource = data + k * (kSlotDataPieceBytes / 4);
            cilUploadInline(device, cursor, &request);
        }
    }
    // The stage reads its data from the surface's address.
    const SlotDataWindow window = SlotDataWindowOf(b);
    uint32_t *&at = *cursor;
    // Taken after the uploads, which advance the cursor themselves; an earlier copy would point at
    // their words.
    uint32_t *packet = at;
    __CmDevice *head = device->cm;
    // The packet holds the address twice, so it gets two entries; their last arguments, 1 and 3,
    // match the positions of the two address words.
    if (head) {
        AddAllocationListEntry(kSlotDataSurfaceKind, head, packet, StageSvc(record), 0, 0, 0, 1);
        AddAllocationListEntry(window.kind, head, packet, StageSvc(record), 0, 0, 0, 3);
    }
    *at++ = kSlotDataCommand < device->regDefaultCount ? device->regDefaults[kSlotDataCommand] : 0;
    *at++ = record->gpuAddress;
    *at++ = window.header;
    *at++ = record->gpuAddress;
}

namespace
{

constexpr uint32_t kConstantRegisters = 16;
constexpr uint32_t kScratchKind = 47;
constexpr uint32_t kScratchRequestFlags = 18;
constexpr uint32_t kScratchBase = 0x25002BA0, kScratchMode = 0x25002B89;
constexpr uint32_t kRangeStartKind = 53, kRangeEndKind = 54;
constexpr uint32_t kStateForced = 0x250059A5;

} // namespace

HRESULT cilUploadImmediateConstants(__CilDevice *device, const CilImmediateConstants *constants,
                                    const CilUploadRequest *target, uint32_t **cursor)
{
    if (!device || !constants || !constants->table || !target || !target->destination)
        return E_INVALIDARG;
    // Capped at 16, the width of dirtyGroups and the length of dirtyRegisters.
    const uint32_t groups = constants->groupCount < 16 ? constants->groupCount : 16;
    __CmDevice *head = device->cm;
    uint32_t *start = nullptr, *at = nullptr;
    // Saved because the broadcast below changes the mask. Both the failed request and the final
    // commit put it back.
    const uint32_t savedMask = head ? head->targetMask : 0;
    if (!cursor) {
        if (!head)
            return E_FAIL;
        // Makes the packets reach each GPU: two GPUs give mask 3.
        if (device->gpuCount > 1 && device->multiGpuMode)
            head->targetMask = (1u << device->gpuCount) - 1;
        __CmSpaceRequest space = {};
        space.count = groups * 50 + 128;
        space.writePointer = &start;
        if (FAILED(cmGetSpace(head, &space)) || !start) {
            head->targetMask = savedMask;
            return E_FAIL;
        }
        at = start;
        // From here on the loop writes through the cursor in the same way whether the space is the
        // caller's or was taken here.
        cursor = &at;
    }
    HRESULT result = S_OK;
    for (uint32_t g = 0; g < groups; g++) {
        if (!(constants->dirtyGroups >> g & 1))
            continue;
        const uint32_t dirty = constants->dirtyRegisters[g];
        // Splits the mask into runs. Mask 0x36 has bits 1, 2, 4 and 5 set and gives two uploads of
        // 32 bytes, at registers 1 and 4.
        for (uint32_t h = 0; h < kConstantRegisters;) {
            if (!(dirty >> h & 1)) {
                h++;
                continue;
            }
            uint32_t n = 0;
            while (h + n < kConstantRegisters && (dirty >> (h + n) & 1))
                n++;
            // Works on a copy, so each run starts from the caller's offset and flags. In group 3,
            // register 4 lands at (48 + 4) x 16 = 832 bytes past the target offset, read from
            // values[16].
            CilUploadRequest upload = *target;
            upload.destinationOffset = target->destinationOffset + (16 * g + h) * 16;
            upload.source = nullptr;
            upload.cpuSource = &constants->table->groups[g].values[4 * h];
            upload.size = n * 16;
            const HRESULT status = cilUploadInline(device, cursor, &upload);
            if (FAILED(status) && SUCCEEDED(result))
                result = status;
            h += n;
        }
    }
    // start is set only when the space was taken here; a caller's own cursor is left for the
    // caller to commit. The commit happens even after a failed upload, so the runs that succeeded
    // are still sent.
    if (start) {
        cmCommit(head, 0, static_cast<uint32_t>(at - start));
        head->targetMask = savedMask;
    }
    return result;
}

void cilScratchShape(uint32_t units, bool wideChip, uint32_t *recordedSize, uint32_t *mode)
{
    // Whole groups of 64 units. Fewer than 64 give 0 here, which the minimum of 1 on b below makes
    // up for.
    const uint32_t c = units ? units / 64 : 1;
    uint32_t b;
    // The coarse form works in steps of 64 groups and stores a power-of-two exponent: 12800 units
    // give c = 200, b = 4, size 16384 and mode 2.
    if (wideChip || c > 32) {
        b = (c + 63) / 64;
        b = b ? b : 1;
        *recordedSize = units ? b * 4096 : 0;
        uint32_t d = 0;
        for (uint32_t v = b; v > 1; v >>= 1)
            d++;
        *mode = d;
    } else {
        // The fine form works in steps of 4 groups: 640 units give c = 10, b = 3, size 768 and
        // mode 10. As c is at most 32, b is at most 8, and b - 1 fits below the marker bit 8.
        b = (c + 3) / 4;
        b = b ? b : 1;
        *recordedSize = units ? b * 256 : 0;
        *mode = (b - 1) | 8;
    }
}

// Order matters: a buffer of the wrong size is retired first, then a new one is made if needed,
// and last the base and mode are emitted from the resulting record.
HRESULT cilEnsureScratchBuffer(__CilDevice *device, CilScratchBuffer *scratch, uint32_t **cursor)
{
    if (!device || !scratch || !cursor || !*cursor)
        return E_INVALIDARG;
    uint32_t *&at = *cursor;
    const bool wide = device->chip && (device->chip->revisionBit & 0x300);
    uint32_t size = 0, mode = 0;
    cilScratchShape(scratch->requiredUnits, wide, &size, &mode);
    CilAllocRecord *record = &scratch->allocation;
    __CmDevice *head = device->cm;
    if (record->handle && size != scratch->recordedSize) {
        // The old buffer's ranges closed, then the buffer goes.
        for (uint32_t header : {0x56002804u, 0x56003404u}) {
            if (head)
                EmitResourceReference(kRangeStartKind, StageSvc(record), head, 0, at, kRangeEndKind, 0, 0, 1,
                                      record->size, 2);
            *at++ = header;
            *at++ = 0;
            *at++ = 0;
        }
        const uint32_t oldBytes = record->size;
        // These commands take the old record and its size, so they must precede the destruction.
        cilEmitShaderCodeBind(device, 1, record, oldBytes, 0, cursor);
        cilEmitShaderCodeBind(device, 10, record, oldBytes, 0, cursor);
        cilDestroyAllocation(record, device);
        // The zeroed handle is what sends the code into the creation branch below.
        std::memset(record, 0, sizeof *record);
        scratch->recordedSize = 0;
    }
    if (size && !record->handle) {
        const uint32_t multiplier = device->chipLimits && device->chipLimits->words[25] ? device->chipLimits->words[25] : 1;
        // Computed in 64 bits so that an oversized product is caught instead of wrapping. Size 768
        // with multiplier 1 is 49152 bytes.
        const uint64_t bytes = uint64_t(multiplier) * size * 64;
        if (bytes > 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        __CilAllocRequest request = {};
        request.size = static_cast<uint32_t>(bytes);
        request.flags = kScratchRequestFlags;
        request.allocKind = kScratchKind;
        request.target = record;
        const HRESULT status = cilCreateAllocation(&request, device);
        if (FAILED(status)) {
            // Leaves a zero handle, so the next call tries the creation again.
            std::memset(record, 0, sizeof *record);
            return status;
        }
        scratch->recordedSize = size;
    }
    // With no units required there is no buffer and no base address, yet the mode packet after
    // this block is still written.
    if (record->handle) {
        if (head)
            AddAllocationListEntry(kScratchKind, head, at, StageSvc(record), 0, 1, 0, 1);
        *at++ = kScratchBase;
        *at++ = record->gpuAddress;
    }
    *at++ = kScratchMode;
    *at++ = mode << 28;
    *at++ = 0xF0000000u;
    return S_OK;
}

void cilShaderStateHelper(__CilDevice *device, __CilStageBinding *pixel, uint32_t **cursor, uint32_t mode)
{
    if (!device || !pixel || !cursor || !*cursor || !device->chip || !(device->chip->revisionBit & 0x300))
        return;
    const __CilShader *shader = BoundShader(pixel);
    // A missing shader or context reads as no flags, which leads to the release branch if the
    // state was forced before.
    const uint32_t flags = shader && shader->context ? shader->context->flagsWord : 0;
    const uint32_t control = pixel->pixelControl;
    uint32_t *&at = *cursor;
    if (shader && !(flags & 1) && (flags & 6) && (control & 0xFF) == 0 && (control & 0x200)) {
        // Remembered on the binding so that the release below is emitted once, on the first call
        // after the condition ends; while it holds, the packet is written on each call.
        pixel->stateForced = 1;
        *at++ = kStateForced;
        *at++ = (mode & ~0x3C00u) | 1;
        *at++ = 0x3C01;
    } else if (pixel->stateForced) {
        pixel->stateForced = 0;
        // Bit 0 of the control word decides the restored state: with it set and mode 5 the value
        // is 1 | 5 << 10 = 0x1401, otherwise 0. The mask 0x3C01 covers just these bits, 0 and
        // 10-13.
        const uint32_t on = control & 1;
        *at++ = kStateForced;
        *at++ = on | (on ? (mode & 0xF) << 10 : 0);
        *at++ = 0x3C01;
    }
}
