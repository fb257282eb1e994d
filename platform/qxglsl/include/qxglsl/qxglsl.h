#pragma once
// The GLSL compiler library qxglsl: the records the OpenGL driver and the
// library exchange and the library's 26 plain C entry points. Both sides
// include this one header, so the 32-bit layouts cannot drift apart.
//
// Handles are opaque 32-bit values; 0 is a failure. Shaders and programs
// share one handle space, so the info-log calls take either.
#include <cstdint>

#define QXGLSL_EXPORT __attribute__((visibility("default")))

// Binding-table kinds.
enum : uint32_t {
    kGlslBindAttributes = 0,
    kGlslBindVertexOutputs = 1,
    kGlslBindGeometryOutputs = 3,
    kGlslBindFragmentInputs = 4,
    kGlslBindFragmentOutputs = 5,
    kGlslBindUniforms = 6,
    kGlslBindSamplers = 7,
};

// Stage codes of CreateShader and of the binding records.
enum : uint32_t { kGlslStageVertex = 0, kGlslStageGeometry = 1, kGlslStageFragment = 2 };

// Type codes 0-54 of the binding records (the driver maps them to GL types).
enum : uint32_t {
    kGlslTypeInt = 0,       // .. 3 ivec4
    kGlslTypeBool = 4,      // .. 7 bvec4
    kGlslTypeFloat = 8,     // .. 11 vec4
    kGlslTypeMat2 = 12,     // 13 mat3, 14 mat4
    kGlslTypeMat2x3 = 15,   // mat2x4, mat3x2, mat3x4, mat4x2, mat4x3
    kGlslTypeUint = 21,     // .. 24 uvec4
    kGlslTypeSampler1D = 25, // .. 38 (see the driver's type table)
    kGlslTypeIntSampler1D = 39,
    kGlslTypeUintSampler1D = 47,
    kGlslTypeCount = 55,
};

// Attribute and varying classes.
enum : uint32_t {
    kGlslClassPosition = 0,
    kGlslClassGeneric = 1,
    kGlslClassNormal = 2,
    kGlslClassFogCoord = 3,
    kGlslClassTexCoord = 4,
    kGlslClassPointSize = 5,
    kGlslClassColor = 6,
    kGlslClassSecondaryColor = 7,
    kGlslClassClipVertex = 8,
    kGlslClassFragCoord = 9,
    kGlslClassFrontFacing = 10,
};

// Kind 6: one record per uniform (or built-in state piece) and stage reading it.
struct __GlslUniformBinding {
    uint32_t key;         // the uniform's index; a uniform's records are consecutive
    const char *name;     // library storage, valid until the next link
    uint32_t stateId;     // 0 user uniform, 1-201 built-in state
    uint32_t typeCode;
    uint32_t isArray;
    uint32_t elementCount;
    uint32_t firstElement, endElement;
    uint32_t stage;
    uint32_t bufferIndex; // 0-14 of that stage
    uint32_t reg;         // 16-byte register in that buffer
    uint32_t bufferEnd;   // registers the buffer needs for this uniform
    uint32_t writeMask;
    uint32_t bindable;
};

// Kind 7: one record per sampler array element.
struct __GlslSamplerBinding {
    const char *name;
    uint32_t key;
    uint32_t typeCode;
    uint32_t isArray;
    uint32_t elementCount;
    uint32_t elementIndex;
    uint32_t vertexUsed, geometryUsed, fragmentUsed;
    int32_t vertexExtra;
    uint32_t vertexSlot;
    int32_t geometryExtra;
    uint32_t geometrySlot;
    int32_t fragmentExtra;
    uint32_t fragmentSlot;
};

// Kind 0: active vertex attributes.
struct __GlslAttribBinding {
    const char *name;
    uint32_t attribClass;
    uint32_t location; // index within the class
    uint32_t typeCode;
    uint32_t inputRegister;
    uint32_t elementCount;
};

// Kinds 1, 3, 4: stage outputs and fragment inputs.
struct __GlslVaryingBinding {
    uint32_t key;
    const char *name;
    uint32_t attribClass;
    uint32_t index; // within the class
    uint32_t typeCode;
    uint32_t reg;   // output or input register of the stage
    uint32_t elementCount;
    uint32_t reserved[4];
};

// Kind 5: fragment outputs.
struct __GlslFragDataBinding {
    const char *name;
    uint32_t drawBuffer; // 0-7
    uint32_t outputRegister;
    uint32_t reserved;
};

// A stage's token stream for the driver's compile routines.
struct __GlslExecutable {
    uint32_t unread;
    uint32_t tokenCount;
    const uint32_t *tokens;
};

#if defined(__i386__)
static_assert(sizeof(__GlslUniformBinding) == 56);
static_assert(sizeof(__GlslSamplerBinding) == 60);
static_assert(sizeof(__GlslAttribBinding) == 24);
static_assert(sizeof(__GlslVaryingBinding) == 44);
static_assert(sizeof(__GlslFragDataBinding) == 16);
static_assert(sizeof(__GlslExecutable) == 12);
#endif

