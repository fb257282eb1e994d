// The pixel back end's blend and alpha-test registers and the depth and
// stencil units: blend factors and operations, the blend colour, the alpha
// test with alpha to coverage and the alpha-skip test, multisampled alpha
// testing, the stencil words, and the depth-stencil control record cached
// by the device's 8-byte key.
//
// Block 22 register 1 is shared by the alpha groups and written masked;
// the alpha skip, while active, owns its alpha-test fields.
#include <initializer_list>
#include <utility>

#include "resource/format.h"
#include "state/emit_support.h"
#include "state/pending_services.h"

namespace
{

// Turns the D3D9 blend, alpha-test, depth and stencil render states into register writes in the
// command stream. Groups that depend on each other are chained by marks: EmitStencil marks the
// depth-stencil control, and that, EmitBlendFunc and EmitAlphaTestEnable mark the alpha skip,
// which therefore decides last. The emitters share hw->st: alphaSkipActive tells EmitAlphaRef and
// EmitAlphaFunc to hold back, and dsEmittedFlags, taken from the last control record sent, steers
// depth inversion and the skip. Registers with several writers are written under masks, so each
// emitter must keep to its own fields.
constexpr uint32_t kBlendOutput = 22;
// A cache entry holds 34 command dwords, then its flags, then the 8-byte key; the commands alone
// are copied to the stream.
constexpr uint32_t kDsRecordDwords = 34, kDsFlagsDword = 34, kDsKeyDword = 35;
constexpr uint32_t kAtoc = 0x434F5441; // "ATOC"

// D3D value minus 1, in its field.
uint32_t Code(uint32_t value, uint32_t bits)
{
    // A value of 0 wraps to all ones in its field: with 3 bits it becomes 7, the same code as
    // value 8.
    return (value - 1) & ((1u << bits) - 1);
}

uint32_t SmallTriangleBit(const HardwareDevice *hw)
{
    // Emitters whose mask on block 22 register 1 includes this bit must OR it into their value, or
    // their write would clear it.
    return Options(hw).QxGDW_DisableD4SmallTrianglePerfFix ? 0x40000000 : 0;
}

// The factor pair the unit takes: the two "both" forms spread over source
// and destination, and a code the unit has no factor for (0, a "both" form
// as destination, or past the blend-factor codes) replaced by the API's
// default of its side (ONE for the source, ZERO for the destination), so
// that no value an application sets puts the unit out of its vocabulary.
void BlendFactors(uint32_t &source, uint32_t &destination)
{
    // The source is resolved first because a "both" form there overwrites whatever destination was
    // set; the checks below then see the spread pair.
    if (source == kBlendBothSrcAlpha)
        source = kBlendSrcAlpha, destination = kBlendInvSrcAlpha;
    else if (source == kBlendBothInvSrcAlpha)
        source = kBlendInvSrcAlpha, destination = kBlendSrcAlpha;
    auto known = [](uint32_t factor) {
        return factor >= 1 && factor <= 15 && factor != kBlendBothSrcAlpha && factor != kBlendBothInvSrcAlpha;
    };
    if (!known(source))
        source = 2;
    if (!known(destination))
        destination = 1;
}

// A blend operation outside ADD ... MAX (1-5) blends as ADD, the API's default.
uint32_t BlendOperation(uint32_t op)
{
    return op >= 1 && op <= 5 ? op : 1;
}

// A face's stencil word: function, depth-fail, pass and fail ops, masks.
uint32_t StencilWord(const uint32_t *rs, uint32_t func, uint32_t zFail, uint32_t pass, uint32_t fail)
{
    // Both faces share one pair of masks. ALWAYS with three KEEP ops and full masks gives
    // 0x0FFFF007.
    return Code(rs[func], 3) | Code(rs[zFail], 3) << 3 | Code(rs[pass], 3) << 6 | Code(rs[fail], 3) << 9 |
           (rs[kRsStencilMask] & 0xFF) << 12 | (rs[kRsStencilWriteMask] & 0xFF) << 20;
}

bool TwoSided(const uint32_t *rs)
{
    return rs[kRsTwoSidedStencilMode] != 0;
}

// The op word's nibble n (op - 1; 0 is KEEP).
uint32_t Nibble(uint32_t word, uint32_t n)
{
    return word >> 4 * n & 0xF;
}

bool AllOps(const uint32_t *rs, uint32_t zFail, uint32_t fail, uint32_t pass, uint32_t op)
{
    return rs[zFail] == op && rs[fail] == op && rs[pass] == op;
}

bool NeverOrAlways(uint32_t func)
{
    return func == kCmpNever || func == kCmpAlways;
}

// Field F of the depth-stencil key (bits 3-20) from the depth and stencil
// states; the remaining ops after the reductions decide the stencil bits.
uint32_t DepthStencilField(const HardwareDevice *hw, uint32_t field)
{
    const uint32_t *rs = Rs(hw);
    const bool z = rs[kRsZEnable] != 0, zWrite = rs[kRsZWriteEnable] != 0, stencil = rs[kRsStencilEnable] != 0;
    const uint32_t zFunc = rs[kRsZFunc], func = rs[kRsStencilFunc], ccwFunc = rs[kRsCcwStencilFunc];
    const bool twoSided = TwoSided(rs);
    // Clears bits 3-20 for rebuilding; the bits outside that range pass through from the old key.
    field &= ~0x1FFFF8u;
    // NEVER and ALWAYS need no stored depth, so they do not count as a depth test; a depth write
    // below needs a function that can pass.
    if (z && !NeverOrAlways(zFunc))
        field |= 1u << 3;
    if (z && zWrite && zFunc != kCmpNever)
        field |= 1u << 4;
    // The stencil test counts when at least one face in use can reject a pixel.
    if (stencil && (func != kCmpAlways || (twoSided && ccwFunc != kCmpAlways)))
        field |= 1u << 12;
    // Sorts the depth function into classes, without looking at the depth enable: LESS and
    // LESSEQUAL set none of bits 17-20, GREATER sets bit 19 alone, and ALWAYS sets bits 17 and 20.
    if (Chip14(hw)) {
        if (zFunc == kCmpAlways || zFunc == kCmpNotEqual)
            field |= 1u << 17;
        if (zFunc == kCmpNever || zFunc == kCmpEqual)
            field |= 1u << 18;
        if (zFunc == kCmpGreater || zFunc == kCmpGreaterEqual)
            field |= 1u << 19;
        else if (zFunc != kCmpLess && zFunc != kCmpLessEqual)
            field |= 1u << 20;
    }
    uint32_t ops = 0;
    if (stencil) {
        // Nibbles 0-2 hold the front face's depth-fail, fail and pass ops, and nibbles 4-6 the
        // back face's. With one-sided stencil and only pass set to REPLACE (3), ops is 0x02000200.
        const uint32_t front = Code(rs[kRsStencilZFail], 4) | Code(rs[kRsStencilFail], 4) << 4 |
                               Code(rs[kRsStencilPass], 4) << 8;
        const uint32_t back = twoSided ? Code(rs[kRsCcwStencilZFail], 4) | Code(rs[kRsCcwStencilFail], 4) << 4 |
                                             Code(rs[kRsCcwStencilPass], 4) << 8
                                       : front;
        ops = front | back << 16;
        const bool frontSame = AllOps(rs, kRsStencilZFail, kRsStencilFail, kRsStencilPass, kStencilZero) ||
                               AllOps(rs, kRsStencilZFail, kRsStencilFail, kRsStencilPass, kStencilReplace);
        const bool backSame = !twoSided || AllOps(rs, kRsCcwStencilZFail, kRsCcwStencilFail, kRsCcwStencilPass,
                                                  kStencilZero) ||
                              AllOps(rs, kRsCcwStencilZFail, kRsCcwStencilFail, kRsCcwStencilPass, kStencilReplace);
        if ((rs[kRsStencilWriteMask] & 0xFF) == 0xFF && frontSame && backSame && NeverOrAlways(func) &&
            NeverOrAlways(ccwFunc))
            field |= 1u << 15;
        if (ops) {
            // Drops ops that cannot happen: depth-fail when depth is off or passes always, pass
            // when depth never passes, fail when the stencil test always passes, and the other two
            // when it never does. With ALWAYS as stencil function and LESSEQUAL as depth function,
            // a front part of 0x220 shrinks to 0x200. The bits below rely on this reduced word.
            const auto clear = [&ops](uint32_t n) { ops &= ~(0xFu << 4 * n); };
            if (!z || zFunc == kCmpAlways)
                clear(0), clear(4);
            if (zFunc == kCmpNever)
                clear(2), clear(6);
            if (func == kCmpAlways)
                clear(1);
            else if (func == kCmpNever)
                clear(0), clear(2);
            if (ccwFunc == kCmpAlways)
                clear(5);
            else if (ccwFunc == kCmpNever)
                clear(4), clear(6);
        }
        if (Chip14(hw) && (Nibble(ops, 0) || Nibble(ops, 4)))
            field |= 1u << 16;
    }
    const bool front = Nibble(ops, 0) || Nibble(ops, 1) || Nibble(ops, 2);
    const bool back = Nibble(ops, 4) || Nibble(ops, 5) || Nibble(ops, 6);
    bool readsOld = false;
    // Codes 3-7 are the increments, decrements and INVERT, whose result depends on the stored
    // stencil value; KEEP, ZERO and REPLACE (0-2) do not read it.
    for (uint32_t n : {0u, 1u, 2u, 4u, 5u, 6u})
        readsOld = readsOld || (Nibble(ops, n) >= 3 && Nibble(ops, n) <= 7);
    const uint32_t faceFunc = twoSided ? ccwFunc : func;
    if (stencil && (!NeverOrAlways(func) || !NeverOrAlways(faceFunc) || readsOld))
        field |= 1u << 5;
    field |= (front ? 1u << 6 : 0) | (back ? 1u << 7 : 0);
    // With depth writes off, bits 8 and 9 say that a face changes stencil on pass alone, and bits
    // 10 and 11 that it does so on depth-fail alone.
    if (!zWrite) {
        if (front && !Nibble(ops, 0) && !Nibble(ops, 1))
            field |= 1u << 8;
        if (back && !Nibble(ops, 4) && !Nibble(ops, 5))
            field |= 1u << 9;
        if (front && !Nibble(ops, 1) && !Nibble(ops, 2))
            field |= 1u << 10;
        if (back && !Nibble(ops, 5) && !Nibble(ops, 6))
            field |= 1u << 11;
    }
    // Neither face changes stencil for a rejected pixel. This also holds with stencil off, where
    // ops is 0.
    if (!Nibble(ops, 0) && !Nibble(ops, 1) && !Nibble(ops, 4) && !Nibble(ops, 5))
        field |= 1u << 14;
    return field;
}

void SetField(HwDepthStencilKey &key, uint32_t field)
{
    // The field fills key bytes 2-5, low byte first: 0x00123456 is stored as 56 34 12 00.
    for (uint32_t k = 0; k < 4; k++)
        key.bytes[2 + k] = uint8_t(field >> 8 * k);
}

// The control record for the key: found in the cache, or built into it.
uint32_t *ControlRecord(HardwareDevice *hw, int32_t *index)
{
    __CilHashTable *cache = hw->depthStencilCache;
    if (!cache)
        return nullptr;
    const uint32_t result = hashLookup(cache, hw->st.dsKey.bytes, index);
    // On any other result the caller gets null and sends no new record.
    if (result != kHashFound && result != kHashAdded)
        return nullptr;
    uint32_t *entry = static_cast<uint32_t *>(hashItem(cache, *index));
    // The builder is handed the entry and not the key, so the key is copied in before the call.
    if (result == kHashAdded) {
        std::memcpy(entry + kDsKeyDword, hw->st.dsKey.bytes, sizeof hw->st.dsKey.bytes);
        cilEmitFixedStateBlock(entry, hw->cil);
    }
    return entry;
}

void WriteStencilOps(HardwareDevice *hw, bool inverted)
{
    const uint32_t *rs = Rs(hw);
    // An inverted depth function passes exactly where the original fails, so the pass and
    // depth-fail ops trade places. REPLACE on pass with KEEP on depth-fail gives 0x80 normally and
    // 0x10 inverted.
    const auto field = [inverted](uint32_t zFail, uint32_t pass) {
        return inverted ? Code(zFail, 3) << 6 | Code(pass, 3) << 3 : Code(pass, 3) << 6 | Code(zFail, 3) << 3;
    };
    const uint32_t front = field(rs[kRsStencilZFail], rs[kRsStencilPass]);
    const uint32_t back = TwoSided(rs) ? field(rs[kRsCcwStencilZFail], rs[kRsCcwStencilPass]) : front;
    for (const auto &[block, reg] : {std::pair{7u, 2u}, std::pair{kBlendOutput, 29u}}) {
        Put(hw, MakeRegisterWriteHeader(2, block, reg));
        // Each value is followed by its mask; 0x1F8 covers the two op fields and leaves the
        // function, fail op and masks as EmitStencil wrote them.
        Put(hw, front), Put(hw, 0x1F8);
        Put(hw, back), Put(hw, 0x1F8);
    }
}

} // namespace

