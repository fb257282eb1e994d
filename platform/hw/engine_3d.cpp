// The 3D engine's draw: the packet, vertex fetch, the vertex stage on the
// shader unit and primitive assembly (sim/engine_3d.h has the register
// table; the rasteriser and the pixel stage are raster.cpp).
#include "sim/engine_3d.h"

#include <cmath>
#include <cstring>
#include <map>

#include "draw_context.h"
#include "float_words.h"
#include "sim/command_engine.h"
#include "stream_output.h"

namespace simhw
{
namespace
{

constexpr uint32_t kMaxProgramWords = 1u << 16;
// Shaded vertices a draw keeps for reuse before it starts afresh.
constexpr size_t kVertexCacheEntries = 1u << 14;

using detail::AsFloat;
using detail::AsWord;

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -v : v;
}

// The vertex formats the fetch unit converts, with their element sizes:
// the Direct3D 9 declaration types and the DXGI formats Direct3D 10 layouts
// name (where the two share a code they mean the same).
struct VertexFormat {
    uint32_t code;
    uint32_t bytes;
};
constexpr VertexFormat kVertexFormats[] = {
    {41, 4}, {16, 8}, {6, 12}, {2, 16}, {80, 4},  {110, 4}, {109, 4}, {108, 8}, {28, 4},
    {37, 4}, {13, 8}, {35, 4}, {11, 8}, {111, 4}, {105, 4}, {34, 4},  {10, 8},
    // DXGI: 32-bit UINT and SINT, 16-bit UINT and SINT, 8-bit, packed.
    {3, 16}, {4, 16}, {7, 12}, {8, 12}, {17, 8}, {18, 8}, {42, 4}, {43, 4}, {12, 8}, {14, 8},
    {36, 4}, {38, 4}, {30, 4}, {31, 4}, {32, 4}, {49, 2}, {50, 2}, {51, 2}, {52, 2},
    {24, 4}, {25, 4}, {26, 4}, {87, 4},
    // DXGI one-component 16- and 8-bit forms.
    {54, 2}, {56, 2}, {57, 2}, {58, 2}, {59, 2}, {61, 1}, {62, 1}, {63, 1}, {64, 1},
};

// Bytes of one component of the formats whose components are alike (0 for
// the packed ones); the fetch modifier's supplied components are counted
// in them.
uint32_t ComponentBytes(uint32_t code)
{
    switch (code) {
    case 2: case 3: case 4: case 6: case 7: case 8: case 16: case 17: case 18: case 41: case 42: case 43:
        return 4;
    case 10: case 11: case 12: case 13: case 14: case 34: case 35: case 36: case 37: case 38:
    case 54: case 56: case 57: case 58: case 59: case 108: case 109:
        return 2;
    case 28: case 30: case 31: case 32: case 49: case 50: case 51: case 52: case 61: case 62: case 63: case 64:
    case 110:
        return 1;
    default:
        return 0;
    }
}

uint32_t FormatBytes(uint32_t code)
{
    for (const VertexFormat &f : kVertexFormats)
        if (f.code == code)
            return f.bytes;
    return 0;
}

// An unsigned float of a 5-bit exponent and an m-bit mantissa (the packed
// 11- and 10-bit floats).
float SmallFloat(uint32_t bits, uint32_t mantissaBits)
{
    const uint32_t exponent = bits >> mantissaBits & 0x1F, mantissa = bits & ((1u << mantissaBits) - 1);
    const int m = static_cast<int>(mantissaBits);
    if (exponent == 0)
        return std::ldexp(static_cast<float>(mantissa), -14 - m);
    if (exponent == 31)
        return mantissa ? NAN : INFINITY;
    return std::ldexp(static_cast<float>(mantissa | 1u << mantissaBits), static_cast<int>(exponent) - 15 - m);
}

// A signed normalised value of n bits: the most negative code is -1 too.
float Snorm(int32_t v, uint32_t bits)
{
    const float f = static_cast<float>(v) / static_cast<float>((1 << (bits - 1)) - 1);
    return f < -1.0f ? -1.0f : f;
}

// Converts one element into register words: floats for the float and
// normalised formats, the integers themselves (sign-extended for SINT) for
// the integer formats; missing components read (0, 0, 0, 1), the 1 an
// integer for integer formats.
void Convert(uint32_t code, const uint8_t *p, uint32_t words[4])
{
    float out[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    auto u16 = [p](int k) { return static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8); };
    auto s16 = [&](int k) { return static_cast<int16_t>(u16(k)); };
    uint32_t dw;
    std::memcpy(&dw, p, 4);
    // Integer formats: components, their count and whether they are signed.
    auto integers = [&](uint32_t count, uint32_t size, bool sign) {
        for (uint32_t k = 0; k < 4; ++k)
            words[k] = k == 3 ? 1u : 0u;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t v = 0;
            std::memcpy(&v, p + size * k, size);
            if (sign && size < 4 && (v >> (8 * size - 1) & 1))
                v |= ~0u << (8 * size);
            words[k] = v;
        }
    };
    switch (code) {
    case 3:
    case 4:
        return integers(4, 4, code == 4);
    case 7:
    case 8:
        return integers(3, 4, code == 8);
    case 17:
    case 18:
        return integers(2, 4, code == 18);
    case 42:
    case 43:
        return integers(1, 4, code == 43);
    case 12:
    case 14:
        return integers(4, 2, code == 14);
    case 36:
    case 38:
        return integers(2, 2, code == 38);
    case 30:
    case 32:
        return integers(4, 1, code == 32);
    case 50:
    case 52:
        return integers(2, 1, code == 52);
    case 57:
    case 59:
        return integers(1, 2, code == 59);
    case 62:
    case 64:
        return integers(1, 1, code == 64);
    case 25: // R10G10B10A2_UINT
        for (uint32_t k = 0; k < 3; ++k)
            words[k] = dw >> (10 * k) & 0x3FF;
        words[3] = dw >> 30;
        return;
    case 41: // FLOAT1
    case 16: // FLOAT2
    case 6:  // FLOAT3
    case 2:  // FLOAT4
        std::memcpy(out, p, FormatBytes(code));
        break;
    case 80: // D3DCOLOR: bytes B, G, R, A
    case 87: // B8G8R8A8_UNORM
        out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
        break;
    case 110: // UBYTE4
        for (int k = 0; k < 4; ++k)
            out[k] = p[k];
        break;
    case 28: // UBYTE4N, R8G8B8A8_UNORM
    case 49: // R8G8_UNORM
        for (int k = 0; k < (code == 49 ? 2 : 4); ++k)
            out[k] = p[k] / 255.0f;
        break;
    case 31: // R8G8B8A8_SNORM
    case 51: // R8G8_SNORM
        for (int k = 0; k < (code == 51 ? 2 : 4); ++k)
            out[k] = Snorm(static_cast<int8_t>(p[k]), 8);
        break;
    case 109: // SHORT2
    case 108: // SHORT4
        for (int k = 0; k < (code == 109 ? 2 : 4); ++k)
            out[k] = s16(k);
        break;
    case 37: // SHORT2N, R16G16_SNORM
    case 13: // SHORT4N, R16G16B16A16_SNORM
        for (int k = 0; k < (code == 37 ? 2 : 4); ++k)
            out[k] = Snorm(s16(k), 16);
        break;
    case 35: // USHORT2N
    case 11: // USHORT4N
        for (int k = 0; k < (code == 35 ? 2 : 4); ++k)
            out[k] = u16(k) / 65535.0f;
        break;
    case 111: // UDEC3
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<float>((dw >> (10 * k)) & 0x3FF);
        break;
    case 105: // DEC3N
        for (int k = 0; k < 3; ++k) {
            const int32_t v = static_cast<int32_t>(((dw >> (10 * k)) & 0x3FF) << 22) >> 22;
            out[k] = v / 511.0f;
        }
        break;
    case 24: // R10G10B10A2_UNORM
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<float>(dw >> (10 * k) & 0x3FF) / 1023.0f;
        out[3] = static_cast<float>(dw >> 30) / 3.0f;
        break;
    case 26: // R11G11B10_FLOAT
        out[0] = SmallFloat(dw & 0x7FF, 6);
        out[1] = SmallFloat(dw >> 11 & 0x7FF, 6);
        out[2] = SmallFloat(dw >> 22 & 0x3FF, 5);
        break;
    case 54: // R16_FLOAT
    case 34: // FLOAT16_2
    case 10: // FLOAT16_4
        for (int k = 0; k < (code == 54 ? 1 : code == 34 ? 2 : 4); ++k)
            out[k] = HalfToFloat(u16(k));
        break;
    case 56: // R16_UNORM
        out[0] = u16(0) / 65535.0f;
        break;
    case 58: // R16_SNORM
        out[0] = Snorm(s16(0), 16);
        break;
    case 61: // R8_UNORM
        out[0] = p[0] / 255.0f;
        break;
    case 63: // R8_SNORM
        out[0] = Snorm(static_cast<int8_t>(p[0]), 8);
        break;
    default:
        break;
    }
    for (int k = 0; k < 4; ++k)
        words[k] = AsWord(out[k]);
}

