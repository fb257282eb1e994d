#pragma once
// The JIT's code generator: one block's simplified DAG ordered, optionally
// reordered by a latency-aware list scheduler, kept in the eight XMM
// registers with farthest-next-use eviction, spilled to 16-byte slots of the
// program's frame, stored with delays that keep old register values readable
// and blended with the lane mask under divergent control or predication.
// CodeGen converts between floats and integers through MMX registers;
// CodeGenSse2 uses the SSE2 integer forms instead.
#include <cstddef>
#include <cstdint>
#include "os/os.h"
#include "vsjit/block_dag.h"
#include "vsjit/code_buffer.h"
#include "vsjit/math_routines.h"

// Context words of the generated code.
enum : uint32_t {
    kJitCtxTemps = 0,
    kJitCtxA0 = 2048,
    kJitCtxInputs = 2112,
    kJitCtxTexOut = 3712,
    kJitCtxRelScratch = 4736,
    kJitCtxPredicate = 4800,
    kJitCtxExp2Scratch = 4896,
    kJitCtxLanes = 4912,
    kJitCtxFetch = 4928,
    kJitCtxOutput = 4932,
    kJitCtxSavedStack = 4936,
    kJitCtxMask = 4940,
    kJitCtxSavedMask = 4944,
    kJitCtxCallDepth = 4948,
    kJitCtxLaneScratch = 5072,
};

// The IR op table: what the code generator needs of each op.
struct IrOpRow {
    const char *name;
    uint8_t twoSources;
    uint8_t commutative;
    uint8_t sseOpcode; // the byte after 0F, 0 when a dedicated routine emits the op
    uint8_t pad;
    JitRoutine JitMathRoutines::*helper[2]; // CodeGen, CodeGenSse2
    uint8_t compare;                        // bit 7: append the low 7 bits (the CMPPS predicate)
};
extern const IrOpRow IrOpTable[kIrOpCount];

// A memory operand: base (kNoBase for an absolute address) plus index plus displacement.
struct JitMem {
    static constexpr uint8_t kNoBase = 0xFF, kNoIndex = 0xFF;
    uint8_t base = kNoBase;
    uint8_t index = kNoIndex;
    uint8_t scale = 0; // log2 of the index's factor
    int32_t disp = 0;
};
inline JitMem JitAt(uint32_t base, int32_t disp)
{
    JitMem m;
    m.base = uint8_t(base);
    m.disp = disp;
    return m;
}
inline JitMem JitAbs(const void *address)
{
    JitMem m;
    m.disp = int32_t(uint32_t(reinterpret_cast<uintptr_t>(address)));
    return m;
}

// Raw x86 forms the generator and the flow-control nodes share. 'prefix' is
// an optional byte before the 0F escape (0x66, 0xF3), 0 for none.
class JitAsm
{
  public:
    explicit JitAsm(CodeBuffer *buffer) : code(buffer) {}
    CodeBuffer *code;

    void Sse(uint8_t prefix, uint8_t op, uint32_t reg, const JitMem &m, int32_t imm = -1);
    void SseRR(uint8_t prefix, uint8_t op, uint32_t reg, uint32_t rm, int32_t imm = -1);
    // A one-byte opcode with a memory operand (mov r32, m: 8B; mov m, r32: 89; ...).
    void Op(uint8_t op, uint32_t reg, const JitMem &m);
    void OpRR(uint8_t op, uint32_t reg, uint32_t rm);
    // 81 /ext imm32 on a register or memory.
    void OpImm(uint32_t ext, uint32_t reg, uint32_t imm);
    void OpImmMem(uint32_t ext, const JitMem &m, uint32_t imm);
    void Movaps(uint32_t reg, const JitMem &m) { Sse(0, 0x28, reg, m); }
    void MovapsStore(const JitMem &m, uint32_t reg) { Sse(0, 0x29, reg, m); }
    void LoadWord(uint32_t reg, const JitMem &m) { Op(0x8B, reg, m); }
    void StoreWord(const JitMem &m, uint32_t reg) { Op(0x89, reg, m); }
    void Lea(uint32_t reg, const JitMem &m) { Op(0x8D, reg, m); }
    void Shift(uint32_t ext, uint32_t reg, uint8_t count); // C1 /ext ib
    void Jcc(uint8_t cc, uint32_t label) { code->JccLabel(uint16_t(0x0F | (0x80 + cc) << 8), label); }
    void Jmp(uint32_t label) { code->JumpLabel(0xE9, label); }
    void Test(uint32_t a, uint32_t b) { OpRR(0x85, b, a); }

  private:
    void Memory(uint32_t reg, const JitMem &m, uint8_t *out, uint32_t *n);
};

// Condition codes of Jcc.
enum : uint8_t { kCcE = 4, kCcNe = 5, kCcL = 0xC, kCcGe = 0xD };

