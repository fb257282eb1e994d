#pragma once
// The JIT's intermediate form: the token scanner that cuts a prepared
// stream (subroutines inlined) into a flat list of nodes, the node classes
// (basic blocks through the block DAG and the code generator; flow control
// as a few instructions over the loop registers and the lane masks), the
// small stacks the generated code keeps in the context, and the 128-bit
// register sets of the liveness analysis.
#include <cstddef>
#include <cstdint>
#include "os/os.h"
#include "vsjit/block_dag.h"
#include "vsjit/codegen.h"
#include "vsjit/jit_compiler.h"

class JitScanner;

// One bit per component of the temporaries r0-r31 (context offset / 16).
struct IrSet {
    uint32_t w[4] = {};
    void Fill(uint8_t byte);
    void Add(uint32_t offset)
    {
        if (offset / 16 < 128)
            w[offset / 512] |= 1u << ((offset / 16) % 32);
    }
    bool Has(uint32_t offset) const
    {
        return offset / 16 < 128 && (w[offset / 512] >> ((offset / 16) % 32)) & 1;
    }
    void Union(const IrSet &o)
    {
        for (int i = 0; i < 4; i++)
            w[i] |= o.w[i];
    }
    void Minus(const IrSet &o)
    {
        for (int i = 0; i < 4; i++)
            w[i] &= ~o.w[i];
    }
    bool operator==(const IrSet &o) const
    {
        return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3];
    }
};

// A stack of 1- or 4-byte entries in the context, as generated code keeps it.
class MaskStack
{
  public:
    void Bind(CodeBuffer *code, uint32_t entries, uint32_t top, uint32_t width, uint32_t room)
    {
        code_ = code;
        entries_ = entries;
        top_ = top;
        width_ = width;
        room_ = room;
    }
    uint32_t Room() const { return room_; }
    // r: eax, ecx or edx; the other scratch (eax or ecx) is saved when asked.
    void Top(uint32_t r, bool save = false);
    void Pop(uint32_t r, bool save = false);
    void DropTop(uint32_t r, bool save = false);
    void Push(uint32_t r, bool save = false);
    void ReplaceTop(uint32_t r, bool save = false);
    void Reset(uint32_t value);
    void SubtractTop(uint32_t n);

  private:
    uint32_t Begin(uint32_t r, bool save);
    void End(uint32_t s, bool save);
    void Step(uint32_t s, bool up);
    void LoadEntry(uint32_t r, uint32_t s);
    void StoreEntry(uint32_t s, uint32_t r);
    CodeBuffer *code_ = nullptr;
    uint32_t entries_ = 0, top_ = 0, width_ = 1, room_ = 0;
};

// Node kinds.
enum : uint32_t {
    kIrKindBlock = 0,
    kIrKindIf = 1,
    kIrKindIfDynamic = 2,
    kIrKindElse = 3,
    kIrKindEndIf = 5,
    kIrKindEndIfMasked = 6,
    kIrKindLoop = 7,
    kIrKindEndLoop = 8,
    kIrKindRep = 9,
    kIrKindEndRep = 10,
    kIrKindBreak = 11,
    kIrKindBreakp = 12,
    kIrKindLabel = 13,
    kIrKindCall = 14,
    kIrKindIndexedCall = 16,
    kIrKindCallNz = 17,
    kIrKindEntry = 19,
    kIrKindRet = 20,
    kIrKindInlineBegin = 21,
    kIrKindInlineEnd = 22,
};

class IrObject
{
  public:
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }
    virtual ~IrObject() = default;
};

class IrNode : public IrObject, public JitLiveOut
{
  public:
    IrNode(JitCompiler *owner, JitScanner *nodes, const uint32_t *first);
    ~IrNode() override;
    IrNode(const IrNode &) = delete;
    IrNode &operator=(const IrNode &) = delete;

    bool IsLiveOut(uint32_t offset) const override;
    virtual bool KeepsEdx() const { return inLoop; }
    virtual void Build(bool) {}
    virtual void Emit();
    bool UpdateLiveness();
    virtual void DefSet(IrSet *out) const { *out = IrSet(); }
    virtual void UseSet(IrSet *out) const { *out = IrSet(); }
    virtual uint32_t Kind() const = 0;

