// The compiler context (client-owned, one per compiled shader) and the work
// record of one compile (taken from the arena, gone when the compile returns).
#pragma once

#include "compiler/core/cfg.h"
#include "compiler/core/const_expr.h"
#include "compiler/core/const_table.h"
#include "compiler/core/copy_table.h"
#include "compiler/core/defuse.h"
#include "compiler/core/expr_table.h"
#include "compiler/core/eu.h"
#include "compiler/core/free_list.h"
#include "compiler/core/il.h"
#include "compiler/core/operand_table.h"
#include "compiler/core/options.h"
#include "compiler/core/pool.h"
#include "compiler/core/value_graph.h"

// ---- Declaration slots -------------------------------------------------
struct ScIoComponent {
    USHORT flags; // SC_IOC_*; bits 10-15 the usage index
    UCHAR mark;   // marks of the linkage and packing steps; SC_IOS_RELATIVE
    UCHAR pad;
    ULONG usage;    // Direct3D usage numbering, the compiler's own codes above it, 55 none
    USHORT link[2]; // 0xFFFF none
    LONG hwNumber;  // hardware number; -1 in output slots after the reset
    LONG moveIndex; // encoded instruction that reads an input component
};

#define SC_IOC_PRESENT 0x1u
#define SC_IOC_LINK_MARKS 0xEu
#define SC_IOC_DECLARED 0x10u
#define SC_IOC_INTERPOLATED 0x20u
#define SC_IOC_CENTROID 0x40u
#define SC_IOC_PERSPECTIVE 0x100u
#define SC_IOC_PER_SAMPLE 0x200u
#define SC_IOC_USAGE_INDEX_SHIFT 10

#define SC_USAGE_POSITION 0u
#define SC_USAGE_POINT_SIZE 4u
#define SC_USAGE_TEXCOORD 5u
#define SC_USAGE_COLOR 10u
#define SC_USAGE_FOG 11u
#define SC_USAGE_DEPTH 12u
#define SC_USAGE_NONE 55u
#define SC_USAGE_SM4_VALUE 255u

struct ScIoSlot {
    ScIoComponent c[4]; // x, y, z, w
};

#define SC_INPUT_SLOTS 49
#define SC_OUTPUT_SLOTS 32

struct ScInputDeclBlock {
    USHORT inputSize; // written by the linkage steps
    UCHAR slotCount;  // 49
    UCHAR byte3;
    ULONGLONG mask;  // one bit per present slot
    UCHAR usedSlots; // fields of the linkage steps
    UCHAR specialSlot;
    USHORT registerCount;
    ULONG linkWords[2];
    ScIoSlot *slots[SC_INPUT_SLOTS];
    // Inputs a pixel variant adds or uses: DEPTH and FOG for the fog, usage
    // 37 for the colour input; 1 when present, and the slot.
    UCHAR depthPresent;
    UCHAR depthSlot;
    UCHAR fogPresent;
    UCHAR fogSlot;
    UCHAR colourInputPresent;
    UCHAR colourInputSlot;
    USHORT pad;
};

struct ScOutputDeclBlock {
    USHORT outputSize;
    UCHAR slotCount; // 32
    UCHAR byte3;
    ULONGLONG mask;
    UCHAR usedSlots;
    UCHAR specialSlot;
    USHORT registerCount;
    ULONG linkWords[2];
    ScIoSlot *slots[SC_OUTPUT_SLOTS];
    ULONG finalWord;
    // The point-size output a variant adds: 1 when present, and its slot.
    UCHAR pointSizePresent;
    UCHAR pointSizeSlot;
    USHORT pad;
};

// ---- Tables of the context and the work record --------------------------
// Constant-bank record (Direct3D 9: 4; SM4: 16 constant buffers and the
// immediate constant buffer; the seventeenth doubles as the resource
// information record of the driver constants).
#define SC_CONST_BANK_RANGES 16u
struct ScConstBank {
    ULONG flags; // bit 0 declared / set up, bit 2 mapped into the constant file
    USHORT firstRegister;
    USHORT count;
    ULONG usage;
    ULONG bankNumber;
    ULONG word4;
    // Ranges of 16 buffer registers placed in the constant file by the
    // constant-buffer scan: first buffer register and constant register.
    ULONG rangeCount;
    USHORT rangeStart[SC_CONST_BANK_RANGES];
    UCHAR rangeBase[SC_CONST_BANK_RANGES];
};
// The placed range of the bank holding buffer register reg, -1 none.
inline LONG scConstBankRange(const ScConstBank *bank, ULONG reg)
{
    for (ULONG k = 0; k < bank->rangeCount && k < SC_CONST_BANK_RANGES; ++k)
        if (reg >= bank->rangeStart[k] && reg - bank->rangeStart[k] < 16)
            return static_cast<LONG>(k);
    return -1;
}
#define SC_CONST_BANKS_D3D9 4
#define SC_CONST_BANKS_SM4 17

