// The code generator: linearisation and reordering of one block's DAG,
// register choice with farthest-next-use eviction, spills, delayed and
// blended stores, the relative loads and the constant-file gather, helper
// calls, and the program's prologue and epilogue.
#include "vsjit/codegen.h"
#include <algorithm>
#include <cstring>
#include "vsjit/jit.h"
#include "vsjit/jit_compiler.h"

namespace
{

constexpr uint32_t kTagGen = osTag("DQx1");

const JitVector *Pool(uint32_t slot)
{
    return jitConstPool[slot];
}

uint8_t ModRM(uint32_t mod, uint32_t reg, uint32_t rm)
{
    return uint8_t(mod << 6 | (reg & 7) << 3 | (rm & 7));
}

bool IsLeaf(const DagNode *n)
{
    return n->left == nullptr;
}

DagNode *LeftOf(const DagNode *n)
{
    return BlockDag::SkipLinks(n->left);
}

// Loadaddr and getreladdr keep numbers, not nodes, in their right slot.
DagNode *RightOf(const DagNode *n)
{
    if (n->op == kIrLoadAddr || n->op == kIrGetRelAddr)
        return nullptr;
    return BlockDag::SkipLinks(n->right);
}

uint32_t Latency(uint32_t op)
{
    switch (op) {
    case kIrLink:
    case kIrAssign:
    case kIrLoad:
    case kIrLoadAddr:
    case kIrLoadClc:
    case kIrLoadAbs:
    case kIrF2i:
    case kIrI2f:
        return 1;
    case kIrAdd:
    case kIrSub:
    case kIrMax:
    case kIrMin:
    case kIrXor:
    case kIrAnd:
    case kIrOr:
    case kIrCmpGt:
    case kIrCmpLt:
    case kIrCmpGe:
    case kIrCmpNe:
        return 2;
    case kIrMul:
    case kIrRcp:
    case kIrRsq:
        return 4;
    case kIrPow:
        return 8;
    case kIrLog:
        return 5;
    default:
        return 0;
    }
}

} // namespace

// clang-format off
const IrOpRow IrOpTable[kIrOpCount] = {
    {"nop", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"link", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"add", 1, 1, 0x58, 0, {nullptr, nullptr}, 0},
    {"assign", 0, 0, 0x28, 0, {nullptr, nullptr}, 0},
    {"sub", 1, 0, 0x5C, 0, {nullptr, nullptr}, 0},
    {"mul", 1, 1, 0x59, 0, {nullptr, nullptr}, 0},
    {"max", 1, 1, 0x5F, 0, {nullptr, nullptr}, 0},
    {"min", 1, 1, 0x5D, 0, {nullptr, nullptr}, 0},
    {"rcp", 0, 0, 0x53, 0, {nullptr, nullptr}, 0},
    {"rsq", 0, 0, 0x52, 0, {nullptr, nullptr}, 0},
    {"xor", 1, 1, 0x57, 0, {nullptr, nullptr}, 0},
    {"load", 0, 0, 0x28, 0, {nullptr, nullptr}, 0},
    {"loadaddr", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"loadclc", 0, 0, 0x28, 0, {nullptr, nullptr}, 0},
    {"loadabs", 0, 0, 0x28, 0, {nullptr, nullptr}, 0},
    {"f2i", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"i2f", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"and", 1, 1, 0x54, 0, {nullptr, nullptr}, 0},
    {"or", 1, 1, 0x56, 0, {nullptr, nullptr}, 0},
    {"pow", 1, 0, 0, 0, {&JitMathRoutines::powMmx, &JitMathRoutines::powSse2}, 0},
    {"cmpgt", 1, 0, 0xC2, 0, {nullptr, nullptr}, 0x86},
    {"cmplt", 1, 0, 0xC2, 0, {nullptr, nullptr}, 0x81},
    {"cmpge", 1, 0, 0xC2, 0, {nullptr, nullptr}, 0x85},
    {"cmpne", 1, 1, 0xC2, 0, {nullptr, nullptr}, 0x84},
    {"cmple", 1, 0, 0xC2, 0, {nullptr, nullptr}, 0x82},
    {"cmpeq", 1, 1, 0xC2, 0, {nullptr, nullptr}, 0x80},
    {"exppx", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"exppz", 0, 0, 0, 0, {&JitMathRoutines::exp2Mmx, &JitMathRoutines::exp2Sse2}, 0},
    {"logpx", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"logpy", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"logpz", 0, 0, 0, 0, {&JitMathRoutines::log2Mmx, &JitMathRoutines::log2Sse2}, 0},
    {"exp", 0, 0, 0, 0, {&JitMathRoutines::exp2Mmx, &JitMathRoutines::exp2Sse2}, 0},
    {"log", 0, 0, 0, 0, {&JitMathRoutines::log2Mmx, &JitMathRoutines::log2Sse2}, 0},
    {"floor", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"storeaddr", 0, 0, 0, 0, {nullptr, nullptr}, 0},
    {"sin", 0, 0, 0, 0, {&JitMathRoutines::sin, &JitMathRoutines::sin}, 0},
    {"cos", 0, 0, 0, 0, {&JitMathRoutines::cos, &JitMathRoutines::cos}, 0},
    {"litz", 1, 0, 0, 0, {&JitMathRoutines::litPow, &JitMathRoutines::litPow}, 0},
    {"getreladdr", 0, 0, 0, 0, {nullptr, nullptr}, 0},
};
// clang-format on

