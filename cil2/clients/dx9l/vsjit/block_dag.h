#pragma once
// The per-block compile state of the JIT: the three-address statements an
// instruction expands into, the DAG of values built from them with equal
// computations shared, and the analyses run on it before code generation
// (live roots, the sign analysis, simplification and link collapsing).
#include <cstddef>
#include <cstdint>
#include "os/os.h"
#include "vsjit/jit_compiler.h"

// Rows of the IR op table.
enum IrOp : uint32_t {
    kIrNop = 0,
    kIrLink,
    kIrAdd,
    kIrAssign,
    kIrSub,
    kIrMul,
    kIrMax,
    kIrMin,
    kIrRcp,
    kIrRsq,
    kIrXor,
    kIrLoad,
    kIrLoadAddr,
    kIrLoadClc,
    kIrLoadAbs,
    kIrF2i,
    kIrI2f,
    kIrAnd,
    kIrOr,
    kIrPow,
    kIrCmpGt,
    kIrCmpLt,
    kIrCmpGe,
    kIrCmpNe,
    kIrCmpLe,
    kIrCmpEq,
    kIrExppx,
    kIrExppz,
    kIrLogpx,
    kIrLogpy,
    kIrLogpz,
    kIrExp,
    kIrLog,
    kIrFloor,
    kIrStoreAddr,
    kIrSin,
    kIrCos,
    kIrLitz,
    kIrGetRelAddr,
    kIrOpCount
};

// What the DAG needs of an op: its name, whether it takes two sources and
// whether they commute.
struct IrOpInfo {
    const char *name;
    uint8_t twoSources;
    uint8_t commutative;
};
extern const IrOpInfo kIrOpInfo[kIrOpCount];

// Operand kinds of statements and bindings.
enum : uint32_t {
    kOperandSource = 1,    // register row read
    kOperandRelative = 2,  // row used by relative addressing
    kOperandLoopRel0 = 3,  // loop-relative source, relative word 0
    kOperandLoopRel = 4,   // loop-relative source, relative word non-zero
    kOperandConstant = 5,  // absolute address of a 16-byte constant vector
    kOperandDest = 6,      // destination register row
    kOperandTemporary = 7, // temporary slot
};

// A singly linked list, newest entry first, with a cached cursor so that
// ascending walks by index stay linear.
template <typename T> struct CountedList {
    struct Node {
        Node *next;
        T value;
    };
    Node *head = nullptr;
    uint32_t count = 0;
    Node *cursor = nullptr;
    uint32_t cursorIndex = 0x7FFFFFFF;

    bool PushFront(T value)
    {
        Node *n = nullptr;
        if (osAllocMem(sizeof(Node), osTag("DQx1"), reinterpret_cast<void **>(&n)) != kOsOk)
            return false;
        n->value = value;
        n->next = head;
        head = n;
        count++;
        cursorIndex = 0x7FFFFFFF;
        return true;
    }
    // Removes every entry holding the value.
    void RemoveValue(T value)
    {
        for (Node **p = &head; *p;) {
            if ((*p)->value == value) {
                Node *dead = *p;
                *p = dead->next;
                osFreeMem(dead);
                count--;
            } else {
                p = &(*p)->next;
            }
        }
        cursorIndex = 0x7FFFFFFF;
    }
    bool MoveToFront(T value)
    {
        RemoveValue(value);
        return PushFront(value);
    }
    bool Contains(T value) const
    {
        for (Node *n = head; n; n = n->next)
            if (n->value == value)
                return true;
        return false;
    }
    T At(uint32_t index)
    {
        Node *n = head;
        uint32_t i = 0;
        if (cursorIndex != 0x7FFFFFFF && cursorIndex <= index) {
            n = cursor;
            i = cursorIndex;
        }
        for (; i < index; i++)
            n = n->next;
        cursor = n;
        cursorIndex = index;
        return n->value;
    }
    void Clear()
    {
        for (Node *n = head; n;) {
            Node *next = n->next;
            osFreeMem(n);
            n = next;
        }
        head = nullptr;
        count = 0;
        cursorIndex = 0x7FFFFFFF;
    }
};

struct JitStatement {
    uint32_t op;
    uint32_t dest, src1, src2;
    uint32_t destKind, src1Kind, src2Kind;
    uint32_t orderKey;
    uint32_t extra;
};

struct DagDestination {
    uint32_t operand;
    uint8_t temporary;
};

