// The ARB vertex and fragment program assembler: program text in, a
// Direct3D 9 shader token stream and the tables the hardware side feeds it
// with out (constant-register bindings, input declarations, samplers,
// texture-coordinate output masks), or a message with its position.
#pragma once

#include <cstdint>

// One run of constant registers bound to a program parameter or GL state.
struct __GlArbBinding {
    uint16_t reg;       // first constant register
    uint16_t count;     // consecutive registers
    uint32_t stateCode; // bits 0-3 group, 4-11 item, 12-19 property, 20-27 modifier, 28-31 extra
    // Each: kind (0 none, 1 single, 2 range) | index << 8 | first << 16 | last << 24.
    // 0: light, unit or parameter index; 1: matrix index; 3: matrix rows.
    uint32_t selectors[4];
};

// A fragment program's use of one texture unit.
struct __GlArbSamplerEntry {
    uint32_t target; // 1 1D, 2 2D, 3 3D, 4 CUBE, 5 RECT, 6 SHADOW1D, 7 SHADOW2D, 8 SHADOWRECT
    uint32_t unit;
    uint32_t sampler;
    uint32_t reserved;
};

struct __GlArbAsmRequest {
    const char *text;   // need not end with a NUL
    uint32_t length;
    char *messageBuffer;
    int32_t status;     // out: message index of the first error, -1 none
    uint32_t messageSize;
    __GlArbBinding *bindings;         // 256 entries
    uint32_t *inputUsages;            // 32 entries
    __GlArbSamplerEntry *samplerMap;  // fragment: 16 entries
    uint32_t *texCoordMasks;          // vertex: 8 entries
    uint32_t flags;                   // bit 0: vertex.weight is generic attribute 1
    uint32_t bindingCount;
    uint32_t inputCount;
    uint32_t samplerCount;
    uint32_t temporaryCount;
    uint32_t *tokens; // out: free with __glArbFreeTokens
    uint32_t tokenBytes;
    uint32_t texCoordCount;
    // out, with a failure: the failing token's line and column (both from 0;
    // a carriage return also starts the column again)
    uint32_t errorLine, errorColumn;
};

constexpr uint32_t kArbBindingSlots = 256;
constexpr uint32_t kArbInputSlots = 32;
constexpr uint32_t kArbSamplerSlots = 16;
constexpr uint32_t kArbRequestWeightIsGeneric = 1;
constexpr uint32_t kArbMessageBytes = 256;

// 0 on success.
uint32_t __glArbCompileVertexProgram(__GlArbAsmRequest *request);
uint32_t __glArbCompileFragmentProgram(__GlArbAsmRequest *request);
void __glArbFreeTokens(uint32_t *tokens);
