// The output routine of a program variant: after the program has run on
// four vertices it turns the output registers (four lanes side by side)
// into four vertices of the output layout: clip codes, perspective division
// and viewport or matrix on the position, then point size, colours, fog and
// texture coordinates, and finally it moves the output pointer on and
// counts the group down. Flags and layout offsets are baked into the code;
// the transform, guard band, planes and point size are read when it runs.
// The reciprocal of w stays in xmm7 from the position to the last writer.
#include <cstring>
#include "os/os.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_compiler.h"
#include "vsjit/jit_runtime.h"

using namespace jitasm;

namespace
{

struct alignas(16) OutVector {
    uint32_t lanes[4];
};
constexpr OutVector Splat4(uint32_t v)
{
    return {{v, v, v, v}};
}
const OutVector kOne = Splat4(0x3F800000u), kHalf = Splat4(0x3F000000u), kSignBit = Splat4(0x80000000u);
// Added to w where it is 0: 1 / 2^-18 instead of an infinity.
const OutVector kZeroW = Splat4(0x36800000u);
const OutVector kColourScale = Splat4(0x437F0000u); // 255
const OutVector kClipBits[16] = {Splat4(1u << 0),  Splat4(1u << 1),  Splat4(1u << 2),  Splat4(1u << 3),
                                 Splat4(1u << 4),  Splat4(1u << 5),  Splat4(1u << 6),  Splat4(1u << 7),
                                 Splat4(1u << 8),  Splat4(1u << 9),  Splat4(1u << 10), Splat4(1u << 11),
                                 Splat4(1u << 12), Splat4(1u << 13), Splat4(1u << 14), Splat4(1u << 15)};

// Output flags.
enum : uint32_t {
    kZBias = 0x01,
    kDivide = 0x02,
    kViewport = 0x04,
    kZMasks = 0x08,
    kFloatColours = 0x10,
    kOnePointSize = 0x20,
    kClipCodes = 0x40,
    kMatrix = 0x80,
    kStaged = 0x100,
    kSymmetricZ = 0x200,
    kPlaneDistances = 0x400,
    kUserPlanes = 0x800,
};
// Context offsets of the output registers' x rows.
constexpr uint32_t kCtxPos = offsetof(JitContext, oPos), kCtxFog = offsetof(JitContext, oFog),
                   kCtxPts = offsetof(JitContext, oPts), kCtxColours = offsetof(JitContext, colours),
                   kCtxTex = offsetof(JitContext, texCoords);
constexpr uint32_t kStagingBytes = sizeof(JitRunRecord::staging), kMaxStagedStride = kStagingBytes / 4;

enum : uint32_t { kX0 = 0, kX1 = 1, kX2 = 2, kX3 = 3, kX4 = 4, kX5 = 5, kX6 = 6, kX7 = 7 };

Mem AbsAt(uint32_t address)
{
    return {kNoBase, int32_t(address)};
}

// SSE forms: 0F op with a register or a memory operand.
void Sse(CodeBuffer &b, uint8_t op, uint32_t x, uint32_t rm)
{
    OpR(b, {0x0F, op}, x, rm);
}
void SseM(CodeBuffer &b, uint8_t op, uint32_t x, Mem m)
{
    Op(b, {0x0F, op}, x, m);
}
enum : uint8_t {
    kMovups = 0x10,
    kMovupsStore = 0x11,
    kMovhlps = 0x12,
    kMovlpsStore = 0x13,
    kUnpcklps = 0x14,
    kUnpckhps = 0x15,
    kMovlhps = 0x16,
    kMovaps = 0x28,
    kAndps = 0x54,
    kOrps = 0x56,
    kXorps = 0x57,
    kAddps = 0x58,
    kMulps = 0x59,
    kSubps = 0x5C,
    kMinps = 0x5D,
    kDivps = 0x5E,
};
void Cmpps(CodeBuffer &b, uint32_t x, uint32_t rm, uint8_t predicate)
{
    OpR(b, {0x0F, 0xC2}, x, rm, predicate);
}
void Shufps(CodeBuffer &b, uint32_t x, uint32_t rm, uint8_t selector)
{
    OpR(b, {0x0F, 0xC6}, x, rm, selector);
}
void MovssStore(CodeBuffer &b, Mem m, uint32_t x)
{
    Op(b, {0xF3, 0x0F, 0x11}, x, m);
}
// x = the float at 'address' in all four lanes.
void Splat(CodeBuffer &b, uint32_t x, const void *address)
{
    Op(b, {0xF3, 0x0F, 0x10}, x, Abs(address));
    Shufps(b, x, x, 0);
}

// The 4 x 4 transposition of xmm0-xmm3 into xmm0, xmm1, xmm2, xmm4
// (xmm5 clobbered): rows of four lanes become four vertices, and back.
void Transpose(CodeBuffer &b)
{
    Sse(b, kMovaps, kX4, kX0);
    Sse(b, kUnpcklps, kX0, kX1); // x0 y0 x1 y1
    Sse(b, kUnpckhps, kX4, kX1); // x2 y2 x3 y3
    Sse(b, kMovaps, kX5, kX2);
    Sse(b, kUnpcklps, kX2, kX3); // z0 w0 z1 w1
    Sse(b, kUnpckhps, kX5, kX3); // z2 w2 z3 w3
    Sse(b, kMovaps, kX1, kX0);
    Shufps(b, kX0, kX2, 0x44);
    Shufps(b, kX1, kX2, 0xEE);
    Sse(b, kMovaps, kX2, kX4);
    Shufps(b, kX2, kX5, 0x44);
    Shufps(b, kX4, kX5, 0xEE);
}

} // namespace

