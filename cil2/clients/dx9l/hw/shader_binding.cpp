// Draw-time shader binding: the upload of a stage's dirty constants, and the
// per-draw adjustments around validation that depend on the shaders'
// analysis flags, the options and the application profile. Every
// adjustment the first half makes is undone within the same draw, and what
// it changes of the application's state (clip-plane enables and
// coefficients, the depth bias, the alpha reference and function) comes
// back exactly as it was.
#include <cstring>
#include <initializer_list>

#include "ddi/d3d9_device.h"
#include "hw/formats.h"
#include "state/emit_support.h"
#include "state/pending_services.h"
#include "state/state.h"
#include "state/counters.h"
#include "upload/upload.h"

namespace
{

// Constants reach the hardware in two steps: changed registers are written into the stage's
// constant bank through the command stream, then the float pages that were touched are bound
// again. Program literals join the same path, since CopyImmediateConstants puts them in the float
// file and marks them dirty for the next upload. The draw adjustments run as
// BeginDrawShaderBinding, EndDrawShaderBinding and RestoreDrawTimeWorkarounds, in that order. They
// share hw->st.draw, which records what was changed and the values to put back, so each undo step
// acts on that record.
constexpr uint32_t kStageVertex = 0xFFFE;
// Bits 4 and 5 of the clip-plane enable word, which stand for the two planes starting at
// kDerivedPlaneFirst; the two constants must agree.
constexpr uint32_t kDerivedPlanes = 0x30;
constexpr uint32_t kDerivedPlaneFirst = 4;
constexpr float kDepthBiasShift = 0.00001f;
constexpr uint32_t kFourCcDxt3 = hwFourCc("DXT3");
// The kind of the reference that names a stage's whole constant allocation.
constexpr uint32_t kConstantBankKind = 53;

// Where one stage's float pages are bound: the reference kind of a page,
// its register block and the first register.
struct StageBanks {
    // Float page p is bound at register registerBase + p of the block, so vertex page 2 goes to
    // register 130 of block 10. The engine value plays no part in that: it goes to the code bind
    // of the small-constant areas.
    uint32_t kind, block, registerBase, engine;
};
constexpr StageBanks kVertexBanks = {21, 10, 128, 3};
constexpr StageBanks kPixelBanks = {36, 13, 52, 12};

// Takes the major version from bits 8 to 15: 0xFFFF0104 gives 1. A null program gives 0, which
// matches no model.
uint32_t ModelOf(const HwShaderProgram *program)
{
    return program ? program->version >> 8 & 0xFF : 0;
}

bool IsAny(uint32_t value, std::initializer_list<uint32_t> set)
{
    for (uint32_t v : set)
        if (v == value)
            return true;
    return false;
}

// A null program hashes to 0, which is in none of the hash lists below, so a stage without a
// shader fails those tests with no null check of its own.
uint32_t Hash(const HwShaderProgram *program)
{
    return program ? program->tokenHash : 0;
}

// Goes through the device's render-state entry, unlike the code that writes the shadow array
// itself and then has to mark the state group by hand.
void SetState(HardwareDevice *hw, uint32_t state, uint32_t value)
{
    const D3DDDIARG_RENDERSTATE arg = {state, value};
    hwCall(hw, kHwSetRenderState, reinterpret_cast<HwWord>(&arg));
}

// A group's dirty mask is kept in the pass it belongs to, so the pass has to be looked up before
// the mask can be read.
bool GroupDirty(const HardwareDevice *hw, uint32_t group)
{
    const HwDirtyState &d = hw->st.dirty;
    return d.passes[d.groupPass[group]].masks[group] != 0;
}

void UploadBytes(HardwareDevice *hw, CilAllocRecord *bank, uint32_t offset, const void *bytes, uint32_t size)
{
    // The offset is in bytes from the start of the bank, so callers add the area's own offset
    // first. The upload is recorded at the device's command cursor and therefore keeps its order
    // with the binds around it.
    CilUploadRequest request = {};
    request.destination = bank;
    request.destinationOffset = offset;
    request.cpuSource = bytes;
    request.size = size;
    cilUploadInline(hw->cil, &hw->cmdCursor, &request);
}

// The 16 dirty bits of page p.
uint32_t PageBits(const uint32_t mask[8], uint32_t page)
{
    // Two pages share a 32-bit word. Page 5, registers 80 to 95, is the upper half of mask[2].
    return mask[page / 2] >> (page % 2 * 16) & 0xFFFF;
}

// The bits are relative to the page and must fit in 16 bits; a wider value on an even page would
// clear dirty bits of the page after it.
void ClearPageBits(uint32_t mask[8], uint32_t page, uint32_t bits)
{
    mask[page / 2] &= ~(bits << (page % 2 * 16));
}

// The float constants: runs of dirty constants the program reads, one
// inline upload per run; a model-1 pixel program's one at a time through
// the sanitiser. The pages uploaded are returned.
uint32_t UploadFloatPages(HardwareDevice *hw, HwStageRecord *stage, bool sanitize)
{
    D3D9StageConstants *c = stage->constants;
    const HwShaderProgram *program = stage->program;
    CilAllocRecord *bank = &stage->allocations[kCilBindingConstants];
    // Register r of the float file lies at base + r * 16, four floats to a register.
    const uint32_t base = stage->constantOffsets[0];
    uint32_t rebound = 0;
    for (uint32_t p = 0; p < 16; p++) {
        if (!(c->floatDirty.summary >> p & 1) || !(program->usedPages >> p & 1))
            continue;
        // What is sent is dirty and also read by this program. Dirty registers it does not read
        // keep their bits, so their values still go up once a program that reads them is bound.
        const uint32_t bits = PageBits(c->floatDirty.mask, p) & PageBits(program->usedConstants, p);
        if (!bits)
            continue;
        ClearPageBits(c->floatDirty.mask, p, bits);
        // The summary bit may go only when the page has no dirty bit left. Dropping it earlier
        // would hide the remaining registers from the page test above.
        if (!PageBits(c->floatDirty.mask, p))
            c->floatDirty.summary = uint16_t(c->floatDirty.summary & ~(1u << p));
        rebound |= 1u << p;
        // Groups neighbouring registers to save uploads. On page 2, bits 0xE6 give two runs:
        // registers 33 and 34 as 32 bytes, then 37 to 39 as 48 bytes.
        for (uint32_t i = 0; i < 16;) {
            if (!(bits >> i & 1)) {
                i++;
                continue;
            }
            uint32_t run = 1;
            // The bound of 16 ends a run at the page's edge, so registers 15 and 16 go in separate
            // uploads even when both are dirty.
            while (i + run < 16 && (bits >> (i + run) & 1))
                run++;
            const uint32_t first = p * 16 + i;
            // Testing the first register settles the whole run: 224 is the start of page 14 and a
            // run does not leave its page, so none can straddle the limit.
            if (sanitize && first < 224) {
                for (uint32_t k = 0; k < run; k++) {
                    float value[4];
                    // The cleaned value goes to a local array, which leaves the application's
                    // constant in the shadow as it was set.
                    cilSanitizeVec4(value, c->floats[first + k]);
                    UploadBytes(hw, bank, base + (first + k) * 16, value, 16);
                }
            } else {
                UploadBytes(hw, bank, base + first * 16, c->floats[first], run * 16);
            }
            i += run;
        }
    }
    return rebound;
}

// Each dirty boolean and integer constant the program keeps
// in a register of its pages goes there (4 bytes for a boolean, 16 for an
// integer), its dirty bit cleared; the pages are returned.
uint32_t UploadConstantSlots(HardwareDevice *hw, HwStageRecord *stage)
{
    D3D9StageConstants *c = stage->constants;
    const HwShaderProgram *program = stage->program;
    CilAllocRecord *bank = &stage->allocations[kCilBindingConstants];
    // Pointers, because the dirty words themselves are cleared below. Index 0 is boolean and 1
    // integer, the same order as the program's constantSlots.
    uint16_t *dirty[2] = {&c->boolDirty, &c->intDirty};
    const uint16_t used[2] = {program->boolUsage, program->intUsage};
    uint32_t pages = 0;
    for (uint32_t k = 0; k < 2; k++) {
        for (uint32_t i = 0; i < 16; i++) {
            const int32_t reg = program->constantSlots[k][i];
            // A negative slot means the constant has no register in the program's pages. Its dirty
            // bit is left set, and UploadSmallConstants, which runs next, sends it to the fixed
            // area.
            if (!((*dirty[k] & used[k]) >> i & 1) || reg < 0)
                continue;
            const uint32_t offset = stage->constantOffsets[0] + uint32_t(reg) * 16;
            // A boolean fills just the first component of its register; the other 12 bytes are not
            // touched.
            if (k == 0)
                UploadBytes(hw, bank, offset, &c->bools[i], 4);
            else
                UploadBytes(hw, bank, offset, c->ints[i], 16);
            *dirty[k] = uint16_t(*dirty[k] & ~(1u << i));
            // The caller must bind this page again: register 37 sets bit 2.
            pages |= 1u << (uint32_t(reg) / 16);
        }
    }
    return pages;
}

// A stereo vertex program's eye-constant registers: vertex constants 256
// and 257 go there whenever they changed or the draw path marked the
// registers; the application's values of those registers never do. The
// pages written are returned.
uint32_t UploadStereoRegisters(HardwareDevice *hw, HwStageRecord *stage, const uint16_t *highDirty)
{
    const HwShaderProgram *program = stage->program;
    D3D9FloatDirty &dirty = stage->constants->floatDirty;
    // Both fields hold the register number plus one, so that 0 can mean none while register 0
    // stays expressible.
    const uint32_t registers[2] = {program->stereoConstant, program->stereoSignConstant};
    uint32_t pages = 0;
    for (uint32_t i = 0; i < 2; i++) {
        if (!registers[i] || registers[i] > kFloatConstants)
            continue;
        // A stored 38 is register 37: page 2, bit 5 of that page.
        const uint32_t reg = registers[i] - 1, page = reg / 16, bit = 1u << (reg % 16);
        const bool marked = PageBits(dirty.mask, page) & bit;
        // highDirty is read here and not cleared. UploadSmallConstants still needs it to send the
        // same constants to their fixed area, and clears it there.
        if (!marked && !(*highDirty >> i & 1))
            continue;
        // Clearing the bit here keeps UploadFloatPages, which follows, from sending the float
        // file's value over the eye constant.
        ClearPageBits(dirty.mask, page, bit);
        if (!PageBits(dirty.mask, page))
            dirty.summary = uint16_t(dirty.summary & ~(1u << page));
        UploadBytes(hw, &stage->allocations[kCilBindingConstants], stage->constantOffsets[0] + reg * 16,
                    hw->shadow->highVertexConstants[i], 16);
        pages |= 1u << page;
    }
    return pages;
}

// Then the integer, boolean and (vertex) high-bank constants still
// dirty, 16 bytes each into the stage's fixed area of their kind, then the
// area's code bind.
void UploadSmallConstants(HardwareDevice *hw, HwStageRecord *stage, const StageBanks &banks, uint16_t *highDirty)
{
    D3D9StageConstants *c = stage->constants;
    CilAllocRecord *bank = &stage->allocations[kCilBindingConstants];
    struct Kind {
        uint16_t *dirty;
        uint32_t offset;
    };
    // The order matches the value choice in the loop below: booleans, integers, high vertex
    // constants, at constantOffsets 1, 2 and 3. Offset 0 is the float file.
    const Kind kinds[3] = {{&c->boolDirty, stage->constantOffsets[1]},
                           {&c->intDirty, stage->constantOffsets[2]},
                           {highDirty, stage->constantOffsets[3]}};
    for (uint32_t k = 0; k < 3; k++) {
        uint16_t *dirty = kinds[k].dirty;
        // The high-bank pointer is null for the pixel stage, which has no such constants.
        if (!dirty || !*dirty)
            continue;
        for (uint32_t i = 0; i < 16; i++) {
            if (!(*dirty >> i & 1))
                continue;
            // A boolean takes a full 16-byte slot here, so it is widened with three zero words;
            // the other kinds are sent straight from their arrays.
            uint32_t value[4] = {};
            const void *source = value;
            if (k == 0)
                value[0] = c->bools[i];
            else if (k == 1)
                source = c->ints[i];
            else
                source = hw->shadow->highVertexConstants[i];
            UploadBytes(hw, bank, kinds[k].offset + i * 16, source, 16);
        }
        *dirty = 0;
        // Bound after the uploads of its kind. The size covers all 16 slots of 16 bytes, although
        // just the dirty ones were written.
        cilEmitShaderCodeBind(hw->cil, banks.engine, bank, 256, kinds[k].offset, &hw->cmdCursor);
    }
}

// The program's literal constants into its pages of the stage's bank.
void EmitStreamState(HardwareDevice *hw, HwStageRecord *stage)
{
    // Without a compiled shader there are no literals to place.
    if (!stage->program->shader)
        return;
    CilUploadRequest request = {};
    request.destination = &stage->allocations[kCilBindingConstants];
    request.destinationOffset = stage->constantOffsets[0];
    cilEmitStreamState(hw->cil, stage->program->shader, &request, &hw->cmdCursor);
}

// The command word that sets a stage's constant bank base; the common
// layer's, not built yet (0: nothing is written for it).
uint32_t BankBaseCommand(const HardwareDevice *, const HwStageRecord *)
{
    QX_NOT_BUILT("cilStageBankBaseWord");
    return 0;
}

// ---- Derived clip planes ----------------------------------------------------------

bool ConstantsEqual(const D3D9StageConstants &c, uint32_t a, uint32_t b)
{
    // Compares bits, not numbers: 0.0 and -0.0 differ, while two identical NaN patterns are equal.
    return std::memcmp(c.floats[a], c.floats[b], 16) == 0;
}

// The pixel program asks for the derived planes: 0x4 (only while target 0
// writes no colour) or 0x20.
uint32_t DerivedPlaneCase(const HardwareDevice *hw)
{
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    if (!pixel)
        return 0;
    // Tested first, so it wins when both flags are set. With colour writes on, a program carrying
    // both flags falls through to the 0x20 case.
    if ((pixel->analysisFlags & 0x4) && !(hw->shadow->renderStates[kRsColorWriteEnable] & 0xF))
        return 0x4;
    if (pixel->analysisFlags & 0x20)
        return 0x20;
    return 0;
}

// The (x, y) pair of the vertex constants that feed the planes.
bool DerivedPlanePair(const HardwareDevice *hw, uint32_t pixelCase, float *x, float *y)
{
    const HwShaderProgram *vertex = hw->shadow->vertexShader;
    if (!vertex)
        return false;
    const D3D9StageConstants &c = hw->shadow->vertexConstants;
    struct Choice {
        uint32_t flag, a, b, source;
    };
    // Each choice names the vertex program's flag, two constants that must be equal, and the
    // constant whose x and y are taken. The high set is the low one moved up by 192 registers.
    const Choice low = {pixelCase == 0x20 ? 0x8u : 0x1u, 3, 6, 7};
    const Choice high = {pixelCase == 0x20 ? 0x10u : 0x2u, 195, 198, 199};
    // The 0x20 case tries the high registers first, the 0x4 case the low ones. When neither choice
    // fits, x and y are left untouched and false is returned.
    const Choice order[2] = {pixelCase == 0x20 ? high : low, pixelCase == 0x20 ? low : high};
    for (const Choice &choice : order) {
        if ((vertex->analysisFlags & choice.flag) && ConstantsEqual(c, choice.a, choice.b)) {
            *x = c.floats[choice.source][0];
            *y = c.floats[choice.source][1];
            return true;
        }
    }
    return false;
}

// Puts two planes built from vertex constants in place of the application's planes 4 and 5 and
// enables them in both the shadow and the vertex key. savedPlanes is filled only when planes are
// really installed, so it may be read only while driverClipPlanes is nonzero.
void InstallDerivedClipPlanes(HardwareDevice *hw, float savedPlanes[2][5])
{
    const uint32_t pixelCase = DerivedPlaneCase(hw);
    if (!pixelCase)
        return;
    HwDrawTracking &draw = hw->st.draw;
    DeviceStateBlock *s = hw->shadow;
    // Cleared before the constants are checked, so that leaving early reads as nothing installed
    // when RemoveDerivedClipPlanes looks.
    draw.driverClipPlanes = 0;
    float x = 0, y = 0;
    if (!DerivedPlanePair(hw, pixelCase, &x, &y))
        return;
    // Ten floats are two whole rows of five, planes 4 and 5 together.
    std::memcpy(savedPlanes, s->clipPlanes[kDerivedPlaneFirst], sizeof(float) * 10);
    const float plane4[5] = {-x, 0, 0, 0, 1}, plane5[5] = {y, 0, 0, 0, -1};
    std::memcpy(s->clipPlanes[4], plane4, sizeof plane4);
    std::memcpy(s->clipPlanes[5], plane5, sizeof plane5);
    draw.driverClipPlanes = kDerivedPlanes;
    // The whole word is kept, since the application may have enabled plane 4 or 5 itself: 0x11
    // becomes 0x31 for the draw and returns to 0x11, which clearing 0x30 would turn into 0x01.
    draw.savedClipEnables = s->renderStates[kRsClipPlaneEnable];
    s->renderStates[kRsClipPlaneEnable] |= kDerivedPlanes;
    hw->st.vertexKey.main |= kDerivedPlanes;
    hw->st.vertexChange |= kVertexChangeClip;
    if (pixelCase == 0x4)
        SetKeyBit(hw->st.dsKey.bytes[0], 0x1, false);
    else
        SetKeyBit(hw->st.dsKey.bytes[1], 0x80, true);
}

// Puts back the planes, the enable word and the clip bits of the vertex key. Nothing happens when
// no planes were installed, as the saved values then mean nothing.
void RemoveDerivedClipPlanes(HardwareDevice *hw, const float savedPlanes[2][5])
{
    HwDrawTracking &draw = hw->st.draw;
    // Worked out afresh rather than remembered, so the pixel shader and target 0's colour-write
    // mask must be the same as at installation for the right case to be undone.
    const uint32_t pixelCase = DerivedPlaneCase(hw);
    if (!draw.driverClipPlanes)
        return;
    DeviceStateBlock *s = hw->shadow;
    s->renderStates[kRsClipPlaneEnable] = draw.savedClipEnables;
    std::memcpy(s->clipPlanes[kDerivedPlaneFirst], savedPlanes, sizeof(float) * 10);
    // Just the clip field is rebuilt from the saved enables; other key bits, which may have
    // changed during the draw, stay.
    hw->st.vertexKey.main = (hw->st.vertexKey.main & ~kVertexKeyClipPlanes) |
                            (draw.savedClipEnables & kVertexKeyClipPlanes);
    hw->st.vertexChange |= kVertexChangeClip;
    draw.driverClipPlanes = 0;
    if (pixelCase == 0x4) {
        SetKeyBit(hw->st.dsKey.bytes[0], 0x1, true);
        hw->st.drawFlags.revalidateColor |= 0xF;
    }
}

// ---- Depth-bias shift ------------------------------------------------------------

bool SquareSide(const HwResource *texture, std::initializer_list<uint32_t> sides)
{
    // A null texture fails the test, and a 256 by 128 one fails too because the sides must be
    // equal.
    return texture && texture->record.width == texture->record.height && IsAny(texture->record.width, sides);
}

// One of two profile flags must be set before shaders are looked at; after that the match is by
// profile and shader hash, and for profile 285 also by texture size.
bool DepthBiasShiftWanted(const HardwareDevice *hw)
{
    if (!((ProfileFlags(hw, 2) & 0x20) || (ProfileFlags(hw, 3) & 0x8)))
        return false;
    const DeviceStateBlock *s = hw->shadow;
    const uint32_t app = ProfileId(hw);
    if (IsAny(app, {164, 165, 166}))
        return IsAny(Hash(s->pixelShader), {0x036A630C, 0x1049A6B6, 0x6D223144, 0x8C91E3E6, 0xDCD96DBB});
    // Both textures must also be the same size: 256 with 256 passes, 256 with 128 does not.
    if (app == 285)
        return Hash(s->vertexShader) == 0x50AFB7F1 && Hash(s->pixelShader) == 0xED8004A8 &&
               SquareSide(s->textures[0], {256, 128}) && SquareSide(s->textures[1], {256, 128}) &&
               s->textures[0]->record.width == s->textures[1]->record.width;
    return false;
}

// ---- Alpha reference -----------------------------------------------------------

uint32_t TargetFormatCode(const HardwareDevice *hw)
{
    const HwResource *target = hw->shadow->renderTargets[0];
    return target ? target->record.format : 0;
}

// Returns a set of bits that AlphaRefAdjust applies and AlphaRefRestore reverses: 1 lowers the
// reference by one, 2 turns equal into greater-or-equal, 4 switches the alpha test on, 8 turns
// greater into greater-or-equal. Bits 2 and 8 differ so that the restore knows which function to
// put back.
uint32_t AlphaOverrideFor(const HardwareDevice *hw)
{
    const uint32_t *rs = hw->shadow->renderStates;
    // Only the low byte of the reference selects a case; higher bits are ignored here and
    // preserved by the adjustment.
    const uint32_t r = rs[kRsAlphaRef] & 0xFF, f = rs[kRsAlphaFunc];
    const uint32_t app = ProfileId(hw);
    // With the test off the one possible answer is 4, which needs a matching reference, function,
    // target and texture.
    if (!rs[kRsAlphaTestEnable]) {
        const HwResource *target = hw->shadow->renderTargets[0];
        const HwResource *texture = hw->shadow->textures[0];
        if (app == 136 && target && target->targetKind != 1 && r == 64 && f == kCmpGreaterEqual && texture &&
            texture->format == kFourCcDxt3)
            return 4;
        return 0;
    }
    const HwShaderProgram *vertex = hw->shadow->vertexShader, *pixel = hw->shadow->pixelShader;
    switch (r) {
    case 0:
        return f == kCmpGreater && app == 139 && TargetFormatCode(hw) == 41 ? 8 : 0;
    case 1:
        return IsAny(app, {165, 166}) && f == kCmpGreaterEqual && Hash(pixel) == 0xCDD33370 &&
                       IsAny(Hash(vertex), {0x68E57F52, 0x0244E810})
                   ? 1
                   : 0;
    case 77:
        return f == kCmpGreater && app == 192 && TargetFormatCode(hw) == 10 ? 8 : 0;
    case 89:
        return app >= 101 && app <= 104 && f == kCmpGreaterEqual ? 1 : 0;
    case 254:
        return IsAny(f, {kCmpGreater, kCmpGreaterEqual}) ? 1 : 0;
    case 255:
        if (IsAny(f, {kCmpLess, kCmpGreater, kCmpGreaterEqual}))
            return 1;
        // Bits 1 and 2 together: equal to 255 becomes at least 254.
        return f == kCmpEqual ? 3 : 0;
    default:
        return 0;
    }
}

// Keeps the shadow state, the depth-stencil key and the dirty groups in step. The same steps run
// in both directions, so switching off also gets revalidated.
void SwitchAlphaTest(HardwareDevice *hw, bool on)
{
    hw->shadow->renderStates[kRsAlphaTestEnable] = on ? 1 : 0;
    SetKeyBit(hw->st.dsKey.bytes[0], 0x4, on);
    hw->st.drawFlags.textureOrAlphaTest = 1;
    hw->st.drawFlags.revalidateColor |= 0xF;
    MarkStateDirty(hw, StateMark(SG_ALPHA_TEST_ENABLE));
    MarkStateDirty(hw, StateMark(SG_MSAA_ALPHA_TEST));
}

void AlphaRefAdjust(HardwareDevice *hw)
{
    HwDrawTracking &draw = hw->st.draw;
    uint32_t *rs = hw->shadow->renderStates;
    draw.alphaOverride = AlphaOverrideFor(hw);
    if (draw.alphaOverride == 4) {
        SwitchAlphaTest(hw, true);
        return;
    }
    if (draw.alphaOverride & 1) {
        // Bit 1 is returned only for references 1, 89, 254 and 255, so the low byte cannot wrap
        // below zero. The bits above it are kept: 0x1FF becomes 0x1FE.
        rs[kRsAlphaRef] = (rs[kRsAlphaRef] & ~0xFFu) | ((rs[kRsAlphaRef] & 0xFF) - 1);
        MarkStateDirty(hw, StateMark(SG_ALPHA_REF));
    }
    if (draw.alphaOverride & (2 | 8))
        SetState(hw, kRsAlphaFunc, kCmpGreaterEqual);
}

// Reverses whatever the recorded bits say was changed, then clears them, so a second call does
// nothing. RestoreDrawTimeWorkarounds relies on that when EndDrawShaderBinding has already run it.
void AlphaRefRestore(HardwareDevice *hw)
{
    HwDrawTracking &draw = hw->st.draw;
    uint32_t *rs = hw->shadow->renderStates;
    if (draw.alphaOverride & 1) {
        rs[kRsAlphaRef] = (rs[kRsAlphaRef] & ~0xFFu) | ((rs[kRsAlphaRef] + 1) & 0xFF);
        MarkStateDirty(hw, StateMark(SG_ALPHA_REF));
    }
    if (draw.alphaOverride & 2)
        SetState(hw, kRsAlphaFunc, kCmpEqual);
    if (draw.alphaOverride & 4)
        SwitchAlphaTest(hw, false);
    if (draw.alphaOverride & 8)
        SetState(hw, kRsAlphaFunc, kCmpGreater);
    draw.alphaOverride = 0;
}

void MarkSrgbForProfile161(HardwareDevice *hw)
{
    if (ProfileId(hw) == 161 && (ProfileFlags(hw, 1) & 0x400) &&
        IsAny(Hash(hw->shadow->pixelShader), {0xFE0F7CBA, 0xEAAF8B53, 0xEDB1D223}))
        MarkStateDirty(hw, StateMark(SG_SRGB_WRITE));
}

// Emits a header followed by one zero data word, so the header passed in must describe a
// single-word write.
void WriteZero(HardwareDevice *hw, uint32_t header)
{
    Put(hw, header);
    Put(hw, 0);
}

// ---- Overrides of the second half --------------------------------------------------

// Whether a bound target needs the alpha-test override: the level records
// and the format table's alpha-kill property are the common layer's.
bool TargetWantsAlphaOverride(const HardwareDevice *)
{
    QX_NOT_BUILT("resTargetAlphaKill");
    return false;
}

void AlphaTestTargetOverride(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    const uint32_t *rs = hw->shadow->renderStates;
    const bool wanted = st.boundTargets && !rs[kRsAlphaTestEnable] &&
                        !(st.dsEmittedFlags & kDsRecordColorOverride) && (st.dsKey.bytes[0] & 1) &&
                        TargetWantsAlphaOverride(hw);
    const uint32_t header = MakeRegisterWriteHeader(1, 22, 1);
    // Registers are written when the wanted state and the recorded one differ, not on every draw.
    if (wanted && !st.draw.targetAlphaOverride) {
        Put(hw, header);
        Put(hw, 0x3C0);
        Put(hw, 0x3C0);
        st.draw.targetAlphaOverride = 1;
    } else if (!wanted && st.draw.targetAlphaOverride) {
        Put(hw, header);
        // Rebuilds the field from the application's state: the enable in bit 6 and the function
        // less one in bits 7 to 9. Enabled with function 7 this gives 0x340.
        Put(hw, (rs[kRsAlphaTestEnable] & 1) << 6 | ((rs[kRsAlphaFunc] - 1) & 7) << 7);
        Put(hw, 0x3C0);
        st.draw.targetAlphaOverride = 0;
    }
}

void AlphaTestDepthOverride(HardwareDevice *hw)
{
    HwStateTracking &st = hw->st;
    const bool depthTested = (st.dsKey.bytes[1] & 0x10) && (DsFieldF(st.dsKey) & 1);
    if (!st.emit.severalTargets || !(st.dsKey.bytes[0] & 0x4) || depthTested)
        return;
    if (st.dsLastEntry >= 0 && hw->depthStencilCache) {
        auto *entry = static_cast<uint32_t *>(hashItem(hw->depthStencilCache, st.dsLastEntry));
        if (entry) {
            // The cached record gets the same bits as the register writes below: 7 in one word,
            // and in the other 0x81 set with 0xE cleared, which together make up the 0x8F written
            // last.
            entry[30] |= 7;
            entry[32] = (entry[32] | 0x81) & ~0xEu;
        }
    }
    Put(hw, 0x25015869); // masked writes of block 22, registers 26 and 27
    Put(hw, 7);
    Put(hw, 7);
    Put(hw, 0x81);
    Put(hw, 0x8F);
    st.draw.depthStencilOverride = 1;
}

// The stage-enable block while the fog override is wanted; once it is
// not, its enable bit goes again (unless it is to stay).
void FogOverrideRegs(HardwareDevice *hw)
{
    uint32_t &flags = hw->cil->fogOverrideFlags;
    // Both low bits are needed; one alone counts as not wanted. Bit 0x4 stops a repeated emission
    // here and, in the other branch, shows that there is something to take back.
    if ((flags & 0x3) == 0x3) {
        if (!(flags & 0x4))
            cilEmitStageEnableRegs(&flags, &hw->cmdCursor);
    } else if ((flags & 0x4) && !(flags & 0x8)) {
        Put(hw, MakeRegisterWriteHeader(1, 22, 7));
        Put(hw, 0);
        Put(hw, 1);
        flags &= ~0x4u;
    }
}

} // namespace

