// The EU interpreter (eu_interpreter.h says what it executes and how).
#include "compiler/testing/eu_interpreter.h"

#include "sim/shader_unit.h"

#include <cmath>
#include <cstring>

namespace sctest
{

namespace
{

// Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0f. Registers hold
// raw words, so a value is read as a float only where an operation needs it.
float asFloat(ULONG w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
ULONG asWord(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

// step() uses this to hold a lane of per-component code at the broadcast until the other lanes
// arrive; in whole-register code execute() handles the word itself.
bool isDeali(ULONG word)
{
    return word == 0x82431035u;
}

// The words the value switch of execute() gives a meaning.
bool hasMeaning(ULONG word)
{
    // execute() rejects an opcode missing here before it reads a source for it, so an operation
    // newly given a value must be added to this list as well. Texture, flow, emit, address and
    // memory words are absent because execute() deals with them before it asks.
    static const ULONG kWords[] = {
        EU_FMAD,     EU_FMAD_S,   EU_SEL,      EU_FADD,     EU_FMUL,     EU_FMAC,     EU_DP2,
        EU_DP3,      EU_DP4,      0xC0070806u, 0xC0070807u, 0xC0070808u, EU_FCMP,     EU_ICMP,
        EU_ICMPI,    0x92870904u, 0x92070905u, 0x92870906u, 0x92070907u, 0x8287090Au, 0x82431029u,
        0x8287090Bu, 0x8243102Au, 0x8287090Du, 0x8287090Eu, 0x868F0A00u, 0x864B1100u, 0x8E8F0A40u,
        0x8E4B1140u, 0x868F0A80u, 0x864B1180u, 0x8E8F0AC0u, 0x8E4B11C0u, 0x828F0B00u, 0x824B1200u,
        0x828F0B40u, 0x824B1240u, 0x828F0B80u, 0x824B1280u, 0x828F0BC0u, 0x824B12C0u, 0x82431005u,
        EU_MOV,      EU_FMOV,     EU_FMOVL,    EU_MOVIMM,   EU_RCP,      0xC0031301u, 0xC0031302u,
        0xC0031303u, 0xC0031320u, 0xC0031324u, 0xC0031325u, 0xC0031326u, 0xC0031327u, 0xC2031328u,
        0xC0031329u, 0x82431035u, 0x82431032u, 0x82431033u,
    };
    for (ULONG w : kWords)
        if (w == word)
            return true;
    return false;
}

} // namespace

// Flattens the context into vectors and arrays held by value. Control flow is turned from node
// pointers into indices, so next, target and links run parallel to nodes, with -1 for no node. The
// context must have its work area and constant table; options, literals and constant banks may be
// null and then leave their defaults or empty vectors.
EuProgram EuProgram::take(const ScContext *ctx)
{
    EuProgram p;
    p.version = ctx->version;
    p.vector = scIsGeometry(ctx);
    p.inputStride = ctx->inputs.inputSize;
    p.chip = ctx->options != nullptr ? ctx->options->chipCode : 0;
    p.features = ctx->options != nullptr ? ctx->options->chipFeatures : 0;
    const ScWork *w = ctx->work;
    // Only valid entries that name an input register are taken over; outputKey() reads a 0 here as
    // an output with a register of its own.
    for (ULONG e = 0; w->outputInputMap != nullptr && e < SC_OUTPUT_INPUT_ENTRIES; ++e)
        if (w->outputInputMap[e].valid && scIsInputRegister(w->outputInputMap[e].inputReg))
            p.outputInputs[e] = w->outputInputMap[e].inputReg;
    std::map<const EuInstr *, LONG> index;
    // Room for every node at once: the records are large, and under qemu-user
    // every doubling of the copy maps fresh address space that is never
    // handed out again, which a failure sweep of many compiles runs out of.
    p.nodes.reserve(scPoolUsed(&ctx->euPool));
    // Every function's list, the main program's first.
    for (ULONG f = 0; w->functions != nullptr && f < ctx->functionCount; ++f)
        for (const EuInstr *n = w->functions[f].firstEu; n != nullptr && p.nodes.size() < 1000000;
             n = n->next) {
            // A node met before ends this list, so a list that loops back or joins an earlier one
            // is not copied twice. The cap of 1000000 nodes bounds the walk as well.
            if (index.count(n) != 0)
                break;
            index[n] = static_cast<LONG>(p.nodes.size());
            p.nodes.push_back(*n);
        }
    for (const EuInstr &n : p.nodes) {
        // Null is never entered in the map, so a null pointer, like one to a node outside the
        // copied lists, turns into -1.
        auto nx = index.find(n.next);
        auto tg = index.find(n.target);
        p.next.push_back(nx != index.end() ? nx->second : -1);
        p.target.push_back(tg != index.end() ? tg->second : -1);
        auto at = [&](const EuInstr *to) {
            auto it = index.find(to);
            return it != index.end() ? it->second : -1;
        };
        p.links.push_back(EuProgram::FlowLinks{at(n.innerLoop), at(n.outerLoop), at(n.nextLoop),
                                               at(n.prevLoop), at(n.loopEnd), at(n.breakResume)});
    }
    // Node 0 is the head of the first list that has nodes; with no nodes at all, run() reports
    // that there is no program.
    p.entry = p.nodes.empty() ? -1 : 0;
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        if (ctx->inputs.slots[s] != nullptr)
            p.inputs[s] = *ctx->inputs.slots[s];
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
        if (ctx->outputs.slots[s] != nullptr)
            p.outputs[s] = *ctx->outputs.slots[s];
    p.constants = *ctx->constTable;
    std::memcpy(p.intMap, ctx->intConstMap, sizeof(p.intMap));
    std::memcpy(p.boolMap, ctx->boolConstMap, sizeof(p.boolMap));
    std::memcpy(p.icbMap, ctx->icbConstMap, sizeof(p.icbMap));
    // Each vector is four words, so three vectors fill twelve entries.
    if (w->icbData != nullptr)
        p.icb.assign(w->icbData, w->icbData + 4 * w->icbVectorCount);
    if (ctx->literals != nullptr)
        p.literals.assign(ctx->literals, ctx->literals + ctx->literalCount);
    if (ctx->constBanks != nullptr)
        p.banks.assign(ctx->constBanks, ctx->constBanks + ctx->constBankCount);
    return p;
}

// Looks through the nodes in list order and gives the first with this id, or -1. The result is a
// position in nodes, the same numbering that next and target use.
LONG EuProgram::indexOf(ULONG id) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id)
            return static_cast<LONG>(i);
    return -1;
}

// Tells whether source 0 is an input picked by the address register. The masked comparison asks
// for two flags to be set and the destination flag to be clear, which keeps indexed writes and
// indexed temporaries out. read() relies on it before it chooses a key.
bool EuInterpreter::relativeInput(const EuInstr &n)
{
    return (n.flags & (EU_F_INDEXED | EU_F_INDEXED_GENERAL | EU_F_INDEXED_DEST)) ==
               (EU_F_INDEXED | EU_F_INDEXED_GENERAL) &&
           !(n.flags & (EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)) && (n.flags2 & EU_F2_RELATIVE_IO) &&
           n.src[0].kind == EU_KIND_INDEXED;
}

// The counterpart for the destination: here the destination flag must be set, and the flags2 bit
// that inputs need is not asked for. execute() consults it when it stores a result in
// per-component code.
bool EuInterpreter::relativeOutput(const EuInstr &n)
{
    return (n.flags & (EU_F_INDEXED | EU_F_INDEXED_DEST)) == (EU_F_INDEXED | EU_F_INDEXED_DEST) &&
           !(n.flags & (EU_F_INDEXED_TEMP | EU_F_SCRATCH_TEMP)) && n.dst.kind == EU_KIND_INDEXED;
}

// Finds the register key of a slot's component once hardware numbers are assigned. In
// per-component code each component has its own number and the offset is not used. In
// whole-register code a number covers four components: number 5 with offset 2 and component 1
// gives (5 + 2) * 4 + 1 = 29, which then goes through hardwareKey(). kUnplaced means there is no
// register to read or write.
ULONG EuInterpreter::slotKey(const ScIoSlot &slot, ULONG c, ULONG offset) const
{
    // The slot assignment numbers only slots with a present component: the
    // others (one the program never reads) keep what the reset left,
    // register 0, which is no number.
    bool used = false;
    for (const ScIoComponent &x : slot.c)
        used = used || (x.flags & SC_IOC_PRESENT);
    if (!used)
        return kUnplaced;
    if (!p_.vector) {
        const LONG hw = slot.c[c & 3].hwNumber;
        return hw >= 0 ? hardwareKey(static_cast<ULONG>(hw)) : kUnplaced;
    }
    // A number names the whole register: the first component that has one.
    for (const ScIoComponent &x : slot.c)
        if (x.hwNumber >= 0)
            return hardwareKey((static_cast<ULONG>(x.hwNumber) + offset) * 4 + (c & 3));
    return kUnplaced;
}

// Gives the register key under which a slot's output component is found, both for the emit words
// and for reading results after a run. Before allocation the keys follow from the slot: slot 2,
// component 3 is base + 11 in per-component code and (base + 2) * 4 + 3 in whole-register code.
ULONG EuInterpreter::outputKey(ULONG slot, ULONG c) const
{
    if (allocated_)
        return slot < SC_OUTPUT_SLOTS ? slotKey(p_.outputs[slot], c, 0) : kUnplaced;
    // An output that is an input register holds the input.
    if (const ULONG e = 4 * slot + (p_.vector ? 0 : c);
        e < SC_OUTPUT_INPUT_ENTRIES && p_.outputInputs[e] != 0) {
        const ULONG in = p_.outputInputs[e];
        return p_.vector ? in * 4 + c : in;
    }
    return p_.vector ? (SC_REG_OUTPUT_BASE + slot) * 4 + c : SC_REG_OUTPUT_BASE + 4 * slot + c;
}

// The vertex counts only in whole-register code. Before allocation the vertices lie 32 registers
// apart, so slot 3 of vertex 2 is register base + 67; after allocation they lie inputStride
// registers apart.
ULONG EuInterpreter::inputKey(ULONG slot, ULONG c, ULONG vertex) const
{
    if (allocated_)
        return slot < SC_INPUT_SLOTS ? slotKey(p_.inputs[slot], c, vertex * p_.inputStride) : kUnplaced;
    return p_.vector ? (SC_REG_INPUT_BASE + slot + 32 * vertex) * 4 + c : SC_REG_INPUT_BASE + 4 * slot + c;
}

// Passes the bit patterns on unchanged, so negative zero and NaN payloads reach the registers as
// they were given.
void EuInterpreter::setInputSlot(ULONG slot, ULONG lane, const float value[4], ULONG vertex)
{
    ULONG words[4];
    for (ULONG c = 0; c < 4; ++c)
        words[c] = asWord(value[c]);
    setInputSlotWords(slot, lane, words, vertex);
}

// Call it before run(), which leaves the registers as they are. An input component that is never
// set counts as never written, and a program that reads it fails.
void EuInterpreter::setInputSlotWords(ULONG slot, ULONG lane, const ULONG words[4], ULONG vertex)
{
    // A component without a hardware number is read by nothing.
    for (ULONG c = 0; c < 4; ++c)
        if (const ULONG key = inputKey(slot, c, vertex); key != kUnplaced)
            lanes_[lane].regs[key] = words[c];
}

// The usage index sits in the upper bits of the component flags. The first slot with a matching
// component receives all four values, not just that component; false means that no slot carries
// the usage, and nothing is written.
bool EuInterpreter::setInput(ULONG usage, ULONG usageIndex, ULONG lane, const float value[4])
{
    for (ULONG s = 0; s < SC_INPUT_SLOTS; ++s)
        for (const ScIoComponent &c : p_.inputs[s].c)
            if (c.usage == usage && (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) == usageIndex) {
                setInputSlot(s, lane, value);
                return true;
            }
    return false;
}

// Values set here take precedence over the constants of the compile and over placed buffers,
// because constantWord() looks here first. A register is replaced as a whole, all four words.
void EuInterpreter::setConstant(ULONG reg, const ULONG words[4])
{
    testConstants_[reg] = std::vector<ULONG>(words, words + 4);
}

void EuInterpreter::setConstant(ULONG reg, const float value[4])
{
    ULONG w[4];
    for (ULONG c = 0; c < 4; ++c)
        w[c] = asWord(value[c]);
    setConstant(reg, w);
}

// Overwrites an earlier value. run() adds its default return address only where none is present,
// so one set here is kept.
void EuInterpreter::setSpecial(ULONG reg, ULONG lane, ULONG word)
{
    lanes_[lane].specials[reg] = word;
}

// Keeps the first error only, since later ones tend to follow from it. The result is false in
// every case, so callers can return the call directly. A negative node leaves the message without
// a place in the program.
bool EuInterpreter::fail(const std::string &what, LONG node)
{
    if (error_.empty()) {
        error_ = what;
        if (node >= 0 && static_cast<size_t>(node) < p_.nodes.size()) {
            const EuMnemonic *m = euFindMnemonic(p_.nodes[node].opcode);
            error_ += " at node " + std::to_string(p_.nodes[node].id) + " (" + (m ? m->name : "?") + ")";
        }
    }
    return false;
}

// Searches in a fixed order: the test's own constants, the values the compile defined, then
// buffers placed in the constant file. False tells the caller that none of them defines the word,
// and no error is recorded here.
bool EuInterpreter::constantWord(ULONG reg, ULONG c, ULONG *out) const
{
    auto t = testConstants_.find(reg);
    if (t != testConstants_.end()) {
        *out = t->second[c & 3];
        return true;
    }
    // The group table ends here, and a larger number would index past it. Only a constant given
    // through setConstant() can have such a number.
    if (reg >= SC_CONST_GROUPS * 16u)
        return false;
    // A group holds 16 registers with one mask bit for each word. Register 42, component 1 is in
    // group 2 at position 4 * 10 + 1 = 41, which is bit 9 of mask word 1.
    const ScConstGroup &g = p_.constants.groups[reg >> 4];
    const ULONG pos = 4 * (reg & 15) + (c & 3);
    if (g.valueMask[pos >> 5] & (1u << (pos & 31))) {
        *out = g.values[pos];
        return true;
    }
    return placedBufferWord(reg, c, out);
}

// What the client uploads into the constant file for the constant-buffer
// registers the compile placed there: a whole buffer from its base, a
// 16-register range from the range's base.
bool EuInterpreter::placedBufferWord(ULONG reg, ULONG c, ULONG *out) const
{
    for (ULONG b = 0; b < p_.banks.size() && b < 16; ++b) {
        const ScConstBank &bank = p_.banks[b];
        // All ones stands for a register this bank does not cover. The ranges are tried only when
        // the whole-buffer test has not found an element: with a range base of 32 and a range
        // start of 16, register 35 is element 19.
        ULONG element = ~0u;
        if ((bank.flags & 0x4u) && reg >= bank.firstRegister && reg - bank.firstRegister < bank.count)
            element = reg - bank.firstRegister;
        for (ULONG k = 0; element == ~0u && k < bank.rangeCount && k < SC_CONST_BANK_RANGES; ++k)
            if (reg >= bank.rangeBase[k] && reg - bank.rangeBase[k] < 16)
                element = bank.rangeStart[k] + (reg - bank.rangeBase[k]);
        if (element == ~0u)
            continue;
        // The first bank that covers the register decides. When its buffer was not supplied or is
        // too short for the whole vector, the word is undefined and no later bank is asked.
        auto it = buffers_.find(b);
        if (it == buffers_.end() || 4 * element + 3 >= it->second.size())
            return false;
        *out = it->second[4 * element + (c & 3)];
        return true;
    }
    return false;
}

// Adds the word of the address register to the address passed in, and leaves that address alone
// when the instruction is not indexed. A store names its address register in the destination,
// because source 0 is the value being stored; the other forms name it in source 0.
bool EuInterpreter::addressRegister(Lane &lane, const EuInstr &n, ULONG *address)
{
    if (!(n.flags & EU_F_INDEXED))
        return true;
    // read() takes its operand from an instruction, so the address operand is put into a copy. It
    // goes into source 2 because read() gives an indexed source 0 a special treatment that must
    // not apply here.
    EuInstr one = n;
    EuSource &s = one.src[2];
    if (n.opcode == EU_ITMS) {
        s = EuSource{};
        s.kind = n.dst.kind;
        s.reg = n.dst.reg;
    } else {
        s = n.src[0];
    }
    s.modifier = 0;
    ULONG v = 0;
    if (!read(lane, one, 2, 0, &v))
        return false;
    *address += v;
    return true;
}

// Fetches one component of one source as a raw word, with the source modifier applied. Anything
// the program has not written or the test has not supplied is an error rather than a zero, so that
// a use of an undefined value shows up. False means that fail() has recorded the reason.
bool EuInterpreter::read(Lane &lane, const EuInstr &n, ULONG k, ULONG c, ULONG *out)
{
    const EuSource &s = n.src[k];
    const LONG at = lane.pc;
    // A selector exists only in whole-register code, where register 3 with selector 2 has key 14.
    // In per-component code the register number already names one component, so register 14 has
    // key 14 directly.
    const ULONG sel = p_.vector ? s.swizzle[c & 3] & 3 : 0;
    ULONG w = 0;
    switch (s.kind) {
    case EU_KIND_GENERAL:
    case EU_KIND_INDEXED: {
        ULONG key;
        // The order of these tests matters. A relative input has to be caught before the plain
        // allocated case, which would use the operand's own number and ignore the address. With
        // address 3 and operand register 6, the relative input is 4 * 3 + 2 = 14, counted from the
        // first input register before allocation. General registers keep their plain number in
        // both phases.
        if (s.kind == EU_KIND_GENERAL)
            key = p_.vector ? s.reg * 4 + sel : s.reg;
        else if (!p_.vector && k == 0 && relativeInput(n))
            // The input register the address names (a slot before
            // allocation, a hardware register after), the operand's component.
            key = allocated_ ? hardwareKey(4 * static_cast<ULONG>(lane.address) + (s.reg & 3))
                             : SC_REG_INPUT_BASE + 4 * static_cast<ULONG>(lane.address) + (s.reg & 3);
        else if (allocated_ && p_.vector && k == 0 && (n.flags & EU_F_INDEXED) &&
                 (n.flags & EU_F_INDEXED_GENERAL) && !(n.flags & EU_F_INDEXED_DEST))
            // An indexed read of whole-register code: the address register
            // counts registers from the operand's.
            key = hardwareKey((s.reg + static_cast<ULONG>(lane.address)) * 4 + sel);
        else if (allocated_)
            key = hardwareKey(p_.vector ? s.reg * 4 + sel : s.reg);
        else
            key = p_.vector ? static_cast<ULONG>(lane.address) * 4 + sel
                            : 4 * static_cast<ULONG>(lane.address) + (s.reg & 3);
        auto it = lane.regs.find(key);
        if (it == lane.regs.end())
            return fail("read of register " + std::to_string(key) + " never written", at);
        w = it->second;
        break;
    }
    // Predicates are stored as booleans and read back as all ones or zero. The map is asked first,
    // so a default predicate that the program has written gives the written value.
    case EU_KIND_PREDICATE: {
        const ULONG key = p_.vector ? s.reg * 4 + sel : s.reg;
        auto it = lane.preds.find(key);
        if (it != lane.preds.end())
            w = it->second ? 0xFFFFFFFFu : 0;
        else if (s.reg == SC_PRED_DEFAULT_SCALAR || s.reg == SC_PRED_DEFAULT_IL)
            w = 0xFFFFFFFFu; // the default predicate holds until a pixel is killed
        else
            return fail("read of predicate " + std::to_string(key) + " never written", at);
        break;
    }
    case EU_KIND_SPECIAL: {
        auto it = lane.specials.find(s.reg);
        if (it == lane.specials.end())
            return fail("read of special register " + std::to_string(s.reg) + " never written", at);
        w = it->second;
        break;
    }
    case EU_KIND_CONST:
    case EU_KIND_INDEXED_CONST: {
        ULONG reg, comp;
        // Per-component code numbers constants by component: 22 is constant 5, component 2. An
        // indexed constant takes its register from the address and only its component from the
        // operand.
        if (s.kind == EU_KIND_CONST) {
            reg = p_.vector ? s.reg : s.reg / 4;
            comp = p_.vector ? sel : s.reg & 3;
        } else {
            reg = static_cast<ULONG>(lane.address);
            comp = p_.vector ? sel : s.reg & 3;
            // SM4 addresses name (buffer << 12) | element; a buffer placed in
            // the constant file is read from where it was placed.
            const ULONG b = reg >> 12;
            // The major version is in bits 8-15. Address 0x2003 means buffer 2, element 3; with
            // that buffer placed from register 40 on, the read goes to register 43. In other cases
            // the address is used as the register number as it stands.
            if (((p_.version >> 8) & 0xFF) >= 4 && b < p_.banks.size() && (p_.banks[b].flags & 0x4u))
                reg = p_.banks[b].firstRegister + (reg & 0xFFF);
        }
        if (!constantWord(reg, comp, &w))
            return fail("read of constant " + std::to_string(reg) + " never defined", at);
        break;
    }
    case EU_KIND_IMMEDIATE:
        w = s.reg;
        break;
    case EU_KIND_IMMEDIATE_VECTOR:
        w = s.imm[sel];
        break;
    case EU_KIND_PATCH:
        // A literal-table register; in per-component code the first
        // selector names the component.
        if (s.reg >= p_.literals.size())
            return fail("literal " + std::to_string(s.reg) + " outside the table", at);
        w = p_.literals[s.reg].values[p_.vector && n.opcode != EU_MOVIMM ? sel : s.swizzle[0] & 3];
        break;
    default:
        return fail("operand kind " + std::to_string(s.kind), at);
    }
    // The modifiers work on the sign bit alone: 1 flips it, so 0x3F800000 becomes 0xBF800000, 2
    // clears it and 3 sets it. Callers that need the plain word, such as addressRegister(), clear
    // the modifier first.
    switch (s.modifier) {
    case 1:
        w ^= 0x80000000u;
        break;
    case 2:
        w &= 0x7FFFFFFFu;
        break;
    case 3:
        w |= 0x80000000u;
        break;
    default:
        break;
    }
    *out = w;
    return true;
}

// The lane takes part only if every active condition slot and the guard agree. The answer is left
// in the flag passed in, while the return value only tells whether the predicates could be read.
// The loop goes on after a slot has said no, so an unwritten predicate in a later slot is still
// reported.
bool EuInterpreter::enabled(Lane &lane, const EuInstr &n, ULONG c, bool *on)
{
    *on = true;
    const EuCondSlot *slots[4] = {&n.cond[0], &n.cond[1], &n.cond[2], &n.guard};
    for (const EuCondSlot *s : slots) {
        // With guardOnly_ set, the three condition slots are passed over and the guard alone
        // decides.
        if (!(s->flags & EU_COND_ACTIVE) || (guardOnly_ && s != &n.guard))
            continue;
        const ULONG key = p_.vector ? s->reg * 4 + c : s->reg;
        auto it = lane.preds.find(key);
        bool v;
        if (it != lane.preds.end())
            v = it->second;
        else if (s->reg == SC_PRED_DEFAULT_SCALAR || s->reg == SC_PRED_DEFAULT_IL)
            v = true; // the default predicate holds until a pixel is killed
        else
            return fail("guard predicate " + std::to_string(key) + " never written", lane.pc);
        // A predicate that equals its negate flag switches the instruction off: true with negate
        // set, or false without it.
        if (v == (s->negate != 0))
            *on = false;
    }
    return true;
}

// Runs one instruction for one lane. Forms with their own rules are handled first and return
// early; what remains computes a value for each component. A guard that does not hold skips the
// effects but still moves the lane on. False is returned for errors only.
bool EuInterpreter::execute(ULONG li, const EuInstr &n, LONG index)
{
    Lane &lane = lanes_[li];
    const ULONG word = n.opcode;
    const bool sign = (n.flags & EU_F_SIGNED) != 0;
    // At the end of a list this is -1. The lane may move there, and step() then reports that it
    // ran off the end, so a program has to finish through a jump without a target or a final
    // return.
    LONG nextPc = p_.next[index];
    if (isTextureWord(word))
        return executeTexture(li, n, index);
    // Flow first: one instruction, component x.
    if (word == EU_JUMP || word == EU_NOP || word == EU_B || word == EU_IB || word == EU_IBL ||
        word == EU_BLR) {
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        // The guard is evaluated before this test, so even a no-op fails when its guard predicate
        // was never written.
        if (word == EU_NOP || !on) {
            lane.pc = nextPc;
            return true;
        }
        if (word == EU_JUMP) {
            if (p_.target[index] >= 0)
                lane.pc = p_.target[index];
            else
                lane.done = true;
            return true;
        }
        ULONG a = 0, b = 0;
        // Code 7 is taken without reading a source and code 0 is never taken; with any other code,
        // sources 0 and 1 are read and compared.
        bool taken = n.condCode == 7;
        if (!taken && n.condCode != 0) {
            if (!read(lane, n, 0, 0, &a) || !read(lane, n, 1, 0, &b))
                return false;
            taken = simhw::ShaderCompare(static_cast<uint32_t>(n.condCode), a, b, word == EU_B, sign);
        }
        if (!taken) {
            lane.pc = nextPc;
            return true;
        }
        if (word == EU_BLR) {
            // The return address is special register 7, as the call left it
            // or as the program restored it.
            const ULONG link = lane.specials[kReturnRegister];
            // run() puts kNoReturn into the register at the start, so a return outside any call
            // ends the lane. Any other value must be a node index, which the next test checks.
            if (link == kNoReturn)
                lane.done = true;
            else if (link >= p_.nodes.size())
                return fail("return to " + std::to_string(link), index);
            else
                lane.pc = static_cast<LONG>(link);
            return true;
        }
        if (p_.target[index] < 0)
            return fail("branch without a target", index);
        // The return address is the index of the following node, not a hardware address. It is
        // stored only when the call is taken, and a call at the end of its list stores kNoReturn.
        if (word == EU_IBL)
            lane.specials[kReturnRegister] = nextPc < 0 ? kNoReturn : static_cast<ULONG>(nextPc);
        lane.pc = p_.target[index];
        return true;
    }
    // A branch on a predicate: a lane goes by its own predicate (negated
    // with modifier bit 0). Lanes run apart here, so the branch that waits
    // for any lane or for every lane is, for each lane, this one.
    if (word == EU_IFANY || word == EU_IFALL) {
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        if (!on) {
            lane.pc = nextPc;
            return true;
        }
        if (n.src[0].kind != EU_KIND_PREDICATE)
            return fail("branch on a predicate reads kind " + std::to_string(n.src[0].kind), index);
        // Modifier bit 0 means negation here. Left in place, read() would flip the sign bit with
        // it, and a false predicate would come back as 0x80000000, which counts as true.
        EuInstr plain = n;
        plain.src[0].modifier = 0;
        ULONG a = 0;
        if (!read(lane, plain, 0, 0, &a))
            return false;
        // The lane falls through when the predicate equals the negation: true and negated, or
        // false and plain.
        if ((a != 0) == ((n.src[0].modifier & 1u) != 0)) {
            lane.pc = nextPc;
            return true;
        }
        if (p_.target[index] < 0)
            return fail("branch without a target", index);
        lane.pc = p_.target[index];
        return true;
    }
    if (word == kEmit || word == kCut || word == kEmitCut) {
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        if (on)
            lane.stream.push_back(word);
        // An emit appends the present output components in slot order, and one without a written
        // value adds a 0. That keeps every vertex the same length in the emitted list. A plain cut
        // is recorded in the stream but adds no values.
        for (ULONG s = 0; on && word != kCut && s < SC_OUTPUT_SLOTS; ++s)
            for (ULONG c = 0; c < 4; ++c)
                if (p_.outputs[s].c[c].flags & SC_IOC_PRESENT) {
                    auto it = lane.regs.find(outputKey(s, c));
                    lane.emitted.push_back(it != lane.regs.end() ? it->second : 0);
                }
        lane.pc = nextPc;
        return true;
    }
    if (word == EU_SETA) {
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        ULONG a = 0, b = 0;
        // When the guard is off, the address keeps its former value. The sum is signed, so an
        // offset may be negative.
        if (on) {
            if (!read(lane, n, 0, 0, &a) || !read(lane, n, 1, 0, &b))
                return false;
            lane.address = static_cast<LONG>(a) + static_cast<LONG>(b);
        }
        lane.pc = nextPc;
        return true;
    }
    // Memory forms: several components at once.
    if (allocated_ && (word == EU_ITML || word == EU_ITMS)) {
        // The scratch store through special register 0: one word per slot.
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        if (on) {
            ULONG slot = 0, value = 0;
            if (!read(lane, n, 1, 0, &slot) || !addressRegister(lane, n, &slot))
                return false;
            // Slots are spaced four words apart in both modes, so slot 3 begins at word 12.
            // Per-component code uses only the first word of a slot.
            if (p_.vector) {
                // Whole registers: the components of the write mask.
                for (ULONG c = 0; c < 4; ++c) {
                    if (!((n.dst.writeMask >> c) & 1))
                        continue;
                    if (word == EU_ITMS) {
                        if (!read(lane, n, 0, c, &value))
                            return false;
                        scratch_[4 * slot + c] = value;
                        continue;
                    }
                    // A whole-register load may cover components that were never stored. Such a
                    // component is erased from the registers instead of failing here, so an error
                    // arises only if the program goes on to read it.
                    auto it = scratch_.find(4 * slot + c);
                    if (it != scratch_.end())
                        lane.regs[hardwareKey(n.dst.reg * 4 + c)] = it->second;
                    else
                        lane.regs.erase(hardwareKey(n.dst.reg * 4 + c));
                }
            } else if (word == EU_ITMS) {
                if (!read(lane, n, 0, 0, &value))
                    return false;
                scratch_[4 * slot] = value;
            } else {
                auto it = scratch_.find(4 * slot);
                if (it == scratch_.end())
                    return fail("scratch read of a word never written", index);
                lane.regs[hardwareKey(n.dst.reg)] = it->second;
            }
        }
        lane.pc = nextPc;
        return true;
    }
    if (word == EU_ICML || word == EU_ITML || word == EU_ITMS) {
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        if (on) {
            ULONG a = 0, b = 0;
            // A constant-buffer load takes its address from source 0, whereas the scratch forms
            // start from the address register. Both then add the offset in source 1.
            if (word == EU_ICML ? !read(lane, n, 0, 0, &a) : !addressRegister(lane, n, &b))
                return false;
            ULONG inlineOffset = 0;
            if (!read(lane, n, 1, 0, &inlineOffset))
                return false;
            b += inlineOffset;
            // In per-component code the write mask counts from the destination's own component and
            // wraps within its register. For destination 6, the mask bit of component 3 writes
            // register 4 + ((2 + 3) & 3) = 5.
            const ULONG base = p_.vector ? n.dst.reg * 4 : n.dst.reg & ~3u;
            const ULONG first = p_.vector ? 0 : n.dst.reg & 3;
            for (ULONG c = 0; c < 4; ++c) {
                if (!(n.dst.writeMask & (1u << c)))
                    continue;
                ULONG key = base + ((first + c) & 3);
                if (allocated_ && n.dst.kind == EU_KIND_INDEXED)
                    key = hardwareKey(key);
                if (word == EU_ICML) {
                    auto buf = buffers_.find(a >> 12);
                    // The offset is added after the buffer number has been split off, so it cannot
                    // carry into it: address 0x1005 with offset 2 is buffer 1, element 7.
                    const ULONG element = (a & 0xFFF) + b;
                    if (buf == buffers_.end() || 4 * element + c >= buf->second.size())
                        return fail("constant-buffer read outside the buffer", index);
                    lane.regs[key] = buf->second[4 * element + c];
                } else if (word == EU_ITML) {
                    auto it = scratch_.find(4 * b + c);
                    if (it == scratch_.end())
                        return fail("scratch read of a word never written", index);
                    lane.regs[key] = it->second;
                } else {
                    // The value stored: source 0, from its first component on.
                    EuInstr one = n;
                    // The source register wraps in the same way as the destination of a load, so a
                    // value starting at register 6 is taken from 6, 7, 4, 5.
                    if (!p_.vector)
                        one.src[0].reg = (n.src[0].reg & ~3u) | ((n.src[0].reg + c) & 3);
                    ULONG value = 0;
                    if (!read(lane, one, 0, p_.vector ? c : 0, &value))
                        return false;
                    scratch_[4 * b + c] = value;
                }
            }
        }
        lane.pc = nextPc;
        return true;
    }
    // Per-component code: a run covers further consecutive components of
    // the destination's register, each step reading the next component of
    // every register source; the steps run in order.
    if (!p_.vector && n.runCount != 0) {
        // The copy has its run count cleared, which ends the recursion after one level. Each step
        // passes through the guard and stores its result before the next one begins, so a later
        // step can read what an earlier one wrote. Components wrap within the register: from
        // register 6 the fourth step uses 5. Immediates, predicates and special registers stay the
        // same for all steps.
        EuInstr one = n;
        one.runCount = 0;
        for (ULONG k = 0; k <= n.runCount && k < 4; ++k) {
            auto at = [k](ULONG reg) { return (reg & ~3u) | ((reg + k) & 3); };
            if (n.dst.kind == EU_KIND_GENERAL || n.dst.kind == EU_KIND_INDEXED)
                one.dst.reg = at(n.dst.reg);
            for (ULONG s = 0; s < 3; ++s)
                if (n.src[s].kind == EU_KIND_GENERAL || n.src[s].kind == EU_KIND_INDEXED ||
                    n.src[s].kind == EU_KIND_CONST)
                    one.src[s].reg = at(n.src[s].reg);
            if (!execute(li, one, index))
                return false;
        }
        return true;
    }
    // An inline source counts as present.
    const ULONG sources = euHasSrc2(word)                                 ? 3
                          : (word & (EU_OP_HAS_SRC1 | EU_OP_INLINE_SRC1)) ? 2
                          : (word & (EU_OP_HAS_SRC0 | EU_OP_INLINE_SRC0)) ? 1
                                                                          : 0;
    // The check comes before any source is read, so an unsupported word is reported as such and
    // not as a missing register.
    if (!hasMeaning(word))
        return fail("word without a meaning here", index);
    // Per-component code makes a single pass, as component 0; which component that really is
    // follows from the register numbers.
    const ULONG mask = p_.vector ? n.dst.writeMask & 0xF : 1;
    ULONG dot[4] = {0, 0, 0, 0};
    const ULONG dotWidth = word == EU_DP2 ? 2 : word == EU_DP3 ? 3 : word == EU_DP4 ? 4 : 0;
    // The sum is formed once and given to all four components. Its sources are read before the
    // guards are looked at, so they must be defined even when no component ends up being written.
    if (dotWidth != 0 && p_.vector) {
        float sum = 0.0f;
        for (ULONG j = 0; j < dotWidth; ++j) {
            ULONG a = 0, b = 0;
            if (!read(lane, n, 0, j, &a) || !read(lane, n, 1, j, &b))
                return false;
            // The first product starts the sum instead of being added to zero, because 0.0 plus
            // -0.0 is +0.0 and the sign of an all-negative-zero sum would be lost.
            sum = j == 0 ? asFloat(a) * asFloat(b) : sum + asFloat(a) * asFloat(b);
        }
        for (ULONG &d : dot)
            d = asWord(sum);
    } else if (dotWidth != 0) {
        return fail("dot product in per-component code", index);
    }
    // The sources of every component are read before any is written: in
    // whole-register code a destination that is also a source keeps its old
    // value for the later components.
    ULONG words[4][3] = {};
    bool live[4] = {};
    for (ULONG c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        // Sources are read only for components that are in the mask and enabled, so a component
        // that is switched off may name a register never written.
        if (!enabled(lane, n, c, &live[c]))
            return false;
        if (live[c] && (!isDeali(word) || p_.vector))
            for (ULONG k = 0; k < sources; ++k)
                if (!(word == EU_MOVIMM && k > 0) && !read(lane, n, k, c, &words[c][k]))
                    return false;
    }
    const bool leavesAccumulator = (word & EU_OP_MUL_FAMILY) != 0;
    ULONG accumulatorIn[4];
    bool accumulatorInSet[4];
    // The accumulator is copied before the flags are cleared, because an FMAC needs the previous
    // instruction's values while this one is already leaving its own. A component that does not
    // run leaves no value, and an FMAC that needs that component afterwards fails.
    std::memcpy(accumulatorIn, lane.accumulator, sizeof accumulatorIn);
    std::memcpy(accumulatorInSet, lane.accumulatorSet, sizeof accumulatorInSet);
    for (bool &set : lane.accumulatorSet)
        set = false;
    for (ULONG c = 0; c < 4; ++c) {
        if (!live[c])
            continue;
        const ULONG *s = words[c];
        // Used for plain, predicate and allocated indexed destinations. An indexed destination
        // before allocation, or a relative output, gets its key from the address further down.
        const ULONG destKey = allocated_ && n.dst.kind == EU_KIND_INDEXED
                                  ? hardwareKey(p_.vector ? n.dst.reg * 4 + c : n.dst.reg)
                              : p_.vector ? n.dst.reg * 4 + c
                                          : n.dst.reg;
        ULONG r = 0;
        // The carry belongs to the component, whatever register the add wrote.
        const ULONG carryKey = p_.vector ? c : n.dst.reg & 3;
        ULONG carryIn = lane.carry[carryKey];
        switch (word) {
        case EU_DP2:
        case EU_DP3:
        case EU_DP4:
            r = dot[c];
            break;
        case EU_MOVIMM:
            // Only a literal has gone through read(); an inline immediate is the register field
            // itself, so no modifier applies to it.
            r = n.src[0].kind == EU_KIND_PATCH ? s[0] : n.src[0].reg;
            break;
        case 0x82431035u: { // DEALI
            if (!p_.vector)
                return fail("quad broadcast outside the meeting of the lanes", index);
            ULONG v[4];
            for (ULONG j = 0; j < 4; ++j)
                if (!read(lane, n, 0, j, &v[j]))
                    return false;
            ULONG imm = 0;
            if (!read(lane, n, 1, 0, &imm))
                return false;
            // The immediate holds two bits for each destination component. 0xE4 leaves the order
            // as it is, and 0 copies the first component to all four.
            r = v[(imm >> (2 * c)) & 3];
            break;
        }
        default: {
            // What the operation computes is the shader unit's.
            simhw::AluOperands in;
            in.opcode = word;
            for (ULONG k = 0; k < 3; ++k)
                in.src[k] = s[k];
            in.condition = static_cast<uint32_t>(n.condCode);
            in.sign = sign;
            in.carryIn = carryIn;
            in.sourceShift = n.intField;
            if (word == EU_FMAC) {
                // The accumulator is the result of the chain member the lane
                // ran right before this one.
                if (lane.previous < 0 || lane.previous != lane.accumulatorOwner ||
                    !euTakesAccumulator(&p_.nodes[static_cast<size_t>(lane.previous)], &n) ||
                    !accumulatorInSet[c])
                    return fail("multiply-accumulate outside its chain", index);
                in.accumulator = accumulatorIn[c];
            }
            simhw::AluResult out;
            if (!simhw::ShaderAlu(in, &out))
                return fail("word without a meaning here", index);
            r = out.value;
            if (out.setsCarry)
                lane.carry[carryKey] = out.carryOut;
            break;
        }
        }
        // Only a shift or saturation goes through a float: a plain move keeps
        // every word, signalling NaNs too.
        if (simhw::ShaderAluFloatResult(word))
            r = simhw::ShaderResultModifiers(r, n.dst.shift >= 1 && n.dst.shift <= 3 ? n.dst.shift : 0,
                                             (n.dst.resultModifier & 1) || word == EU_FMAD_S);
        // What a multiply-family instruction leaves for an FMAC after it.
        lane.accumulator[c] = r;
        lane.accumulatorSet[c] = leavesAccumulator;
        // An instruction without a destination has by now already updated the carry and the
        // accumulator; only the register write is left out.
        if (!(word & EU_OP_WRITES_DEST) || euWritesDiscard(n.dst))
            continue;
        switch (n.dst.kind) {
        case EU_KIND_GENERAL:
            lane.regs[destKey] = r;
            break;
        case EU_KIND_PREDICATE:
            lane.preds[destKey] = r != 0;
            break;
        case EU_KIND_SPECIAL:
            lane.specials[n.dst.reg] = r;
            break;
        case EU_KIND_INDEXED:
            // This has to come before the allocated case, which would write to the operand's own
            // number. Address 2 with destination register 5 is output component 4 * 2 + 1 = 9.
            if (!p_.vector && relativeOutput(n)) {
                // The output register the address names, as inputs above.
                const ULONG reg = 4 * static_cast<ULONG>(lane.address) + (n.dst.reg & 3);
                lane.regs[allocated_ ? hardwareKey(reg) : SC_REG_OUTPUT_BASE + reg] = r;
                break;
            }
            if (allocated_) {
                lane.regs[destKey] = r;
                break;
            }
            lane.regs[p_.vector ? static_cast<ULONG>(lane.address) * 4 + c
                                : 4 * static_cast<ULONG>(lane.address) + (n.dst.reg & 3)] = r;
            break;
        default:
            return fail("destination kind " + std::to_string(n.dst.kind), index);
        }
    }
    lane.accumulatorOwner = (word & EU_OP_MUL_FAMILY) ? index : -1;
    lane.pc = nextPc;
    return true;
}

// Carries out the quad broadcast of per-component code for all lanes together. Every lane's source
// is read before any lane is written, so a destination that is also the source cannot disturb the
// others. The source must be defined in every lane, even in one whose guard is off, since another
// lane may take its value.
bool EuInterpreter::dealAll(LONG index)
{
    const EuInstr &n = p_.nodes[index];
    ULONG value[kLanes] = {};
    bool has[kLanes] = {};
    for (ULONG l = 0; l < kLanes; ++l)
        has[l] = read(lanes_[l], n, 0, 0, &value[l]);
    if (!error_.empty())
        return false;
    for (ULONG l = 0; l < kLanes; ++l) {
        Lane &lane = lanes_[l];
        bool on = true;
        if (!enabled(lane, n, 0, &on))
            return false;
        if (on) {
            ULONG imm = 0;
            if (!read(lane, n, 1, 0, &imm))
                return false;
            // Two bits of the immediate name the lane to read from. With 0x1B, lane 0 reads lane
            // 3, lane 1 reads lane 2, and so on in reverse order.
            const ULONG from = (imm >> (2 * l)) & 3;
            if (!has[from])
                return fail("quad lane without the value", index);
            if (n.dst.kind == EU_KIND_PREDICATE)
                lane.preds[n.dst.reg] = value[from] != 0;
            else if (allocated_ && n.dst.kind == EU_KIND_INDEXED)
                lane.regs[hardwareKey(n.dst.reg)] = value[from];
            else
                lane.regs[n.dst.reg] = value[from];
        }
        // The same bookkeeping as in step(), which did not do it for this node because the lanes
        // were only waiting there.
        lane.previous = lane.current;
        lane.current = index;
        lane.pc = p_.next[index];
    }
    return true;
}

// Runs the next instruction of one lane, or reports that the lane waits at a quad broadcast. A
// waiting lane keeps its position, so that run() can compare where the lanes stand. A finished
// lane is left alone and counts as success.
bool EuInterpreter::step(ULONG li, bool *waiting)
{
    Lane &lane = lanes_[li];
    *waiting = false;
    if (lane.done)
        return true;
    if (lane.pc < 0 || static_cast<size_t>(lane.pc) >= p_.nodes.size())
        return fail("ran off the end of the list", -1);
    // The budget is shared by all lanes and turns an endless loop into an error.
    if (++steps_ > budget_)
        return fail("step budget overrun", lane.pc);
    const EuInstr &n = p_.nodes[lane.pc];
    if (isDeali(n.opcode) && !p_.vector) {
        *waiting = true;
        // Waiting is not charged, because run() adds one step for each lane when the broadcast is
        // carried out.
        --steps_;
        return true;
    }
    lane.previous = lane.current;
    lane.current = lane.pc;
    return execute(li, n, lane.pc);
}

// Runs each lane by itself until it ends or waits, then lets the waiting lanes meet, and repeats.
// True means that all lanes have ended. Inputs, constants, buffers and special registers must be
// set beforehand.
bool EuInterpreter::run()
{
    if (p_.entry < 0)
        return fail("no program", -1);
    // Only the position and the end mark are reset. Registers and predicates stay, and emplace()
    // leaves a return address that is already present.
    for (Lane &l : lanes_) {
        l.pc = p_.entry;
        l.done = false;
        l.specials.emplace(kReturnRegister, kNoReturn);
    }
    for (;;) {
        bool allWaiting = true, allDone = true;
        for (ULONG l = 0; l < kLanes; ++l) {
            bool waiting = false;
            while (!lanes_[l].done) {
                if (!step(l, &waiting))
                    return false;
                if (waiting)
                    break;
            }
            // A lane that has ended does not count as waiting. A mixture of ended and waiting
            // lanes therefore fits neither case and is reported, since the broadcast could never
            // be completed.
            allDone = allDone && lanes_[l].done;
            allWaiting = allWaiting && waiting;
        }
        if (allDone)
            return true;
        if (!allWaiting)
            return fail("a lane ended while the others wait at a quad broadcast", -1);
        // The lanes must have stopped at the same node, because dealAll() reads one instruction
        // for all of them.
        const LONG at = lanes_[0].pc;
        for (const Lane &l : lanes_)
            if (l.pc != at)
                return fail("the lanes wait at different quad broadcasts", at);
        steps_ += kLanes;
        if (!dealAll(at))
            return false;
    }
}

// A component never written is given as 0.0. The result is true if at least one component was
// written, so a caller can tell a slot of zeros from an untouched one.
bool EuInterpreter::outputSlot(ULONG slot, ULONG lane, float value[4]) const
{
    bool any = false;
    for (ULONG c = 0; c < 4; ++c) {
        auto it = lanes_[lane].regs.find(outputKey(slot, c));
        value[c] = it != lanes_[lane].regs.end() ? asFloat(it->second) : 0.0f;
        any = any || it != lanes_[lane].regs.end();
    }
    return any;
}

// Like outputSlot(), but without going through a float, which suits integer results and
// comparisons of exact bits.
bool EuInterpreter::outputSlotWords(ULONG slot, ULONG lane, ULONG words[4]) const
{
    bool any = false;
    for (ULONG c = 0; c < 4; ++c) {
        auto it = lanes_[lane].regs.find(outputKey(slot, c));
        words[c] = it != lanes_[lane].regs.end() ? it->second : 0;
        any = any || it != lanes_[lane].regs.end();
    }
    return any;
}

// Unlike setInput(), it considers only components marked present. False can mean that no slot has
// the usage or that the slot found was never written; in the first case the values are not
// touched.
bool EuInterpreter::output(ULONG usage, ULONG usageIndex, ULONG lane, float value[4]) const
{
    for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
        for (const ScIoComponent &c : p_.outputs[s].c)
            if ((c.flags & SC_IOC_PRESENT) && c.usage == usage &&
                (c.flags >> SC_IOC_USAGE_INDEX_SHIFT) == usageIndex)
                return outputSlot(s, lane, value);
    return false;
}

// The key is the one the register map uses, so it depends on the mode and on whether allocation
// has taken place. When the register was never written, the value passed in stays as it was.
bool EuInterpreter::word(ULONG key, ULONG lane, ULONG *value) const
{
    auto it = lanes_[lane].regs.find(key);
    if (it == lanes_[lane].regs.end())
        return false;
    *value = it->second;
    return true;
}

} // namespace sctest
