// Small one-dimensional textures served from constant buffers (see
// ddi/tex1d_substitution.h).
#include "ddi/tex1d_substitution.h"

#include <cstring>
#include <initializer_list>

#include "device/clear_colour.h"
#include "device/formats.h"
#include "device/hw_device10.h"
#include "device/resources.h"
#include "os/os.h"
#include "util/hash_table.h"
#include "variants/sm4_walker.h"

namespace
{

constexpr uint32_t kTex1DMostTexels = 16;
// The arrays of Tex1DKey have this many entries, so the two must change together.
constexpr uint32_t kTex1DPerDraw = 4;
// Slots 0 to 14 match the 15 constant buffers the shadow records; a companion beyond them would
// write past the shadow's array.
constexpr uint32_t kTex1DLastBufferSlot = 14;
constexpr uint32_t kTex1DDimension = 2;        // D3D10DDIRESOURCE_TEXTURE1D
constexpr UINT kTex1DBindRenderTarget = 0x20;
constexpr UINT kTex1DBindConstantBuffer = 0x4;
constexpr uint32_t kTex1DVariantEntries = 4;
// Slack for rewritten code that grows. A load's two-token resource operand becomes three tokens of
// buffer operand, so such a load gains one token, and 1024 bytes leave room for 256 of them. When
// the room runs out, the variant is not built.
constexpr uint32_t kTex1DExtraTokenBytes = 1024;
constexpr uint32_t kTex1DVariantTag = osTag("DQx1");
// Internal opcodes of the scan and the rewrite (SM4 opcode + 128).
constexpr uint32_t kTex1DOpLd = 45 + 128;
// SM4 opcodes 69 to 74 are sample and its comparison, level, gradient and bias forms, so one range
// test covers them.
constexpr uint32_t kTex1DOpFirstSample = 69 + 128, kTex1DOpLastSample = 74 + 128;
constexpr uint32_t kTex1DOperandImmediate32 = 4;

// The substitution key: the substituted resource slots, and per
// substitution its resource slot, companion slot and texture width.
struct Tex1DKey {
    // The mask has one bit per resource slot, 128 in all. The other arrays are filled from index
    // 0, and their unused entries stay zero, so the same substitutions give the same key bytes.
    uint32_t mask[4];
    uint32_t resourceSlots[4];
    uint32_t bufferSlots[4];
    uint32_t widths[4];
};
// The variant table takes the key as a block of this many bytes; padding would bring undefined
// bytes into it.
static_assert(sizeof(Tex1DKey) == 64);

// The pixel shader's substitution context in its handle part.
struct Tex1DContext {
    uint32_t reserved[2];
    uint32_t loadOnly[4];        // load-only one-dimensional resource slots
    uint32_t declaredBuffers[4]; // declared constant-buffer slots
    // Zero stands both for no declared buffer and for cb0 alone, so the first companion goes to
    // slot 1 at the lowest.
    uint32_t highestBuffer;      // the highest declared constant-buffer slot
    // One bit per table entry, so it can mark entries 0 to 31.
    uint32_t failedVariants;     // entries whose build failed: drawn unsubstituted
    Tex1DKey key;
    __CilHashTable *variants;
    uint32_t variantIndex;
};
static_assert(sizeof(Tex1DContext) <= sizeof(Shader10::substitution));

Tex1DContext &ContextOf(Shader10 *shader)
{
    return *reinterpret_cast<Tex1DContext *>(shader->substitution);
}

// Fills the slot's argument words in order and leaves the rest zero; the list must fit Hw10Args.
HRESULT Tex1DCall(Device10 *device, Hw10Slot slot, std::initializer_list<Hw10Word> words)
{
    Hw10Args args = {};
    uint32_t i = 0;
    for (Hw10Word w : words)
        args.word[i++] = w;
    return hw10Call(device->hw, slot, &args);
}
template <typename T> Hw10Word Tex1DWord(T *p)
{
    return reinterpret_cast<Hw10Word>(p);
}

// Bit 37 is bit 5 of word 1. A slot of 128 or above reads as clear here and is ignored by PutBit,
// so slot numbers taken from shader tokens cannot index past the mask.
bool TestBit(const uint32_t (&mask)[4], uint32_t bit)
{
    return bit < 128 && (mask[bit / 32] >> (bit % 32) & 1);
}
void PutBit(uint32_t (&mask)[4], uint32_t bit, bool on)
{
    if (bit >= 128)
        return;
    const uint32_t b = 1u << (bit % 32);
    mask[bit / 32] = on ? mask[bit / 32] | b : mask[bit / 32] & ~b;
}

uint32_t TexelBytes(const Resource10 *texture)
{
    // Relies on substitutedBitsPerElement, which CreateTex1DCompanion sets before its first use.
    // Sixteen texels of 64 bits make 128 bytes.
    return ResourceRecord10(texture)->width * texture->substitutedBitsPerElement / 8;
}

// The texel copy expanded to four floats and uploaded into the companion.
HRESULT UploadCompanion(Device10 *device, Resource10 *texture)
{
    // Each texel becomes one four-float constant of 16 bytes, whatever its own format, so texel x
    // is element x of the buffer. Eight texels upload 128 bytes.
    const uint32_t width = ResourceRecord10(texture)->width;
    if (!ConvertWideElementsToFloat4(texture->format, texture->texelCopy, texture->texelFloats, width))
        return E_INVALIDARG;
    return hw10ResourceUpdateSubresourceUP(device->hw, texture->companion, 0, nullptr, texture->texelFloats,
                                           16 * width, 16 * width);
}

// Rebinds the pixel shader (its record in use changed): the shadow's field
// is null during the call, so the setter takes it as new.
void RebindPixelShader(Device10 *device, Shader10 *shader)
{
    void *kept = device->shadow.pixel.shader;
    device->shadow.pixel.shader = nullptr;
    Tex1DCall(device, kHw10PsSetShader, {Tex1DWord(shader)});
    device->shadow.pixel.shader = kept;
}

// Calls the slot directly and keeps the shadow in step. During a substituted draw the shadow
// therefore names the companion, and the runtime's buffer is known from savedConstantBuffers
// alone.
void BindPixelConstantBuffer(Device10 *device, uint32_t slot, void *buffer)
{
    const D3D10DDI_HRESOURCE handle = {buffer};
    Tex1DCall(device, kHw10PsSetConstantBuffers, {slot, 1, Tex1DWord(&handle)});
    device->shadow.pixel.constantBuffers[slot] = buffer;
}

// Goes through the object list instead of trusting the shadow's pointer; callers must expect null.
Shader10 *BoundPixelShader(Device10 *device)
{
    return static_cast<Shader10 *>(d3d10FindObject(device, device->shadow.pixel.shader, kObjectShader));
}

// The record the pixel stage runs for the bound shader: bound again only
// when the stage holds another one (after a draw the stage may still hold
// the last variant while the shader names its own record).
void RunPixelRecord(Device10 *device, Shader10 *shader, void *record)
{
    // Set before the comparison because a rebinding passes the shader, and the record to run is
    // found through this field.
    shader->hardwareShader = record;
    if (device->hw->draw->stage[kStagePixel10].compiled != record)
        RebindPixelShader(device, shader);
}

// A draw that substitutes nothing runs the shader's own record.
void RunOwnRecord(Device10 *device, Shader10 *shader)
{
    // Shaders without a variant table are left alone: their record is not a table entry.
    if (shader && ContextOf(shader).variants)
        RunPixelRecord(device, shader, hashItem(ContextOf(shader).variants, 0));
}

// ---- The scan and the rewrite ----------------------------------------------------------

void ScanTex1DUsage(void *user, const Sm4DecodedInstr *instr)
{
    // Builds the candidate set in one pass: a one-dimensional resource enters at its declaration
    // and leaves at the first sample instruction that reads it. With t0 and t3 declared and t3
    // sampled, t0 remains. This relies on declarations standing before the code, as they do in
    // SM4.
    Tex1DContext &c = *static_cast<Tex1DContext *>(user);
    if (instr->opcode == kSm4OpDclConstantBuffer) {
        const uint32_t slot = instr->dest[0].firstIndex;
        PutBit(c.declaredBuffers, slot, true);
        if (slot > c.highestBuffer && slot < 128)
            c.highestBuffer = slot;
    } else if (instr->opcode == kSm4OpDclResource && instr->valueA == kTex1DDimension) {
        PutBit(c.loadOnly, instr->dest[0].registerIndex, true);
    } else if (instr->opcode >= kTex1DOpFirstSample && instr->opcode <= kTex1DOpLastSample) {
        PutBit(c.loadOnly, instr->source[1].registerIndex, false);
    }
}

// The substitution of the key naming resource slot 'slot', or -1.
int32_t Substitution(const Tex1DKey &key, uint32_t slot)
{
    // The mask is tested first because unused entries hold slot 0. A key for t5 alone has
    // resourceSlots {5, 0, 0, 0}, and a search for slot 0 would otherwise match entry 1.
    if (!TestBit(key.mask, slot))
        return -1;
    for (int32_t i = 0; i < int32_t(kTex1DPerDraw); i++)
        if (key.resourceSlots[i] == slot)
            return i;
    return -1;
}

// The operand starting at 'at' ends where the decoder says; null when it
// is malformed.
const uint32_t *OperandEnd(const uint32_t *at, const uint32_t *end, bool dest)
{
    // The decoder returns the operand's last token, hence the + 1. What it decoded goes into a
    // scratch record and is dropped; the length is all that is wanted.
    Sm4DecodedInstr scratch = {};
    const uint32_t *last = dest ? shaderDecodeSm4Dest(at, end, &scratch.dest[0], &scratch, 0, kSm4KindPixel)
                                : shaderDecodeSm4Source(at, end, &scratch, 0, kSm4KindPixel);
    return last ? last + 1 : nullptr;
}

HRESULT RewriteTex1DInstruction(void *user, const uint32_t *instr, uint32_t length, uint32_t *out, uint32_t room,
                                uint32_t *written, const Sm4DecodedInstr *decoded, void *)
{
    // Called once per instruction, with 'length' and 'room' in tokens. Declarations and loads of a
    // slot in the key are replaced; whatever falls through is copied unchanged at the end. An
    // error return makes the walk, and so the variant, fail.
    const Tex1DKey &key = *static_cast<const Tex1DKey *>(user);
    if (decoded->opcode == kSm4OpDclResource) {
        const int32_t i = Substitution(key, decoded->dest[0].registerIndex);
        if (i >= 0) {
            // dcl_constantbuffer cb<slot>[width], dynamically indexed.
            if (room < 4)
                return E_OUTOFMEMORY;
            // Exchanges the opcode in the low 11 bits, 0x58 for 0x59, and sets bit 11 for dynamic
            // indexing. The higher bits stay, including the length, as both declarations take four
            // tokens: 0x04001058 becomes 0x04001859.
            out[0] = (instr[0] & ~0x7A6u) | 0x859u;
            out[1] = 0x00208E46;
            out[2] = key.bufferSlots[i];
            // The buffer's size counts four-float constants, one per texel, so the texture's width
            // fits as it is.
            out[3] = key.widths[i];
            *written = 4;
            return S_OK;
        }
    } else if (decoded->opcode == kTex1DOpLd) {
        const int32_t i = Substitution(key, decoded->source[1].registerIndex);
        if (i >= 0) {
            // mov dest, cb<slot>[address.x]: the destination kept, the
            // address as the relative index, the resource dropped.
            const uint32_t *end = instr + length;
            // Finds the destination operand behind the opcode token and its extensions, each
            // announced by bit 31 of the token before. The extensions are not carried over, so the
            // new opcode token gets that bit cleared.
            const uint32_t *p = instr + 1;
            while ((p[-1] & 0x80000000u) && p < end)
                p++; // extended opcode tokens
            const uint32_t *destEnd = OperandEnd(p, end, true);
            const uint32_t *addressEnd = destEnd ? OperandEnd(destEnd, end, false) : nullptr;
            if (!addressEnd)
                return E_INVALIDARG;
            const uint32_t destTokens = uint32_t(destEnd - p), addressTokens = uint32_t(addressEnd - destEnd);
            // A literal address cannot be a relative index: its x becomes
            // the element index itself.
            const bool literal = (destEnd[0] >> 12 & 0xFF) == kTex1DOperandImmediate32;
            // The x value follows the operand token, or the extension token after it when bit 31
            // says there is one.
            const uint32_t *literalX = destEnd + 1 + (destEnd[0] >> 31);
            if (literal && literalX >= addressEnd)
                return E_INVALIDARG;
            // Opcode, destination, three tokens for the buffer operand, then the address unless it
            // is literal. With two tokens each for destination and address this is 8, and 6 with a
            // literal address.
            const uint32_t total = 1 + destTokens + 3 + (literal ? 0 : addressTokens);
            if (room < total)
                return E_OUTOFMEMORY;
            uint32_t *o = out;
            *o++ = ((instr[0] & ~0x7C9u) | 0x36u) & ~0x80000000u;
            std::memcpy(o, p, destTokens * 4);
            o += destTokens;
            // A load at literal x = 3 from a texture whose companion sits in slot 2 reads cb2[3]
            // and needs no relative operand.
            if (literal) {
                *o++ = 0x00208E46; // four components, cb[slot][literal]
                *o++ = key.bufferSlots[i];
                *o = *literalX;
                *written = total;
                return S_OK;
            }
            *o++ = 0x06208E46; // four components, cb[slot][0 + relative]
            *o++ = key.bufferSlots[i];
            *o++ = 0;
            // The address operand is nested behind the buffer operand as its relative index. An
            // address r1.yxxx ends as the single component r1.y.
            std::memcpy(o, destEnd, addressTokens * 4);
            // A relative index names one component: the address's first.
            if ((*o >> 2 & 3) == 1)
                *o = (*o & ~0xFF0u & ~0xCu) | 2u << 2 | (*o >> 4 & 3) << 4;
            *written = total;
            return S_OK;
        }
    }
    if (room < length)
        return E_OUTOFMEMORY;
    std::memcpy(out, instr, length * 4);
    *written = length;
    return S_OK;
}

// Builds the key's variant into the table's entry 'index'.
HRESULT BuildVariant(Device10 *device, Shader10 *shader, Tex1DContext &c, int32_t index)
{
    // The second token of an SM4 program is its length in tokens, the header included.
    const uint32_t tokens = shader->tokens[1];
    const uint32_t bytes = 4 * tokens + kTex1DExtraTokenBytes;
    void *block = nullptr;
    if (osAllocMem(bytes, kTex1DVariantTag, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *rewritten = static_cast<uint32_t *>(block);
    uint32_t length = bytes / 4;
    // The key must already be in c.key, since the rewrite reads it there. 'length' goes in as the
    // capacity of the new block in tokens.
    HRESULT status = shaderWalkSm4Tokens(shader->tokens, tokens, &c.key, nullptr, 1, rewritten, &length,
                                         RewriteTex1DInstruction, nullptr);
    if (SUCCEEDED(status)) {
        // The creation slot takes its code and its target from the shader itself, so both fields
        // are lent to the variant for the call. A failed record is destroyed while hardwareShader
        // still points at it.
        uint32_t *own = shader->tokens;
        void *inUse = shader->hardwareShader;
        shader->tokens = rewritten;
        shader->hardwareShader = hashItem(c.variants, index);
        status = Tex1DCall(device, kHw10CreatePixelShader, {Tex1DWord(shader)});
        if (FAILED(status))
            Tex1DCall(device, kHw10DestroyShader, {Tex1DWord(shader)});
        // Put back on success and failure alike, and before the block is freed, or the shader
        // would be left with tokens in released memory.
        shader->tokens = own;
        shader->hardwareShader = inUse;
    }
    osFreeMem(block);
    return status;
}

} // namespace

// ---- Textures ------------------------------------------------------------------------

bool Tex1DSubstitutionApplies(Device10 *device, const Resource10 *resource)
{
    if (!device || !resource || !device->tex1d.substitutionSwitch)
        return false;
    const CilResource *r = ResourceRecord10(resource);
    // The product is taken in 64 bits because 65536 mips times 65536 layers would wrap to 0 in 32
    // bits and pass. Render targets are refused: the companion is filled by uploads from a
    // processor-side copy, which drawing into the texture would bypass.
    return r->kind == kTex1DDimension && !(resource->bindFlags & kTex1DBindRenderTarget) &&
           uint64_t(r->mipCount) * r->arraySize <= 1 && r->sampleCount >= 1 &&
           IsWideChannelFormat(resource->format) && r->width >= 1 && r->width <= kTex1DMostTexels;
}

HRESULT CreateTex1DCompanion(Device10 *device, Resource10 *texture)
{
    HardwareDevice10 *hw = device->hw;
    const CilResource *t = ResourceRecord10(texture);
    const uint32_t width = t->width, bytes = 16 * width;
    const D3D10DDI_MIPINFO mip = {bytes, 1, 1, bytes, 1, 1};
    D3D11DDIARG_CREATERESOURCE a = {};
    a.pMipInfoList = &mip;
    a.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    a.Usage = texture->usage;
    a.BindFlags = kTex1DBindConstantBuffer;
    a.MapFlags = texture->cpuAccess;
    // The companion belongs to the driver alone, so the shared flag is not inherited with the
    // texture's other flags.
    a.MiscFlags = texture->miscFlags & ~kDdiMiscShared;
    a.SampleDesc = {t->sampleCount, 0};
    a.MipLevels = a.ArraySize = 1;
    a.ByteStride = width;
    const uint32_t recordBytes = hw10CalcPrivateResourceSize(hw, &a, width);
    if (!recordBytes)
        return E_OUTOFMEMORY;
    void *block = nullptr;
    // One block holds the Resource10 and the hardware record behind it, so a single free releases
    // both.
    if (osAllocMem(uint32_t(sizeof(Resource10)) + recordBytes, kTagGeneral, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, sizeof(Resource10) + recordBytes);
    auto *companion = static_cast<Resource10 *>(block);
    companion->serial = d3d10TakeResourceSerial();
    companion->tag = kResource10Tag;
    companion->usage = a.Usage;
    companion->bindFlags = a.BindFlags;
    companion->cpuAccess = a.MapFlags;
    companion->miscFlags = a.MiscFlags;
    DescribeResource10(ResourceRecord10(companion), &a, width, true);
    if (FAILED(hw10CreateResource(hw, companion, recordBytes))) {
        osFreeMem(block);
        return E_OUTOFMEMORY;
    }
    // From here on a failure is undone in reverse order: the hardware resource first, as its
    // record lies in the block, then the block.
    if (!d3d10ListObject(device, companion, kObjectResource10)) {
        hw10DestroyResource(hw, companion);
        osFreeMem(block);
        return E_OUTOFMEMORY;
    }
    texture->companion = companion;
    // Set before the allocations below, because ReleaseTex1DCompanion does nothing for a texture
    // that is not marked and could not clean up after a failed one.
    texture->substituted = 1;
    texture->substitutedBitsPerElement = FormatBitsPerElement(texture->format);
    void *texels = nullptr, *floats = nullptr;
    osAllocMem(TexelBytes(texture), kTagGeneral, &texels);
    osAllocMem(bytes, kTagGeneral, &floats);
    texture->texelCopy = texels;
    texture->texelFloats = static_cast<float *>(floats);
    // Both pointers start null, so they serve as the check for either allocation.
    if (!texels || !floats) {
        ReleaseTex1DCompanion(device, texture);
        return E_OUTOFMEMORY;
    }
    std::memset(texels, 0, TexelBytes(texture));
    std::memset(floats, 0, bytes);
    return S_OK;
}

void ReleaseTex1DCompanion(Device10 *device, Resource10 *texture)
{
    if (!texture || !texture->substituted)
        return;
    if (Resource10 *companion = texture->companion) {
        // The hardware resource goes first and the memory last, since the record it is destroyed
        // through is part of that memory. Clearing the texture's fields afterwards makes a second
        // call return at once.
        hw10DestroyResource(device->hw, companion);
        d3d10UnlistObject(device, companion, kObjectResource10);
        osFreeMem(companion);
    }
    osFreeMem(texture->texelCopy);
    osFreeMem(texture->texelFloats);
    texture->companion = nullptr;
    texture->texelCopy = nullptr;
    texture->texelFloats = nullptr;
    texture->substituted = 0;
}

void RefreshTex1DCompanion(Device10 *device, Resource10 *texture)
{
    if (!texture || !texture->substituted || !texture->companion)
        return;
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    // Reads the texture's current content back from the hardware device, for changes that did not
    // pass through texelCopy. The mapping can end before the upload because the conversion works
    // from the copy.
    HRESULT status = hw10ResourceMap(device->hw, texture, 0, D3D10_DDI_MAP_READ, 0, &m);
    if (SUCCEEDED(status) && m.pData) {
        std::memcpy(texture->texelCopy, m.pData, TexelBytes(texture));
        status = hw10ResourceUnmap(device->hw, texture, 0);
        if (SUCCEEDED(status))
            status = UploadCompanion(device, texture);
    } else if (SUCCEEDED(status)) {
        status = E_FAIL;
    }
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void UnmapTex1DTexture(Device10 *device, Resource10 *texture)
{
    // Sends the processor-side copy to the texture and then, converted, to the companion, so both
    // hold the same texels. A texture without a copy has nothing to send.
    if (!texture->texelCopy)
        return;
    const uint32_t bytes = TexelBytes(texture);
    HRESULT status = hw10ResourceUpdateSubresourceUP(device->hw, texture, 0, nullptr, texture->texelCopy, bytes,
                                                     bytes);
    if (SUCCEEDED(status))
        status = UploadCompanion(device, texture);
    if (FAILED(status))
        ReportDeviceError(device, status);
}

void TrackTex1DViews(Device10 *device, uint32_t start, uint32_t count, const D3D10DDI_HSHADERRESOURCEVIEW *views)
{
    // Remembers per pixel-stage slot whether a substituted texture is bound, so that a draw need
    // not examine all views. A null view clears its bit. Four views from slot 126 update slots 126
    // and 127 and stop there.
    for (uint32_t i = 0; i < count && start + i < 128; i++) {
        const auto *view = static_cast<const View10 *>(views[i].pDrvPrivate);
        PutBit(device->tex1d.pixelMask, start + i, view && view->resource && view->resource->substituted);
    }
}

// ---- Shaders ------------------------------------------------------------------------

void ScanPixelShaderForTex1D(Device10 *device, Shader10 *shader)
{
    if (!device->tex1d.substitutionSwitch || !shader->tokens)
        return;
    Tex1DContext &c = ContextOf(shader);
    // Starts from an empty context, because the callback only adds to the fields or removes bits.
    c = {};
    const uint32_t tokens = shader->tokens[1];
    // Also given up when no buffer slot is left above the declared ones. With 13 as the highest,
    // one companion fits in slot 14; with 14 none does.
    if (FAILED(shaderWalkSm4Tokens(shader->tokens, tokens, &c, ScanTex1DUsage, 0, nullptr, nullptr, nullptr,
                                   nullptr)) ||
        !(c.loadOnly[0] | c.loadOnly[1] | c.loadOnly[2] | c.loadOnly[3]) ||
        c.highestBuffer + 1 > kTex1DLastBufferSlot) {
        c = {};
        return;
    }
    const uint32_t recordBytes =
        uint32_t(Tex1DCall(device, kHw10CalcPrivateShaderSize, {Tex1DWord(shader->tokens)}));
    const HashCreateParams params = {recordBytes, sizeof(Tex1DKey), 1, kTex1DVariantEntries, kHashReportFull};
    c.variants = recordBytes ? hashCreate(&params) : nullptr;
    const Tex1DKey none = {};
    int32_t index = -1;
    // The all-zero key goes in first and must land at index 0, since RunOwnRecord and
    // RestoreTex1DSubstitution take entry 0 as the shader's own record.
    if (!c.variants || hashLookup(c.variants, &none, &index) != kHashAdded || index != 0) {
        if (c.variants)
            hashDestroy(c.variants);
        c = {};
        return; // the shader keeps its own record
    }
    c.variantIndex = uint32_t(index);
    // The shader's own compilation has to come after this, so that its result is built into entry
    // 0.
    shader->hardwareShader = hashItem(c.variants, index);
}

// True means the shader's own record was destroyed along with the variants, as it is entry 0.
// False means there was no table and the record is still the caller's to destroy.
bool DestroyTex1DVariants(Device10 *device, Shader10 *shader)
{
    Tex1DContext &c = ContextOf(shader);
    if (!c.variants)
        return false;
    // A stage still running one of the variants runs the shader's own
    // record again before they go.
    if (BoundPixelShader(device) == shader)
        RunOwnRecord(device, shader);
    __CilHashTable *t = c.variants;
    for (uint32_t i = 0; i < t->capacity; i++) {
        if (t->nodes[i].next < 0 || (i < 32 && (c.failedVariants >> i & 1)))
            continue; // a free entry, or one whose build failed (already destroyed)
        shader->hardwareShader = hashItem(t, int32_t(i));
        Tex1DCall(device, kHw10DestroyShader, {Tex1DWord(shader)});
    }
    shader->hardwareShader = nullptr;
    // The records live inside the table, so it goes after the last of them is destroyed.
    hashDestroy(t);
    c = {};
    return true;
}

// ---- Around a draw ----------------------------------------------------------------------


void ApplyTex1DSubstitution(Device10 *device)
{
    if (!device->tex1d.substitutionSwitch)
        return;
    Shader10 *shader = BoundPixelShader(device);
    if (!shader || !ContextOf(shader).variants)
        return;
    Tex1DContext &c = ContextOf(shader);
    DdiShadowStage &pixel = device->shadow.pixel;
    // Companions take the slots directly above the declared buffers, so none the shader reads is
    // displaced. With cb2 the highest and t0 and t5 substituted, t0 goes to cb3 and t5 to cb4.
    // With cb12 the highest there is room for two, and further textures stay as they are.
    uint32_t slot = c.highestBuffer + 1, made = 0;
    Tex1DKey key = {};
    for (uint32_t r = 0; r < 128 && made < kTex1DPerDraw && slot <= kTex1DLastBufferSlot; r++) {
        if (!TestBit(device->tex1d.pixelMask, r) || !TestBit(c.loadOnly, r))
            continue;
        const auto *view =
            static_cast<const View10 *>(d3d10FindObject(device, pixel.shaderResources[r], kObjectShaderResourceView));
        // A view may outlive its resource: only a listed one is read.
        auto *texture = view ? static_cast<Resource10 *>(d3d10FindObject(device, view->resource, kObjectResource10))
                             : nullptr;
        if (!texture || !texture->substituted || !texture->companion)
            continue;
        // Saved before the binding, which overwrites the shadow. RestoreTex1DSubstitution must run
        // before the next call here, or a companion would be saved as the runtime's buffer.
        device->tex1d.savedConstantBuffers[slot] = pixel.constantBuffers[slot];
        BindPixelConstantBuffer(device, slot, texture->companion);
        PutBit(device->tex1d.overrideMask, slot, true);
        PutBit(key.mask, r, true);
        key.resourceSlots[made] = r;
        key.bufferSlots[made] = slot;
        key.widths[made] = ResourceRecord10(texture)->width;
        made++, slot++;
    }
    if (!made) {
        RunOwnRecord(device, shader);
        return;
    }
    // Stored in the context before the lookup because BuildVariant takes its key from there.
    c.key = key;
    int32_t index = -1;
    const uint32_t found = hashLookup(c.variants, &c.key, &index);
    if ((found != kHashFound && found != kHashAdded) || index < 0) {
        RestoreTex1DSubstitution(device); // the table is full: this draw unsubstituted
        // The restore resets the shader's record but leaves the stage as it is; this call rebinds
        // if an earlier variant is still running.
        RunOwnRecord(device, shader);
        return;
    }
    // A key whose build failed stays in the table, so later draws with it
    // go unsubstituted at once instead of compiling it again.
    const uint32_t failedBit = index < 32 ? 1u << index : 0;
    if (found == kHashFound && (c.failedVariants & failedBit)) {
        RestoreTex1DSubstitution(device);
        RunOwnRecord(device, shader);
        return;
    }
    if (found == kHashAdded) {
        // The entry is new, so a mark left by an earlier key at the same index no longer applies.
        c.failedVariants &= ~failedBit;
        // A failure below index 32 is marked and its entry kept. Higher entries have no bit, so
        // they are removed, and their key is tried again at the next draw.
        if (FAILED(BuildVariant(device, shader, c, index))) {
            if (failedBit)
                c.failedVariants |= failedBit;
            else
                hashRemove(c.variants, index);
            RestoreTex1DSubstitution(device);
            RunOwnRecord(device, shader);
            return;
        }
    }
    c.variantIndex = uint32_t(index);
    RunPixelRecord(device, shader, hashItem(c.variants, index));
}

void RestoreTex1DSubstitution(Device10 *device)
{
    uint32_t(&mask)[4] = device->tex1d.overrideMask;
    // No override means nothing was substituted, so the call costs little after an ordinary draw.
    if (!(mask[0] | mask[1] | mask[2] | mask[3]))
        return;
    for (uint32_t slot = 0; slot < kShadowConstantBuffers; slot++) {
        if (!TestBit(mask, slot))
            continue;
        PutBit(mask, slot, false);
        // Puts the runtime's buffer back in the hardware device and the shadow together, null
        // included when the slot was empty before.
        BindPixelConstantBuffer(device, slot, device->tex1d.savedConstantBuffers[slot]);
        device->tex1d.savedConstantBuffers[slot] = nullptr;
    }
    mask[0] = mask[1] = mask[2] = mask[3] = 0;
    Shader10 *shader = BoundPixelShader(device);
    if (!shader || !ContextOf(shader).variants)
        return;
    Tex1DContext &c = ContextOf(shader);
    c.key = {};
    c.variantIndex = 0;
    // The stage keeps running the variant until a draw needs otherwise: a
    // run of draws of one key binds it once.
    shader->hardwareShader = hashItem(c.variants, 0);
}
