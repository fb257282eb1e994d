// The token scanner: local constants, subroutine inlining, the cut of the
// prepared stream into IR nodes, the masked-node marks, the followers of
// each node and the compile driver over the node passes.
#include <cstring>
#include "vsjit/ir_nodes.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

namespace
{

// Turns a prepared shader token stream into a list of IR nodes and drives the passes that make
// code from them. Constructing a JitScanner does the front half in a fixed order: collect
// constants, inline calls, cut nodes, mark them; each step runs only while failure is still zero.
// jitBuildBlocks is the back half and needs the finished list: followers first, then Build,
// optional liveness passes, then Emit. Nodes refer to each other by pointer and by index, and an
// index is the node's place in stream order, so ranges such as a loop body are plain index
// intervals.
constexpr uint32_t kTagScan = osTag("DQx1");
constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kTypePredicateReg = 19, kTypeBool = 14;

uint32_t Opcode(const uint32_t *t)
{
    return *t & 0xFFFF;
}

// Length in words including the opcode word itself, so it is at least 1 and a walk over the stream
// moves forward at each step. A comment keeps its length in bits 16 to 30, an instruction in bits
// 24 to 27: 0x03000002 gives 3 + 1 = 4 words, 0x0005FFFE gives 5 + 1 = 6.
uint32_t Words(const uint32_t *t)
{
    if (Opcode(t) == 0xFFFE)
        return ((*t >> 16) & 0x7FFF) + 1;
    return ((*t >> 24) & 0xF) + 1;
}

bool Relative(uint32_t token)
{
    return (token >> 13) & 1;
}

// The scanner's view of one operand of flow control.
uint32_t Selector(uint32_t token, uint32_t c)
{
    // Each component takes two bits from bit 16 up. With 0xE4 in bits 16 to 23, components 0 to 3
    // select 0, 1, 2 and 3.
    return (token >> (16 + 2 * c)) & 3;
}

bool Negated(uint32_t token)
{
    return ((token >> 24) & 0xF) == 0xD;
}

// Creates a node and hands it to the scanner's list, which owns it from then on. A node that can't
// be appended is deleted here and failure is set, so a null return means the scan has already
// failed and callers need only stop.
template <typename T> T *Make(JitScanner *s, const uint32_t *token)
{
    T *n = new T(s->compiler, s, token);
    if (!n || !s->Append(n)) {
        delete n;
        s->failure = kJitFailed;
        return nullptr;
    }
    return n;
}

} // namespace

// Returns null only at the exact end token. The walks also compare with streamEnd, so both
// conditions end them.
const uint32_t *jitNextToken(const uint32_t *token)
{
    if (Opcode(token) == 0xFFFF && *token == kEndToken)
        return nullptr;
    return token + Words(token);
}

bool jitIsPredicated(uint32_t token)
{
    return (token >> 28) & 1;
}

// Sorts opcodes by what jitScan does with them: 0 goes into a block, 1 (flow control) and 4
// (label) go to jitScanToken, and 2 (constant definitions), 3 (declarations) and 5 (the rest) only
// close the open block. The inlining markers 222 and 223 fall into 5, so an inlined body starts
// and ends at a block boundary without a node of its own.
uint32_t jitOpcodeClass(uint32_t op)
{
    // Subtraction (3) is arithmetic: the decoder and the statements take it.
    if (op == 1 || op == 2 || op == 3 || (op >= 4 && op <= 24) || (op >= 32 && op <= 37) || op == 46 ||
        op == 78 || op == 79 || op == 94 || (op >= 101 && op <= 104) || op == 107)
        return 0;
    if ((op >= 25 && op <= 29) || (op >= 38 && op <= 45) || op == 95 || op == 96 || op == 220 || op == 221 ||
        op == 237 || op == 239 || op >= 0xFFFD)
        return 1;
    if (op == 47 || op == 48 || op == 81)
        return 2;
    if (op == 31)
        return 3;
    if (op == 30)
        return 4;
    return 5;
}

