// State objects and element layouts through the test runtime, qxd3d10 and
// qxkmd on a family-14 board: each block compared bit for bit with words
// this test builds from the register and field table, the 10.0 blend
// description's conversion, and the element-count limits by DDI level.
#include <cstring>
#include <memory>
#include <vector>

#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "device/state_objects.h"

namespace
{

// Header of a register write: type 0x25, count - 1, block, register, masked bit.
constexpr uint32_t Packet(uint32_t count, uint32_t block, uint32_t reg, uint32_t masked = 0)
{
    return 0x25000000u | (count - 1) << 16 | block << 10 | reg << 2 | masked;
}

class StateObjectsTest : public D3D10Test
{
  protected:
    void Start(UINT level = 0xA0001)
    {
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(level, &result);
        ASSERT_EQ(result, S_OK);
    }
    D3D11DDI_DEVICEFUNCS &F() { return runtime_->Device(device_).funcs; }
    D3D10DDI_HDEVICE Dev() { return runtime_->Device(device_).Handle(); }
    std::vector<HRESULT> Errors()
    {
        std::vector<HRESULT> out;
        for (const simd3d10::ErrorReport &e : runtime_->Errors())
            out.push_back(e.result);
        runtime_->ClearErrors();
        return out;
    }
    // Fresh memory of the size the driver answered, kept until the end.
    uint8_t *Memory(SIZE_T size)
    {
        memory_.push_back(std::vector<uint8_t>(size, 0xEE));
        return memory_.back().data();
    }

    BlendState10 *Blend(const void *desc)
    {
        const auto *d = static_cast<const D3D10_DDI_BLEND_DESC *>(desc);
        uint8_t *m = Memory(F().pfnCalcPrivateBlendStateSize(Dev(), d));
        F().pfnCreateBlendState(Dev(), d, {m}, {&token_});
        destroy_.push_back([this, m] { F().pfnDestroyBlendState(Dev(), {m}); });
        return reinterpret_cast<BlendState10 *>(m);
    }
    DepthStencilState10 *DepthStencil(const D3D10_DDI_DEPTH_STENCIL_DESC &d)
    {
        uint8_t *m = Memory(F().pfnCalcPrivateDepthStencilStateSize(Dev(), &d));
        F().pfnCreateDepthStencilState(Dev(), &d, {m}, {&token_});
        destroy_.push_back([this, m] { F().pfnDestroyDepthStencilState(Dev(), {m}); });
        return reinterpret_cast<DepthStencilState10 *>(m);
    }
    RasterizerState10 *Rasterizer(const D3D10_DDI_RASTERIZER_DESC &d)
    {
        uint8_t *m = Memory(F().pfnCalcPrivateRasterizerStateSize(Dev(), &d));
        F().pfnCreateRasterizerState(Dev(), &d, {m}, {&token_});
        destroy_.push_back([this, m] { F().pfnDestroyRasterizerState(Dev(), {m}); });
        return reinterpret_cast<RasterizerState10 *>(m);
    }
    Sampler10 *Sampler(const D3D10_DDI_SAMPLER_DESC &d)
    {
        uint8_t *m = Memory(F().pfnCalcPrivateSamplerSize(Dev(), &d));
        F().pfnCreateSampler(Dev(), &d, {m}, {&token_});
        destroy_.push_back([this, m] { F().pfnDestroySampler(Dev(), {m}); });
        return reinterpret_cast<Sampler10 *>(m);
    }
    ElementLayout10 *Layout(const std::vector<D3D10DDIARG_INPUT_ELEMENT_DESC> &elements)
    {
        const D3D10DDIARG_CREATEELEMENTLAYOUT args = {elements.data(), UINT(elements.size())};
        const SIZE_T size = F().pfnCalcPrivateElementLayoutSize(Dev(), &args);
        if (size == SIZE_T(0xFFFFFFFF))
            return nullptr;
        uint8_t *m = Memory(size);
        F().pfnCreateElementLayout(Dev(), &args, {m}, {&token_});
        destroy_.push_back([this, m] { F().pfnDestroyElementLayout(Dev(), {m}); });
        return reinterpret_cast<ElementLayout10 *>(m);
    }
    void TearDown() override
    {
        for (auto &d : destroy_)
            d();
        EXPECT_EQ(Errors(), std::vector<HRESULT>{});
        D3D10Test::TearDown();
    }
    static std::vector<uint32_t> Words(const void *p, uint32_t n)
    {
        std::vector<uint32_t> w(n);
        std::memcpy(w.data(), p, n * 4);
        return w;
    }

