// The IR node classes: basic blocks compiled through the block DAG and the
// code generator, and the flow-control nodes that move the loop registers,
// test conditions and keep the lane-execution masks.
#include <cstring>
#include "vsjit/ir_nodes.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace
{

constexpr uint32_t kTagNodes = osTag("DQx1");
constexpr uint32_t kMask = kJitCtxMask;

uint32_t FloatBase(const JitCompiler *c)
{
    return uint32_t(reinterpret_cast<uintptr_t>(c->constFile->floatBase));
}

// The address an in-place operand is compared at: a context offset, or a
// constant's absolute address.
JitMem OperandMem(uint32_t address)
{
    if (address < 65536)
        return JitAt(kEbx, int32_t(address));
    return JitAbs(reinterpret_cast<const void *>(uintptr_t(address)));
}

} // namespace

void IrSet::Fill(uint8_t byte)
{
    std::memset(w, byte, sizeof(w));
}

// ---- IrNode ----------------------------------------------------------------------------

IrNode::IrNode(JitCompiler *c, JitScanner *s, const uint32_t *t)
    : compiler(c), scanner(s), code(c->code), token(t)
{
    label = code->NewLabel();
}

IrNode::~IrNode()
{
    osFreeMem(followers);
}

CodeGen *IrNode::Gen() const
{
    return static_cast<CodeGen *>(compiler->codeGen);
}

uint32_t IrNode::NextLabel() const
{
    IrNode *next = scanner->NodeAt(index + 1);
    return next ? next->label : 0;
}

void IrNode::Fail(uint32_t answer) const
{
    if (!scanner->failure)
        scanner->failure = answer;
}

bool IrNode::IsLiveOut(uint32_t offset) const
{
    if ((JitOptions & (1u << 26)) && offset < 2048)
        return liveOut.Has(offset);
    return true;
}

void IrNode::Emit()
{
    code->BindLabel(label);
}

bool IrNode::UpdateLiveness()
{
    IrSet out;
    for (uint32_t i = 0; i < followerCount; i++)
        out.Union(scanner->nodes[followers[i]]->liveIn);
    liveOut = out;
    IrSet def, use;
    DefSet(&def);
    UseSet(&use);
    out.Minus(def);
    out.Union(use);
    const bool changed = !(out == liveIn);
    liveIn = out;
    return changed;
}

// ---- Entry and return -----------------------------------------------------------------------

void IrEntry::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    g->EmitProgramPrologue();
    if (scanner->count >= 4) {
        scanner->B.Reset(0xF0);
        scanner->A.Reset(0xF0);
        scanner->D.Reset(0);
        scanner->C.Reset(0);
        code->EmitMovImm(kEax, 0xF0);
        g->StoreWord(JitAt(kEbx, kMask), kEax);
    }
}

void IrRet::Emit()
{
    IrNode::Emit();
    Gen()->EmitProgramEpilogue();
}

// ---- Blocks -----------------------------------------------------------------------------

IrBlock::~IrBlock()
{
    delete dag;
}

void IrBlock::Build(bool flag)
{
    DecodedInstruction *records = nullptr;
    uint32_t n = 0;
    if (destOverride) {
        // An operand block: its one mov lies in the node's own storage.
        n = 1;
        if (osAllocMem(sizeof(DecodedInstruction), kTagNodes, reinterpret_cast<void **>(&records)) != kOsOk ||
            !jitDecodeOwn(compiler, records, token, uint32_t(end - token))) {
            osFreeMem(records);
            Fail(kJitFailed);
            return;
        }
        records[0].destAddress = destOverride;
    } else if (!jitDecodeRange(compiler, token, end, &records, &n)) {
        osFreeMem(records);
        Fail(kJitFailed);
        return;
    }
    jitLiveness(compiler, records, n, flag);
    dag = new BlockDag(compiler, this);
    if (!dag || !dag->Ok()) {
        osFreeMem(records);
        Fail(kJitFailed);
        return;
    }
    BuildBlockDag(dag, records, n);
    osFreeMem(records);
    if (!dag->Ok())
        Fail(kJitFailed);
}