// ---- Construction --------------------------------------------------------------------

JitScanner::JitScanner(uint32_t *s, uint32_t sizeUnits, JitCompiler *c) : stream(s), compiler(c)
{
    // Points at the end token itself, not behind it; walks that use t < streamEnd therefore leave
    // it out.
    streamEnd = c->PreparedEnd() - 1;
    CodeBuffer *code = c->code;
    A.Bind(code, 4992, 4988, 1, 31);
    B.Bind(code, 4956, 4952, 1, 31);
    C.Bind(code, 5032, 5024, 4, 3);
    D.Bind(code, 5048, 5028, 4, 3);
    // Constants are copied out by value before inlining replaces the stream. Inlining must be
    // finished before the scan, because the nodes' block ends point into the stream that inlining
    // frees.
    if (!failure)
        failure = jitCollectLocalConsts(this, c);
    if (!failure)
        failure = jitInlineCalls(this, sizeUnits);
    if (!failure)
        jitScan(this);
    if (!failure)
        jitMarkMaskedNodes(this);
}

JitScanner::~JitScanner()
{
    // The node list is the sole owner of the nodes. ifStack and loops hold borrowed pointers to
    // the same nodes, so just their arrays are freed.
    for (uint32_t i = 0; i < count; i++)
        delete nodes[i];
    osFreeMem(nodes);
    osFreeMem(ifStack);
    osFreeMem(loops);
}

bool JitScanner::Append(IrNode *node)
{
    // The room is taken over only when growing succeeds; on failure the list stays as it was and
    // the caller still owns the node.
    if (count == room) {
        uint32_t r = room;
        // The node array grows: the first 1,024 are no bound.
        if (osGrowArrayUncleared(reinterpret_cast<void **>(&nodes), &r, room ? room : 1024,
                                 sizeof(IrNode *)) != kOsOk)
            return false;
        room = r;
    }
    node->index = count;
    nodes[count++] = node;
    // Once the main program's ret has been scanned, further nodes belong to subroutine bodies. The
    // subroutine flag is what makes jitBuildBlocks pass over them in Build and Emit.
    if (!mainOpen) {
        node->subroutine = true;
        node->masked = true;
        node->inLoop = true;
    }
    return true;
}

// ---- Local constants -------------------------------------------------------------------

uint32_t jitCollectLocalConsts(JitScanner *s, JitCompiler *c)
{
    // Walks the whole stream, subroutines included, starting behind the version token. A later
    // definition of a register overwrites the earlier one's slot, so the last one wins and
    // duplicates take no extra room.
    JitProgram *p = c->program;
    for (const uint32_t *t = s->stream + 1; t && t < s->streamEnd; t = jitNextToken(t)) {
        const uint32_t op = Opcode(t);
        // Three words are the minimum for a bool definition: opcode, register, value. The
        // four-component forms need six, and shorter ones are skipped without an error.
        if ((op != 47 && op != 48 && op != 81) || Words(t) < 3)
            continue;
        const uint32_t reg = t[1] & 0x7FF;
        if (op == 81 && Words(t) >= 6) {
            uint32_t i = 0;
            for (; i < p->floatDefCount && p->floatDefs[i].reg != reg; i++) {
            }
            // Reached with a full table and no matching register. Redefining a register still
            // works when the table is full, because the search then stops at its slot.
            if (i == kJitFloatDefs)
                return kJitFailed;
            std::memcpy(p->floatDefs[i].value, t + 2, 16);
            p->floatDefs[i].reg = reg;
            if (i == p->floatDefCount)
                p->floatDefCount++;
        } else if (op == 48 && Words(t) >= 6) {
            uint32_t i = 0;
            for (; i < p->intDefCount && p->intDefs[i].reg != reg; i++) {
            }
            if (i == kJitIntDefs)
                return kJitFailed;
            int32_t raw[4];
            std::memcpy(raw, t + 2, 16);
            jitStoreIntConst(raw, p->intDefs[i].value);
            // Cleared after the conversion, so the fourth word is zero whatever the stream held
            // there.
            p->intDefs[i].value[3] = 0;
            p->intDefs[i].reg = reg;
            if (i == p->intDefCount)
                p->intDefCount++;
        } else if (op == 47) {
            uint32_t i = 0;
            for (; i < p->boolDefCount && p->boolDefs[i].reg != reg; i++) {
            }
            if (i == kJitBoolDefs)
                return kJitFailed;
            p->boolDefs[i].value = t[2] != 0;
            p->boolDefs[i].reg = reg;
            if (i == p->boolDefCount)
                p->boolDefCount++;
        }
    }
    return 0;
}