bool IntegerFormat(uint32_t code)
{
    switch (code) {
    case 3: case 4: case 7: case 8: case 12: case 14: case 17: case 18: case 25: case 30: case 32: case 36:
    case 38: case 42: case 43: case 50: case 52: case 57: case 59: case 62: case 64:
        return true;
    default:
        return false;
    }
}

// Components an element reads: its format's, but none of the trailing
// components of the four the modifier supplies.
uint32_t FetchComponents(uint32_t code, uint32_t modifier)
{
    const uint32_t component = ComponentBytes(code);
    const uint32_t count = component ? FormatBytes(code) / component : 0;
    const uint32_t given = 4 - ((modifier >> 14) & 3);
    return count < given ? count : given;
}

// Bytes an element reads.
uint32_t FetchBytes(uint32_t code, uint32_t modifier)
{
    const uint32_t component = ComponentBytes(code);
    return component ? FetchComponents(code, modifier) * component : FormatBytes(code);
}

// One element under its fetch modifier (sim/engine_3d.h's 23:32 row): the
// format read first, then the modifier's other readings of the same
// bytes, then the supplied components as (0, 0, 0, 1).
void ConvertModified(uint32_t code, uint32_t modifier, const uint8_t *p, uint32_t words[4])
{
    uint8_t bytes[16] = {};
    const uint32_t n = FetchBytes(code, modifier);
    std::memcpy(bytes, p, n);
    Convert(code, bytes, words);
    if (!modifier)
        return;
    const uint32_t component = ComponentBytes(code);
    const uint32_t count = component ? FormatBytes(code) / component : 0;
    auto load = [&](uint32_t k) {
        uint32_t v = 0;
        std::memcpy(&v, bytes + component * k, component);
        return v;
    };
    bool integer = IntegerFormat(code);
    if ((modifier & 0x4) && code == 110) {
        for (uint32_t k = 0; k < 4; ++k)
            words[k] = AsWord(static_cast<float>(static_cast<int8_t>(bytes[k])));
    }
    if ((modifier & 0x8) && (code == 108 || code == 109)) {
        for (uint32_t k = 0; k < count; ++k)
            words[k] = AsWord(static_cast<float>(load(k)));
    }
    if ((modifier & 0x43) && component == 4 && integer) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t v = load(k);
            double f;
            if (modifier & 0x40)
                f = static_cast<int32_t>(v) / 65536.0;
            else if (modifier & 0x1)
                f = modifier & 0x10 ? (2.0 * static_cast<int32_t>(v) + 1.0) / 4294967295.0
                                    : static_cast<double>(static_cast<int32_t>(v));
            else
                f = modifier & 0x20 ? v / 4294967295.0 : static_cast<double>(v);
            words[k] = AsWord(static_cast<float>(f));
        }
        integer = false;
    }
    if (!component)
        return;
    for (uint32_t k = FetchComponents(code, modifier); k < 4; ++k)
        words[k] = k < 3 ? 0u : integer || (modifier & 0x2000) ? 1u : AsWord(1.0f);
}

} // namespace

