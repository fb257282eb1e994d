// The register blocks that depend only on compiled code: the instance block
// of a shader (built once, after the base compilation) and the variant block
// of each compiled variant (with its code address), so that binding a
// shader at draw time is two block copies.
//
// The compiler keeps what the blocks are built from under its own names:
// the constant count is the context's constants-used count, the scratch
// slots its spill slots, the special outputs and inputs its places of the
// special usages, the output and temporary register counts the output
// record's, and each declaration component's register word its hardware
// number (register x 4 + component).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <windows.h>

#include "device/device.h"
#include "os/os.h"
#include "shader/shader.h"
#include "shader/shader_private.h"

namespace
{

// Usages the special selectors name: special output 1 (point size) and 2
// (the first of the two index outputs). The three pixel-input selectors
// are the divisor inputs (usage 32, indices 0-2: at the centre, the
// centroid and per sample).
constexpr uint32_t kSpecialOutput1 = 4, kSpecialOutput2a = 22, kSpecialOutput2b = 23;
constexpr uint32_t kProfileModel4Bit30 = 58;

// Context-flag bits of the register-count rule and of the pixel blocks
// (the compiler's flags word).
constexpr uint32_t kFlagOutputsPlusOne = 0x40, kFlagHighestOutput = 0x80, kFlagHighestRegister = 0x100;

// Output slots [first, end) with their blocks: vertex and geometry from the
// output record's output block, pixel likewise.
const ScOutputDeclBlock *Outputs(const __CilShaderVariant *v)
{
    return scOutputOutputBlock(const_cast<ScShaderOutput *>(&v->output), scShaderKind(v->context));
}
const ScInputDeclBlock *Inputs(const __CilShaderVariant *v)
{
    return scOutputInputBlock(const_cast<ScShaderOutput *>(&v->output), scShaderKind(v->context));
}

// The place word of a special usage: bit 0 present, bits 1-7 component,
// byte 1 the declaration slot.
uint32_t OutputPlace(const ScContext *context, uint32_t usage)
{
    return context->encodeTables.outputPlaces[usage];
}
uint32_t DivisorPlace(const ScContext *context, uint32_t index)
{
    return context->encodeTables.indexedInputPlaces[index];
}

// The register of a special output: the selected declaration's first
// component's register word plus the component offset, or -1.
int32_t SpecialOutputRegister(const __CilShaderVariant *v, uint32_t place)
{
    if (!(place & 1))
        return -1;
    const ScOutputDeclBlock *out = Outputs(v);
    const uint32_t slot = place >> 8 & 0xFF, component = place >> 1 & 0x7F;
    if (!out || slot >= SC_OUTPUT_SLOTS || !out->slots[slot] || !cilComponentUsed(out->slots[slot]->c[0]))
        return -1;
    return out->slots[slot]->c[0].hwNumber + int32_t(component);
}

// Output registers of a variant: the output record's count, or more when a
// declaration's register lies beyond it (the compiler may leave registers
// unused below the ones it takes, and counts only those it takes).
uint32_t OutputRegisters(const __CilShaderVariant *v)
{
    uint32_t count = v->output.outputSize;
    if (const ScOutputDeclBlock *out = Outputs(v))
        for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
            const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
            for (uint32_t c = 0; slot && c < 4; c++)
                if (cilComponentUsed(slot->c[c]) && uint32_t(slot->c[c].hwNumber) / 4 + 1 > count)
                    count = uint32_t(slot->c[c].hwNumber) / 4 + 1;
        }
    return count;
}

uint32_t Popcount(const uint32_t (&words)[4])
{
    uint32_t n = 0;
    for (uint32_t w : words)
        n += uint32_t(__builtin_popcount(w));
    return n;
}

uint32_t ResourceCount(const ScContext *context)
{
    return Popcount(context->encodeTables.resourceMask);
}

uint32_t ConstantGroups(const ScContext *context)
{
    return (context->constantsUsed + 15u) / 16u;
}

bool DualOutput(const __CilDevice *device)
{
    return device->chip && (device->chip->revisionBit & 0x300);
}

