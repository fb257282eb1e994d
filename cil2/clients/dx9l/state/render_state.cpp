// SetRenderState: the render-state table as data. Each row says how a
// state's value is stored (normalised or dropped), which groups a change
// marks and which key words it feeds; a state without a row is dropped.
// A value equal to the stored one (compared after normalising, ZENABLE
// before) changes nothing; otherwise it is stored, its groups are marked and
// change-mask bit 0x1 is set.
#include <array>

#include "state/setter_support.h"

namespace
{

// How a row stores its value.
enum class Store : uint8_t {
    Value,
    Bool,       // 0 or 1
    OneAbove,   // values above 1 become 1
    CullMode,   // 0 and values above 3 become 1
    LowByte,    // the low byte
    SrcBlend,   // up to 17; larger values are dropped
    DestBlend,  // below 17; 17 and larger are dropped
    Srgb,       // forced by QxGDW_OGL_PerPixelGamma 0 or 1
    LegacyWrap, // bit 0 (state 5) or bit 1 (state 6) of the legacy wrap word
    Border,     // sampler 0's border colour
};

// What a row feeds besides its marks.
enum class Effect : uint8_t {
    None,
    ZEnable,
    ShadeMode,
    AlphaTest,
    CullMode,
    AlphaBlend,
    ColorKey,
    StencilEnable,
    ClipPlanes,
    ColorWrite,
};

// The bits combine in Row::flags. A row with none of them compares the normalised value, takes a
// NaN like any other word and sets the change bit.
enum : uint8_t {
    kNanDropped = 0x1,  // a NaN is ignored (infinities are taken)
    kCompareRaw = 0x2,  // the value is compared before it is normalised
    kAlwaysMarks = 0x4, // no comparison
    kNoChangeBit = 0x8, // the change mask is left alone
};

// One group and the bits to mark in it. For groups kept per sampler, target or coordinate set the
// bit is the index, so M(SG_COLOR_WRITE_MASK, 2) marks target 2.
struct Mark {
    uint8_t group;
    uint32_t bits;
};

// A default row means the state is not kept, which is why used is tested before anything else in
// the row. marks has room for four entries and the kRsZEnable row fills them all; a fifth would
// stop Build() from compiling as a constant.
struct Row {
    bool used = false;
    Store store = Store::Value;
    Effect effect = Effect::None;
    uint8_t flags = 0;
    uint8_t markCount = 0;
    Mark marks[4] = {};
};

constexpr Mark M(StateGroup group, uint32_t bit = 0)
{
    return Mark{uint8_t(group), 1u << bit};
}

// Filled during constant evaluation, so a state number at or past kRenderStateCount is a compile
// error and not a stray write. count and twice serve the two static_asserts.
struct Builder {
    std::array<Row, kRenderStateCount> rows{};
    uint32_t count = 0;
    bool twice = false;