// ---- Inlining ---------------------------------------------------------------------------

uint32_t jitSubroutineLength(const JitScanner *s, const uint32_t *label)
{
    // Words from the label instruction to its ret, the ret included; 0 when
    // the subroutine has none before the next label or the end.
    for (const uint32_t *t = jitNextToken(label); t && t < s->streamEnd; t = jitNextToken(t)) {
        // Counts ret as one word. A two-word label, four words of body and ret give 6 + 1 = 7;
        // jitInlineCalls takes off the label and the ret and copies 7 - 2 - 1 = 4 words.
        if (Opcode(t) == 28)
            return uint32_t(t - label) + 1;
        if (Opcode(t) == 30)
            return 0;
    }
    return 0;
}

namespace
{
// Walks from the start each time; if two labels share a number, the first one is used.
const uint32_t *FindLabel(const JitScanner *s, uint32_t number)
{
    for (const uint32_t *t = s->stream + 1; t && t < s->streamEnd; t = jitNextToken(t))
        if (Opcode(t) == 30 && Words(t) >= 2 && (t[1] & 0x7FF) == number)
            return t;
    return nullptr;
}
} // namespace

// Each round replaces the calls in the main program by the bodies they name and builds a whole new
// stream. Calls inside a copied body are left for the next round, which is why the subroutines are
// carried along behind the main program: their labels must still be found. A subroutine that calls
// itself never runs out of calls and ends at the depth limit.
uint32_t jitInlineCalls(JitScanner *s, uint32_t)
{
    for (;;) {
        s->inlineDepth++;
        // The call sites and the words their bodies add.
        uint64_t total = 0;
        uint32_t calls = 0;
        // Only the main program's calls: the subroutines behind it get no code.
        for (const uint32_t *t = s->stream + 1; t && t < s->streamEnd && Opcode(t) != 28;
             t = jitNextToken(t)) {
            const uint32_t op = Opcode(t);
            if (op != 25 && op != 26)
                continue;
            // The second pass below repeats the label lookup without checks and reads t[2] for op
            // 26, so everything it relies on has to be refused here.
            if (Words(t) < (op == 25 ? 2u : 3u))
                return kJitFailed;
            if (Relative(t[1]))
                return kJitUnsupported; // an indexed label: no valid stream carries one
            const uint32_t *label = FindLabel(s, t[1] & 0x7FF);
            if (!label)
                return kJitFailed;
            const uint32_t len = jitSubroutineLength(s, label);
            if (len == 0)
                return kJitFailed;
            // An upper bound for one call. The copied body is len less at least three words for
            // label and ret, and at most five are added: two for the if, the two markers and the
            // endif. The call's own words are not deducted, so the buffer may be larger than the
            // words written.
            total += len + 4;
            calls++;
        }
        if (calls == 0)
            return 0;
        if (s->inlineDepth > 4)
            return kJitUnsupported; // calls left after four levels of inlining
        // Summed in 64 bits so that many large bodies can't wrap the size before the limit is
        // tested.
        const uint64_t words = uint64_t(s->streamEnd - s->stream) + 1 + total;
        if (words * 4 > 0x3FFFFFFFu)
            return kJitFailed;
        uint32_t *out = nullptr;
        if (osAllocMem(uint32_t(words * 4), kTagScan, reinterpret_cast<void **>(&out)) != kOsOk)
            return kJitFailed;
        uint32_t n = 0;
        bool main = true;
        out[n++] = s->stream[0];
        // Runs up to and including streamEnd, unlike the other walks, so that the end token is
        // written to the new stream.
        for (const uint32_t *t = s->stream + 1; t && t <= s->streamEnd; t = jitNextToken(t)) {
            const uint32_t op = Opcode(t);
            if (t == s->streamEnd) {
                out[n++] = kEndToken;
                break;
            }
            if (op == 28)
                main = false;
            // From the first ret on, everything is copied unchanged, calls included. This matches
            // the counting pass, which stops at the same ret; expanding a call here would use
            // words that were not counted.
            if (!main || (op != 25 && op != 26)) {
                std::memcpy(out + n, t, Words(t) * 4);
                n += Words(t);
                continue;
            }
            const uint32_t *label = FindLabel(s, t[1] & 0x7FF);
            const uint32_t len = jitSubroutineLength(s, label);
            const uint32_t labelWords = Words(label);
            if (op == 26) {
                // Opcode 40 with a length field of 1, so two words with its operand. The operand
                // is copied whole, negation included, and the scan later reads it like that of any
                // other if.
                out[n++] = 0x01000028; // if on the condition operand
                out[n++] = t[2];
            }
            out[n++] = 223;
            std::memcpy(out + n, label + labelWords, (len - labelWords - 1) * 4);
            n += len - labelWords - 1;
            out[n++] = 222;
            if (op == 26)
                out[n++] = 43; // endif
        }
        // The compiler's working stream becomes the expanded one, so that
        // decoding stays bounded by the stream its blocks lie in.
        JitCompiler *c = s->compiler;
        // The old stream is freed only after the last read from it. Every pointer into it has to
        // move in the same step: the compiler's, the code buffer's and the scanner's own.
        // workWords keeps the allocated size, preparedWords the words really written.
        osFreeMem(c->work);
        c->work = out;
        c->workWords = uint32_t(words);
        c->preparedWords = n;
        c->preparedUnits = n / 4;
        c->code->tokens = out;
        c->code->tokenBytes = n * 4;
        s->stream = out;
        s->streamEnd = out + n - 1;
    }
}

