// The block DAG from the statements of a block's instructions (equal
// computations shared, assignments only renaming values) and its algebraic
// simplification, each rule behind its option bit.
#include "vsjit/block_dag.h"
#include "vsjit/jit.h"

namespace
{

// Gates which opcodes BuildBlockDag passes to ExpandInstruction. An opcode in one of the gaps,
// such as 25 to 31 or 81, adds no statements and raises no error.
bool Expanded(uint32_t op)
{
    return op <= 24 || (op >= 32 && op <= 37) || (op >= 40 && op <= 48) || (op >= 64 && op <= 80) ||
           (op >= 82 && op <= 96) || (op >= 101 && op <= 104) || op == 107 || op == 222 || op == 223 ||
           (op >= 237 && op <= 239) || op >= 0xFFFD;
}

// Yields the node currently holding this operand, or a new leaf standing for its value on entry to
// the block. Looking up first is what makes a later read see an earlier write in the same block.
DagNode *Operand(BlockDag *dag, uint32_t operand, uint32_t kind, uint32_t key)
{
    if (DagNode *n = dag->Lookup(operand, kind))
        return n;
    return dag->NewLeaf(operand, kind, key);
}

// Rewrites one node at a time, by turning it into a link or editing it in place, so parents that
// point at it need no update. Replacement nodes take the order key of the node they replace.
struct Simplifier {
    BlockDag *dag;
    uint32_t options;

    bool on(uint32_t bit) const { return (options & bit) != 0; }
    bool isK(const DagNode *x, uint32_t slot) const { return BlockDag::IsConstant(x, JitPoolAddress(slot)); }
    // Looks the pool constant up before making a leaf, so repeated uses share one node.
    DagNode *K(uint32_t slot, uint32_t key)
    {
        const uint32_t address = JitPoolAddress(slot);
        DagNode *n = dag->Lookup(address, kOperandConstant);
        return n ? n : dag->NewLeaf(address, kOperandConstant, key);
    }
    // The value x of a node that is x XOR the sign mask, else null.
    DagNode *negated(DagNode *n) const
    {
        n = BlockDag::SkipLinks(n);
        switch (BlockDag::NegatedOperand(n)) {
        case 1:
            return BlockDag::Right(n);
        case 2:
            return BlockDag::Left(n);
        default:
            return nullptr;
        }
    }
    // A null x leaves n as it was, so a failed allocation in make() merely skips the rewrite. The
    // test for x == n prevents a link to itself, which would never resolve.
    static void becomes(DagNode *n, DagNode *x)
    {
        if (!x || x == n)
            return;
        n->op = kIrLink;
        n->left = x;
        n->right = nullptr;
    }
    // Reuses an equal node if there is one. A new node starts in state 4, which SimplifyDag takes
    // as finished, so any rule it still needs must be applied by the caller, as apply() does with
    // subRules.
    DagNode *make(uint32_t op, DagNode *a, DagNode *b, uint32_t key)
    {
        if (DagNode *found = dag->Find(op, a, b))
            return found;
        DagNode *n = dag->NewNode(op, a, b, key);
        if (n)
            n->state = 4;
        return n;
    }
    DagNode *negation(DagNode *x, uint32_t key)
    {
        return x ? make(kIrXor, x, K(kPoolSign, key), key) : nullptr;
    }

