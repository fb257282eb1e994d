#pragma once
// The extension vertex shaders: named objects defined by a recorded list of
// instructions, and the symbols those instructions read and write
// (variants, invariants, local constants, locals, built-in inputs, bound
// fixed-function state and outputs), each named by a 32-bit value whose top
// three bits give its class.
#include <cstddef>
#include <cstdint>

struct __GlContext;
struct __GlHwContext;
struct __GlHwShaderRecord;
struct __CilShader;

// Symbol classes (bits 29-31 of a name) and storage kinds.
enum : uint32_t {
    kGlExtVsVariant = 1,
    kGlExtVsInvariant = 2,
    kGlExtVsLocalConstant = 3,
    kGlExtVsLocal = 4,
    kGlExtVsBuiltin = 5,
    kGlExtVsBinding = 6,
    kGlExtVsOutput = 7,
};

inline constexpr uint32_t kGlExtVsFirstOutput = 0x879A; // GL_OUTPUT_VERTEX_EXT
inline constexpr uint32_t kGlExtVsLastOutput = 0x87BD;  // GL_OUTPUT_FOG_EXT
inline constexpr uint32_t kGlExtVsOutputCount = kGlExtVsLastOutput - kGlExtVsFirstOutput + 1;
inline constexpr uint32_t kGlExtVsBuiltinCount = 16;
inline constexpr uint32_t kGlExtVsRecords = 300;
inline constexpr uint32_t kGlExtVsNoRegister = 256;

// One symbol (16 bytes; the variant call paths read the generic attribute
// in the low half of word 1).
struct __GlExtVsSymbol {
    uint32_t dataType : 2; // 1 scalar, 2 vector, 3 matrix
    uint32_t storage : 3;
    uint32_t normalized : 1;
    uint32_t swizzle : 8;
    uint32_t writeMask : 4;
    uint32_t registerCount : 3;
    uint32_t referenced : 1;
    uint32_t hwRegister : 10;
    uint16_t sourceRegister;
    uint16_t bindingSwizzle;
    uint16_t slot;
    uint8_t stateGroup;
    uint8_t remaining;
    uint32_t componentCount;
};
static_assert(sizeof(__GlExtVsSymbol) == 16);
static_assert(offsetof(__GlExtVsSymbol, sourceRegister) == 4 && offsetof(__GlExtVsSymbol, componentCount) == 12);

// One recorded instruction or definition record.
struct __GlExtVsInstruction {
    uint32_t word[10];
};
static_assert(sizeof(__GlExtVsInstruction) == 40);

// Object status bits.
enum : uint32_t {
    kGlExtVsFailed = 1u << 0,
    kGlExtVsCompiled = 1u << 2,
};

struct __GlExtVsObject {
    uint32_t bindCount; // contexts that have it bound (never counted for the default object)
    uint32_t flags;     // bit 0: deleted while bound
    __GlHwShaderRecord *hwRecord;
    uint32_t name;
    uint32_t status;
    uint32_t inputMask; // bit i built-in input i, bit 16 + k generic attribute k
    float localConstantValues[256][4];
    uint32_t localConstantDirty[8];
    uint32_t localConstantRegisterCount;
    uint32_t localRegisterCount;
    __GlExtVsSymbol localConstants[256];
    uint32_t localConstantCount;
    __GlExtVsSymbol locals[16];
    uint32_t localCount;
    uint32_t auxConstant; // 256 none
    uint32_t normalLocal; // 256 none, 257 being made
};
static_assert(offsetof(__GlExtVsObject, flags) == 4 && offsetof(__GlExtVsObject, hwRecord) == 8);
static_assert(offsetof(__GlExtVsObject, status) == offsetof(__GlExtVsObject, name) + 4);
static_assert(offsetof(__GlExtVsObject, localConstantValues) == offsetof(__GlExtVsObject, inputMask) + 4);
static_assert(offsetof(__GlExtVsObject, localConstantDirty) == offsetof(__GlExtVsObject, localConstantValues) + 4096);
static_assert(offsetof(__GlExtVsObject, localConstants) == offsetof(__GlExtVsObject, localConstantDirty) + 40);
static_assert(offsetof(__GlExtVsObject, locals) == offsetof(__GlExtVsObject, localConstants) + 256 * 16 + 4);
static_assert(offsetof(__GlExtVsObject, normalLocal) == offsetof(__GlExtVsObject, locals) + 16 * 16 + 8);
#if defined(__i386__)
static_assert(offsetof(__GlExtVsObject, name) == 12 && offsetof(__GlExtVsObject, localConstantValues) == 24);
#endif

// The context's block (the object names are the context's table).
struct __GlExtVsState {
    __GlExtVsObject *current; // never null
    __GlExtVsObject defaultObject;
    __GlExtVsInstruction *writePointer;
    __GlExtVsInstruction instructions[kGlExtVsRecords];
    float invariantValues[256][4];
    uint32_t invariantDirty[8];
    uint32_t variantRegisterCount, invariantRegisterCount;
    __GlExtVsSymbol variants[15];
    uint32_t variantCount;
    __GlExtVsSymbol invariants[256];
    uint32_t invariantCount;
    __GlExtVsSymbol builtins[kGlExtVsBuiltinCount];
    uint32_t builtinCount;
    __GlExtVsSymbol bindings[256];
    uint32_t bindingCount;
    __GlExtVsSymbol outputs[kGlExtVsOutputCount];
    uint32_t defining;     // between glBeginVertexShaderEXT and glEndVertexShaderEXT
    uint32_t normalFilled; // the normal's local has been filled in this definition
};