// The register-count rule's byte 2 and the scratch count of word 10.53.
uint32_t ScratchAndCountWord(ScContext *context)
{
    uint32_t slots = 0;
    cilScratchBytes(context, &slots);
    const uint32_t b = context->spillSlots;
    uint32_t value = b ? (b - 1) & 0x3FFF : 0;
    cilPackRegisterCount(context, &value);
    return value;
}

void VertexInstance(__CilShader *shader, __CilDevice *device)
{
    ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    __CilShaderVariant *v = cilCurrentVariant(x);
    uint32_t *w = shader->instanceBlock;
    BlockWriter b{w};
    const uint32_t outputs = v ? OutputRegisters(v) : 1;
    // A register no declaration writes holds 0xFF, so that it is not taken
    // for slot 0's, the position's.
    uint32_t map[8];
    std::fill(std::begin(map), std::end(map), 0xFFFFFFFFu);
    if (const ScOutputDeclBlock *out = v ? Outputs(v) : nullptr)
        for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
            const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
            if (!slot)
                continue;
            for (const ScIoComponent &c : slot->c)
                if (cilComponentUsed(c) && uint32_t(c.hwNumber) / 4 < 32) {
                    const uint32_t r = uint32_t(c.hwNumber) / 4;
                    map[r / 4] = (map[r / 4] & ~(0xFFu << 8 * (r % 4))) | s << 8 * (r % 4);
                }
        }
    uint32_t count = outputs ? outputs - 1 : 0;
    if (DualOutput(device) && outputs <= 1) {
        count = 1;
        map[0] = (map[0] & ~0x1F00u) | (map[0] & 0x1F) << 8;
    }
    b.Plain(23, 0x05, {(count & 0x1F) << 16 | 3u << 12});
    b.Plain(23, 0x78, map, 8);
    b.Masked(10, 0x48, (ConstantGroups(x) & 0x1F) << 8, 0x1F80);
    uint32_t specials = 0;
    const int32_t first = v ? SpecialOutputRegister(v, OutputPlace(x, kSpecialOutput1)) : -1;
    int32_t second = v ? SpecialOutputRegister(v, OutputPlace(x, kSpecialOutput2a)) : -1;
    if (second < 0 && v)
        second = SpecialOutputRegister(v, OutputPlace(x, kSpecialOutput2b));
    if (first >= 0)
        specials |= 1u << 31 | (uint32_t(first) & 0x7F) << 24;
    if (second >= 0)
        specials |= 1u << 15 | (uint32_t(second) & 0x7F) << 8;
    b.Plain(10, 0x40, {specials});
    b.Plain(10, 0x53, {ScratchAndCountWord(x)});
    b.Masked(10, 0x6C, x->version <= 0xFFFE03FFu ? 1u << 30 : 0, 0xC0000000);
    b.Masked(3, 0xA0, 1u << 10 | 1u << 18, 0x40400);
    b.Check(kCilVertexInstanceDwords);
}

uint32_t InterpolationMask(const __CilShaderVariant *v)
{
    uint32_t mask = 0;
    const ScInputDeclBlock *in = v ? Inputs(v) : nullptr;
    if (!in)
        return 0;
    for (uint32_t s = 0; s < 9; s++) {
        const ScIoSlot *slot = (in->mask >> s & 1) ? in->slots[s] : nullptr;
        if (!slot || !cilComponentUsed(slot->c[0]) || slot->c[0].usage == 12 || slot->c[0].usage == 34)
            continue;
        const uint32_t index = slot->c[0].flags >> SC_IOC_USAGE_INDEX_SHIFT & 0x3F;
        if (index < 8)
            mask |= 1u << index;
    }
    return mask;
}

// Pixel-input selector i: present and component i of its declaration used.
bool SelectorComponent(const __CilShaderVariant *v, uint32_t place, uint32_t component)
{
    const ScInputDeclBlock *in = v ? Inputs(v) : nullptr;
    const uint32_t slot = place >> 8 & 0xFF;
    return (place & 1) && in && slot < SC_INPUT_SLOTS && in->slots[slot] && cilComponentUsed(in->slots[slot]->c[component]);
}

