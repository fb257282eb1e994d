#pragma once
// The extension fragment shaders: named objects with their definition
// bracket, the nine global constants, and the hardware side that turns each
// routing and arithmetic instruction into ps_1_4 tokens as it is issued,
// lays the two passes out at the end of a definition and compiles them.
#include <cstdint>

struct __GlContext;
struct __GlHwShaderRecord;

// Object flags.
enum : uint32_t {
    kGlAtiFsInvalid = 1u << 0,
    kGlAtiFsCompiled = 1u << 2,
    kGlAtiFsSecondPass = 1u << 3,
    kGlAtiFsPrimaryInFirstPass = 1u << 4,
    kGlAtiFsSecondaryInFirstPass = 1u << 5,
};

struct __GlAtiFragShader {
    uint32_t refCount;      // bindings (never counted for the default object)
    uint32_t deletePending; // bit 0: deleted while bound
    __GlHwShaderRecord *hwRecord;
    uint32_t name;
    uint32_t flags;
    uint32_t constantsUsed;  // bit n: an instruction reads constant n
    uint32_t localConstants; // bit n: constant n defined inside; bit 8: c8
    uint32_t instructionFlags; // bit 0: the current instruction is invalid
    uint32_t sampledUnits;     // bit n: the compiled definition samples unit n
};

// A bounded token area of the definition scratch; a write past its end
// leaves it overflowed (the definition then fails).
inline constexpr uint32_t kGlAtiFsAreaTokens = 190;
struct __GlAtiFsArea {
    uint32_t tokens[kGlAtiFsAreaTokens];
    uint32_t count;
    uint32_t overflow;
};

// A second-pass routing instruction: its destination register and its
// coordinate register (-1 for a texture coordinate), and where its three
// tokens start in the routing area.
struct __GlAtiFsRoute {
    uint32_t dst;
    int32_t coord;
    uint32_t at;
};
inline constexpr uint32_t kGlAtiFsMaxRoutes = kGlAtiFsAreaTokens / 3;
inline constexpr uint32_t kGlAtiFsRegisters = 6; // r0-r5 of ps_1_4

// Pass states of a definition.
enum : uint32_t {
    kGlAtiFsFailed = 0,
    kGlAtiFsBegun = 1,
    kGlAtiFsFirstArith = 2,
    kGlAtiFsFirstRouting = 3,
    kGlAtiFsSecondArith = 4,
    kGlAtiFsSecondRouting = 5,
};

struct __GlAtiFsScratch {
    uint32_t passState;
    uint32_t passCount[2];
    uint32_t pass;        // 0 first, 1 second
    uint32_t pendingKind; // of the pending colour op: 4 dot4, 3 dot3, 2 dot2-add, 1 other, 0 none
    uint8_t written[kGlAtiFsRegisters];          // components written so far
    uint8_t writtenAtPassStart[kGlAtiFsRegisters];
    uint8_t routedInPass[kGlAtiFsRegisters];     // written by routing of this pass
    uint8_t readFirst[2][kGlAtiFsRegisters];     // read before written, per pass
    __GlAtiFsRoute routes[kGlAtiFsMaxRoutes];
    uint32_t routeCount;
    __GlAtiFsArea body, routing2, arith2;
    // The constant definitions in the order they were made: constant
    // number (8 the zero/one constant) and values.
    struct {
        uint32_t reg;
        float value[4];
    } defs[9];
    uint32_t defCount;
    uint32_t sampledUnits; // bit n: a sample map into register n (unit n)
};

// The context's block.
struct __GlAtiFsState {
    __GlAtiFragShader defaultObject;
    __GlAtiFragShader *bound;
    uint32_t defining;
    float constants[9][4];
    uint32_t constantDirty; // bit n: global constant n changed
    uint32_t inForce;       // enabled and the bound object compiled
    __GlAtiFsScratch scratch;
};

// The arguments of one arithmetic instruction as the entry points pass them
// to the hooks (alpha ops have no destination mask).
struct __GlAtiFsOpArgs {
    uint32_t op, dst, dstMask, dstMod;
    uint32_t argCount;
    uint32_t arg[3], rep[3], mod[3];
};
struct __GlAtiFsRouteArgs {
    uint32_t dst, coord, swizzle;
};

// The hook slots of the hardware procedures.
enum : uint32_t {
    kGlHwAtiFsBind = 144,
    kGlHwAtiFsDelete = 145,
    kGlHwAtiFsBegin = 146,
    kGlHwAtiFsEnd = 147,
    kGlHwAtiFsPassTexCoord = 148,
    kGlHwAtiFsSampleMap = 149,
    kGlHwAtiFsColorOp1 = 150,
    kGlHwAtiFsAlphaOp1 = 153,
    kGlHwAtiFsConstant = 156,
};

// Context state: made at context initialisation (false when an allocation
// fails), released at its destruction.
bool __glInitAtiFragShaderState(__GlContext *gc);
void __glFreeAtiFragShaderState(__GlContext *gc);
void __glInitAtiFragShaderObject(__GlAtiFragShader *object, uint32_t name);
void __glBindAtiFragShaderObject(__GlContext *gc, uint32_t name);
bool __glDeleteAtiFragShaderObject(__GlContext *gc, void *object);
// Whether the shader is in force: the capability enabled and the bound
// object compiled (stored in the block as well).
bool __glAtiFragShaderInForce(__GlContext *gc);

// The hardware side.
void __glHwInstallAtiFsProcs(__GlContext *gc);
bool __glHwValidateAtiFragShader(__GlContext *gc, uint32_t programDirty);
void __glHwLoadAtiFsConstants(__GlContext *gc, __GlAtiFragShader *object);
void __glHwUpdateAtiFsConstants(__GlContext *gc, __GlAtiFragShader *object);