extern "C" {
QXGLSL_EXPORT void OGL_Compiler_Initialize(const int32_t *limits); // six ints
QXGLSL_EXPORT void OGL_Compiler_Finalize(void);
QXGLSL_EXPORT uint32_t OGL_Compiler_CreateShader(uint32_t stage);
QXGLSL_EXPORT uint32_t OGL_Compiler_CreateProgram(void);
QXGLSL_EXPORT void OGL_Compiler_DeleteShader(uint32_t shader);
QXGLSL_EXPORT void OGL_Compiler_DeleteProgram(uint32_t program);
QXGLSL_EXPORT uint32_t OGL_Compiler_SetShaderSource(uint32_t shader, const char *text, uint32_t fc);
QXGLSL_EXPORT uint32_t OGL_Compiler_CompileShader(uint32_t shader, uint32_t fc);
QXGLSL_EXPORT uint32_t OGL_Compiler_ProgramAttachShader(uint32_t program, uint32_t shader);
QXGLSL_EXPORT void OGL_Compiler_ProgramDetachShader(uint32_t program, uint32_t shader);
QXGLSL_EXPORT void OGL_Compiler_SetXfbVaryings(uint32_t program, uint32_t count, const char *const *names);
QXGLSL_EXPORT uint32_t OGL_Compiler_LinkProgram(uint32_t program, uint32_t fc);
QXGLSL_EXPORT uint32_t OGL_Compiler_ValidateProgram(uint32_t program);
QXGLSL_EXPORT void OGL_Compiler_SetInfoLog(uint32_t handle, const char *text);
QXGLSL_EXPORT const char *OGL_Compiler_GetInfoLog(uint32_t handle);
QXGLSL_EXPORT const char *OGL_Compiler_GetShaderSource(uint32_t shader);
QXGLSL_EXPORT uint32_t OGL_Compiler_GetInfoLogLength(uint32_t handle);
QXGLSL_EXPORT uint32_t OGL_Compiler_GetShaderSourceLength(uint32_t shader);
QXGLSL_EXPORT uint32_t OGL_Compiler_GetNumBindings(uint32_t program, uint32_t kind);
QXGLSL_EXPORT void OGL_Compiler_GetBindingTable(uint32_t program, uint32_t kind, uint32_t count, void *records);
QXGLSL_EXPORT uint32_t OGL_Compiler_BindAttribLocation(uint32_t program, uint32_t index, const char *name);
QXGLSL_EXPORT uint32_t OGL_Compiler_BindFragDataLocation(uint32_t program, uint32_t index, const char *name);
QXGLSL_EXPORT uint32_t OGL_Compiler_ProgramParameteri(uint32_t program, uint32_t pname, int32_t value);
QXGLSL_EXPORT const __GlslExecutable *OGL_Compiler_GetBinVertexExecutable(uint32_t program);
QXGLSL_EXPORT const __GlslExecutable *OGL_Compiler_GetBinGeometryExecutable(uint32_t program);
QXGLSL_EXPORT const __GlslExecutable *OGL_Compiler_GetBinFragmentExecutable(uint32_t program);

// Test controls (not part of the driver's import).
enum : uint32_t {
    kQxGlslRefuseCreateShader = 0,
    kQxGlslRefuseCreateProgram = 1,
    kQxGlslRefuseAttach = 2,
    kQxGlslFailLink = 3,
    kQxGlslRefuseCount = 4,
};
// The next `after`-th call (0 = the next one) of that kind is refused, once.
QXGLSL_EXPORT void QxGlslTestRefuse(uint32_t what, uint32_t after);
// Records every later link of any program reports for a kind instead of its
// own (null restores the library's); names inside are the caller's.
QXGLSL_EXPORT void QxGlslTestReplaceBindings(uint32_t kind, const void *records, uint32_t count);
// The executable every linked program that has the stage reports for it
// instead of its own lowered one: tokens are the caller's, a count of 0
// with tokens gives a record with that count, null tokens and count 0 takes
// the replacement back.
QXGLSL_EXPORT void QxGlslTestReplaceExecutable(uint32_t stage, const uint32_t *tokens, uint32_t count);
// The geometry parameter of a kind the program was last given (-1: none).
QXGLSL_EXPORT int32_t QxGlslTestProgramParameter(uint32_t program, uint32_t pname);
// Clears every refusal and replacement.
QXGLSL_EXPORT void QxGlslTestReset(void);
QXGLSL_EXPORT uint32_t QxGlslTestInitializeCount(void);
QXGLSL_EXPORT uint32_t QxGlslTestFinalizeCount(void);
// Shader and program handles alive in the library.
QXGLSL_EXPORT uint32_t QxGlslTestLiveObjects(void);
}