void PixelInstance(__CilShader *shader, __CilDevice *device)
{
    ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    __CilShaderVariant *v = cilCurrentVariant(x);
    const uint32_t interpolation = InterpolationMask(v);
    shader->instanceBlock[0] = interpolation;
    BlockWriter b{shader->instanceBlock + 1};
    b.Masked(13, 0x04, (ConstantGroups(x) & 0x1F) << 8, 0x1F80);
    b.Plain(13, 0x0F, {ScratchAndCountWord(x)});
    bool bit30 = x->version < 0xFFFF0400u;
    if (x->version >= 0xFFFF0400u)
        bit30 = device->profile && device->profile->appId == kProfileModel4Bit30;
    b.Masked(13, 0x28, bit30 ? 1u << 30 : 0, 0xC0000000);
    b.Masked(4, 0x00, 0, 1); // pixel flag byte 1: the compiler sets none
    const uint32_t s8 = (SelectorComponent(v, DivisorPlace(x, 0), 0) ? 1u << 17 : 0) |
                        (SelectorComponent(v, DivisorPlace(x, 1), 1) ? 1u << 18 : 0) |
                        (SelectorComponent(v, DivisorPlace(x, 2), 2) ? 1u << 23 : 0);
    b.Masked(8, 0x00, s8, 0x860000);
    const uint32_t flags = x->flagsWord;
    const uint32_t chip = cilDeviceChipCode(device);
    if (device->clientCode == kCilClientOpenGL) {
        uint32_t value = (flags & 1) | (flags >> 10 & 1) << 2;
        if (chip == kCilChip13 || chip == kCilChip14)
            value |= (interpolation ? 1u : (~flags & 1)) << 1;
        else if (chip == kCilChip16)
            value |= (interpolation ? 1u : 0) << 1;
        b.Plain(22, 0x00, {value});
    } else {
        b.Nop(2);
    }
    // Chips 14 and 16: the kill bit. Elsewhere a masked write that changes
    // nothing keeps the block's length.
    const bool kill = chip == kCilChip14 || chip == kCilChip16;
    b.Masked(22, 0x01, kill && (flags & 6) ? 1u << 28 : 0, kill ? 0x10000000 : 0);
    b.Check(kCilPixelInstanceDwords);
}

void GeometryInstance(__CilShader *shader, __CilDevice *)
{
    ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    BlockWriter b{shader->instanceBlock};
    b.Masked(10, 0x94, (ConstantGroups(x) & 0x1F) << 8 | 1u << 7, 0x1F80);
    b.Plain(10, 0x9F, {ScratchAndCountWord(x)});
    b.Masked(10, 0xB8, x->version <= 0xFFFD03FFu ? 1u << 30 : 0, 0xC0000000);
    b.Plain(10, 0xC2, {0});
    // Three swizzle groups of four words from the identity selectors; the
    // packet covers groups 0 and 1 and the first word of group 2.
    uint32_t groups[12];
    for (uint32_t &word : groups)
        word = 0xE4E4E4E4;
    if (const ScSwizzlePatterns *p = x->swizzlePatterns)
        for (uint32_t g = 0; g < 3; g++)
            for (uint32_t j = 0; j < p->slot[g].count && j < 16; j++) {
                const UCHAR *s = p->slot[g].patterns[j];
                const uint32_t byte = (s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6;
                uint32_t &word = groups[4 * g + j / 4];
                word = (word & ~(0xFFu << 8 * (j % 4))) | byte << 8 * (j % 4);
            }
    b.Plain(10, 0xB9, groups, 9);
    const uint32_t primitive = x->gsPrimitiveInfo & 0x3F;
    b.Masked(11, 0x4F, primitive == 1 ? 2 : primitive == 3 ? 1 : 0, 3);
    b.Masked(4, 0x03, 0, 0x2000000);
    b.Masked(5, 0x00, 0, 0x2000);
    b.Check(kCilGeometryInstanceDwords);
}

// Input component selectors of the pixel variant: two bits per remapped
// input register (declarations 0-31) or per declaration (32-47).
void InputSelectors(const __CilShaderVariant *v, uint32_t words[4])
{
    std::memset(words, 0, 4 * sizeof *words);
    const ScInputDeclBlock *in = Inputs(v);
    if (!in)
        return;
    for (uint32_t i = 0; i < 48; i++) {
        const ScIoSlot *slot = (in->mask >> i & 1) ? in->slots[i] : nullptr;
        if (!slot || !cilComponentUsed(slot->c[0]))
            continue;
        const uint32_t word = uint32_t(slot->c[0].hwNumber);
        uint32_t r = word / 4;
        if (v->registerThreshold && word >= v->registerThreshold)
            r += v->inputRegisterOffset;
        if (i < 32) {
            if (r < 48)
                words[r / 16] |= (word & 3) << 2 * (r % 16);
        } else {
            words[3] |= (word & 3) << 2 * (i - 32);
        }
    }
}

} // namespace