// ---- The scan ---------------------------------------------------------------------------

namespace
{

// The end is exclusive: the first token that is not part of the block. Does nothing when no block
// is open, so callers need not check.
void CloseBlock(JitScanner *s, const uint32_t *end)
{
    if (s->open) {
        s->open->end = end;
        s->open = nullptr;
    }
}

} // namespace

void jitScan(JitScanner *s)
{
    // Set before the first node is made, since Append would otherwise mark the entry node as part
    // of a subroutine.
    s->mainOpen = true;
    Make<IrEntry>(s, s->stream + 1);
    for (const uint32_t *t = s->stream + 1; t && t < s->streamEnd && !s->failure; t = jitNextToken(t)) {
        const uint32_t op = Opcode(t);
        if (op == 0xFFFE)
            continue;
        const uint32_t cls = jitOpcodeClass(op);
        if (cls == 1 || cls == 4) {
            CloseBlock(s, t);
            jitScanToken(s, t);
            continue;
        }
        if (cls != 0) {
            CloseBlock(s, t);
            continue;
        }
        // An indexed destination counts only when bits 28 to 30 of its token, part of the register
        // type, are not all zero.
        const bool relDest = Words(t) >= 2 && Relative(t[1]) && ((t[1] >> 28) & 7) != 0;
        if (jitIsPredicated(*t)) {
            CloseBlock(s, t);
            if (relDest) {
                s->failure = kJitUnsupported; // a predicated indexed output write
                return;
            }
            // A predicated instruction gets a block to itself, with its own swizzle and negation.
            // It is never stored in s->open, so the next instruction can't join it.
            IrPredBlock *b = Make<IrPredBlock>(s, t);
            if (!b)
                return;
            b->end = jitNextToken(t);
            // The predicate token follows the destination.
            const uint32_t pred = t[2];
            for (uint32_t c = 0; c < 4; c++)
                b->swizzle[c] = uint8_t(Selector(pred, c));
            b->negated = Negated(pred);
            continue;
        }
        if (!s->open) {
            s->open = Make<IrBlock>(s, t);
            if (!s->open)
                return;
        }
        // The block ends right behind an indexed write. It therefore holds at most one, as its
        // last instruction, and a single destToken is enough.
        if (relDest) {
            s->open->relativeStore = true;
            s->open->destToken = t[1];
            CloseBlock(s, jitNextToken(t));
        }
    }
    CloseBlock(s, s->streamEnd);
    if (s->failure)
        return;
    // Tested before the closing ret is added, so that the later passes can count on each loop and
    // if having its end node.
    if (s->ifDepth != 0 || s->loopDepth != 0) {
        s->failure = kJitFailed; // a construct left open
        return;
    }
    // A main program without a ret of its own gets one here; otherwise mainOpen is already false.
    if (s->mainOpen)
        Make<IrRet>(s, s->streamEnd);
}