// ---- Constants ---------------------------------------------------------------------

void UploadStageConstants(HardwareDevice *hw, HwStageRecord *stage)
{
    HwShaderProgram *program = stage->program;
    D3D9StageConstants *c = stage->constants;
    // Leaving here clears no dirty bits, so the changes wait until the stage has a program and a
    // bank.
    if (!program || !c || !hw->shadow || !stage->allocations[kCilBindingConstants].handle)
        return;
    const bool vertex = stage->type == kStageVertex;
    uint16_t *highDirty = vertex ? &hw->shadow->highVertexDirty : nullptr;
    // Worked out before any upload, because the steps below clear these words.
    const bool smallDirty = c->intDirty || c->boolDirty || (highDirty && *highDirty);
    if (!c->floatDirty.summary && !smallDirty && !stage->fullRebind)
        return;
    const StageBanks &banks = vertex ? kVertexBanks : kPixelBanks;
    // The eye constants go first so that their dirty bits are gone when the float pass looks at
    // the same registers.
    uint32_t rebound = vertex ? UploadStereoRegisters(hw, stage, highDirty) : 0;
    rebound |= UploadFloatPages(hw, stage, !vertex && ModelOf(program) == 1);
    if (smallDirty) {
        // Slots before fixed areas: a constant that lives in a program register is sent there, and
        // its cleared bit keeps it out of the second pass.
        rebound |= UploadConstantSlots(hw, stage);
        UploadSmallConstants(hw, stage, banks, highDirty);
    }
    if (stage->fullRebind) {
        stage->fullRebind = 0;
        // A full rebind binds every page the program uses, dirty or not, and its literals are
        // written again before the binds below.
        rebound |= program->usedPages;
        EmitStreamState(hw, stage);
    }
    if (!rebound)
        return;
    CilAllocRecord &bank = stage->allocations[kCilBindingConstants];
    __CmDevice *cm = Cm(hw);
    if (const uint32_t command = BankBaseCommand(hw, stage)) {
        AddAllocationListEntry(kConstantBankKind, cm, hw->cmdCursor, Svc(bank), 0, 0, 0, 1);
        Put(hw, command);
        Put(hw, bank.gpuAddress);
        Put(hw, 0xFFFFF000);
    }
    for (uint32_t p = 0; p < 16; p++) {
        if (!(rebound >> p & 1))
            continue;
        // A page is 16 registers of 16 bytes. Vertex page 3 is at offset 768 and is bound through
        // register 131.
        const uint32_t offset = stage->constantOffsets[0] + p * 256;
        AddAllocationListEntry(banks.kind, cm, hw->cmdCursor, Svc(bank), p, 0, offset, 1);
        Put(hw, MakeRegisterPacketHeader(1, 1, banks.block, banks.registerBase + p));
        Put(hw, bank.gpuAddress + offset);
    }
}