void BlockWriter::Plain(uint32_t block, uint32_t reg, const uint32_t *values, uint32_t count)
{
    *at++ = cilPacketHeader(block, reg, count, false);
    for (uint32_t i = 0; i < count; i++)
        *at++ = values[i];
}

void BlockWriter::Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    *at++ = cilPacketHeader(block, reg, 1, true);
    *at++ = value;
    *at++ = mask;
}

void BlockWriter::Nop(uint32_t dwords)
{
    for (uint32_t i = 0; i < dwords; i++)
        *at++ = 0;
}

uint32_t cilScratchBytes(ScContext *context, uint32_t *slots)
{
    const uint32_t flags = 0; // the compiler keeps no scratch flags: 64-byte slots
    const uint32_t a = 0, b = context->spillSlots;
    const uint32_t n = a + b + 32 * (flags >> 2 & 1);
    if (slots)
        *slots = n;
    return flags & 1 ? (n * 16 + 63) & ~63u : n * 64;
}

void cilPackRegisterCount(ScContext *context, uint32_t *value)
{
    const bool geometry = scShaderKind(context) == kCilStageGeometry;
    const __CilShaderVariant *v = cilCurrentVariant(context);
    const uint32_t outputs = v ? OutputRegisters(v) : 0;
    const uint32_t o = geometry ? outputs * 4 : outputs;
    uint32_t h = 0;
    if (const ScOutputDeclBlock *out = v ? Outputs(v) : nullptr)
        for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
            const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
            for (uint32_t c = 0; slot && c < 4; c++)
                if (cilComponentUsed(slot->c[c]) && uint32_t(slot->c[c].hwNumber) > h)
                    h = uint32_t(slot->c[c].hwNumber);
        }
    if (!geometry)
        h /= 4;
    const uint32_t p = geometry ? context->arrayHighMark : context->arrayHighMark / 4u;
    const uint32_t flags = context->flagsWord;
    uint32_t count = flags & kFlagOutputsPlusOne ? o + 1 : 0;
    if ((flags & kFlagHighestOutput) && h > count)
        count = h;
    if ((flags & kFlagHighestRegister) && p > count)
        count = p;
    *value = (*value & 0xFFFF) | (count & 0xFF) << 16;
}

HRESULT cilPackClipDistances(ScContext *, __CilShaderVariant *variant, uint32_t *value, uint32_t *mask,
                             uint32_t *count)
{
    *value = 0;
    *mask = 0;
    *count = 0;
    const ScOutputDeclBlock *out = Outputs(variant);
    if (!out || !cilWritesClipDistances(variant->output))
        return S_OK;
    uint32_t found = 0;
    for (uint32_t s = 0; s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
        if (!slot)
            continue;
        uint32_t clip = 0, cull = 0;
        for (uint32_t c = 0; c < 4; c++) {
            if (!cilComponentUsed(slot->c[c]))
                continue;
            if (slot->c[c].usage == kCilUsageClip || slot->c[c].usage == kCilUsageCull)
                clip |= 1u << c;
            if (slot->c[c].usage == kCilUsageCull)
                cull |= 1u << c;
        }
        if (!clip)
            continue;
        // Two declarations are all the word can hold: dropping planes
        // would draw wrong geometry, so the variant is refused.
        if (found == 2)
            return E_NOTIMPL;
        *value |= clip << (13 + 4 * found) | cull << (21 + 4 * found);
        found++;
    }
    *mask = 0x1FFFE000;
    *count = found;
    return S_OK;
}