    void apply(DagNode *n);
    void subRules(DagNode *n, uint32_t key);
};

bool IsCompareForMask(uint32_t op)
{
    return op == kIrCmpGt || op == kIrCmpLt || op == kIrCmpGe || op == kIrCmpNe;
}

// Moves sign flips out of a subtraction: (-x) - r becomes -(x + r), (-x) - (-y) becomes y - x, and
// l - (-y) becomes l + y. With x = 3 and r = 5, -3 - 5 turns into -(3 + 5) = -8. The null test
// covers a node that make() could not allocate.
void Simplifier::subRules(DagNode *n, uint32_t key)
{
    if (!n || n->op != kIrSub)
        return;
    DagNode *l = BlockDag::Left(n), *r = BlockDag::Right(n);
    DagNode *x = negated(l), *y = negated(r);
    if (x && !y)
        becomes(n, negation(make(kIrAdd, x, r, key), key));
    else if (x && y)
        becomes(n, make(kIrSub, y, x, key));
    else if (!x && y)
        becomes(n, make(kIrAdd, l, y, key));
}

// Expects the operands to be simplified already. The rules run in order, and most folds return at
// once because n is then a link. L and R are lambdas, so they read the operands afresh after a
// rule has edited n.
void Simplifier::apply(DagNode *n)
{
    const uint32_t key = n->orderKey;
    auto L = [&] { return BlockDag::Left(n); };
    auto R = [&] { return BlockDag::Right(n); };
    if (n->op == kIrLink)
        return;
    // An absolute value of what is never negative is the value itself.
    if (n->op == kIrAnd && isK(R(), kPoolAbs) && L() && L()->nonNegative) {
        // This rule runs whatever the option bits, and looks for the mask on the right only.
        becomes(n, L());
        return;
    }
    // Comparing pointers is enough, since equal computations share a node.
    const bool same = L() && L() == R();
    if (on(0x100) && same && (n->op == kIrCmpGe || n->op == kIrCmpLe || n->op == kIrCmpEq)) {
        // A compare yields a lane mask, so true is all bits set, not 1.0.
        becomes(n, K(kPoolAllOnes, key));
        return;
    }
    if (on(0x200) && same && (n->op == kIrCmpGt || n->op == kIrCmpLt || n->op == kIrCmpNe)) {
        becomes(n, K(kPoolZero, key));
        return;
    }
    if (on(0x2000) && same && (n->op == kIrMax || n->op == kIrMin || n->op == kIrAnd || n->op == kIrOr)) {
        becomes(n, L());
        return;
    }
    if (on(0x4000)) {
        if (isK(R(), kPoolZero)) {
            if (n->op == kIrMul || n->op == kIrAnd) {
                becomes(n, R());
                return;
            }
            if (n->op == kIrAdd || n->op == kIrSub || n->op == kIrXor || n->op == kIrOr) {
                becomes(n, L());
                return;
            }
        }
        if (isK(L(), kPoolZero)) {
            // Subtraction is absent here, unlike above, because 0 - x is -x and not x.
            if (n->op == kIrAdd || n->op == kIrXor || n->op == kIrOr) {
                becomes(n, R());
                return;
            }
            if (n->op == kIrMul || n->op == kIrAnd) {
                becomes(n, L());
                return;
            }
        }
    }
    if (on(0x8000) && n->op == kIrAnd) {
        if (isK(R(), kPoolAllOnes)) {
            becomes(n, L());
            return;
        }
        if (isK(L(), kPoolAllOnes)) {
            becomes(n, R());
            return;
        }
    }
    if (on(0x10000) && n->op == kIrMul) {
        if (isK(R(), kPoolOne)) {
            becomes(n, L());
            return;
        }
        if (isK(L(), kPoolOne)) {
            becomes(n, R());
            return;
        }
    }
    if (on(0x20000) && n->op == kIrMul) {
        // value * (compare & 1.0) is value & compare.
        for (int side = 0; side < 2; side++) {
            DagNode *m = side == 0 ? R() : L();
            if (!m || m->op != kIrAnd)
                continue;
            DagNode *a = BlockDag::Left(m), *b = BlockDag::Right(m);
            DagNode *cmp = isK(b, kPoolOne) && a && IsCompareForMask(a->op)   ? a
                           : isK(a, kPoolOne) && b && IsCompareForMask(b->op) ? b
                                                                              : nullptr;
            if (!cmp)
                continue;
            // The mask is all ones or zero in each lane, so 3.5 * (mask & 1.0) and 3.5 & mask both
            // give 3.5 or 0. The node is edited in place, and the rules below see it as an AND.
            n->op = kIrAnd;
            if (side == 0)
                n->right = cmp;
            else
                n->left = cmp;
            break;
        }
    }
    // Pulls sign flips up towards the result, where they can cancel. x and y are the operands
    // without their flip, or null where there is none.
    if (on(0x1000)) {
        DagNode *x = negated(L()), *y = negated(R());
        switch (n->op) {
        case kIrAdd:
            if (x && !y) {
                // s is born finished, so subRules has to be called on it here.
                DagNode *s = make(kIrSub, R(), x, key);
                becomes(n, s);
                subRules(s, key);
            } else if (!x && y) {
                DagNode *s = make(kIrSub, L(), y, key);
                becomes(n, s);
                subRules(s, key);
            } else if (x && y) {
                becomes(n, negation(make(kIrAdd, x, y, key), key));
            }
            break;
        case kIrSub:
            subRules(n, key);
            break;
        case kIrMul:
            if (x && y)
                becomes(n, make(kIrMul, x, y, key));
            else if (x || y)
                becomes(n, negation(make(kIrMul, x ? x : L(), y ? y : R(), key), key));
            break;
        case kIrMax:
            // For example max(-2, -5) = -2 = -min(2, 5).
            if (x && y)
                becomes(n, negation(make(kIrMin, x, y, key), key));
            break;
        case kIrMin:
            if (x && y)
                becomes(n, negation(make(kIrMax, x, y, key), key));
            break;
        case kIrCos:
            // Cosine is even, so the flip vanishes; sine is odd, so it moves to the result.
            if (x)
                becomes(n, make(kIrCos, x, nullptr, key));
            break;
        case kIrSin:
            if (x)
                becomes(n, negation(make(kIrSin, x, nullptr, key), key));
            break;
        case kIrAnd:
            if (isK(R(), kPoolAbs) && x)
                becomes(n, make(kIrAnd, x, R(), key));
            else if (isK(L(), kPoolAbs) && y)
                becomes(n, make(kIrAnd, L(), y, key));
            break;
        default:
            break;
        }
        if (n->op == kIrXor) {
            // Turns -(-x) into x. Operands go first, so in a triple flip the middle node already
            // links to x and the outer one stays as -x.
            DagNode *inner = negated(n);
            if (DagNode *twice = negated(inner))
                becomes(n, twice);
        }
    }
    if (on(0x80000) && n->op == kIrLoadAddr) {
        DagNode *index = L();
        DagNode *source = index && index->op == kIrStoreAddr ? BlockDag::Left(index) : nullptr;
        if (source && source->op == kIrLoad && dag->constFile) {
            const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(dag->constFile->floatBase));
            // Accepts addresses from the base of the float constants up to, but not including, 64
            // * kJitFloatConsts bytes past it.
            if (source->value >= base && source->value - base < 64 * kJitFloatConsts)
                n->uniformIndex = 1;
        }
    }
}

} // namespace