alignas(16) const JitVector jitMantissaMask = {{0x007FFFFF, 0x007FFFFF, 0x007FFFFF, 0x007FFFFF}};
alignas(16) const JitVector jitExponentMask = {{0xFF, 0xFF, 0xFF, 0xFF}};
alignas(16) const JitVector jitExponentBias = {{127, 127, 127, 127}};
alignas(16) const JitVector jitNoSign = {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
alignas(16) const JitVector jitTwo24 = {{0x4B800000, 0x4B800000, 0x4B800000, 0x4B800000}};

#define LANE_MASK(k)                                                                                         \
    {                                                                                                        \
        {                                                                                                    \
            (k) & 1 ? 0xFFFFFFFFu : 0, (k)&2 ? 0xFFFFFFFFu : 0, (k)&4 ? 0xFFFFFFFFu : 0,                     \
                (k)&8 ? 0xFFFFFFFFu : 0                                                                      \
        }                                                                                                    \
    }
alignas(16) const JitVector jitLaneMasks[16] = {LANE_MASK(0),  LANE_MASK(1),  LANE_MASK(2),  LANE_MASK(3),
                                                LANE_MASK(4),  LANE_MASK(5),  LANE_MASK(6),  LANE_MASK(7),
                                                LANE_MASK(8),  LANE_MASK(9),  LANE_MASK(10), LANE_MASK(11),
                                                LANE_MASK(12), LANE_MASK(13), LANE_MASK(14), LANE_MASK(15)};
#undef LANE_MASK

void CodeGen::Fail()
{
    code->Grow(0x7FFFFFFF); // marks the buffer failed: the block cannot be built
}

// ---- Raw forms ------------------------------------------------------------------------

void JitAsm::Memory(uint32_t reg, const JitMem &m, uint8_t *out, uint32_t *n)
{
    uint32_t k = *n;
    auto put32 = [&](int32_t v) {
        std::memcpy(out + k, &v, 4);
        k += 4;
    };
    if (m.base == JitMem::kNoBase) {
        out[k++] = ModRM(0, reg, 5);
        put32(m.disp);
        *n = k;
        return;
    }
    const bool sib = m.index != JitMem::kNoIndex || m.base == kEsp;
    const uint32_t mod = (m.disp == 0 && m.base != kEbp) ? 0 : (m.disp >= -128 && m.disp <= 127) ? 1 : 2;
    out[k++] = ModRM(mod, reg, sib ? 4 : m.base);
    if (sib)
        out[k++] = uint8_t(m.scale << 6 | (m.index == JitMem::kNoIndex ? 4 : m.index) << 3 | m.base);
    if (mod == 1)
        out[k++] = uint8_t(m.disp);
    else if (mod == 2)
        put32(m.disp);
    *n = k;
}

void JitAsm::Sse(uint8_t prefix, uint8_t op, uint32_t reg, const JitMem &m, int32_t imm)
{
    uint8_t b[16];
    uint32_t n = 0;
    if (prefix)
        b[n++] = prefix;
    b[n++] = 0x0F;
    b[n++] = op;
    Memory(reg, m, b, &n);
    if (imm >= 0)
        b[n++] = uint8_t(imm);
    code->EmitBytes(b, n);
}

void JitAsm::SseRR(uint8_t prefix, uint8_t op, uint32_t reg, uint32_t rm, int32_t imm)
{
    uint8_t b[6];
    uint32_t n = 0;
    if (prefix)
        b[n++] = prefix;
    b[n++] = 0x0F;
    b[n++] = op;
    b[n++] = ModRM(3, reg, rm);
    if (imm >= 0)
        b[n++] = uint8_t(imm);
    code->EmitBytes(b, n);
}

void JitAsm::Op(uint8_t op, uint32_t reg, const JitMem &m)
{
    uint8_t b[12];
    uint32_t n = 0;
    b[n++] = op;
    Memory(reg, m, b, &n);
    code->EmitBytes(b, n);
}

void JitAsm::OpRR(uint8_t op, uint32_t reg, uint32_t rm)
{
    const uint8_t b[2] = {op, ModRM(3, reg, rm)};
    code->EmitBytes(b, 2);
}

void JitAsm::OpImm(uint32_t ext, uint32_t reg, uint32_t imm)
{
    uint8_t b[6] = {0x81, ModRM(3, ext, reg)};
    std::memcpy(b + 2, &imm, 4);
    code->EmitBytes(b, 6);
}

void JitAsm::OpImmMem(uint32_t ext, const JitMem &m, uint32_t imm)
{
    uint8_t b[16];
    uint32_t n = 0;
    b[n++] = 0x81;
    Memory(ext, m, b, &n);
    std::memcpy(b + n, &imm, 4);
    code->EmitBytes(b, n + 4);
}

void JitAsm::Shift(uint32_t ext, uint32_t reg, uint8_t count)
{
    const uint8_t b[3] = {0xC1, ModRM(3, ext, reg), count};
    code->EmitBytes(b, 3);
}

// ---- Construction ---------------------------------------------------------------------

CodeGen::CodeGen(JitCompiler *owner, JitConstFile *file, CodeBuffer *buffer)
    : JitAsm(buffer), compiler_(owner), constFile_(file)
{
    endLabel_ = code->NewLabel();
}

CodeGen::~CodeGen()
{
    osFreeMem(schedule_);
    osFreeMem(pending_);
    osFreeMem(slots_);
}

void CodeGen::SetPredicate(bool on, const uint8_t swizzle[4], bool negated)
{
    predicated_ = on;
    if (swizzle)
        std::memcpy(predSwizzle_, swizzle, 4);
    predNegated_ = negated;
}

// ---- Prologue and epilogue ---------------------------------------------------------------

void CodeGen::EmitProgramPrologue()
{
    for (uint32_t r : {kEbx, kEbp, kEsi, kEdi})
        code->EmitPush(r);
    LoadWord(kEbx, JitAt(kEsp, 20));
    Op(0xFF, 2, JitAt(kEbx, kJitCtxFetch)); // call [ebx + fetch]
    code->EmitMovImm(kEsi, uint32_t(reinterpret_cast<uintptr_t>(constFile_->floatBase)));
    if (!frame_) {
        code->BeginFrame(kJitCtxSavedStack, kEbx);
        frame_ = true;
    }
    // mov dword [call depth], 0
    const uint8_t clear[10] = {
        0xC7, 0x83, uint8_t(kJitCtxCallDepth), uint8_t(kJitCtxCallDepth >> 8), 0, 0, 0, 0, 0, 0};
    code->EmitBytes(clear, 10);
}

void CodeGen::EmitProgramEpilogue()
{
    code->BindLabel(endLabel_);
    if (frame_) {
        code->SetFrameSize(16 * highestSlot);
        code->EndFrame();
        frame_ = false;
    }
    Op(0xFF, 2, JitAt(kEbx, kJitCtxOutput)); // call [ebx + output]
    for (uint32_t r : {kEdi, kEsi, kEbp, kEbx})
        code->EmitPop(r);
    code->EmitByte(0xC3);
}

// ---- Register bookkeeping --------------------------------------------------------------

bool CodeGen::Needed(const DagNode *v) const
{
    if (!v)
        return false;
    if (v->state == 8)
        return true;
    if (v->lastUse != 0xFFFF)
        return pos_ < v->lastUse;
    return v->state == 6 && pos_ < v->scheduleIndex;
}

int32_t CodeGen::RegisterOf(const DagNode *v, bool mostRecent) const
{
    int32_t best = -1;
    for (uint32_t r = 0; r < 8; r++)
        if (regs_[r] == v &&
            (best < 0 || (mostRecent ? stamps_[r] > stamps_[best] : stamps_[r] < stamps_[best])))
            best = int32_t(r);
    return best;
}

uint32_t CodeGen::NextUse(const DagNode *v) const
{
    const uint32_t end = std::min(length_, pos_ + 16);
    for (uint32_t q = pos_ + 1; q < end; q++) {
        const DagNode *n = schedule_[q];
        if (LeftOf(n) == v || RightOf(n) == v)
            return q;
    }
    if (v->state == 8 && v->lastUse != 0xFFFF && v->lastUse < pos_ + 16)
        return v->lastUse;
    return kFar;
}

uint32_t CodeGen::UsesAhead(const DagNode *v) const
{
    uint32_t uses = 0;
    const uint32_t end = std::min(length_, pos_ + 16);
    for (uint32_t q = pos_ + 1; q < end; q++)
        uses += (LeftOf(schedule_[q]) == v) + (RightOf(schedule_[q]) == v);
    return uses;
}

void CodeGen::BindReg(uint32_t x, DagNode *v)
{
    regs_[x] = v;
    stamps_[x] = ++stamp_;
}

void CodeGen::UnbindAll()
{
    for (DagNode *&r : regs_)
        r = nullptr;
}

void CodeGen::Spill(DagNode *v)
{
    // A leaf has its memory copy already, unless its pending stores may
    // overwrite it first.
    if (!v || v->spillOffset || (IsLeaf(v) && v->state != 8))
        return;
    const int32_t reg = RegisterOf(v, true);
    if (reg < 0)
        return;
    const DagNode *current = pos_ < length_ ? schedule_[pos_] : nullptr;
    uint32_t n = 1;
    for (;; n++) {
        if (n >= slotRoom_) {
            // The table grows; the frame is patched to the highest slot at the end.
            const uint32_t room = slotRoom_ ? slotRoom_ * 2 : 128;
            DagNode **grown = nullptr;
            if (osAllocMem(room * sizeof(DagNode *), kTagGen, reinterpret_cast<void **>(&grown)) != kOsOk) {
                Fail(); // marks the buffer failed
                return;
            }
            std::memset(grown, 0, room * sizeof(DagNode *));
            if (slots_)
                std::memcpy(grown, slots_, slotRoom_ * sizeof(DagNode *));
            osFreeMem(slots_);
            slots_ = grown;
            slotRoom_ = room;
        }
        DagNode *held = slots_[n];
        if (!held)
            break;
        if (!Needed(held) && !(current && (LeftOf(current) == held || RightOf(current) == held))) {
            held->spillOffset = 0;
            break;
        }
    }
    slots_[n] = v;
    v->spillOffset = 16 * n;
    spillMark_ = std::max(spillMark_, n);
    highestSlot = std::max(highestSlot, n);
    spills++;
    MovapsStore(JitAt(kEsp, int32_t(16 * (n - 1))), uint32_t(reg));
}

void CodeGen::FreeRegister(uint32_t d)
{
    DagNode *v = regs_[d];
    if (!v || !Needed(v))
        return;
    for (uint32_t r = 0; r < 8; r++)
        if (r != d && regs_[r] == v)
            return; // another register keeps it
    const uint32_t e = NextUse(v);
    if (e != kFar) {
        int32_t freeReg = -1, farthest = -1;
        uint32_t farUse = 0;
        for (uint32_t r = 0; r < 8; r++) {
            if (r == d || locks_[r])
                continue;
            if (!regs_[r] || !Needed(regs_[r])) {
                if (freeReg < 0)
                    freeReg = int32_t(r);
                continue;
            }
            const uint32_t u = NextUse(regs_[r]);
            if (farthest < 0 || u > farUse) {
                farthest = int32_t(r);
                farUse = u;
            }
        }
        int32_t target = -1;
        if ((JitOptions & 0x01) && freeReg >= 0)
            target = freeReg;
        else if ((JitOptions & 0x02) && farthest >= 0 && e < farUse)
            target = farthest;
        if (target >= 0) {
            locks_[d] = 1;
            locks_[target] = 1;
            FreeRegister(uint32_t(target));
            SseRR(0, 0x28, uint32_t(target), d);
            BindReg(uint32_t(target), v);
            locks_[target] = 0;
            return;
        }
    }
    Spill(v);
}

uint32_t CodeGen::Allocate()
{
    int32_t pick = -1;
    for (uint32_t r = 0; r < 8 && pick < 0; r++)
        if (!locks_[r] && !regs_[r])
            pick = int32_t(r);
    for (uint32_t r = 0; r < 8 && pick < 0; r++)
        if (!locks_[r] && !Needed(regs_[r]))
            pick = int32_t(r);
    if (pick < 0) {
        uint32_t far = 0;
        for (uint32_t r = 0; r < 8; r++) {
            if (locks_[r])
                continue;
            const uint32_t u = NextUse(regs_[r]);
            if (pick < 0 || u > far) {
                pick = int32_t(r);
                far = u;
            }
        }
    }
    if (pick < 0) {
        Fail(); // every register locked: the block cannot be built
        return 0;
    }
    locks_[pick] = 1;
    FreeRegister(uint32_t(pick));
    regs_[pick] = nullptr;
    return uint32_t(pick);
}

uint32_t CodeGen::InRegister(DagNode *v)
{
    const int32_t r = RegisterOf(v, true);
    if (r >= 0) {
        locks_[r] = 1;
        return uint32_t(r);
    }
    const uint32_t x = Allocate();
    Load(x, v);
    BindReg(x, v);
    return x;
}

// ---- Operands ------------------------------------------------------------------------------

JitMem CodeGen::MemoryForm(DagNode *v)
{
    if (v->spillOffset)
        return JitAt(kEsp, int32_t(v->spillOffset - 16));
    const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(constFile_->floatBase));
    switch (v->op) {
    case kIrLoad:
        if (v->value < 65536)
            return JitAt(kEbx, int32_t(v->value));
        if (v->value >= base && v->value - base < 64 * kJitFloatConsts)
            return JitAt(kEsi, int32_t(v->value - base));
        return JitAbs(reinterpret_cast<const void *>(uintptr_t(v->value)));
    case kIrLoadClc: {
        // Loop-relative: the index wraps within the register file it addresses.
        const uint32_t index = v->baseRegister ? kEdx : kEdi;
        OpRR(0x8B, kEcx, index); // mov ecx, index
        JitMem m;
        m.index = kEcx;
        if (v->value < 65536) {
            const uint32_t distance = v->value - kJitCtxInputs;
            OpImm(0, kEcx, distance & ~63u);
            OpImm(4, kEcx, 0x3C0);
            m.base = kEbx;
            m.disp = int32_t(kJitCtxInputs + (distance & 63));
        } else {
            const uint32_t offset = v->value - base;
            OpImm(0, kEcx, offset & ~63u);
            OpImm(4, kEcx, relMask_);
            m.base = kEsi;
            m.disp = int32_t(offset & 63);
        }
        return m;
    }
    default:
        return JitAbs(reinterpret_cast<const void *>(uintptr_t(v->value)));
    }
}