    constexpr void Set(uint32_t state, Store store, Effect effect, uint8_t flags,
                       std::initializer_list<Mark> marks)
    {
        Row &row = rows[state];
        // Must read used before the next line sets it, otherwise each row would count as a
        // duplicate.
        twice = twice || row.used;
        row.used = true;
        row.store = store;
        row.effect = effect;
        row.flags = flags;
        for (const Mark &m : marks)
            row.marks[row.markCount++] = m;
        count++;
    }
    constexpr void Plain(uint32_t state, std::initializer_list<Mark> marks, uint8_t flags = 0)
    {
        Set(state, Store::Value, Effect::None, flags, marks);
    }
};

constexpr Builder Build()
{
    Builder b;
    // The two legacy states share one word, so their rows skip the comparison and mark the group
    // on each call.
    b.Set(5, Store::LegacyWrap, Effect::None, kAlwaysMarks, {M(SG_TEXCOORD_WRAP)});
    b.Set(6, Store::LegacyWrap, Effect::None, kAlwaysMarks, {M(SG_TEXCOORD_WRAP)});
    // Because the raw value is compared, ZENABLE 2 is stored as 1, and a second call with 2
    // differs from the stored 1 and marks the four groups again.
    b.Set(kRsZEnable, Store::Bool, Effect::ZEnable, kCompareRaw,
          {M(SG_RENDER_TARGETS), M(SG_DEPTH_STENCIL_CONTROL), M(SG_CLIP_ENABLE), M(SG_DEPTH_BIAS)});
    b.Plain(kRsFillMode, {M(SG_FILL_MODE)});
    b.Set(kRsShadeMode, Store::Value, Effect::ShadeMode, 0, {M(SG_SHADE_MODE)});
    b.Plain(10, {M(SG_LINE_PATTERN)});
    b.Plain(kRsZWriteEnable, {M(SG_DEPTH_STENCIL_CONTROL)});
    b.Set(kRsAlphaTestEnable, Store::Bool, Effect::AlphaTest, 0,
          {M(SG_ALPHA_TEST_ENABLE), M(SG_MSAA_ALPHA_TEST)});
    b.Plain(16, {M(SG_LAST_PIXEL)});
    b.Set(kRsSrcBlend, Store::SrcBlend, Effect::None, 0, {M(SG_BLEND_FUNC)});
    b.Set(kRsDestBlend, Store::DestBlend, Effect::None, 0, {M(SG_BLEND_FUNC)});
    b.Set(kRsCullMode, Store::CullMode, Effect::CullMode, 0, {M(SG_CULL_MODE)});
    b.Plain(23, {M(SG_DEPTH_STENCIL_CONTROL)});
    b.Plain(24, {M(SG_ALPHA_REF)});
    b.Plain(25, {M(SG_ALPHA_FUNC)});
    b.Plain(26, {M(SG_DITHER)});
    // Marks bits 0-3 together, which M() cannot express since it gives a single bit.
    b.Set(kRsAlphaBlendEnable, Store::OneAbove, Effect::AlphaBlend, 0, {Mark{SG_BLEND_ENABLE, 0xF}});
    for (uint32_t state : {28u, 35u, 48u, 140u})
        b.Plain(state, {M(SG_FOG)});
    // State 29 is stored and nothing more: no group is marked and the change mask stays as it was.
    b.Plain(29, {}, kNoChangeBit);
    b.Plain(34, {M(SG_FOG_COLOR)});
    for (uint32_t state : {36u, 37u, 38u})
        b.Plain(state, {M(SG_FOG)}, kNanDropped);
    b.Plain(40, {M(SG_EDGE_ANTIALIAS)});
    b.Set(kRsColorKeyEnable, Store::Value, Effect::ColorKey, 0, {});
    b.Set(kRsLegacyBorderColor, Store::Border, Effect::None, 0, {M(SG_SAMPLER_BORDER)});
    b.Plain(47, {M(SG_ZBIAS)});
    b.Set(kRsStencilEnable, Store::Value, Effect::StencilEnable, 0,
          {M(SG_RENDER_TARGETS), M(SG_STENCIL), M(SG_DEPTH_STENCIL_CONTROL)});
    for (uint32_t state = 53; state <= 57; state++)
        b.Plain(state, {M(SG_STENCIL)});
    b.Set(kRsStencilMask, Store::LowByte, Effect::None, 0, {M(SG_STENCIL)});
    b.Set(kRsStencilWriteMask, Store::LowByte, Effect::None, 0, {M(SG_STENCIL)});
    // The sixteen wrap states lie in two separate runs but share one group. State 131 marks bit 3;
    // in the second run n = 10 gives state 200 and bit 10.
    for (uint32_t n = 0; n < 8; n++)
        b.Plain(128 + n, {M(SG_TEXCOORD_WRAP, n)});
    for (uint32_t n = 8; n < 16; n++)
        b.Plain(198 + n - 8, {M(SG_TEXCOORD_WRAP, n)});
    b.Plain(136, {M(SG_CLIP_ENABLE)});
    b.Set(kRsClipPlaneEnable, Store::Value, Effect::ClipPlanes, 0, {});
    for (uint32_t state : {154u, 155u, 166u})
        b.Plain(state, {M(SG_POINT_SIZE_RANGE)}, kNanDropped);
    b.Plain(156, {M(SG_POINT_SPRITE)});
    b.Plain(161, {M(SG_MULTISAMPLE), M(SG_ANTIALIAS)});
    b.Plain(162, {M(SG_SAMPLE_MASK)});
    b.Set(kRsColorWriteEnable, Store::LowByte, Effect::ColorWrite, 0,
          {M(SG_COLOR_WRITE_MASK, 0), M(SG_SAMPLER_FILTER, 0)});
    for (uint32_t t = 1; t < 4; t++)
        b.Set(kRsColorWriteEnable1 + t - 1, Store::LowByte, Effect::ColorWrite, 0,
              {M(SG_COLOR_WRITE_MASK, t)});
    for (uint32_t state : {171u, 206u, 207u, 208u, 209u})
        b.Plain(state, {M(SG_BLEND_FUNC)});
    b.Plain(174, {M(SG_SCISSOR)});
    b.Plain(175, {M(SG_SLOPE_SCALE_BIAS)});
    b.Plain(176, {M(SG_ANTIALIAS)});
    b.Plain(181, {M(SG_ALPHA_TO_COVERAGE)});
    b.Plain(184, {M(SG_ALPHA_TO_COVERAGE)});
    for (uint32_t state = 185; state <= 189; state++)
        b.Plain(state, {M(SG_STENCIL)});
    b.Plain(193, {M(SG_BLEND_FACTOR)});
    b.Set(kRsSrgbWriteEnable, Store::Srgb, Effect::None, 0, {M(SG_SRGB_WRITE)});
    b.Plain(195, {M(SG_DEPTH_BIAS)});
    return b;
}

constexpr Builder kBuilt = Build();
static_assert(!kBuilt.twice, "every render state has one row");
// count rises on each Set call, so it equals the number of distinct states only together with the
// assert above. Adding or removing a row means changing this number.
static_assert(kBuilt.count == 84, "the 84 render states the hardware device keeps");
constexpr const std::array<Row, kRenderStateCount> &kRenderRows = kBuilt.rows;

// The value a row stores, or false when the value is dropped.
bool Normalise(const HardwareDevice *hw, const Row &row, uint32_t state, uint32_t in, uint32_t *out)
{
    // Only rows whose states carry floats have this flag; for the others a NaN bit pattern is an
    // ordinary integer.
    if ((row.flags & kNanDropped) && IsNan(in))
        return false;
    switch (row.store) {
    case Store::Value:
    case Store::Border:
        *out = in;
        return true;
    case Store::Bool:
        *out = in ? 1 : 0;
        return true;
    case Store::OneAbove:
        *out = in > 1 ? 1 : in;
        return true;
    case Store::CullMode:
        *out = in == 0 || in > 3 ? 1 : in;
        return true;
    case Store::LowByte:
        *out = in & 0xFF;
        return true;
    // out is written even when the value is refused, so the caller may use it only after a true
    // result. 17 passes here and fails for DestBlend.
    case Store::SrcBlend:
        *out = in;
        return in <= 17;
    case Store::DestBlend:
        *out = in;
        return in < 17;
    case Store::Srgb: {
        // With option 0 or 1 the application's value has no influence: once the forced value is
        // stored, later calls compare equal and return early. Other option values let the
        // application's word through.
        const uint32_t option = hw->cil->options.QxGDW_OGL_PerPixelGamma;
        *out = option == 0 ? 0 : option == 1 ? 1 : in;
        return true;
    }
    // The result is already in its place in the wrap word: a nonzero value gives 1 for state 5 and
    // 2 for state 6.
    case Store::LegacyWrap:
        *out = in ? 1u << (state - 5) : 0;
        return true;
    }
    return false;
}

// Runs after the value is stored and the row's groups are marked. old and value are the stored
// forms before and after, so a case can react to a transition and not just to the new value.
void ApplyEffect(HardwareDevice *hw, const Row &row, uint32_t state, uint32_t old, uint32_t value)
{
    HwStateTracking &st = hw->st;
    switch (row.effect) {
    case Effect::None:
        break;
    case Effect::ZEnable:
        SetDsFieldBit(st.dsKey, 0, value != 0);
        break;
    case Effect::ShadeMode:
        // The change bit follows UpdateKeyWord's answer. Only the low two bits of the shade mode
        // enter the key, while the render state keeps the whole word.
        if (UpdateKeyWord(hw, &st.pixelKey.main,
                          (st.pixelKey.main & ~(3u << kPixelKeyShadeShift)) | (value & 3)
                                                                                  << kPixelKeyShadeShift))
            st.pixelChange[0] |= kPixelChangeShade;
        break;
    case Effect::AlphaTest:
        SetKeyBit(st.dsKey.bytes[0], 0x4, value != 0);
        st.drawFlags.textureOrAlphaTest = 1;
        st.drawFlags.revalidateColor |= 0xF;
        break;
    case Effect::CullMode:
        // Two exclusive bits: 2 sets the first, 3 sets the second, and 1, which also stands for
        // out-of-range values, clears both.
        SetKeyBit(st.dsKey.bytes[1], 0x2, value == 2);
        SetKeyBit(st.dsKey.bytes[1], 0x4, value == 3);
        break;
    case Effect::AlphaBlend:
        if (ChipCode(hw) == kCilChip14)
            MarkStateDirty(hw, StateMark(SG_TARGET_BLEND_STATE));
        break;
    case Effect::ColorKey:
        if (UpdateKeyWord(hw, &st.pixelKey.main,
                          value ? st.pixelKey.main | kPixelKeyColorKeying
                                : st.pixelKey.main & ~kPixelKeyColorKeying))
            st.pixelChange[0] |= kPixelChangeColorKey;
        SetKeyBit(st.dsKey.bytes[0], 0x10, value != 0);
        break;
    case Effect::StencilEnable:
        SetDsFieldBit(st.dsKey, 1, value & 1);
        break;
    case Effect::ClipPlanes:
        // Six bits, one per clip plane; higher bits of the value stay in the stored state but
        // never reach the key.
        if (UpdateKeyWord(hw, &st.vertexKey.main, (st.vertexKey.main & ~kVertexKeyClipPlanes) | (value & 63)))
            st.vertexChange |= kVertexChangeClip;
        break;
    case Effect::ColorWrite: {
        // Maps the state back to its target: kRsColorWriteEnable is 0 and kRsColorWriteEnable1 + 2
        // is 3.
        const uint32_t target = state == kRsColorWriteEnable ? 0 : state - kRsColorWriteEnable1 + 1;
        // Only switching a target's writes fully off or on matters here. Going from 0xF to 0x7
        // marks the mask group through the row, but leaves the render targets alone.
        if (old == 0 || value == 0) {
            MarkStateDirty(hw, SG_RENDER_TARGETS, target);
            st.drawFlags.revalidateColor |= uint8_t(1u << target);
        }
        SetBit(st.colorWritesEnabled, 1u << target, value != 0);
        break;
    }
    }
}

} // namespace

