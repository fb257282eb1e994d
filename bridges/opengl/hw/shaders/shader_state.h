#pragma once
// What the shader producers keep in the hardware context: the
// fixed-function vertex shader generator's state and the current render
// target's format code the pixel compile looks at.
#include "hw/shaders/ffvs.h"

struct __GlHwShaderState {
    __GlFfVsState ffVs;
    uint32_t renderTargetFormat; // written where the render targets are bound
};

// The driver-wide profile flag that takes every fixed-function value from
// its attribute.
inline constexpr uint32_t kGlWorkaroundNoConstantAttributes = 0x800000;
