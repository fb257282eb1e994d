// What the variant patcher and its patch handlers share: the patch state of
// one build, the checked writer of the work code, the relocation-list and
// driver-constant bookkeeping, register relocation and the opcode
// classifier. Private to the variant area.
//
// Every word a handler writes goes through scEmit or scInsertAt, which check
// the room the key's bound gave the work buffer: a handler that would write
// past it fails the build (E_FAIL) and nothing lands outside the buffer.
#pragma once

#include "compiler/core/const_table.h"
#include "compiler/variant/machine_word.h"
#include "compiler/variant/variant.h"

// The texture-fetch entry flag the key sets for the load-address patch.
#define SC_TEX_FETCH_LOAD_ADDRESS 0x1000u

// Relocation records: {branch index, target index}; the moved marks.
#define SC_RELOC_BRANCH_MOVED 0x80000000u
#define SC_RELOC_TARGET_MOVED 0x40000000u
#define SC_RELOC_WHOLE 0x80000000u // the branch holds its whole offset in its low word
#define SC_RELOC_INDEX_MASK 0x3FFFFFFFu

struct ScPatchState {
    ULONG count;          // instruction words in the work code
    ULONG inputRegs;      // input block registers / 4
    ULONG outputRegs;     // output block registers / 4
    ULONG temps;          // temporary registers / 4
    ULONG highestOutput;  // highest register number of a declared output component
    ULONG nextClipOutput; // register of the next clip-distance output, 0 before the first
    ULONG addedInputs;    // input components added by handlers (steps of 4)
    ULONG firstAddedInput;
    ULONG prologue;   // a handler added an input register
    ULONG inputShift; // chip 14: the shift of inserted input registers and its first register
    ULONG inputShiftBase;
    ULONG faceInput;
    ULONG *relocs; // two words per record, this build's own copy
    ULONG relocCount;
    LONG colourIndex; // colour patch-point instruction, -1 none
    ULONG colourReg;
    ULONG bound;
    ULONG mask;
    ULONG extra;
    EuWord *copyArea; // the lower half of the work buffer
    EuWord *code;     // the work code
    ULONG room;       // words each half holds
    HRESULT fault;    // the first failure of a write, S_OK until then
};

struct ScPatchCall {
    ScVariantState *state;
    ScContext *ctx;
    ScPatchState *ps;
    ULONG bit;
    ScShaderOutput *variant() const { return state->variantOutput; }
    bool whole() const { return (ctx->shaderFlags & SC_SF_GEOMETRY) != 0; }
};

typedef HRESULT (*ScPatchHandler)(const ScPatchCall &call);

// ---- Checked writes of the work code ---------------------------------------
// Appends a word; false (and the state's fault set) when the room is used up.
bool scEmit(ScPatchState *ps, EuWord w);
bool scEmitWords(ScPatchState *ps, const EuWord *words, ULONG n);
// Opens n words at index at (moving the words from there up); false when
// the room does not allow it. Relocations and descriptors are not moved.
bool scInsertAt(ScPatchState *ps, ULONG at, ULONG n);

// ---- Relocation list and descriptors ---------------------------------------
HRESULT scCopyRelocations(ScContext *ctx, ScPatchState *ps, ULONG spare);
void scClearMoveMarks(ScPatchState *ps, ScShaderOutput *variant);
// Unmoved references to old (branch, target, descriptor) take new and are
// marked moved for the rest of the handler.
void scRenameInstrIndex(ScPatchState *ps, ULONG oldIndex, ScShaderOutput *variant, ULONG newIndex);
// Every branch, target and descriptor index moves by delta (a prologue).
void scShiftInstrIndexes(ScPatchState *ps, ScShaderOutput *variant, ULONG delta);
// Writes every branch's offset into the code: S_OK, or E_FAIL for an
// offset the 18-bit field cannot hold.
HRESULT scApplyRelocations(EuWord *code, const ScPatchState *ps);
// Registers a driver constant of the variant; E_FAIL past the key's count.
HRESULT scAddDriverConstant(const ScPatchCall &call, ULONG kind, ULONG index, ULONG count, ULONG selector,
                            ULONG option);