    JitCompiler *compiler;
    JitScanner *scanner;
    CodeBuffer *code;
    const uint32_t *token;
    uint32_t label;
    uint32_t index = 0;
    bool masked = false, subroutine = false, inLoop = false;
    uint32_t *followers = nullptr; // node indexes
    uint32_t followerCount = 0;
    IrSet liveIn, liveOut;

  protected:
    CodeGen *Gen() const;
    uint32_t NextLabel() const; // the label of the node after this one
    void Fail(uint32_t code) const;
};

class IrEntry final : public IrNode
{
  public:
    using IrNode::IrNode;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindEntry; }
};

class IrRet final : public IrNode
{
  public:
    using IrNode::IrNode;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindRet; }
};

class IrBlock : public IrNode
{
  public:
    using IrNode::IrNode;
    ~IrBlock() override;
    void Build(bool flag) override;
    void Emit() override;
    void DefSet(IrSet *out) const override;
    void UseSet(IrSet *out) const override;
    uint32_t Kind() const override { return kIrKindBlock; }

    BlockDag *dag = nullptr;
    const uint32_t *end = nullptr;
    bool relativeStore = false;
    uint32_t destToken = 0;
    uint32_t destOverride = 0; // operand blocks of ifc and breakc: the scratch row written

  protected:
    bool Prepare(); // binds the label and readies the DAG; false when the block has none
    void ExpandMask(bool test);
    void EmitRelativeStore();
};

class IrPredBlock final : public IrBlock
{
  public:
    using IrBlock::IrBlock;
    void Emit() override;
    uint8_t swizzle[4] = {};
    bool negated = false;
};

class IrEndLoop;

class IrLoop : public IrNode
{
  public:
    using IrNode::IrNode;
    virtual void BindLoopConstant();
    void BindCounter(uint32_t operand);
    void Emit() override;
    uint32_t Kind() const override { return kIrKindLoop; }
    bool Nested() const { return depth > 0 || subroutine; }

    uint32_t loopBack = 0;
    bool hasBreak = false;
    uint32_t intReg = 0;
    int32_t countWord = 0, startWord = 0, stepWord = 0; // offsets from the float base
    uint32_t depth = 0, dynamicIfs = 0;
    IrEndLoop *end = nullptr;
};

class IrRep final : public IrLoop
{
  public:
    using IrLoop::IrLoop;
    void BindLoopConstant() override;
    uint32_t Kind() const override { return kIrKindRep; }
};

class IrEndLoop : public IrNode
{
  public:
    using IrNode::IrNode;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindEndLoop; }
    IrLoop *loop = nullptr;
    uint32_t breakLabel = 0, exitLabel = 0;
};

class IrEndRep final : public IrEndLoop
{
  public:
    using IrEndLoop::IrEndLoop;
    uint32_t Kind() const override { return kIrKindEndRep; }
};

class IrIfBase : public IrNode
{
  public:
    using IrNode::IrNode;
    IrNode *elseLink = nullptr, *endLink = nullptr;
    bool negated = false;
};

class IrIf final : public IrIfBase
{
  public:
    using IrIfBase::IrIfBase;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindIf; }
    uint32_t boolReg = 0;
    int32_t boolWord = 0;
};

// An if on a per-lane condition: the predicate, or (IrIfc) a comparison.
class IrIfPred : public IrIfBase
{
  public:
    using IrIfBase::IrIfBase;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindIfDynamic; }
    uint32_t component = 0;

  protected:
    void EmitBranch(); // from the condition bits in edx, flags set
};

// The compared operands of ifc and breakc.
struct IrCompare {
    uint32_t address[2] = {};
    IrBlock *blocks[2] = {};
    uint8_t predicate = 0;
    uint32_t scratch[2][4] = {};
    bool Setup(IrNode *owner, JitCompiler *compiler, JitScanner *scanner, const uint32_t *token);
    void Build();
    void Emit(JitAsm *a);
    void UseSet(IrSet *out) const;
    void Destroy();
};

class IrIfc final : public IrIfPred
{
  public:
    using IrIfPred::IrIfPred;
    ~IrIfc() override { compare.Destroy(); }
    void Build(bool) override { compare.Build(); }
    void Emit() override;
    void UseSet(IrSet *out) const override { compare.UseSet(out); }
    IrCompare compare;
};

