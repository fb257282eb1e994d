#pragma once
// ARB vertex and fragment programs: the program objects with their text and
// local parameters, the context's block (bound programs, environment and
// local parameters with their change bits, the error position and string),
// and the hardware side's per-program record: the state slot table the
// assembler's bindings fill, the dependency masks the constant writers
// read, the assembler's outputs and the compiled shader.
#include <cstdint>

#include "hw/shaders/constants.h"

struct __GlContext;
struct __GlHwContext;
struct __GlArbBinding;
struct __GlArbSamplerEntry;
struct __CilShader;

inline constexpr uint32_t kGlArbTargets = 2; // 0 vertex, 1 fragment
inline constexpr uint32_t kGlArbParameters = 256;
inline constexpr uint32_t kGlArbErrorChars = 2048;
inline constexpr uint32_t kGlArbStateSlots = 1514;

// Status bits of a program object.
enum : uint32_t {
    kGlArbHasText = 1u << 0,
    kGlArbValid = 1u << 2,
};
enum : uint32_t { kGlArbDeletePending = 1u << 0 };

// What the last assembly of a program counted (the queries' answers; the
// native forms are the same).
struct __GlArbProgramCounts {
    uint32_t instructions, temporaries, parameters, attributes, addressRegisters;
    uint32_t aluInstructions, texInstructions, texIndirections;
};

struct __GlHwArbProgram;

struct __GlArbProgram {
    uint32_t refCount;    // contexts binding it (named objects only)
    uint32_t textSerial;  // one more with every stored text
    uint32_t flags;       // kGlArbDeletePending
    uint32_t localSerial; // one more with every local-parameter change
    __GlHwArbProgram *hw;
    uint32_t name;
    uint32_t format;
    uint32_t target; // 0 vertex, 1 fragment
    uint32_t status; // kGlArbHasText, kGlArbValid
    char *text;      // length + 1 bytes, NUL-terminated
    int32_t length;
    float local[kGlArbParameters][4];
    char errorString[kGlArbErrorChars];
    int32_t errorPosition; // byte offset of the failing token
    uint32_t inputMask;    // attribute slots the program reads
    uint32_t texCoordSizes; // vertex: 3 bits per texture-coordinate output
    uint32_t underNativeLimits;
    uint32_t nativeInstructions;
    __GlArbProgramCounts counts;
};

// The context's block.
struct __GlArbProgramState {
    __GlArbProgram *bound[kGlArbTargets]; // never null
    float env[kGlArbTargets][kGlArbParameters][4];
    uint32_t envDirty[kGlArbTargets][8];
    float local[kGlArbTargets][kGlArbParameters][4]; // the bound program's, as last taken
    uint32_t localDirty[kGlArbTargets][8];
    uint32_t localSerial[kGlArbTargets];
    __GlArbProgram defaults[kGlArbTargets];
    char errorString[kGlArbErrorChars];
    int32_t errorPosition;
    uint32_t drawEntriesSwitched;
};

// The hardware record of one program; its dependency area is cleared
// before each compile.
struct __GlHwArbProgram {
    uint32_t stateSlots[kGlArbStateSlots]; // constant register per state slot, 0xFFFFFFFF unbound
    __GlHwStateDependencies deps; // the dependency area
    // The assembler's outputs.
    __GlArbBinding *bindings;
    uint32_t bindingCount;
    char errorBuffer[kGlArbErrorChars];
    int32_t assemblerStatus;
    uint32_t *inputUsages;
    uint32_t inputCount;
    __GlArbSamplerEntry *samplerMap;
    uint32_t samplerCount;
    uint32_t temporaryCount;
    uint32_t *tokens;
    uint32_t tokenBytes;
    uint32_t *texCoordWriteMasks;
    uint32_t texCoordCount;
    uint32_t inputRegisterMap[32];
    uint32_t target;
    __CilShader *shader;
    uint8_t constantsWritten;
    uint32_t compiledTextSerial;
};

// Context state: made with the context (false when an allocation fails),
// released with it.
bool __glInitArbProgramState(__GlContext *gc);
void __glFreeArbProgramState(__GlContext *gc);
// Binds a program name to a target (0 vertex, 1 fragment).
void __glBindArbProgramObject(__GlContext *gc, uint32_t target, uint32_t name);
// The name table's delete callback: true when the object was destroyed.
bool __glDeleteArbProgramObject(__GlContext *gc, void *object);
// The vertex input mask's sources from the bound programs (marked stale).
void __glArbCopyInputs(__GlContext *gc);
// The first text or bind switches the draw entries (once).
void __glArbSwitchDrawEntries(__GlContext *gc);
// The error position of the last load.
int32_t __glArbProgramErrorPosition(const __GlContext *gc);
// The program in force at a stage: the capability enabled and the bound
// program's last load valid; null otherwise.
__GlArbProgram *__glArbProgramInForce(const __GlContext *gc, uint32_t target);

// The hardware context's program option bits.
enum : uint32_t {
    kGlHwProgramWeightIsGeneric = 0x400, // vertex.weight is generic attribute 1
    kGlHwProgramBuiltinFragment = 0x1000, // the profiled fragment program replacement
};

// The hardware procedure slots.
enum : uint32_t {
    kGlHwArbLoad = 133,
    kGlHwArbBind = 134,
    kGlHwArbRelease = 135,
    kGlHwArbReserved = 136,
};

// The hardware side (procedure slots 133-136 and the default objects'
// records).
void __glHwInstallArbProcs(__GlContext *gc);
void __glHwInitArbDefaultPrograms(__GlContext *gc);
bool __glHwLoadArbProgram(__GlContext *gc, __GlArbProgram *program);
bool __glHwBindArbProgram(__GlContext *gc, __GlArbProgram *program);
void __glHwReleaseArbProgram(__GlContext *gc, __GlHwArbProgram **record);
bool __glHwCompileArbProgram(__GlHwArbProgram *record, __GlContext *gc, __GlArbProgram *program);
// Replaces a profiled application's fragment program by a built-in text.
void __glHwSubstituteArbFp(__GlContext *gc, __GlArbProgram *program);
// The built-in texts (A for profile 128, B for profile 227).
const char *__glHwArbBuiltinText(uint32_t which);
// The vertex elements of a vertex program's attributes: the rank of each
// attribute's input register among the program's (0xFFFFFFFF none).
void __glHwArbProgramElements(const __GlHwArbProgram &record, uint32_t (&map)[32]);
// Maps one binding into the record's slot table; false when the binding
// names nothing the table holds.
bool __glHwMapArbBinding(__GlHwArbProgram *record, const __GlArbBinding &binding);