// Texture-fetch table entry, one per resource register.
struct ScTexFetchEntry {
    USHORT dimension;  // bits 0-3 dimension code, 4-7 sample count, 10, 12, 14 flags
    USHORT infoSlot;   // 0xFFFF until assigned
    USHORT sizeSlot;   // 0xFFFF until the declaration assigns it
    USHORT samplerUse; // bit n: sampler n used with the resource
    UCHAR field[2];
    USHORT pad;
};
#define SC_TEX_FETCH_ENTRIES 128

// Selector patterns of the three source slots (geometry shaders).
struct ScSwizzleSlotTable {
    UCHAR patterns[16][4];
    ULONG useCount[16];
    ULONG count;
};
struct ScSwizzlePatterns {
    ScSwizzleSlotTable slot[3];
};

// Index-table entries. Entry n of table A holds the IL arithmetic that
// computes a pixel shader's texture coordinate n from constants and
// interpolated inputs, captured before selection walking backwards from the
// fetch (so the last instruction comes first): word 0 non-zero while the
// entry is in use, word 1 the number of captured instructions, and the float
// constant registers they read (bit 0 valid, bits 1-4 components, bits 5-12
// register). A vertex variant computes the coordinate from them instead.
#define SC_CAPTURED_INSTRS 4
struct ScCapturedOperand {
    USHORT type;    // IL register type
    USHORT reg;     // IL register number
    USHORT slot;    // declaration slot of an input
    UCHAR modifier; // IL source modifier code
    UCHAR pad;
    UCHAR swizzle[4]; // component selectors
    ULONG imm[4];     // the values of an immediate
};
struct ScCapturedInstr {
    USHORT opcode; // IL opcode
    UCHAR writeMask;
    UCHAR sourceCount;
    USHORT destType;
    USHORT destReg;
    ScCapturedOperand src[3];
};
struct ScIndexEntry {
    ULONG words[4];
    ScCapturedInstr instrs[SC_CAPTURED_INSTRS];
    USHORT constants[4];
};
static_assert(sizeof(ScIndexEntry) == 392, "ScIndexEntry is what the client keeps of a compile");
#define SC_INDEX_ENTRIES 16

// Records of the growable lists (their meaning belongs to the passes that
// fill them).
struct ScArrayRecord {
    ULONG words[8];
};
// A constant-buffer location: buffer, register and component.
struct ScCbLocation {
    UCHAR buffer;
    UCHAR zero;
    USHORT reg;
    UCHAR component;
    UCHAR zero2;
};
static_assert(sizeof(ScCbLocation) == 6, "ScCbLocation is six bytes");
// A loop of the IL unrolling bounded, or started, by a constant-buffer value.
struct ScIndexChain {
    ULONG cbInitial; // the initial value lies in a constant buffer (initialAt)
    ULONG cbBound;   // the bound does (boundAt)
    ULONG initial;
    ULONG bound;
    ScCbLocation initialAt;
    ScCbLocation boundAt;
    IlInstr *step;       // the counter's IADD
    IlInstr *initMov;    // the MOV that sets the running index before the LOOP
    IlInstr *advance;    // the IADD of an immediate to the running index before the step
    IlInstr *firstMatch; // the first body instruction whose buffer read the index reaches
};
// A constant-buffer read indexed by a recorded loop's running index.
struct ScIndexMatch {
    ULONG buffer;
    ULONG reg;
    IlSource index; // the running index's operand
    ULONG chain;    // index of its ScIndexChain
};
// Indexable-temporary array of the indexed-register table.
struct ScIndexedArray {
    ULONG flags; // bit 3 allocatable
    ULONG key;   // compared with an instruction's indexedArray
    ULONG inUse;
    ULONG regCount;
    ULONG arrayNumber;
    ULONG base;
    ULONG baseColor;
};
struct ScGrowList {
    void *data; // client-allocated
    ULONG used;
    ULONG capacity;
};
#define SC_GROW_LIST_INITIAL 16

// Output declaration and linkage records of the allocator's output tables.
struct ScOutputDecl {
    ULONG flags; // bit 0 used, bit 7 linked
    ULONG words[12];
    ULONG linkIndex; // linked linkage record
};
struct ScLinkRecord {
    ULONG used; // nonzero: used
    ULONG word1;
    ULONG declIndex; // index of the declaration
    ULONG words[3];
};

// Output-move coalescing's map of output registers onto the input registers
// they pass through unchanged: one entry per output component (geometry
// shaders: entry 4 x register), indexed by the output register less the
// output base.
struct ScOutputInputEntry {
    ULONG handled; // the output register was examined
    ULONG inputReg;
    ULONG valid; // the output is inputReg
};
#define SC_OUTPUT_INPUT_ENTRIES 128u

// The work record's companion of an input-link entry.
struct ScLinkShadow {
    ULONG words[4];
};
#define SC_LINK_ENTRIES 32