void EmitBlendFunc(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    uint32_t source = rs[kRsSrcBlend], destination = rs[kRsDestBlend];
    BlendFactors(source, destination);
    // Alpha inherits the colour factors after they were spread and checked, so the pair needs no
    // second check unless separate alpha blending replaces it.
    uint32_t alphaSource = source, alphaDestination = destination, alphaOp = rs[kRsBlendOp];
    if (rs[kRsSeparateAlphaBlendEnable]) {
        alphaSource = rs[kRsSrcBlendAlpha], alphaDestination = rs[kRsDestBlendAlpha], alphaOp = rs[kRsBlendOpAlpha];
        BlendFactors(alphaSource, alphaDestination);
    }
    // SRCALPHA, INVSRCALPHA and ADD for both colour and alpha give 0x1480A4: codes 4 and 5 at bits
    // 0 and 5, and again at bits 13 and 18.
    const uint32_t word = Code(source, 5) | Code(destination, 5) << 5 | Code(BlendOperation(rs[kRsBlendOp]), 3) << 10 |
                          Code(alphaSource, 5) << 13 | Code(alphaDestination, 5) << 18 |
                          Code(BlendOperation(alphaOp), 3) << 23;
    WriteRegister(hw, kBlendOutput, 2, word);
    Put(hw, MakeRegisterPacketHeader(1, 3, kBlendOutput, 135));
    Put(hw, word), Put(hw, word), Put(hw, word);
    // The skip's conditions read these same blend states, so it has to be decided again.
    MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
}