    int device_ = -1;
    uint32_t token_ = 0;
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<std::function<void()>> destroy_;
};

TEST_F(StateObjectsTest, SizesAddTheHandleParts)
{
    Start();
    D3D10_DDI_BLEND_DESC blend = {};
    D3D10_DDI_DEPTH_STENCIL_DESC ds = {};
    D3D10_DDI_RASTERIZER_DESC rs = {};
    D3D10_DDI_SAMPLER_DESC ss = {};
    EXPECT_EQ(F().pfnCalcPrivateBlendStateSize(Dev(), &blend), SIZE_T(164 + 276));
    EXPECT_EQ(F().pfnCalcPrivateDepthStencilStateSize(Dev(), &ds), SIZE_T(72 + 72));
    EXPECT_EQ(F().pfnCalcPrivateRasterizerStateSize(Dev(), &rs), SIZE_T(72 + 52));
    EXPECT_EQ(F().pfnCalcPrivateSamplerSize(Dev(), &ss), SIZE_T(288 + 64));
}

TEST_F(StateObjectsTest, ALayoutOverRegistersZeroAndTwenty)
{
    Start();
    // Register 0: per vertex from slot 17 at offset 12; register 20: per
    // instance with step rate 0 from slot 3.
    const std::vector<D3D10DDIARG_INPUT_ELEMENT_DESC> elements = {
        {17, 12, 2, 0, 0, 0},
        {3, 40, 28, 1, 0, 20},
    };
    const D3D10DDIARG_CREATEELEMENTLAYOUT args = {elements.data(), 2};
    // 21 registers: (11 + 42 + 3) x 4 + 24, then the handle part and the copies.
    EXPECT_EQ(F().pfnCalcPrivateElementLayoutSize(Dev(), &args), SIZE_T(248 + 24 * 3));
    ElementLayout10 *layout = Layout(elements);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->tag, kElementLayout10Tag);
    EXPECT_EQ(layout->summary.registerEnd, 21);
    EXPECT_EQ(layout->summary.slotMask, (1u << 17) | (1u << 3));
    const auto *block = static_cast<const uint32_t *>(layout->hardware);
    std::vector<uint32_t> want = {59, 1, uint32_t(reinterpret_cast<uintptr_t>(block + 3))};
    // First group: 16 registers.
    const uint32_t d0 = 2 | 1u << 10 | 1u << 11 | 1u << 12; // format 2, slot 17: bit 4 and bits 0-3
    want.push_back(Packet(8, 23, 8));
    want.push_back(d0);
    want.insert(want.end(), 7, 0);
    want.push_back(Packet(16, 23, 16));
    want.push_back(12);
    want.insert(want.end(), 15, 0);
    want.push_back(Packet(16, 23, 32));
    want.push_back(1);
    want.insert(want.end(), 15, 0);
    // Second group: registers 16-20.
    const uint32_t d20 = 28 | 1u << 8 | 1u << 11 | 3u << 12;
    want.push_back(Packet(3, 23, 128));
    want.insert(want.end(), {0, 0, d20});
    want.push_back(Packet(5, 23, 136));
    want.insert(want.end(), {0, 0, 0, 0, 40});
    want.push_back(Packet(5, 23, 152));
    want.insert(want.end(), {0, 0, 0, 0, 0xFFFFFFFF});
    EXPECT_EQ(Words(block, uint32_t(want.size())), want);
    // The elements are copied behind the block.
    EXPECT_EQ(layout->summary.elements, reinterpret_cast<const uint8_t *>(block) + 248);
}