// ---- Generator ---------------------------------------------------------------------------

JitOutputGenerator::JitOutputGenerator(JitContext *context, JitProgram *program, const ShaderIoInfo *io,
                                       uint32_t variant)
    : context_(context), program_(program), variant_(variant)
{
    if (io)
        io_ = *io;
    else
        std::memset(&io_, 0, sizeof(io_));
}

JitOutputGenerator::~JitOutputGenerator()
{
    if (copy_)
        osFreeCode(copy_);
    copy_ = nullptr;
    capacity_ = 0;
}

uint32_t JitOutputGenerator::Update()
{
    if (!run_ || run_->pendingCount == 0)
        return 0;
    if (program_ && (program_->version & 0xFFFF) >= 0x300)
        jitRefreshSemanticOffsets(this);
    if (!dirty_) {
        context_->outputEntry = Address(copy_);
        return 1;
    }
    if (!jitFinishRoutine(buffer_, Generate(), &copy_, &capacity_, 16, &context_->outputEntry))
        return 0;
    dirty_ = 0;
    generations_++;
    return 1;
}

uint32_t JitOutputGenerator::LayoutWord(uint32_t at) const
{
    uint16_t v;
    std::memcpy(&v, run_->outputLayout + at, 2);
    return v;
}

uint32_t JitOutputGenerator::Source(uint32_t offset) const
{
    const uint32_t remapped = program_ ? jitRemapOutput(program_, offset) : offset;
    return Address(context_) + remapped;
}

bool JitOutputGenerator::Fits(uint32_t offset, uint32_t bytes) const
{
    return offset + bytes <= stride_;
}

bool JitOutputGenerator::Generate()
{
    flags_ = run_->outputFlags;
    stride_ = variant_ == 1 ? 16 : LayoutWord(kLayoutStride);
    fits_ = true;
    // The staged vertices must fit the staging area, and its copy of
    // (4 stride + 12) / 16 pieces must cover exactly the four vertices.
    if ((flags_ & kStaged) && (stride_ > kMaxStagedStride || stride_ % 4 != 0))
        return false;
    if (!Fits(0, 16))
        return false;
    EmitSaveRegisters();
    if (variant_ == 2)
        EmitIndexedPositionOutput();
    else
        EmitPositionOutput(io_.words[kIoPositionW] != 0);
    if (variant_ != 1) {
        if (LayoutWord(kLayoutPointSize))
            EmitPointSizeOutput();
        for (uint32_t k = 0; k < 4; k++)
            if (LayoutWord(kLayoutColours + 2 * k))
                EmitColourOutput(k);
        if (LayoutWord(kLayoutFog))
            EmitFogOutput();
        EmitTexCoordOutputs();
    }
    EmitOutputAdvance();
    EmitRestoreAndReturn();
    return fits_;
}