uint32_t Engine3D::Reg(uint32_t block, uint32_t index) const
{
    return engine_.EngineRegister(EngineAddress(block, index));
}

bool DrawContext::FetchWord(Program &p, uint32_t position, uint64_t *word)
{
    auto it = p.words.find(position);
    if (it != p.words.end()) {
        *word = it->second;
        return true;
    }
    if (p.base == 0 || position >= kMaxProgramWords || !ce.ReadGpu(p.base + 8ull * position, word, 8))
        return false;
    p.words[position] = *word;
    return true;
}

bool DrawContext::ConstantWord(Program &p, uint32_t reg, uint32_t component, uint32_t *word)
{
    // An indexed read's register above 4095 names a constant buffer's slot
    // (bits 12-15) and element: the slot's page index places the buffer in
    // the constant file; an element past the slot's range reads 0.
    if (reg >= 0x1000) {
        const uint32_t slot = reg >> 12, element = reg & 0xFFF;
        if (slot >= 16 || !p.rangeBase)
            return false;
        const uint32_t range = Reg(p.pageBlock, p.rangeBase + slot / 2) >> (16 * (slot % 2)) & 0xFFFF;
        if (element > range) {
            *word = 0;
            return true;
        }
        reg = (Reg(p.pageBlock, p.pageIndexBase + slot / 8) >> (4 * (slot % 8)) & 0xF) * 16 + element;
    }
    const uint32_t key = reg * 4 + component;
    auto it = p.constants.find(key);
    if (it != p.constants.end()) {
        *word = it->second;
        return true;
    }
    const uint32_t page = Reg(p.pageBlock, p.firstPage + reg / 16);
    if (reg / 16 >= 16 || page == 0 || !ce.ReadGpu(page + (reg % 16) * 16ull + component * 4ull, word, 4))
        return false;
    p.constants[key] = *word;
    return true;
}

namespace
{

// Vertex fetch and the vertex stage of one draw.
class VertexStage
{
  public:
    explicit VertexStage(DrawContext &d) : d_(d) {}