class IrElseBase : public IrNode
{
  public:
    using IrNode::IrNode;
    uint32_t Kind() const override { return kIrKindElse; }
    IrIfBase *head = nullptr;
    IrNode *endLink = nullptr;
};

class IrElse final : public IrElseBase
{
  public:
    using IrElseBase::IrElseBase;
    void Emit() override;
};

class IrElseMasked final : public IrElseBase
{
  public:
    using IrElseBase::IrElseBase;
    void Emit() override;
};

class IrEndIf final : public IrNode
{
  public:
    using IrNode::IrNode;
    uint32_t Kind() const override { return kIrKindEndIf; }
    IrIfBase *head = nullptr;
    IrNode *elseLink = nullptr;
};

class IrEndIfMasked final : public IrNode
{
  public:
    using IrNode::IrNode;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindEndIfMasked; }
    IrIfBase *head = nullptr;
    IrNode *elseLink = nullptr;
};

class IrBreak : public IrNode
{
  public:
    using IrNode::IrNode;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindBreak; }
    uint32_t dynamicIfs = 0;
    IrLoop *loop = nullptr;

  protected:
    void EarlyExit();
    void FromBreakingLanes(); // edx: the condition's lanes in bits 4-7
};

class IrBreakc final : public IrBreak
{
  public:
    using IrBreak::IrBreak;
    ~IrBreakc() override { compare.Destroy(); }
    void Build(bool) override { compare.Build(); }
    void Emit() override;
    void UseSet(IrSet *out) const override { compare.UseSet(out); }
    IrCompare compare;
};

class IrBreakp final : public IrBreak
{
  public:
    using IrBreak::IrBreak;
    void Emit() override;
    uint32_t Kind() const override { return kIrKindBreakp; }
    uint32_t component = 0;
    bool negated = false;
};

class IrLabel final : public IrNode
{
  public:
    using IrNode::IrNode;
    uint32_t Kind() const override { return kIrKindLabel; }
};

class JitScanner
{
  public:
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }

    JitScanner(uint32_t *stream, uint32_t sizeUnits, JitCompiler *compiler);
    ~JitScanner();
    JitScanner(const JitScanner &) = delete;
    JitScanner &operator=(const JitScanner &) = delete;

    bool Append(IrNode *node);
    IrNode *NodeAt(uint32_t i) const { return i < count ? nodes[i] : nullptr; }

    IrNode **nodes = nullptr;
    uint32_t count = 0, room = 0;
    uint32_t *stream;          // the compiler's working stream (replaced by inlining)
    const uint32_t *streamEnd; // the end token
    bool mainOpen = true;
    JitCompiler *compiler;
    IrLoop *currentLoop = nullptr;
    IrIfBase *currentIf = nullptr;
    IrLoop **loops = nullptr; // loop and rep nodes
    uint32_t loopCount = 0, loopRoom = 0;
    uint32_t inlineDepth = 0;
    IrIfBase **ifStack = nullptr;
    uint32_t ifDepth = 0, ifRoom = 0;
    IrLoop *loopStack[4] = {};
    uint32_t loopDepth = 0;
    uint32_t openDynamicIfs = 0, dynamicIfDepthMax = 0;
    MaskStack A, B, C, D;
    IrBlock *open = nullptr; // the block being extended
    // 0, or the compile's answer: 2 unsupported, 4 refused.
    uint32_t failure = 0;
};

// Next instruction (comments step over their length) or null at the end token.
const uint32_t *jitNextToken(const uint32_t *token);
bool jitIsPredicated(uint32_t token);
uint32_t jitOpcodeClass(uint32_t opcode);
uint32_t jitCollectLocalConsts(JitScanner *scanner, JitCompiler *compiler);
uint32_t jitInlineCalls(JitScanner *scanner, uint32_t sizeUnits);
uint32_t jitSubroutineLength(const JitScanner *scanner, const uint32_t *label);
void jitScan(JitScanner *scanner);
IrNode *jitScanToken(JitScanner *scanner, const uint32_t *token);
void jitMarkMaskedNodes(JitScanner *scanner);
bool jitComputeFollowers(JitScanner *scanner);
// Drives the node passes; the compile's answer (0, or 4 when a block could not be built).
uint32_t jitBuildBlocks(JitScanner *scanner);