void JitOutputGenerator::EmitSaveRegisters()
{
    for (uint32_t reg : {kEax, kEcx, kEdx, kEbx, kEsi, kEdi})
        buffer_.EmitPush(reg);
    // edi: where vertex 0 is built.
    if (flags_ & kStaged)
        buffer_.EmitMovImm(kEdi, Address(run_->staging));
    else
        Op(buffer_, {0x8B}, kEdi, Abs(&run_->output));
}

void JitOutputGenerator::EmitRestoreAndReturn()
{
    for (uint32_t reg : {kEdi, kEsi, kEbx, kEdx, kEcx, kEax})
        buffer_.EmitPop(reg);
    buffer_.EmitByte(0xC3);
}

void JitOutputGenerator::EmitStoreVertices(uint32_t offset, uint32_t count)
{
    CodeBuffer &b = buffer_;
    if (!Fits(offset, 4 * count)) {
        fits_ = false;
        return;
    }
    Transpose(b);
    const uint32_t vertices[4] = {kX0, kX1, kX2, kX4};
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t v = vertices[k];
        const Mem at = At(kEdi, int32_t(k * stride_ + offset));
        switch (count) {
        case 4:
            SseM(b, kMovupsStore, v, at);
            break;
        case 3:
            SseM(b, kMovlpsStore, v, at);
            Sse(b, kMovhlps, kX6, v);
            MovssStore(b, At(kEdi, at.disp + 8), kX6);
            break;
        case 2:
            SseM(b, kMovlpsStore, v, at);
            break;
        default:
            MovssStore(b, at, v);
            break;
        }
    }
}

void JitOutputGenerator::EmitStoreScalars(uint32_t offset)
{
    if (!Fits(offset, 4)) {
        fits_ = false;
        return;
    }
    for (uint32_t k = 0; k < 4; k++) {
        MovssStore(buffer_, At(kEdi, int32_t(k * stride_ + offset)), kX0);
        Shufps(buffer_, kX0, kX0, 0x39); // the next lane down
    }
}

void JitOutputGenerator::EmitLoadRows(const uint32_t sources[4], uint32_t rows, bool divide)
{
    for (uint32_t r = 0; r < rows; r++) {
        SseM(buffer_, kMovaps, r, AbsAt(sources[r]));
        if (divide)
            Sse(buffer_, kMulps, r, kX7);
    }
}

// ---- Position ----------------------------------------------------------------------------

// a x + b y + c z + d w of the plane record into xmm1 (x, y, z, w in
// xmm4-xmm7), xmm2 clobbered.
void JitOutputGenerator::EmitPlaneValue(uint32_t plane)
{
    CodeBuffer &b = buffer_;
    const uint32_t *record = run_->clipPlanes[plane];
    Splat(b, kX1, &record[0]);
    Sse(b, kMulps, kX1, kX4);
    for (uint32_t c = 1; c < 4; c++) {
        Splat(b, kX2, &record[c]);
        Sse(b, kMulps, kX2, kX4 + c);
        Sse(b, kAddps, kX1, kX2);
    }
}