struct DagNode {
    uint32_t op;
    DagNode *left;
    DagNode *right;
    CountedList<DagDestination *> destinations;
    CountedList<uint32_t> pendingStores;
    CountedList<uint32_t> registers;
    uint8_t uniformIndex;
    uint8_t swizzle;
    uint8_t componentRegs[4];
    DagNode *relAddrUsers[4];
    uint32_t value;
    uint32_t useCount;
    uint32_t spillOffset;
    uint32_t state;
    uint32_t orderKey;
    uint8_t baseRegister;
    uint16_t lastUse;
    uint16_t scheduleIndex;
    uint8_t temporary;
    uint8_t liveOut;
    uint8_t nonNegative;
    uint32_t sequence; // creation order within the block

    DagNode **RelAddrUsers() { return relAddrUsers; }
};

struct DagBinding {
    uint32_t operand;
    DagNode *node;
    uint32_t kind;
};

// Asked whether a register row is needed after the block.
class JitLiveOut
{
  public:
    virtual bool IsLiveOut(uint32_t offset) const = 0;

  protected:
    ~JitLiveOut() = default;
};

inline constexpr uint32_t kDagRows = 33078, kDagContextRows = 310;

// Constant-pool vectors by slot (each value in four lanes).
enum : uint32_t {
    kPoolOne = 1,
    kPoolHalf = 2,
    kPoolThree = 3,
    kPoolTiny = 4, // 1.0e-18
    kPoolLitMax = 5,
    kPoolLitMin = 6,
    kPoolZero = 7,
    kPoolMinusOne = 8,
    kPoolAbs = 9,
    kPoolSign = 10,
    kPoolAllOnes = 11,
};
// The address of a pool vector as statements name it.
uint32_t JitPoolAddress(uint32_t slot);

// An open-addressing index from four words to a pointer (the newest entry per key).
class DagIndex
{
  public:
    ~DagIndex() { osFreeMem(slots_); }
    bool Put(const uint32_t key[4], void *value);
    void *Get(const uint32_t key[4]) const;
    void Reset();

  private:
    struct Slot {
        uint32_t key[4];
        void *value;
    };
    bool Grow();
    Slot *slots_ = nullptr;
    uint32_t room_ = 0, used_ = 0;
};

// The node held per register row. Rows are kept in pages allocated when a
// block first writes one, so a block pays only for the rows it touches
// (all blocks of a program hold their maps at once).
class DagRowMap
{
  public:
    DagRowMap() = default;
    ~DagRowMap() { Reset(); }
    DagRowMap(const DagRowMap &) = delete;
    DagRowMap &operator=(const DagRowMap &) = delete;

    DagNode *operator[](uint32_t row) const
    {
        DagNode *const *page = row < kDagRows ? pages_[row / kPageRows] : nullptr;
        return page ? page[row % kPageRows] : nullptr;
    }
    // False when the row's page could not be allocated.
    bool Set(uint32_t row, DagNode *node);
    // Empties every row holding the node.
    void Forget(const DagNode *node);
    void Reset();

  private:
    static constexpr uint32_t kPageRows = 256, kPages = (kDagRows + kPageRows - 1) / kPageRows;
    DagNode **pages_[kPages] = {};
};

class BlockDag
{
  public:
    static void *operator new(size_t size) noexcept { return osAllocObject(uint32_t(size)); }
    static void operator delete(void *block) { osFreeObject(block); }

    BlockDag(JitCompiler *compiler, const JitLiveOut *block);
    ~BlockDag();
    BlockDag(const BlockDag &) = delete;
    BlockDag &operator=(const BlockDag &) = delete;

    // False when construction or any later step ran out of memory: the
    // block's compile fails (4) and the DAG is cleared.
    bool Ok() const { return !failed_; }
    void Fail();

    void Clear();
    void DestroyNode(DagNode *node);
    void ResetEmitState();

    uint32_t AddStatement1(uint32_t dest, uint32_t destKind, uint32_t src, uint32_t srcKind, uint32_t op,
                           uint32_t orderKey);
    uint32_t AddStatement2(uint32_t dest, uint32_t destKind, uint32_t src1, uint32_t kind1, uint32_t src2,
                           uint32_t kind2, uint32_t op, uint32_t orderKey);
    void AddStatementX(uint32_t dest, uint32_t destKind, uint32_t src1, uint32_t kind1, uint32_t src2,
                       uint32_t kind2, uint32_t op, uint32_t orderKey, uint32_t extra);