// Work flags.
#define SC_WF_BLOCK_EMPTIED 0x2u
#define SC_WF_REBUILD_DEFUSE 0x4u
#define SC_WF_NO_RUN_MERGE 0x8u
#define SC_WF_SM4_OPERAND 0x20u
#define SC_WF_40 0x40u
#define SC_WF_BUILD_FOR_ALLOC 0x200u  // a def-use build for register allocation runs
#define SC_WF_NO_SPECIAL_MARKS 0x400u // reads of special writes are not marked
#define SC_WF_ALT_SCHEDULER 0x800u
#define SC_WF_TEXCOORD_OUTPUTS 0x1000u
#define SC_WF_DRIVER_CONSTANTS 0x2000u
#define SC_WF_RESET_CLEARED 0x37ECu // 0x4, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x1000, 0x2000

// Shader-feature bits (late switches).
#define SC_FEAT_FLOW 0x1u
#define SC_FEAT_SM4_LONG 0x2u
#define SC_FEAT_MANY_SAMPLES 0x4u
#define SC_FEAT_SINGLE_TEX 0x8u

// Register cursors after the reset.
#define SC_IL_TEMP_CURSOR_RESET 5247u
#define SC_SEL_CURSOR_RESET 5263u
#define SC_GUARD_PRED_CURSOR_RESET 2111u
#define SC_PRE_CURSOR_RESET 34815u
#define SC_EU_TEMP_CURSOR_RESET 23040u
#define SC_PRED_CURSOR_RESET 0x87FFu

struct IlOpcodeInfo;

#define SC_IF_DEPTH_MAX 64u
#define SC_INDEXABLE_ARRAYS 256u     // array numbers of DCL_INDEXABLE_TEMP
#define SC_INDEXABLE_REGISTERS 4096u // registers of all indexable arrays together
#define SC_ARRAY_MEMORY_MAX 4096u    // scratch-memory registers of the arrays kept in memory

// Instruction selection's state of one compile. Pool takes, register cursors
// and limits that fail inside an emission record their code here (the first
// one stays); selection returns it before any failure of its own, so a
// shortage is never reported as a malformed program.
struct ScSelection {
    HRESULT failure;          // S_OK, E_OUTOFMEMORY, E_NOTIMPL or E_UNEXPECTED
    ULONG freshTemps;         // fresh IL temporaries handed out
    // The second counter's temporaries handed to IL code once the fresh ones
    // ran out: [first, end) in IL-temporary numbering, end 0 while none.
    ULONG secondTempFirst, secondTempEnd;
    ULONG addressTemps;       // address temporaries taken for the instruction being selected
    ULONG relGroup;           // relative-addressing group counter
    EuInstr *returnList;      // return branches that must target the end of the program
    ULONG loopSlots;          // loop-counter blocks handed out
    ULONG linkTemps;          // link temporaries handed out
    ULONG loopDepth;          // current loop depth of the flow translators
    const IlOpcodeInfo *rows; // the opcode table of the compile (from the pass table)
    const ScClientConstants *clientConstants;
    ULONG gsInputCount;         // declared geometry inputs rounded up to 4; 0 until placed
    ULONG texCoordBudget;       // texture-coordinate budget of pixel shaders
    USHORT samplerUsage[16][4]; // sampler usage records of the pixel-input steps
    ULONG captureFailures;      // texture-coordinate captures that failed
    USHORT *inputUsageMap;      // 256 entries, taken on first need
    LONG tempRecord[5];         // per-instruction record of sources moved into temporaries
    ULONG inputArrayDeclared;   // the pixel-input array is in the array table
    ULONG function;             // function being selected
    IlInstr *current;           // IL instruction being selected (its firstEu role moves with insertions)
    ULONG primitiveIdWord;      // primitive-ID input: low byte 2 x index + 1 (or 1), next byte its register
    IlInstr *divideNode;        // the unsigned divide's working node, taken from the arena on first use
    // Open IFs: the branch over each IF part and its ELSE jump (null until
    // an ELSE arrives), innermost last.
    ULONG ifDepth;
    struct {
        EuInstr *branch;
        EuInstr *elseJump;
    } ifStack[SC_IF_DEPTH_MAX];
    ULONG constCompare; // the next IFC compares two float constants
    // Open loops (the loop depth above counts them, innermost last): each
    // head with its loop-constant register and its pending CONTINUE and
    // BREAK branches (chained through chainNext). An entry of a closed
    // inner loop keeps its head until the enclosing loop closes, so that
    // sibling loops link to each other.
    struct {
        EuInstr *head;
        ULONG constReg;
        EuInstr *continues;
        EuInstr *breaks;
    } loopStack[SC_IF_DEPTH_MAX];
    // Open switches: the pending case tests, the default branch, the
    // pending BREAKs and the case test the last CASE passed.
    ULONG switchDepth;
    struct {
        EuInstr *cases;
        EuInstr *defaultBranch;
        EuInstr *breaks;
        EuInstr *lastCase;
    } switchStack[SC_IF_DEPTH_MAX];
    EuInstr *calls;  // calls whose target (the callee's first instruction) is set at the end
    ULONG stackBias; // what the software call stack's address is counted from
    // Declared index ranges of the input (0) and output (1) blocks: the lowest
    // first register and the highest last register.
    UCHAR rangeLow[2];
    UCHAR rangeHigh[2];
    ULONG rangeDeclared[2];
    // Indexable temporaries: the arrays the scans found indexed at run time
    // (one bit per array number), the next array register, the registers
    // left for whole register arrays, the register arrays numbered and the
    // scratch-memory registers the arrays kept in memory take.
    ULONG dynamicIndexArrays[SC_INDEXABLE_ARRAYS / 32];
    ULONG arrayCursor;
    ULONG registerBudget;
    ULONG registerArrays;
    ULONG arrayMemory;
    // Pixel inputs read through an index: their copy in scratch memory (its
    // memory register, the registers it holds; 0 none).
    ULONG inputArrayBase;
    ULONG inputArraySize;
};