void JitOutputGenerator::EmitClipCodes()
{
    CodeBuffer &b = buffer_;
    // xmm2 < 0 (strictly), or its sign bit (-0 included), sets the bit in xmm0.
    const auto below = [&](uint32_t bit) {
        Cmpps(b, kX2, kX3, 1);
        SseM(b, kAndps, kX2, Abs(&kClipBits[bit]));
        Sse(b, kOrps, kX0, kX2);
    };
    const auto sign = [&](uint32_t bit) {
        SseM(b, kAndps, kX2, Abs(&kSignBit));
        SseM(b, kOrps, kX2, Abs(&kOne)); // +-1 by the sign
        below(bit);
    };
    // (v + w) / 2 into xmm1.
    const auto half = [&](uint32_t v) {
        Sse(b, kMovaps, kX1, v);
        Sse(b, kAddps, kX1, kX7);
        SseM(b, kMulps, kX1, Abs(&kHalf));
    };
    Sse(b, kXorps, kX3, kX3);
    Sse(b, kXorps, kX0, kX0);
    const uint32_t lowBit[3] = {0, 3, 4}, highBit[3] = {1, 2, 5};
    for (uint32_t axis = 0; axis < 3; axis++) {
        if (axis < 2 || (flags_ & kSymmetricZ))
            half(kX4 + axis);
        else
            Sse(b, kMovaps, kX1, kX6);
        Sse(b, kMovaps, kX2, kX1);
        below(lowBit[axis]);
        Sse(b, kMovaps, kX2, kX7);
        Sse(b, kSubps, kX2, kX1);
        below(highBit[axis]);
    }
    if (variant_ == 0) {
        // Guard band: g0 x' + g1 w and g2 y' + g3 w against 0 and w.
        const uint32_t inner[2] = {12, 15}, outer[2] = {13, 14};
        for (uint32_t axis = 0; axis < 2; axis++) {
            half(kX4 + axis);
            Splat(b, kX2, &run_->guardBand[2 * axis]);
            Sse(b, kMulps, kX1, kX2);
            Splat(b, kX2, &run_->guardBand[2 * axis + 1]);
            Sse(b, kMulps, kX2, kX7);
            Sse(b, kAddps, kX1, kX2);
            Sse(b, kMovaps, kX2, kX1);
            sign(inner[axis]);
            Sse(b, kMovaps, kX2, kX7);
            Sse(b, kSubps, kX2, kX1);
            sign(outer[axis]);
        }
    }
    if ((flags_ & kSymmetricZ) && (flags_ & kUserPlanes)) {
        // The enabled planes, as the enable mask stands when the routine runs.
        for (uint32_t plane = 0; plane < 6; plane++) {
            const uint32_t skip = b.NewLabel();
            Op(b, {0x8B}, kEax, Abs(&run_->clipPlaneEnable));
            b.EmitOpImm32(0xA9, 1u << plane); // test eax, imm32
            b.JccLabel(0x840F, skip);
            EmitPlaneValue(plane);
            Sse(b, kMovaps, kX2, kX1);
            below(6 + plane);
            b.BindLabel(skip);
        }
    }
    Op(b, {0x8B}, kEax, Abs(&run_->clipCodes));
    SseM(b, kMovupsStore, kX0, At(kEax));
    Op(b, {0x83}, 0, Abs(&run_->clipCodes), 16); // add dword [clip codes], 16
}

void JitOutputGenerator::EmitTransform(bool withZBias)
{
    CodeBuffer &b = buffer_;
    const float *t = run_->transform;
    if (flags_ & kMatrix) {
        for (uint32_t r = 0; r < 3; r++) {
            Splat(b, r, &t[4 * r]);
            Sse(b, kMulps, r, kX4);
            for (uint32_t c = 1; c < 3; c++) {
                Splat(b, kX3, &t[4 * r + c]);
                Sse(b, kMulps, kX3, kX4 + c);
                Sse(b, kAddps, r, kX3);
            }
            Splat(b, kX3, &t[4 * r + 3]);
            Sse(b, kAddps, r, kX3);
        }
        for (uint32_t r = 0; r < 3; r++)
            Sse(b, kMovaps, kX4 + r, r);
    } else if (flags_ & kViewport) {
        // X = (x + 1) half width + x offset; Y = (1 - y) half height + y offset.
        SseM(b, kAddps, kX4, Abs(&kOne));
        Splat(b, kX3, &t[0]);
        Sse(b, kMulps, kX4, kX3);
        Splat(b, kX3, &t[2]);
        Sse(b, kAddps, kX4, kX3);
        SseM(b, kMovaps, kX0, Abs(&kOne));
        Sse(b, kSubps, kX0, kX5);
        Splat(b, kX3, &t[1]);
        Sse(b, kMulps, kX0, kX3);
        Splat(b, kX3, &t[3]);
        Sse(b, kAddps, kX0, kX3);
        Sse(b, kMovaps, kX5, kX0);
        Splat(b, kX3, &t[4]);
        Sse(b, kMulps, kX6, kX3);
        Splat(b, kX3, &t[5]);
        Sse(b, kAddps, kX6, kX3);
        if (withZBias && (flags_ & kZBias)) {
            Splat(b, kX3, &t[6]);
            Sse(b, kAddps, kX6, kX3);
        }
    }
}