JitMem CodeGen::Form(DagNode *v)
{
    const int32_t r = RegisterOf(v, false);
    if (r >= 0) {
        JitMem m;
        m.base = JitMem::kNoBase;
        m.index = uint8_t(0x80 | r); // a register, see Emit
        return m;
    }
    return MemoryForm(v);
}

namespace
{
bool IsRegisterForm(const JitMem &m)
{
    return m.base == JitMem::kNoBase && m.index != JitMem::kNoIndex && (m.index & 0x80);
}
} // namespace

void CodeGen::Load(uint32_t reg, DagNode *v)
{
    const JitMem m = Form(v);
    if (IsRegisterForm(m)) {
        if ((m.index & 7) != reg)
            SseRR(0, 0x28, reg, m.index & 7);
        return;
    }
    Movaps(reg, m);
}

// ---- The block ---------------------------------------------------------------------------

void CodeGen::Linearise(BlockDag *dag)
{
    uint32_t roots = dag->liveRoots.count;
    DagNode **order = nullptr;
    if (osAllocMem((roots + 1) * sizeof(DagNode *), kTagGen, reinterpret_cast<void **>(&order)) != kOsOk) {
        Fail();
        return;
    }
    uint32_t k = 0;
    for (auto *n = dag->liveRoots.head; n; n = n->next)
        order[k++] = n->value;
    std::stable_sort(order, order + k,
                     [](const DagNode *a, const DagNode *b) { return a->orderKey < b->orderKey; });
    struct Item {
        DagNode *node;
        uint32_t phase;
    };
    Item *stack = nullptr;
    uint32_t depth = 0, stackRoom = 0;
    auto push = [&](DagNode *n, uint32_t phase) {
        if (depth == stackRoom) {
            uint32_t room = stackRoom;
            if (osGrowArrayUncleared(reinterpret_cast<void **>(&stack), &room, stackRoom ? stackRoom : 64,
                                     sizeof(Item)) != kOsOk)
                return false;
            stackRoom = room;
        }
        stack[depth++] = {n, phase};
        return true;
    };
    auto append = [&](DagNode *n) {
        if (length_ >= room_ || length_ >= 0xFFFE) {
            Fail();
            return;
        }
        n->scheduleIndex = uint16_t(length_);
        schedule_[length_++] = n;
    };
    for (uint32_t i = 0; i < k && !code->Failed(); i++) {
        if (!push(order[i], 0))
            break;
        while (depth > 0 && !code->Failed()) {
            Item &top = stack[depth - 1];
            DagNode *n = top.node;
            if (top.phase == 0) {
                if (n->state == 6) {
                    depth--;
                    continue;
                }
                n->state = 6;
                n->lastUse = 0xFFFF;
                if (IsLeaf(n)) {
                    depth--;
                    if (n->liveOut)
                        append(n);
                    continue;
                }
                top.phase = 1;
                DagNode *a = LeftOf(n), *b = RightOf(n);
                if (b && b->orderKey < a->orderKey)
                    std::swap(a, b);
                if ((b && !push(b, 0)) || !push(a, 0))
                    Fail();
                continue;
            }
            depth--;
            if (DagNode *l = LeftOf(n))
                l->lastUse = uint16_t(length_);
            if (DagNode *r = RightOf(n))
                r->lastUse = uint16_t(length_);
            append(n);
        }
    }
    if (depth > 0 && !code->Failed())
        Fail();
    osFreeMem(stack);
    osFreeMem(order);
}

