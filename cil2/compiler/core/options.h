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
    ULONG psInputLimit;      // pixel-shader input limit; nonzero turns on the input preparation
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

// Bits of the low option word (L) the compile tests, named by what they turn on.
#define SC_OPT_L_RENAME_WEBS 0x4u       // web renaming; cleared for good by the late switches
#define SC_OPT_L_REDUNDANCY 0x8u        // partial-redundancy elimination
#define SC_OPT_L_DEAD_CODE 0x10u        // dead-code elimination (clear: unused load components are trimmed)
#define SC_OPT_L_COALESCE_OUTPUTS 0x20u // output-move coalescing
#define SC_OPT_L_LOCAL_CSE 0x40u        // local common subexpressions
#define SC_OPT_L_GLOBAL_COPY_PROP 0x80u // global copy propagation
#define SC_OPT_L_SWIZZLE_PASS 0x100u    // the IL swizzle pass
#define SC_OPT_L_DOT_PRODUCTS 0x200u    // IL dot-product factoring and the EU rearrangement
#define SC_OPT_L_MERGE_RUNS 0x800u      // component-run merging
#define SC_OPT_L_SPECIAL_CONSTANTS 0x1000u    // special-constant search and use
#define SC_OPT_L_IMMEDIATES 0x2000u           // immediates to constant slots
#define SC_OPT_L_LEGALIZE_INPUTS 0x8000u      // input-operand legalisation
#define SC_OPT_L_REMOVE_LOOPS 0x40000u        // loop-construct removal
#define SC_OPT_L_INLINING 0x100000u           // inlining of subroutines
#define SC_OPT_L_TAIL_CALLS 0x200000u         // tail calls to jumps
#define SC_OPT_L_MATERIALIZE_INDUCTIONS 0x400000u // strength reduction gives derived values registers
#define SC_OPT_L_STRENGTH_REDUCTION 0x800000u // loop strength reduction
#define SC_OPT_L_OPTIMIZE_BRANCHES 0x1000000u // branch optimisation
#define SC_OPT_L_COLOR_PATCH 0x4000000u       // colour patch point
#define SC_OPT_L_CHIP13 0x8000000u            // set for chip 13
// Bits of the high option word (H).
#define SC_OPT_H_OPENGL_OFF 0x40u          // cleared for the OpenGL client
#define SC_OPT_H_LOOP_BRANCHES 0x20u       // loop-branch optimisation of geometry shaders
#define SC_OPT_H_SPARSE_CONST_PROP 0x200u  // sparse constant propagation
#define SC_OPT_H_NO_CONST_REMAT 0x400u     // constant computations stay where they are
#define SC_OPT_H_LOOP_TESTS 0x1000u        // loop tests compare a derived induction value
#define SC_OPT_H_FUSE_COMPARE 0x8000u      // compare-and-move fusion
#define SC_OPT_H_FUSE_MUL_ADD 0x10000u     // multiply-add fusion
#define SC_OPT_H_ALT_SCHEDULER 0x4000000u  // the alternative scheduler (not geometry shaders)
#define SC_OPT_H_LAST_USES 0x8000000u      // IL last uses
#define SC_OPT_H_FOLD_DIV_SQRT 0x10000000u // IL division and square-root folding
// Every compile masks the words to what this driver runs; chips 13 and 14
// also lose the scheduler bits.
#define SC_OPT_L_DRIVER_MASK 0x32DA2FFEu
#define SC_OPT_H_DRIVER_MASK 0x37FEDB44u
#define SC_OPT_H_CHIP13_14_CLEARED 0x06000000u

// Masks of the chip feature word the compile tests.
#define SC_CHIP_DOT_MODIFIERS 0x300u      // dot-product source modifiers need legalising
#define SC_CHIP_PREDICATE_SPLITS 0x30300u // predicated moves and packed predicate writes are split
#define SC_CHIP_SWIZZLED_MOVES 0x3030000u // swizzled move sources are copied

// Bits of the client's feature byte.
#define SC_FEATURE_REPLICATION 0x1u  // the replication test of the output stage
#define SC_FEATURE_TRIM_SAMPLES 0x2u // sample-component trimming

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