    DagNode *Lookup(uint32_t operand, uint32_t kind);
    DagNode *LookupBinding(uint32_t operand, uint32_t kind, DagBinding **binding);
    DagNode *NewLeaf(uint32_t operand, uint32_t kind, uint32_t orderKey);
    DagNode *Find(uint32_t op, DagNode *left, DagNode *right);
    DagNode *FindAddr(uint32_t op, DagNode *left, uint32_t value, uint32_t swizzle);
    DagNode *FindRel(uint32_t op, DagNode *left, uint32_t value);
    void Bind(DagNode *node, uint32_t operand, uint32_t kind);
    DagNode *Create(uint32_t op, uint32_t dest, uint32_t destKind, DagNode *left, uintptr_t rightOrImmediate,
                    uint32_t orderKey, uint32_t extra);
    DagNode *NewNode(uint32_t op, DagNode *left, DagNode *right, uint32_t orderKey);

    static DagNode *SkipLinks(DagNode *node);
    static DagNode *Left(const DagNode *node) { return SkipLinks(node->left); }
    static DagNode *Right(const DagNode *node) { return SkipLinks(node->right); }
    static void SwapOperands(DagNode *node);
    static bool IsConstant(const DagNode *node, uint32_t address);
    static uint32_t NegatedOperand(const DagNode *node);

    uint32_t LiveRootCount() const { return liveRoots.count; }
    const uint32_t *DefinedRows() const { return defined_; }
    const uint32_t *LiveInRows() const { return liveIn_; }
    uint32_t CollectLiveRoots();
    void Optimize();

    // The source prologue (each source component copied into a temporary
    // slot, swizzle, relative addressing and absolute value resolved) and
    // the saturation epilogue of an instruction.
    void EmitSourceLoads(const DecodedInstruction *instruction, uint32_t opcode);
    void EmitSaturate(const DecodedInstruction *instruction);
    // A slot below the counter (t1 is the first below it).
    uint32_t Temp(uint32_t k) const { return tempCounter - k; }
    uint32_t RowOf(uint32_t address) const;

    CountedList<DagBinding *> bindings;
    CountedList<DagNode *> nodes;
    CountedList<DagNode *> liveRoots;
    JitCompiler *compiler;
    const JitLiveOut *block;
    JitConstFile *constFile;
    DagRowMap valueMap; // the node a row holds after the statements so far
    DagRowMap leafMap;  // the load of a row's value on entry to the block
    JitStatement *statements = nullptr;
    uint32_t statementCount = 0, statementRoom = 0;
    uint32_t tempCounter = 0;
    uint8_t constantsUsed = 0;

  private:
    DagNode *AllocNode();
    void Rebind(DagNode *node, uint32_t operand, uint32_t kind, bool fresh);
    void Index(DagNode *node);
    void ComputeLiveOut(DagNode *node);
    void MarkNonNegative(DagNode *root);
    void CollapseLinks(DagNode *root);

    uint32_t *defined_ = nullptr;
    uint32_t *liveIn_ = nullptr;
    DagIndex bindingIndex_;
    DagIndex nodeIndex_;
    bool indexStale_ = false; // nodes were destroyed or relinked: walk the lists
    bool failed_ = false;
    uint32_t sequence_ = 0;
};

// Statements of one instruction: the source prologue, the opcode's
// generator and the saturation epilogue.
void ExpandInstruction(BlockDag *dag, const DecodedInstruction *instruction);
void EmitInstruction(BlockDag *dag, uint32_t opcode, const DecodedInstruction *instruction);

// Builds the DAG from the block's instructions; the statement count.
uint32_t BuildBlockDag(BlockDag *dag, const DecodedInstruction *instructions, uint32_t count);
void SimplifyDag(BlockDag *dag, DagNode *root);
uint32_t OperandToMapIndex(const BlockDag *dag, uint32_t address);

// A growable stack of the DAG walks.
class DagStack
{
  public:
    ~DagStack() { osFreeMem(items_); }
    bool Push(DagNode *node, uint32_t flag);
    bool Empty() const { return count_ == 0; }
    void Top(DagNode **node, uint32_t **flag)
    {
        *node = items_[count_ - 1].node;
        *flag = &items_[count_ - 1].flag;
    }
    void Pop() { count_--; }

  private:
    struct Item {
        DagNode *node;
        uint32_t flag;
    };
    Item *items_ = nullptr;
    uint32_t count_ = 0, room_ = 0;
};
