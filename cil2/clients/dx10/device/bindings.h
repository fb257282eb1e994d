#pragma once
// Pipeline binding and draws on the hardware device: the setters behind the
// state entries (input assembler, shaders, samplers, constant buffers,
// shader resources, stream output, rasterizer, viewports, scissors, render
// targets, blend and depth-stencil state), the four draws and the common
// draw routine with its inline-index writer.
//
// Arguments arrive as the DDI entries pass them, after the entries checked
// every handle (arrays included) and every range against the shadow: the
// setters read the objects behind the handles, so none reaches them
// unchecked.
#include <cstdint>

#include "device/hw_device10.h"

// The hardware topology code of a DDI topology value (0-13); 254 undefined,
// 255 no hardware code; values past 13 have none.
uint32_t Topology10Code(uint32_t ddiTopology);
inline constexpr uint32_t kTopologyUndefined10 = 254;
inline constexpr uint32_t kTopologyNone10 = 255;

// The setters (method-table slots), arguments as words:
HRESULT IaSetTopologyMethod(HardwareDevice10 *hw, const Hw10Args *args);        // value
HRESULT IaSetInputLayoutMethod(HardwareDevice10 *hw, const Hw10Args *args);     // layout
HRESULT IaSetIndexBufferMethod(HardwareDevice10 *hw, const Hw10Args *args);     // buffer, format, offset
HRESULT IaSetVertexBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args);   // start, count, 3 arrays
HRESULT VsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);          // shader
HRESULT GsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT PsSetShaderMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT VsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args);        // start, count, samplers
HRESULT GsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT PsSetSamplersMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT VsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args); // start, count, buffers
HRESULT GsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT PsSetConstantBuffersMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT VsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args); // start, count, views
HRESULT GsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT PsSetShaderResourcesMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT SoSetTargetsMethod(HardwareDevice10 *hw, const Hw10Args *args);         // count, clear, buffers, offsets
HRESULT SetRasterizerStateMethod(HardwareDevice10 *hw, const Hw10Args *args);   // state
HRESULT SetViewportsMethod(HardwareDevice10 *hw, const Hw10Args *args);         // count, viewports
HRESULT SetScissorRectsMethod(HardwareDevice10 *hw, const Hw10Args *args);      // count, rects
HRESULT SetRenderTargetsMethod(HardwareDevice10 *hw, const Hw10Args *args);     // views, count, clear, depth
HRESULT SetBlendStateMethod(HardwareDevice10 *hw, const Hw10Args *args);        // state, factor, mask
HRESULT SetDepthStencilStateMethod(HardwareDevice10 *hw, const Hw10Args *args); // state, reference


// The draws: Draw (count, start vertex), DrawIndexed (count, start index,
// base vertex), DrawInstanced (count, instances, start vertex, start
// instance), DrawIndexedInstanced (count, instances, start index, base
// vertex, start instance).
HRESULT DrawMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT DrawIndexedMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT DrawInstancedMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT DrawIndexedInstancedMethod(HardwareDevice10 *hw, const Hw10Args *args);
HRESULT DrawAutoMethod(HardwareDevice10 *hw, const Hw10Args *args);

// The common draw routine. S_OK, 1 when an inline-index draw of 65,532
// indices or more whose topology is no point, line or triangle list was
// dropped, E_INVALIDARG for the undefined topology, or the failure of the
// validation or of a reservation.
HRESULT hw10DrawCommon(HardwareDevice10 *hw, bool indexed, uint32_t count, uint32_t instances,
                       uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);

// The inline-index writer: packets of at most 65,532 indices of 'count'
// from index 'first' of the source (16-bit for kind 1, 32-bit for kind 2;
// the source's bytes end at 'sourceBytes', past which an index is written as
// 0 and never read). 'counter' (null: none) writes the per-draw counter
// packet before each packet's header. Returns 1 (nothing written) for a long
// draw of a topology that cannot be split, else 0; 'cursor' moves past what
// it wrote.
inline constexpr uint32_t kInlineIndicesPerPacket = 65532;
struct InlineCounter {
    void (*write)(void *context, uint32_t **cursor);
    void *context;
};
uint32_t WriteInlineIndices(uint32_t **cursor, uint32_t topology, uint32_t kind, const uint8_t *source,
                            uint64_t sourceBytes, uint64_t first, uint32_t count, const InlineCounter *counter);
// Dwords the inline writer takes for 'count' indices of a kind (1 or 2).
uint32_t InlineIndexDwords(uint32_t kind, uint32_t count);
