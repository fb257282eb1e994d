#pragma once
// Vertex programs run on the processor, for software vertex processing:
// the vs_1_1 to vs_3_0 token stream's arithmetic (no flow control), with
// its inputs named by their declarations and its outputs gathered by
// meaning (position, two colours, eight coordinate sets, fog).
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qxd3d9app
{

using Vec4 = std::array<float, 4>;

struct VertexOutputs {
    Vec4 position{0, 0, 0, 1};
    std::array<Vec4, 2> colours{};
    std::array<Vec4, 8> texcoords{};
    float fog = 0;
    // What the program wrote: bit 0 the position, 1-2 the colours, 3-10
    // the coordinate sets, 11 the fog.
    uint32_t written = 0;
};

class VertexProgram
{
  public:
    // False for a stream that is not a vertex program this runs: another
    // version, an instruction it lacks, flow control, a token cut short.
    bool Load(const uint32_t *tokens, size_t count);
    // The input registers and what each is declared to carry.
    struct Input {
        uint8_t usage, usageIndex;
        uint32_t reg;
    };
    const std::vector<Input> &Inputs() const { return inputs_; }
    // One vertex: 'inputs' by register, 'constants' four floats each.
    void Run(const std::array<Vec4, 16> &inputs, const std::vector<float> &constants, VertexOutputs *out) const;

  private:
    struct Operand {
        uint32_t type = 0, index = 0;
        uint32_t mask = 0xF, swizzle = 0xE4, modifier = 0;
        bool saturate = false, relative = false;
        uint32_t relativeComponent = 0; // of a0
    };
    struct Instruction {
        uint32_t op = 0;
        std::vector<Operand> operands; // the destination first
    };
    uint32_t major_ = 0;
    std::vector<Instruction> code_;
    std::vector<Input> inputs_;
    std::vector<std::pair<uint32_t, Vec4>> defined_; // def c#
    // vs_3_0 outputs: register to (usage, index).
    std::array<std::pair<uint8_t, uint8_t>, 12> outputs_{};
};

} // namespace qxd3d9app