    bool Load()
    {
        for (uint32_t s = 0; s < Engine3D::kStreams; ++s) {
            Stream &st = streams_[s];
            st.base = d_.Reg(23, 48 + s);
            st.last = d_.Reg(23, 88 + s);
            st.offset = d_.Reg(23, 64 + s);
            const uint32_t half = (d_.Reg(23, 80 + s / 2) >> (16 * (s & 1))) & 0xFFFF;
            st.stride = half & 0x8000 ? half & 0xFFF : 0;
            st.bound = st.base != 0 && st.last >= st.base;
        }
        for (uint32_t i = 0; i < Engine3D::kInputs; ++i) {
            Input &in = inputs_[i];
            const uint32_t word = (d_.Reg(23, 8 + i / 2) >> (16 * (i & 1))) & 0xFFFF;
            in.valid = (word >> 11) & 1;
            in.format = word & 0x7F;
            in.instanced = (word >> 8) & 1;
            in.stream = ((word >> 12) & 0xF) | ((word >> 10) & 1) << 4;
            in.offset = d_.Reg(23, 16 + i);
            // An instanced input's word is its step rate; any other input's
            // bits 16-31 are its fetch modifier.
            const uint32_t rate = d_.Reg(23, 32 + i);
            in.stepRate = rate;
            in.modifier = in.instanced ? 0 : rate >> 16;
            if (in.valid && in.format != 0 && FormatBytes(in.format) == 0)
                return d_.Fail("vertex format " + std::to_string(in.format) + " unknown");
        }
        baseVertex_ = static_cast<int32_t>(d_.Reg(23, 4));
        return true;
    }

    // Reads bytes [address, address + n) of a range, or counts the miss.
    bool ReadRange(uint64_t address, uint32_t n, uint32_t base, uint32_t last, void *out)
    {
        if (address < base || address + n - 1 > last) {
            d_.record->outOfRangeReads++;
            std::memset(out, 0, n);
            return true;
        }
        if (!d_.ce.ReadGpu(address, out, n))
            return d_.Fail("vertex data at " + std::to_string(address) + " does not resolve");
        return true;
    }

    bool Shade(int64_t index, uint32_t instance, ClipVertex *out)
    {
        // The vertex program finds its inputs in its temporaries: the k-th
        // valid fetch word's element (in input order) in register k, as the
        // compiler numbers a program's used input slots.
        ShaderUnit::Lane lane;
        uint32_t reg = 0;
        for (uint32_t i = 0; i < Engine3D::kInputs; ++i) {
            if (!inputs_[i].valid)
                continue;
            uint32_t v[4];
            if (!FetchInput(i, index, instance, v))
                return false;
            for (uint32_t c = 0; c < 4; ++c)
                lane.temp[4 * reg + c] = v[c];
            ++reg;
        }
        ShaderUnit unit(
            [this](uint32_t p, uint64_t *w) { return d_.FetchWord(d_.vertex, p, w); },
            [this](uint32_t r, uint32_t c, uint32_t *w) { return d_.ConstantWord(d_.vertex, r, c, w); });
        unit.SetSampler([this](const ShaderWord &w, ShaderUnit::Lane *ls, uint32_t n, std::string *why) {
            return d_.e.TextureOperation(true, w, ls, n, why);
        });
        if (!unit.Run(&lane, 1)) {
            d_.programFault = d_.error.empty();
            return d_.Fail("vertex program: " + unit.Error());
        }
        if (!d_.Charge(uint64_t(unit.Steps()) + 1))
            return false;
        // The output map's position register holds the position; the
        // routed registers feed the linkage positions, component by the
        // position's selectors.
        for (uint32_t c = 0; c < 4; ++c)
            out->pos[c] = AsFloat(lane.temp[4 * d_.positionRegister + c]);
        for (uint32_t w = 0; w < Engine3D::kStreamOutWords; ++w)
            out->outputs[w] = w / 4 < d_.vertexOutputs && w < ShaderUnit::kComponents ? lane.temp[w] : 0;
        if (d_.preTransformed) {
            // (x, y, z, 1/w) to (x w, y w, z w, w); a 1/w of 0 or less
            // leaves w at 0, which the guard band's first plane clips.
            const float rhw = out->pos[3];
            const float w = rhw > 0.0f ? 1.0f / rhw : 0.0f;
            for (uint32_t c = 0; c < 3; ++c)
                out->pos[c] *= w;
            out->pos[3] = w;
        }
        for (uint32_t k = 0; k < d_.routed && k < Engine3D::kPositions; ++k) {
            const uint32_t r = d_.routeMap[k];
            for (uint32_t c = 0; c < 4; ++c) {
                // A window-coordinate draw links each register in order.
                const uint32_t s = d_.windowCoordinates ? c : d_.selector[k][c];
                float value = 0.0f;
                if (s == 5)
                    value = 1.0f;
                else if (s < 4 && r < d_.vertexOutputs && 4 * r + s < ShaderUnit::kComponents)
                    value = AsFloat(lane.temp[4 * r + s]);
                out->attr[k][c] = value;
            }
        }
        return true;
    }

    int32_t BaseVertex() const { return baseVertex_; }

