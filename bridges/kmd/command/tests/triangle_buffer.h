#pragma once
// A triangle as a user-mode driver submits it: one command buffer that
// programs the 3D engine's vertex fetch, both stage programs, the linkage,
// the primitive set-up and target 0, then draws a list of three vertices;
// its patch list names two allocations (the target, and a data allocation
// that holds the vertices and the programs). Shared by the submission tests,
// the check's benchmark and the demonstration.
#include <d3dukmdt.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "shader_words.h"

namespace triangle
{

// Allocation-list entries the patch list names.
constexpr UINT kTargetAllocation = 0, kDataAllocation = 1;
// The data allocation: vertices (clip-space position, then a D3DCOLOR) at
// 0, the vertex program at kVertexCode, the pixel program at kPixelCode.
constexpr uint32_t kVertexStride = 20, kVertexCode = 0x100, kPixelCode = 0x200, kDataBytes = 0x300;
// Patch kinds: the plain address, and the address with its low 6 bits clear.
constexpr UINT kPlain = 90, kAligned64 = 39;

// A vertex in window coordinates, with its colour.
struct Vertex {
    float x, y;
    uint32_t argb;
};

// Register writes and draws with the patch locations of their addresses;
// byte offsets count the 16-byte header that precedes the dwords.
class CommandWriter
{
  public:
    std::vector<uint32_t> dwords;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;

    void Regs(uint32_t block, uint32_t index, std::initializer_list<uint32_t> values)
    {
        dwords.push_back(Header(static_cast<uint32_t>(values.size()), block, index));
        dwords.insert(dwords.end(), values);
    }
    void Zeros(uint32_t block, uint32_t index, uint32_t count)
    {
        dwords.push_back(Header(count, block, index));
        dwords.insert(dwords.end(), count, 0u);
    }
    // One address register, patched from the allocation list.
    void Address(uint32_t block, uint32_t index, UINT allocation, UINT kind, UINT offset)
    {
        dwords.push_back(Header(1, block, index));
        D3DDDI_PATCHLOCATIONLIST p = {};
        p.AllocationIndex = allocation;
        p.DriverId = kind;
        p.PatchOffset = 16 + static_cast<UINT>(dwords.size()) * 4;
        p.AllocationOffset = offset;
        patches.push_back(p);
        dwords.push_back(0);
    }
    // A non-indexed triangle list.
    void DrawList(uint32_t vertices)
    {
        dwords.insert(dwords.end(), {0x08000001u | 4u << 22 | 3u << 2, 0, vertices, 1});
    }

    static constexpr uint32_t Header(uint32_t count, uint32_t block, uint32_t index)
    {
        return 0x25000000u | (count - 1) << 16 | block << 10 | index << 2;
    }
};

inline uint32_t Bits(float f)
{
    return shader_words::Bits(f);
}

// The data allocation's bytes for a triangle on a width x height target.
inline void WriteData(uint8_t *data, const Vertex v[3], uint32_t width, uint32_t height)
{
    using namespace shader_words;
    std::memset(data, 0, kDataBytes);
    for (int i = 0; i < 3; ++i) {
        const float clip[4] = {(v[i].x - width / 2.0f) / (width / 2.0f),
                               (height / 2.0f - v[i].y) / (height / 2.0f), 0.5f, 1.0f};
        std::memcpy(data + i * kVertexStride, clip, 16);
        std::memcpy(data + i * kVertexStride + 16, &v[i].argb, 4);
    }
    // Position and colour arrive in the vertex temporaries they leave from; the pixel's colour is its input
    // (in its temporary register 0) divided by the 1/w it arrives multiplied with.
    const uint64_t vs[] = {Word(kMov).dst(Temp, 0).src0(Temp, 0).repeat(3),
                           Word(kMov).dst(Temp, 4).src0(Temp, 4).repeat(3), End()};
    const uint64_t ps[] = {Word(kRcp).dst(Temp, 8).src0(In, 252).repeat(3),
                           Word(kFmul).dst(Temp, 0).src0(Temp, 0).src1(Temp, 8).repeat(3), End()};
    std::memcpy(data + kVertexCode, vs, sizeof vs);
    std::memcpy(data + kPixelCode, ps, sizeof ps);
}

// The state of one draw of three vertices at data offset 0 into a linear
// A8R8G8B8 target of width x height (pitch a multiple of 64 bytes).
inline void WriteTriangleState(CommandWriter &w, uint32_t width, uint32_t height)
{
    const uint32_t pitch = (width * 4 + 63) / 64 * 64;
    // Fetch: input 0 FLOAT4 at 0, input 1 D3DCOLOR at 16, both from stream 0.
    w.Regs(23, 8, {(2u | 1u << 11) | (80u | 1u << 11) << 16});
    w.Regs(23, 16, {0, 16});
    w.Regs(23, 32, {1, 1});
    w.Address(23, 48, kDataAllocation, kPlain, 0);
    w.Address(23, 88, kDataAllocation, kPlain, 3 * kVertexStride - 1);
    w.Regs(23, 64, {0});
    w.Regs(23, 80, {kVertexStride | 0x8000});
    // Programs, two vertex outputs, output 1 routed to linkage position 0.
    w.Address(10, 82, kDataAllocation, kPlain, kVertexCode);
    w.Address(13, 14, kDataAllocation, kPlain, kPixelCode);
    w.Regs(23, 5, {1u << 16});
    w.Regs(10, 72, {1u << 20});
    w.Regs(10, 74, {1});
    w.Regs(11, 46, {0x23222120});                     // into pixel input 0
    w.Regs(8, 1, {0u << 2 | 1u << 5 | 2u << 8 | 3u << 11}); // x, y, z, w as they are
    // Viewport, depth range, clipping without culling, extent.
    w.Regs(3, 0, {Bits(width / 2.0f)});
    w.Regs(3, 16, {Bits(width / 2.0f)});
    w.Regs(3, 32, {Bits(-(height / 2.0f))});
    w.Regs(3, 48, {Bits(height / 2.0f)});
    w.Regs(3, 64, {Bits(0.0f)});
    w.Regs(3, 80, {Bits(1.0f)});
    w.Regs(3, 128, {(width - 1) << 16});
    w.Regs(3, 144, {(height - 1) << 16});
    w.Regs(3, 161, {1u | 6u << 6});
    w.Regs(3, 165, {0});
    w.Regs(3, 188, {(height - 1) << 16 | (width - 1)});
    // Target 0: linear A8R8G8B8, every channel, no blending, no alpha test
    // and no depth.
    w.Address(22, 31, kTargetAllocation, kAligned64, 0);
    w.Regs(22, 39, {pitch / 64});
    w.Regs(22, 105, {1u | 80u << 1 | 0xFu << 10});
    w.Regs(22, 113, {1u << 29});
    w.Regs(22, 1, {0});
    w.Regs(6, 0, {0});
}

// The whole buffer's dwords after the header, with its patch list.
inline CommandWriter Build(uint32_t width, uint32_t height)
{
    CommandWriter w;
    WriteTriangleState(w, width, height);
    w.DrawList(3);
    return w;
}

// Bytes of the target allocation.
constexpr uint32_t TargetBytes(uint32_t width, uint32_t height)
{
    return (width * 4 + 63) / 64 * 64 * height;
}

} // namespace triangle
