#pragma once
// GLSL shader and program objects: their records (one common head, so one
// name table and one delete callback serve both kinds), the context's GLSL
// block, attachment with deferred deletion, and the per-context start and
// end of the GLSL state.
#include <cstdint>

#include "qxglsl/qxglsl.h"

struct __GlContext;
struct __GlNameTable;
struct __GlBufferObject;

enum : uint32_t { kGlslKindShader = 0, kGlslKindProgram = 1 };

// The head both object kinds begin with.
struct __GlGlslObjectHead {
    uint32_t useCount; // programs: contexts with the program current; shaders: 0
    uint32_t kind;     // 0 shader, 1 program
    uint32_t name;
    uint32_t compilerHandle;
};

struct __GlShaderObject {
    __GlGlslObjectHead head;
    uint32_t type; // GL_VERTEX_SHADER, GL_GEOMETRY_SHADER_EXT or GL_FRAGMENT_SHADER
    uint8_t deletePending;
    uint8_t compileStatus;
    uint32_t attachCount; // programs it is attached to
};

// One texture unit's readers at draw time: sampler-map entries per stage.
struct __GlUnitSamplers {
    uint8_t entries[3][48]; // vertex, geometry, fragment
    uint32_t counts[3];
};

// Where a uniform (or a piece of built-in state) lives in each stage.
struct __GlUniformPlacement {
    uint8_t stageUsed[3];       // vertex, geometry, fragment
    uint32_t bufferIndex[3];
    uint32_t componentAddress[3]; // register x 4 + lowest write-mask bit
};

struct __GlUniform {
    const char *name; // the binding record's, or an owned copy for an aggregate
    uint32_t type;    // GL type; 0 = aggregate
    uint32_t elementCount;
    uint32_t componentsPerElement; // an aggregate's extent
    uint32_t *values;              // not for bindable uniforms
    __GlUniformPlacement *placement;
    uint8_t bindable;
    uint32_t boundBuffer;
    uint32_t ownerIndex;
    uint32_t firstLocation;
};

struct __GlSamplerElement {
    uint8_t vertexUsed;
    uint32_t vertexSlot;
    uint8_t geometryUsed;
    uint32_t geometrySlot;
    uint8_t fragmentUsed;
    uint32_t fragmentSlot;
};

struct __GlSamplerUniform {
    const char *name;
    uint32_t key;
    uint32_t type;
    uint8_t isArray;
    uint32_t elementCount;
    uint32_t *unitValues;
    __GlSamplerElement *elements;
    uint32_t firstLocation;
};

struct __GlUniformLocation {
    uint8_t source; // 0 uniforms, 1 samplerUniforms
    uint32_t index;
    uint32_t element;
};

struct __GlConstantBufferRef {
    uint8_t external; // refers to an application buffer object
    uint8_t changed;
    __GlBufferObject *buffer;
};

struct __GlGlslExecutables;

inline constexpr uint32_t kGlslStages = 3;
inline constexpr uint32_t kGlslConstantBuffers = 15;
inline constexpr uint32_t kGlslSamplerEntries = 48;
inline constexpr uint32_t kGlslStateWords = 86;
inline constexpr uint32_t kGlslStatePlacements = 304;
inline constexpr uint32_t kGlslXfbVaryings = 4;
inline constexpr uint32_t kGlslAttachGrowth = 32;

struct __GlProgramObject {
    __GlGlslObjectHead head;
    uint8_t deletePending, linkStatus;
    uint32_t validateStatus; // 1 library refused, 2 no hardware code, 4 texture target conflict
    uint32_t attachedCapacity, attachedCount;
    __GlShaderObject **attachedShaders; // empty slots are null
    uint8_t hasVertexShader, hasGeometryShader, hasFragmentShader;
    uint32_t geometryVerticesOut, geometryInputType, geometryOutputType;
    uint32_t linkedOutputType;
    uint32_t linkCount;
    uint32_t uniformBindingCount;
    __GlslUniformBinding *uniformBindings;
    __GlConstantBufferRef *constantBuffers[kGlslStages][kGlslConstantBuffers];
    uint32_t uniformCount;
    __GlUniform *uniforms;
    uint32_t stateUseFlags[kGlslStateWords];
    __GlUniformPlacement statePlacements[kGlslStatePlacements];
    uint32_t samplerBindingCount;
    __GlslSamplerBinding *samplerBindings;
    uint32_t samplerUnits[kGlslSamplerEntries];
    uint64_t samplerMask;
    __GlUnitSamplers unitSamplers[kGlslSamplerEntries];
    uint32_t samplerUniformCount;
    __GlSamplerUniform *samplerUniforms;
    uint64_t uniformChangeCount;
    uint8_t samplerTargetConflict;
    uint32_t activeUniformCount, activeUniformMaxLength;
    uint32_t attribCount;
    __GlslAttribBinding *attribs;
    uint32_t attribSlotMask, fragmentInputMask;
    int32_t attribSlotMap[32];
    int32_t fragDataRegisters[8];
    uint32_t activeAttribMaxLength;
    uint32_t vertexOutputCount, geometryOutputCount, fragmentInputCount, fragDataCount;
    __GlslVaryingBinding *vertexOutputs, *geometryOutputs, *fragmentInputs;
    __GlslFragDataBinding *fragData;
    uint32_t locationCount;
    __GlUniformLocation *locations;
    uint32_t xfbBufferMode;
    char xfbVaryingNames[kGlslXfbVaryings][128];
    uint32_t xfbVaryingCount;
    uint32_t xfbOutputIndex[kGlslXfbVaryings];
    uint32_t xfbLinkedVaryingCount, xfbMaxNameLength, xfbFromGeometry;
    __GlGlslExecutables *glslExecutables;
    uint64_t mappedUnits; // units whose sampler lists the last draw-time mapping filled
};

// The GLSL block of the context (its name table is the context's
// shaderNames, shared with the other list-sharing kinds).
struct __GlGlslContext {
    __GlProgramObject *currentProgram;
    uint32_t lastProgramName[2];
    uint8_t programStageVertex, programStageGeometry, programStageFragment;
    uint32_t programGeometryOutputType;
    uint8_t validationBytes[3]; // read by state validation
    uint64_t samplerDirtyMask;
    uint64_t uniformChangeCount;
    uint8_t hwBytes[2];
    uint32_t unitWords[48];
    uint8_t transformFeedbackActive; // set by the transform-feedback entries
    uint8_t arrayRevalidationPending;
    uint8_t compilerStarted; // OGL_Compiler_Initialize ran for this context
};

bool __glNewShaderObject(__GlShaderObject *shader, uint32_t type, uint32_t name);
bool __glNewProgramObject(__GlProgramObject *program, uint32_t name, __GlContext *gc);
void __glAttachShaderObject(__GlContext *gc, __GlProgramObject *program, __GlShaderObject *shader);
void __glDetachShaderObject(__GlProgramObject *program, __GlShaderObject *shader, __GlContext *gc);
bool __glFreeShaderObject(__GlContext *gc, __GlShaderObject *shader);
bool __glFreeProgramObject(__GlContext *gc, __GlProgramObject *program);
bool __glDeleteShaderOrProgram(__GlContext *gc, void *object);
// Deletes through the name table: frees the object and its name unless it
// stays pending.
void __glDeleteGlslObject(__GlContext *gc, const __GlGlslObjectHead *object);
bool __glInitShaderObjects(__GlContext *gc);
void __glShutdownShaderObjects(__GlContext *gc);
// The program's link tables (everything a link builds), released.
void __glFreeProgramTables(__GlContext *gc, __GlProgramObject *program);