    // Input i of a vertex: its register words.
    bool FetchInput(uint32_t i, int64_t index, uint32_t instance, uint32_t v[4])
    {
        v[0] = v[1] = v[2] = 0;
        v[3] = AsWord(1.0f);
        const Input &in = inputs_[i];
        if (in.valid && in.format != 0 && in.stream < Engine3D::kStreams && streams_[in.stream].bound) {
            const Stream &st = streams_[in.stream];
            const int64_t element = in.instanced ? instance / (in.stepRate ? in.stepRate : 1) : index;
            const int64_t at = static_cast<int64_t>(st.base) + st.offset + element * st.stride + in.offset;
            uint8_t bytes[16] = {};
            const uint32_t n = FetchBytes(in.format, in.modifier);
            if (at < 0) {
                d_.record->outOfRangeReads++;
            } else {
                if (!ReadRange(static_cast<uint64_t>(at), n, st.base, st.last, bytes))
                    return false;
                ConvertModified(in.format, in.modifier, bytes, v);
            }
        } else if (in.valid && in.format != 0) {
            v[3] = 0; // an unbound stream reads zeros
        }
        return true;
    }
    bool Valid(uint32_t i) const { return inputs_[i].valid; }

  private:
    struct Stream {
        uint32_t base = 0, last = 0, offset = 0, stride = 0;
        bool bound = false;
    };
    struct Input {
        bool valid = false, instanced = false;
        uint32_t format = 0, stream = 0, offset = 0, stepRate = 0, modifier = 0;
    };
    DrawContext &d_;
    Stream streams_[Engine3D::kStreams];
    Input inputs_[Engine3D::kInputs];
    int32_t baseVertex_ = 0;
};

} // namespace

void Engine3D::CaptureFetch(DrawRecord &rec, const FamilyDrawPacket &packet, bool inlineIndices)
{
    if (!rec.family || rec.count == 0)
        return;
    DrawRecord scratch;
    DrawContext d(*this, engine_);
    d.record = &scratch;
    VertexStage stage(d);
    if (!stage.Load())
        return;
    const uint32_t bytes = rec.indexFormat == 5 ? 2 : rec.indexFormat == 6 ? 4 : 0;
    // Every vertex with a valid input adds to the record: the first
    // kFetchedKept vertices fill it, whatever the draw's count.
    for (uint32_t k = 0; k < rec.count && k < kFetchedKept && rec.fetched.size() < kFetchedKept; ++k) {
        uint32_t vertex = rec.start + k;
        if (inlineIndices) {
            if (k >= packet.entries.size())
                break;
            vertex = packet.entries[k];
        } else if (bytes && !FetchIndex(rec.start + k, bytes, &vertex)) {
            continue;
        }
        for (uint32_t i = 0; i < kInputs && rec.fetched.size() < kFetchedKept; ++i) {
            DrawRecord::Fetched f = {vertex, i, {}};
            if (stage.Valid(i) && stage.FetchInput(i, static_cast<int64_t>(vertex) + stage.BaseVertex(), 0, f.words))
                rec.fetched.push_back(f);
        }
    }
}

bool Engine3D::FetchIndex(uint32_t k, uint32_t bytes, uint32_t *value)
{
    const uint64_t base = Reg(23, 3), last = Reg(23, 104);
    const uint64_t at = base + Reg(23, 0) + uint64_t(k) * bytes;
    *value = 0;
    if (base == 0 || last < base || at < base || at + bytes - 1 > last || bytes > 4)
        return false;
    return engine_.ReadGpu(at, value, bytes);
}

bool ReadFamilyDraw(const uint32_t *words, uint32_t dwords, FamilyDrawPacket *out)
{
    PacketInfo info;
    if (dwords == 0 || (words[0] & 0xFC000000u) != 0x88000000u || !DecodePacket(words[0], &info) ||
        info.kind != PacketKind::Draw || info.dwords > dwords)
        return false;
    const uint32_t header = words[0];
    *out = FamilyDrawPacket{};
    out->topology = (header >> 22) & 0xF;
    out->kind = (header >> 2) & 7;
    out->flag1 = (header >> 1) & 1;
    out->flag21 = (header >> 21) & 1;
    if (out->kind == 1 || out->kind == 2) {
        out->count = (header >> 5) & 0xFFFF;
        const bool wide = out->kind == 2;
        const uint32_t edgeBit = wide ? 1u << 31 : 1u << 15;
        out->entries.resize(out->count);
        out->noEdge.resize(out->count);
        for (uint32_t k = 0; k < out->count; ++k) {
            uint32_t e = wide ? words[1 + k] : (words[1 + k / 2] >> (16 * (k & 1))) & 0xFFFFu;
            if (out->flag21) {
                out->noEdge[k] = (e & edgeBit) != 0;
                e &= edgeBit - 1;
            }
            out->entries[k] = e;
        }
        return true;
    }
    out->start = words[1];
    out->count = words[2];
    out->instances = header & 1 ? words[3] : 1;
    return true;
}

uint32_t FamilyTriangleCount(uint32_t topology, uint32_t n)
{
    switch (topology) {
    case 4:
        return n / 3;
    case 5:
    case 13:
    case 14:
        return n >= 3 ? n - 2 : 0;
    case 7:
        return n / 4 * 2;
    case 8:
        return n >= 4 ? ((n - 4) / 2 + 1) * 2 : 0;
    default:
        return 0;
    }
}