uint32_t CodeGen::PickNext(uint32_t a)
{
    const uint32_t end = std::min(a + 30, length_);
    uint32_t best = a, bestScore = 0;
    for (uint32_t i = a; i < end; i++) {
        const DagNode *n = schedule_[i];
        const DagNode *ops[2] = {LeftOf(n), RightOf(n)};
        bool ready = true;
        for (const DagNode *o : ops)
            if (o && o->state == 6 && !(IsLeaf(o) && !o->liveOut) && o->scheduleIndex >= a)
                ready = false;
        if (!ready)
            continue;
        uint32_t score = 1;
        bool anyPosition = false;
        uint32_t m = 0xFFFFFFFF;
        for (const DagNode *o : ops) {
            if (!o)
                continue;
            if (o->lastUse == i)
                score += 4;
            const bool scheduled = !(IsLeaf(o) && !o->liveOut) && o->scheduleIndex != 0;
            if (scheduled) {
                anyPosition = true;
                m = std::min(m, uint32_t(a - Latency(o->op) - o->scheduleIndex));
            } else {
                m = std::min(m, length_);
            }
        }
        if (!anyPosition)
            score += 5;
        else
            score += 6 * (m > 1 ? 1 : m);
        if (n->op == kIrStoreAddr)
            score += 3;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

void CodeGen::Reorder()
{
    for (uint32_t i = 0; i < length_; i++)
        schedule_[i]->scheduleIndex = uint16_t(i);
    if (!(JitOptions & 0x10) || length_ < 75)
        return;
    for (uint32_t j = 1; j < length_; j++) {
        const uint32_t k = PickNext(j);
        if (k == j)
            continue;
        DagNode *moved = schedule_[k];
        std::memmove(schedule_ + j + 1, schedule_ + j, (k - j) * sizeof(DagNode *));
        schedule_[j] = moved;
        for (uint32_t q = j; q <= k; q++)
            schedule_[q]->scheduleIndex = uint16_t(q);
        // Operands whose latest user lay in the moved range get it again.
        for (uint32_t q = j; q <= k; q++)
            for (DagNode *o : {LeftOf(schedule_[q]), RightOf(schedule_[q])})
                if (o && o->lastUse != 0xFFFF && o->lastUse <= k)
                    o->lastUse = uint16_t(q);
    }
}

uint32_t CodeGen::CompileBlock(BlockDag *dag, bool keepsEdx)
{
    dag_ = dag;
    keepsEdx_ = keepsEdx;
    UnbindAll();
    std::memset(locks_, 0, sizeof(locks_));
    if (slots_)
        std::memset(slots_, 0, slotRoom_ * sizeof(DagNode *));
    pendingCount_ = 0;
    length_ = pos_ = 0;
    const uint32_t count = dag->nodes.count;
    for (auto *n = dag->nodes.head; n; n = n->next) {
        DagNode *v = n->value;
        v->state = 0;
        v->spillOffset = 0;
        v->lastUse = 0xFFFF;
        v->scheduleIndex = 0;
        v->pendingStores.Clear();
    }
    if (count == 0 || dag->liveRoots.count == 0)
        return count;
    if (room_ < count + 1) {
        osFreeMem(schedule_);
        schedule_ = nullptr;
        room_ = 0;
        if (osAllocMem((count + 1) * sizeof(DagNode *), kTagGen, reinterpret_cast<void **>(&schedule_)) !=
            kOsOk) {
            Fail();
            return 0;
        }
        room_ = count + 1;
    }
    Linearise(dag);
    if (code->Failed())
        return 0;
    Reorder();
    for (pos_ = 0; pos_ < length_ && !code->Failed(); pos_++) {
        EmitNode(schedule_[pos_]);
        std::memset(locks_, 0, sizeof(locks_));
        FlushPending(pos_);
    }
    if (pendingCount_ && !code->Failed())
        FlushPending(0xFFFFFFFF);
    return length_;
}

void CodeGen::EmitNode(DagNode *n)
{
    n->state = 7;
    if (IsLeaf(n)) {
        if (n->liveOut)
            InRegister(n);
    } else if (!IrOpTable[n->op].twoSources) {
        EmitUnary(n);
    } else {
        EmitBinary(n);
    }
    if (!code->Failed())
        Stores(n);
}

void CodeGen::EmitUnary(DagNode *n)
{
    DagNode *o = LeftOf(n);
    const int32_t held = RegisterOf(o, false);
    if (held >= 0)
        locks_[held] = 1;
    const IrOpRow &row = IrOpTable[n->op];
    if (n->op == kIrGetRelAddr)
        return; // its register came from the gather
    if (row.helper[0]) {
        HelperCall(n, o, nullptr);
        return;
    }
    if (n->op == kIrLoadAddr && n->value >= 65536) {
        Gather(n);
        return;
    }
    const uint32_t r = Allocate();
    if (row.sseOpcode) {
        const JitMem m = Form(o);
        if (IsRegisterForm(m))
            SseRR(0, row.sseOpcode, r, m.index & 7);
        else
            Sse(0, row.sseOpcode, r, m);
    } else {
        switch (n->op) {
        case kIrLink:
            Load(r, o);
            break;
        case kIrLoadAddr:
            EmitLoadRelative(r, n, o);
            break;
        case kIrExppx:
            EmitExp2Floor(r, n, o);
            break;
        case kIrLogpx:
            EmitExponent(r, n, o);
            break;
        case kIrLogpy:
            EmitMantissa(r, n, o);
            break;
        case kIrFloor:
            EmitFloor(r, n, o);
            break;
        case kIrF2i:
            EmitF2I(r, n, o);
            break;
        case kIrStoreAddr:
            EmitStoreAddr(r, n, o);
            break;
        default:
            code->EmitByte(0x90);
            break;
        }
    }
    BindReg(r, n);
    if (n->op == kIrStoreAddr)
        Spill(n); // its memory copy serves the address computations
}

void CodeGen::EmitBinary(DagNode *n)
{
    DagNode *l = LeftOf(n), *r = RightOf(n);
    const IrOpRow &row = IrOpTable[n->op];
    for (DagNode *o : {l, r}) {
        const int32_t x = RegisterOf(o, false);
        if (x >= 0)
            locks_[x] = 1;
    }
    if (row.helper[0]) {
        HelperCall(n, l, r);
        return;
    }
    if ((JitOptions & 0x04) && row.commutative && l != r) {
        const bool lInReg = RegisterOf(l, false) >= 0, rInReg = RegisterOf(r, false) >= 0;
        if (UsesAhead(r) < UsesAhead(l) || (!lInReg && rInReg))
            std::swap(l, r);
    }
    if ((JitOptions & 0x08) && l != r && UsesAhead(r) > 0 && RegisterOf(r, false) < 0) {
        bool room = false;
        for (uint32_t x = 0; x < 8; x++)
            room = room || (!locks_[x] && (!regs_[x] || !Needed(regs_[x])));
        if (room)
            InRegister(r);
    }
    const uint32_t d = InRegister(l);
    FreeRegister(d);
    const JitMem m = Form(r);
    const int32_t imm = (row.compare & 0x80) ? int32_t(row.compare & 0x7F) : -1;
    if (IsRegisterForm(m))
        SseRR(0, row.sseOpcode, d, m.index & 7, imm);
    else
        Sse(0, row.sseOpcode, d, m, imm);
    BindReg(d, n);
}

void CodeGen::HelperCall(DagNode *n, DagNode *l, DagNode *r)
{
    const JitMathRoutines *routines = jitMathRoutines();
    const JitRoutine routine = routines ? routines->*(IrOpTable[n->op].helper[HelperColumn()]) : nullptr;
    if (!routine) {
        Fail();
        return;
    }
    // The helpers use every XMM register: what is still needed goes to memory.
    for (uint32_t x = 0; x < 8; x++)
        if (regs_[x] && Needed(regs_[x]) && !MemoryResident(regs_[x]))
            Spill(regs_[x]);
    const int32_t inL = RegisterOf(l, false), inR = r ? RegisterOf(r, false) : -1;
    if (r && inL == 1 && inR == 0) {
        SseRR(0, 0x28, 2, 0);
        SseRR(0, 0x28, 0, 1);
        SseRR(0, 0x28, 1, 2);
    } else if (r && inR == 0 && r != l) {
        SseRR(0, 0x28, 1, 0);
        if (inL >= 0)
            SseRR(0, 0x28, 0, uint32_t(inL));
        else
            Movaps(0, MemoryForm(l));
    } else {
        if (inL > 0)
            SseRR(0, 0x28, 0, uint32_t(inL));
        else if (inL < 0)
            Movaps(0, MemoryForm(l));
        if (r) {
            const int32_t nowR = r == l ? 0 : RegisterOf(r, false);
            if (nowR >= 0 && nowR != 1)
                SseRR(0, 0x28, 1, uint32_t(nowR));
            else if (nowR < 0)
                Movaps(1, MemoryForm(r));
        }
    }
    UnbindAll();
    if (keepsEdx_)
        code->EmitPush(kEdx);
    code->CallAbsolute(uint32_t(reinterpret_cast<uintptr_t>(routine)));
    if (keepsEdx_)
        code->EmitPop(kEdx);
    BindReg(0, n);
    locks_[0] = 1;
}

void CodeGen::Gather(DagNode *n)
{
    DagNode *index = LeftOf(n);
    if (!MemoryResident(index))
        Spill(index);
    if (!MemoryResident(index)) {
        Fail();
        return;
    }
    const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(constFile_->floatBase));
    const uint32_t offset = (n->value - base) & ~63u;
    const uint32_t swizzle = n->swizzle;
    uint32_t out[4];
    Lea(kEax, MemoryForm(index));
    if (n->uniformIndex) {
        LoadWord(kEcx, JitAt(kEax, 0));
        OpImm(0, kEcx, offset);
        OpImm(4, kEcx, relMask_);
        for (uint32_t c = 0; c < 4; c++) {
            out[c] = Allocate();
            JitMem m;
            m.base = kEsi;
            m.index = kEcx;
            m.disp = int32_t(16 * ((swizzle >> (2 * c)) & 3));
            Movaps(out[c], m);
        }
    } else {
        const int32_t distance = int32_t(constFile_->plainBase - constFile_->floatBase);
        uint32_t lane[4];
        OpImm(0, kEsi, uint32_t(distance));
        for (uint32_t i = 0; i < 4; i++) {
            LoadWord(kEcx, JitAt(kEax, int32_t(4 * i)));
            OpImm(0, kEcx, offset);
            Shift(5, kEcx, 2);            // shr ecx, 2
            OpImm(4, kEcx, relMask_ / 4); // and ecx, 4080
            lane[i] = Allocate();
            JitMem m;
            m.base = kEsi;
            m.index = kEcx;
            Movaps(lane[i], m);
            if (swizzle != 0xE4)
                SseRR(0, 0xC6, lane[i], lane[i], int32_t(swizzle));
        }
        OpImm(5, kEsi, uint32_t(distance));
        // Transpose the four lanes into x, y, z and w.
        const uint32_t e = Allocate(), f = Allocate();
        const uint32_t a = lane[0], b = lane[1], c = lane[2], d = lane[3];
        SseRR(0, 0x28, e, a);
        SseRR(0, 0x14, e, b); // a0 b0 a1 b1
        SseRR(0, 0x15, a, b); // a2 b2 a3 b3
        SseRR(0, 0x28, f, c);
        SseRR(0, 0x14, f, d); // c0 d0 c1 d1
        SseRR(0, 0x15, c, d); // c2 d2 c3 d3
        SseRR(0, 0x28, b, e);
        SseRR(0, 0x16, b, f); // x
        SseRR(0, 0x12, f, e); // y
        SseRR(0, 0x28, d, a);
        SseRR(0, 0x16, d, c); // z
        SseRR(0, 0x12, c, a); // w
        out[0] = b;
        out[1] = f;
        out[2] = d;
        out[3] = c;
        regs_[a] = regs_[e] = nullptr;
    }
    for (uint32_t c = 0; c < 4; c++)
        regs_[out[c]] = nullptr;
    DagNode **users = n->RelAddrUsers();
    for (uint32_t c = 0; c < 4; c++)
        if (users[c])
            BindReg(out[c], users[c]);
}

// ---- Stores -----------------------------------------------------------------------------

void CodeGen::StoreTo(uint32_t v, uint32_t a)
{
    if (!masked_ && !predicated_) {
        MovapsStore(JitAt(kEbx, int32_t(a)), v);
        return;
    }
    locks_[v] = 1;
    const uint32_t m = Allocate(), t = Allocate();
    if (predicated_) {
        Movaps(m, JitAt(kEbx, int32_t(kJitCtxPredicate + 16 * predSwizzle_[(a / 16) % 4])));
        if (predNegated_)
            Sse(0, 0x57, m, JitAbs(Pool(kPoolAllOnes)));
        if (masked_)
            Sse(0, 0x54, m, JitAt(kEbx, kJitCtxLanes));
    } else {
        Movaps(m, JitAt(kEbx, kJitCtxLanes));
    }
    // old ^ ((old ^ v) & mask): the value's own register is left intact.
    Movaps(t, JitAt(kEbx, int32_t(a)));
    SseRR(0, 0x57, t, v);
    SseRR(0, 0x54, t, m);
    Sse(0, 0x57, t, JitAt(kEbx, int32_t(a)));
    MovapsStore(JitAt(kEbx, int32_t(a)), t);
    locks_[m] = locks_[t] = 0; // scratch only: free for the node's next store
}

void CodeGen::Stores(DagNode *n)
{
    const uint32_t p = pos_;
    uint32_t delay = 0;
    bool delayed = false;
    for (auto *d = n->destinations.head; d; d = d->next) {
        const DagDestination *dest = d->value;
        if (dest->temporary || (dag_->block && !dag_->block->IsLiveOut(dest->operand)))
            continue;
        const uint32_t a = dest->operand;
        if (a >= 65536)
            continue;
        uint32_t when = 0xFFFFFFFF; // at once
        if (a < kJitCtxInputs) {
            const uint32_t row = dag_->RowOf(a);
            DagNode *leaf = row < kDagRows ? dag_->leafMap[row] : nullptr;
            if (leaf && leaf != n) {
                uint32_t last = leaf->lastUse != 0xFFFF ? leaf->lastUse : 0;
                bool read = leaf->lastUse != 0xFFFF;
                if (leaf->liveOut && leaf->state >= 6) {
                    last = std::max(last, uint32_t(leaf->scheduleIndex));
                    read = true;
                }
                if (leaf->state == 8) {
                    when = length_ - 1;
                    for (uint32_t i = 0; i < pendingCount_; i++)
                        if (pending_[i].node == leaf)
                            pending_[i].position = length_ - 1;
                } else if (read && last > p) {
                    when = last;
                }
            }
        }
        if (when == 0xFFFFFFFF) {
            const uint32_t r = InRegister(n);
            StoreTo(r, a);
        } else {
            if (!n->pendingStores.PushFront(a)) {
                Fail();
                return;
            }
            delay = std::max(delay, when);
            delayed = true;
        }
    }
    if (!delayed) {
        n->state = 9;
        return;
    }
    uint32_t i = 0;
    for (; i < pendingCount_ && pending_[i].node != n; i++) {
    }
    if (i == pendingCount_) {
        if (pendingCount_ == pendingRoom_) {
            uint32_t room = pendingRoom_;
            if (osGrowArrayUncleared(reinterpret_cast<void **>(&pending_), &room,
                                     pendingRoom_ ? pendingRoom_ : 16, sizeof(Pending)) != kOsOk) {
                Fail();
                return;
            }
            pendingRoom_ = room;
        }
        pending_[pendingCount_++] = {delay, n};
    } else {
        pending_[i].position = std::max(pending_[i].position, delay);
    }
    n->state = 8;
    if (n->lastUse == 0xFFFF || n->lastUse < delay)
        n->lastUse = uint16_t(delay);
}

void CodeGen::FlushPending(uint32_t position)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pendingCount_; i++) {
        const Pending e = pending_[i];
        if (position != 0xFFFFFFFF && e.position != position) {
            pending_[kept++] = e;
            continue;
        }
        const uint32_t r = InRegister(e.node);
        for (auto *a = e.node->pendingStores.head; a; a = a->next)
            StoreTo(r, a->value);
        e.node->pendingStores.Clear();
        e.node->state = 9;
        std::memset(locks_, 0, sizeof(locks_));
    }
    pendingCount_ = kept;
}