class CodeGen : public JitAsm
{
  public:
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }

    CodeGen(JitCompiler *owner, JitConstFile *file, CodeBuffer *buffer);
    virtual ~CodeGen();
    CodeGen(const CodeGen &) = delete;
    CodeGen &operator=(const CodeGen &) = delete;

    virtual void EmitExp2Floor(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitFloor(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitLoadRelative(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitExponent(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitMantissa(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitStoreAddr(uint32_t d, DagNode *node, DagNode *operand);
    virtual void EmitF2I(uint32_t d, DagNode *node, DagNode *operand);
    virtual uint32_t HelperColumn() const { return 0; }

    // The schedule length emitted; a block that cannot be compiled marks the
    // code buffer failed.
    uint32_t CompileBlock(BlockDag *dag, bool keepsEdx);
    void EmitProgramPrologue();
    void EmitProgramEpilogue();
    void SetMasked(bool on) { masked_ = on; }
    void SetPredicate(bool on, const uint8_t swizzle[4], bool negated);
    void ResetSpillMark() { spillMark_ = 0; }

    // Counters of the last compilation (for the benchmarks).
    uint32_t spills = 0;
    uint32_t highestSlot = 0;

  protected:
    static constexpr uint32_t kFar = 0x7FFFFFFF;
    void Fail();

    // Registers.
    uint32_t Allocate();
    void FreeRegister(uint32_t d);
    void Spill(DagNode *v);
    uint32_t InRegister(DagNode *v);
    void BindReg(uint32_t x, DagNode *v);
    void UnbindAll();
    int32_t RegisterOf(const DagNode *v, bool mostRecent) const;
    bool Needed(const DagNode *v) const;
    bool MemoryResident(const DagNode *v) const { return !v->left || v->spillOffset; }
    uint32_t NextUse(const DagNode *v) const;
    uint32_t UsesAhead(const DagNode *v) const;
    void Lock(uint32_t r) { locks_[r] = 1; }

    // Operands.
    JitMem Form(DagNode *v);       // may emit the index computation into ecx
    JitMem MemoryForm(DagNode *v); // a memory-resident node's location
    void Load(uint32_t reg, DagNode *v);

    void EmitNode(DagNode *n);
    void EmitUnary(DagNode *n);
    void EmitBinary(DagNode *n);
    void HelperCall(DagNode *n, DagNode *l, DagNode *r);
    void Gather(DagNode *n);
    void Stores(DagNode *n);
    void StoreTo(uint32_t reg, uint32_t address);
    void FlushPending(uint32_t position);
    void Linearise(BlockDag *dag);
    void Reorder();
    uint32_t PickNext(uint32_t a);
    virtual void TruncateInto(uint32_t t, uint32_t x); // per-lane truncation into t
    // 32-bit lane integers into/out of an XMM register through the context scratch.
    void FloatsToInts(uint32_t d, bool truncate);
    void FloorInto(uint32_t d);

    JitCompiler *compiler_;
    JitConstFile *constFile_;
    BlockDag *dag_ = nullptr;
    DagNode *regs_[8] = {};
    uint32_t stamps_[8] = {};
    uint32_t stamp_ = 0;
    uint8_t locks_[8] = {};
    DagNode **slots_ = nullptr; // spill slots, entry 0 unused
    uint32_t slotRoom_ = 0;
    uint32_t spillMark_ = 0;
    struct Pending {
        uint32_t position;
        DagNode *node;
    };
    Pending *pending_ = nullptr;
    uint32_t pendingCount_ = 0, pendingRoom_ = 0;
    DagNode **schedule_ = nullptr;
    uint32_t length_ = 0, room_ = 0, pos_ = 0;
    uint32_t endLabel_ = 0;
    bool masked_ = false;
    bool frame_ = false;
    bool predicated_ = false;
    uint8_t predSwizzle_[4] = {};
    bool predNegated_ = false;
    bool keepsEdx_ = false;
    uint32_t relMask_ = 16320;
};

class CodeGenSse2 final : public CodeGen
{
  public:
    CodeGenSse2(JitCompiler *owner, JitConstFile *file, CodeBuffer *buffer) : CodeGen(owner, file, buffer) {}
    void EmitExp2Floor(uint32_t d, DagNode *node, DagNode *operand) override;
    void EmitExponent(uint32_t d, DagNode *node, DagNode *operand) override;
    void EmitStoreAddr(uint32_t d, DagNode *node, DagNode *operand) override;
    void EmitF2I(uint32_t d, DagNode *node, DagNode *operand) override;
    uint32_t HelperColumn() const override { return 1; }

  protected:
    void TruncateInto(uint32_t t, uint32_t x) override;
};

// Vectors the conversions use (each value in four lanes).
extern const JitVector jitMantissaMask, jitExponentMask, jitExponentBias, jitNoSign, jitTwo24;

// The sixteen lane masks (entry k: lane i all ones when bit 4 + i of 16k is set).
extern const JitVector jitLaneMasks[16];