std::array<uint32_t, 3> FamilyTriangle(uint32_t topology, uint32_t t)
{
    switch (topology) {
    case 4:
        return {3 * t, 3 * t + 1, 3 * t + 2};
    case 5:
    case 13: // odd ones keep the winding
        return t & 1 ? std::array<uint32_t, 3>{t, t + 2, t + 1} : std::array<uint32_t, 3>{t, t + 1, t + 2};
    case 14: // the second vertex first, as the other fans
        return {t + 1, t + 2, 0};
    case 7: {
        const uint32_t q = t / 2 * 4;
        return t & 1 ? std::array<uint32_t, 3>{q, q + 2, q + 3} : std::array<uint32_t, 3>{q, q + 1, q + 2};
    }
    case 8: {
        const uint32_t q = t / 2 * 2;
        return t & 1 ? std::array<uint32_t, 3>{q, q + 3, q + 2} : std::array<uint32_t, 3>{q, q + 1, q + 3};
    }
    default:
        return {0, 0, 0};
    }
}

std::vector<std::array<uint32_t, 3>> FamilyTriangles(uint32_t topology, uint32_t n)
{
    std::vector<std::array<uint32_t, 3>> t(FamilyTriangleCount(topology, n));
    for (uint32_t k = 0; k < t.size(); ++k)
        t[k] = FamilyTriangle(topology, k);
    return t;
}