// Record operations past the GL ones (0-23).
enum : uint32_t {
    kGlExtVsOpSwizzle = 24,
    kGlExtVsOpWriteMask = 25,
    kGlExtVsOpInsert = 26,
    kGlExtVsOpExtract = 27,
    kGlExtVsOpDefinition = 28,
};
// Record words: the operation, the result's GL name (or mask / component),
// the result, the argument count, the argument names (or selector words,
// or a definition's row), the arguments. Results and arguments are kept as
// the names they resolved to (the normal input already replaced by its
// local), looked up again by the translation.
enum : uint32_t {
    kGlExtVsWordOp = 0,
    kGlExtVsWordResultName = 1,
    kGlExtVsWordResult = 2,
    kGlExtVsWordArgCount = 3,
    kGlExtVsWordArgNames = 4,
    kGlExtVsWordArgs = 7,
};
// The built-in input of the current normal.
inline constexpr uint32_t kGlExtVsNormalInput = 0xA0000002u;

// The arguments of glGenSymbolsEXT as its hook receives them.
struct __GlExtVsGenArgs {
    uint32_t dataType, storageType, range, components;
};

// The hook slots of the hardware procedures.
enum : uint32_t {
    kGlHwExtVsBegin = 157,
    kGlHwExtVsEnd = 158,
    kGlHwExtVsBind = 159,
    kGlHwExtVsRelease = 160,
    kGlHwExtVsDecodeSwizzle = 161,
    kGlHwExtVsDecodeWriteMask = 162,
    kGlHwExtVsGenSymbols = 163,
    kGlHwExtVsBindLight = 164,
    kGlHwExtVsBindMaterial = 165,
    kGlHwExtVsBindTexGen = 166,
    kGlHwExtVsBindTextureUnit = 167,
    kGlHwExtVsBindParameter = 168,
    kGlHwExtVsLocalConstantsChanged = 169,
};

// Context state: made at context initialisation (false when an allocation
// fails), released at its destruction.
bool __glInitExtVertexShaderState(__GlContext *gc);
void __glFreeExtVertexShaderState(__GlContext *gc);
void __glInitExtVertexShaderObject(__GlExtVsObject *object, uint32_t name);
void __glBindExtVertexShaderObject(__GlContext *gc, uint32_t id);
bool __glFreeExtVertexShaderObject(__GlContext *gc, void *object);
// The symbol a name finds under the one validity rule, or null.
__GlExtVsSymbol *__glLookupExtVsSymbol(__GlContext *gc, uint32_t name);

// Appends a record to the definition under way; false (GL_INVALID_OPERATION,
// the object failed, nothing written) when the list is full.
bool __glAppendExtVsRecord(__GlContext *gc, const __GlExtVsInstruction &record);

// The hardware side.
void __glHwInstallExtVsProcs(__GlContext *gc);
uintptr_t __glHwGenExtSymbols(__GlContext *gc, uintptr_t object, uintptr_t args, uintptr_t);
void __glHwInstallExtVsBindingProcs(__GlContext *gc);
// The end of a definition: the recorded list translated into vs_2_0 tokens
// in the object's record and compiled (status compiled, or failed).
uintptr_t __glHwCompileExtVertexShader(__GlContext *gc, uintptr_t object, uintptr_t, uintptr_t);
// The binding of one fixed-function state item: virtual register base +
// stride x index + row, with its swizzle; the existing name when the item
// is bound already, 0 when the table is full.
uint32_t __glHwAddExtBinding(__GlContext *gc, uint32_t base, uint32_t stride, uint32_t index, uint32_t row,
                             uint32_t bit, uint32_t dataType, uint32_t swizzle, uint32_t registers, uint32_t group);

// The draw path. The current object while GL_VERTEX_SHADER_EXT is enabled
// and it holds a compiled definition that never failed, else null; its
// program for the vertex stage.
__GlExtVsObject *__glHwExtVertexShaderInForce(const __GlContext *gc);
__CilShader *__glHwExtStageShader(const __GlContext *gc);
// The vertex element of each input slot (built-in input i, 16 + generic
// attribute k) the program reads, 0xFFFFFFFF for the others.
void __glHwExtProgramElements(const __GlHwShaderRecord &record, uint32_t (&map)[32]);
// Constants into the vertex block, each written register marked dirty: the
// full load (invariants, local constants, bound state); the refresh after a
// bind or redefinition (whole) or changed values (the invariant and local
// constant program-change flags); the draw-time pass over changed GL state;
// and the validation step that chooses among them ('tookStage': the stage
// ran another kind before).
void __glHwLoadExtShaderConstants(__GlContext *gc, __GlHwContext *hw, __GlExtVsObject *object, bool *written);
void __glHwRefreshTclConstants(__GlContext *gc, uint32_t flags);
void __glHwValidateTclConstants(__GlContext *gc);
void __glHwValidateExtVertexStage(__GlContext *gc, uint32_t programs, bool tookStage);