// Records a selection failure (the first one stays) and returns 0.
int scSelectionFail(ScContext *ctx, HRESULT hr);

#define SC_PATCH_LISTS 16
#define SC_PATCH_LIST_ENTRIES 256
struct ScPatchList {
    ULONG count;
    EuInstr *instrs[SC_PATCH_LIST_ENTRIES];
    ULONG positions[SC_PATCH_LIST_ENTRIES]; // written by the encoder
};

// A direct sample: a sample whose coordinates come straight from one
// interpolated input, which the hardware state can start before the shader
// runs. Samples with equal descriptors share one entry.
struct ScDirectSample {
    ULONG flags;  // SC_DS_*
    ULONG opcode; // EU texture word
    ULONG resource;
    ULONG sampler;
    ULONG usageIndex;
    ULONG usage;
    ULONG inputReg;
    ULONG coordCount; // 1-4
    ULONG slot;       // table index + 32
    ULONG swizzle[4];
    ULONG specialInput;
    ULONG offsets[3]; // u, v, w, unpacked
};
static_assert(sizeof(ScDirectSample) == 68, "ScDirectSample is seventeen 32-bit fields");
#define SC_DIRECT_SAMPLES 64u
#define SC_DIRECT_MEMBERS 16u
#define SC_DS_TEXCOORD 0x2u
#define SC_DS_PROJECTED 0x4u
#define SC_DS_CENTROID 0x8u
#define SC_DS_SIGN_EXPAND 0x40u
#define SC_DS_SPECIAL 0x80u
#define SC_DS_PER_SAMPLE 0x200u
#define SC_DS_GUARDED 0x400u

// The members of one direct-sample entry: for each, the first instruction
// of its translation and its sample instruction.
struct ScDirectSampleSlot {
    ULONG members; // 1-16
    IlInstr node;
    EuInstr *first[SC_DIRECT_MEMBERS];
    EuInstr *sample[SC_DIRECT_MEMBERS];
};

// Per-input records of the pre-selection rewrite that a direct sample of a
// special input marks used.
#define SC_SPECIAL_INPUTS 16u
struct ScSpecialInput {
    ULONG inUse;
    ULONG tableIndex;
};

// The sampling translators' state of one compile.
struct ScSampling {
    ULONG msLoad;     // an LD_MS is being translated
    IlSource pads[2]; // pending matrix pads, in order
    ULONG padCount;
    ScDirectSampleSlot slots[SC_DIRECT_SAMPLES];
    ScSpecialInput specialInputs[SC_SPECIAL_INPUTS];
};

#define SC_SPECIAL_CONST_MAPS 5u