// Makes the node for one flow control token and keeps the if and loop stacks. A null result is not
// always an error: calls and rets behind the main program and unknown opcodes give null too, so
// the caller looks at s->failure. A node refused after Make stays in the list and is freed with
// it.
IrNode *jitScanToken(JitScanner *s, const uint32_t *t)
{
    const uint32_t op = Opcode(t), words = Words(t);
    auto refuse = [&](uint32_t code) -> IrNode * {
        s->failure = code;
        return nullptr;
    };
    switch (op) {
    case 25:
    case 26:
        // Inlining left none in the main program; one here is past four
        // levels. The subroutines behind the main program get no code.
        if (!s->mainOpen)
            return nullptr;
        return refuse(kJitUnsupported);
    case 27:
    case 38: {
        if (s->loopDepth >= 4)
            return refuse(kJitFailed); // a fifth nested loop
        IrLoop *l = op == 27 ? static_cast<IrLoop *>(Make<IrLoop>(s, t)) : Make<IrRep>(s, t);
        if (!l)
            return nullptr;
        if (words < (op == 27 ? 3u : 2u))
            return refuse(kJitFailed);
        l->BindLoopConstant();
        l->depth = s->loopDepth;
        // The number of dynamic ifs already open at the loop's head. A break records the same
        // count at its own place: 1 here and 3 there means two were opened inside the loop.
        l->dynamicIfs = s->openDynamicIfs;
        s->loopStack[s->loopDepth++] = l;
        s->currentLoop = l;
        // Unlike loopStack, which shrinks at each loop end, this list keeps every loop for
        // jitMarkMaskedNodes.
        if (s->loopCount == s->loopRoom) {
            uint32_t r = s->loopRoom;
            if (osGrowArrayUncleared(reinterpret_cast<void **>(&s->loops), &r, 16, sizeof(IrLoop *)) != kOsOk)
                return refuse(kJitFailed);
            s->loopRoom = r;
        }
        s->loops[s->loopCount++] = l;
        return l;
    }
    case 29:
    case 39: {
        if (s->loopDepth == 0)
            return refuse(kJitFailed);
        IrLoop *head = s->loopStack[--s->loopDepth];
        // The end must be of the same sort as the head: an endrep (39) that meets a loop (27)
        // compares false with true and is refused.
        if ((op == 29) != (head->Kind() == kIrKindLoop))
            return refuse(kJitFailed);
        s->currentLoop = s->loopDepth ? s->loopStack[s->loopDepth - 1] : nullptr;
        IrEndLoop *e = op == 29 ? Make<IrEndLoop>(s, t) : Make<IrEndRep>(s, t);
        if (!e)
            return nullptr;
        e->loop = head;
        // Breaks come before the end node in the stream and so can't be given these labels when
        // scanned. They keep the loop instead, whose end leads to the labels once the scan is
        // complete.
        e->breakLabel = s->compiler->code->NewLabel();
        e->exitLabel = s->compiler->code->NewLabel();
        head->end = e;
        return e;
    }
    case 28:
        if (s->ifDepth != 0 || s->loopDepth != 0)
            return refuse(kJitFailed); // a return inside flow control
        if (!s->mainOpen)
            return nullptr; // a subroutine's end: no code
        {
            // The ret is appended while mainOpen still holds, so it counts as part of the main
            // program and gets code. All nodes after it are marked as subroutine nodes.
            IrRet *r = Make<IrRet>(s, t);
            s->mainOpen = false;
            return r;
        }
    case 30:
        return Make<IrLabel>(s, t);
    case 40:
    case 41: {
        if (words < (op == 40 ? 2u : 3u))
            return refuse(kJitFailed);
        IrIfBase *node = nullptr;
        // A compare or a predicate register makes the if dynamic; a bool register makes it static.
        // Only dynamic ones count towards openDynamicIfs and lead to masking.
        const bool dynamic = op == 41 || jitRegType(t[1]) == kTypePredicateReg;
        if (op == 41) {
            IrIfc *n = Make<IrIfc>(s, t);
            if (!n || !n->compare.Setup(n, s->compiler, s, t))
                return refuse(kJitFailed);
            node = n;
        } else if (dynamic) {
            IrIfPred *n = Make<IrIfPred>(s, t);
            if (!n)
                return nullptr;
            // Predicate components lie 16 bytes apart in the context: selector 2 gives
            // kJitCtxPredicate + 32.
            n->component = kJitCtxPredicate + 16 * Selector(t[1], 0);
            n->negated = Negated(t[1]);
            node = n;
        } else {
            if (jitRegType(t[1]) != kTypeBool)
                return refuse(kJitFailed);
            IrIf *n = Make<IrIf>(s, t);
            if (!n)
                return nullptr;
            n->boolReg = t[1] & 0x7FF;
            // Bools are packed 32 to a word, and the words are addressed downwards from a base:
            // registers 0 to 31 give -4, 32 to 63 give -8. Register 40 gives -(4 * (1 + 1)) = -8.
            n->boolWord = -int32_t(4 * (n->boolReg / 32 + 1));
            n->negated = Negated(t[1]);
            node = n;
        }
        if (dynamic) {
            s->openDynamicIfs++;
            if (s->openDynamicIfs > s->B.Room())
                return refuse(kJitFailed); // the if-mask stack has no room for it
        }
        if (s->ifDepth == s->ifRoom) {
            uint32_t r = s->ifRoom;
            // Grows in steps of 64 and refuses further nesting once a stack with room for 4,096 is
            // full.
            if (s->ifRoom >= 4096 || osGrowArrayUncleared(reinterpret_cast<void **>(&s->ifStack), &r, 64,
                                                          sizeof(IrIfBase *)) != kOsOk)
                return refuse(kJitFailed);
            s->ifRoom = r;
        }
        s->ifStack[s->ifDepth++] = node;
        s->currentIf = node;
        return node;
    }
    case 42: {
        IrIfBase *head = s->currentIf;
        // currentIf mirrors the top of ifStack. Null means an else outside any if; a link already
        // set means a second else.
        if (!head || head->elseLink)
            return refuse(kJitFailed);
        if (head->Kind() == kIrKindIfDynamic) {
            IrElseMasked *e = Make<IrElseMasked>(s, t);
            if (!e)
                return nullptr;
            e->head = head;
            head->elseLink = e;
            return e;
        }
        IrElse *e = Make<IrElse>(s, t);
        if (!e)
            return nullptr;
        e->head = head;
        head->elseLink = e;
        return e;
    }
    case 43: {
        if (s->ifDepth == 0)
            return refuse(kJitFailed);
        IrIfBase *head = s->ifStack[--s->ifDepth];
        s->currentIf = s->ifDepth ? s->ifStack[s->ifDepth - 1] : nullptr;
        IrNode *end;
        // Here the node's kind decides, while opening used the local flag dynamic. The two must
        // agree for each if class, or openDynamicIfs drifts and later loops, breaks and the room
        // check see a wrong count.
        if (head->Kind() == kIrKindIfDynamic) {
            IrEndIfMasked *e = Make<IrEndIfMasked>(s, t);
            if (!e)
                return nullptr;
            e->head = head;
            e->elseLink = head->elseLink;
            s->openDynamicIfs--;
            end = e;
        } else {
            IrEndIf *e = Make<IrEndIf>(s, t);
            if (!e)
                return nullptr;
            e->head = head;
            e->elseLink = head->elseLink;
            end = e;
        }
        head->endLink = end;
        // The else needs the end as well. The cast holds because case 42 stores nothing but else
        // nodes in elseLink.
        if (head->elseLink) {
            static_cast<IrElseBase *>(head->elseLink)->endLink = end;
        }
        return end;
    }
    case 44:
    case 45:
    case 96: {
        IrLoop *loop = s->currentLoop;
        if (!loop)
            return refuse(kJitFailed); // a break outside a loop
        // Set on the innermost loop only, and read after the scan, when jitMarkMaskedNodes masks
        // the whole loop.
        loop->hasBreak = true;
        IrBreak *b;
        if (op == 44) {
            b = Make<IrBreak>(s, t);
        } else if (op == 45) {
            IrBreakc *c = Make<IrBreakc>(s, t);
            // The length is tested first, so that Setup is not run on a compare whose operands are
            // cut short.
            if (c && (words < 3 || !c->compare.Setup(c, s->compiler, s, t)))
                return refuse(kJitFailed);
            b = c;
        } else {
            IrBreakp *p = Make<IrBreakp>(s, t);
            if (p && words >= 2) {
                p->component = kJitCtxPredicate + 16 * Selector(t[1], 0);
                p->negated = Negated(t[1]);
            } else if (p) {
                return refuse(kJitFailed);
            }
            b = p;
        }
        if (!b)
            return nullptr;
        b->dynamicIfs = s->openDynamicIfs;
        b->loop = loop;
        return b;
    }
    default:
        return nullptr; // an unknown opcode makes no node
    }
}