// Rebuilds the work code through the copy area: emit is called once per
// word of the old code (its index and the word) and once more at the end
// (index SC_REBUILD_END), and writes whatever takes its place. References to
// the word (branches, targets, descriptors, the colour patch index) land on
// *landing, which starts at the first word written for it.
#define SC_REBUILD_END 0xFFFFFFFFu
typedef HRESULT (*ScRebuildFn)(const ScPatchCall &call, void *cookie, ULONG index, EuWord w, ULONG *landing);
HRESULT scRebuildCode(const ScPatchCall &call, ScRebuildFn emit, void *cookie);
// Moves the words written from 'from' on to the front of the code (a
// prologue written at the end), shifting every recorded index.
HRESULT scMoveTailToFront(const ScPatchCall &call, ULONG from);

// The fog values of the key word 0 for the state's sources, as the fog
// descriptor holds them: their count (0 when the key needs none or a source
// is missing), at most max.
ULONG scFogValues(const ScVariantState *state, ULONG key0, ULONG *values, ULONG max);

// ---- Rewrites of a code range ----------------------------------------------
// Adds delta to every temporary register field in [low, high] of the words
// [first, end); E_FAIL when a register would leave its field.
HRESULT euRelocateRegisters(EuWord *first, EuWord *end, ULONG low, ULONG high, LONG delta, bool whole);
// Adds to every temporary register field the delta of the first range that
// holds it.
HRESULT euRemapRegisterRanges(EuWord *first, EuWord *end, const ULONG *starts, const ULONG *ends,
                              const LONG *deltas, ULONG ranges, bool whole);
// The same on 'copies' consecutive copies of 'words' words: copy j moves
// range r by deltas[r] + j x steps[r].
HRESULT euRemapRegisterCopies(EuWord *first, ULONG words, ULONG copies, const ULONG *starts,
                              const ULONG *ends, const LONG *deltas, const LONG *steps, ULONG ranges,
                              bool whole);
// One past the highest temporary register any field of [first, end) names.
ULONG euTempRegisterEnd(EuWord *first, EuWord *end, bool whole);
// Every read of constant register r component c through source 0 becomes a
// MOVIMM of the value into the same destination.
void euInlineConstant(EuWord *first, EuWord *end, ULONG reg, ULONG component, ULONG value);
// Moves declared output registers at or above threshold by delta.
void scInputRegShift(ScContext *ctx, ULONG threshold, ULONG delta);

// ---- Opcode classifier -----------------------------------------------------
ULONG cilMatchOpcodePattern(ULONG number);
ULONG euOpcodeWordFromNumber(ULONG number);

// ---- Declarations ----------------------------------------------------------
inline ULONG scMajorVersion(const ScContext *ctx)
{
    return (ctx->version >> 8) & 0xFFu;
}
// The constant table the compile hands its client holds the used groups (at
// most the searched ones) and, below model 4, the three further files after
// them: reads stay inside it.
inline ULONG scClientUsedConstGroups(const ScContext *ctx)
{
    const ULONG used = (ctx->constantsUsed + 15u) / 16u;
    return used < SC_CONST_SEARCH_GROUPS ? used : SC_CONST_SEARCH_GROUPS;
}
inline ULONG scClientConstGroups(const ScContext *ctx)
{
    return scClientUsedConstGroups(ctx) + (scIsSm4(ctx) ? 0 : SC_CONST_D3D9_EXTRA_COUNT);
}
// The compile marks every input component the code reads as present.
inline bool scIoComponentLive(const ScIoComponent &c)
{
    return (c.flags & SC_IOC_PRESENT) != 0;
}
#define SC_NO_MOVE 0xFFFFu
inline ULONG scMoveIndexOf(const ScIoComponent &c)
{
    return static_cast<ULONG>(c.moveIndex) & 0xFFFFu;
}
// State bits of an input component that the input remap writes.
#define SC_IOS_NEEDS_MOVE 0x2u
#define SC_IOS_VISITED 0x4u

