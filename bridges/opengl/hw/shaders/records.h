#pragma once
// Hardware shader records and program compilation: the token buffer record
// the extension shader translators write into, with its life cycle, and the
// three compile routines every shader producer of the back end ends in,
// each making one compiled shader object of the common layer, placing its
// code and binding the code allocation; and their inverse.
#include <cstddef>
#include <cstdint>

#include "hw/shaders/constants.h"
#include "hw/shaders/tokens.h"
#include "shader/shader.h"

struct __GlHwContext;
struct __GlContext;

enum : uint32_t {
    kGlHwKindVertex = 2,
    kGlHwKindPixel = 3,
    kGlHwKindVertexLike = 4,
    kGlHwKindPixelLike = 5,
};

// Bindable GL state items of the state slot table.
inline constexpr uint32_t kGlHwStateSlots = 1514;

// What the extension vertex shader translator leaves for the constant
// writer: the hardware constant register of each bindable state item
// (0xFFFFFFFF none) and the masks of used invariants, local constants and
// bound state groups, with what the bound state reads of GL state.
struct __GlHwBindingArea {
    uint32_t stateSlots[kGlHwStateSlots];
    uint32_t usedInvariants[8];
    uint32_t usedLocalConstants[8];
    uint32_t boundStateGroups;
    __GlHwStateDependencies deps;
};

struct __GlHwShaderRecord {
    uint32_t versionToken;
    uint32_t *tokenBuffer;
    uint32_t *bodyStartReset;
    uint32_t *bodyWriteReset;
    uint32_t *tokenStart;
    uint32_t *tokenWrite;
    uint32_t bodyTokenCount;
    uint32_t frontTokenCount;
    uint32_t instructionLimit;
    uint32_t inputLimit;
    uint32_t constantLimit;
    uint32_t frontReserveSlots;
    uint32_t slotBytes;
    uint32_t shaderKind;
    uint32_t ownerName;
    uint8_t constantsWritten;
    uint32_t codeGeneration;
    uint32_t bindGeneration;
    __GlHwBindingArea binding;
    uint32_t bufferSize;
    uint32_t inputMap[32];
    uint32_t compiledGeneration;
    uint32_t seenBindGeneration;
    __CilShader *program;
};
#if defined(__i386__)
static_assert(offsetof(__GlHwShaderRecord, tokenBuffer) == 4 && offsetof(__GlHwShaderRecord, tokenWrite) == 20);
static_assert(offsetof(__GlHwShaderRecord, bodyTokenCount) == 24 && offsetof(__GlHwShaderRecord, slotBytes) == 48);
static_assert(offsetof(__GlHwShaderRecord, ownerName) == 56 && offsetof(__GlHwShaderRecord, constantsWritten) == 60);
static_assert(offsetof(__GlHwShaderRecord, codeGeneration) == 64 && offsetof(__GlHwShaderRecord, binding) == 72);
static_assert(offsetof(__GlHwShaderRecord, bufferSize) == 72 + sizeof(__GlHwBindingArea));
static_assert(offsetof(__GlHwShaderRecord, program) == offsetof(__GlHwShaderRecord, inputMap) + 136);
#endif

// The GL object a record belongs to (an extension vertex shader or an
// extension fragment shader): its record, its name and its failed mark.
struct __GlHwShaderOwner {
    __GlHwShaderRecord *record;
    uint32_t name;
    uint32_t failed;
};

// The version token of a kind: vertex kinds (major | 0xFFFFFE00) << 8 |
// minor, pixel kinds (major | 0xFFFFFF00) << 8 | minor, others 0.
uint32_t __glHwShaderVersionToken(uint32_t kind, uint32_t major, uint32_t minor);
// Writes the version token and limits and allocates the token buffer
// through the hardware context's callbacks; false (buffer null, sizes and
// pointers untouched) when the allocation fails.
bool __glHwInitShaderRecord(__GlHwContext *hw, __GlHwShaderRecord *record, uint32_t major, uint32_t kind,
                            uint32_t minor, uint32_t ownerName);
// Frees the record's token buffer and compiled program, then the record.
void __glHwFreeShaderRecord(__GlHwContext *hw, __GlHwShaderRecord *record);
// Start of a definition: the buffer cleared and rewound.
void __glHwResetShaderRecord(__GlHwContext *hw, __GlHwShaderOwner *owner);
// A writer over the record's body and front reserve, continuing where the
// record stands; __glHwCloseShaderWriter stores what it wrote back (its
// counts), or marks the owner failed when a write did not fit.
glsh::TokenWriter __glHwShaderWriter(const __GlHwShaderRecord *record);
bool __glHwCloseShaderWriter(__GlHwShaderRecord *record, const glsh::TokenWriter &writer, __GlHwShaderOwner *owner);
// Compiles a changed definition (true when it compiled), or reports a
// changed binding generation once (true); false otherwise. A definition
// that does not compile marks the owner failed and stays behind, so the
// next call compiles it again.
bool __glHwUpdateVertexShaderCode(__GlHwContext *hw, __GlHwShaderOwner *owner);

// The three compile routines: true when compiled and uploaded. The out slot
// receives the new shader, or null when anything failed (a partly built
// object is released here).
bool __glHwUploadProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount, __CilShader **out);
bool __glHwUploadGeometryProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount,
                                 __CilShader **out);
bool __glHwUploadPixelProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount, __CilShader **out);
// The next program id of a stage (kCilStage*): each stage has its own
// process-wide counter, stepped atomically.
uint32_t __glHwTakeProgramId(uint32_t stage);
// Deletes a compiled program with its variants; null does nothing.
void __glHwReleaseProgram(__GlHwContext *hw, __CilShader *shader);

// The OpenGL form of the code preparation: the shader's code allocation
// (kind 21, 256 bytes per 16 instruction slots, every GPU of the context)
// when it has none, then its code binding.
HRESULT cilPrepareProgramCode(__CilDevice *device, __CilShader *shader);

// The compiler options switch of the relaxed pixel compile, for tests.
bool __glHwRelaxedPixelCompile(const __GlHwContext *hw);