struct ScWork {
    // Index tables (the context points at both).
    ScIndexEntry indexTableA[SC_INDEX_ENTRIES];
    ScIndexEntry indexTableB[SC_INDEX_ENTRIES];
    ScTexFetchEntry texFetch[SC_TEX_FETCH_ENTRIES];
    ScIoSlot inputs[SC_INPUT_SLOTS];
    ScIoSlot outputs[SC_OUTPUT_SLOTS];
    ScConstTable constTable;
    USHORT samplerFlags[8]; // bit 0 declared, per texture-coordinate usage index
    // Register-number cursors.
    ULONG ilTempCursor;
    ULONG ilTempBase;
    ULONG selCursor;
    ULONG guardPredCursor;
    ULONG preCursor;
    ULONG euTempCursor;
    ULONG predCursor;
    ULONG middlePredicates; // fresh predicates the middle passes took (they never wrap)
    ULONG secondTempCounter;
    // Flow counters.
    ULONG flowCounter;
    ULONG ifConvertBranches; // branches to if-convert
    ULONG flowWordOne;
    ULONG flowCounts[2];
    ULONG flowTable[64][4];
    ULONG workFlags;   // SC_WF_*
    UCHAR featureByte; // SC_FEAT_*
    UCHAR pad0[3];
    ULONG lateSwitches[5]; // read by the schedulers
    ULONG coalescedColor;
    ScOutputInputEntry *outputInputMap; // client memory; null until output moves are coalesced
    ULONG outputRemap;                  // some entry of the map is valid
    ULONG sm4Geometry;
    // What the front-end scan counts.
    ULONG declaredTemps;  // SM4 DCL_TEMPS
    ULONG pressure;       // estimated register pressure
    ULONG spareRegisters; // SM4: registers left beside the declared ones
    ULONG labelCount;     // 1 + the LABEL instructions
    // Def-use tables.
    ScDefUseSet defUse[SC_REG_CLASSES];
    LONG currentClass; // the class a routine given one has entered (ScClassScope)
    ULONG class0SetSize;
    void *sharedSets;    // client-allocated
    ScFreeList freeList; // predicated-override records
    // Group-id counters, one per class, restarted when the class is built
    // from empty (a single shared counter would wrap and merge unrelated groups).
    ULONG groupIds[SC_REG_CLASSES];
    // Call-graph order of the functions (callers first), filled by the
    // reaching-definitions walk for the solvers (client memory).
    LONG *functionOrder;
    ULONG functionOrderCount;
    // The held dominance analyses, per function (client memory; core/dominance.h).
    struct ScDominance *dominance;
    ULONG dominanceCount;
    // First fault found while the blocks or the tables were built: a
    // predecessor list that overflowed, group ids exhausted. The def-use build
    // fails with it.
    HRESULT buildFault;
    // Item counts of the partial-redundancy and copy problems (filled by
    // those passes with the blocks' sets).
    ULONG exprCount;
    ULONG copyCount;
    // Copy propagation's tables; the local one outlives the pass for the
    // output-move coalescing.
    ScCopyTable localCopies;
    ScCopyTable globalCopies;
    // The expression table of local CSE and partial-redundancy elimination.
    ScExprTable exprs;
    // Fresh numbers of the web renaming: temporary groups handed out so far
    // (shared with the other users of the range), renamed predicates.
    ULONG renameCounter;
    ULONG predRenameCounter;
    ULONG allOutputsRead; // every output counts as read at the end (geometry shaders of Direct3D 10)
    // Functions and call edges (client-allocated arrays).
    ScFunction *functions;
    ULONG functionCapacity;
    ScCallEdge *callEdges;
    ULONG callEdgeCount;
    ULONG callEdgeCapacity;
    LONG wordMinusOne;
    USHORT count16;
    USHORT pad1;
    ULONG word13;
    // Growable record lists (client-allocated).
    ScGrowList arrays;       // ScArrayRecord
    ScGrowList indexChains;  // ScIndexChain
    ScGrowList indexMatches; // ScIndexMatch
    ScGrowList indexedRegs;  // ScIndexedArray
    void *opcodeLists;       // per-opcode list table
    ULONG opcodeListCount;
    ULONG opcodeListCapacity;
    LONG internalConstMap[16];
    // Lists and words of the later passes.
    EuInstr *stackAccesses; // ITMS/ITML needing the software-stack offset
    ULONG loopPresent;
    ULONG loopIntact;
    ULONG breakTargetsSaved; // BREAKs keep their targets in savedBreak; the block split restores them
    void *euFirstStorage;    // first storage block of the EU pool
    // The compile's token stream (the client's, valid for the compile) and
    // the SM4 immediate constant buffer inside it.
    const ULONG *tokens;
    ULONG tokenCount;
    const ULONG *icbData;
    ULONG icbVectorCount;
    // The compile's pass table (set by the compile for its steps): the scan
    // and selection reach the middle passes' IL routines through it.
    const struct ScPassTable *passes;
    ULONG lowestRecursionDepth; // smallest call depth of a recursive function, all ones when none
    // Operand legalisation's table of loaded operands (entries client-allocated).
    ScConstLoadCache constLoads;
    // The special-constant maps of the Direct3D 9 definitions (2.0, 4.0, 8.0,
    // 1.0, 3.0): 256 register bits, then per register its component bits.
    UCHAR *specialConstMaps[SC_SPECIAL_CONST_MAPS];
    // Side lists of the rewrites after allocation, chained through chainNext:
    // the address-setter saves and reloads, the SM4 reads of relatively
    // addressed inputs and of indexable arrays; the switch that asks for the
    // reloads and the output slots' component-used bits kept aside.
    ULONG reloadSwitch;
    EuInstr *saveList;
    EuInstr *specialWrites; // the scratch stores and loads of the spill code
    EuInstr *relativeInputs;
    EuInstr *relativeArrays;
    UCHAR outputUsedBits[SC_OUTPUT_SLOTS];
    // The OpenGL client's patch lists: instructions whose code positions the
    // encoder records for the client's later patches.
    ScPatchList patchLists[SC_PATCH_LISTS];
    // The operands' webs while the encoder runs (null otherwise).
    const struct ScWebIndex *webIndex;
    // One record per input-link entry that moves with it when the pixel
    // inputs are ordered.
    ScLinkShadow linkShadows[SC_LINK_ENTRIES];
    // Input slots the pixel-input order left to the slot-order catch-all.
    ULONG unorderedInputs;
    // Sparse constant propagation's register variables, 32 buckets by register.
    ScScpVar *scpVars[SC_SCP_BUCKETS];
    ULONG scpVarCount;
    struct ScScpState *scp; // the propagation's pools, cells and worklists while it runs
    // Constant slots whose value the application supplies at run time (one
    // bit per slot of the search groups), and the dot-product accumulator of
    // instruction folding.
    ULONG constRuntimeMask[SC_CONST_SEARCH_GROUPS][2];
    ScDotAccumulator dotAccumulator;
    ScSelection isel;
    ScSampling sampling;
};