void JitOutputGenerator::EmitPositionOutput(bool wWritten)
{
    CodeBuffer &b = buffer_;
    for (uint32_t c = 0; c < 4; c++)
        SseM(b, kMovaps, kX4 + c, AbsAt(Source(kCtxPos + 16 * c)));
    if (flags_ & kClipCodes)
        EmitClipCodes();
    if ((flags_ & kPlaneDistances) && variant_ != 1) {
        // As many planes as the vertex has room for, up to the count when it runs.
        const uint32_t at = LayoutWord(kLayoutPlanes);
        for (uint32_t p = 0; p < 6 && Fits(at, 4 * (p + 1)); p++) {
            const uint32_t skip = b.NewLabel();
            Op(b, {0x83}, 7, Abs(&run_->planeCount), int(p + 1)); // cmp dword [count], p + 1
            b.JccLabel(0x820F, skip);                             // jb
            EmitPlaneValue(p);
            Sse(b, kMovaps, kX0, kX1);
            for (uint32_t k = 0; k < 4; k++) {
                MovssStore(b, At(kEdi, int32_t(k * stride_ + at + 4 * p)), kX0);
                Shufps(b, kX0, kX0, 0x39);
            }
            b.BindLabel(skip);
        }
    }
    if (flags_ & kZMasks) {
        Sse(b, kXorps, kX3, kX3);
        Sse(b, kMovaps, kX1, kX6);
        Cmpps(b, kX1, kX3, 1);
        Op(b, {0x8B}, kEax, Abs(&run_->clipCodes));
        SseM(b, kMovupsStore, kX1, At(kEax));
        Op(b, {0x83}, 0, Abs(&run_->clipCodes), 16);
        SseM(b, kMovups, kX2, Abs(run_->zMaskScratch));
        Sse(b, kOrps, kX2, kX1);
        SseM(b, kMovupsStore, kX2, Abs(run_->zMaskScratch));
    }
    if (flags_ & (kMatrix | kViewport | kDivide)) {
        if (wWritten) {
            // rhw = 1 / w, with w = 0 read as 2^-18.
            Sse(b, kXorps, kX3, kX3);
            Sse(b, kMovaps, kX1, kX7);
            Cmpps(b, kX1, kX3, 0);
            SseM(b, kAndps, kX1, Abs(&kZeroW));
            Sse(b, kAddps, kX1, kX7);
            SseM(b, kMovaps, kX7, Abs(&kOne));
            Sse(b, kDivps, kX7, kX1);
            for (uint32_t c = 0; c < 3; c++)
                Sse(b, kMulps, kX4 + c, kX7);
        } else {
            SseM(b, kMovaps, kX7, Abs(&kOne));
        }
    }
    EmitTransform(true);
    for (uint32_t c = 0; c < 4; c++)
        Sse(b, kMovaps, c, kX4 + c);
    EmitStoreVertices(0, 4);
}

void JitOutputGenerator::EmitIndexedPositionOutput()
{
    CodeBuffer &b = buffer_;
    // Lane 0 at the position pointer, lanes 1-3 16 x index entry on.
    Op(b, {0x8B}, kEax, Abs(&run_->positions));
    Op(b, {0x8B}, kEcx, Abs(&run_->indexList));
    SseM(b, kMovups, kX0, At(kEax));
    for (uint32_t k = 1; k <= 3; k++) {
        Op(b, {0x0F, 0xB7}, kEdx, At(kEcx, int32_t(2 * k))); // movzx edx, word [ecx + 2k]
        OpR(b, {0xC1}, 4, kEdx, 4);                          // shl edx, 4
        b.EmitRMSib(kMovups, k, 0, kEax, kEdx, true);        // movups xmmk, [eax + edx]
    }
    // The same transposition turns the vertices into rows: x, y, z in
    // xmm0-xmm2, the written rhw in xmm4.
    Transpose(b);
    Sse(b, kMovaps, kX7, kX4);
    Sse(b, kMovaps, kX4, kX0);
    Sse(b, kMovaps, kX5, kX1);
    Sse(b, kMovaps, kX6, kX2);
    EmitTransform(true);
    for (uint32_t c = 0; c < 4; c++)
        Sse(b, kMovaps, c, kX4 + c);
    EmitStoreVertices(0, 4);
}