// The private ids that pend formats: each register of the first group
// whose slot holds a code takes it in place of its element's format, once;
// slot 0's code is also the next resource's.
TEST_F(StateObjectsTest, PendingFormatsTakeTheirRegistersOnce)
{
    Start();
    auto pend = [this](UINT id) {
        const D3D10DDIARG_CREATEQUERY args = {id, 0};
        uint8_t *m = Memory(F().pfnCalcPrivateQuerySize(Dev(), &args));
        F().pfnCreateQuery(Dev(), &args, {m}, {&token_});
        F().pfnDestroyQuery(Dev(), {m});
    };
    // Slot 3 takes the table's entry 1 (23), slot 0 its entry 2 (19).
    for (UINT id : {0x40008070u, 0x4000802Fu, 0x40008010u, 0x4000804Fu})
        pend(id);
    const std::vector<D3D10DDIARG_INPUT_ELEMENT_DESC> elements = {
        {0, 0, 2, 0, 0, 0}, {0, 16, 2, 0, 0, 1}, {0, 32, 2, 0, 0, 3}};
    auto formats = [](const ElementLayout10 *layout) {
        const auto *block = static_cast<const uint32_t *>(layout->hardware);
        std::vector<uint32_t> f;
        for (uint32_t reg : {0u, 1u, 3u})
            f.push_back(block[4 + reg / 2] >> (16 * (reg % 2)) & 0x7F);
        return f;
    };
    const ElementLayout10 *first = Layout(elements);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(formats(first), (std::vector<uint32_t>{19, 2, 23}));
    const ElementLayout10 *second = Layout(elements);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(formats(second), (std::vector<uint32_t>{2, 2, 2})) << "each code is taken once";
}

TEST_F(StateObjectsTest, ElementCountsByLevel)
{
    std::vector<D3D10DDIARG_INPUT_ELEMENT_DESC> elements(17);
    for (UINT i = 0; i < 17; ++i)
        elements[i] = {0, 4 * i, 41, 0, 0, i};
    Start(0xA0001);
    const D3D10DDIARG_CREATEELEMENTLAYOUT args = {elements.data(), 17};
    EXPECT_EQ(F().pfnCalcPrivateElementLayoutSize(Dev(), &args), SIZE_T(0xFFFFFFFF));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_OUTOFMEMORY});
    const D3D10DDIARG_CREATEELEMENTLAYOUT none = {nullptr, 2};
    EXPECT_EQ(F().pfnCalcPrivateElementLayoutSize(Dev(), &none), SIZE_T(0xFFFFFFFF));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_OUTOFMEMORY});
    HRESULT result = E_FAIL;
    device_ = runtime_->CreateDevice(0xA0002, &result);
    ASSERT_GE(device_, 0);
    ASSERT_NE(Layout(elements), nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
}

// The blend word of a target from its DDI values.
uint32_t BlendWordOf(uint32_t src, uint32_t dst, uint32_t op, uint32_t srcA, uint32_t dstA, uint32_t opA)
{
    return (src - 1) | (dst - 1) << 5 | (op - 1) << 10 | (srcA - 1) << 13 | (dstA - 1) << 18 |
           (opA - 1) << 23;
}

std::vector<uint32_t> BlendBlock(const uint32_t summary[7], const uint32_t control[8],
                                 const uint32_t words[8])
{
    std::vector<uint32_t> w(summary, summary + 7);
    for (uint32_t i = 0; i < 8; ++i)
        w.insert(w.end(), {Packet(1, 22, 105 + i, 1), control[i], 0x30000});
    w.insert(w.end(), {Packet(1, 22, 2), words[0], Packet(7, 22, 135)});
    w.insert(w.end(), words + 1, words + 8);
    return w;
}