void cilPackInputSelectors(ScContext *, const __CilShaderVariant *variant, uint32_t *words)
{
    uint32_t selectors[4];
    InputSelectors(variant, selectors);
    words[0] = 0x25025404; // reg 21.01, three values
    words[1] = selectors[0];
    words[2] = selectors[1];
    words[3] = selectors[2];
    words[4] = 0x25005410; // reg 21.04
    words[5] = selectors[3];
}

static HRESULT BuildVariantRegs(__CilShaderVariant *v, __CilDevice *device)
{
    ScContext *x = v->context;
    const uint32_t stage = scShaderKind(x);
    BlockWriter b{v->regs};
    uint32_t outputs = OutputRegisters(v);
    const uint32_t temps = (v->output.tempRegisters + 1) & ~1u;
    if (stage == kCilStagePixel) {
        b.Masked(13, 0x04, (outputs & 0x3F) << 26 | (temps & 0x7F) << 13, 0xFC0FE000);
        b.Plain(13, 0x0E, {v->codeAllocation.gpuAddress});
        b.Masked(8, 0x00, v->extraPixelFlag ? 1u << 12 : 0, 0x2081000);
        const bool shifted = (PerChipFlags(device) & 4) != 0;
        b.Masked(22, 0x00, (v->outputShift & 3) << 3, shifted ? 0x18 : 0);
        const uint32_t resources = ResourceCount(x);
        const uint32_t shift = v->outputShift & 3;
        const uint32_t rest = ((outputs >> shift) - resources) & 0x3F;
        b.Plain(21, 0x00, {(resources & 0x1F) | rest << 5 | rest << 17 | (shifted ? shift << 23 : 0)});
        uint32_t words[6];
        cilPackInputSelectors(x, v, words);
        for (uint32_t word : words)
            *b.at++ = word;
        v->regDwords = b.Check(kCilPixelVariantDwords);
        return S_OK;
    }
    if (DualOutput(device) && stage == kCilStageVertex && outputs < 2)
        outputs = v->output.outputSize = 2;
    uint32_t clip = 0, clipMask = 0, clipCount = 0;
    const HRESULT status = cilPackClipDistances(x, v, &clip, &clipMask, &clipCount);
    if (FAILED(status))
        return status;
    const bool vertex = stage == kCilStageVertex;
    b.Masked(10, vertex ? 0x48 : 0x94, (outputs & 0x3F) << 26 | (temps & 0x7F) << 13, 0xFC0FE000);
    b.Plain(10, vertex ? 0x52 : 0x9E, {v->codeAllocation.gpuAddress});
    b.Masked(3, 0xA1, clip, clipMask);
    b.Masked(3, 0xA0, (clipCount & 3) << 19, clipMask ? 0x180000 : 0);
    if (!vertex) {
        v->usedOutputs = 0;
        if (const ScOutputDeclBlock *out = Outputs(v))
            v->usedOutputs = uint32_t(out->mask);
    }
    v->regDwords = b.Check(kCilVertexVariantDwords);
    return S_OK;
}

HRESULT cilBuildVariantRegs(__CilShaderVariant *variant, __CilDevice *device)
{
    const HRESULT status = BuildVariantRegs(variant, device);
    if (status == E_NOTIMPL)
        OutputDebugStringA("cilBuildVariantRegs: more than two clip or cull declarations\n");
    return status;
}

HRESULT cilBuildShaderRegs(__CilShader *shader, __CilDevice *device)
{
    ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    switch (scShaderKind(x)) {
    case kCilStageVertex:
        VertexInstance(shader, device);
        break;
    case kCilStagePixel:
        PixelInstance(shader, device);
        break;
    default:
        GeometryInstance(shader, device);
        break;
    }
    uint32_t slots = 0;
    shader->scratchBytes = cilScratchBytes(x, &slots);
    __CilShaderVariant *v = cilCurrentVariant(x);
    return v ? cilBuildVariantRegs(v, device) : E_INVALIDARG;
}