// ---- Marks, followers and the driver ------------------------------------------------------

void jitMarkMaskedNodes(JitScanner *s)
{
    for (uint32_t l = 0; l < s->loopCount; l++) {
        IrLoop *loop = s->loops[l];
        if (!loop->end)
            continue;
        // Head and end are included. With a break, nodes ahead of it are masked too, because the
        // next iteration reaches them after the break. An inner loop's break does not mask the
        // outer loop, but an outer one's covers the inner loop.
        for (uint32_t i = loop->index; i <= loop->end->index; i++) {
            s->nodes[i]->inLoop = true;
            if (loop->hasBreak)
                s->nodes[i]->masked = true;
        }
    }
    for (uint32_t i = 0; i < s->count; i++) {
        IrNode *n = s->nodes[i];
        if (n->Kind() != kIrKindIfDynamic)
            continue;
        IrIfBase *f = static_cast<IrIfBase *>(n);
        if (!f->endLink)
            continue;
        for (uint32_t k = f->index; k <= f->endLink->index; k++)
            s->nodes[k]->masked = true;
    }
}

// Fills each node's followers in one backward walk, as a superset: branches are not told apart.
// For entry 0, block 1, loop 2, block 3, endloop 4 and ret 5, node 5 gets none, node 4 gets 5, 2,
// 3, and node 3 gets 5, 2, 3, 4, itself included, since the loop may run it again.
bool jitComputeFollowers(JitScanner *s)
{
    // F: the nodes that may run after the current one, newest first.
    uint32_t *f = nullptr, fCount = 0, fRoom = 0;
    uint8_t *inF = nullptr;
    // One byte more than there are nodes, so the size is never zero.
    if (osAllocMem(s->count + 1, kTagScan, reinterpret_cast<void **>(&inF)) != kOsOk)
        return false;
    std::memset(inF, 0, s->count + 1);
    auto add = [&](uint32_t k) {
        // Adding twice is harmless, and needed: a loop's end adds the whole body early, and the
        // walk then comes to the same nodes again.
        if (inF[k])
            return true;
        if (fCount == fRoom) {
            uint32_t r = fRoom;
            if (osGrowArrayUncleared(reinterpret_cast<void **>(&f), &r, fRoom ? fRoom : 64, 4) != kOsOk)
                return false;
            fRoom = r;
        }
        f[fCount++] = k;
        inF[k] = 1;
        return true;
    };
    bool ok = true;
    for (uint32_t i = s->count; i-- > 0 && ok;) {
        IrNode *n = s->nodes[i];
        if (n->Kind() == kIrKindRet) {
            // Nothing runs after a ret, so the subroutine nodes behind it are dropped. Flags and
            // list must be emptied together, or add would take a dropped node for present.
            for (uint32_t k = 0; k < fCount; k++)
                inF[f[k]] = 0;
            fCount = 0;
        }
        if (n->Kind() == kIrKindEndLoop || n->Kind() == kIrKindEndRep) {
            // Done before this node's list is copied, so that the end node itself has the loop's
            // nodes as followers.
            IrLoop *head = static_cast<IrEndLoop *>(n)->loop;
            for (uint32_t k = head->index; k < i && ok; k++)
                ok = add(k);
        }
        if (!ok)
            break;
        if (fCount) {
            if (osAllocMem(fCount * 4, kTagScan, reinterpret_cast<void **>(&n->followers)) != kOsOk) {
                ok = false;
                break;
            }
            std::memcpy(n->followers, f, fCount * 4);
        }
        n->followerCount = fCount;
        ok = add(i);
    }
    osFreeMem(f);
    osFreeMem(inF);
    return ok;
}

