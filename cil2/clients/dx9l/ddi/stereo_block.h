#pragma once
// The stereo block of a Direct3D 9 device (included by ddi/d3d9_device.h
// ahead of the device record): the composition objects, the remembered
// bindings, the pair pool, the eye constants and the on-screen display.
#include <cstdint>

#include "d3dumddi_device.h"
#include "state/state_block.h"

struct __CilSlotPool;

// The on-screen display's objects and the state saved around a panel.
inline constexpr uint32_t kOsdMaxGlyphs = 64;
inline constexpr uint32_t kOsdScratchGlyphs = 256;
inline constexpr uint32_t kOsdVertexBytes = 28;
inline constexpr uint32_t kOsdVertexScratchBytes = 0x7000;
inline constexpr uint32_t kOsdIndexScratchBytes = 6144;
inline constexpr uint32_t kOsdSavedRenderStates = 38;
inline constexpr uint32_t kOsdSavedStageStates = 6;

struct D3D9OsdRecord {
    // The shadowed state and the current shaders at OsdBegin, and the
    // stream-mask bits of stream 0 (bit 0 buffer, bit 1 user memory).
    DeviceStateBlock savedState;
    D3D9CurrentShaders savedShaders;
    uint32_t savedStreamBits;
    uint32_t active; // between OsdBegin and OsdEnd
    HANDLE shapeVB;
    HANDLE declaration;
    HANDLE colourPS;
    HANDLE textPS;
    HANDLE fontTexture;
    HANDLE textVB;
    uint8_t *vertexScratch;
    uint32_t *indexScratch;
};

// A pair: a slot of the pair pool, linked in its used ring.
struct D3D9StereoPair {
    int32_t prev, next;
    uint32_t primary; // the application resource is the primary
    HANDLE application;
    HANDLE twins[2];
};
static_assert(sizeof(D3D9StereoPair) == 24 || sizeof(void *) != 4, "24-byte pair slots");

struct D3D9StereoTarget {
    uint32_t index;
    HANDLE resource;
    uint32_t subresource;
};

struct D3D9StereoBlock {
    HANDLE compositionTarget;
    HANDLE compositionVB;
    HANDLE compositionDecl;
    HANDLE compositionPS[3]; // anaglyph, two-view, average/ratio
    D3DDDIARG_CREATERESOURCE primaryDesc;
    uint32_t primaryWidth, primaryHeight, primaryDepth;
    float zRangeMin, zRangeMax;
    HANDLE openedPrimary;
    uint32_t primaryPairMade;
    float depthStart, depthEnd, separation;
    uint32_t lastAdjustTick;
    uint32_t adjusted; // a hot key changed a setting (lastAdjustTick is valid)
    uint32_t stereoOn;
    uint32_t displayType;
    HANDLE vertexTextures[4];
    HANDLE pixelTextures[16];
    D3D9StereoTarget renderTargets[4];
    HANDLE depthStencil;
    __CilSlotPool *pairPool;
    float eyeConstants[8];
    D3D9OsdRecord osd;
};