void CopyImmediateConstants(HardwareDevice *hw, HwShaderProgram *program)
{
    if (!hw->shadow || !program)
        return;
    // Kind 0xFFFE selects the vertex constants; any other kind takes the pixel ones.
    D3D9StageConstants &file =
        program->kind == 0xFFFE ? hw->shadow->vertexConstants : hw->shadow->pixelConstants;
    for (uint32_t i = 0; i < program->immediateCount; i++) {
        const HwImmediateConstant &c = program->immediates[i];
        const uint32_t word = c.reg / 32, bit = 1u << (c.reg % 32);
        // The to-copy bit makes this a one-time copy: once cleared below, later calls leave the
        // register alone unless the bit is set again.
        if (c.reg >= 256 || !c.componentMask || !(program->immediateToCopy[word] & bit))
            continue;
        std::memcpy(file.floats[c.reg], c.values, sizeof c.values);
        // Without this mark the float upload would not notice the new value.
        MarkConstantsDirty(1, c.reg, &file.floatDirty);
        program->immediateToCopy[word] &= ~bit;
        program->immediateCopied[word] |= bit;
        program->immediatePages = uint16_t(program->immediatePages | 1u << (c.reg / 16));
    }
}

// ---- The three per-draw halves -----------------------------------------------------

void BeginDrawShaderBinding(HardwareDevice *hw)
{
    if (!hw->shadow)
        return;
    InstallDerivedClipPlanes(hw, hw->st.draw.savedPlanes);
    HwDrawTracking &draw = hw->st.draw;
    uint32_t *rs = hw->shadow->renderStates;
    // The flag guards the saved value: shifting twice without a restore would save the shifted
    // bias as the application's.
    if (!draw.depthBiasShifted && DepthBiasShiftWanted(hw)) {
        // The raw bits are kept because adding the shift back could round to a different float.
        draw.savedDepthBias = rs[kRsDepthBias];
        rs[kRsDepthBias] = FloatBits(AsFloat(rs[kRsDepthBias]) - kDepthBiasShift);
        draw.depthBiasShifted = 1;
        MarkStateDirty(hw, StateMark(SG_DEPTH_BIAS));
    }
    if ((ProfileFlags(hw, 2) & 0x80) && !(hw->st.vertexKey.main & 0x400)) {
        hw->st.vertexKey.main |= 0x400;
        hw->st.vertexChange |= 0x400;
    }
    // EndDrawShaderBinding makes the same test, so an adjustment made here meets its restore
    // there.
    if (!(ProfileFlags(hw, 1) & 0x100))
        AlphaRefAdjust(hw);
    MarkSrgbForProfile161(hw);
    if (ChipFlagsInclude(hw, 0x30300)) {
        WriteZero(hw, 0x250029D8);
        WriteZero(hw, 0x25002B0C);
        WriteZero(hw, 0x25003414);
    }
    WriteZero(hw, 0x2500444C);
    if ((ProfileFlags(hw, 1) & 0x400) && GroupDirty(hw, SG_BLEND_ENABLE))
        MarkStateDirty(hw, StateMark(SG_SRGB_WRITE));
}

