// The client's side of a compile: its options record with the memory
// callbacks, the argument record of one compile and the record pool that
// receives the per-slot interface records.
#pragma once

#include <ntdef.h>
#include <stddef.h>

// Every block the compiler asks for carries this tag; its four bytes in
// memory order are "DQx1".
#define SC_ALLOC_TAG 0x31785144u

// Client memory callbacks: the compiler's only contact with its host.
// allocate returns 0 on success (the block is not zeroed), nonzero on failure.
typedef LONG (*ScAllocFn)(ULONG size, ULONG tag, void **block);
typedef void (*ScFreeFn)(void *block);
// grow enlarges *array (whose capacity is *capacity elements of elementSize
// bytes) by step elements, keeping its contents; 0 on success.
typedef LONG (*ScGrowFn)(void **array, ULONG *capacity, ULONG step, ULONG elementSize);

// The client's record pool for the per-slot interface records. The pool and
// its lock belong to the client; the compiler takes and returns records only
// through the operations it carries (the pool chooses its own allocator by
// element size). lock may be null: the operations then run unlocked.
struct ScRecordPool {
    void *pool;
    void *lock;
    void *(*take)(void *pool);
    void (*give)(void *pool, void *record);
    void (*acquire)(void *lock);
    void (*release)(void *lock);
};

// Client codes.
#define SC_CLIENT_D3D9 0x90000u
#define SC_CLIENT_D3D10 0xA0000u
#define SC_CLIENT_OPENGL 0x40000u

struct ScOptions {
    ULONG interfaceLevel;    // 9 from Direct3D 9; the runtime's level (<= 11) from Direct3D 10
    ULONG clientCode;        // SC_CLIENT_*
    ULONG psFloatConstCount; // a pixel DEF at or above it is rejected
    ULONG psBoolConstCount;  // the same for DEFB
    ULONG psIntConstCount;   // the same for DEFI
    ULONG vsFloatConstCount; // vertex shaders
    ULONG vsBoolConstCount;
    ULONG vsIntConstCount;
    ULONG gsFloatConstCount; // geometry shaders
    ULONG psConstBankSwitch; // nonzero: pixel-shader constant-bank preparation
    UCHAR featureByte;       // bit 0 replication test, bit 1 sample-component trimming, more for variants
    UCHAR reserved0[3];
    ScAllocFn allocate;
    ScFreeFn free;
    ScGrowFn grow;
    ULONG optL;         // low option word ("QxDW_Compiler_Opt_L"), masked in place by every compile
    ULONG optH;         // high option word ("QxDW_Compiler_Opt_H")
    ULONG chipCode;     // 13, 14 or 16
    ULONG chipFeatures; // chip feature word
    ULONG reserved1;
    ULONG shaderNumberLimit; // "QxGDW_Turnoff_OPT_From_Shader_NO", carried for the client
    UCHAR clientFlags;       // application-dependent bits
    UCHAR reserved2[3];
    ScRecordPool *recordPool;   // receives the per-slot interface records; null: allocate callback
    ULONG inputIndexRanges[32]; // first input register of each input index range, in order
    ULONG inputIndexRangeCount; // cleared at the start of every compile
    ULONG linkageTable;         // 0: no output linkage tables are kept
    ULONG linkageCount;         // inputs 32 .. 32 + count are named through linkage entries
};
static_assert(sizeof(void *) != 4 || sizeof(ScOptions) == 228, "ScOptions layout");

// One compile's arguments: filled by the client, never written by the compiler.
struct ScClientConstants {
    ULONG count;
    const ULONG *registers; // count constant-register numbers
    const ULONG *values;    // count groups of four 32-bit values
};

struct ScShaderOutput;

struct ScCompileArgs {
    ScOptions *options;
    const ULONG *tokens; // version token first
    ULONG tokenCount;    // stream length in tokens
    ULONG reserved0;
    ULONG fixupRequest; // nonzero: output fix-up of vertex and geometry shaders
    ULONG fixupValue;
    ScShaderOutput *output; // zeroed by the client
    ULONG reserved1;
    USHORT *inputUsageOut;  // two words ORed with the declared input usages, or null
    USHORT *outputUsageOut; // the same for outputs
    const ScClientConstants *clientConstants;
};
static_assert(sizeof(void *) != 4 || sizeof(ScCompileArgs) == 44, "ScCompileArgs is eleven 32-bit fields");
