#pragma once
// The program's tables read from the library's bindings after a link: the
// type codes, the uniform, sampler and location tables, the built-in state
// map, their lookups and their release.
#include <cstdint>

struct __GlContext;
struct __GlProgramObject;
struct __GlslUniformBinding;

// One row of the type-code table: GL type, components per element, target
// class of a sampler (0 for other types).
struct __GlslTypeRow {
    uint32_t glType;
    uint8_t components;
    uint8_t samplerClass;
};
inline constexpr uint32_t kGlslTypeCodes = 55;

// Words of stateUseFlags.
enum : uint32_t {
    kGlslStateGroup = 0,
    kGlslStateMatrix = 1,
    kGlslStateLight = 2,
    kGlslStateUnit = 3,
    kGlslStateMisc = 4,
    kGlslStateMaterial = 5,
    kGlslStatePerLight = 6,
    kGlslStatePerUnit = 38,
};

// The row of a code; null for a code outside the table.
const __GlslTypeRow *__glGlslTypeRow(uint32_t code);

// The library's records checked before any table is replaced: false, with
// a line in the program's info log, when a record is outside its bounds.
bool __glCheckBindingTables(__GlContext *gc, __GlProgramObject *program);

bool __glReadSamplerBindings(__GlContext *gc, __GlProgramObject *program);
bool __glReadUniformBindings(__GlContext *gc, __GlProgramObject *program);
bool __glBuildUniforms(__GlContext *gc, __GlProgramObject *program);
bool __glBuildUniformLocations(__GlContext *gc, __GlProgramObject *program);
void __glBuildBuiltinStateMap(__GlProgramObject *program);
void __glSetStatePlacement(__GlProgramObject *program, const __GlslUniformBinding &record, uint32_t placement);
void __glSetStatePlacementArray(__GlProgramObject *program, const __GlslUniformBinding &record,
                                uint32_t firstPlacement, uint32_t stride, uint32_t registersPerElement);
// The uniform, sampler and location tables of a successful link; false
// after GL_OUT_OF_MEMORY.
bool __glReadProgramUniformTables(__GlContext *gc, __GlProgramObject *program);

// "name[index]": false on a malformed subscript.
bool __glParseUniformSubscript(const char *name, uint32_t *baseLength, int32_t *index, bool *hasSubscript);
int32_t __glFindUniformLocation(const __GlProgramObject *program, const char *name, uint32_t baseLength,
                                int32_t index);
int32_t __glFindSamplerLocation(const __GlProgramObject *program, const char *name, uint32_t baseLength,
                                int32_t index);
bool __glGetActiveUniformInfo(const __GlProgramObject *program, uint32_t index, int32_t bufSize, int32_t *length,
                              int32_t *size, uint32_t *type, char *name);
bool __glGetActiveSamplerInfo(const __GlProgramObject *program, uint32_t index, int32_t bufSize, int32_t *length,
                              int32_t *size, uint32_t *type, char *name);

// Every table a link builds, released and zeroed.
void __glFreeProgramTables(__GlContext *gc, __GlProgramObject *program);