bool Engine3D::Draw(const uint32_t *words, std::string *why)
{
    const uint32_t header = words[0];
    draws_.push_back({});
    DrawRecord &rec = draws_.back();
    overran_ = false;
    // The draw family {0x88000000 | topology << 22 | kind << 2 | flags}:
    // kinds 3, 5 and 6 carry start, count and (bit 0) instances; kinds 1
    // and 2 carry their count in bits 5-20 and the entries after the header.
    const bool family = (header >> 31) != 0;
    rec.family = family;
    rec.primitiveClass = (header >> 22) & 0xF;
    rec.indexFormat = (header >> 2) & 7;
    const bool inlineIndices = family && (rec.indexFormat == 1 || rec.indexFormat == 2);
    FamilyDrawPacket packet;
    if (family) {
        PacketInfo info;
        DecodePacket(header, &info);
        ReadFamilyDraw(words, info.dwords, &packet);
        rec.start = packet.start;
        rec.count = packet.count;
        rec.instances = packet.instances;
        for (uint8_t hidden : packet.noEdge)
            rec.hiddenEdges += hidden;
    } else {
        rec.edgeFlags = (header >> 5) & 1;
        rec.flat = (header >> 1) & 1;
        rec.start = rec.edgeFlags ? 0 : words[1]; // with edge flags the word is their complement
        rec.edgeMask = rec.edgeFlags ? ~words[1] : 0;
        rec.count = words[2];
        rec.instances = words[3];
    }
    // Kind 7 takes its primitive count from 23:111 (a list of triangles
    // three vertices each, a strip two more than its triangles); 23:110,
    // the start in primitive steps, is recorded: the streams' offsets
    // already place the first vertex.
    const bool autoDraw = family && rec.indexFormat == 7;
    if (autoDraw) {
        const uint32_t primitives = Reg(23, 111);
        rec.autoStart = Reg(23, 110);
        rec.start = 0;
        rec.instances = 1;
        rec.count = rec.primitiveClass == 4   ? (primitives > 0x55555555u ? 0 : primitives * 3)
                    : rec.primitiveClass == 5 ? (primitives > 0xFFFFFFF0u ? 0 : primitives + 2)
                                              : 0;
        if (const uint32_t sizeAt = Reg(23, 112)) {
            // The stream-output form: the vertices a filled size holds past
            // the start offset, over stream 0's stride.
            uint32_t filled = 0;
            if (!engine_.ReadGpu(sizeAt, &filled, 4))
                return *why = "stream-output filled size at " + std::to_string(sizeAt) + " does not resolve", false;
            const uint32_t half = Reg(23, 80) & 0xFFFF, stride = half & 0x8000 ? half & 0xFFF : 0;
            const uint32_t vertices = stride && filled > rec.autoStart ? (filled - rec.autoStart) / stride : 0;
            rec.count = rec.primitiveClass == 4 ? vertices - vertices % 3
                        : rec.primitiveClass == 5 ? (vertices >= 3 ? vertices : 0)
                                                  : 0;
        }
    }
    // The family's 23:0 is the index byte offset and 23:1 the start instance.
    rec.indexOffset = family ? Reg(23, 0) : 0;
    rec.startInstance = family ? Reg(23, 1) : 0;

    CaptureFetch(rec, packet, inlineIndices);
    DrawContext d(*this, engine_);
    d.record = &rec;
    programFault_ = false;
    auto fail = [&](const std::string &reason) {
        *why = reason.empty() ? d.error : reason;
        programFault_ = reason.empty() && d.programFault;
        return false;
    };
    // The compression draw is the family's one exact word.
    rec.compression = header == 0x8900000D;
    const uint32_t cls = rec.primitiveClass;
    if (family && cls == 6)
        return fail("primitive class 6 unknown");
    if (!family && cls > 6)
        return fail("primitive class " + std::to_string(cls) + " unknown");
    // Drawn: the family's triangle lists, strips, fans, quads and quad
    // strips, the other draw's classes 4-6; the rest is recorded. Point
    // lists and line lists, strips and loops are shaded while the declared
    // stream-output form is on: each point, each line segment goes out as
    // its own primitive (points and lines are not rasterised).
    const bool declaredOn = (Reg(11, 207) >> 31) != 0;
    const bool streamedPoints = family && cls == 1 && declaredOn;
    const bool streamedLines = family && (cls == 2 || cls == 15 || cls == 0) && declaredOn;
    const bool drawable = family ? (cls == 4 || cls == 5 || cls == 7 || cls == 8 || cls == 13 || cls == 14 ||
                                    streamedPoints || streamedLines)
                                 : cls >= 4;
    if (!drawable || rec.count == 0 || rec.instances == 0)
        return true;
    const uint32_t fill = Reg(3, 161);
    if ((fill & 0x80000200u) && !streamedPoints && !streamedLines)
        return true; // wireframe and point fill: recorded, not drawn
    if (Reg(10, 82) == 0 || Reg(13, 14) == 0)
        return true; // no program: nothing to draw with
    if (Reg(10, 69) >> 31)
        return true; // the geometry stage on: recorded, not drawn
    uint32_t indexBytes = 0;
    if (inlineIndices) {
        indexBytes = rec.indexFormat == 1 ? 2 : 4;
    } else if (rec.indexFormat == 5 || rec.indexFormat == 6) {
        indexBytes = rec.indexFormat == 5 ? 2 : 4;
        if (!family && Reg(23, 0) != indexBytes)
            return fail("index size register " + std::to_string(Reg(23, 0)) +
                        " disagrees with index format " + std::to_string(rec.indexFormat));
    } else if (rec.indexFormat != 3 && !autoDraw) {
        return fail("index format " + std::to_string(rec.indexFormat) + " unknown");
    }
    if (!d.ReadSetup())
        return fail("");
    rec.windowCoordinates = d.windowCoordinates;
    rec.preTransformed = d.preTransformed;
    rec.textured = d.texture.enabled;
    if (d.windowCoordinates && (Reg(7, 4) & 0x40))
        return true; // a blit into the depth surface or of the one-pixel values: recorded, not drawn
    rec.depthTest = d.depthTest;
    rec.depthWrite = d.depthTest && d.depthWrite;
    rec.depthFunction = d.depthTest ? d.depthFunction : 0;
    d.flatShading = d.flatShading || rec.flat;
    VertexStage stage(d);
    if (!stage.Load())
        return fail("");
    rec.drawn = true;
    // An index range at address 0 is none (as a stream is): its reads miss,
    // whatever its last byte says.
    const uint32_t ibBase = Reg(23, 3), ibLast = ibBase ? Reg(23, 104) : 0;
    // The stream-output unit's single-buffer form writes target 0.
    const uint32_t soForm = Reg(11, 0);
    const uint32_t soStride = (soForm >> 5) & 0xFFFFF, soFirst = Reg(11, 1), soEnd = Reg(11, 5);
    DeclaredStreamOutput declared(*this, rec);
    const bool soActive = !declared.Active() && (soForm & (1u << 25)) && !(soForm & (1u << 29)) && soStride &&
                          soFirst && soEnd > soFirst;
    bool soWrites = soActive;
    auto streamOut = [&](const ClipVertex *const v[3]) {
        streamOut_.needed++;
        const uint64_t at = uint64_t(soFirst) + streamOut_.filled[0];
        if (!soWrites)
            return true;
        if (at + 3ull * soStride > soEnd) {
            soWrites = false;
            rec.streamOutOverflow = true;
            streamOut_.overflows[0]++;
            return true;
        }
        std::vector<uint8_t> bytes(size_t(soStride) * 3, 0);
        for (int j = 0; j < 3; ++j)
            std::memcpy(bytes.data() + size_t(j) * soStride, v[j]->outputs,
                        std::min<size_t>(soStride, sizeof v[j]->outputs));
        if (!engine_.WriteGpu(at, bytes.data(), uint32_t(bytes.size())))
            return false;
        streamOut_.filled[0] += 3 * soStride;
        streamOut_.written++;
        rec.streamOutVertices += 3;
        return true;
    };
    // The triangles as positions, one at a time: the family's topology
    // codes, or the other draw's classes (4 lists, 5 strips, 6 fans).
    const uint32_t topology = family ? cls : cls == 6 ? 14 : cls;
    const uint32_t triangles = streamedPoints || streamedLines ? 0 : FamilyTriangleCount(topology, rec.count);
    // Segments of a line list (2k, 2k + 1), strip (k, k + 1) or loop (the
    // strip's, then the last vertex back to the first).
    const uint32_t segments = !streamedLines ? 0
                              : cls == 2     ? rec.count / 2
                              : rec.count < 2 ? 0
                              : cls == 15    ? rec.count - 1
                                             : rec.count;
    for (uint32_t instance = 0; instance < rec.instances; ++instance) {
        if (!d.Charge(1))
            return fail("");
        // Shaded vertices by index; emptied when full (a vertex shaded
        // again comes out the same), so a draw's memory stays bounded.
        std::map<int64_t, ClipVertex> cache;
        auto vertex = [&](uint32_t k, const ClipVertex **out) {
            int64_t index = static_cast<int64_t>(rec.start) + k;
            if (inlineIndices) {
                index = packet.entries[k];
            } else if (indexBytes) {
                const uint64_t at =
                    ibBase + uint64_t(rec.indexOffset) + (static_cast<uint64_t>(rec.start) + k) * indexBytes;
                uint32_t value = 0;
                if (!stage.ReadRange(at, indexBytes, ibBase, ibLast, &value))
                    return false;
                index = value;
            }
            index += stage.BaseVertex();
            auto it = cache.find(index);
            if (it == cache.end()) {
                ClipVertex v;
                if (!stage.Shade(index, rec.startInstance + instance, &v))
                    return false;
                it = cache.emplace(index, v).first;
            }
            *out = &it->second;
            return true;
        };
        for (uint32_t k = 0; streamedPoints && k < rec.count; ++k) {
            if (!d.Charge(1))
                return fail("");
            if (cache.size() > kVertexCacheEntries)
                cache.clear();
            const ClipVertex *v[1];
            if (!vertex(k, &v[0]))
                return fail("");
            if (!declared.Primitive(v, 1))
                return fail("stream-output target does not resolve");
        }
        for (uint32_t k = 0; k < segments; ++k) {
            if (!d.Charge(1))
                return fail("");
            if (cache.size() > kVertexCacheEntries)
                cache.clear();
            const uint32_t a = cls == 2 ? 2 * k : k, b = cls == 2 ? 2 * k + 1 : (k + 1) % rec.count;
            const ClipVertex *v[2];
            if (!vertex(a, &v[0]) || !vertex(b, &v[1]))
                return fail("");
            if (!declared.Primitive(v, 2))
                return fail("stream-output target does not resolve");
        }
        for (uint32_t t = 0; t < triangles; ++t) {
            if (!d.Charge(1))
                return fail("");
            if (cache.size() > kVertexCacheEntries)
                cache.clear();
            const std::array<uint32_t, 3> positions = FamilyTriangle(topology, t);
            const ClipVertex *v[3];
            for (int j = 0; j < 3; ++j)
                if (!vertex(positions[j], &v[j]))
                    return fail("");
            if (soActive && !streamOut(v))
                return fail("stream-output target does not resolve");
            if (declared.Active() && !declared.Triangle(v))
                return fail("stream-output target does not resolve");
            rec.triangles++;
            d.primitiveId = t;
            if (declared.Rasterizes() && !d.DrawTriangle(*v[0], *v[1], *v[2]))
                return fail("");
        }
    }
    return true;
}