HRESULT HwSetRenderState_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_RENDERSTATE>(a);
    // The range test has to come before the table lookup, as State is the caller's number and
    // indexes kRenderRows directly.
    if (!s || arg->State >= kRenderStateCount || !kRenderRows[arg->State].used)
        return S_OK;
    const uint32_t state = arg->State;
    const Row &row = kRenderRows[state];
    uint32_t value = 0;
    if (!Normalise(hw, row, state, arg->Value, &value))
        return S_OK;
    uint32_t *stored = row.store == Store::Border ? &s->samplers[0].borderColor : &s->renderStates[state];
    // For the wrap states old is the single bit in its place, the same form Normalise gives, so
    // old and value stay comparable.
    const uint32_t old = row.store == Store::LegacyWrap ? s->legacyWrap & (1u << (state - 5)) : *stored;
    if (!(row.flags & kAlwaysMarks) && ((row.flags & kCompareRaw) ? arg->Value : value) == old)
        return S_OK;
    // Replaces just this state's bit; the other legacy state's bit in the word survives.
    if (row.store == Store::LegacyWrap)
        s->legacyWrap = (s->legacyWrap & ~(1u << (state - 5))) | value;
    else
        *stored = value;
    for (uint32_t i = 0; i < row.markCount; i++)
        MarkStateBits(hw, row.marks[i].group, row.marks[i].bits);
    if (!(row.flags & kNoChangeBit))
        hw->st.changeMask |= kChangeRenderState;
    ApplyEffect(hw, row, state, old, value);
    return S_OK;
}