void IrBlock::DefSet(IrSet *out) const
{
    *out = IrSet();
    if (dag)
        std::memcpy(out->w, dag->DefinedRows(), 16);
}

void IrBlock::UseSet(IrSet *out) const
{
    *out = IrSet();
    if (dag)
        std::memcpy(out->w, dag->LiveInRows(), 16);
}

bool IrBlock::Prepare()
{
    IrNode::Emit();
    if (!dag) {
        Fail(kJitFailed);
        return false;
    }
    dag->CollectLiveRoots();
    dag->Optimize();
    if (!dag->Ok()) {
        Fail(kJitFailed);
        return false;
    }
    return true;
}

void IrBlock::ExpandMask(bool test)
{
    // The execution mask's lanes as four words of all ones or zeros.
    CodeGen *g = Gen();
    g->LoadWord(kEax, JitAt(kEbx, kMask));
    if (test)
        code->EmitOpImm32(0xA9, 0xF0); // test eax, 0xF0
    JitMem table = JitAbs(jitLaneMasks);
    table.base = kEax;
    g->Movaps(0, table);
    g->MovapsStore(JitAt(kEbx, kJitCtxLanes), 0);
}

void IrBlock::Emit()
{
    if (!Prepare())
        return;
    CodeGen *g = Gen();
    g->SetPredicate(false, nullptr, false);
    if (dag->LiveRootCount() > 0 || relativeStore) {
        if (masked) {
            const uint32_t all = code->NewLabel(), done = code->NewLabel();
            ExpandMask(true);
            g->Jcc(kCcE, NextLabel());     // no lane active
            code->EmitOpImm32(0x3D, 0xF0); // cmp eax, 0xF0
            g->Jcc(kCcE, all);
            g->SetMasked(true);
            g->CompileBlock(dag, KeepsEdx());
            g->Jmp(done);
            code->BindLabel(all);
            dag->ResetEmitState();
            g->SetMasked(false);
            g->CompileBlock(dag, KeepsEdx());
            code->BindLabel(done);
        } else {
            g->SetMasked(false);
            g->CompileBlock(dag, KeepsEdx());
        }
        if (relativeStore)
            EmitRelativeStore();
    }
    g->SetMasked(false);
}

void IrBlock::EmitRelativeStore()
{
    // o[aL]: the scratch register's components go to the output aL selects,
    // wrapping within the sixteen output registers.
    CodeGen *g = Gen();
    uint32_t address = 0;
    if (!jitRegisterAddress(compiler, jitRegType(destToken), jitRegNumber(destToken), &address) ||
        address < kJitCtxTexOut) {
        Fail(kJitFailed);
        return;
    }
    const uint32_t distance = address - kJitCtxTexOut;
    const uint32_t writeMask = (destToken >> 16) & 0xF;
    for (uint32_t c = 0; c < 4; c++) {
        if (!((writeMask >> c) & 1))
            continue;
        g->OpRR(0x8B, kEcx, kEdi);
        g->OpImm(0, kEcx, distance);
        g->OpImm(4, kEcx, 0x3C0);
        JitMem out;
        out.base = kEbx;
        out.index = kEcx;
        out.disp = int32_t(kJitCtxTexOut + 16 * c);
        g->Movaps(0, JitAt(kEbx, int32_t(kJitCtxRelScratch + 16 * c)));
        if (masked) {
            g->Movaps(1, out);
            g->SseRR(0, 0x57, 1, 0);
            g->Sse(0, 0x54, 1, JitAt(kEbx, kJitCtxLanes));
            g->Sse(0, 0x57, 1, out);
            g->MovapsStore(out, 1);
        } else {
            g->MovapsStore(out, 0);
        }
    }
}

