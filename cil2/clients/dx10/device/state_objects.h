#pragma once
// State objects and element layouts on the hardware device: the blocks of
// register writes and summary words that blend, depth-stencil, rasterizer
// and sampler states and input element layouts are translated into once,
// at creation, for the draw-time emitters to copy or consult. The DDI entry
// hands each creation method the handle record, whose description it has
// copied and whose last word points at the block to fill.
#include <cstdint>

#include "ddi/handles.h"
#include "device/hw_device10.h"

inline constexpr uint32_t kBlendBlockBytes = 164;
inline constexpr uint32_t kDepthStencilBlockBytes = 72;
inline constexpr uint32_t kRasterizerBlockBytes = 72;
inline constexpr uint32_t kSamplerBlockBytes = 288;
inline constexpr uint32_t kElementRegisters = 32; // the layout's registers: two groups of 16

// The register packet header of a block: type 0x25, count, register block
// and register; masked writes are {header, value, mask}.
constexpr uint32_t StateHeader(uint32_t count, uint32_t block, uint32_t reg, bool masked = false)
{
    return 0x25u << 24 | (count - 1) << 16 | block << 10 | reg << 2 | (masked ? 1u : 0u);
}

// Bytes of an element layout's block spanning r input registers.
uint32_t ElementLayoutBlockBytes(uint32_t registers);

// The block builders, over the description and the device's chip and
// options; each writes only inside its block.
struct StateBuildContext {
    uint32_t chipCode;
    uint32_t chipFlags;        // the chip record's revision word the workarounds mask
    uint32_t interfaceLevel;   // 10 or 11
    uint32_t mipLodOption;     // QxGDW_D3D_MipmapLOD (0x40000000: unset)
    uint32_t anisotropyOption; // QxGDW_D3D_AnisotropicFilter (0x80000000: unset)
    // The device's pending format codes of the first 16 registers (slot 0
    // is the one the next resource takes too; 0: none).
    uint32_t pendingFormats[16];
};
StateBuildContext StateContextOf(const HardwareDevice10 *hw);
void BuildBlendBlock(const StateBuildContext &c, const D3D10_1_DDI_BLEND_DESC &d, uint32_t block[41]);
void BuildDepthStencilBlock(const StateBuildContext &c, const D3D10_DDI_DEPTH_STENCIL_DESC &d,
                            uint8_t block[72]);
void BuildRasterizerBlock(const D3D10_DDI_RASTERIZER_DESC &d, uint32_t block[18]);
void BuildSamplerBlock(const StateBuildContext &c, const D3D10_DDI_SAMPLER_DESC &d, uint32_t block[72]);
// The block of an element layout: the words of ElementLayoutBlockBytes.
// *pendingUsed gets bit i for each register i that took its pending code.
void BuildElementLayoutBlock(const StateBuildContext &c, const D3D10DDIARG_INPUT_ELEMENT_DESC *elements,
                             uint32_t count, uint32_t registers, uint32_t *block, uint32_t *pendingUsed);

// The table's methods: arguments as the DDI entries pass them.
HRESULT CalcPrivateElementLayoutSizeMethod(HardwareDevice10 *hw, const Hw10Args *args); // summary
HRESULT CreateElementLayoutMethod(HardwareDevice10 *hw, const Hw10Args *args);          // record
HRESULT CalcPrivateBlendStateSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateBlendStateMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CalcPrivateDepthStencilStateSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateDepthStencilStateMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateRasterizerStateMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CalcPrivateSamplerSizeMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT CreateSamplerMethod(HardwareDevice10 *hw, const Hw10Args *args);