TEST_F(StateObjectsTest, TheTenBlendDescriptionAndItsBlock)
{
    Start(0xA0001);
    // Targets 0 and 2 blend SRC_ALPHA / INV_SRC_ALPHA with ADD; write masks differ.
    D3D10_DDI_BLEND_DESC d = {};
    d.BlendEnable[0] = d.BlendEnable[2] = 1;
    d.SrcBlend = 5, d.DestBlend = 6, d.BlendOp = 1;
    d.SrcBlendAlpha = 2, d.DestBlendAlpha = 1, d.BlendOpAlpha = 1;
    const uint8_t masks[8] = {0xF, 0x3, 0xF, 0, 0xF, 0xF, 0xF, 0xF};
    std::memcpy(d.RenderTargetWriteMask, masks, 8);
    BlendState10 *state = Blend(&d);
    EXPECT_EQ(state->tag, kBlendState10Tag);
    D3D10_1_DDI_BLEND_DESC converted;
    std::memcpy(&converted, state->desc, sizeof converted);
    EXPECT_EQ(converted.IndependentBlendEnable, 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const D3D10_DDI_RENDER_TARGET_BLEND_DESC1 &t = converted.RenderTarget[i];
        const bool on = i == 0 || i == 2;
        EXPECT_EQ(t.BlendEnable, on ? 1 : 0) << i;
        EXPECT_EQ(t.SrcBlend, on ? 5u : 0u) << i;
        EXPECT_EQ(t.DestBlend, on ? 6u : 0u) << i;
        EXPECT_EQ(t.SrcBlendAlpha, on ? 2u : 0u) << i;
        EXPECT_EQ(t.RenderTargetWriteMask, masks[i]) << i;
    }
    // Interface level 10: target 0 blends, so every target takes its word.
    const uint32_t word = BlendWordOf(5, 6, 1, 2, 1, 1);
    const uint32_t summary[7] = {34, 0, 0, 0x5, 0x0A, 0xF7, 0x5};
    uint32_t control[8], words[8];
    for (uint32_t i = 0; i < 8; ++i) {
        control[i] = ((i == 0 || i == 2) && masks[i] ? 3u << 16 : 0u) | uint32_t(masks[i]) << 10;
        words[i] = word;
    }
    EXPECT_EQ(Words(state->hardware, 41), BlendBlock(summary, control, words));
}

TEST_F(StateObjectsTest, IndependentBlendingAtTheElevenLevel)
{
    Start(0xB000A);
    D3D10_1_DDI_BLEND_DESC d = {};
    d.IndependentBlendEnable = 1;
    // Target 0 adds ONE and ZERO (no destination read); target 1 uses the
    // blend factor and reads the destination; the rest stay off.
    d.RenderTarget[0] = {1, 2, 1, 1, 2, 1, 1, 0xF};
    d.RenderTarget[1] = {1, 14, 6, 1, 2, 1, 1, 0xF};
    for (uint32_t i = 2; i < 8; ++i)
        d.RenderTarget[i].RenderTargetWriteMask = 0xF;
    BlendState10 *state = Blend(&d);
    const uint32_t w0 = BlendWordOf(2, 1, 1, 2, 1, 1), w1 = BlendWordOf(14, 6, 1, 2, 1, 1);
    const uint32_t summary[7] = {34, 1, 0, 0x2, 0x00, 0xFF, 0x3};
    uint32_t control[8], words[8] = {w0, w1};
    for (uint32_t i = 0; i < 8; ++i)
        control[i] = (i < 2 ? 3u << 16 : 0u) | 0xFu << 10;
    EXPECT_EQ(Words(state->hardware, 41), BlendBlock(summary, control, words));

    // Without independent blending target 0's entry serves all eight.
    d.IndependentBlendEnable = 0;
    BlendState10 *shared = Blend(&d);
    const uint32_t sharedSummary[7] = {34, 0, 0, 0x00, 0x00, 0xFF, 0xFF};
    uint32_t sharedControl[8], sharedWords[8];
    for (uint32_t i = 0; i < 8; ++i)
        sharedControl[i] = 3u << 16 | 0xFu << 10, sharedWords[i] = w0;
    EXPECT_EQ(Words(shared->hardware, 41), BlendBlock(sharedSummary, sharedControl, sharedWords));
}

TEST_F(StateObjectsTest, DepthStencilWithoutDepth)
{
    Start();
    D3D10_DDI_DEPTH_STENCIL_DESC d = {};
    d.DepthEnable = 0, d.DepthWriteMask = 1, d.DepthFunc = 2; // LESS, but depth is off
    d.StencilEnable = 1, d.FrontEnable = 1, d.BackEnable = 0;
    d.StencilReadMask = 0xF0, d.StencilWriteMask = 0xFF;
    d.FrontFace = {3, 4, 1, 6}; // fail REPLACE, depth-fail INCR_SAT, pass KEEP, NOT_EQUAL
    DepthStencilState10 *state = DepthStencil(d);
    EXPECT_EQ(state->tag, kDepthStencilState10Tag);
    const auto *block = static_cast<const uint8_t *>(state->hardware);
    uint32_t control;
    std::memcpy(&control, block + 2, 4);
    // Depth-fail dropped (no depth), so only the front fail operation
    // (REPLACE) remains: bits 1, 6, 12 and, without a stored value needed by
    // an operation, bit 5 for the NOT_EQUAL test; chip 14: LESS gives neither
    // 17 nor 18 and bits 19-20 clear.
    const uint32_t want = 1u << 1 | 1u << 5 | 1u << 6 | 1u << 12;
    EXPECT_EQ(control, want);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 0);
    const uint32_t front = (6 - 1) | (4 - 1) << 3 | (1 - 1) << 6 | (3 - 1) << 9 | 0xF0u << 12 | 0xFFu << 20;
    const uint32_t back = 0xF0u << 12 | 0xFFu << 20;
    const std::vector<uint32_t> registers = {15, Packet(1, 6, 0, 1), 1u << 1, 0x4E, Packet(1, 7, 0, 1),   1,
                                             7,  Packet(2, 7, 2),    front,   back, Packet(1, 22, 26, 1), 1,
                                             7,  Packet(2, 22, 29),  front,   back};
    EXPECT_EQ(Words(block + 8, 16), registers);
}