void IrPredBlock::Emit()
{
    if (!Prepare() || dag->LiveRootCount() == 0)
        return;
    CodeGen *g = Gen();
    if (masked)
        ExpandMask(false);
    g->SetMasked(masked);
    g->SetPredicate(true, swizzle, negated);
    g->CompileBlock(dag, KeepsEdx());
    g->SetPredicate(false, nullptr, false);
    g->SetMasked(false);
}

// ---- Loops ------------------------------------------------------------------------------

void IrLoop::BindLoopConstant()
{
    BindCounter(2);
}

void IrRep::BindLoopConstant()
{
    BindCounter(1);
}

void IrLoop::BindCounter(uint32_t operand)
{
    // count, start and step: x, y and z of the integer register.
    intReg = token[operand] & 0x7FF;
    const int32_t base = int32_t(reinterpret_cast<uintptr_t>(compiler->constFile->intBase)) -
                         int32_t(FloatBase(compiler)) - int32_t(16 * (intReg + 1));
    countWord = base;
    startWord = base + 4;
    stepWord = base + 8;
}

void IrLoop::Emit()
{
    // A rep counts like a loop but leaves aL (edi) to the enclosing loop.
    IrNode::Emit();
    CodeGen *g = Gen();
    const bool rep = Kind() == kIrKindRep;
    loopBack = code->NewLabel();
    if (!end) {
        Fail(kJitFailed);
        return;
    }
    if (Nested()) {
        if (!rep)
            scanner->C.Push(kEdi);
        scanner->D.Push(kEbp);
    }
    g->OpRR(0x33, kEbp, kEbp); // xor ebp, ebp
    if (!rep)
        g->LoadWord(kEdi, JitAt(kEsi, startWord));
    g->Op(0x3B, kEbp, JitAt(kEsi, countWord)); // cmp ebp, count
    g->Jcc(kCcGe, end->exitLabel);
    if (hasBreak) {
        g->LoadWord(kEax, JitAt(kEbx, kMask));
        scanner->A.Push(kEax);
    }
    code->BindLabel(loopBack);
}

void IrEndLoop::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    const bool rep = Kind() == kIrKindEndRep;
    g->OpImm(0, kEbp, 64);
    if (!rep)
        g->Op(0x03, kEdi, JitAt(kEsi, loop->stepWord)); // add edi, step
    g->Op(0x3B, kEbp, JitAt(kEsi, loop->countWord));
    g->Jcc(kCcL, loop->loopBack);
    code->BindLabel(breakLabel);
    if (loop->hasBreak) {
        scanner->A.DropTop(kEcx);
        scanner->B.Top(kEdx);
        g->OpRR(0x23, kEdx, kEcx); // and edx, ecx
        g->StoreWord(JitAt(kEbx, kMask), kEdx);
    }
    code->BindLabel(exitLabel);
    if (loop->Nested()) {
        if (!rep)
            scanner->C.Pop(kEdi);
        scanner->D.Pop(kEbp);
    }
}

// ---- Ifs ------------------------------------------------------------------------------------

void IrIf::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    g->LoadWord(kEax, JitAt(kEsi, boolWord));
    code->EmitOpImm32(0xA9, 1u << (boolReg % 32)); // test eax, bit
    const IrNode *target = elseLink ? elseLink : endLink;
    if (!target) {
        Fail(kJitFailed);
        return;
    }
    const IrNode *after = scanner->NodeAt(target->index + 1);
    if (!after) {
        Fail(kJitFailed);
        return;
    }
    g->Jcc(negated ? kCcNe : kCcE, after->label);
}

void IrElse::Emit()
{
    IrNode::Emit();
    const IrNode *after = endLink ? scanner->NodeAt(endLink->index + 1) : nullptr;
    if (!after) {
        Fail(kJitFailed);
        return;
    }
    Gen()->Jmp(after->label);
}