// Returns 0 or the first failure found. Build gets true for fewer than four nodes: entry, one
// block and ret make three. Straight code cut into two blocks already makes four and gets false.
uint32_t jitBuildBlocks(JitScanner *s)
{
    if (s->failure)
        return s->failure;
    if (!jitComputeFollowers(s))
        return kJitFailed;
    // The per-block liveness pass only for programs without flow control.
    for (uint32_t i = 0; i < s->count && !s->failure; i++)
        if (!s->nodes[i]->subroutine)
            s->nodes[i]->Build(s->count < 4);
    if (s->failure)
        return s->failure;
    if (JitOptions & (1u << 26)) {
        // Whole backward passes until one changes nothing: the same fixed
        // point as restarting at the last node after each change, without
        // the restarts.
        for (bool changed = true; changed;) {
            changed = false;
            // Backwards, since liveness flows from followers to earlier nodes; a loop's end
            // depends on its head, which is why one pass may not do. UpdateLiveness stands left of
            // the || so that it runs for every node even after a change was seen.
            for (uint32_t i = s->count; i-- > 0;)
                changed = s->nodes[i]->UpdateLiveness() || changed;
        }
    }
    // Subroutine bodies stay behind the main program: with every call
    // inlined nothing reaches them, so they get no code.
    for (uint32_t i = 0; i < s->count && !s->failure && !s->compiler->code->Failed(); i++)
        if (!s->nodes[i]->subroutine)
            s->nodes[i]->Emit();
    return s->failure;
}