// ---- The conversions of CodeGen: MMX through the context's lane scratch --------------------

void CodeGen::TruncateInto(uint32_t t, uint32_t x)
{
    MovapsStore(JitAt(kEbx, kJitCtxLaneScratch), x);
    Sse(0, 0x2C, 0, JitAt(kEbx, kJitCtxLaneScratch));     // cvttps2pi mm0
    Sse(0, 0x2C, 1, JitAt(kEbx, kJitCtxLaneScratch + 8)); // cvttps2pi mm1
    SseRR(0, 0x2A, t, 1);                                 // cvtpi2ps t, mm1
    SseRR(0, 0x16, t, t);                                 // movlhps t, t
    SseRR(0, 0x2A, t, 0);                                 // cvtpi2ps t, mm0
}

void CodeGen::FloorInto(uint32_t d)
{
    locks_[d] = 1;
    const uint32_t t = Allocate(), m = Allocate();
    TruncateInto(t, d);
    SseRR(0, 0x28, m, d);
    SseRR(0, 0x5C, m, t);                        // f = x - t
    Sse(0, 0xC2, m, JitAbs(Pool(kPoolZero)), 1); // f < 0
    Sse(0, 0x54, m, JitAbs(Pool(kPoolOne)));
    SseRR(0, 0x5C, t, m); // t - 1 where f < 0
    SseRR(0, 0x28, m, d);
    Sse(0, 0x54, m, JitAbs(&jitNoSign));
    Sse(0, 0xC2, m, JitAbs(&jitTwo24), 1); // |x| < 2^24
    SseRR(0, 0x54, t, m);
    SseRR(0, 0x55, m, d); // x where |x| >= 2^24
    SseRR(0, 0x56, t, m);
    SseRR(0, 0x28, d, t);
    regs_[t] = regs_[m] = nullptr;
}