#define SC_NOT_PROJECTED 0xFFFFFFFFu
// The component by which a projected texture coordinate of a shader below
// 1.4 is divided, or SC_NOT_PROJECTED.
ULONG scProjectedComponent(const ULONG *pixelKey, ULONG usageIndex);
const ScOutputDeclBlock *scPreviousStageOutputs(const ScVariantState *state);
// The previous stage's outputs by (usage, usage index), built once per key:
// for every pair a slot declares, the declared components of the first slot
// that declares it. Pairs of the low usages and indexes sit in a table of
// nibbles (0: no slot), the others in a list in slot order.
#define SC_PREV_SMALL_USAGES 16u
struct ScPreviousOutputs {
    const ScOutputDeclBlock *block;
    ULONG small[SC_PREV_SMALL_USAGES][2];
    ULONG count;
    struct Entry {
        ULONG usage;
        ULONG usageIndex;
        LONG present;
    } entries[SC_OUTPUT_SLOTS * 4];
};
void scIndexPreviousOutputs(const ScOutputDeclBlock *prev, ScPreviousOutputs *index);
bool scInputComponentMatches(const ScVariantState *state, const ScContext *ctx, const ScPreviousOutputs &prev,
                             const ScIoComponent &in, ULONG c);

// A free output slot of the context's output block: the first without a
// declared component, given a record from the pool when it has none. -1 and
// E_OUTOFMEMORY in *hr when the pool gives nothing, -1 and E_FAIL when no
// slot is free.
LONG scTakeOutputSlot(ScContext *ctx, HRESULT *hr);

// ---- Handlers ----------------------------------------------------------------
HRESULT scPatchClipPlane(const ScPatchCall &call);
HRESULT scPatchPointSize(const ScPatchCall &call);
HRESULT scPatchVertexPrecompute(const ScPatchCall &call);
HRESULT scPatchPositionZW(const ScPatchCall &call);
HRESULT scPatchPositionCopy(const ScPatchCall &call);
HRESULT scPatchVertexFormats(const ScPatchCall &call);
// The words the format prologue writes for one element's field.
ULONG scFormatRoutineWords(ULONG field);
HRESULT scPatchPointExpand(const ScPatchCall &call);
HRESULT scPatchPassThrough(const ScPatchCall &call);
HRESULT scPatchGsClip(const ScPatchCall &call);
HRESULT scPatchLoadAddress(const ScPatchCall &call);
HRESULT scPatchTexPairs(const ScPatchCall &call);
HRESULT scPatchConstPlaceholders(const ScPatchCall &call);
HRESULT scPatchTexDegamma(const ScPatchCall &call);
HRESULT scPatchInputRemap(const ScPatchCall &call);
HRESULT scPatchPixelPosTail(const ScPatchCall &call);
HRESULT scPatchPixelPosPrologue(const ScPatchCall &call);
HRESULT scPatchFaceTail(const ScPatchCall &call);
HRESULT scPatchPositionPrologue(const ScPatchCall &call);
HRESULT scPatchStageVectors(const ScPatchCall &call);
HRESULT scPatchTexResultMoves(const ScPatchCall &call);
HRESULT scPatchTexConvertA(const ScPatchCall &call);
HRESULT scPatchTexProjected(const ScPatchCall &call);
HRESULT scPatchColourInput(const ScPatchCall &call);
HRESULT scPatchColourRoutine(const ScPatchCall &call);
HRESULT scPatchSignedTexcoords(const ScPatchCall &call);
HRESULT scPatchTexAlphaOne(const ScPatchCall &call);
HRESULT scPatchGammaOut(const ScPatchCall &call);
HRESULT scPatchTangentInput(const ScPatchCall &call);
HRESULT scPatchColourSpace(const ScPatchCall &call);
HRESULT scPatchFog(const ScPatchCall &call);
HRESULT scPatchTexClearBit23(const ScPatchCall &call);
HRESULT scPatchColourMaskTest(const ScPatchCall &call);
HRESULT scPatchReplicate(const ScPatchCall &call);
// Pixels per thread of the replicated variant of the shader.
ULONG scReplicationFactor(const ScContext *ctx);