void EmitBlendFactor(HardwareDevice *hw, uint32_t)
{
    const uint32_t factor = Rs(hw)[kRsBlendFactor];
    Put(hw, MakeRegisterPacketHeader(1, 4, kBlendOutput, 3));
    // The colour is packed as ARGB, so alpha goes out first, then red, green and blue: 0x80FF0000
    // becomes about 0.502, 1, 0, 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        PutFloat(hw, float(factor >> shift & 0xFF) / 255.0f);
}

void EmitAlphaTestEnable(HardwareDevice *hw, uint32_t)
{
    WriteMasked(hw, kBlendOutput, 1, (Rs(hw)[kRsAlphaTestEnable] & 1) << 6, 0x40);
    // The skip is allowed only while the application's alpha test is off, so this state takes part
    // in its decision.
    MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
}

void EmitAlphaRef(HardwareDevice *hw, uint32_t)
{
    // While the skip is active the field holds its reference of 0. Nothing is lost by holding
    // back, as EmitAlphaSkip writes the application's value when the skip ends.
    if (!hw->st.emit.alphaSkipActive)
        WriteMasked(hw, kBlendOutput, 1, (Rs(hw)[kRsAlphaRef] & 0xFF) << 13, 0x1FE000);
}

void EmitAlphaFunc(HardwareDevice *hw, uint32_t)
{
    // Held back for the same reason as the reference; GREATEREQUAL (7) would be written as 0x300.
    if (!hw->st.emit.alphaSkipActive)
        WriteMasked(hw, kBlendOutput, 1, Code(Rs(hw)[kRsAlphaFunc], 3) << 7, 0x380);
}