void CodeGen::FloatsToInts(uint32_t d, bool truncate)
{
    MovapsStore(JitAt(kEbx, kJitCtxLaneScratch), d);
    const uint8_t op = truncate ? 0x2C : 0x2D;
    Sse(0, op, 0, JitAt(kEbx, kJitCtxLaneScratch));
    Sse(0, op, 1, JitAt(kEbx, kJitCtxLaneScratch + 8));
}

void CodeGen::EmitFloor(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    FloorInto(d);
}

void CodeGen::EmitExp2Floor(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    FloorInto(d);
    FloatsToInts(d, true);
    for (uint32_t mm = 0; mm < 2; mm++) {
        Sse(0, 0xFE, mm, JitAbs(&jitExponentBias)); // paddd
        SseRR(0, 0x72, 6, mm, 23);                  // pslld 23
        Sse(0, 0xDB, mm, JitAbs(&jitNoSign));       // pand
        Sse(0, 0x7F, mm, JitAt(kEbx, int32_t(kJitCtxLaneScratch + 8 * mm)));
    }
    Movaps(d, JitAt(kEbx, kJitCtxLaneScratch));
}

void CodeGen::EmitLoadRelative(uint32_t d, DagNode *n, DagNode *index)
{
    if (!MemoryResident(index))
        Spill(index);
    const uint32_t distance = n->value - kJitCtxInputs;
    const uint32_t reg = distance & ~63u, comp = distance & 63;
    Lea(kEax, MemoryForm(index));
    if (n->uniformIndex) {
        LoadWord(kEcx, JitAt(kEax, 0));
        OpImm(0, kEcx, reg);
        OpImm(4, kEcx, 0x3C0); // within v0-v15
        JitMem m;
        m.base = kEbx;
        m.index = kEcx;
        m.disp = int32_t(kJitCtxInputs + comp);
        Movaps(d, m);
        return;
    }
    for (uint32_t i = 0; i < 4; i++) {
        LoadWord(kEcx, JitAt(kEax, int32_t(4 * i)));
        OpImm(0, kEcx, reg);
        OpImm(4, kEcx, 0x3C0);
        JitMem m;
        m.base = kEbx;
        m.index = kEcx;
        m.disp = int32_t(kJitCtxInputs + comp + 4 * i);
        LoadWord(kEcx, m);
        StoreWord(JitAt(kEbx, int32_t(kJitCtxLaneScratch + 4 * i)), kEcx);
    }
    Movaps(d, JitAt(kEbx, kJitCtxLaneScratch));
}