// First expands all live instructions into statements, then turns the statements into nodes in
// program order, which the operand lookups depend on. Zero is returned on failure and also for a
// block without statements.
uint32_t BuildBlockDag(BlockDag *dag, const DecodedInstruction *instructions, uint32_t count)
{
    if (!dag->Ok())
        return 0;
    for (uint32_t i = 0; i < count; i++)
        if (instructions[i].live && Expanded(instructions[i].opcode))
            ExpandInstruction(dag, &instructions[i]);
    for (uint32_t i = 0; i < dag->statementCount && dag->Ok(); i++) {
        const JitStatement s = dag->statements[i];
        DagNode *l, *found;
        // Holds either a node pointer or, for the two address ops, the plain number in src2.
        uintptr_t right = 0;
        if (s.src2 == 0) {
            if (s.op == kIrAssign) {
                // An assignment only renames a value.
                dag->Bind(Operand(dag, s.src1, s.src1Kind, s.orderKey), s.dest, s.destKind);
                continue;
            }
            l = Operand(dag, s.src1, s.src1Kind, s.orderKey);
            found = dag->Find(s.op, l, nullptr);
        } else if (s.op == kIrLoadAddr) {
            l = dag->Lookup(s.src1, s.src1Kind);
            // Only a newly made leaf takes the swizzle; a node already bound to the operand is
            // left alone.
            if (!l && (l = dag->NewLeaf(s.src1, s.src1Kind, s.orderKey)))
                l->swizzle = uint8_t(s.extra);
            right = s.src2;
            found = dag->FindAddr(kIrLoadAddr, l, s.src2, s.extra);
        } else if (s.op == kIrGetRelAddr) {
            l = Operand(dag, s.src1, s.src1Kind, s.orderKey);
            right = s.src2;
            found = dag->FindRel(kIrGetRelAddr, l, s.src2);
        } else {
            l = Operand(dag, s.src1, s.src1Kind, s.orderKey);
            DagNode *r = Operand(dag, s.src2, s.src2Kind, s.orderKey);
            right = reinterpret_cast<uintptr_t>(r);
            found = dag->Find(s.op, l, r);
        }
        // A repeated computation adds no node; its destination just becomes another name for the
        // first one.
        if (found)
            dag->Bind(found, s.dest, s.destKind);
        else
            dag->Create(s.op, s.dest, s.destKind, l, right, s.orderKey, s.extra);
    }
    if (!dag->Ok()) {
        // Nothing half-built is kept: the block's compile fails.
        dag->Clear();
        return 0;
    }
    return dag->statementCount;
}

// Walks the graph in post-order with an explicit stack, so deep expressions don't use up the call
// stack. State 4 marks a finished node, which keeps shared nodes from being simplified twice.
void SimplifyDag(BlockDag *dag, DagNode *root)
{
    Simplifier s{dag, JitOptions};
    DagStack stack;
    DagNode *cur = root;
    for (;;) {
        while (cur && cur->state != 4) {
            if (!stack.Push(cur, 0)) {
                dag->Fail();
                return;
            }
            cur = cur->left;
        }
        if (stack.Empty())
            return;
        DagNode *n;
        uint32_t *visited;
        stack.Top(&n, &visited);
        // The first time a node is on top, its left side is done and the right is entered; the
        // second time, both are done and the rules can run. An operand used on both sides is
        // entered once.
        if (*visited == 0) {
            *visited = 1;
            cur = n->right != n->left ? n->right : nullptr;
            continue;
        }
        stack.Pop();
        if (n->state != 4) {
            s.apply(n);
            n->state = 4;
        }
        // Keeps the next pass from descending again, so it resumes with the parent on the stack.
        cur = nullptr;
    }
}