// Input-link record: one per interpolated input the previous stage's linkage
// must feed.
struct ScInputLink {
    UCHAR flags; // SC_LINK_*
    UCHAR pad[3];
    ULONG word1;
    ULONG stage;
    ULONG word3;
    ULONG usageIndex;
    ULONG usage;
    ULONG declSlot; // declaration slot the entry names
    ULONG backRef;  // link record whose third word holds the entry's position (flag bit 7)
    ULONG words[9];
};
static_assert(sizeof(ScInputLink) == 68, "ScInputLink is seventeen 32-bit words");
#define SC_LINK_POSITION_FACE 0x20u
#define SC_LINK_TEXTURE_PATCHES 0x40u
#define SC_LINK_ANY_USAGE 0x80u

// What the encoder records besides the words: the instruction count, the
// entry position, the texture counts and the resource indices used, the
// pass-through mark of one-instruction vertex shaders, the next-use map and
// the places of the special input and output usages.
#define SC_ENTRY_UNSET (-4)
#define SC_USAGE_PLACES 36         // usage codes 0-35
#define SC_INDEXED_USAGE_PLACES 16 // usage 32, by its usage index
struct ScEncodeTables {
    ULONG instructionCount;
    LONG entryPosition; // SC_ENTRY_UNSET until the return sets it
    ULONG textureCount;
    ULONG textureLoadCount;
    ULONG resourceMask[4]; // 128 resource indices
    ULONG passThrough;
    LONG *nextUse; // client memory, one word per instruction (four in vector mode)
    ULONG nextUseCount;
    // (component x 2 + 1) | slot << 8 per usage code, 0 none; flag bit 0 |
    // slot << 8 for the marked usages.
    USHORT inputPlaces[SC_USAGE_PLACES];
    USHORT indexedInputPlaces[SC_INDEXED_USAGE_PLACES];
    USHORT outputPlaces[SC_USAGE_PLACES];
    USHORT nextInputSlot;     // reset to 1 by the driver-constant reservation
    ULONG saveBase;           // memory offset of the software stack, added to its accesses
    ULONG saveCounter;        // scratch slots of the address-setter saves handed out
    ULONG firstRelativeInput; // first input slot that SM4 reads address relatively
    USHORT pad;
};

// A literal-table register: four values the client may patch in the code
// later. The encoder keeps per component the list of the instructions that
// load it (in code order, linked through chainNext; one list in scalar mode,
// component 0), and with the next-use map the position of the first.
struct ScLiteral {
    ULONG values[4];
    ULONG whole; // 1: loaded as a whole register by one move
    ULONG mask;  // components the record holds (vector mode)
    EuInstr *uses[4];
    EuInstr *lastUse[4];
    LONG firstUse[4]; // -1 none
};

// ---- The context -------------------------------------------------------
// Shader flags.
#define SC_SF_GEOMETRY 0x1u
#define SC_SF_SOFT_STACK 0x4u
#define SC_SF_INPUTS_RELATIVE 0x40u  // the extra input of register mapping
#define SC_SF_OUTPUTS_RELATIVE 0x80u // exactly one discard (Direct3D 10)
#define SC_SF_INDEXED_ARRAYS 0x100u // set by register allocation
#define SC_SF_RESET_CLEARED 0xDEu   // bits 1-4, 6 and 7

// Declaration flags the scan sets: inputs read through an index (on the
// second index too), outputs (or other registers) written through one.
#define SC_DECL_INPUTS_RELATIVE 0x40u
#define SC_DECL_OUTPUTS_RELATIVE 0x80u
#define SC_DECL_INPUTS_RELATIVE_SECOND 0x200u
// Component mark: a vertex input an indexed read may reach.
#define SC_IOS_RELATIVE 0x1u

#define SC_CLIENT_WORDS 7

