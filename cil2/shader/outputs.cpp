// The pixel stage's output list: which output registers of the bound pixel
// shader go to the render targets, written into the pixel binding's state
// area (the 13.06 list, then the control words of 13.04, 22.00 and 7.00),
// which the front end copies into the command buffer as one 18-word block.
#include "compiler/core/decl.h"
#include "shader/shader.h"
#include "shader/shader_private.h"

namespace
{

// The state area's words: the list's eight words, then the three values.
constexpr uint32_t kListWords = 1, kListBytes = 32;
constexpr uint32_t kControl9 = 10, kControl12 = 13, kControl15 = 16;
constexpr uint32_t kNothingOut = 0x400;

constexpr uint32_t kUsageDepth = 12, kUsageCoverage = 34;
constexpr uint32_t kFlagsTargets = 0xFF, kFlagsSecondIndex = 0x100, kFlagsOutputs = 0x200;
constexpr uint32_t kPatchCoverage = 0x1000000, kPatchNoCoverage = 0x8000000;
constexpr uint32_t kContextDepth = 0x1, kContextSkip = 0x400;
constexpr uint32_t kOutputTargets = 8;

// The register word of a used output declaration slot, or -1.
int32_t RegisterOf(const ScOutputDeclBlock *out, uint32_t slot)
{
    if (slot >= SC_OUTPUT_SLOTS || !(out->mask >> slot & 1) || !out->slots[slot])
        return -1;
    for (const ScIoComponent &c : out->slots[slot]->c)
        if (cilComponentUsed(c))
            return c.hwNumber;
    return -1;
}

// The slot of the output the compiler placed for a usage, or -1.
int32_t PlacedSlot(const ScContext *x, uint32_t usage)
{
    const uint32_t place = x->encodeTables.outputPlaces[usage];
    return place & 1 ? int32_t(place >> 8 & 0xFF) : -1;
}

struct OutputList {
    const __CilShaderVariant *v;
    uint8_t *bytes;
    uint32_t n = 0;

    void Append(int32_t word)
    {
        if (word < 0 || n >= kListBytes)
            return;
        uint32_t r = uint32_t(word);
        if (v->registerThreshold && r >= v->registerThreshold)
            r += v->outputRegisterOffset;
        bytes[n++] = uint8_t(r / 4);
    }
};

} // namespace

uint32_t cilMapShaderOutputs(CilOutputState *state)
{
    __CilStageBinding *b = state->pixel;
    if (!b || b->type != kCilStagePixel)
        return 1;
    uint32_t *area = b->state;
    __CilShader *shader = static_cast<__CilShader *>(b->shader);
    ScContext *x = shader ? &reinterpret_cast<CilShaderBody *>(shader)->context : nullptr;
    __CilShaderVariant *v = x ? cilCurrentVariant(x) : nullptr;
    const ScOutputDeclBlock *out = v ? scOutputOutputBlock(&v->output, kCilStagePixel) : nullptr;
    if (!out) {
        area[kControl15] |= kNothingOut;
        return 1;
    }
    const uint32_t flags = state->flags;
    const bool targets = (flags & kFlagsTargets) != 0;
    uint32_t control12 = area[kControl12] & ~7u;
    const int32_t depth = PlacedSlot(x, kUsageDepth), coverage = PlacedSlot(x, kUsageCoverage);
    if (depth >= 0 && RegisterOf(out, uint32_t(depth)) >= 0 && ((flags & kFlagsOutputs) || targets))
        control12 |= 0x4;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(area + kListWords);
    for (uint32_t i = 0; i < kListBytes; i++)
        bytes[i] = 0;
    OutputList list{v, bytes};
    // A shifted variant repeats the list once per shifted copy: the
    // compiler makes none, so the shift is 0 and one pass is made.
    const uint32_t repeats = 1u << (v->outputShift & 3);
    bool secondDone = false;
    for (uint32_t k = 0; k < repeats; k++) {
        if (control12 & 0x4)
            list.Append(RegisterOf(out, uint32_t(depth)));
        if ((x->flagsWord & kContextDepth) && (flags & kFlagsOutputs))
            control12 |= 0x1;
        const uint32_t patch = v->patchFlags;
        if (coverage >= 0 &&
            ((control12 & 0x1) || ((patch & kPatchCoverage) && !(patch & kPatchNoCoverage))))
            list.Append(RegisterOf(out, uint32_t(coverage)));
        for (uint32_t l = 0; l < kOutputTargets; l++) {
            if (!(flags >> l & 1))
                continue;
            const ScIoSlot *slot = (out->mask >> l & 1) ? out->slots[l] : nullptr;
            if (!slot || !cilComponentUsed(slot->c[0]) || slot->c[0].usage == kUsageDepth ||
                slot->c[0].usage == kUsageCoverage)
                continue;
            list.Append(RegisterOf(out, l));
        }
        if ((flags & kFlagsSecondIndex) && targets && !secondDone)
            for (uint32_t s = 0; s < SC_OUTPUT_SLOTS && !secondDone; s++) {
                const ScIoSlot *slot = (out->mask >> s & 1) ? out->slots[s] : nullptr;
                if (slot && cilComponentUsed(slot->c[0]) && slot->c[0].flags >= 1024 && slot->c[0].flags < 2048) {
                    list.Append(RegisterOf(out, s));
                    secondDone = true;
                }
            }
    }
    const uint32_t n = list.n;
    v->outputListSize = 4 * n;
    area[kControl9] = (area[kControl9] & ~0x3F00000u) | (n ? n & 0x3F : 1) << 20;
    uint32_t result = 0;
    if (n == 0 && !(flags & kFlagsOutputs) && state->skip == 0 && !(x->flagsWord & (kContextDepth | kContextSkip))) {
        area[kControl15] |= kNothingOut;
        result = 1;
    } else {
        area[kControl15] &= ~kNothingOut;
    }
    const bool outputs = n > 0 || (area[kControl15] & kNothingOut);
    control12 = (control12 & ~0x2u) | ((outputs ? targets : true) ? 0x2 : 0);
    area[kControl12] = control12;
    return result;
}