void EmitAlphaToCoverage(HardwareDevice *hw, uint32_t)
{
    // Alpha to coverage is requested by putting the ATOC code into a tessellation state, so it
    // counts only while adaptive tessellation is off and does not use that state itself.
    const bool on = Rs(hw)[kRsAdaptiveTessY] == kAtoc && !Rs(hw)[kRsEnableAdaptiveTessellation];
    WriteMasked(hw, kBlendOutput, 1, (on ? 0x1000 : 0) | SmallTriangleBit(hw), 0x40001000);
}

void EmitMsaaAlphaTest(HardwareDevice *hw, uint32_t)
{
    const HwShaderProgram *pixel = hw->shadow->pixelShader;
    const bool kills = pixel && (pixel->analysisFlags & kPixelKillFlags);
    // A pixel shader that kills pixels counts like an enabled alpha test, since both discard by
    // pixel.
    const bool on = Options(hw).QxGDW_EnableTAA && hw->cil->multisampledTargets &&
                    (Rs(hw)[kRsAlphaTestEnable] || kills);
    SetBit(hw->linkage.key[kLinkFlags], kLinkFlagMsaaAlphaTest, on);
    // The flag is part of the linkage key, so the linkage is made pending along with it.
    hw->linkage.pending = 1;
    WriteMasked(hw, kBlendOutput, 1, (on ? 0x1000000 : 0) | SmallTriangleBit(hw), 0x41000000);
    WriteMasked(hw, 7, 0, on ? 0x200000 : 0, 0x200000);
}

