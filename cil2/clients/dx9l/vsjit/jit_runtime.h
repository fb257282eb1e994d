#pragma once
// The vertex-shader JIT's entry points. They answer small codes: 0 success,
// 1 bad argument, 2 unsupported shader feature, 3 out of memory, 4 failed
// generation.
#include <cstdint>
#include "vsjit/jit_records.h"

enum : uint32_t { kJitOk = 0, kJitBadArgument = 1, kJitUnsupported = 2, kJitNoMemory = 3, kJitFailed = 4 };

// Variant run masks: 1 full, 2 position only, 4 attributes only.
enum : uint32_t { kJitRunFull = 1, kJitRunPosition = 2, kJitRunAttributes = 4 };

void jitInitGlobals();
void jitInitConstPool();

uint32_t jitCreateContext(JitContext **out);
void jitInitContext(JitContext *context);
void jitResetContext(JitContext *context);
void jitDestroyContext(JitContext **context);

uint32_t jitGenerate(JitContext *context, JitProgram **out, const uint32_t *tokens, uint32_t tokenBytes,
                     uint32_t variantMask, uint32_t *sizes);
void jitDestroyProgram(JitProgram **program);
uint32_t jitRun(JitProgram *program, uint32_t runMask);

uint32_t jitSetConstF(JitProgram *program, uint32_t first, uint32_t count, const float *values);
uint32_t jitSetConstI(JitProgram *program, uint32_t first, uint32_t count, const int32_t *values);
uint32_t jitSetConstB(JitProgram *program, uint32_t first, uint32_t count, const uint8_t *values);
uint32_t jitApplyLocalConsts(JitProgram *program);
uint32_t jitGetShaderIoInfo(JitProgram *program, ShaderIoInfo **out);
uint32_t jitSetRunParams(JitProgram *program, uint32_t flags, const JitRunParams *params);
uint32_t jitSetVertexCount(JitProgram *program, uint32_t count);
uint32_t jitSetOutputPointer(JitProgram *program, void *pointer);
// The output layout jitSetOutputLayout takes: byte offsets of its 16-bit fields.
enum : uint32_t {
    kLayoutPointSize = 12,
    kLayoutColours = 14,
    kLayoutFog = 22,
    kLayoutTexCoords = 24,
    kLayoutStride = 48,
    kLayoutPlanes = 52,
};
uint32_t jitSetOutputLayout(JitProgram *program, const void *layout56);
uint32_t jitSetVertexLayout(JitProgram *program, const void *layout448, uint32_t word);
uint32_t jitSetStream(JitProgram *program, uint32_t stream, const JitStream *source);

// An integer constant as the generated code reads it: count and start
// clamped to 0-255, step to -128..127, each times 64.
void jitStoreIntConst(const int32_t value[4], int32_t out[4]);

// ---- Precompiled programs ----
void jitInitCrcTable();
// MSB-first CRC-32 (polynomial 0x04C11DB7, start 0xFFFFFFFF, final
// complement) of the low byte of each token.
uint32_t jitCrc32(const uint32_t *tokens, uint32_t bytes);
// The row of the table for these tokens and variant, or -1.
int32_t jitFindPrecompiled(const PrecompiledTable *table, uint32_t tokenBytes, const uint32_t *tokens,
                           uint32_t variant);
// Helper markers 0xF4F4F411-19 in the table's own code become the nine
// routine addresses (once per process).
void jitPatchPrecompiledHelpers(const PrecompiledTable *table, const uint32_t helpers[9]);
// A copy's constant-pool markers become pool addresses; its relocations get
// the constant file's float base. kJitFailed when a relocation lies outside
// the code.
uint32_t jitPatchPrecompiledConsts(uint8_t *code, uint32_t size);
uint32_t jitRelocatePrecompiled(const PrecompiledRow *row, uint8_t *code, uint32_t floatBase);
// The table jitGenerate looks in: the product's is empty.
const PrecompiledTable *jitPrecompiledTable();
void jitUsePrecompiledTable(const PrecompiledTable *table);

// ---- What later parts of the JIT provide ----
// Compiles one variant into the buffer; 0 or a JIT code.
uint32_t jitCompileVariant(JitProgram *program, const uint32_t *tokens, uint32_t tokenBytes, uint32_t variant,
                           CodeBuffer *out);
JitRoutineGenerator *jitCreateFetchGenerator(JitContext *context, uint32_t variant);
JitRoutineGenerator *jitCreateOutputGenerator(JitContext *context, JitProgram *program, ShaderIoInfo *io,
                                              uint32_t variant);
