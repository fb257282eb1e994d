// The block DAG store: nodes, operand bindings, common-subexpression
// lookups, statements, live roots, the sign analysis and link collapsing.
// Lookups go through indexes (newest entry per key) while the graph has no
// links; the walks use growable stacks, so a deep graph is walked whole.
#include "vsjit/block_dag.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace
{

constexpr uint32_t kTagDag = osTag("DQx1");

// Binding kinds 1, 2 and 6 all name context or constant rows.
uint32_t KindClass(uint32_t kind)
{
    return kind == kOperandRelative || kind == kOperandDest ? kOperandSource : kind;
}

uint32_t Mix(uint32_t h, uint32_t v)
{
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h;
}

uint32_t Word(const void *p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// Mirrored comparisons: a > b is b < a.
uint32_t Mirror(uint32_t op)
{
    switch (op) {
    case kIrCmpGe:
        return kIrCmpLe;
    case kIrCmpGt:
        return kIrCmpLt;
    case kIrCmpLe:
        return kIrCmpGe;
    case kIrCmpLt:
        return kIrCmpGt;
    default:
        return kIrOpCount;
    }
}

bool Commutes(uint32_t op)
{
    return op < kIrOpCount && kIrOpInfo[op].twoSources && kIrOpInfo[op].commutative;
}

void FreeDestinations(DagNode *node)
{
    for (auto *n = node->destinations.head; n; n = n->next)
        osFreeMem(n->value);
    node->destinations.Clear();
}

} // namespace

const IrOpInfo kIrOpInfo[kIrOpCount] = {
    {"nop", 0, 0},   {"link", 0, 0},  {"add", 1, 1},      {"assign", 0, 0},     {"sub", 1, 0},
    {"mul", 1, 1},   {"max", 1, 1},   {"min", 1, 1},      {"rcp", 0, 0},        {"rsq", 0, 0},
    {"xor", 1, 1},   {"load", 0, 0},  {"loadaddr", 0, 0}, {"loadclc", 0, 0},    {"loadabs", 0, 0},
    {"f2i", 0, 0},   {"i2f", 0, 0},   {"and", 1, 1},      {"or", 1, 1},         {"pow", 1, 0},
    {"cmpgt", 1, 0}, {"cmplt", 1, 0}, {"cmpge", 1, 0},    {"cmpne", 1, 1},      {"cmple", 1, 0},
    {"cmpeq", 1, 1}, {"exppx", 0, 0}, {"exppz", 0, 0},    {"logpx", 0, 0},      {"logpy", 0, 0},
    {"logpz", 0, 0}, {"exp", 0, 0},   {"log", 0, 0},      {"floor", 0, 0},      {"storeaddr", 0, 0},
    {"sin", 0, 0},   {"cos", 0, 0},   {"litz", 1, 0},     {"getreladdr", 0, 0},
};

uint32_t JitPoolAddress(uint32_t slot)
{
    return Word(jitConstPool[slot]);
}

// ---- The index ------------------------------------------------------------------

bool DagIndex::Grow()
{
    const uint32_t room = room_ ? room_ * 2 : 256;
    Slot *slots = nullptr;
    if (osAllocMem(room * sizeof(Slot), kTagDag, reinterpret_cast<void **>(&slots)) != kOsOk)
        return false;
    Slot *old = slots_;
    const uint32_t oldRoom = room_;
    slots_ = slots;
    room_ = room;
    used_ = 0;
    for (uint32_t i = 0; i < oldRoom; i++)
        if (old[i].value)
            Put(old[i].key, old[i].value);
    osFreeMem(old);
    return true;
}

bool DagIndex::Put(const uint32_t key[4], void *value)
{
    if (2 * (used_ + 1) > room_ && !Grow())
        return false;
    uint32_t h = 0;
    for (int i = 0; i < 4; i++)
        h = Mix(h, key[i]);
    for (uint32_t i = h & (room_ - 1);; i = (i + 1) & (room_ - 1)) {
        Slot &s = slots_[i];
        if (!s.value) {
            std::memcpy(s.key, key, 16);
            s.value = value;
            used_++;
            return true;
        }
        if (std::memcmp(s.key, key, 16) == 0) {
            s.value = value;
            return true;
        }
    }
}

void *DagIndex::Get(const uint32_t key[4]) const
{
    if (!room_)
        return nullptr;
    uint32_t h = 0;
    for (int i = 0; i < 4; i++)
        h = Mix(h, key[i]);
    for (uint32_t i = h & (room_ - 1);; i = (i + 1) & (room_ - 1)) {
        const Slot &s = slots_[i];
        if (!s.value)
            return nullptr;
        if (std::memcmp(s.key, key, 16) == 0)
            return s.value;
    }
}

void DagIndex::Reset()
{
    if (slots_)
        std::memset(slots_, 0, room_ * sizeof(Slot));
    used_ = 0;
}

bool DagStack::Push(DagNode *node, uint32_t flag)
{
    if (count_ == room_) {
        const uint32_t room = room_ ? room_ * 2 : 64;
        Item *items = nullptr;
        if (osAllocMem(room * sizeof(Item), kTagDag, reinterpret_cast<void **>(&items)) != kOsOk)
            return false;
        if (items_) {
            std::memcpy(items, items_, count_ * sizeof(Item));
            osFreeMem(items_);
        }
        items_ = items;
        room_ = room;
    }
    items_[count_++] = {node, flag};
    return true;
}

// ---- Row maps ----------------------------------------------------------------------------

bool DagRowMap::Set(uint32_t row, DagNode *node)
{
    DagNode **&page = pages_[row / kPageRows];
    if (!page && osAllocMem(kPageRows * sizeof(DagNode *), kTagDag, reinterpret_cast<void **>(&page)) != kOsOk)
        return false;
    page[row % kPageRows] = node;
    return true;
}

void DagRowMap::Forget(const DagNode *node)
{
    for (DagNode **page : pages_)
        for (uint32_t r = 0; page && r < kPageRows; r++)
            if (page[r] == node)
                page[r] = nullptr;
}

void DagRowMap::Reset()
{
    for (DagNode **&page : pages_) {
        osFreeMem(page);
        page = nullptr;
    }
}

// ---- Construction and teardown ----------------------------------------------------

BlockDag::BlockDag(JitCompiler *owner, const JitLiveOut *liveOut)
    : compiler(owner), block(liveOut), constFile(owner ? owner->constFile : nullptr)
{
    statementRoom = 32;
    if (osAllocMem(statementRoom * sizeof(JitStatement), kTagDag, reinterpret_cast<void **>(&statements)) !=
            kOsOk ||
        osAllocMem((kDagRows + 31) / 32 * 4, kTagDag, reinterpret_cast<void **>(&defined_)) != kOsOk ||
        osAllocMem((kDagRows + 31) / 32 * 4, kTagDag, reinterpret_cast<void **>(&liveIn_)) != kOsOk) {
        statementRoom = 0;
        failed_ = true;
    }
}

BlockDag::~BlockDag()
{
    Clear();
    osFreeMem(statements);
    osFreeMem(defined_);
    osFreeMem(liveIn_);
}

void BlockDag::Fail()
{
    failed_ = true;
}

void BlockDag::Clear()
{
    for (auto *n = nodes.head; n; n = n->next) {
        DagNode *node = n->value;
        FreeDestinations(node);
        node->pendingStores.Clear();
        node->registers.Clear();
        osFreeMem(node);
    }
    nodes.Clear();
    for (auto *n = bindings.head; n; n = n->next)
        osFreeMem(n->value);
    bindings.Clear();
    liveRoots.Clear();
    statementCount = 0;
    bindingIndex_.Reset();
    nodeIndex_.Reset();
    indexStale_ = false;
    valueMap.Reset();
    leafMap.Reset();
    if (defined_)
        std::memset(defined_, 0, (kDagRows + 31) / 32 * 4);
    if (liveIn_)
        std::memset(liveIn_, 0, (kDagRows + 31) / 32 * 4);
}

void BlockDag::DestroyNode(DagNode *node)
{
    FreeDestinations(node);
    node->pendingStores.Clear();
    node->registers.Clear();
    nodes.RemoveValue(node);
    liveRoots.RemoveValue(node);
    valueMap.Forget(node);
    leafMap.Forget(node);
    for (auto *n = bindings.head; n; n = n->next)
        if (n->value->node == node)
            n->value->node = nullptr;
    osFreeMem(node);
    indexStale_ = true;
}

void BlockDag::ResetEmitState()
{
    for (auto *n = nodes.head; n; n = n->next) {
        n->value->registers.Clear();
        n->value->lastUse = 0;
        n->value->scheduleIndex = 0;
        n->value->spillOffset = 0;
    }
}

// ---- Statements ------------------------------------------------------------------------

void BlockDag::AddStatementX(uint32_t dest, uint32_t destKind, uint32_t src1, uint32_t kind1, uint32_t src2,
                             uint32_t kind2, uint32_t op, uint32_t orderKey, uint32_t extra)
{
    if (failed_)
        return;
    if (statementCount == statementRoom) {
        // Grown by at least 32 records and by half of what it holds, so
        // that long blocks do not copy their statements over and over.
        const uint32_t room = statementRoom + (statementRoom / 2 > 32 ? statementRoom / 2 : 32);
        JitStatement *grown = nullptr;
        if (osAllocMem(room * sizeof(JitStatement), kTagDag, reinterpret_cast<void **>(&grown)) != kOsOk) {
            failed_ = true;
            return;
        }
        std::memcpy(grown, statements, statementCount * sizeof(JitStatement));
        osFreeMem(statements);
        statements = grown;
        statementRoom = room;
    }
    statements[statementCount++] = {op, dest, src1, src2, destKind, kind1, kind2, orderKey, extra & 0xFF};
}

uint32_t BlockDag::AddStatement1(uint32_t dest, uint32_t destKind, uint32_t src, uint32_t srcKind,
                                 uint32_t op, uint32_t orderKey)
{
    AddStatementX(dest, destKind, src, srcKind, 0, 0, op, orderKey, 0);
    return statementCount;
}

uint32_t BlockDag::AddStatement2(uint32_t dest, uint32_t destKind, uint32_t src1, uint32_t kind1,
                                 uint32_t src2, uint32_t kind2, uint32_t op, uint32_t orderKey)
{
    AddStatementX(dest, destKind, src1, kind1, src2, kind2, op, orderKey, 0);
    return statementCount;
}

// ---- Nodes and bindings ------------------------------------------------------------------

uint32_t OperandToMapIndex(const BlockDag *dag, uint32_t address)
{
    return dag->RowOf(address);
}

uint32_t BlockDag::RowOf(uint32_t address) const
{
    if (address <= 65536)
        return address / 16 < kDagContextRows ? address / 16 : kDagRows;
    const uint32_t base = constFile ? Word(constFile->floatBase) : 0;
    if (address < base)
        return kDagRows;
    const uint32_t row = (address - base) / 16;
    return row < kDagRows - kDagContextRows ? row + kDagContextRows : kDagRows;
}

DagNode *BlockDag::AllocNode()
{
    void *raw = nullptr;
    if (failed_ || osAllocMem(sizeof(DagNode), kTagDag, &raw) != kOsOk) {
        failed_ = true;
        return nullptr;
    }
    DagNode *node = new (raw) DagNode();
    node->sequence = ++sequence_;
    if (!nodes.PushFront(node)) {
        osFreeMem(raw);
        failed_ = true;
        return nullptr;
    }
    return node;
}

void BlockDag::Index(DagNode *node)
{
    uint32_t key[4];
    if (node->op == kIrLoadAddr) {
        key[0] = 3 | uint32_t(node->swizzle) << 8;
        key[2] = node->value;
    } else if (node->op == kIrGetRelAddr) {
        key[0] = 4;
        key[2] = node->value;
    } else {
        key[0] = 2;
        key[2] = Word(node->right);
    }
    key[1] = node->op;
    key[3] = Word(node->left);
    if (!nodeIndex_.Put(key, node))
        failed_ = true;
}

DagNode *BlockDag::LookupBinding(uint32_t operand, uint32_t kind, DagBinding **binding)
{
    const uint32_t key[4] = {1, operand, KindClass(kind), 0};
    DagBinding *b = static_cast<DagBinding *>(bindingIndex_.Get(key));
    if (binding)
        *binding = b;
    return b ? b->node : nullptr;
}

DagNode *BlockDag::Lookup(uint32_t operand, uint32_t kind)
{
    return LookupBinding(operand, kind, nullptr);
}

DagNode *BlockDag::NewLeaf(uint32_t operand, uint32_t kind, uint32_t orderKey)
{
    DagNode *node = AllocNode();
    if (!node)
        return nullptr;
    node->value = operand;
    node->temporary = kind == kOperandTemporary;
    node->orderKey = orderKey;
    switch (kind) {
    case kOperandSource:
    case kOperandRelative: {
        node->op = kIrLoad;
        const uint32_t row = RowOf(operand);
        if (row < kDagRows) {
            if (!leafMap.Set(row, node))
                failed_ = true;
            if (!valueMap[row])
                liveIn_[row / 32] |= 1u << (row % 32);
        }
        break;
    }
    case kOperandLoopRel0:
        node->op = kIrLoadClc;
        constantsUsed = 1;
        break;
    case kOperandLoopRel:
        node->op = kIrLoadClc;
        node->baseRegister = 1;
        constantsUsed = 1;
        break;
    case kOperandConstant:
        node->op = kIrLoadAbs;
        break;
    default:
        node->op = kIrNop;
        break;
    }
    DagBinding *b = nullptr;
    if (osAllocMem(sizeof(DagBinding), kTagDag, reinterpret_cast<void **>(&b)) != kOsOk) {
        failed_ = true;
        return node;
    }
    *b = {operand, node, kind};
    const uint32_t key[4] = {1, operand, KindClass(kind), 0};
    if (!bindings.PushFront(b)) {
        osFreeMem(b);
        failed_ = true;
    } else if (!bindingIndex_.Put(key, b)) {
        failed_ = true;
    }
    return node;
}

void BlockDag::Rebind(DagNode *node, uint32_t operand, uint32_t kind, bool fresh)
{
    const uint8_t temporary = kind == kOperandTemporary;
    DagBinding *b = nullptr;
    if (DagNode *old = LookupBinding(operand, kind, &b)) {
        // The old value loses this destination.
        for (auto *n = old->destinations.head; n; n = n->next)
            if (n->value->operand == operand && n->value->temporary == temporary) {
                DagDestination *record = n->value;
                old->destinations.RemoveValue(record);
                osFreeMem(record);
                break;
            }
    }
    if (b) {
        b->node = node;
    } else {
        if (osAllocMem(sizeof(DagBinding), kTagDag, reinterpret_cast<void **>(&b)) != kOsOk) {
            failed_ = true;
            return;
        }
        *b = {operand, node, kind};
        const uint32_t key[4] = {1, operand, KindClass(kind), 0};
        if (!bindings.PushFront(b)) {
            osFreeMem(b);
            failed_ = true;
            return;
        }
        if (!bindingIndex_.Put(key, b))
            failed_ = true;
    }
    DagDestination *record = nullptr;
    if (osAllocMem(sizeof(DagDestination), kTagDag, reinterpret_cast<void **>(&record)) != kOsOk) {
        failed_ = true;
        return;
    }
    *record = {operand, temporary};
    if (!node->destinations.PushFront(record)) {
        osFreeMem(record);
        failed_ = true;
        return;
    }
    if (fresh)
        node->temporary = temporary;
    if (!temporary) {
        const uint32_t row = RowOf(operand);
        if (row < kDagRows) {
            if (!valueMap.Set(row, node))
                failed_ = true;
            defined_[row / 32] |= 1u << (row % 32);
        }
    }
}

void BlockDag::Bind(DagNode *node, uint32_t operand, uint32_t kind)
{
    if (node)
        Rebind(node, operand, kind, false);
}

DagNode *BlockDag::Create(uint32_t op, uint32_t dest, uint32_t destKind, DagNode *left, uintptr_t right,
                          uint32_t orderKey, uint32_t extra)
{
    DagNode *node = AllocNode();
    if (!node)
        return nullptr;
    node->op = op;
    node->left = left;
    node->swizzle = uint8_t(extra);
    if (op == kIrLoadAddr) {
        node->value = uint32_t(right);
    } else if (op == kIrGetRelAddr) {
        node->value = uint32_t(right);
        if (left && right >= 1 && right <= 4)
            left->relAddrUsers[right - 1] = node;
    } else {
        node->right = reinterpret_cast<DagNode *>(right);
    }
    if (left)
        left->useCount++;
    if (node->right && node->right != left)
        node->right->useCount++;
    node->orderKey = orderKey;
    Rebind(node, dest, destKind, true);
    Index(node);
    return node;
}

DagNode *BlockDag::NewNode(uint32_t op, DagNode *left, DagNode *right, uint32_t orderKey)
{
    DagNode *node = AllocNode();
    if (!node)
        return nullptr;
    node->op = op;
    node->left = left;
    node->right = right;
    if (left)
        left->useCount++;
    if (right && right != left)
        right->useCount++;
    node->orderKey = orderKey;
    Index(node);
    return node;
}

DagNode *BlockDag::Find(uint32_t op, DagNode *left, DagNode *right)
{
    DagNode *l = SkipLinks(left), *r = SkipLinks(right);
    if (!indexStale_) {
        DagNode *best = nullptr;
        auto consider = [&](uint32_t o, DagNode *a, DagNode *b) {
            const uint32_t key[4] = {2, o, Word(b), Word(a)};
            DagNode *n = static_cast<DagNode *>(nodeIndex_.Get(key));
            if (n && n->op == o && (!best || n->sequence > best->sequence))
                best = n;
        };
        if (Mirror(op) != kIrOpCount)
            consider(Mirror(op), r, l);
        consider(op, l, r);
        if (Commutes(op))
            consider(op, r, l);
        return best;
    }
    for (auto *n = nodes.head; n; n = n->next) {
        DagNode *c = n->value;
        DagNode *L = SkipLinks(c->left), *R = SkipLinks(c->right);
        if (Mirror(op) == c->op && L == r && R == l)
            return c;
        if (c->op == op && L == l && R == r)
            return c;
        if (c->op == op && Commutes(op) && L == r && R == l)
            return c;
    }
    return nullptr;
}

DagNode *BlockDag::FindAddr(uint32_t op, DagNode *left, uint32_t value, uint32_t swizzle)
{
    for (auto *n = nodes.head; indexStale_ && n; n = n->next) {
        DagNode *c = n->value;
        if (c->op == op && c->left == left && !c->right && c->value == value &&
            (op != kIrLoadAddr || c->swizzle == swizzle))
            return c;
    }
    if (indexStale_)
        return nullptr;
    const uint32_t key[4] = {op == kIrLoadAddr ? 3 | (swizzle & 0xFF) << 8 : 4, op, value, Word(left)};
    DagNode *n = static_cast<DagNode *>(nodeIndex_.Get(key));
    return n && n->op == op ? n : nullptr;
}

DagNode *BlockDag::FindRel(uint32_t op, DagNode *left, uint32_t value)
{
    return FindAddr(op, left, value, 0);
}

DagNode *BlockDag::SkipLinks(DagNode *node)
{
    while (node && node->op == kIrLink)
        node = node->left;
    return node;
}

void BlockDag::SwapOperands(DagNode *node)
{
    DagNode *t = node->left;
    node->left = node->right;
    node->right = t;
}

bool BlockDag::IsConstant(const DagNode *node, uint32_t address)
{
    node = SkipLinks(const_cast<DagNode *>(node));
    return node && node->op == kIrLoadAbs && node->value == address;
}

uint32_t BlockDag::NegatedOperand(const DagNode *node)
{
    if (!node || node->op != kIrXor)
        return 0;
    const uint32_t sign = JitPoolAddress(kPoolSign);
    if (IsConstant(Left(node), sign))
        return 1;
    if (IsConstant(Right(node), sign))
        return 2;
    return 0;
}

// ---- Live roots ------------------------------------------------------------------------------

void BlockDag::ComputeLiveOut(DagNode *node)
{
    bool live = false;
    for (auto *n = node->destinations.head; n && !live; n = n->next)
        if (!n->value->temporary)
            live = !block || block->IsLiveOut(n->value->operand);
    node->liveOut = live;
}

uint32_t BlockDag::CollectLiveRoots()
{
    liveRoots.Clear();
    for (auto *n = nodes.head; n; n = n->next)
        n->value->state = 0;
    uint32_t total = 0;
    DagStack stack;
    for (auto *n = nodes.head; n; n = n->next) {
        DagNode *root = n->value;
        if (root->state != 0)
            continue;
        root->state = 2;
        ComputeLiveOut(root);
        if (!root->liveOut)
            continue;
        if (!liveRoots.MoveToFront(root))
            failed_ = true;
        root->state = 3;
        total++;
        // What the root needs, the right operand's side first.
        if (!stack.Push(root->left, 0) || !stack.Push(root->right, 0))
            failed_ = true;
        while (!stack.Empty()) {
            DagNode *q;
            uint32_t *flag;
            stack.Top(&q, &flag);
            stack.Pop();
            if (!q || q->state == 3)
                continue;
            if (q->state == 0) {
                ComputeLiveOut(q);
                if (q->liveOut && !liveRoots.MoveToFront(q))
                    failed_ = true;
            }
            q->state = 3;
            total++;
            if (!stack.Push(q->left, 0) || !stack.Push(q->right, 0))
                failed_ = true;
        }
    }
    return total;
}

// ---- The sign analysis -------------------------------------------------------------------------

void BlockDag::MarkNonNegative(DagNode *root)
{
    DagStack stack;
    if (!root || root->state == 1 || !stack.Push(root, 0)) {
        if (root && root->state != 1)
            failed_ = true;
        return;
    }
    const uint32_t known[] = {JitPoolAddress(kPoolOne),   JitPoolAddress(kPoolZero),
                              JitPoolAddress(kPoolTiny),  JitPoolAddress(kPoolHalf),
                              JitPoolAddress(kPoolThree), JitPoolAddress(kPoolLitMax)};
    while (!stack.Empty()) {
        DagNode *n;
        uint32_t *visited;
        stack.Top(&n, &visited);
        if (n->state == 1) {
            stack.Pop();
            continue;
        }
        if (*visited == 0) {
            *visited = 1;
            for (DagNode *child : {n->right, n->left})
                if (child && child->state != 1 && !stack.Push(child, 0))
                    failed_ = true;
            continue;
        }
        stack.Pop();
        n->state = 1;
        const bool l = n->left && n->left->nonNegative, r = n->right && n->right->nonNegative;
        bool result = false;
        switch (n->op) {
        case kIrAdd:
        case kIrMin:
            result = l && r;
            break;
        case kIrAssign:
        case kIrRcp:
        case kIrRsq:
        case kIrPow:
        case kIrFloor:
        case kIrLitz:
            result = l;
            break;
        case kIrMul:
            result = n->left && n->left == n->right;
            break;
        case kIrMax:
            result = l || r;
            break;
        case kIrLoadAbs:
            for (uint32_t a : known)
                result = result || n->value == a;
            break;
        case kIrAnd:
            result = IsConstant(Right(n), JitPoolAddress(kPoolAbs)) ||
                     IsConstant(Right(n), JitPoolAddress(kPoolOne));
            break;
        case kIrExppx:
        case kIrExp:
            result = true;
            break;
        default:
            break;
        }
        n->nonNegative = result;
    }
}

// ---- Link collapsing ---------------------------------------------------------------------------

void BlockDag::CollapseLinks(DagNode *root)
{
    DagStack stack;
    if (!stack.Push(root, 0)) {
        failed_ = true;
        return;
    }
    while (!stack.Empty()) {
        DagNode *q;
        uint32_t *flag;
        stack.Top(&q, &flag);
        stack.Pop();
        while (q && q->state != 5) {
            q->state = 5;
            DagNode *oldLeft = q->left, *oldRight = q->right;
            DagNode *bypassed = nullptr;
            if (q->left && q->left->op == kIrLink) {
                bypassed = q->left;
                q->left = SkipLinks(q->left);
            }
            if (q->right && q->right->op == kIrLink) {
                bypassed = q->right;
                q->right = SkipLinks(q->right);
            }
            DagNode *L = q->op == kIrLink ? q : bypassed;
            if (L) {
                DagNode *T = SkipLinks(L);
                for (auto *n = L->destinations.head; n; n = n->next) {
                    T->destinations.RemoveValue(n->value);
                    if (!T->destinations.PushFront(n->value)) {
                        osFreeMem(n->value);
                        failed_ = true;
                    }
                }
                L->destinations.Clear();
                if (L->liveOut) {
                    liveRoots.RemoveValue(L);
                    if (!liveRoots.MoveToFront(T))
                        failed_ = true;
                    T->liveOut = 1;
                    L->liveOut = 0;
                }
            }
            if (oldRight && !stack.Push(oldRight, 0))
                failed_ = true;
            q = oldLeft;
        }
    }
}

void BlockDag::Optimize()
{
    if (JitOptions == 0 || failed_)
        return;
    CountedList<DagNode *> copy;
    for (auto *n = liveRoots.head; n; n = n->next)
        if (!copy.MoveToFront(n->value))
            failed_ = true;
    for (auto *n = copy.head; n; n = n->next)
        MarkNonNegative(n->value);
    copy.Clear();
    // Simplification makes links: lookups walk the lists from here on.
    indexStale_ = true;
    for (auto *n = liveRoots.head; n; n = n->next)
        SimplifyDag(this, n->value);
    for (auto *n = liveRoots.head; n; n = n->next)
        if (!copy.MoveToFront(n->value))
            failed_ = true;
    for (auto *n = copy.head; n; n = n->next)
        CollapseLinks(n->value);
    copy.Clear();
    if (failed_)
        Clear();
}