void IrIfPred::EmitBranch()
{
    // edx: the condition bits of the four lanes, flags from testing them.
    CodeGen *g = Gen();
    const bool withElse = elseLink != nullptr;
    if (!endLink) {
        Fail(kJitFailed);
        return;
    }
    if (withElse) {
        const uint32_t some = code->NewLabel();
        const IrNode *afterElse = scanner->NodeAt(elseLink->index + 1);
        g->Jcc(kCcNe, some);
        scanner->B.Top(kEax);
        scanner->B.Push(kEax); // the endif pops a copy
        g->Jmp(afterElse->label);
        code->BindLabel(some);
        g->OpRR(0x8B, kEcx, kEdx); // mov ecx, edx
    } else {
        const IrNode *afterEnd = scanner->NodeAt(endLink->index + 1);
        g->Jcc(kCcE, afterEnd->label);
    }
    g->Shift(4, kEdx, 4); // shl edx, 4
    scanner->B.Top(kEax, withElse);
    g->OpImm(4, kEax, 0xFFFFFFF0);
    g->OpRR(0x23, kEdx, kEax);
    if (!(JitOptions & 0x1000000) || inLoop) {
        scanner->A.Top(kEax, withElse);
        g->OpRR(0x23, kEax, kEdx);
        g->StoreWord(JitAt(kEbx, kMask), kEax);
    } else {
        g->StoreWord(JitAt(kEbx, kMask), kEdx);
    }
    if (withElse)
        g->OpRR(0x0B, kEdx, kEcx); // or edx, ecx: the raw bits for the else
    scanner->B.Push(kEdx);
}

void IrIfPred::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    g->Movaps(0, JitAt(kEbx, int32_t(component)));
    g->SseRR(0, 0x50, kEdx, 0); // movmskps edx, xmm0
    if (negated)
        g->OpImm(6, kEdx, 15);
    g->Test(kEdx, kEdx);
    EmitBranch();
}

void IrIfc::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    compare.Emit(g);
    g->Test(kEdx, kEdx);
    EmitBranch();
}

void IrElseMasked::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    scanner->B.Top(kEdx);
    g->OpImm(4, kEdx, 15);
    g->OpImm(6, kEdx, 15); // the lanes that did not take the if
    if (!endLink) {
        Fail(kJitFailed);
        return;
    }
    g->Jcc(kCcE, endLink->label);
    scanner->B.DropTop(kEax);
    g->Shift(4, kEdx, 4);
    g->OpRR(0x23, kEdx, kEax);
    scanner->B.Push(kEdx);
    if (!(JitOptions & 0x1000000) || inLoop) {
        scanner->A.Top(kEax);
        g->OpRR(0x23, kEax, kEdx);
        g->StoreWord(JitAt(kEbx, kMask), kEax);
    } else {
        g->StoreWord(JitAt(kEbx, kMask), kEdx);
    }
}

void IrEndIfMasked::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    scanner->B.DropTop(kEdx);
    scanner->A.Top(kEcx);
    g->OpRR(0x23, kEdx, kEcx);
    g->StoreWord(JitAt(kEbx, kMask), kEdx);
}

// ---- Compared operands ---------------------------------------------------------------------

bool IrCompare::Setup(IrNode *owner, JitCompiler *c, JitScanner *s, const uint32_t *t)
{
    // ifc and breakc: the comparison code in bits 16-18.
    static const uint8_t kPredicates[8] = {0, 6, 0, 5, 1, 4, 2, 0};
    predicate = kPredicates[(t[0] >> 16) & 7];
    const uint32_t *p = t + 1, *end = t + ((t[0] >> 24) & 0xF) + 1;
    for (uint32_t k = 0; k < 2; k++) {
        if (p >= end)
            return false;
        const uint32_t src = *p++;
        const bool relative = (src >> 13) & 1;
        const uint32_t rel = relative && p < end ? *p++ : 0;
        if (relative && !rel)
            return false;
        const bool modified = ((src >> 24) & 0xF) != 0;
        if (!relative && !modified) {
            uint32_t at = 0;
            if (!jitRegisterAddress(c, jitRegType(src), jitRegNumber(src), &at))
                return false;
            address[k] = at + 16 * ((src >> 16) & 3);
            continue;
        }
        // A mov of the source into a scratch row the block writes.
        scratch[k][0] = 0x02000001 | (relative ? 0x01000000 : 0);
        scratch[k][1] = 0x800F0000; // written as r0, redirected below
        scratch[k][2] = src;
        scratch[k][3] = rel;
        IrBlock *b = new IrBlock(c, s, scratch[k]);
        if (!b)
            return false;
        b->end = scratch[k] + (relative ? 4 : 3);
        b->destOverride = 3328 + 64 * k;
        b->inLoop = owner->inLoop;
        b->index = owner->index;
        blocks[k] = b;
        address[k] = 3328 + 64 * k;
    }
    return true;
}