struct ScContext {
    ScOptions *options;
    ULONG version; // kind << 16 | major << 8 | minor
    ULONG declFlags;
    ULONG gsPrimitiveInfo;
    // The constant-buffer bounds of three chained loops whose running index
    // indexes buffer reads (the IL unrolling's report): 0 or 3 entries.
    ScCbLocation dynamicIndexLoads[3];
    ULONG dynamicIndexCount;
    // Constant bookkeeping.
    ULONG constantsInUse;
    ULONG constRegsTaken;
    ScConstTable *constTable; // the work record's table during a compile
    LONG boolConstMap[16];
    LONG intConstMap[16];
    LONG icbConstMap[16];
    USHORT *samplerFlagsCopy; // client's copy after a successful compile
    ScConstBank *constBanks;  // client-allocated, kept for the client
    ULONG constBankCount;
    ULONG clientWords[SC_CLIENT_WORDS]; // kept across the reset; [5] asks for IFALL padding
    // Texture fetches.
    UCHAR texFetchCount;
    UCHAR msResourceCount;
    UCHAR nextResourceSlot;
    UCHAR samplingBytes[3];
    USHORT samplingField;
    ScTexFetchEntry *texFetch;
    ULONG samplingWords[16];
    ScInputDeclBlock inputs;
    ScOutputDeclBlock outputs;
    // Counters and results.
    UCHAR inputSizeScale; // 1 after the reset
    UCHAR byte11;
    USHORT tempRegCount; // set by register allocation
    USHORT constantsUsed;
    UCHAR threadCount;
    UCHAR byte11b;
    ScShaderOutput *output;
    ULONG word11;
    ScArena *arena;
    ScSizeCounts sizeCounts;
    ScPool ilPool;     // IlInstr
    ScPool euPool;     // EuInstr
    ULONG shaderFlags; // SC_SF_*
    IlInstr *ilHead;
    ULONG euCount;
    ULONG functionCount;
    LONG colorPatchIndex; // -1 after the reset; -4 no patch point; the output register until allocation
    EuInstr *colorPatchInstr;
    LONG colorPatchConst;   // constant register whose y holds 255.0, -1 none
    ULONG colorPatchOutput; // the output register a colour fix-up writes
    ScSwizzlePatterns *swizzlePatterns; // geometry shaders only; client-allocated
    ScWork *work;
    ScIndexEntry *indexTableA;
    ScIndexEntry *indexTableB;
    USHORT indexCountA;
    USHORT pad2;
    ULONG indexCountB;
    ULONG preselWords[6];
    ULONG samplerTypes[16];
    ULONG iselArea[32];
    const void *dfProblems;
    ULONG wordEnd;
    // Results of the back end.
    ULONG predicateCount;
    ULONG spillSlots;
    UCHAR arrayHighMark; // highest colour of the indexed-register arrays
    UCHAR pad5[3];
    ULONG scratchRegMark; // next free register of the spill copies, 0 none
    USHORT levelTotal;
    USHORT pad3;
    ULONG maxBlockNodes;   // largest node count of a scheduled block
    ULONG maxLevelFetches; // largest fetch count of one texture level in the compile
    ULONG *relocs;         // branch relocations, two words each
    ULONG relocCount;
    ULONG relocCapacity;
    ULONG mainEndWord;
    ScOutputDecl *outputDecls;
    ULONG outputDeclCount;
    ScLinkRecord *linkRecords;
    ULONG linkRecordCount;
    ULONG outputTablesOwned; // the two tables above are the client's compacted copies
    ULONG pointSizeWritten;
    ULONG clipVertexWritten;
    // Driver-constant reservation.
    // Starts of the resource sizes, of the second copy of that start (the
    // register-file base), of the sample counts and of the sample positions.
    UCHAR driverConstBase[4];
    UCHAR pad4[4];
    ULONG rasterizerSlot;
    // Input links (client-allocated) and the words the replication test reads.
    ScInputLink *inputLinks;
    ULONG inputLinkCount;
    ULONG replicationCount;    // read by the replicated-variant patch as well
    ULONG replicationBlockers; // counted by instruction selection
    ScEncodeTables encodeTables;
    // The literal table (client-allocated) that operands of kind 32 name by
    // their index.
    ScLiteral *literals;
    ULONG literalCount;
    // Run-time constant expressions recorded by instruction folding (client
    // memory, grown by 32 records; released with the work record).
    ScConstExpr *constExprs;
    ULONG constExprCount;
    ULONG constExprCapacity;
    // Sampling and kill (reset every compile): the flags word, the
    // direct-sample table, the resource bit sets (128 resources each) and
    // the information-slot counter of the resource queries.
    ULONG flagsWord; // SC_CF_*
    ULONG directSampleCount;
    ScDirectSample directSamples[SC_DIRECT_SAMPLES];
    ULONG sampledResources[4];
    ULONG volumeResources[4];
    ULONG cubeArrayResources[4];
    ULONG queriedResources[4];
    ULONG sampleQueryResources[4];
    USHORT infoSlotCounter;
    USHORT pad6;
    // Draw-time variants: the stage options the client sets for the bound
    // stage (SC_STAGE_*), and the three results of the last variant key that
    // asked for a variant (read by the patcher).
    UCHAR stageOptions;
    UCHAR pad7[3];
    ULONG patchMask;
    ULONG extraCount;       // driver-constant descriptors the handlers may register
    ULONG instructionBound; // the base's instruction count plus every patch's estimate
};
#define SC_STAGE_NO_CLIP_PLANES 0x2u // user clip planes do not apply to this stage
#define SC_STAGE_PASS_THROUGH 0x8u   // the geometry stage only passes its vertices on
#define SC_CF_DEPTH 0x1u
#define SC_CF_TEXKILL 0x2u
#define SC_CF_DISCARD 0x4u
#define SC_CF_VOLUME_LOAD 0x20000u
#define SC_CF_VOLUME 0x40000u
#define SC_CF_CUBE_ARRAY 0x80000u

