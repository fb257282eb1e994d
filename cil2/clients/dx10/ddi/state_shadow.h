#pragma once
// The DDI layer's copy of the bound pipeline state, inside Device10: what
// the state entries bound, as the driver handles the runtime passed. It lets
// the filtered entries skip a rebinding of what is bound, the sampler
// destruction unbind a sampler everywhere, and the one-dimensional texture
// substitution see the pixel stage. Every field is 32 bits.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kShadowConstantBuffers = 15;
inline constexpr uint32_t kShadowShaderResources = 128;
inline constexpr uint32_t kShadowSamplers = 16;
inline constexpr uint32_t kShadowVertexBuffers = 32;
inline constexpr uint32_t kShadowViewports = 16;
inline constexpr uint32_t kShadowInterfaceWords = 256;

struct DdiShadowStage {
    void *shader;
    void *constantBuffers[kShadowConstantBuffers];
    void *shaderResources[kShadowShaderResources];
    void *samplers[kShadowSamplers];
};
// The vertex and geometry stages carry the stereo constant record.
struct DdiShadowStereoStage {
    DdiShadowStage stage;
    float stereoConstants[5];
};
struct DdiShadowInterfaces {
    uint32_t classInstanceCount;
    uint32_t classInstances[kShadowInterfaceWords];
    uint32_t pointerData[kShadowInterfaceWords];
};

struct DdiStateShadow {
    uint32_t topology;
    void *inputLayout;
    void *indexBuffer;
    uint32_t indexFormat;
    uint32_t indexOffset;
    uint32_t reserved0;
    void *vertexBuffers[kShadowVertexBuffers];
    uint32_t vertexStrides[kShadowVertexBuffers];
    uint32_t vertexOffsets[kShadowVertexBuffers];
    DdiShadowStereoStage vertex;
    DdiShadowStereoStage geometry;
    void *streamOutTargets[4];
    uint32_t streamOutOffsets[4];
    void *rasterizerState;
    uint32_t viewportCount;
    uint32_t scissorCount;
    uint32_t viewports[kShadowViewports][6]; // D3D10_DDI_VIEWPORT
    uint32_t scissors[kShadowViewports][4];  // D3D10_DDI_RECT
    DdiShadowStage pixel;
    void *renderTargets[8];
    void *depthStencilView;
    void *blendState;
    float blendFactor[4];
    uint32_t sampleMask;
    void *depthStencilState;
    uint32_t stencilRef;
    uint32_t reserved1[4];
    DdiShadowStage hull;
    DdiShadowStage domain;
    DdiShadowStage compute;
    void *computeUnorderedAccessViews[8];
    uint32_t computeInitialCounts[8];
    void *unorderedAccessViews[8];
    uint32_t initialCounts[8];
    // Vertex, hull, domain, geometry, pixel and compute, in that order.
    DdiShadowInterfaces interfaces[6];
};
#if defined(__i386__)
static_assert(sizeof(DdiStateShadow) == 4374 * 4 && offsetof(DdiStateShadow, vertex) == 102 * 4 &&
                  offsetof(DdiStateShadow, pixel) == 603 * 4 &&
                  offsetof(DdiStateShadow, blendState) == 772 * 4 &&
                  offsetof(DdiStateShadow, interfaces) == 1296 * 4,
              "the shadow's fields in their order");
#endif