void IrCompare::Build()
{
    for (IrBlock *b : blocks)
        if (b)
            b->Build(false);
}

void IrCompare::Emit(JitAsm *a)
{
    for (IrBlock *b : blocks)
        if (b) {
            b->masked = false;
            b->Emit();
        }
    a->Movaps(0, OperandMem(address[0]));
    a->Sse(0, 0xC2, 0, OperandMem(address[1]), predicate);
    a->SseRR(0, 0x50, kEdx, 0);
}

void IrCompare::UseSet(IrSet *out) const
{
    *out = IrSet();
    for (uint32_t k = 0; k < 2; k++) {
        if (blocks[k]) {
            IrSet u;
            blocks[k]->UseSet(&u);
            out->Union(u);
        } else if (address[k] < 2048) {
            out->Add(address[k]);
        }
    }
}

void IrCompare::Destroy()
{
    for (IrBlock *&b : blocks) {
        delete b;
        b = nullptr;
    }
}

// ---- Breaks ----------------------------------------------------------------------------------

void IrBreak::EarlyExit()
{
    if (!(JitOptions & 0x2000000) || !loop || !loop->end)
        return;
    CodeGen *g = Gen();
    const uint32_t k = dynamicIfs, j = loop->dynamicIfs;
    if (k == j) {
        g->Jcc(kCcE, loop->end->breakLabel);
    } else if (k > j) {
        const uint32_t stay = code->NewLabel();
        g->Jcc(kCcNe, stay);
        scanner->B.SubtractTop(k - j);
        g->Jmp(loop->end->breakLabel);
        code->BindLabel(stay);
    }
}

void IrBreak::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    scanner->A.Top(kEdx);
    scanner->B.Top(kEcx);
    g->OpImm(6, kEcx, 0xF0);
    g->OpRR(0x23, kEcx, kEdx); // the lanes still in the loop
    EarlyExit();
    scanner->A.ReplaceTop(kEcx);
    g->OpRR(0x33, kEax, kEax);
    g->StoreWord(JitAt(kEbx, kMask), kEax);
}

void IrBreak::FromBreakingLanes()
{
    CodeGen *g = Gen();
    scanner->B.Top(kEcx);
    g->OpRR(0x23, kEdx, kEcx); // the breaking lanes
    scanner->A.Top(kEax);
    g->OpImm(6, kEdx, 0xF0);
    g->OpRR(0x23, kEdx, kEax); // the lanes still in the loop
    EarlyExit();
    scanner->A.ReplaceTop(kEdx);
    scanner->B.Top(kEax);
    g->OpRR(0x23, kEax, kEdx);
    g->StoreWord(JitAt(kEbx, kMask), kEax);
}

void IrBreakp::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    g->Movaps(0, JitAt(kEbx, int32_t(component)));
    g->SseRR(0, 0x50, kEdx, 0);
    if (negated)
        g->OpImm(6, kEdx, 15);
    g->Shift(4, kEdx, 4);
    FromBreakingLanes();
}

void IrBreakc::Emit()
{
    IrNode::Emit();
    CodeGen *g = Gen();
    compare.Emit(g);
    g->Shift(4, kEdx, 4);
    FromBreakingLanes();
}