inline bool scIsGeometry(const ScContext *ctx)
{
    return (ctx->shaderFlags & SC_SF_GEOMETRY) != 0;
}
inline ULONG scShaderKind(const ScContext *ctx)
{
    return ctx->version >> 16;
}
inline bool scIsPixel(const ScContext *ctx)
{
    return scShaderKind(ctx) == SC_KIND_PIXEL;
}
inline bool scIsVertex(const ScContext *ctx)
{
    return scShaderKind(ctx) == SC_KIND_VERTEX;
}
inline bool scIsSm4(const ScContext *ctx)
{
    return ((ctx->version >> 8) & 0xFF) >= 4;
}
// A Direct3D 9 vertex shader 3.0: its inputs and outputs are addressed
// through the address register by slot.
inline bool scIoAddressedBySlot(const ScContext *ctx)
{
    return scIsVertex(ctx) && (ctx->version & 0xFFFF) >= 0x300 && !scIsSm4(ctx);
}

// ---- The client's compiled-shader record -------------------------------
// Declaration blocks as the client reads them: vertex shaders the output
// block at word 0; pixel shaders the input block at word 0 and the output
// block after it; geometry shaders the output block at word 2.
// A value of a variant's code that the draw state refreshes: count
// consecutive MOVIMM words from codeIndex on hold it in their low words.
struct ScDriverConstant {
    ULONG kind;      // SC_DC_* of the shader kind
    ULONG codeIndex; // first instruction word holding a value
    ULONG count;     // values in consecutive words
    ULONG changed;   // moved in the running handler; 0 outside one
    ULONG selector;  // plane, stage or constant register, by kind
    ULONG option;    // column (kind 128) or signed conversion (kind 16)
};
static_assert(sizeof(ScDriverConstant) == 24, "ScDriverConstant is six 32-bit words");

#define SC_VERTEX_KEY_WORDS 23
#define SC_GEOMETRY_KEY_WORDS 13
#define SC_PIXEL_KEY_WORDS 33
#define SC_DECL_AREA_WORDS ((sizeof(ScInputDeclBlock) + sizeof(ScOutputDeclBlock)) / 4 + 4)

struct ScShaderOutput {
    ScContext *context;
    ULONG *code;
    ULONG codeSize; // bytes
    ULONG inputSize;
    ULONG outputSize;
    ULONG tempRegisters;
    ULONG declArea[SC_DECL_AREA_WORDS];
    ULONG replicationEligible;
    ULONG clipCullWritten; // a clip or cull distance is declared as an output
    // What a variant adds (variant 0 keeps all of it 0): the driver-constant
    // descriptors of its code, whether a clip-distance output was added, the
    // keys that made it, and what its pixel inputs became.
    ULONG driverConstCount;
    ScDriverConstant *driverConsts;
    ULONG clipOutputsAdded;
    ULONG vertexKey[SC_VERTEX_KEY_WORDS];
    ULONG geometryKey[SC_GEOMETRY_KEY_WORDS];
    ULONG pixelKey[SC_PIXEL_KEY_WORDS];
    ULONG replication;        // pixels per thread / 2 of a replicated variant
    ULONG convertedLinks;     // bit k: input link k is converted by the variant's code
    ULONG addedInputRegisters; // input registers the variant adds
    ULONG addedInputs;         // input components the handlers added (steps of 4)
    ULONG firstAddedInput;     // register number at which they were added
    ULONG prologueInput;       // a handler added an input register before the code
    ULONG faceInput;           // the face test reads the face input
};

ScInputDeclBlock *scOutputInputBlock(ScShaderOutput *out, ULONG kind);
ScOutputDeclBlock *scOutputOutputBlock(ScShaderOutput *out, ULONG kind);

// ---- Operations --------------------------------------------------------
// Masks the client's option words in place (every compile does, so repeated
// masking is idempotent).
void scMaskOptionWords(ScOptions *options);
// The first element counts of a compile's pools, from the arena estimate:
// the work record takes its pools with them, and the arena is sized to hold
// them in its first block.
struct ScPoolPlan {
    ULONG ilNodes;
    ULONG euNodes;
    ULONG defs[SC_REG_CLASSES];
    ULONG uses[SC_REG_CLASSES];
    ULONG webs[SC_REG_CLASSES];
};
void scPlanPools(const ScSizeCounts *counts, ScPoolPlan *plan);
HRESULT scCreateWorkRecord(ScContext *ctx);
HRESULT scResetContext(ScContext *ctx, ScOptions *options);