void CodeGen::EmitExponent(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    MovapsStore(JitAt(kEbx, kJitCtxLaneScratch), d);
    for (uint32_t mm = 0; mm < 2; mm++) {
        Sse(0, 0x6F, mm, JitAt(kEbx, int32_t(kJitCtxLaneScratch + 8 * mm))); // movq
        SseRR(0, 0x72, 2, mm, 23);                                           // psrld 23
        Sse(0, 0xDB, mm, JitAbs(&jitExponentMask));
        Sse(0, 0xFA, mm, JitAbs(&jitExponentBias)); // psubd
    }
    SseRR(0, 0x2A, d, 1);
    SseRR(0, 0x16, d, d);
    SseRR(0, 0x2A, d, 0);
}

void CodeGen::EmitMantissa(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    Sse(0, 0x54, d, JitAbs(&jitMantissaMask));
    Sse(0, 0x56, d, JitAbs(Pool(kPoolOne)));
}

void CodeGen::EmitStoreAddr(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    const bool round = compiler_ && compiler_->Version() >= 0xFFFE0200;
    if (!round)
        FloorInto(d);
    FloatsToInts(d, !round);
    for (uint32_t mm = 0; mm < 2; mm++) {
        SseRR(0, 0x72, 6, mm, 6); // pslld 6
        Sse(0, 0x7F, mm, JitAt(kEbx, int32_t(kJitCtxLaneScratch + 8 * mm)));
    }
    Movaps(d, JitAt(kEbx, kJitCtxLaneScratch));
}

void CodeGen::EmitF2I(uint32_t d, DagNode *, DagNode *o)
{
    Load(d, o);
    FloatsToInts(d, true);
    for (uint32_t mm = 0; mm < 2; mm++)
        Sse(0, 0x7F, mm, JitAt(kEbx, int32_t(kJitCtxLaneScratch + 8 * mm)));
    Movaps(d, JitAt(kEbx, kJitCtxLaneScratch));
}