// ---- Attributes ----------------------------------------------------------------------------

void JitOutputGenerator::EmitColourOutput(uint32_t index)
{
    CodeBuffer &b = buffer_;
    const uint32_t at = LayoutWord(kLayoutColours + 2 * index);
    const uint32_t reg = kCtxColours + 64 * index;
    const bool fogAlpha = (index == 1 || index == 3) && at == LayoutWord(kLayoutFog);
    const uint32_t alpha = fogAlpha ? Source(kCtxFog) : Source(reg + 48);
    const bool divide = (flags_ & kDivide) != 0;
    if (flags_ & kFloatColours) {
        const uint32_t rows[4] = {Source(reg), Source(reg + 16), Source(reg + 32), alpha};
        EmitLoadRows(rows, 4, divide);
        EmitStoreVertices(at, 4);
        return;
    }
    if (!Fits(at, 4)) {
        fits_ = false;
        return;
    }
    // Blue, green, red, alpha; x 255, at most 255 before the conversion so
    // that no value turns into the integer indefinite.
    const uint32_t rows[4] = {Source(reg + 32), Source(reg + 16), Source(reg), alpha};
    EmitLoadRows(rows, 4, divide);
    for (uint32_t r = 0; r < 4; r++) {
        SseM(b, kMulps, r, Abs(&kColourScale));
        SseM(b, kMinps, r, Abs(&kColourScale));
    }
    // Transposed, then packed with saturation.
    Transpose(b);
    const uint32_t vertices[4] = {kX0, kX1, kX2, kX4};
    for (uint32_t k = 0; k < 4; k++) {
        OpR(b, {0x0F, 0x2D}, 0, vertices[k]); // cvtps2pi mm0, blue and green
        Sse(b, kMovhlps, kX6, vertices[k]);
        OpR(b, {0x0F, 0x2D}, 1, kX6);                                // cvtps2pi mm1, red and alpha
        OpR(b, {0x0F, 0x6B}, 0, 1);                                  // packssdw mm0, mm1
        OpR(b, {0x0F, 0x67}, 0, 0);                                  // packuswb mm0, mm0
        Op(b, {0x0F, 0x7E}, 0, At(kEdi, int32_t(k * stride_ + at))); // movd [vertex + offset], mm0
    }
}

void JitOutputGenerator::EmitPointSizeOutput()
{
    if (flags_ & kOnePointSize)
        Splat(buffer_, kX0, &run_->pointSize);
    else
        SseM(buffer_, kMovaps, kX0, AbsAt(Source(kCtxPts)));
    EmitStoreScalars(LayoutWord(kLayoutPointSize));
}

void JitOutputGenerator::EmitFogOutput()
{
    const uint32_t at = LayoutWord(kLayoutFog);
    if (at == LayoutWord(kLayoutColours + 2)) // the fog travels in colour 1's alpha
        return;
    const uint32_t rows[1] = {Source(kCtxFog)};
    EmitLoadRows(rows, 1, (flags_ & kDivide) != 0);
    EmitStoreScalars(at);
}

void JitOutputGenerator::EmitTexCoordOutputs()
{
    uint32_t layoutWord0;
    std::memcpy(&layoutWord0, run_->outputLayout, 4);
    const bool counted = (layoutWord0 >> 16) != 0;
    const uint32_t count = run_->outputCount < 8 ? run_->outputCount : 8;
    for (uint32_t i = 0; i < count; i++) {
        if (!LayoutWord(kLayoutTexCoords + 2 * i))
            break;
        EmitTexCoordOutput(i, counted);
    }
}

