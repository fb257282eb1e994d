#pragma once
// The stereo record of a device (inside Device10) and its pair slots.
//
// A stereo device answers the runtime through the stereo tables: every
// entry keeps what the stereo draw and the present composition need here
// and calls the device's own entry of its slot, once, or once per eye copy.
// Handles are the driver-private pointers the runtime passes.
#include <cstdint>

struct __CilSlotPool;

inline constexpr uint32_t kStereoViewSlots = 128;
inline constexpr uint32_t kStereoStages = 3; // vertex, geometry, pixel

// The objects of the configuration panel, created on first use.
struct StereoOverlay {
    void *layout;
    void *rasterizer;
    void *blend;
    void *depthStencil;
    void *sampler;
    void *fontTexture;
    void *fontView;
    void *panelVertices;
    void *panelIndices;
    void *textVertices;
    void *textIndices;
    void *vertexShader;
    void *solidShader;
    void *textShader;
    void *textVertexScratch; // 40960 bytes
    void *textIndexScratch;  // 6144 bytes
};

// The views of the compose pass, each kept with the key it was made for.
struct StereoComposeViews {
    void *target;        // render-target view on the presented surface
    void *targetSurface; // its key: surface and subresource
    uint32_t targetSubresource;
    void *eye[2];         // shader-resource views on the eye copies
    void *eyeResource[2]; // their keys
    uint32_t eyeSubresource[2];
};

struct StereoComposeStates {
    void *rasterizer;
    void *blend;
    void *depthStencil;
    void *sampler;
};

struct StereoState {
    uint32_t interfaceVersion;
    // The compose objects (the geometry shader is never made).
    void *composeVertices;
    void *composeLayout;
    void *composeVertexShader;
    void *composeGeometryShader;
    void *composePixelShader;
    // The back buffer's size: which targets get eye copies.
    uint32_t width, height, depth;
    // The settings.
    float depthStart, depthEnd, eyeDistance;
    uint32_t lastChange; // tick count of the last accepted adjustment
    uint32_t toggle;
    // The application's output binding.
    void *targets[8];
    void *depthView;
    // Shader-resource views of the vertex, geometry and pixel stages, and
    // the slots that ever held a view (bit k of word w: slot 64w + k).
    void *views[kStereoStages][kStereoViewSlots];
    uint64_t masks[kStereoStages][2];
    int32_t scissor[4];
    float viewport[6];
    void *rasterizer;
    void *blend;
    float blendFactor[4];
    uint32_t sampleMask;
    void *depthStencil;
    uint32_t stencilRef;
    void *vertexBuffer;
    uint32_t vertexStride, vertexOffset;
    void *indexBuffer;
    uint32_t indexFormat, indexOffset;
    void *inputLayout;
    uint32_t topology;
    void *vertexShader, *geometryShader, *pixelShader;
    void *pixelSamplers[2];
    // Resource, render-target view, depth-stencil view and shader-resource
    // view pairs.
    __CilSlotPool *resourcePairs;
    __CilSlotPool *targetPairs;
    __CilSlotPool *depthPairs;
    __CilSlotPool *viewPairs;
    float constant[5]; // -0.5, depth start, depth end, eye distance, eye sign
    StereoComposeViews composeViews;
    StereoComposeStates composeStates;
    StereoOverlay overlay;
};

// One slot of the resource pool: the ring links, then the pair.
struct StereoResourcePair {
    int32_t prev, next;
    uint32_t format;
    void *resource;
    void *eye[2];
    uint32_t reserved;
};
// One slot of a view pool.
struct StereoViewPair {
    int32_t prev, next;
    void *resource; // the application resource the view was made on
    void *view;
    void *eye[2];
};
#if defined(__i386__)
static_assert(sizeof(StereoResourcePair) == 28 && sizeof(StereoViewPair) == 24, "the pool slots' sizes");
#endif