bool Engine3D::StreamOutWord(const uint32_t *words, std::string *why)
{
    const uint32_t header = words[0];
    auto unresolved = [&]() {
        *why = "stream-output word to unmapped " + std::to_string(words[1]);
        return false;
    };
    if (header == 0x51008000u) {
        streamOut_.carried = 0;
    } else if (header == 0x51408000u) {
        if (!engine_.ReadGpu(words[1], &streamOut_.carried, 4))
            return unresolved();
    } else if (header == 0x51C08000u) {
        if (!engine_.WriteGpu(words[1], &streamOut_.carried, 4))
            return unresolved();
    } else if ((header & 0xFFFFFFF3u) == 0x5107AC00u || (header & 0xFFFFFFF3u) == 0x5102AC00u) {
        if (!engine_.ReadGpu(words[1], &streamOut_.filled[(header >> 2) & 3], 4))
            return unresolved();
    } else if ((header & 0xFFFF0000u) == 0x4D010000u) {
        const uint32_t value = StoredRegister(header & 0xFFFC);
        if (!engine_.WriteGpu(words[1], &value, 4))
            return unresolved();
    }
    return true;
}

bool Engine3D::StreamOutStatistic(uint32_t counter, uint64_t *value) const
{
    switch (counter) {
    case 7:
    case 2:
        *value = streamOut_.written;
        return true;
    case 8:
    case 10:
        *value = streamOut_.needed;
        return true;
    case 13:
    case 3:
        *value = streamOut_.needed - streamOut_.written;
        return true;
    default:
        return false;
    }
}

uint32_t Engine3D::StoredRegister(uint32_t address) const
{
    const uint32_t first = EngineAddress(11, 81);
    if (address >= first && address < first + 16)
        return streamOut_.filled[(address - first) / 4];
    return engine_.EngineRegister(address);
}

} // namespace simhw