TEST_F(StateObjectsTest, RasterizerBlock)
{
    Start();
    D3D10_DDI_RASTERIZER_DESC d = {};
    d.FillMode = 2, d.CullMode = 3, d.FrontCounterClockwise = 0, d.DepthBias = 4, d.DepthBiasClamp = 0.25f;
    d.DepthClipEnable = 1, d.ScissorEnable = 1;
    RasterizerState10 *state = Rasterizer(d);
    EXPECT_EQ(state->tag, kRasterizerState10Tag);
    uint32_t clamp;
    std::memcpy(&clamp, &d.DepthBiasClamp, 4);
    const std::vector<uint32_t> want = {
        17,     Packet(1, 3, 161, 1), 1 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9,
        0x3C1,  Packet(1, 6, 0, 1),   1u << 14,
        0x4000, Packet(1, 7, 0, 1),   1u << 3,
        0x8,    Packet(1, 3, 165, 1), 1u << 13,
        0x2000, Packet(1, 4, 0, 1),   1u << 15,
        0x8000, Packet(1, 4, 7),      clamp};
    EXPECT_EQ(Words(state->hardware, 18), want);
}

TEST_F(StateObjectsTest, SamplerLodRangeAndBorder)
{
    Start();
    struct Case {
        const char *what;
        UINT filter, addressU;
        float minLod, maxLod;
        uint32_t range, word4;
        uint32_t border;
    } cases[] = {
        // MIN_MAG_MIP_LINEAR, clamp: 2.5 x 64 = 160; 16 and above 1023.
        {"linear mip", 0x15, 3, 2.5f, 100.0f, 160 | 1023u << 10,
         1 << 4 | 1 << 6 | 2u << 9 | 2u << 11 | 2u << 14 | 2u << 17, 0},
        // MIN_MAG_MIP_POINT: the fraction cleared, 960 at the top.
        {"point mip", 0x0, 3, 2.5f, 100.0f, 128 | 960u << 10, 1u << 9 | 2u << 11 | 2u << 14 | 2u << 17, 0},
        // Border addressing on U: bit 24 and the border flag.
        {"border", 0x0, 4, -1.0f, 0.0f, 0, 1u << 9 | 3u << 11 | 2u << 14 | 2u << 17 | 1u << 24, 1},
    };
    for (const Case &c : cases) {
        D3D10_DDI_SAMPLER_DESC d = {};
        d.Filter = c.filter, d.AddressU = c.addressU, d.AddressV = d.AddressW = 3;
        d.MaxAnisotropy = 1, d.ComparisonFunc = 1;
        d.BorderColor[0] = 1.0f, d.BorderColor[3] = 0.5f;
        d.MinLOD = c.minLod, d.MaxLOD = c.maxLod;
        Sampler10 *s = Sampler(d);
        EXPECT_EQ(s->tag, kSampler10Tag) << c.what;
        const std::vector<uint32_t> w = Words(s->hardware, 13);
        // Chip 14: 5, 10, the sampler word, bias 0, the range, 0, the
        // border colour as 8-bit unorm, then its floats.
        uint32_t floats[4];
        std::memcpy(floats, d.BorderColor, 16);
        const std::vector<uint32_t> want = {c.border,  5,         10,       0,           c.word4,
                                            0,         c.range,   0,        0x800000FFu, floats[0],
                                            floats[1], floats[2], floats[3]};
        EXPECT_EQ(w, want) << c.what;
    }
}

} // namespace