void EndDrawShaderBinding(HardwareDevice *hw)
{
    if (!hw->shadow)
        return;
    const uint32_t *rs = hw->shadow->renderStates;
    __CilDevice *cil = hw->cil;
    if (ChipFlagsInclude(hw, 0x3030300)) {
        for (HwStageRecord *stage : {&hw->vertexStage, &hw->pixelStage}) {
            // Both stages are given the same pending flag, which is why it is cleared after the
            // loop and not inside it. The per-stage flag is written back as the reset left it.
            CilStageResetState reset = {cil->constResetPending, stage->constantsChanged};
            cilResetStageConstRegs(stage, &reset, cil, nullptr, &hw->cmdCursor);
            stage->constantsChanged = reset.constantsChanged;
        }
        cil->constResetPending = 0;
    }
    if (ChipFlagsInclude(hw, 0x3000300))
        AlphaTestTargetOverride(hw);
    if (ChipFlagsInclude(hw, 0x300)) {
        AlphaTestDepthOverride(hw);
        // Reg 22.69 forced while the pixel program asks for it, with
        // target 0's colour-write enable.
        hw->pixelStage.pixelControl = hw->st.pixelOutputWord;
        cilShaderStateHelper(cil, &hw->pixelStage, &hw->cmdCursor, rs[kRsColorWriteEnable] & 0xF);
        // Fill mode 2 is wireframe in Direct3D 9.
        if (rs[kRsFillMode] == 2 && rs[kRsMultisampleAntialias]) {
            Put(hw, 0x25000E85);
            Put(hw, 0);
            Put(hw, 0x400);
        }
    }
    if (!(ProfileFlags(hw, 1) & 0x100))
        AlphaRefRestore(hw);
    if (ChipFlagsInclude(hw, 0x300))
        FogOverrideRegs(hw);
    MarkSrgbForProfile161(hw);
    const uint32_t samples = Options(hw).QxGDW_D3D_MultiSampleCount;
    if (IsAny(ProfileId(hw), {76, 77, 78}) && !IsAny(samples, {0, 0x40000000, 0x80000000}) &&
        Hash(hw->shadow->pixelShader) == 0x6FF84C85)
        MarkStateDirty(hw, StateMark(SG_MULTISAMPLE));
}

void RestoreDrawTimeWorkarounds(HardwareDevice *hw)
{
    if (!hw->shadow)
        return;
    RemoveDerivedClipPlanes(hw, hw->st.draw.savedPlanes);
    HwDrawTracking &draw = hw->st.draw;
    if (draw.depthStencilOverride) {
        // The override wrote its registers directly, outside the state groups, so both groups are
        // marked to have their normal values emitted again.
        MarkStateDirty(hw, StateMark(SG_RENDER_TARGETS));
        MarkStateDirty(hw, StateMark(SG_DEPTH_STENCIL_CONTROL));
        draw.depthStencilOverride = 0;
    }
    // The application's depth bias comes back bit for bit.
    if (draw.depthBiasShifted) {
        hw->shadow->renderStates[kRsDepthBias] = draw.savedDepthBias;
        draw.depthBiasShifted = 0;
        MarkStateDirty(hw, StateMark(SG_DEPTH_BIAS));
    }
    // An alpha adjustment a failed validation left in force goes too.
    if (draw.alphaOverride)
        AlphaRefRestore(hw);
}