void EmitAlphaSkip(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    HwStateTracking &st = hw->st;
    // With SRCALPHA, ADD and a destination factor of INVSRCALPHA or ONE, a pixel of alpha 0 gives
    // source * 0 + destination * 1, which leaves the stored colour as it was.
    bool skip = !rs[kRsAlphaTestEnable] && rs[kRsAlphaBlendEnable] && !rs[kRsSrgbWriteEnable] &&
                st.boundTargets == 1 && (st.pixelOutputWord & 1) && !(st.dsEmittedFlags & kDsRecordColorOverride) &&
                rs[kRsBlendOp] == kBlendOpAdd && rs[kRsSrcBlend] == kBlendSrcAlpha &&
                (rs[kRsDestBlend] == kBlendInvSrcAlpha || rs[kRsDestBlend] == kBlendOne);
    if (skip) {
        // Blending that leaves alpha-0 pixels unchanged: they may be skipped.
        bool candidate = !(rs[kRsColorWriteEnable] & 8) ||
                         (rs[kRsSeparateAlphaBlendEnable] &&
                          (rs[kRsDestBlendAlpha] == kBlendInvSrcAlpha || rs[kRsDestBlendAlpha] == kBlendOne) &&
                          (rs[kRsBlendOpAlpha] == kBlendOpAdd || rs[kRsBlendOpAlpha] == kBlendOpMax));
        // The target's format overrides that answer: a float target rules the skip out, and one
        // without alpha has no stored alpha to preserve. With no target the answer from the states
        // stands.
        if (const HwResource *target = hw->shadow->renderTargets[0]) {
            const uint32_t code = target->record.format;
            candidate = fmtIsFloat(code) ? false : !fmtHasAlpha(code) ? true : candidate;
        }
        skip = candidate && Options(hw).QxGDW_D3D_FastAlphaBlend && !hw->cil->multisampledTargets;
    }
    // An unchanged decision writes nothing unless a full emission is forced.
    if (skip == (st.emit.alphaSkipActive != 0) && !st.force)
        return;
    st.emit.alphaSkipActive = skip;
    // The skip tests for alpha GREATER than 0 (0x240), so alpha-0 pixels are dropped. Otherwise
    // the application's enable, function and reference are put back together, including those held
    // back while the skip was active.
    const uint32_t value = skip ? 0x40 | Code(kCmpGreater, 3) << 7
                                : (rs[kRsAlphaTestEnable] & 1) << 6 | Code(rs[kRsAlphaFunc], 3) << 7 |
                                      (rs[kRsAlphaRef] & 0xFF) << 13;
    WriteMasked(hw, kBlendOutput, 1, value | SmallTriangleBit(hw), 0x401FE3C0);
}