void JitOutputGenerator::EmitTexCoordOutput(uint32_t index, bool counted)
{
    CodeBuffer &b = buffer_;
    const uint32_t at = LayoutWord(kLayoutTexCoords + 2 * index);
    const uint32_t reg = kCtxTex + 64 * index;
    const uint32_t components = io_.words[kIoTexCounts + index];
    const uint32_t rows[4] = {Source(reg), Source(reg + 16), Source(reg + 32), Source(reg + 48)};
    uint32_t floats = 2, loaded = 2;
    if (counted)
        floats = loaded = components == 0 ? 1 : components > 4 ? 4 : components;
    else if (components <= 1)
        loaded = 1; // y written as 0
    EmitLoadRows(rows, loaded, (flags_ & kDivide) != 0);
    for (uint32_t r = loaded; r < 4; r++)
        Sse(b, kXorps, r, r);
    EmitStoreVertices(at, floats);
}

void JitOutputGenerator::EmitOutputAdvance()
{
    CodeBuffer &b = buffer_;
    if (variant_ == 2) {
        // The next index group, and the position of its first vertex.
        Op(b, {0x8B}, kEax, Abs(&run_->indexList));
        OpR(b, {0x83}, 0, kEax, 8); // add eax, 8
        Op(b, {0x89}, kEax, Abs(&run_->indexList));
        Op(b, {0x0F, 0xB7}, kEcx, At(kEax));
        OpR(b, {0xC1}, 4, kEcx, 4); // shl ecx, 4
        Op(b, {0x01}, kEcx, Abs(&run_->positions));
    }
    if (flags_ & kStaged) {
        // The staged vertices in 16-byte pieces to the output.
        const uint32_t pieces = (4 * stride_ + 12) / 16;
        Op(b, {0x8B}, kEax, Abs(&run_->output));
        for (uint32_t i = 0; i < pieces; i++) {
            SseM(b, kMovups, kX0, Abs(run_->staging + 16 * i));
            SseM(b, kMovupsStore, kX0, At(kEax, int32_t(16 * i)));
        }
        b.EmitMovImm(kEcx, 16 * pieces);
    } else {
        b.EmitMovImm(kEcx, 4 * stride_);
    }
    Op(b, {0x01}, kEcx, Abs(&run_->output)); // add [output], ecx
    // pending = pending > 4 ? pending - 4 : 0
    Op(b, {0x8B}, kEax, Abs(&run_->pendingCount));
    OpR(b, {0x33}, kEcx, kEcx);
    OpR(b, {0x83}, 5, kEax, 4);       // sub eax, 4
    OpR(b, {0x0F, 0x46}, kEax, kEcx); // cmovbe eax, ecx
    Op(b, {0x89}, kEax, Abs(&run_->pendingCount));
}

// ---- vs_3_0 semantic table ------------------------------------------------------------------

void jitRefreshSemanticOffsets(JitOutputGenerator *g)
{
    JitRunRecord *run = g->run_;
    if (!run)
        return;
    const ShaderIoInfo &io = g->io_;
    const uint32_t count = run->semanticCount < 12 ? run->semanticCount : 12;
    bool position = false, pointSize = false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t &entry = run->semantics[i];
        const uint32_t usage = (entry >> 9) & 0xF, index = (entry >> 13) & 0xF;
        int32_t offset = -1;
        if (usage == 0 && !position) {
            position = true;
            offset = 0;
        } else if (usage == 4 && !pointSize && io.words[kIoPointSize]) {
            pointSize = true;
            offset = int32_t(g->LayoutWord(kLayoutPointSize));
        } else if (usage == 10 && index < 2 && io.words[kIoColours + index]) {
            offset = int32_t(g->LayoutWord(kLayoutColours + 2 * index));
        } else if (usage == 11 && io.words[kIoFog]) {
            offset = int32_t(g->LayoutWord(kLayoutFog));
        } else if (usage == 5 && index < 8 && index < run->outputCount && io.words[kIoTexCoords + index]) {
            offset = int32_t(g->LayoutWord(kLayoutTexCoords + 2 * index));
        }
        if (offset >= 0)
            entry = (entry & ~0x1FFu) | (uint32_t(offset) & 0x1FF);
    }
}

JitRoutineGenerator *jitCreateOutputGenerator(JitContext *context, JitProgram *program, ShaderIoInfo *io,
                                              uint32_t variant)
{
    return new JitOutputGenerator(context, program, io, variant);
}