void EmitStencil(HardwareDevice *hw, uint32_t)
{
    const uint32_t *rs = Rs(hw);
    const bool twoSided = TwoSided(rs);
    if (rs[kRsStencilEnable]) {
        const uint32_t front = StencilWord(rs, kRsStencilFunc, kRsStencilZFail, kRsStencilPass, kRsStencilFail);
        const uint32_t back =
            twoSided ? StencilWord(rs, kRsCcwStencilFunc, kRsCcwStencilZFail, kRsCcwStencilPass, kRsCcwStencilFail)
                     : front;
        // The multiplications copy the reference into two adjacent fields: 0x12 * 0x202 is 0x2424,
        // that is 0x12 at bits 1 and 9. In register 26 the fields start at bit 6, and the mask
        // spares the depth function in bits 0-2.
        const uint32_t ref = rs[kRsStencilRef] & 0xFF;
        WriteMasked(hw, 7, 1, ref * 0x202, 0x1FFFE);
        Put(hw, MakeRegisterPacketHeader(1, 2, 7, 2));
        Put(hw, front), Put(hw, back);
        WriteMasked(hw, kBlendOutput, 26, ref * 0x4040, 0x3FFFC0);
        Put(hw, MakeRegisterPacketHeader(1, 2, kBlendOutput, 29));
        Put(hw, front), Put(hw, back);
    }
    const bool always =
        rs[kRsStencilFunc] == kCmpAlways && (!twoSided || rs[kRsCcwStencilFunc] == kCmpAlways);
    WriteMasked(hw, 6, 0, always ? 0x40 : 0, 0x40);
    // The control key is built from the stencil states. That group also runs later, so it can swap
    // the ops just written when depth is inverted.
    MarkStateDirty(hw, StateMark(SG_DEPTH_STENCIL_CONTROL));
}

void EmitDepthStencilControl(HardwareDevice *hw, uint32_t)
{
    HwStateTracking &st = hw->st;
    __CilDevice *cil = hw->cil;
    SetField(st.dsKey, DepthStencilField(hw, DsFieldF(st.dsKey)));
    // Read before the record below may replace dsEmittedFlags, so that a change of inversion can
    // be noticed at the end.
    const uint32_t invertedBefore = st.dsEmittedFlags & kDsRecordInvertedDepth;

    if (std::memcmp(st.dsKey.bytes, st.dsLastKey.bytes, sizeof st.dsKey.bytes) != 0 || st.force) {
        st.dsLastKey = st.dsKey;
        int32_t index = -1;
        const uint32_t *entry = ControlRecord(hw, &index);
        cil->depthControlFlags = (st.dsEmittedFlags & kDsRecordColorOverride) | (st.dsEmittedFlags & kDsRecordFlagA);
        // Without a record, or with the one already in force, nothing is sent and the emitted
        // flags stay as they are.
        if (entry && (index != st.dsLastEntry || st.force)) {
            const uint32_t flags = entry[kDsFlagsDword] & (kDsRecordFlagA | kDsRecordColorOverride | kDsRecordInvertedDepth);
            if ((flags & kDsRecordColorOverride) != (st.dsEmittedFlags & kDsRecordColorOverride) || st.force)
                st.drawFlags.revalidateColor = 0xF;
            // The sync point takes the cursor by address and may move it, so the copy must read
            // the cursor after this call.
            engEmitSyncPoint(cil, &hw->cmdCursor);
            std::memcpy(hw->cmdCursor, entry, kDsRecordDwords * 4);
            hw->cmdCursor += kDsRecordDwords;
            st.dsLastEntry = index;
            st.dsEmittedFlags = flags;
            if (ChipFlagsInclude(hw, 0x300))
                SetBit(cil->depthStateByte, 0x2, (entry[32] & 0x10) != 0);
        }
        // The skip reads the colour-override flag, which a new record may have changed.
        MarkStateDirty(hw, StateMark(SG_ALPHA_SKIP));
    }

    const bool inverted = st.dsEmittedFlags & kDsRecordInvertedDepth;
    // Flipping the three bits gives the opposite comparison: LESSEQUAL (code 3) becomes 4,
    // GREATER. The result goes to three registers, which have to agree.
    const uint32_t func = Code(Rs(hw)[kRsZFunc], 3) ^ (inverted ? 7 : 0);
    WriteMasked(hw, 6, 0, func << 1, 0xE);
    WriteMasked(hw, 7, 0, func, 7);
    WriteMasked(hw, kBlendOutput, 26, func, 7);
    // EmitStencil writes the ops in normal order, so they are rewritten while depth is inverted,
    // and once more when inversion ends to restore that order.
    if (inverted || invertedBefore != (st.dsEmittedFlags & kDsRecordInvertedDepth) || st.force)
        WriteStencilOps(hw, inverted);
}
