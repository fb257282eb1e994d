// Lowering of a linked stage to shader-model 2.0 tokens. Every value lives
// in a register: uniforms in the constant registers of their kind-6 records
// (literals after them, by def, four scalars to a register), attributes in
// the input registers of kind 0, varyings in the texture-coordinate
// registers of their kind-1/4 index, samplers in the slots of kind 7.
//
// Variables (locals, parameters and the stage's outputs) are names bound to
// temporaries; an assignment binds its variable to a new value, and a
// temporary no binding and no statement in progress holds is free again.
// Outputs are written from their bindings at the end of main. The model
// has no branches of its own: an if/else whose condition is known at
// compile time takes its branch, any other runs both and selects each
// variable either branch wrote by the condition (0.0 or 1.0); a discard
// under conditions kills by their product. Loops run at compile time, so
// their counters must be known; a break under a condition known only at
// run time guards the rest of the loop (what it changes is selected by
// the guard). Calls are inlined.
#include "lower.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace qxglsl {
namespace {

using namespace glslang;

// Register types of the token format.
enum : uint32_t {
    // The numbers are the format's own and RegisterBits packs them, so they can't be renumbered.
    // kTemp must stay 0 for another reason too: a default-made Operand has type 0, and code such
    // as NewTemp and the matrix product relies on that naming a temporary.
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kTexture = 3, // pixel: texture-coordinate input
    kRastOut = 4,
    kAttrOut = 5,
    kTexCrdOut = 6,
    kColorOut = 8,
    kSampler = 10,
};
// An opcode fills the low 16 bits of an instruction word. The operand count goes in from bit 24,
// and texld's projective flag at bit 16.
enum : uint32_t {
    kOpMov = 1, kOpAdd = 2, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7, kOpDp3 = 8, kOpDp4 = 9,
    kOpMin = 10, kOpMax = 11, kOpSge = 13, kOpExp = 14, kOpLog = 15, kOpFrc = 19, kOpDcl = 31,
    kOpPow = 32, kOpCrs = 33, kOpAbs = 35, kOpNrm = 36, kOpTexkill = 65, kOpTexld = 66, kOpDef = 81,
    kOpCmp = 88, kOpTexldl = 95, kOpTexCompare = 108,
};
// A swizzle holds two bits per component, the first component lowest: 0xE4 is 11 10 01 00, so lane
// 0 reads component 0, lane 1 component 1 and so on.
constexpr uint32_t kIdentity = 0xE4;
// NewTemp hands out registers 0 to 11 and fails the stage when none fit; nothing is spilled.
constexpr uint32_t kMaxTemps = 12;
// PlaceBindings leaves out vertex samplers whose slot is not below this, so a lookup through one
// fails later as a read of an unknown name.
constexpr uint32_t kVertexSamplerSlots = 4;
// Compile-time work: loop passes (one loop's and all loops'), call depth
// and the code's size.
constexpr uint32_t kMaxLoopPasses = 256, kMaxAllPasses = 4096, kMaxCallDepth = 16, kMaxCodeWords = 1u << 16;

// One value as instructions see it. For a matrix, num is the register of column 0, the other
// columns follow in consecutive registers, and columns is their number; 0 means the value is no
// matrix. Copying an Operand copies a reference to a register, not its contents, so the register
// must stay held or bound for as long as the copy is used.
struct Operand {
    uint32_t type = kTemp, num = 0, swizzle = kIdentity;
    bool negate = false;
    // A size of 1 makes Op and Into replicate the first lane through Broadcast. An operand whose
    // swizzle already places components for a masked write is therefore given size 4, even when it
    // carries fewer.
    uint32_t size = 4;    // components of the value
    uint32_t columns = 0; // matrices: registers
};

// A type is split over two fields: its low three bits go to bits 28 to 30, its upper two to bits
// 11 and 12. For kSampler, 10 or binary 01010, that gives 0x20000000 | 0x800; for kColorOut, 8,
// just 0x800.
uint32_t RegisterBits(uint32_t type)
{
    return (type & 7) << 28 | (type & 0x18) << 8;
}
// The write mask sits in bits 16 to 19, one bit per component. Temporary 3 written in its first
// three components is 0x80070003.
uint32_t DstToken(uint32_t type, uint32_t num, uint32_t mask)
{
    return 0x80000000u | RegisterBits(type) | num | (mask & 0xF) << 16;
}
// Swizzle in bits 16 to 23, the negation at bit 24. Temporary 1, identity swizzle, negated, is
// 0x81E40001. The size and columns of the operand are not encoded, so callers must have settled
// them in the swizzle before.
uint32_t SrcToken(const Operand &o)
{
    return 0x80000000u | RegisterBits(o.type) | o.num | (o.swizzle & 0xFF) << 16 | (o.negate ? 1u : 0u) << 24;
}
// Reads the component through the swizzle given, so selections compose: component 0 of a value
// already swizzled to start with z yields z again. Replicate(0xE4, 2) picks 2 and returns 0xAA,
// that is zzzz.
uint32_t Replicate(uint32_t swizzle, uint32_t component)
{
    const uint32_t c = swizzle >> (2 * component) & 3;
    return c | c << 2 | c << 4 | c << 6;
}
// The first size components: 3 gives binary 0111. Construct takes the difference of two such masks
// to write a range in the middle.
uint32_t Mask(uint32_t size)
{
    return (1u << size) - 1;
}
// Four for a matrix whatever its row count, since the operand describes whole column registers;
// the rows are applied as write masks where columns are written. At least 1 otherwise, which keeps
// expressions such as size - 1 from wrapping.
uint32_t SizeOf(const TType &t)
{
    return t.isMatrix() ? 4u : uint32_t(std::max(1, t.getVectorSize()));
}

// A variable's value: a register operand, or a scalar known at compile time.
struct Binding {
    Operand value;
    // While set, value is a default Operand that names temporary 0 without owning it, so code
    // walking the bindings must test this flag before looking at the register, as NewTemp does.
    bool known = false;
    double constant = 0;
};
using Bindings = std::map<std::string, Binding>;

// What the statement just lowered asks of the code around it. Anything but Next stops the
// statement sequences up to the loop or call concerned: LoopPasses consumes Break and Continue,
// while Return passes through loops until Call restores the caller's value.
enum class Flow { Next, Break, Continue, Return };

// Walks one stage's tree once, adding to code_, decls_ and literals_ as it goes; Run joins the
// three at the end. Statements change vars_, the table of current bindings; expressions return
// Operands. Run-time conditions are handled by running code under both outcomes and merging copies
// of vars_ (If, Guarded). The first failure is kept in failed_ and stops further statements. The
// state is not reset between runs, so an object serves a single Run.
class Lowerer {
public:
    // The tables are kept by reference and must outlive the object.
    Lowerer(uint32_t stage, const LinkedTables &tables) : stage_(stage), tables_(tables) {}

    // On success the finished stream replaces the contents of tokens and reason is left alone; on
    // failure reason is set and tokens keeps what it held.
    bool Run(TIntermediate *tree, std::vector<uint32_t> *tokens, std::string *reason)
    {
        // Must come before any expression is lowered: literals are numbered from firstLiteral_,
        // which this settles, and operands carry the absolute register number.
        PlaceBindings();
        TIntermAggregate *root = tree->getTreeRoot() ? tree->getTreeRoot()->getAsAggregate() : nullptr;
        TIntermAggregate *main = nullptr;
        if (root)
            for (TIntermNode *n : root->getSequence())
                if (TIntermAggregate *f = n->getAsAggregate(); f && f->getOp() == EOpFunction) {
                    // Collected for the whole tree before main is lowered, so a call finds its
                    // function wherever that stands. The names include the parameter list, which
                    // keeps overloads apart and is why the test for main includes the opening
                    // parenthesis: a function whose name merely starts with main does not match.
                    functions_[f->getName().c_str()] = f;
                    if (std::strncmp(f->getName().c_str(), "main(", 5) == 0)
                        main = f;
                }
        if (!main)
            return Fail("no main function");
        // Main gets a counter of its own, as an inlined call does, because Branch reads the last
        // one for a return in main as well. No entry goes to calls_, and that is how a return with
        // a value is refused here.
        returnGuards_.push_back(0);
        if (TIntermNode *body = Body(main))
            FunctionBody(body);
        returnGuards_.pop_back();
        // Runs after main whether it ended normally or by a return, so an early return still
        // delivers what was bound up to then.
        if (failed_.empty())
            WriteOutputs();
        if (!failed_.empty()) {
            *reason = failed_;
            return false;
        }
        tokens->clear();
        // The order is fixed: version, declarations, literal definitions, instructions, end.
        // Declarations and literals are still being found while instructions are generated, which
        // is why they are gathered apart and joined here.
        tokens->push_back(stage_ == 0 ? 0xFFFE0200u : 0xFFFF0200u);
        tokens->insert(tokens->end(), decls_.begin(), decls_.end());
        for (size_t i = 0; i < literals_.size(); i++) {
            // Five operand words follow: the constant register and its four floats, stored as bit
            // patterns.
            tokens->insert(tokens->end(), {kOpDef | 5u << 24, DstToken(kConst, firstLiteral_ + uint32_t(i), 0xF)});
            tokens->insert(tokens->end(), literals_[i].begin(), literals_[i].end());
        }
        tokens->insert(tokens->end(), code_.begin(), code_.end());
        tokens->push_back(0x0000FFFFu);
        return true;
    }

private:
    // The first register and the array length; UniformMember checks indices against elements
    // before it computes a register from reg.
    struct UniformPlace {
        uint32_t reg, elements;
    };
    // The output register a name is copied to by WriteOutputs, and how many components are written
    // there.
    struct Output {
        uint32_t type, num, size;
    };

    // Keeps the first reason, since later failures are often just its consequence. It returns
    // false so that it can end a function in one statement.
    bool Fail(const std::string &why)
    {
        if (failed_.empty())
            failed_ = std::string(stage_ == 0 ? "vertex" : "fragment") + " stage: " + why;
        return false;
    }

    // The first child that is not the parameter list; null for a function without statements,
    // which FunctionBody accepts.
    static TIntermNode *Body(TIntermAggregate *function)
    {
        for (TIntermNode *n : function->getSequence())
            if (TIntermAggregate *a = n->getAsAggregate(); !a || a->getOp() != EOpParameters)
                return n;
        return nullptr;
    }

    // Turns the linker's records into the name tables Symbol, UniformMember and OutputOf consult,
    // and writes the declarations known beforehand. A record filtered out here is not an error in
    // itself: the shader fails only where it uses the name.
    void PlaceBindings()
    {
        const auto *u = static_cast<const __GlslUniformBinding *>(tables_.Records(kGlslBindUniforms));
        for (uint32_t i = 0; i < tables_.Count(kGlslBindUniforms); i++)
            if (u[i].stage == stage_ && u[i].bufferIndex == 0 && !u[i].bindable) {
                uniforms_[u[i].name] = {u[i].reg, u[i].elementCount};
                // Literals start past the largest end among these uniforms. With ends 3 and 7 the
                // first literal register is 7, so no definition overwrites a uniform's constant.
                if (u[i].bufferEnd > firstLiteral_)
                    firstLiteral_ = u[i].bufferEnd;
            }
        const auto *s = static_cast<const __GlslSamplerBinding *>(tables_.Records(kGlslBindSamplers));
        for (uint32_t i = 0; i < tables_.Count(kGlslBindSamplers); i++)
            if (stage_ == 0 && s[i].vertexUsed && s[i].vertexSlot < kVertexSamplerSlots) {
                // The vertex stage's samplers: the engine keeps four.
                std::string name = s[i].name;
                // The record's name may carry the suffix of its first element. It is stripped so
                // that elements can be named afresh: a record with base name tex and element 1
                // becomes tex[1].
                if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
                    name.resize(name.size() - 3);
                // The first element answers to the bare name as well as to name[0], so a plain
                // symbol and an indexed path both find it.
                if (s[i].elementIndex == 0)
                    samplers_[name] = s[i].vertexSlot;
                if (s[i].isArray)
                    samplers_[name + "[" + std::to_string(s[i].elementIndex) + "]"] = s[i].vertexSlot;
                // The texture's class goes into the usage word from bit 27. Type codes other than
                // the two tested are declared with class 2.
                const uint32_t cls = s[i].typeCode == 28 ? 3u : s[i].typeCode == 27 ? 4u : 2u;
                Decl(0x80000000u | cls << 27, DstToken(kSampler, s[i].vertexSlot, 0xF));
            } else if (stage_ == 2 && s[i].fragmentUsed) {
                // The array's elements by "name[e]", the first also by name.
                std::string name = s[i].name;
                if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
                    name.resize(name.size() - 3);
                if (s[i].elementIndex == 0)
                    samplers_[name] = s[i].fragmentSlot;
                if (s[i].isArray)
                    samplers_[name + "[" + std::to_string(s[i].elementIndex) + "]"] = s[i].fragmentSlot;
                // dcl_2d (or cube) s#
                const uint32_t cls = s[i].typeCode == 28 ? 3u : s[i].typeCode == 27 ? 4u : 2u;
                Decl(0x80000000u | cls << 27, DstToken(kSampler, s[i].fragmentSlot, 0xF));
            }
        if (stage_ == 0) {
            const auto *a = static_cast<const __GlslAttribBinding *>(tables_.Records(kGlslBindAttributes));
            for (uint32_t i = 0; i < tables_.Count(kGlslBindAttributes); i++) {
                // A matrix attribute takes one register per column but is entered once, under its
                // first register; an index into it adds the column to that register.
                inputs_[a[i].name] = a[i].inputRegister;
                const uint32_t usage = a[i].attribClass == kGlslClassPosition ? 0u : 5u; // position, texcoord
                const uint32_t index = a[i].attribClass == kGlslClassPosition ? 0u : a[i].inputRegister;
                // Type codes 14, 13 and 12 take 4, 3 and 2 registers, others one. With code 13 and
                // input register 3, registers 3, 4 and 5 are declared with usage indices 3, 4 and
                // 5.
                const uint32_t columns = a[i].typeCode == 14 ? 4 : a[i].typeCode == 13 ? 3 : a[i].typeCode == 12 ? 2 : 1;
                for (uint32_t k = 0; k < columns; k++)
                    Decl(0x80000000u | usage | (index + k) << 16, DstToken(kInput, a[i].inputRegister + k, 0xF));
            }
            // Vertex outputs are just recorded by index, without a declaration; OutputOf turns the
            // index into an output register when the varying is assigned.
            const auto *v = static_cast<const __GlslVaryingBinding *>(tables_.Records(kGlslBindVertexOutputs));
            for (uint32_t i = 0; i < tables_.Count(kGlslBindVertexOutputs); i++)
                if (v[i].attribClass == kGlslClassGeneric)
                    varyings_[v[i].name] = v[i].index;
        } else {
            const auto *v = static_cast<const __GlslVaryingBinding *>(tables_.Records(kGlslBindFragmentInputs));
            // Indices from 8 on are skipped, so reading such a varying fails in Symbol. The others
            // are declared at once, read or not.
            for (uint32_t i = 0; i < tables_.Count(kGlslBindFragmentInputs); i++)
                if (v[i].attribClass == kGlslClassGeneric && v[i].index < 8) {
                    varyings_[v[i].name] = v[i].index;
                    Decl(0x80000000u, DstToken(kTexture, v[i].index, 0xF));
                }
        }
    }

    // Declarations go to a list of their own, not to code_. One discovered in the middle of an
    // expression, such as a colour input's, thus still comes ahead of the instructions.
    void Decl(uint32_t usage, uint32_t dst)
    {
        decls_.insert(decls_.end(), {kOpDcl | 2u << 24, usage, dst});
    }

    // Writes the operands exactly as given. Unlike Op it does not replicate scalars, so a caller
    // writing more than one component from a size-1 operand must broadcast it first.
    void Emit(uint32_t op, uint32_t dst, std::initializer_list<Operand> srcs)
    {
        code_.push_back(op | uint32_t(1 + srcs.size()) << 24);
        code_.push_back(dst);
        for (const Operand &s : srcs)
            code_.push_back(SrcToken(s));
    }

    // ---- Temporaries ----

    // A temporary no binding (of this scope or one kept by an enclosing
    // if/else) and no statement in progress holds.
    bool NewTemp(Operand *o, uint32_t size, uint32_t count = 1)
    {
        // Starts from what the statements in progress hold, then adds the registers that bindings
        // name. A register drops out of both sets silently when its variable is rebound and its
        // statement ends; there is no explicit free.
        std::set<uint32_t> busy(held_.begin(), held_.end());
        // A matrix keeps its whole run of columns busy. Known bindings are skipped because their
        // operand is a default one and would wrongly block temporary 0.
        const auto hold = [&](const Bindings &b) {
            for (const auto &[name, v] : b)
                if (!v.known && v.value.type == kTemp)
                    for (uint32_t c = 0; c < std::max(1u, v.value.columns); c++)
                        busy.insert(v.value.num + c);
        };
        // The current table and the kept ones are both needed: while one side of an if/else is
        // lowered, registers from before it or from the other side may be named by the kept copies
        // alone.
        hold(vars_);
        for (const Bindings *b : kept_)
            hold(*b);
        // count consecutive ones (a matrix's columns)
        uint32_t r = 0;
        // First fit. With register 1 busy and three wanted, starts 0 and 1 are rejected and
        // registers 2 to 4 are taken if free. The limit is tested for the whole run, so a matrix
        // can fail although single registers remain.
        for (;; r++) {
            if (r + count > kMaxTemps)
                return Fail("too many temporary values");
            uint32_t k = 0;
            while (k < count && !busy.count(r + k))
                k++;
            if (k == count)
                break;
        }
        // The registers are held from now on; whoever called is covered by the trimming of held_
        // in Scoped or Statement, or by a binding that takes the register over.
        for (uint32_t k = 0; k < count; k++)
            held_.push_back(r + k);
        *o = Operand{};
        o->num = r;
        o->size = size;
        return true;
    }

    // ---- Literals ----

    Operand LiteralVector(const float (&v)[4], uint32_t size)
    {
        // Compared as bit patterns, not as floats, so 0.0 and -0.0 remain two different literals.
        std::array<uint32_t, 4> words;
        std::memcpy(words.data(), v, sizeof v);
        Operand o;
        o.type = kConst;
        o.size = size;
        // A register not yet full is passed over even if its contents match: its unused lanes read
        // as zero now but may be filled by a later Scalar.
        for (size_t i = 0; i < literals_.size(); i++)
            if (literals_[i] == words && literalFill_[i] == 4) {
                o.num = firstLiteral_ + uint32_t(i);
                return o;
            }
        literals_.push_back(words);
        literalFill_.push_back(4);
        o.num = firstLiteral_ + uint32_t(literals_.size() - 1);
        return o;
    }

    // A scalar literal in one component of a shared register.
    Operand Scalar(double value)
    {
        // Rounded to float before the search, so two doubles that round to the same float share a
        // lane.
        const float f = float(value);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        Operand o;
        o.type = kConst;
        o.size = 1;
        // Searches lanes in use, those of vector literals included. After a literal (1, 0, 0, 1),
        // Scalar(0) returns that register with swizzle 0x55 and takes no new space.
        for (size_t i = 0; i < literals_.size(); i++)
            for (uint32_t c = 0; c < literalFill_[i]; c++)
                if (literals_[i][c] == w) {
                    o.num = firstLiteral_ + uint32_t(i);
                    o.swizzle = Replicate(kIdentity, c);
                    return o;
                }
        // Otherwise the first register with a free lane is extended, and a new one is opened when
        // all are full. Filling a lane does not disturb earlier operands, which refer to other
        // lanes.
        size_t i = 0;
        while (i < literals_.size() && literalFill_[i] == 4)
            i++;
        if (i == literals_.size()) {
            literals_.push_back({});
            literalFill_.push_back(0);
        }
        const uint32_t c = literalFill_[i]++;
        literals_[i][c] = w;
        o.num = firstLiteral_ + uint32_t(i);
        o.swizzle = Replicate(kIdentity, c);
        return o;
    }

    // A scalar operand replicated to every component.
    static Operand Broadcast(Operand o)
    {
        // The size stays 1, so callers that want a full vector set it themselves. Vectors pass
        // through unchanged.
        if (o.size == 1)
            o.swizzle = Replicate(o.swizzle, 0);
        return o;
    }

    // ---- Arithmetic helpers ----

    // Runs a helper whose intermediate temporaries are free once its
    // result is computed.
    template <typename F> bool Scoped(Operand *out, F f)
    {
        // What lies past this mark was taken inside the helper.
        const size_t mark = held_.size();
        const bool ok = f();
        std::vector<uint32_t> kept;
        // Of the registers taken since the mark, those of the result stay held and the rest are
        // released: with 4 held before, 5 to 7 taken inside and the result in 6, held_ ends as 4
        // and 6. A result that is a variable's own register is not found here and needs no hold,
        // since its binding keeps it. After a failure nothing taken inside remains.
        if (ok && out->type == kTemp)
            for (uint32_t c = 0; c < std::max(1u, out->columns); c++)
                if (std::find(held_.begin() + long(mark), held_.end(), out->num + c) != held_.end())
                    kept.push_back(out->num + c);
        held_.resize(mark);
        held_.insert(held_.end(), kept.begin(), kept.end());
        return ok;
    }

    bool Op(uint32_t op, uint32_t size, std::initializer_list<Operand> srcs, Operand *out)
    {
        // The result register is taken before the instruction is written, while the sources are
        // still held or bound, so it differs from theirs. The result is stored in out last and the
        // sources are copies, so out may be the same variable as one of them.
        Operand r;
        if (!NewTemp(&r, size))
            return false;
        std::vector<Operand> b;
        for (const Operand &s : srcs)
            b.push_back(Broadcast(s));
        code_.push_back(op | uint32_t(1 + b.size()) << 24);
        code_.push_back(DstToken(kTemp, r.num, Mask(size)));
        for (const Operand &s : b)
            code_.push_back(SrcToken(s));
        *out = r;
        // A scalar is read back from its first lane wherever it is used.
        if (size == 1)
            out->swizzle = 0;
        return true;
    }

    // An operation written over a temporary of the helper's own (its old
    // value read first, as the token format allows).
    void Into(uint32_t op, Operand *dst, std::initializer_list<Operand> srcs)
    {
        // Safe to use only on a register the helper itself took: one that a variable is bound to
        // would change under that variable and under kept copies of its binding.
        std::vector<Operand> b;
        for (const Operand &s : srcs)
            b.push_back(Broadcast(s));
        code_.push_back(op | uint32_t(1 + b.size()) << 24);
        code_.push_back(DstToken(kTemp, dst->num, Mask(dst->size)));
        for (const Operand &s : b)
            code_.push_back(SrcToken(s));
        // The new value lies in the lanes directly, so a swizzle or negation the operand carried
        // no longer applies; the sources above were encoded with the old ones.
        dst->swizzle = dst->size == 1 ? 0 : kIdentity;
        dst->negate = false;
    }

    // A scalar operation (rcp, rsq, exp, log) on each component.
    bool PerComponent(uint32_t op, const Operand &a, Operand *out)
    {
        // The result has the size of the operand, one instruction per component. A three-component
        // value yields three instructions with write masks 1, 2 and 4, each reading one replicated
        // component.
        Operand r;
        if (!NewTemp(&r, a.size))
            return false;
        for (uint32_t c = 0; c < a.size; c++) {
            Operand s = a;
            s.swizzle = Replicate(a.swizzle, c);
            Emit(op, DstToken(kTemp, r.num, 1u << c), {s});
        }
        *out = r;
        if (a.size == 1)
            out->swizzle = 0;
        return true;
    }

    // Toggles instead of setting, so negating a negated operand gives the plain value back.
    static Operand Negated(Operand o)
    {
        o.negate = !o.negate;
        return o;
    }

    // 1.0 where x >= y, else 0.0 (per component).
    bool GreaterEqual(const Operand &x, const Operand &y, uint32_t size, Operand *out)
    {
        // The vertex stage has an instruction for this. The pixel stage subtracts and lets cmp
        // choose by the sign: for x = 2 and y = 3 the difference is -1 and the result 0.0, for
        // equal values it is 0 and the result 1.0.
        if (stage_ == 0)
            return Op(kOpSge, size, {x, y}, out);
        return Scoped(out, [&] {
            Operand d;
            return Op(kOpAdd, size, {x, Negated(y)}, &d) && Op(kOpCmp, size, {d, Scalar(1), Scalar(0)}, out);
        });
    }

    // 1 - a.
    bool Not(const Operand &a, Operand *out)
    {
        // A logical not just for values that are 0.0 or 1.0. It also makes the guards of the code
        // left to run after a conditional jump.
        return Op(kOpAdd, a.size, {Scalar(1), Negated(a)}, out);
    }

    // t where the condition c is 1.0, e where it is 0.0. The pixel stage
    // selects (an infinity or NaN of the side not taken stays out); the
    // vertex stage has no select and computes e + c (t - e).
    bool Select(const Operand &c, const Operand &t, const Operand &e, uint32_t size, Operand *out)
    {
        // cmp takes its second source where the first is at least zero. With c = 1 the first is -1
        // and t is chosen; with c = 0 it is zero and e is chosen, hence the order e, t.
        if (stage_ == 2)
            return Op(kOpCmp, size, {Negated(c), e, t}, out);
        // Both sides held within the float range first, so that an
        // infinity times 0.0 leaves no NaN.
        // Two temporaries: the result and the other side.
        return Scoped(out, [&] {
            // The other side needs its own register: it is subtracted first and added back at the
            // end.
            Operand ec;
            const Operand top = Scalar(3.4028234663852886e38), bottom = Scalar(-3.4028234663852886e38);
            if (!Op(kOpMax, size, {t, bottom}, out) || !Op(kOpMax, size, {e, bottom}, &ec))
                return false;
            Into(kOpMin, out, {*out, top});
            Into(kOpMin, &ec, {ec, top});
            // out now becomes t - e, and the last step c (t - e) + e. With t = 5 and e = 2: c = 1
            // gives 3 + 2 = 5, c = 0 gives 2.
            Into(kOpAdd, out, {*out, Negated(ec)});
            Into(kOpMad, out, {c, *out, ec});
            return true;
        });
    }

    // Select, a matrix column by column into consecutive temporaries.
    bool SelectAny(const Operand &c, const Operand &t, const Operand &e, uint32_t size, Operand *out)
    {
        // Both values must be matrices of the same number of columns or both not. A scalar beside
        // a matrix falls into the shape failure below.
        if (!t.columns && !e.columns)
            return Select(c, t, e, size, out);
        if (t.columns != e.columns)
            return Fail("matrices of two shapes chosen by a condition");
        // The whole destination is taken first, since the columns have to be consecutive, which
        // separately allocated results would not ensure.
        if (!NewTemp(out, 4, t.columns))
            return false;
        for (uint32_t j = 0; j < t.columns; j++) {
            Operand tj = t, ej = e, r;
            tj.num += j, ej.num += j;
            tj.columns = ej.columns = 0;
            // Releases each column's intermediate once it has been moved, so the loop needs room
            // for one column beyond the destination, not for all of them.
            const size_t held = held_.size();
            if (!Select(c, tj, ej, 4, &r))
                return false;
            Emit(kOpMov, DstToken(kTemp, out->num + j, 0xF), {r});
            held_.resize(held);
        }
        out->columns = t.columns;
        return true;
    }

    // x - frc(x). For -1.25 the fraction is 0.75 and the result -2. The fraction is first put into
    // out, and x is read again afterwards, so x must not be in that register; NewTemp sees to that
    // while x is held or bound.
    bool Floor(const Operand &x, Operand *out)
    {
        if (!Op(kOpFrc, x.size, {x}, out))
            return false;
        Into(kOpAdd, out, {x, Negated(*out)});
        return true;
    }

    // Toward zero: sign(x) floor(|x|).
    bool Truncate(const Operand &x, Operand *out)
    {
        // The sign is made from a 0/1 test: 2 s - 1 is 1 for x >= 0 and -1 otherwise. For -2.7:
        // magnitude 2.7, floor 2, sign -1, result -2, where Floor alone would give -3.
        return Scoped(out, [&] {
            Operand a, s;
            if (!Op(kOpAbs, x.size, {x}, &a) || !Floor(a, out) || !GreaterEqual(x, Scalar(0), x.size, &s))
                return false;
            Into(kOpMad, &s, {s, Scalar(2), Scalar(-1)});
            Into(kOpMul, out, {*out, s});
            return true;
        });
    }

    // x / y; integers divide toward zero. The quotient of two integers lies
    // at least 1/|y| from the next integer unless it is one: half of that
    // added toward its sign keeps the rounding errors of the reciprocal out
    // of the truncation.
    bool Divide(const Operand &x, const Operand &y, uint32_t size, bool integer, Operand *out)
    {
        return Scoped(out, [&] {
            // Floats are just multiplied by the reciprocal. Integers go on from the same quotient,
            // so r and q are registers of the helper's own that may be overwritten.
            Operand r, q;
            if (!PerComponent(kOpRcp, y, &r) || !Op(kOpMul, size, {x, r}, &q))
                return false;
            if (!integer) {
                *out = q;
                return true;
            }
            // r becomes half its magnitude, q the nudged quotient.
            Into(kOpMul, &r, {r, Scalar(0.5)});
            Into(kOpAbs, &r, {r});
            // The sign of the quotient as 1 or -1, again from a 0/1 test, since the nudge must go
            // away from zero on both sides.
            Operand s;
            if (!GreaterEqual(q, Scalar(0), size, &s))
                return false;
            Into(kOpMad, &s, {s, Scalar(2), Scalar(-1)});
            // For -7 / 2: q = -3.5, r = 0.25, nudged to -3.75, truncated to -3. For 6 / 3 a
            // reciprocal slightly too small may give 1.9999; the nudge of about 0.1667 lifts it
            // past 2 and truncation yields 2.
            Into(kOpMad, &q, {s, r, q});
            return Truncate(q, out);
        });
    }

    // ---- Variables ----

    // The name a variable is bound under: locals and parameters by their
    // symbol, outputs by their name.
    static std::string Key(TIntermSymbol *s)
    {
        // The leading # marks locals and other code depends on it: Bind keeps compile-time values
        // just for such names, and Call erases a finished function's variables by it. Outputs use
        // their plain names, which is what outputs_ is looked up with.
        if (!Local(s->getQualifier().storage))
            return s->getName().c_str();
        std::string key = std::to_string(s->getId());
        key.insert(key.begin(), '#');
        return key;
    }

    // Locals and parameters.
    static bool Local(TStorageQualifier q)
    {
        // Storage classes held in vars_ under a numbered key; uniforms, inputs and outputs are
        // reached by name instead.
        return q == EvqTemporary || q == EvqIn || q == EvqConstReadOnly || q == EvqOut || q == EvqInOut;
    }

    bool OutputOf(TIntermSymbol *s, Output *out)
    {
        // The built-in outputs have fixed registers and four components. A generic varying of the
        // vertex stage goes to the texture-coordinate output of its linked index, with its
        // declared size. False for anything else, including a varying the tables do not list.
        const std::string name = s->getName().c_str();
        const uint32_t size = SizeOf(s->getType());
        if (stage_ == 0 && name == "gl_Position")
            *out = {kRastOut, 0, 4};
        else if (stage_ == 2 && name == "gl_FragColor")
            *out = {kColorOut, 0, 4};
        else if (stage_ == 0 && name == "gl_FrontColor")
            *out = {kAttrOut, 0, 4};
        else if (stage_ == 0 && name == "gl_FrontSecondaryColor")
            *out = {kAttrOut, 1, 4};
        else if (stage_ == 0 && s->getQualifier().storage == EvqVaryingOut && varyings_.count(name))
            *out = {kTexCrdOut, varyings_[name], size};
        else
            return false;
        return true;
    }

    bool Assignable(TIntermSymbol *s)
    {
        // Not just a test: a recognised output is entered in outputs_, which makes WriteOutputs
        // copy it and makes If keep a first write made inside a branch. Whole arrays and structs
        // are refused because their elements are separate variables.
        const TStorageQualifier q = s->getQualifier().storage;
        Output o;
        if (Local(q))
            return !s->getType().isArray() && !s->getType().isStruct();
        if (OutputOf(s, &o)) {
            outputs_[s->getName().c_str()] = o;
            return true;
        }
        return false;
    }

    // Binds a variable to a value (a compile-time scalar, or a register the
    // binding then holds) written into its components under mask.
    bool Bind(TIntermSymbol *s, const Operand &value, uint32_t mask, const double *known)
    {
        if (!Assignable(s))
            return Fail("an assignment to " + std::string(s->getName().c_str()));
        // A matrix is bound whole; mask and known do not apply to it.
        if (s->getType().isMatrix()) {
            // Each column into a register of its own, consecutive.
            const uint32_t columns = uint32_t(s->getType().getMatrixCols());
            const uint32_t rows = uint32_t(s->getType().getMatrixRows());
            // Also catches a value that is no matrix, whose columns is 0.
            if (value.columns != columns)
                return Fail("a matrix assignment");
            // A product just computed is taken as it is.
            bool fresh = value.type == kTemp && !value.negate && value.swizzle == kIdentity;
            // Every column must still be held by the statement in progress. A register that is
            // merely bound to another variable is not in held_, so that case is copied below.
            for (uint32_t c = 0; fresh && c < columns; c++)
                fresh = std::find(held_.begin(), held_.end(), value.num + c) != held_.end();
            if (fresh) {
                Binding b;
                b.value = value;
                vars_[Key(s)] = b;
                return true;
            }
            Operand t;
            if (!NewTemp(&t, 4, columns))
                return false;
            // One move per column, limited to the rows the type has: a three-row matrix leaves the
            // fourth lane unwritten.
            for (uint32_t c = 0; c < columns; c++) {
                Operand column = value;
                column.num = value.num + c;
                column.columns = 0;
                Emit(kOpMov, DstToken(kTemp, t.num + c, Mask(rows)), {column});
            }
            Binding b;
            b.value = t;
            // Must be set for NewTemp to treat the whole run as busy; without it the columns after
            // the first could be handed out again.
            b.value.columns = columns;
            vars_[Key(s)] = b;
            return true;
        }
        return Bind(Key(s), SizeOf(s->getType()), value, mask, known);
    }

    // gl_TexCoord[k] at an index known at compile time: texture coordinates
    // count down from the last set, generic varyings up from the first.
    bool TexCoordElement(TIntermTyped *node, uint32_t *k)
    {
        // False has two meanings: the node is something else, or it is such an element and the
        // stage has just failed. Callers therefore check failed_ before they try another reading
        // of the node. LocalElement and FragDataElement behave alike.
        TIntermBinary *b = node->getAsBinaryNode();
        TIntermSymbol *base = b ? b->getLeft()->getAsSymbolNode() : nullptr;
        double index;
        if (!base || (b->getOp() != EOpIndexDirect && b->getOp() != EOpIndexIndirect) ||
            std::strcmp(base->getName().c_str(), "gl_TexCoord") != 0)
            return false;
        if (!Known(b->getRight(), &index) || index < 0 || index > 7)
            return Fail("a texture coordinate set not known at compile time");
        *k = uint32_t(index);
        // Set k lives in register 7 - k, so set 2 shares register 5 with a varying of index 5. A
        // varying already there is an error, as one of the two would overwrite the other.
        for (const auto &[name, i] : varyings_)
            if (i == 7 - *k)
                return Fail("texture coordinate set " + std::to_string(*k) + " and varying " + name +
                            " in one register");
        return true;
    }

    // gl_FragData[k], k known at compile time: colour output k.
    bool FragDataElement(TIntermTyped *node, uint32_t *k)
    {
        // As for the texture coordinates, the index may be an expression so long as Known can
        // evaluate it, for example an unrolled loop's counter.
        TIntermBinary *b = node->getAsBinaryNode();
        TIntermSymbol *base = b ? b->getLeft()->getAsSymbolNode() : nullptr;
        double index;
        if (!base || (b->getOp() != EOpIndexDirect && b->getOp() != EOpIndexIndirect) ||
            std::strcmp(base->getName().c_str(), "gl_FragData") != 0)
            return false;
        if (!Known(b->getRight(), &index) || index < 0 || index > 7)
            return Fail("a colour output not known at compile time");
        *k = uint32_t(index);
        return true;
    }

    // The name of the member a struct index selects (empty: none).
    static std::string MemberName(const TType &type, TIntermTyped *index)
    {
        // Empty when the type is no struct, the index is no constant or it lies outside the
        // members.
        const TTypeList *members = type.getStruct();
        TIntermConstantUnion *k = index ? index->getAsConstantUnion() : nullptr;
        if (!members || !k)
            return {};
        const int i = k->getConstArray()[0].getIConst();
        if (i < 0 || size_t(i) >= members->size())
            return {};
        return (*members)[size_t(i)].type->getFieldName().c_str();
    }

    // A local struct's members from a constructor or another local struct
    // (members that one has not written stay unwritten).
    bool AssignStruct(TIntermSymbol *target, TIntermTyped *right)
    {
        // A local struct has no storage as such: each member is a variable keyed by the struct's
        // key, a dot and the field name. Assigning the struct means binding these one by one,
        // which is why members are limited to what Bind by key can hold.
        const TTypeList *members = target->getType().getStruct();
        if (target->getType().isArray() || !members)
            return Fail("an assignment to a local array of structs");
        for (const TTypeLoc &m : *members)
            if (m.type->isMatrix() || m.type->isArray() || m.type->isStruct() || m.type->getBasicType() == EbtSampler)
                return Fail("a local struct member of other than a scalar or vector");
        const std::string key = Key(target);
        TIntermAggregate *made = right->getAsAggregate();
        TIntermSymbol *from = right->getAsSymbolNode();
        if (made && made->getOp() == EOpConstructStruct && made->getSequence().size() == members->size()) {
            // Every argument first, then the members.
            std::vector<std::pair<std::string, Operand>> values;
            for (size_t i = 0; i < members->size(); i++) {
                TIntermTyped *arg = made->getSequence()[i]->getAsTyped();
                Operand v;
                if (!arg || !Value(arg, &v))
                    return Fail("a struct constructor's argument");
                values.push_back({key + "." + (*members)[i].type->getFieldName().c_str(), v});
            }
            for (size_t i = 0; i < values.size(); i++) {
                const uint32_t size = SizeOf(*(*members)[i].type);
                if (!Bind(values[i].first, size, values[i].second, Mask(size), nullptr))
                    return false;
            }
            return true;
        }
        if (TIntermConstantUnion *c = right->getAsConstantUnion()) {
            // A constructor of literals, folded: the members' components in order.
            const TConstUnionArray &values = c->getConstArray();
            // Runs on across members through the flat constant array. For a struct of a vec2 and a
            // float, entries 0 and 1 fill the first member and entry 2 the second; running out of
            // entries fails the stage.
            int at = 0;
            for (const TTypeLoc &m : *members) {
                const uint32_t size = SizeOf(*m.type);
                const TBasicType basic = m.type->getBasicType();
                float v[4] = {};
                for (uint32_t i = 0; i < size; i++, at++) {
                    if (at >= values.size())
                        return Fail("a struct literal");
                    const TConstUnion &k = values[at];
                    // A constant must be read through the accessor of its own basic type; integers
                    // and bools become floats here, as they are in registers.
                    v[i] = basic == EbtInt    ? float(k.getIConst())
                           : basic == EbtUint ? float(k.getUConst())
                           : basic == EbtBool ? (k.getBConst() ? 1.0f : 0.0f)
                                              : float(k.getDConst());
                }
                const Operand literal = size == 1 ? Scalar(v[0]) : LiteralVector(v, size);
                if (!Bind(key + "." + m.type->getFieldName().c_str(), size, literal, Mask(size), nullptr))
                    return false;
            }
            return true;
        }
        if (from && from->getQualifier().storage == EvqUniform && from->getType() == target->getType()) {
            // A uniform struct: its members' registers (one no stage reads
            // has none and stays unwritten).
            for (const TTypeLoc &m : *members) {
                // Uniform members are found under the dotted name, and each one is moved from its
                // constant register to a temporary by Bind.
                const std::string field = m.type->getFieldName().c_str();
                auto it = uniforms_.find(std::string(from->getName().c_str()) + "." + field);
                if (it == uniforms_.end())
                    continue;
                Operand o;
                o.type = kConst;
                o.num = it->second.reg;
                o.size = SizeOf(*m.type);
                if (o.size == 1)
                    o.swizzle = 0;
                if (!Bind(key + "." + field, o.size, o, Mask(o.size), nullptr))
                    return false;
            }
            return true;
        }
        // Needs the same struct type on both sides. Members are read through the source's keys,
        // and one that was not written is left out, so a later read of it in the target is not
        // satisfied by this assignment.
        if (from && Local(from->getQualifier().storage) && from->getType() == target->getType()) {
            const std::string source = Key(from);
            std::vector<std::pair<std::string, Operand>> values;
            for (const TTypeLoc &m : *members) {
                Operand v;
                if (Read(source + "." + m.type->getFieldName().c_str(), SizeOf(*m.type), &v))
                    values.push_back({key + "." + m.type->getFieldName().c_str(), v});
            }
            for (const auto &[name, v] : values)
                if (!Bind(name, v.size, v, Mask(v.size), nullptr))
                    return false;
            return true;
        }
        return Fail("a struct value other than a constructor or a local struct");
    }

    // An element of a local array at an index known at compile time: a
    // variable of its own.
    bool LocalElement(TIntermTyped *node, std::string *key)
    {
        // Produces the key under which Bind and Read treat the element as an ordinary variable:
        // index 3 of the array with symbol id 12 is #12[3], a member b of such a struct is #12.b.
        TIntermBinary *b = node->getAsBinaryNode();
        TIntermSymbol *base = b ? b->getLeft()->getAsSymbolNode() : nullptr;
        double index;
        if (base && b->getOp() == EOpIndexDirectStruct && Local(base->getQualifier().storage)) {
            // A member of a local struct: a variable of its own.
            if (base->getType().isArray())
                return Fail("a local array of structs");
            const std::string member = MemberName(base->getType(), b->getRight());
            const TType &t = node->getType();
            if (member.empty() || t.isMatrix() || t.isArray() || t.isStruct() || t.getBasicType() == EbtSampler)
                return Fail("a local struct member of other than a scalar or vector");
            *key = Key(base) + "." + member;
            return true;
        }
        if (!base || (b->getOp() != EOpIndexDirect && b->getOp() != EOpIndexIndirect) ||
            !base->getType().isArray() || !Local(base->getQualifier().storage))
            return false;
        const TType &t = node->getType();
        if (t.isMatrix() || t.isArray() || t.isStruct() || t.getBasicType() == EbtSampler)
            return Fail("a local array of other than scalars and vectors");
        // The range is checked at compile time because there is no register array behind it: an
        // element outside would simply be another unrelated key.
        const int size = base->getType().getOuterArraySize();
        if (!Known(b->getRight(), &index) || index < 0 || index >= size)
            return Fail("a local array index not known at compile time or outside the array");
        *key = Key(base) + "[" + std::to_string(int(index)) + "]";
        return true;
    }

    bool Bind(const std::string &key, uint32_t size, const Operand &value, uint32_t mask, const double *known)
    {
        poisoned_.erase(key); // written again: known again
        // Known values are kept just for whole scalar locals. The key of an output has no leading
        // #, so a constant assigned to one goes into a register like any other value.
        if (known && size == 1 && mask == 1 && key[0] == '#') {
            Binding b;
            b.known = true;
            b.constant = *known;
            vars_[key] = b;
            return true;
        }
        Operand t;
        // A fresh register even when the variable has one already: the binding tables kept by an
        // enclosing if/else or guard may still name the old register and need its contents for the
        // merge.
        if (!NewTemp(&t, size))
            return false;
        // A partial write carries the old components over first. For v.y = 2 the old vector is
        // moved whole, then the second lane is overwritten. If the variable was not bound before,
        // the lanes outside the mask have no defined value.
        if (mask != Mask(size)) {
            Operand old;
            if (Read(key, size, &old))
                Emit(kOpMov, DstToken(kTemp, t.num, Mask(size)), {old});
        }
        // The value's components must already stand in the lanes they go to, because the mask
        // picks lanes and does not shift them. Assign arranges the swizzle for that.
        Emit(kOpMov, DstToken(kTemp, t.num, mask), {Broadcast(value)});
        Binding b;
        b.value = t;
        b.value.swizzle = size == 1 ? 0 : kIdentity;
        vars_[key] = b;
        return true;
    }

    // A bound variable's value as an operand.
    bool Read(const std::string &key, uint32_t size, Operand *out)
    {
        // An unbound name is reported by false without failing the stage, so that each caller can
        // try something else or word its own message.
        auto it = vars_.find(key);
        if (it == vars_.end())
            return false;
        if (it->second.known) {
            *out = Scalar(it->second.constant);
        } else {
            *out = it->second.value;
        }
        // The size comes from the caller's type, not from the binding, which may have been made
        // with a wider one by a merge.
        out->size = size;
        return true;
    }

    // ---- Compile-time values ----

    // A scalar expression over literals and known variables.
    bool Known(TIntermTyped *node, double *out)
    {
        // Purely a query: it emits no code and does not fail the stage, so it can be tried first
        // and the run-time path taken on false. On false it also leaves *out as it was, which
        // LoopPasses relies on.
        if (!node || node->getType().getVectorSize() > 1 || node->getType().isMatrix() || node->getType().isArray())
            return false;
        const TBasicType basic = node->getType().getBasicType();
        if (TIntermConstantUnion *c = node->getAsConstantUnion()) {
            const TConstUnion &k = c->getConstArray()[0];
            *out = basic == EbtInt    ? k.getIConst()
                   : basic == EbtUint ? k.getUConst()
                   : basic == EbtBool ? (k.getBConst() ? 1.0 : 0.0)
                                      : k.getDConst();
            return true;
        }
        if (TIntermSymbol *s = node->getAsSymbolNode()) {
            // A poisoned name still has a constant in its binding, but not one that can be trusted
            // after the loop, so it counts as unknown.
            auto it = vars_.find(Key(s));
            if (it == vars_.end() || !it->second.known || poisoned_.count(it->first))
                return false;
            *out = it->second.constant;
            return true;
        }
        // Conversions to float change nothing because values are already doubles; those from float
        // to integers cut toward zero.
        if (TIntermUnary *u = node->getAsUnaryNode()) {
            double a;
            if (!Known(u->getOperand(), &a))
                return false;
            switch (u->getOp()) {
            case EOpNegative: *out = -a; return true;
            case EOpLogicalNot: *out = a != 0 ? 0 : 1; return true;
            case EOpConvIntToFloat:
            case EOpConvUintToFloat:
            case EOpConvBoolToFloat:
            case EOpConvIntToUint:
            case EOpConvUintToInt: *out = a; return true;
            case EOpConvFloatToInt:
            case EOpConvFloatToUint: *out = std::trunc(a); return true;
            case EOpConvIntToBool:
            case EOpConvFloatToBool: *out = a != 0; return true;
            // Goes through 32-bit integers: the complement of 5 is -6 as int and 4294967290 as
            // uint.
            case EOpBitwiseNot:
                *out = basic == EbtUint ? double(~uint32_t(int64_t(a))) : double(~int32_t(int64_t(a)));
                return true;
            default: return false;
            }
        }
        if (TIntermBinary *b = node->getAsBinaryNode()) {
            double l, r;
            // Both sides must be known, also for the logical operators: false && x is not folded
            // when x is a run-time value.
            if (!Known(b->getLeft(), &l) || !Known(b->getRight(), &r))
                return false;
            const bool integer = basic == EbtInt || basic == EbtUint;
            switch (b->getOp()) {
            case EOpAdd: *out = l + r; break;
            case EOpSub: *out = l - r; break;
            case EOpMul: *out = l * r; break;
            case EOpDiv:
                // Integer division by zero is not folded, nor is the remainder below; the caller
                // then treats the expression as a run-time one.
                if (integer && r == 0)
                    return false;
                *out = integer ? std::trunc(l / r) : l / r;
                break;
            // The remainder takes the sign of the left side, as truncating division gives it: for
            // -7 and 2 it is -7 - 2 * -3 = -1.
            case EOpMod:
                if (!integer || r == 0)
                    return false;
                *out = l - r * std::trunc(l / r);
                break;
            case EOpLessThan: *out = l < r; break;
            case EOpGreaterThan: *out = l > r; break;
            case EOpLessThanEqual: *out = l <= r; break;
            case EOpGreaterThanEqual: *out = l >= r; break;
            case EOpEqual: *out = l == r; break;
            case EOpNotEqual: *out = l != r; break;
            case EOpLogicalAnd: *out = l != 0 && r != 0; break;
            case EOpLogicalOr: *out = l != 0 || r != 0; break;
            case EOpLogicalXor: *out = (l != 0) != (r != 0); break;
            case EOpAnd:
            case EOpInclusiveOr:
            case EOpExclusiveOr:
            case EOpLeftShift:
            case EOpRightShift: {
                if (!integer)
                    return false;
                // The operands pass through 64 bits to unsigned 32-bit values, which gives
                // negative ones their two's complement bits for the operations below. Shift
                // amounts outside 0 to 31 are left unfolded.
                const int64_t a = int64_t(l), c = int64_t(r);
                if ((b->getOp() == EOpLeftShift || b->getOp() == EOpRightShift) && (c < 0 || c > 31))
                    return false;
                const uint32_t ua = uint32_t(a), uc = uint32_t(c);
                uint32_t v = b->getOp() == EOpAnd           ? ua & uc
                             : b->getOp() == EOpInclusiveOr ? ua | uc
                             : b->getOp() == EOpExclusiveOr ? ua ^ uc
                             : b->getOp() == EOpLeftShift   ? ua << uc
                                                            : 0;
                // Signed values shift arithmetically, unsigned ones with zeros: -8 >> 1 is -4.
                if (b->getOp() == EOpRightShift)
                    v = basic == EbtUint ? ua >> uc : uint32_t(int32_t(ua) >> uc);
                *out = basic == EbtUint ? double(v) : double(int32_t(v));
                break;
            }
            default: return false;
            }
            // Wraps the result to the type's 32 bits, as an integer register would: 2147483647 + 1
            // becomes -2147483648 for int. Comparison results have type bool and are not touched.
            if (basic == EbtInt)
                *out = double(int32_t(int64_t(*out)));
            else if (basic == EbtUint)
                *out = double(uint32_t(int64_t(*out)));
            return true;
        }
        return false;
    }

    // ---- Statements ----

    bool Statement(TIntermNode *node)
    {
        // A no-op once the stage has failed, so callers need not test after each statement.
        if (!failed_.empty())
            return false;
        const size_t held = held_.size();
        const bool ok = StatementIn(node);
        // Temporaries of a statement are free when it ends. Those a variable was bound to survive
        // because NewTemp also looks at the bindings.
        held_.resize(held);
        return ok;
    }

    bool StatementIn(TIntermNode *node)
    {
        // An absent statement, such as the else side of an if without one, does nothing and
        // succeeds.
        if (!node)
            return true;
        if (TIntermAggregate *a = node->getAsAggregate(); a && a->getOp() == EOpSequence) {
            // Stops at a jump; what follows in the sequence can't be reached and produces no code.
            for (TIntermNode *n : a->getSequence())
                if (!Statement(n) || flow_ != Flow::Next)
                    break;
            return failed_.empty();
        }
        if (TIntermSelection *s = node->getAsSelectionNode())
            return If(s);
        if (TIntermLoop *l = node->getAsLoopNode())
            return Loop(l);
        if (TIntermBranch *b = node->getAsBranchNode())
            return Branch(b);
        // Calls must be caught before the general typed case: they are typed nodes too, but
        // ValueIn refuses the type void, so a call of a void function would fail there.
        if (TIntermAggregate *a = node->getAsAggregate(); a && a->getOp() == EOpFunctionCall) {
            Operand ignored;
            return Call(a, &ignored);
        }
        if (TIntermTyped *t = node->getAsTyped()) {
            Operand ignored;
            return Expression(t, &ignored);
        }
        return Fail("a statement outside the lowered subset");
    }

    bool Branch(TIntermBranch *b)
    {
        switch (b->getFlowOp()) {
        case EOpKill: {
            if (stage_ != 2)
                return Fail("a discard outside the fragment stage");
            // Killed where the product of the enclosing conditions is 1.0.
            Operand k = Scalar(1);
            // The stack holds the conditions of run-time branches and the guards of loops and
            // returns, also those around the call being inlined. With none of them the product is
            // the literal 1 and the pixel is killed unconditionally.
            for (const Operand &c : conditions_)
                if (!Op(kOpMul, 1, {k, c}, &k))
                    return false;
            Operand v;
            // texkill discards where a component is negative: 0.5 - 1 = -0.5 kills, 0.5 - 0 = 0.5
            // does not. The product is exactly 0 or 1, so the half keeps both cases well away from
            // zero.
            if (!Op(kOpAdd, 4, {Scalar(0.5), Negated(k)}, &v))
                return false;
            code_.insert(code_.end(), {kOpTexkill | 1u << 24, DstToken(kTemp, v.num, 0xF)});
            return true;
        }
        case EOpBreak:
        case EOpContinue:
        // A jump is carried out at compile time, so it has to hold for all pixels or vertices of
        // the current path: the number of conditions in force must equal what it was where the
        // loop or call began. With a base of 1 and one run-time if around the jump the count is 2
        // and it is refused.
        case EOpReturn:
            // A return may stand under the guards of earlier run-time returns.
            if (conditions_.size() !=
                (b->getFlowOp() == EOpReturn ? callBase_ + returnGuards_.back() : loopBase_))
                return Fail("a jump under a condition not known at compile time");
            if (b->getFlowOp() == EOpReturn) {
                if (b->getExpression()) {
                    Operand v;
                    // In main calls_ is empty, so a value returned there is an error.
                    if (calls_.empty() || !Value(b->getExpression(), &v))
                        return Fail("a returned value");
                    Binding r;
                    Operand t;
                    if (!NewTemp(&t, v.size))
                        return false;
                    // The value is moved to a register of its own, because it may be a uniform, an
                    // input or a local of the function, whose binding ends with the call.
                    Emit(kOpMov, DstToken(kTemp, t.num, Mask(v.size)), {Broadcast(v)});
                    t.swizzle = v.size == 1 ? 0 : kIdentity;
                    r.value = t;
                    // Bound under the call's result name, which does not start with # and so is
                    // not removed with the function's locals; Call reads it from there.
                    vars_[calls_.back()] = r;
                }
                flow_ = Flow::Return;
            } else {
                // Call sets the count to 0 on entry, so a jump in an inlined function can't act on
                // a loop of its caller.
                if (!loops_)
                    return Fail("a jump outside a loop");
                flow_ = b->getFlowOp() == EOpBreak ? Flow::Break : Flow::Continue;
            }
            return true;
        default:
            return Fail("an unsupported jump");
        }
    }

    bool If(TIntermSelection *s)
    {
        double known;
        // The side not taken is not lowered at all, so it may contain what would otherwise fail,
        // for instance an index out of range for this loop pass.
        if (Known(s->getCondition(), &known))
            return Statement(known != 0 ? s->getTrueBlock() : s->getFalseBlock());
        Operand c;
        if (!Value(s->getCondition(), &c))
            return false;
        // Both sides start from this table and the merge reads it again. Keeping it also protects
        // the condition when that lies in a variable's own register which a branch then rebinds.
        const Bindings before = vars_;
        kept_.push_back(&before);
        // Seen by discards inside the branch, and it makes break, continue and return there fail
        // unless their loop or call begins inside the branch as well.
        conditions_.push_back(c);
        Statement(s->getTrueBlock());
        const Bindings taken = vars_;
        // The second side must see the values from before the if, not those the first side left.
        vars_ = before;
        kept_.push_back(&taken);
        // The slot is replaced by 1 - c for the other side; its code is emitted here, between the
        // two branches.
        conditions_.back() = Operand{};
        if (!Not(c, &conditions_.back()))
            return false;
        Statement(s->getFalseBlock());
        conditions_.pop_back();
        const Bindings other = vars_;
        vars_ = before;
        kept_.push_back(&other);
        if (!failed_.empty()) {
            kept_.resize(kept_.size() - 3);
            return false;
        }
        // Each variable either branch bound: the taken one's value where
        // the condition holds. One bound first inside a branch is that
        // branch's own, unless it is an output.
        std::set<std::string> names;
        for (const Bindings *b : {&taken, &other})
            for (const auto &[name, v] : *b)
                names.insert(name);
        bool ok = true;
        for (const std::string &name : names) {
            const auto t = taken.find(name), e = other.find(name), was = before.find(name);
            const bool inT = t != taken.end(), inE = e != other.end();
            // A name neither bound before nor bound by both sides is a branch's local and
            // vanishes. One bound by both is a variable declared outside without a value and
            // merged like the rest.
            if (was == before.end() && !(inT && inE) && !outputs_.count(name))
                continue;
            // Bound on one side alone: there is no other value to choose, so the one there is
            // holds under both outcomes.
            if (!inT || !inE) {
                vars_[name] = inT ? t->second : e->second;
                continue;
            }
            // An equal constant stays known at compile time. This is what lets a loop counter pass
            // through a run-time if in the body and still drive the unrolling.
            if (t->second.known && e->second.known && t->second.constant == e->second.constant) {
                vars_[name] = t->second;
                continue;
            }
            // The same register on both sides means neither branch wrote the variable, so no
            // select is emitted.
            if (!t->second.known && !e->second.known && t->second.value.num == e->second.value.num &&
                t->second.value.type == e->second.value.type) {
                vars_[name] = t->second;
                continue;
            }
            // Two different constants end up in a register as well, after which the variable is no
            // longer known: an index by it would then be refused.
            const uint32_t size = t->second.known ? e->second.value.size : t->second.value.size;
            Operand tv, ev, r;
            // Read looks names up in vars_, so the table of each side is put in place for its
            // read. The one from before is back when SelectAny allocates; the sides' registers are
            // protected by kept_.
            vars_ = taken;
            ok = ok && Read(name, size, &tv);
            vars_ = other;
            ok = ok && Read(name, size, &ev);
            vars_ = before;
            if (!ok || !SelectAny(c, tv, ev, size, &r))
                break;
            Binding b;
            b.value = r;
            b.value.swizzle = size == 1 ? 0 : kIdentity;
            // Collected apart and applied after the loop, so each variable is merged against the
            // unchanged tables.
            merged_[name] = b;
        }
        // The merged values first, then the branches' others over the
        // bindings from before.
        for (auto &[name, b] : merged_)
            vars_[name] = b;
        merged_.clear();
        kept_.resize(kept_.size() - 3);
        return ok && failed_.empty();
    }

    bool Loop(TIntermLoop *l)
    {
        // Saved and restored so that a break in an inner loop is measured against that loop, and
        // one after it against the outer loop again.
        const size_t base = loopBase_;
        loopBase_ = conditions_.size();
        const bool ok = LoopIn(l);
        loopBase_ = base;
        return ok;
    }

    // "if (c) return;" or "if (c) return v;" with c not known at compile time.
    TIntermBranch *ConditionalReturn(TIntermNode *node)
    {
        // Recognises exactly this shape: no else side, and a lone return as the whole true side,
        // in braces or not. If the condition is known the ordinary path handles it, because then
        // the return is taken or absent at compile time.
        TIntermSelection *s = node ? node->getAsSelectionNode() : nullptr;
        double known;
        if (!s || s->getFalseBlock() || !s->getTrueBlock() || Known(s->getCondition(), &known))
            return nullptr;
        TIntermNode *t = s->getTrueBlock();
        if (TIntermAggregate *a = t->getAsAggregate(); a && a->getOp() == EOpSequence && a->getSequence().size() == 1)
            t = a->getSequence()[0];
        TIntermBranch *b = t->getAsBranchNode();
        return b && b->getFlowOp() == EOpReturn ? b : nullptr;
    }

    // A function body's statements from one on: at a run-time return the
    // value is bound as returned and the rest of the body runs under the
    // guard 1 - c (its own return value then selected by the guard).
    void FunctionFrom(const TIntermSequence &seq, size_t from)
    {
        // The rest of the body is lowered once, nested inside the guard, and not repeated for the
        // two outcomes. Further conditional returns nest deeper in the same way.
        for (size_t i = from; i < seq.size(); i++) {
            if (TIntermBranch *b = ConditionalReturn(seq[i])) {
                const size_t held = held_.size();
                Operand c, g;
                if (!Value(seq[i]->getAsSelectionNode()->getCondition(), &c) || !Not(c, &g))
                    return;
                // The value is bound before the rest runs, since Guarded merges just the names
                // that existed before it. For "if (c) return a; return b;" the result is first a,
                // then b is bound under g = 1 - c, and the merge yields b where g is 1 and a where
                // c is 1.
                if (b->getExpression()) {
                    Operand v, t;
                    if (calls_.empty() || !Value(b->getExpression(), &v)) {
                        Fail("a returned value");
                        return;
                    }
                    if (!NewTemp(&t, v.size))
                        return;
                    Emit(kOpMov, DstToken(kTemp, t.num, Mask(v.size)), {Broadcast(v)});
                    t.swizzle = v.size == 1 ? 0 : kIdentity;
                    Binding r;
                    r.value = t;
                    vars_[calls_.back()] = r;
                }
                // Guarded adds one condition to the stack. Counting it lets Branch accept a plain
                // return in the rest of the body, which would otherwise look like a jump under a
                // run-time condition.
                returnGuards_.back()++;
                Guarded(g, [&] { FunctionFrom(seq, i + 1); });
                returnGuards_.back()--;
                held_.resize(held);
                return;
            }
            // Conditional returns deeper inside, say within another run-time if, are not matched
            // above and reach Branch, which refuses them.
            if (!Statement(seq[i]) || flow_ != Flow::Next)
                return;
        }
    }

    void FunctionBody(TIntermNode *body)
    {
        // Conditional returns are handled among the statements of the function's outermost
        // sequence; a body of one statement, or none, goes straight to Statement.
        TIntermAggregate *a = body ? body->getAsAggregate() : nullptr;
        if (a && a->getOp() == EOpSequence)
            FunctionFrom(a->getSequence(), 0);
        else
            Statement(body);
    }

    // "if (c) break;" (or continue) with c not known at compile time.
    bool ConditionalBreak(TIntermNode *node, TOperator jump = EOpBreak)
    {
        // The same shape as for ConditionalReturn, with the jump to look for as a parameter. A
        // known condition gives false, so that If and Branch perform the jump at compile time.
        TIntermSelection *s = node ? node->getAsSelectionNode() : nullptr;
        double known;
        if (!s || s->getFalseBlock() || !s->getTrueBlock() || Known(s->getCondition(), &known))
            return false;
        TIntermNode *t = s->getTrueBlock();
        if (TIntermAggregate *a = t->getAsAggregate(); a && a->getOp() == EOpSequence && a->getSequence().size() == 1)
            t = a->getSequence()[0];
        TIntermBranch *b = t->getAsBranchNode();
        return b && b->getFlowOp() == jump;
    }

    // Runs body under a guard (1.0: the loop goes on): each variable it
    // changes takes its new value where the guard holds and keeps the old
    // one elsewhere. Values known at compile time (the counters) go on
    // unguarded; reading them after the loop is refused.
    template <typename F> void Guarded(const Operand &guard, F body)
    {
        const size_t held = held_.size();
        if (guard.type == kTemp)
            held_.push_back(guard.num); // the guard outlives the bindings that name it
        const Bindings before = vars_;
        kept_.push_back(&before);
        // Discards in the body thus kill just where the guard holds, and unconditional jumps in it
        // are measured as being under a condition.
        conditions_.push_back(guard);
        body();
        conditions_.pop_back();
        const Bindings after = vars_;
        if (failed_.empty())
            for (const auto &[name, now] : after) {
                const auto was = before.find(name);
                // A loop's guard needs no merge: a later break multiplies its factor into the old
                // value, so a 0.0 stays 0.0 without a select.
                if (was == before.end() || name[0] == '$')
                    continue; // declared inside (its scope ends inside too), or a loop's guard
                const Binding &old = was->second;
                if (now.known && old.known && now.constant == old.constant)
                    continue;
                // Unchanged by the body. The swizzle is compared too, as two bindings may read one
                // register differently.
                if (!now.known && !old.known && now.value.type == old.value.type && now.value.num == old.value.num &&
                    now.value.swizzle == old.value.swizzle)
                    continue;
                // Going from 2 to 3, a counter keeps the new value 3 without a select, so later
                // passes and their indices can still be worked out. The name is noted because,
                // where the guard was 0.0, the program would have kept 2.
                if (now.known && old.known) {
                    guardedKnown_.insert(name);
                    continue;
                }
                // When one side is a constant the size is taken from the side in a register; the
                // constant enters the select as a literal and the variable lives in a register
                // from here on.
                const uint32_t size = now.known ? old.value.size : now.value.size;
                Operand t, e, r;
                vars_ = after;
                bool ok = Read(name, size, &t);
                vars_ = before;
                ok = ok && Read(name, size, &e);
                // SelectAny takes temporaries, so the newer table must be current for its
                // registers to count as busy. The older one is protected by kept_.
                vars_ = after;
                if (!ok || !SelectAny(guard, t, e, size, &r))
                    break;
                Binding b;
                b.value = r;
                b.value.swizzle = size == 1 ? 0 : kIdentity;
                merged_[name] = b;
            }
        // The body's table becomes current, with the merged values over it. Names that first
        // appeared inside stay as the body left them.
        vars_ = after;
        for (auto &[name, b] : merged_)
            vars_[name] = b;
        merged_.clear();
        kept_.pop_back();
        held_.resize(std::min(held, held_.size())); // what it computed is bound now
    }

    // A loop body's statements from one on: at "if (c) break;" the rest
    // of the pass, and the passes after it, run under the guard 1 - c; at
    // "if (c) continue;" the rest of the pass only.
    void BodyFrom(const TIntermSequence &seq, size_t from)
    {
        for (size_t i = from; i < seq.size(); i++) {
            // The jump's guard is used for the rest of this pass alone and is not stored, so the
            // next pass runs again where the condition held.
            if (ConditionalBreak(seq[i], EOpContinue)) {
                const size_t held = held_.size();
                Operand c, g;
                if (!Value(seq[i]->getAsSelectionNode()->getCondition(), &c) || !Not(c, &g))
                    return;
                Guarded(g, [&] { BodyFrom(seq, i + 1); });
                held_.resize(held);
                return;
            }
            // A break also has to silence later passes, so its guard is multiplied into the loop's
            // own, which LoopIn's runner reads before each part. Guards 1 and then 0 give 0 from
            // that point to the end of the loop.
            if (ConditionalBreak(seq[i])) {
                TIntermSelection *sel = seq[i]->getAsSelectionNode();
                const size_t held = held_.size();
                Operand c, g;
                if (!Value(sel->getCondition(), &c) || !Not(c, &g))
                    return;
                // The loop's guard, the product of every break's, lives as
                // a hidden variable while the loop runs.
                std::string &key = loopGuards_.back();
                Operand combined = g;
                // The first run-time break gives the loop its guard. The $ keeps the name apart
                // from locals and outputs, and the running number keeps nested loops apart.
                if (key.empty())
                    key = "$guard" + std::to_string(guardCount_++);
                else if (Operand old; !Read(key, 1, &old) || !Op(kOpMul, 1, {old, g}, &combined))
                    return;
                Binding b;
                b.value = combined;
                vars_[key] = b;
                held_.resize(held);
                // The narrower guard g is enough for the rest of this pass: if an earlier guard
                // was in force, the whole pass already runs inside it.
                Guarded(g, [&] { BodyFrom(seq, i + 1); });
                return;
            }
            if (!Statement(seq[i]) || flow_ != Flow::Next)
                return;
        }
    }

    void LoopBody(TIntermNode *body)
    {
        TIntermAggregate *a = body ? body->getAsAggregate() : nullptr;
        // A body that is a single statement is wrapped in a sequence of one, so a lone conditional
        // break is recognised there too. An empty body passes through as a null statement.
        if (a && a->getOp() == EOpSequence) {
            BodyFrom(a->getSequence(), 0);
        } else {
            TIntermSequence one;
            one.push_back(body);
            BodyFrom(one, 0);
        }
    }

    bool LoopIn(TIntermLoop *l)
    {
        loops_++;
        loopGuards_.emplace_back(); // none until a run-time break is met
        // One pass's part: under the loop's guard once a run-time break was met.
        const auto run = [&](const std::function<void()> &part) {
            // Looked up anew for each part, as the body may have met its first break in between:
            // the terminal of the same pass then already runs under the guard.
            const std::string key = loopGuards_.back();
            Operand g;
            if (key.empty())
                part();
            else if (Read(key, 1, &g))
                Guarded(g, part);
        };
        const bool ok = LoopPasses(l, run);
        // Removing the hidden variable frees its register; nothing refers to the guard once the
        // loop is done.
        if (!loopGuards_.back().empty())
            vars_.erase(loopGuards_.back());
        loopGuards_.pop_back();
        if (loopGuards_.empty()) {
            poisoned_.insert(guardedKnown_.begin(), guardedKnown_.end());
            guardedKnown_.clear();
        }
        loops_--;
        return ok && failed_.empty();
    }

    // The arrays, matrices and vectors a loop body indexes by a variable:
    // the variable's symbol and the extent it indexes.
    struct IndexUse {
        TIntermSymbol *index;
        int extent;
    };
    // Collects uses such as a[i], where the index is a plain variable. An index expression such as
    // i + 1 is not recorded, though the walk goes on into its parts and finds further uses there.
    class IndexUses : public TIntermTraverser {
    public:
        std::vector<IndexUse> uses;
        bool visitBinary(TVisit, TIntermBinary *b) override
        {
            TIntermSymbol *index = b->getRight() ? b->getRight()->getAsSymbolNode() : nullptr;
            if (b->getOp() != EOpIndexIndirect || !index || !b->getLeft())
                return true;
            const TType &t = b->getLeft()->getType();
            // For an array its outermost length, for a matrix its columns, for a vector its
            // components. Where none of these is positive the use is skipped, as it bounds
            // nothing.
            const int extent = t.isArray() ? t.getOuterArraySize() : t.isMatrix() ? t.getMatrixCols()
                                                                                 : t.getVectorSize();
            if (extent > 0)
                uses.push_back({index, extent});
            return true;
        }
    };

    // A loop whose test is known only at run time runs while the variables
    // its body indexes with (known at compile time: the counters) stay
    // within what they index: a pass past that would index out of range,
    // which GLSL leaves undefined. False: no such index, the loop has no
    // bound here; *within: the next pass stays in range.
    bool IndexBound(TIntermLoop *l, bool *within)
    {
        IndexUses uses;
        if (l->getBody())
            l->getBody()->traverse(&uses);
        bool any = false;
        *within = true;
        // Variables whose value is not known are ignored. For an array of four and a counter at 3
        // the next pass is within range; at 4 it is not, and the loop ends there.
        for (const IndexUse &u : uses.uses) {
            double v;
            if (!Known(u.index, &v))
                continue;
            any = true;
            if (v < 0 || v >= u.extent)
                *within = false;
        }
        return any;
    }

    template <typename Run> bool LoopPasses(TIntermLoop *l, const Run &run)
    {
        // Each round lowers the test, the body and the terminal expression once more, with the
        // counter's new constant; the emitted code contains no loop.
        for (uint32_t pass = 0;; pass++) {
            // Three limits: passes of this loop, passes of all loops in the stage (the total is
            // not reset between loops) and the size of the code so far. They also end a loop whose
            // condition stays true.
            if (pass == kMaxLoopPasses || ++passes_ > kMaxAllPasses || code_.size() > kMaxCodeWords)
                return Fail("a loop of more passes than are unrolled");
            // Stays 1 when there is no test, when a do-while begins its first pass, and when the
            // test is a run-time one, so go == 0 below means a test known to be false.
            double go = 1;
            if ((pass > 0 || l->testFirst()) && l->getTest() && !Known(l->getTest(), &go)) {
                bool within = false;
                if (!IndexBound(l, &within))
                    return Fail("a loop whose condition is not known at compile time");
                if (!within)
                    break;
                // The test as a run-time break ahead of the pass: the
                // loop's guard takes it in.
                const size_t held = held_.size();
                Operand c, combined;
                if (!Value(l->getTest(), &c))
                    return false;
                std::string &key = loopGuards_.back();
                // The test itself is the factor, not its complement: it is 1.0 where the loop goes
                // on. Stored in the loop's guard, it covers this pass and the following ones, as a
                // break at the top of the body would.
                combined = c;
                if (key.empty())
                    key = "$guard" + std::to_string(guardCount_++);
                else if (Operand old; !Read(key, 1, &old) || !Op(kOpMul, 1, {old, c}, &combined))
                    return false;
                Binding b;
                b.value = combined;
                vars_[key] = b;
                held_.resize(held);
            }
            if (go == 0)
                break;
            run([&] { LoopBody(l->getBody()); });
            if (!failed_.empty())
                break;
            // Break ends with this loop and is cleared. Return is left set, so the statements and
            // loops around stop as well, up to the function's end.
            if (flow_ == Flow::Break || flow_ == Flow::Return) {
                if (flow_ == Flow::Break)
                    flow_ = Flow::Next;
                break;
            }
            // A continue only skipped the rest of the body; the terminal still has to run, or the
            // counter would stand still.
            flow_ = Flow::Next;
            // Under the loop's guard as well. A counter known at compile time advances regardless,
            // by the rule in Guarded.
            if (l->getTerminal())
                run([&] { Statement(l->getTerminal()); });
            if (!failed_.empty())
                break;
        }
        return failed_.empty();
    }

    // ---- Expressions ----

    // An expression evaluated for its value and its assignments.
    bool Expression(TIntermTyped *node, Operand *out)
    {
        if (TIntermBinary *b = node->getAsBinaryNode()) {
            switch (b->getOp()) {
            case EOpAssign: return Assign(b->getLeft(), b->getRight(), EOpNull, out);
            case EOpAddAssign: return Assign(b->getLeft(), b->getRight(), EOpAdd, out);
            case EOpSubAssign: return Assign(b->getLeft(), b->getRight(), EOpSub, out);
            // A vector times a scalar needs no case of its own, because Op replicates size-1
            // operands.
            case EOpMulAssign:
            case EOpVectorTimesScalarAssign: return Assign(b->getLeft(), b->getRight(), EOpMul, out);
            case EOpDivAssign: return Assign(b->getLeft(), b->getRight(), EOpDiv, out);
            case EOpVectorTimesMatrixAssign: return Assign(b->getLeft(), b->getRight(), EOpVectorTimesMatrix, out);
            case EOpAndAssign: return Assign(b->getLeft(), b->getRight(), EOpAnd, out);
            case EOpInclusiveOrAssign: return Assign(b->getLeft(), b->getRight(), EOpInclusiveOr, out);
            case EOpExclusiveOrAssign: return Assign(b->getLeft(), b->getRight(), EOpExclusiveOr, out);
            case EOpLeftShiftAssign: return Assign(b->getLeft(), b->getRight(), EOpLeftShift, out);
            case EOpRightShiftAssign: return Assign(b->getLeft(), b->getRight(), EOpRightShift, out);
            default: break;
            }
        }
        if (TIntermUnary *u = node->getAsUnaryNode()) {
            const TOperator op = u->getOp();
            if (op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement) {
                Operand before;
                if (!Value(u->getOperand(), &before))
                    return false;
                const bool up = op == EOpPostIncrement || op == EOpPreIncrement;
                if (!Step(u->getOperand(), up))
                    return false;
                if (op == EOpPostIncrement || op == EOpPostDecrement) {
                    *out = before;
                    return true;
                }
                return Value(u->getOperand(), out);
            }
        }
        return Value(node, out);
    }

    // x += 1 or x -= 1.
    bool Step(TIntermTyped *target, bool up)
    {
        TIntermSymbol *s = target->getAsSymbolNode();
        if (!s)
            return Fail("an increment of something other than a variable");
        double v;
        // A known counter is stepped at compile time: 3 becomes 4 with no instruction emitted, and
        // it remains usable for indices and loop tests.
        if (Known(s, &v)) {
            v += up ? 1 : -1;
            Operand literal = Scalar(v);
            return Bind(s, literal, 1, &v);
        }
        Operand x, r;
        return Value(s, &x) && Op(kOpAdd, x.size, {x, Scalar(up ? 1 : -1)}, &r) &&
               Bind(s, r, Mask(x.size), nullptr);
    }

    // left = right, or left = left op right.
    bool Assign(TIntermTyped *left, TIntermTyped *right, TOperator op, Operand *out)
    {
        // The variable and the components written.
        TIntermSymbol *sym = left->getAsSymbolNode();
        // lanes lists the written components in the order they are named and mask is their set:
        // writing .zx gives lanes 2 and 0, count 2 and mask binary 0101. A mask of 0 after the
        // target has been analysed means the whole variable.
        uint32_t mask = 0, lanes[4] = {0, 1, 2, 3}, count = 0, set = 0;
        {
            // A vertex stage's texture coordinates: whole, or components.
            TIntermBinary *b = left->getAsBinaryNode();
            const bool component = b && b->getOp() == EOpIndexDirect && b->getLeft()->getType().isVector() &&
                                   !b->getLeft()->getType().isArray() && b->getRight()->getAsConstantUnion();
            TIntermTyped *base = b && (b->getOp() == EOpVectorSwizzle || component) ? b->getLeft() : left;
            std::string key;
            uint32_t size = 4;
            bool element = false;
            // The three element kinds are tried in turn, each just if no failure came from the one
            // before. The key is built from the evaluated index, so a counter at 2 and a literal 2
            // name the same variable.
            if (stage_ == 0 && TexCoordElement(base, &set)) {
                key = "gl_TexCoord[" + std::to_string(set) + "]";
                // Registered as an output here because the path does not go through Assignable,
                // which does this for whole variables.
                outputs_[key] = {kTexCrdOut, 7 - set, 4};
                element = true;
            } else if (stage_ == 2 && failed_.empty() && FragDataElement(base, &set)) {
                key = "gl_FragData[" + std::to_string(set) + "]";
                outputs_[key] = {kColorOut, set, 4};
                element = true;
            } else if (failed_.empty() && LocalElement(base, &key)) {
                size = SizeOf(base->getType());
                element = true;
            }
            if (element) {
                if (component) {
                    lanes[0] = uint32_t(b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst()) & 3;
                    count = 1;
                    mask = 1u << lanes[0];
                } else if (base != left)
                    for (TIntermNode *c : b->getRight()->getAsAggregate()->getSequence()) {
                        const uint32_t k = uint32_t(c->getAsConstantUnion()->getConstArray()[0].getIConst()) & 3;
                        lanes[count++] = k;
                        mask |= 1u << k;
                    }
                else
                    mask = Mask(size), count = size;
                Operand value;
                if (op != EOpNull) {
                    if (!Compound(op, left, right, &value))
                        return false;
                } else if (!Value(right, &value)) {
                    return false;
                }
                if (mask != Mask(size) || count != size) {
                    // Builds the source swizzle by destination lane, from the value's own swizzle.
                    // A value with fewer components than are written repeats its last one.
                    uint32_t swizzle = 0;
                    for (uint32_t i = 0; i < count; i++)
                        swizzle |= (value.swizzle >> (2 * std::min(i, value.size - 1)) & 3) << (2 * lanes[i]);
                    value.swizzle = swizzle;
                    // Keeps Broadcast in Bind from replicating lane 0 over the placement just
                    // made.
                    value.size = 4;
                }
                // The value of an assignment is the left side read back after it, so chained
                // assignments see what was stored.
                return Bind(key, size, value, mask, nullptr) && Value(left, out);
            }
            if (!failed_.empty())
                return false;
        }
        // Structs are assigned member by member and have no value as a register; the literal
        // returned just stands in for a result.
        if (sym && sym->getType().isStruct() && Local(sym->getQualifier().storage)) {
            if (op != EOpNull || !AssignStruct(sym, right))
                return Fail("an assignment to a local struct");
            *out = Scalar(0);
            return true;
        }
        if (!sym) {
            TIntermBinary *b = left->getAsBinaryNode();
            if (b && b->getOp() == EOpVectorSwizzle && b->getLeft()->getAsSymbolNode()) {
                sym = b->getLeft()->getAsSymbolNode();
                TIntermAggregate *list = b->getRight()->getAsAggregate();
                for (TIntermNode *c : list ? list->getSequence() : TIntermSequence{}) {
                    const uint32_t k = uint32_t(c->getAsConstantUnion()->getConstArray()[0].getIConst()) & 3;
                    lanes[count++] = k;
                    mask |= 1u << k;
                }
            } else if (b && b->getOp() == EOpIndexDirect && b->getLeft()->getAsSymbolNode() &&
                       b->getLeft()->getType().isVector() && b->getRight()->getAsConstantUnion()) {
                sym = b->getLeft()->getAsSymbolNode();
                lanes[0] = uint32_t(b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst()) & 3;
                count = 1;
                mask = 1u << lanes[0];
            } else {
                return Fail("an assignment to something other than a variable or its components");
            }
        }
        // From here on sym is the variable to be rebound, and size that of the whole variable, not
        // of the components named on the left.
        const uint32_t size = SizeOf(sym->getType());
        if (!mask)
            mask = Mask(size), count = size;
        double known = 0;
        bool isKnown = false;
        if (op == EOpNull) {
            // A constant right side keeps a scalar local known, which is how a loop counter gets
            // its start value.
            isKnown = Known(right, &known);
        } else {
            double l, r;
            const TBasicType basic = left->getType().getBasicType();
            // i += 2, i -= 1 and i *= 2 on known values are carried out here. Compound assignments
            // with other operators go through Compound and leave the variable in a register, so it
            // can't serve as an index or counter afterwards.
            if (Known(left, &l) && Known(right, &r) && (op == EOpAdd || op == EOpSub || op == EOpMul)) {
                known = op == EOpAdd ? l + r : op == EOpSub ? l - r : l * r;
                if (basic == EbtInt)
                    known = double(int32_t(int64_t(known)));
                isKnown = true;
            }
        }
        // Whole scalars alone can be known. The literal is passed along as well, because an
        // output, which Bind does not keep as a constant, needs a value to move.
        if (isKnown && count == 1 && size == 1) {
            if (!Bind(sym, Scalar(known), 1, &known))
                return false;
            return Value(left, out);
        }
        Operand value;
        if (op == EOpNull) {
            if (!Value(right, &value))
                return false;
        } else {
            if (!Compound(op, left, right, &value))
                return false;
        }
        // The value's components to the written ones.
        if (count != size || mask != Mask(size)) {
            // For v.zx = w with a three-component v: component 0 of w goes to lane 2 and component
            // 1 to lane 0, giving swizzle 1 under the mask binary 0101. Lanes outside the mask are
            // not written, so their bits do not matter.
            uint32_t swizzle = 0;
            const Operand v = value;
            for (uint32_t i = 0; i < count; i++)
                swizzle |= (v.swizzle >> (2 * std::min(i, v.size - 1)) & 3) << (2 * lanes[i]);
            value.swizzle = swizzle;
            value.size = 4; // placed: no longer replicated

        }
        if (!Bind(sym, value, mask, nullptr))
            return false;
        return Value(left, out);
    }

    // A value; the temporaries its parts took are free again once it is
    // computed, but for the one holding it.
    bool Value(TIntermTyped *node, Operand *out)
    {
        // Thanks to this wrapper the cases in ValueIn may leave intermediates held; they need a
        // Scoped of their own only where registers should be free earlier.
        return Scoped(out, [&] { return ValueIn(node, out); });
    }

    bool ValueIn(TIntermTyped *node, Operand *out)
    {
        const TType &type = node->getType();
        // Integers and bools live in the registers as floats (a bool as 0.0
        // or 1.0): the driver writes them so, and the conversions to float
        // leave them as they are.
        const TBasicType basic = type.getBasicType();
        // Structs, doubles and void have no representation as one operand and are refused before
        // anything is emitted.
        if (basic != EbtFloat && basic != EbtSampler && basic != EbtInt && basic != EbtUint && basic != EbtBool)
            return Fail(std::string("a value of type ") + type.getCompleteString().c_str());
        double known;
        // Whole expressions over known values collapse to a literal here, so a formula over a loop
        // counter costs no instruction.
        if (!node->getAsConstantUnion() && Known(node, &known)) {
            *out = Scalar(known);
            return true;
        }
        if (TIntermSymbol *s = node->getAsSymbolNode())
            return Symbol(s, out);
        if (TIntermConstantUnion *c = node->getAsConstantUnion()) {
            float v[4] = {};
            const TConstUnionArray &values = c->getConstArray();
            const int n = values.size();
            if (type.isMatrix() && !type.isArray() && n == type.getMatrixCols() * type.getMatrixRows()) {
                // Each column a literal register of its own, consecutive.
                const uint32_t columns = uint32_t(type.getMatrixCols()), rows = uint32_t(type.getMatrixRows());
                *out = Operand{};
                out->type = kConst;
                // The number is taken before the columns are appended, so it is that of column 0.
                // The columns are not looked up among existing literals, since they must be
                // consecutive and a match elsewhere would break the run.
                out->num = firstLiteral_ + uint32_t(literals_.size());
                out->columns = columns;
                for (uint32_t col = 0; col < columns; col++) {
                    float column[4] = {};
                    for (uint32_t r = 0; r < rows; r++)
                        column[r] = float(values[int(col * rows + r)].getDConst());
                    std::array<uint32_t, 4> words;
                    std::memcpy(words.data(), column, sizeof column);
                    literals_.push_back(words);
                    literalFill_.push_back(4);
                }
                return true;
            }
            if (n < 1 || n > 4)
                return Fail("a literal of more than four components");
            for (int i = 0; i < 4; i++) {
                // Missing components repeat the last one: a literal (1, 2) is stored as 1, 2, 2,
                // 2, so reading lanes beyond its size gives the last component.
                const TConstUnion &k = values[i < n ? i : n - 1];
                v[i] = basic == EbtInt    ? float(k.getIConst())
                       : basic == EbtUint ? float(k.getUConst())
                       : basic == EbtBool ? (k.getBConst() ? 1.0f : 0.0f)
                                          : float(k.getDConst());
            }
            if (n == 1) {
                *out = Scalar(v[0]);
                return true;
            }
            *out = LiteralVector(v, uint32_t(n));
            return true;
        }
        if (TIntermUnary *u = node->getAsUnaryNode()) {
            switch (u->getOp()) {
            // No code: an integer or bool already has the float value the conversion asks for.
            case EOpConvIntToFloat:
            case EOpConvUintToFloat:
            case EOpConvBoolToFloat:
            case EOpConvIntToUint:
            case EOpConvUintToInt:
                return Value(u->getOperand(), out);
            case EOpConvFloatToInt:
            case EOpConvFloatToUint: {
                Operand x;
                return Value(u->getOperand(), &x) && Truncate(x, out);
            }
            case EOpConvIntToBool:
            case EOpConvFloatToBool: {
                // x != 0: 1 - (x >= 0) (-x >= 0)
                Operand x, a, b, eq;
                // For x = 3 the tests give 1 and 0, product 0, result 1. For x = 0 both are 1 and
                // the result is 0. Both orders are needed, as either alone would take one sign for
                // zero.
                return Value(u->getOperand(), &x) && GreaterEqual(x, Scalar(0), x.size, &a) &&
                       GreaterEqual(Negated(x), Scalar(0), x.size, &b) && Op(kOpMul, x.size, {a, b}, &eq) &&
                       Not(eq, out);
            }
            case EOpLogicalNot: {
                Operand x;
                return Value(u->getOperand(), &x) && Not(x, out);
            }
            case EOpBitwiseNot: {
                // ~x = -x - 1 (signed), 2^32 - 1 - x (unsigned)
                Operand x;
                const bool isUnsigned = basic == EbtUint;
                return Value(u->getOperand(), &x) &&
                       Op(kOpAdd, x.size, {Negated(x), Scalar(isUnsigned ? 4294967295.0 : -1.0)}, out);
            }
            case EOpNegative:
                if (!Value(u->getOperand(), out))
                    return false;
                // Negation costs no instruction; it is a bit in the source word, toggled so that a
                // double negation cancels.
                out->negate = !out->negate;
                return true;
            case EOpPostIncrement:
            case EOpPostDecrement:
            case EOpPreIncrement:
            case EOpPreDecrement:
                return Expression(u, out);
            default: {
                // A built-in function of one argument.
                Operand x;
                if (!Value(u->getOperand(), &x))
                    return false;
                // Other operators share Builtin with the multi-argument calls; the size is that of
                // the result type, which may differ from the argument's, as for a length.
                return Builtin(u->getOp(), {x}, SizeOf(type), out);
            }
            }
        }
        if (TIntermBinary *b = node->getAsBinaryNode())
            return Binary(b, out);
        if (TIntermAggregate *a = node->getAsAggregate())
            return Aggregate(a, out);
        if (TIntermSelection *s = node->getAsSelectionNode()) {
            // c ? a : b
            TIntermTyped *t = s->getTrueBlock() ? s->getTrueBlock()->getAsTyped() : nullptr;
            TIntermTyped *e = s->getFalseBlock() ? s->getFalseBlock()->getAsTyped() : nullptr;
            if (!t || !e)
                return Fail("a selection");
            // With a known condition the other side is neither evaluated nor checked. Otherwise
            // both are computed and the select picks, since the model has no branches.
            if (Known(s->getCondition(), &known))
                return Value(known != 0 ? t : e, out);
            Operand c, tv, ev;
            return Value(s->getCondition(), &c) && Value(t, &tv) && Value(e, &ev) &&
                   SelectAny(c, tv, ev, SizeOf(type), out);
        }
        return Fail("an unsupported expression");
    }

    bool Symbol(TIntermSymbol *s, Operand *out)
    {
        const std::string name = s->getName().c_str();
        const TType &t = s->getType();
        const uint32_t size = SizeOf(t);
        // Tested before the binding is used, because a poisoned name still has one, with a
        // constant that may belong to a pass some pixels did not run.
        if (poisoned_.count(Key(s)))
            return Fail("a value read after a loop that a run-time break may have ended earlier");
        // Bindings come first, so an output that was written reads back its current value. What
        // follows serves names without a binding, which live in registers set from outside.
        if (Read(Key(s), size, out))
            return true;
        *out = Operand{};
        out->size = size;
        // A uniform or attribute matrix occupies consecutive registers from num on, which is the
        // layout the matrix code expects of temporaries and literals too.
        out->columns = t.isMatrix() ? uint32_t(t.getMatrixCols()) : 0;
        if (out->size == 1)
            out->swizzle = 0;
        const TStorageQualifier q = s->getQualifier().storage;
        if (q == EvqUniform && t.getBasicType() == EbtSampler && samplers_.count(name)) {
            out->type = kSampler;
            out->num = samplers_[name];
            return true;
        }
        if (q == EvqUniform && uniforms_.count(name)) {
            out->type = kConst;
            out->num = uniforms_[name].reg;
            return true;
        }
        if (stage_ == 0 && q == EvqVaryingIn && inputs_.count(name)) {
            out->type = kInput;
            out->num = inputs_[name];
            return true;
        }
        if (stage_ == 2 && q == EvqVaryingIn && varyings_.count(name)) {
            out->type = kTexture;
            out->num = varyings_[name];
            return true;
        }
        if (stage_ == 2 && (name == "gl_Color" || name == "gl_SecondaryColor")) {
            // The colour inputs, declared on first use.
            const uint32_t reg = name == "gl_Color" ? 0 : 1;
            // The bit per register keeps a second use from declaring the input again.
            if (!(colourInputs_ >> reg & 1))
                Decl(0x80000000u, DstToken(kInput, reg, 0xF));
            colourInputs_ |= 1u << reg;
            out->type = kInput;
            out->num = reg;
            return true;
        }
        if (q == EvqTemporary)
            return Fail("a local read before it is written");
        return Fail("a read of " + name);
    }

    // The place of a uniform's member or element: "s.a", "a[2]",
    // "s[1].b", indices known at compile time.
    bool UniformPath(TIntermTyped *node, std::string *path)
    {
        // Recurses to the leftmost symbol first and appends on the way back: for s[1].b the path
        // grows from s to s[1] to s[1].b. False when the base is no uniform or an index can't be
        // evaluated.
        if (TIntermSymbol *s = node->getAsSymbolNode()) {
            if (s->getQualifier().storage != EvqUniform)
                return false;
            *path = s->getName().c_str();
            return true;
        }
        TIntermBinary *b = node->getAsBinaryNode();
        if (!b || !UniformPath(b->getLeft(), path))
            return false;
        double index;
        if (b->getOp() == EOpIndexDirectStruct) {
            const TTypeList *members = b->getLeft()->getType().getStruct();
            const int k = b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst();
            if (!members || k < 0 || size_t(k) >= members->size())
                return false;
            *path += "." + std::string((*members)[size_t(k)].type->getFieldName().c_str());
            return true;
        }
        if ((b->getOp() == EOpIndexDirect || b->getOp() == EOpIndexIndirect) && b->getLeft()->getType().isArray() &&
            Known(b->getRight(), &index)) {
            if (index < 0 || index > 65535)
                return false;
            *path += "[" + std::to_string(int(index)) + "]";
            return true;
        }
        return false;
    }

    bool UniformMember(TIntermBinary *b, Operand *out)
    {
        std::string path;
        if (!UniformPath(b, &path))
            return Fail("an index not known at compile time");
        const TType &t = b->getType();
        // Samplers have no constant register; an element of a sampler array is found under its
        // indexed name, entered by PlaceBindings.
        if (t.getBasicType() == EbtSampler) {
            auto s = samplers_.find(path);
            if (s == samplers_.end())
                return Fail("a sampler " + path);
            *out = Operand{};
            out->type = kSampler;
            out->num = s->second;
            out->size = 1;
            out->swizzle = 0;
            return true;
        }
        uint32_t reg = 0;
        auto it = uniforms_.find(path);
        if (it != uniforms_.end()) {
            reg = it->second.reg;
        } else {
            // Element k of an array of plain types: its first element's
            // record, k elements on.
            const size_t open = path.rfind('[');
            // Reached when the full path has no record of its own. Only a path ending in an index
            // can still be resolved, through its array's first element.
            if (open == std::string::npos || path.back() != ']')
                return Fail("a read of " + path);
            const uint32_t k = uint32_t(std::stoul(path.substr(open + 1)));
            it = uniforms_.find(path.substr(0, open));
            if (it == uniforms_.end())
                it = uniforms_.find(path.substr(0, open) + "[0]");
            // With elements equal to 4 the indices 0 to 3 pass; 4 is refused and does not reach
            // the register of the next uniform.
            if (it == uniforms_.end() || k >= it->second.elements)
                return Fail("a read of " + path);
            // A matrix element spans one register per column. With the array at register 10,
            // element 2 is at 12 for a vector and at 18 for a matrix of four columns.
            reg = it->second.reg + k * (t.isMatrix() ? uint32_t(t.getMatrixCols()) : 1u);
        }
        *out = Operand{};
        out->type = kConst;
        out->num = reg;
        out->size = SizeOf(t);
        out->columns = t.isMatrix() ? uint32_t(t.getMatrixCols()) : 0;
        if (out->size == 1)
            out->swizzle = 0;
        return true;
    }

    bool Binary(TIntermBinary *b, Operand *out)
    {
        const TOperator op = b->getOp();
        if (op == EOpVectorSwizzle) {
            // The base may carry a swizzle already, so each named component is looked up through
            // it. For a base of .zyx, component y selects 1 and component x selects 2. No
            // instruction is emitted.
            Operand base;
            if (!Value(b->getLeft(), &base))
                return false;
            TIntermAggregate *list = b->getRight()->getAsAggregate();
            if (!list || list->getSequence().size() > 4)
                return Fail("a swizzle");
            uint32_t swizzle = 0, n = 0, last = 0;
            for (TIntermNode *c : list->getSequence()) {
                TIntermConstantUnion *k = c->getAsConstantUnion();
                if (!k)
                    return Fail("a swizzle");
                last = base.swizzle >> (2 * (k->getConstArray()[0].getIConst() & 3)) & 3;
                swizzle |= last << (2 * n++);
            }
            // Unused lanes repeat the last component, so reading beyond the size stays within the
            // named ones.
            for (uint32_t i = n; i < 4; i++)
                swizzle |= last << (2 * i);
            *out = base;
            out->swizzle = swizzle;
            out->size = n;
            out->columns = 0;
            return true;
        }
        uint32_t set = 0;
        if (TexCoordElement(b, &set)) {
            // In the vertex stage the set is an output and can be read just after a write, from
            // its binding. In the fragment stage it is an input register, declared at the first
            // read.
            if (stage_ == 0) {
                if (!Read("gl_TexCoord[" + std::to_string(set) + "]", 4, out))
                    return Fail("a texture coordinate read before it is written");
                return true;
            }
            // dcl t#, declared on first use
            if (!(texCoordInputs_ >> set & 1))
                Decl(0x80000000u, DstToken(kTexture, 7 - set, 0xF));
            texCoordInputs_ |= 1u << set;
            *out = Operand{};
            out->type = kTexture;
            out->num = 7 - set;
            return true;
        }
        // The probe returns false for a failure as well as for other nodes; without this check a
        // failed stage would go on into the next reading of the node.
        if (!failed_.empty())
            return false;
        std::string element;
        if (stage_ == 2 && FragDataElement(b, &set)) {
            if (!Read("gl_FragData[" + std::to_string(set) + "]", 4, out))
                return Fail("a colour output read before it is written");
            return true;
        }
        if (!failed_.empty())
            return false;
        if (LocalElement(b, &element)) {
            if (!Read(element, SizeOf(b->getType()), out))
                return Fail("a local array element read before it is written");
            return true;
        }
        if (!failed_.empty())
            return false;
        if (op == EOpIndexDirectStruct || ((op == EOpIndexDirect || op == EOpIndexIndirect) &&
                                           b->getLeft()->getType().isArray()))
            return UniformMember(b, out);
        double index = 0;
        if ((op == EOpIndexDirect || op == EOpIndexIndirect) && b->getLeft()->getType().isVector()) {
            // One component of a vector.
            Operand base;
            if (!Known(b->getRight(), &index) || index < 0 || index > 3)
                return Fail("a vector component not known at compile time");
            if (!Value(b->getLeft(), &base))
                return false;
            *out = base;
            // Composes with the base's swizzle, and so works for a column taken from a matrix: in
            // m[1][2] the left side is itself a vector.
            out->swizzle = Replicate(base.swizzle, uint32_t(index));
            out->size = 1;
            out->columns = 0;
            return true;
        }
        if ((op == EOpIndexDirect || op == EOpIndexIndirect) && b->getLeft()->getType().isMatrix()) {
            Operand m;
            if (!Known(b->getRight(), &index) || index < 0 || index >= b->getLeft()->getType().getMatrixCols())
                return Fail("a matrix column not known at compile time");
            if (!Value(b->getLeft(), &m))
                return false;
            *out = m;
            // A column is one register, so this is just an offset; for a matrix computed into
            // temporaries, clearing columns lets the other columns' registers go when the value's
            // scope ends.
            out->num += uint32_t(index);
            out->columns = 0;
            return true;
        }
        switch (op) {
        case EOpAssign:
        case EOpAddAssign:
        case EOpSubAssign:
        case EOpMulAssign:
        case EOpVectorTimesScalarAssign:
        case EOpDivAssign:
        case EOpVectorTimesMatrixAssign:
        case EOpAndAssign:
        case EOpInclusiveOrAssign:
        case EOpExclusiveOrAssign:
        case EOpLeftShiftAssign:
        case EOpRightShiftAssign: return Expression(b, out);
        case EOpLogicalAnd:
        case EOpLogicalOr: {
            // Both sides have no effects the subset allows: evaluated both.
            Operand l, r;
            if (!Value(b->getLeft(), &l) || !Value(b->getRight(), &r))
                return false;
            // On 0.0 and 1.0 the product is the logical and, the larger value the logical or.
            return Op(op == EOpLogicalAnd ? kOpMul : kOpMax, 1, {l, r}, out);
        }
        default: break;
        }
        if (IsBitwise(op))
            return Bitwise(op, b->getLeft(), b->getRight(), b->getType(), out);
        Operand l, r;
        if (!Value(b->getLeft(), &l) || !Value(b->getRight(), &r))
            return false;
        return Arithmetic(op, l, r, b->getLeft()->getType(), b->getRight()->getType(), b->getType(), out);
    }

    // left op right for an assignment's operation.
    bool Compound(TOperator op, TIntermTyped *left, TIntermTyped *right, Operand *out)
    {
        if (IsBitwise(op))
            return Bitwise(op, left, right, left->getType(), out);
        // The left side is read as a value here and rebound by the caller afterwards. Its type is
        // the result type, so a vector combined with a scalar stays a vector.
        Operand l, r;
        return Value(left, &l) && Value(right, &r) &&
               Arithmetic(op, l, r, left->getType(), right->getType(), left->getType(), out);
    }

    static bool IsBitwise(TOperator op)
    {
        return op == EOpAnd || op == EOpInclusiveOr || op == EOpExclusiveOr || op == EOpLeftShift ||
               op == EOpRightShift;
    }

    // x - 2^k floor(x / 2^k): x's bits below k (two's complement, so for a
    // negative x too); multiplying by a power of two is exact.
    bool LowBits(const Operand &x, uint32_t k, Operand *out)
    {
        // For x = 13 and k = 2: q = 3.25, floor 3, 13 - 12 = 1. For x = -3: q = -0.75, floor -1,
        // -3 + 4 = 1, the low two bits of the two's complement.
        return Scoped(out, [&] {
            Operand q, f;
            return Op(kOpMul, x.size, {x, Scalar(std::ldexp(1.0, -int(k)))}, &q) && Floor(q, &f) &&
                   Op(kOpMad, x.size, {f, Scalar(-std::ldexp(1.0, int(k))), x}, out);
        });
    }

    // x & mask, the mask's bits known: each run of bits [lo, hi) adds
    // x's bits below hi less those below lo; a mask with bit 31 takes
    // x less x's bits outside the mask.
    bool AndKnown(const Operand &x, uint32_t mask, Operand *out)
    {
        // The two trivial masks are settled first; they also ensure that the inversion below does
        // not meet an empty complement.
        if (mask == 0)
            return Op(kOpMov, x.size, {Scalar(0)}, out);
        if (mask == 0xFFFFFFFFu)
            return Op(kOpMov, x.size, {x}, out);
        // The complement has bit 31 clear, so this recurses once at most. For mask 0xFFFFFFF0 and
        // x = 21 the part outside is 5 and the result 16.
        if (mask >> 31) {
            return Scoped(out, [&] {
                Operand rest;
                return AndKnown(x, ~mask, &rest) && Op(kOpAdd, x.size, {x, Negated(rest)}, out);
            });
        }
        return Scoped(out, [&] {
            bool first = true;
            // Walks the runs of set bits upward. For mask binary 1100 the single run is lo = 2, hi
            // = 4; with x = 13 the low four bits are 13, the low two are 1, and the difference 12
            // is the result.
            for (uint32_t lo = 0; lo < 31; lo++) {
                if (!(mask >> lo & 1))
                    continue;
                uint32_t hi = lo;
                while (hi < 31 && (mask >> hi & 1))
                    hi++;
                // Registers taken for a run are released when the whole helper ends, not after the
                // run, so a mask of many separate runs needs more temporaries than a compact one.
                Operand upper, lower;
                if (!LowBits(x, hi, &upper))
                    return false;
                if (lo > 0) {
                    if (!LowBits(x, lo, &lower))
                        return false;
                    Into(kOpAdd, &upper, {upper, Negated(lower)});
                }
                if (first) {
                    *out = upper;
                    first = false;
                } else {
                    Into(kOpAdd, out, {*out, upper});
                }
                // hi is a clear bit or 31, so the loop's own increment may step over it.
                lo = hi;
            }
            return true;
        });
    }

    // The low bits of two non-negative integers ANDed, bit by bit from the
    // lowest: each step halves both (in place: their temporaries are
    // spent), the fractions (0 or 0.5) being the bits shifted out, and adds
    // 2^k for the bits both had.
    bool AndLowBits(Operand *a, Operand *b, uint32_t bits, uint32_t size, Operand *out)
    {
        // a and b are consumed, so they must be registers taken for this purpose. Eight
        // instructions are emitted per bit, which is why callers pass no more bits than they need.
        return Scoped(out, [&] {
            Operand fa, fb;
            if (!Op(kOpMov, size, {Scalar(0)}, out) || !NewTemp(&fa, size) || !NewTemp(&fb, size))
                return false;
            for (uint32_t k = 0; k < bits; k++) {
                // Halving 3 gives 1.5: the fraction 0.5 says the lowest bit was set, and
                // subtracting it leaves 1, the value shifted right by one. The fraction must be
                // taken before it is removed.
                for (auto [v, f] : {std::pair<Operand *, Operand *>{a, &fa}, {b, &fb}}) {
                    Into(kOpMul, v, {*v, Scalar(0.5)});
                    Into(kOpFrc, f, {*v});
                    Into(kOpAdd, v, {*v, Negated(*f)});
                }
                // fa fb is 0.25 where both bits are set.
                Into(kOpMul, &fa, {fa, fb});
                // 0.25 times 2^(k+2) is 2^k. For 3 and 1: bit 0 is set in both and adds 1; at bit
                // 1 the fractions are 0.5 and 0, so nothing is added and the result is 1.
                Into(kOpMad, out, {fa, Scalar(std::ldexp(1.0, int(k) + 2)), *out});
            }
            return true;
        });
    }

    // &, | and ^ of two values known only at run time. Integers held as
    // floats are exact below 2^24: unsigned values take their 24 low bits;
    // signed ones their sign (the bits from 23 up, all alike in range) and
    // the 23 bits below it, x = lx - 2^23 sx. Then x | y = x + y - (x & y)
    // and x ^ y = x + y - 2 (x & y), for the low parts and the signs alike.
    bool BitwiseBoth(TOperator op, TIntermTyped *left, TIntermTyped *right, uint32_t size, bool isUnsigned,
                     Operand *out)
    {
        Operand x, y;
        if (!Value(left, &x) || !Value(right, &y))
            return false;
        // Scalars are widened first, so that the copies made below have a value in each lane the
        // loop works on.
        if (x.size == 1 && size > 1)
            x = Broadcast(x), x.size = size;
        if (y.size == 1 && size > 1)
            y = Broadcast(y), y.size = size;
        // For 6 and 3, whose sum is 9 and whose common bits are 2: or gives 9 - 2 = 7, xor 9 - 4 =
        // 5. The weight is not used for and.
        const double weight = op == EOpInclusiveOr ? -1.0 : -2.0;
        // a & b, or a + b + weight (a & b), of two spent temporaries.
        const auto combine = [&](Operand *a, Operand *b, uint32_t bits, Operand *r) {
            return Scoped(r, [&] {
                Operand sum, both;
                // The sum has to be formed before AndLowBits, which leaves a and b changed.
                if (op != EOpAnd && !Op(kOpAdd, size, {*a, *b}, &sum))
                    return false;
                if (!AndLowBits(a, b, bits, size, &both))
                    return false;
                if (op == EOpAnd) {
                    *r = both;
                    return true;
                }
                *r = sum;
                Into(kOpMad, r, {both, Scalar(weight), sum});
                return true;
            });
        };
        if (isUnsigned)
            return Scoped(out, [&] {
                // Copies, because combine overwrites its operands and x or y may be the register
                // of a variable or a uniform.
                Operand a, b;
                return Op(kOpMov, size, {x}, &a) && Op(kOpMov, size, {y}, &b) && combine(&a, &b, 24, out);
            });
        // 8388608, the weight of the sign part. Adding it to a negative value makes the value
        // non-negative, which AndLowBits requires.
        const Operand scale = Scalar(std::ldexp(1.0, 23));
        // 1 where v < 0
        const auto signOf = [&](const Operand &v, Operand *r) {
            return GreaterEqual(v, Scalar(0), size, r) && (Into(kOpAdd, r, {Scalar(1), Negated(*r)}), true);
        };
        return Scoped(out, [&] {
            Operand signPart, lx, ly, lowPart;
            // The signs are single bits and go through the same combination with a bit count of 1.
            // The scope releases their temporaries before the low parts, which take several of
            // their own.
            const bool signs = Scoped(&signPart, [&] {
                Operand sx, sy;
                return signOf(x, &sx) && signOf(y, &sy) && combine(&sx, &sy, 1, &signPart);
            });
            // l = v + 2^23 s
            const auto lowOf = [&](const Operand &v, Operand *r) {
                return Scoped(r, [&] {
                    Operand sv;
                    // For -3 the sign is 1 and the low part 8388605, whose lowest bits are 101;
                    // for 5 the sign is 0 and the low part 5. Their and has sign 0 and low part 5,
                    // so -3 & 5 comes out as 5.
                    return signOf(v, &sv) && Op(kOpMad, size, {sv, scale, v}, r);
                });
            };
            if (!signs || !lowOf(x, &lx) || !lowOf(y, &ly) || !combine(&lx, &ly, 23, &lowPart))
                return false;
            // low - 2^23 sign
            return Op(kOpMad, size, {signPart, Negated(scale), lowPart}, out);
        });
    }

    // The bitwise operators of integers held as floats: shifts (by any
    // amount: products with powers of two), and &, | and ^ (one side known
    // at compile time, or both at run time).
    bool Bitwise(TOperator op, TIntermTyped *left, TIntermTyped *right, const TType &type, Operand *out)
    {
        const uint32_t size = SizeOf(type);
        const bool isUnsigned = type.getBasicType() == EbtUint;
        double known;
        if (op == EOpLeftShift || op == EOpRightShift) {
            Operand x, scale;
            if (!Value(left, &x))
                return false;
            // A known amount becomes a literal factor: x << 3 multiplies by 8, x >> 3 by 0.125. An
            // amount known only at run time goes through the exponential instruction, component by
            // component.
            if (Known(right, &known)) {
                if (known < 0 || known > 31)
                    return Fail("a shift outside 0 to 31");
                scale = Scalar(std::ldexp(1.0, op == EOpLeftShift ? int(known) : -int(known)));
            } else {
                Operand n;
                if (!Value(right, &n) || !PerComponent(kOpExp, op == EOpLeftShift ? n : Negated(n), &scale))
                    return false;
            }
            if (scale.size == 1 && size > 1)
                scale = Broadcast(scale), scale.size = size;
            if (op == EOpLeftShift)
                return Op(kOpMul, size, {x, scale}, out);
            // Toward minus infinity: an arithmetic shift of a signed value.
            return Scoped(out, [&] {
                // Floor, not truncation, gives the arithmetic shift: -5 >> 1 is -2.5 and then -3.
                Operand q;
                return Op(kOpMul, size, {x, scale}, &q) && Floor(q, out);
            });
        }
        TIntermTyped *variable = left, *mask = right;
        // The operators left here commute, so whichever side is known can serve as the mask. Known
        // accepts scalars, so a vector of literals on either side takes the run-time path.
        if (!Known(mask, &known)) {
            std::swap(variable, mask);
            if (!Known(mask, &known))
                return BitwiseBoth(op, left, right, size, isUnsigned, out);
        }
        // Signed masks pass through int32, so -1 becomes the mask with all bits set.
        const uint32_t bits = isUnsigned ? uint32_t(int64_t(known)) : uint32_t(int32_t(int64_t(known)));
        Operand x;
        if (!Value(variable, &x))
            return false;
        if (x.size == 1 && size > 1)
            x = Broadcast(x), x.size = size;
        if (op == EOpAnd)
            return AndKnown(x, bits, out);
        // x | m = x + m - (x & m); x ^ m = x + m - 2 (x & m)
        const double m = isUnsigned ? double(bits) : double(int32_t(bits));
        // For x = 5 and m = 3 the common part is 1: or gives 5 - 1 + 3 = 7, xor 5 - 2 + 3 = 6. A
        // single and is computed, whichever of the two is wanted.
        return Scoped(out, [&] {
            Operand both;
            if (!AndKnown(x, bits, &both))
                return false;
            return Op(kOpMad, size, {both, Scalar(op == EOpInclusiveOr ? -1.0 : -2.0), x}, out) &&
                   (Into(kOpAdd, out, {*out, Scalar(m)}), true);
        });
    }

    bool Arithmetic(TOperator op, Operand l, Operand r, const TType &lt, const TType &rt, const TType &type,
                    Operand *out)
    {
        const uint32_t size = SizeOf(type);
        const bool integer = type.getBasicType() == EbtInt || type.getBasicType() == EbtUint;
        // The result is the sum of the columns, each scaled by one component of the vector: for
        // two columns, mul by v.x, then mad by v.y adding what is there. The result register is
        // new, so the operands stay intact while it accumulates.
        if (op == EOpMatrixTimesVector) {
            if (!l.columns)
                return Fail("a matrix product");
            if (!NewTemp(out, size))
                return false;
            const uint32_t dst = DstToken(kTemp, out->num, Mask(out->size));
            for (uint32_t c = 0; c < l.columns; c++) {
                Operand column = l;
                column.num = l.num + c;
                column.columns = 0;
                Operand part = r;
                part.swizzle = Replicate(r.swizzle, c);
                if (c == 0)
                    Emit(kOpMul, dst, {column, part});
                else
                    Emit(kOpMad, dst, {column, part, *out});
            }
            return true;
        }
        // One dot product per column, each writing one lane. There are dot instructions for three
        // and four components here, so a two-component vector is refused.
        if (op == EOpVectorTimesMatrix) {
            // Component c: the vector's dot product with column c.
            if (!r.columns || (l.size != 3 && l.size != 4))
                return Fail("a vector and matrix product");
            if (!NewTemp(out, size))
                return false;
            for (uint32_t c = 0; c < r.columns; c++) {
                Operand column = r;
                column.num = r.num + c;
                column.columns = 0;
                Emit(l.size == 4 ? kOpDp4 : kOpDp3, DstToken(kTemp, out->num, 1u << c), {l, column});
            }
            return true;
        }
        if (l.columns && r.columns && op == EOpMatrixTimesMatrix) {
            // Column j: the left matrix times the right one's column j.
            const uint32_t columns = uint32_t(type.getMatrixCols());
            const uint32_t rows = uint32_t(type.getMatrixRows());
            // A temporary is taken per result column, on top of those the operands may occupy, so
            // chained products of large matrices come near the register limit.
            if (r.columns != columns || !NewTemp(out, 4, columns))
                return Fail("a matrix product");
            for (uint32_t j = 0; j < columns; j++) {
                const uint32_t dst = DstToken(kTemp, out->num + j, Mask(rows));
                for (uint32_t c = 0; c < l.columns; c++) {
                    Operand column = l;
                    column.num = l.num + c;
                    column.columns = 0;
                    Operand part = r;
                    part.num = r.num + j;
                    part.columns = 0;
                    part.swizzle = Replicate(r.swizzle, c);
                    // The accumulator is the destination column itself, read back with the
                    // identity swizzle after the first product has been written to it.
                    Operand acc;
                    acc.num = out->num + j;
                    if (c == 0)
                        Emit(kOpMul, dst, {column, part});
                    else
                        Emit(kOpMad, dst, {column, part, acc});
                }
            }
            out->columns = columns;
            return true;
        }
        // One side may be a scalar, which has no columns and is then reused for each column,
        // replicated by Broadcast. Subtraction negates the right side instead of needing an
        // operation of its own.
        if ((l.columns || r.columns) && (op == EOpMatrixTimesScalar || op == EOpAdd || op == EOpSub)) {
            // Column by column (a scalar with each).
            const uint32_t columns = std::max(l.columns, r.columns);
            const uint32_t rows = uint32_t(type.getMatrixRows());
            if ((l.columns && r.columns && l.columns != r.columns) || !NewTemp(out, 4, columns))
                return Fail("matrix arithmetic");
            for (uint32_t j = 0; j < columns; j++) {
                Operand a = l, b = r;
                if (a.columns)
                    a.num += j, a.columns = 0;
                if (b.columns)
                    b.num += j, b.columns = 0;
                if (op == EOpSub)
                    b.negate = !b.negate;
                Emit(op == EOpMatrixTimesScalar ? kOpMul : kOpAdd, DstToken(kTemp, out->num + j, Mask(rows)),
                     {Broadcast(a), Broadcast(b)});
            }
            out->columns = columns;
            return true;
        }
        // Other combinations with a matrix, division among them, stop here and do not fall into
        // the vector cases, which would treat just the first column.
        if (l.columns || r.columns)
            return Fail("matrix arithmetic");
        (void)lt;
        (void)rt;
        Operand t;
        switch (op) {
        case EOpAdd: return Op(kOpAdd, size, {l, r}, out);
        case EOpSub: return Op(kOpAdd, size, {l, Negated(r)}, out);
        case EOpMul:
        case EOpVectorTimesScalar:
            if (!Op(kOpMul, size, {l, r}, &t))
                return false;
            // The product of two integers stays one.
            *out = t;
            return true;
        case EOpDiv: {
            Operand rr = r;
            if (rr.size == 1 && size > 1)
                rr = Broadcast(rr), rr.size = size;
            return Divide(l, rr, size, integer, out);
        }
        case EOpMod: {
            // a - b trunc(a / b), integers only
            if (!integer)
                return Fail("a remainder of floats");
            Operand rr = r, q, p;
            if (rr.size == 1 && size > 1)
                rr = Broadcast(rr), rr.size = size;
            // For -7 % 3 the quotient is -2, the product -6 and the remainder -1: the sign follows
            // the left side, unlike the mod() function in Builtin.
            return Divide(l, rr, size, true, &q) && Op(kOpMul, size, {q, r}, &p) &&
                   Op(kOpAdd, size, {l, Negated(p)}, out);
        }
        case EOpLessThan: {
            // The strict comparisons are the complement of the non-strict one with the same
            // operands, and the non-strict ones swap operands as needed, so GreaterEqual is the
            // single primitive.
            Operand ge;
            return GreaterEqual(l, r, size, &ge) && Not(ge, out);
        }
        case EOpGreaterThan: {
            Operand ge;
            return GreaterEqual(r, l, size, &ge) && Not(ge, out);
        }
        case EOpLessThanEqual: return GreaterEqual(r, l, size, out);
        case EOpGreaterThanEqual: return GreaterEqual(l, r, size, out);
        case EOpEqual:
        case EOpNotEqual: {
            // Every component equal: the product of both orders' tests.
            const uint32_t n = l.size;
            Operand each;
            if (!Scoped(&each, [&] {
                    Operand a, b2;
                    return GreaterEqual(l, r, n, &a) && GreaterEqual(r, l, n, &b2) && Op(kOpMul, n, {a, b2}, &each);
                }))
                return false;
            // Starts from the first component's test and multiplies the others in. The result is
            // 1.0 if no component differed; a single 0.0 makes it 0.0.
            Operand eq = each;
            eq.size = 1;
            eq.swizzle = Replicate(each.swizzle, 0);
            for (uint32_t c = 1; c < n; c++) {
                Operand part = each;
                part.size = 1;
                part.swizzle = Replicate(each.swizzle, c);
                if (!Op(kOpMul, 1, {eq, part}, &eq))
                    return false;
            }
            if (op == EOpEqual) {
                *out = eq;
                return true;
            }
            return Not(eq, out);
        }
        case EOpLogicalXor: {
            Operand d;
            // The difference of two values that are 0.0 or 1.0 is -1, 0 or 1, and its square is 1
            // exactly where they differ.
            return Op(kOpAdd, 1, {l, Negated(r)}, &d) && Op(kOpMul, 1, {d, d}, out);
        }
        default: return Fail("an unsupported binary operation");
        }
    }

    // A call of a function of the shader: its body inlined with each
    // parameter bound to its argument.
    bool Call(TIntermAggregate *a, Operand *out)
    {
        // The name includes the parameter types, matching how Run filled the table.
        auto it = functions_.find(a->getName().c_str());
        if (it == functions_.end())
            return Fail("a call of an undefined function");
        // Inlining a recursive function would not end by itself; the depth limit stops it. The
        // code size is checked too, since nested calls can multiply the code.
        if (calls_.size() == kMaxCallDepth || code_.size() > kMaxCodeWords)
            return Fail("calls nested too deep");
        TIntermAggregate *f = it->second;
        TIntermAggregate *params = nullptr;
        for (TIntermNode *n : f->getSequence())
            if (TIntermAggregate *p = n->getAsAggregate(); p && p->getOp() == EOpParameters)
                params = p;
        const TIntermSequence &args = a->getSequence();
        if ((params ? params->getSequence().size() : 0) != args.size())
            return Fail("a call");
        // The names bound before the call; whatever local appears beyond them belongs to the
        // function and is dropped at the end.
        std::set<std::string> outer;
        for (const auto &[name, v] : vars_)
            outer.insert(name);
        // Arguments first, all of them, then the bindings.
        std::vector<std::pair<TIntermSymbol *, Operand>> bound;
        std::vector<std::pair<TIntermSymbol *, double>> known;
        std::vector<std::pair<TIntermSymbol *, TIntermSymbol *>> copied; // out parameters and their variables
        for (size_t i = 0; i < args.size(); i++) {
            TIntermSymbol *p = params->getSequence()[i]->getAsSymbolNode();
            TIntermTyped *arg = args[i]->getAsTyped();
            if (!p || !arg)
                return Fail("a call");
            const TStorageQualifier q = p->getQualifier().storage;
            if (q == EvqOut || q == EvqInOut) {
                // An out argument has to be a plain variable, so that its new value can be bound
                // by symbol after the body has run. An inout one is also evaluated below and
                // passed in; an out one starts unbound.
                TIntermSymbol *target = arg->getAsSymbolNode();
                if (!target)
                    return Fail("an out argument other than a variable");
                copied.push_back({p, target});
                if (q == EvqOut)
                    continue; // nothing goes in
            } else if (q != EvqIn && q != EvqConstReadOnly && q != EvqTemporary) {
                return Fail("a parameter of an unsupported kind");
            }
            if (p->getType().isStruct()) {
                // A struct goes in member by member.
                if (q == EvqInOut || !AssignStruct(p, arg))
                    return Fail("a struct argument");
                continue;
            }
            double k;
            // A constant argument stays known inside the function, so a loop bounded by a
            // parameter unrolls when the call passes a literal or a known counter.
            if (Known(arg, &k) && SizeOf(p->getType()) == 1) {
                known.push_back({p, k});
                continue;
            }
            Operand v;
            if (!Value(arg, &v))
                return false;
            bound.push_back({p, v});
        }
        // Binding starts after the loop over the arguments has ended, so an argument that itself
        // calls the function does not disturb parameters already bound for this call.
        for (auto &[p, k] : known)
            if (!Bind(p, Scalar(k), 1, &k))
                return false;
        for (auto &[p, v] : bound)
            if (!Bind(p, v, Mask(SizeOf(p->getType())), nullptr))
                return false;
        // Named by call depth, so a nested call has a different result name from the call around
        // it.
        const std::string result = "@" + std::to_string(calls_.size());
        calls_.push_back(result);
        // The jump state, loop count and condition base belong to the function being inlined.
        // Without saving them a return in it would stop the caller, and a caller's run-time if
        // would make that return look conditional.
        const Flow flow = flow_;
        flow_ = Flow::Next;
        const uint32_t loops = loops_;
        const size_t base = callBase_;
        loops_ = 0;
        callBase_ = conditions_.size();
        returnGuards_.push_back(0);
        FunctionBody(Body(f));
        returnGuards_.pop_back();
        loops_ = loops;
        callBase_ = base;
        flow_ = flow;
        calls_.pop_back();
        // The out parameters' values to their variables.
        for (auto &[p, target] : copied) {
            Operand v;
            // Read while the parameters are still bound. A parameter no statement wrote has no
            // binding, and the call is refused.
            if (!failed_.empty() || !Read(Key(p), SizeOf(p->getType()), &v))
                return Fail("an out parameter the function does not write");
            if (!Bind(target, v, Mask(SizeOf(target->getType())), nullptr))
                return false;
            // The variable may have received its first value from this call. Without this entry
            // the cleanup below would take it for one of the function's locals and erase it.
            outer.insert(Key(target));
        }
        // The function's parameters and locals end with it.
        for (auto it2 = vars_.begin(); it2 != vars_.end();)
            it2 = it2->first[0] == '#' && !outer.count(it2->first) ? vars_.erase(it2) : std::next(it2);
        if (!failed_.empty())
            return false;
        if (a->getType().getBasicType() == EbtVoid) {
            *out = Scalar(0);
            return true;
        }
        if (!Read(result, SizeOf(a->getType()), out))
            return Fail("a function that returns no value");
        // The value stays held by this statement only.
        if (out->type == kTemp)
            held_.push_back(out->num);
        // Dropped so that a later call at the same depth can't pick up this value when its own
        // function binds none.
        vars_.erase(result);
        return true;
    }

    // The scalar constructors are included: float(v) of a vector goes through Construct, which
    // takes its first component.
    static bool IsVectorConstructor(TOperator op)
    {
        switch (op) {
        case EOpConstructFloat:
        case EOpConstructVec2:
        case EOpConstructVec3:
        case EOpConstructVec4:
        case EOpConstructInt:
        case EOpConstructIVec2:
        case EOpConstructIVec3:
        case EOpConstructIVec4:
        case EOpConstructUint:
        case EOpConstructUVec2:
        case EOpConstructUVec3:
        case EOpConstructUVec4:
        case EOpConstructBool:
        case EOpConstructBVec2:
        case EOpConstructBVec3:
        case EOpConstructBVec4: return true;
        default: return false;
        }
    }

    // A vector from its arguments' components in order, each argument
    // written into the result before the next is computed.
    bool Construct(TIntermAggregate *a, uint32_t size, Operand *out)
    {
        // The result register is taken first and each argument released after it is copied, so
        // many arguments do not add up to many registers.
        if (!NewTemp(out, size))
            return false;
        uint32_t at = 0;
        for (TIntermNode *n : a->getSequence()) {
            TIntermTyped *t = n->getAsTyped();
            Operand arg;
            const size_t mark = held_.size();
            if (!t || !Value(t, &arg))
                return Fail("an argument");
            if (arg.columns)
                return Fail("a matrix in a constructor");
            // Surplus components are dropped: a vec3 made from a four-component value takes three.
            // Once the result is full the loop ends.
            const uint32_t take = std::min(arg.size, size - at);
            if (take == 0)
                break;
            // Components at..at+take-1 from the argument's first ones.
            uint32_t swizzle = 0;
            // Shifts the argument's components to the lanes they fill. For a second two-component
            // argument at = 2, so lanes 2 and 3 read components 0 and 1, under the write mask
            // binary 1100. Lanes below at are masked off and get an arbitrary selector.
            for (uint32_t i = 0; i < 4; i++) {
                const uint32_t from = i < at ? 0 : std::min(i - at, arg.size - 1);
                swizzle |= (arg.swizzle >> (2 * from) & 3) << (2 * i);
            }
            Operand src = arg;
            src.swizzle = swizzle;
            Emit(kOpMov, DstToken(kTemp, out->num, Mask(at + take) & ~Mask(at)), {src});
            held_.resize(mark);
            at += take;
        }
        if (size == 1)
            out->swizzle = 0;
        return true;
    }

    // A matrix from a matrix (its upper-left part, the identity's elements
    // where the source has none), from a scalar (on the diagonal, zeros
    // elsewhere) or from components filled in column by column.
    bool ConstructMatrix(TIntermAggregate *a, Operand *out)
    {
        const uint32_t columns = uint32_t(a->getType().getMatrixCols());
        const uint32_t rows = uint32_t(a->getType().getMatrixRows());
        const TIntermSequence &args = a->getSequence();
        TIntermTyped *only = args.size() == 1 ? args[0]->getAsTyped() : nullptr;
        if (only && only->getType().isMatrix()) {
            const uint32_t fromColumns = uint32_t(only->getType().getMatrixCols());
            const uint32_t fromRows = uint32_t(only->getType().getMatrixRows());
            // Taking the upper-left part emits nothing: the result is the source's registers with
            // fewer columns. Unwanted rows remain in them and are left out by the row masks or
            // sizes where the columns are used.
            if (fromColumns >= columns && fromRows >= rows) {
                if (!Value(only, out))
                    return false;
                out->columns = columns;
                return true;
            }
            Operand m;
            if (!Value(only, &m) || !NewTemp(out, 4, columns))
                return false;
            for (uint32_t c = 0; c < columns; c++) {
                float identity[4] = {};
                identity[c] = 1;
                // The identity's column goes in first and the source's part over it. For a 4x4
                // made from a 3x3, column 0 starts as (1, 0, 0, 0) and then receives three
                // components; column 3 stays (0, 0, 0, 1).
                if (c >= fromColumns || rows > fromRows)
                    Emit(kOpMov, DstToken(kTemp, out->num + c, Mask(rows)), {LiteralVector(identity, 4)});
                if (c < fromColumns) {
                    Operand column = m;
                    column.num = m.num + c;
                    column.columns = 0;
                    Emit(kOpMov, DstToken(kTemp, out->num + c, Mask(std::min(rows, fromRows))), {column});
                }
            }
            out->columns = columns;
            return true;
        }
        if (only && !only->getType().isVector() && !only->getType().isArray() && !only->getType().isStruct()) {
            Operand x;
            if (!Value(only, &x) || !NewTemp(out, 4, columns))
                return false;
            for (uint32_t c = 0; c < columns; c++) {
                Emit(kOpMov, DstToken(kTemp, out->num + c, Mask(rows)), {Scalar(0)});
                // With more columns than rows the last columns have no diagonal element and stay
                // zero.
                if (c < rows)
                    Emit(kOpMov, DstToken(kTemp, out->num + c, 1u << c), {Broadcast(x)});
            }
            out->columns = columns;
            return true;
        }
        if (!NewTemp(out, 4, columns))
            return false;
        uint32_t at = 0;
        for (TIntermNode *n : args) {
            TIntermTyped *t = n->getAsTyped();
            Operand arg;
            const size_t mark = held_.size();
            if (!t || !Value(t, &arg))
                return Fail("an argument");
            if (arg.columns)
                return Fail("a matrix among other arguments of a matrix constructor");
            // Element at goes to column at / rows and lane at % rows: with three rows, element 5
            // is the third lane of column 1. An argument may run over a column boundary, hence one
            // move per component.
            for (uint32_t i = 0; i < arg.size && at < columns * rows; i++, at++) {
                Operand part = arg;
                part.swizzle = Replicate(arg.swizzle, i);
                Emit(kOpMov, DstToken(kTemp, out->num + at / rows, 1u << (at % rows)), {part});
            }
            held_.resize(mark);
        }
        out->columns = columns;
        return true;
    }

    bool Aggregate(TIntermAggregate *a, Operand *out)
    {
        const TOperator op = a->getOp();
        if (op == EOpFunctionCall)
            return Call(a, out);
        const uint32_t size = SizeOf(a->getType());
        // Tested before the general path, which would lower the lookup as an ordinary texld
        // without the comparison.
        if ((op == EOpTexture || op == EOpTextureProj) && !a->getSequence().empty() &&
            a->getSequence()[0]->getAsTyped() && a->getSequence()[0]->getAsTyped()->getType().getSampler().shadow)
            return ShadowLookup(a, size, out);
        // Relies on the matrix constructors lying next to each other in the operator enumeration.
        if (op >= EOpConstructMat2x2 && op <= EOpConstructMat4x4)
            return ConstructMatrix(a, out);
        if (IsVectorConstructor(op)) {
            TIntermTyped *only = a->getSequence().size() == 1 ? a->getSequence()[0]->getAsTyped() : nullptr;
            // A single one-component argument is replicated by Builtin; others fill the vector in
            // order. Both must be told apart here, as Construct would stop after the first
            // component.
            if (!only || SizeOf(only->getType()) != 1)
                return Construct(a, size, out);
        }
        std::vector<Operand> args;
        for (TIntermNode *n : a->getSequence()) {
            TIntermTyped *t = n->getAsTyped();
            Operand o;
            if (!t || !Value(t, &o))
                return Fail("an argument");
            args.push_back(o);
        }
        return Builtin(op, args, size, out);
    }

    // A depth-compared lookup of a one- or two-dimensional shadow sampler:
    // the coordinate's first components address the texel and its third
    // is the reference the texture unit compares each texel's depth with
    // (the unit's compare function and fail value); the projective forms
    // divide all three by the last component first.
    bool ShadowLookup(TIntermAggregate *a, uint32_t size, Operand *out)
    {
        const TSampler &sampler = a->getSequence()[0]->getAsTyped()->getType().getSampler();
        if ((sampler.dim != Esd1D && sampler.dim != Esd2D) || sampler.arrayed)
            return Fail("a shadow lookup of other than a one- or two-dimensional texture");
        if (stage_ != 2 || a->getSequence().size() != 2)
            return Fail("a shadow lookup");
        Operand s, coord;
        TIntermTyped *c = a->getSequence()[1]->getAsTyped();
        if (!Value(a->getSequence()[0]->getAsTyped(), &s) || s.type != kSampler || !c || !Value(c, &coord))
            return Fail("a shadow lookup");
        const bool projective = a->getOp() == EOpTextureProj;
        // Three components with the reference in the third, or four when the last is the divisor.
        if (coord.size != (projective ? 4u : 3u))
            return Fail("a shadow lookup's coordinate");
        const size_t mark = held_.size();
        if (projective) {
            // One register serves both steps: its w takes the reciprocal, then the first three
            // lanes the products. For (2, 4, 6, 2) the w is 0.5 and the coordinate (1, 2, 3). The
            // reference is scaled along, as it is the third of these.
            Operand q;
            if (!NewTemp(&q, 4))
                return false;
            Operand w = coord;
            w.swizzle = Replicate(coord.swizzle, 3);
            Emit(kOpRcp, DstToken(kTemp, q.num, 0x8), {w});
            Operand inverse = q;
            inverse.swizzle = Replicate(kIdentity, 3);
            Emit(kOpMul, DstToken(kTemp, q.num, 0x7), {coord, inverse});
            coord = q;
            coord.size = 3;
        }
        Operand reference = coord;
        reference.swizzle = Replicate(coord.swizzle, 2);
        if (!NewTemp(out, 4))
            return false;
        // The operands: coordinate, the resource (the slot's texture
        // register), the sampler and the reference.
        Operand resource;
        // The lookup names the slot twice, once as a texture-type register and once as the
        // sampler, with the same number.
        resource.type = kTexture;
        resource.num = s.num;
        Emit(kOpTexCompare, DstToken(kTemp, out->num, 0xF), {coord, resource, s, reference});
        // The result's register stays held; the coordinate's is free again.
        const uint32_t result = out->num;
        held_.resize(mark);
        held_.push_back(result);
        out->size = size;
        return true;
    }

    // A vertex-stage lookup: the stage has no neighbours to take a level
    // from, so it samples level 0 (or the level given) through texldl, the
    // level in the coordinate's w; the projective forms divide the
    // coordinate by its last component first.
    bool VertexLookup(TOperator op, const std::vector<Operand> &args, Operand *out)
    {
        const bool lod = op == EOpTextureLod || op == EOpTextureProjLod;
        const bool projective = op == EOpTextureProj || op == EOpTextureProjLod;
        if (args.size() != (lod ? 3u : 2u) || args[0].type != kSampler || (lod && args[2].size != 1))
            return Fail("a texture lookup");
        const Operand &coord = args[1];
        const size_t mark = held_.size();
        Operand c;
        if (!NewTemp(&c, 4))
            return false;
        // For a projective form the last component is the divisor and not part of the coordinate:
        // three components leave two, four leave three.
        const uint32_t n = projective ? coord.size - 1 : std::min(coord.size, 3u);
        Operand zero = Scalar(0.0);
        zero.swizzle = Replicate(zero.swizzle, 0);
        // Lanes the coordinate does not fill are zeroed first, so no leftover value of the
        // register reaches the lookup.
        if (n < 3)
            Emit(kOpMov, DstToken(kTemp, c.num, 0x7), {zero});
        if (projective) {
            Operand q = coord;
            q.swizzle = Replicate(coord.swizzle, coord.size - 1);
            // The w lane is borrowed for the reciprocal. The level must therefore be written after
            // the multiplication; the other way round it would be overwritten and used as a
            // factor.
            Emit(kOpRcp, DstToken(kTemp, c.num, 0x8), {q});
            Operand inverse = c;
            inverse.swizzle = Replicate(kIdentity, 3);
            Emit(kOpMul, DstToken(kTemp, c.num, Mask(n)), {coord, inverse});
        } else {
            Emit(kOpMov, DstToken(kTemp, c.num, Mask(n)), {coord});
        }
        Operand level = lod ? args[2] : zero;
        level.swizzle = Replicate(level.swizzle, 0);
        Emit(kOpMov, DstToken(kTemp, c.num, 0x8), {level});
        if (!NewTemp(out, 4))
            return false;
        // The sampler's swizzle is the result's.
        Operand sampler = args[0];
        // Symbol gives a sampler the swizzle of a scalar, which would spread the texel's first
        // component over the whole result.
        sampler.swizzle = kIdentity;
        Emit(kOpTexldl, DstToken(kTemp, out->num, 0xF), {c, sampler});
        const uint32_t result = out->num;
        held_.resize(mark);
        held_.push_back(result);
        return true;
    }

    bool Builtin(TOperator op, const std::vector<Operand> &args, uint32_t size, Operand *out)
    {
        // True for the right count, otherwise the stage fails and the value is false, so it can
        // head a chain of && before the arguments are touched.
        const auto arity = [&](size_t n) { return args.size() == n || Fail("a call of the wrong arity"); };
        switch (op) {
        case EOpConstructFloat:
        case EOpConstructVec2:
        case EOpConstructVec3:
        case EOpConstructVec4:
        case EOpConstructInt:
        case EOpConstructIVec2:
        case EOpConstructIVec3:
        case EOpConstructIVec4:
        case EOpConstructUint:
        case EOpConstructUVec2:
        case EOpConstructUVec3:
        case EOpConstructUVec4:
        case EOpConstructBool:
        case EOpConstructBVec2:
        case EOpConstructBVec3:
        case EOpConstructBVec4: {
            // One scalar replicated (the other forms are built by Construct).
            if (args.size() != 1 || args[0].size != 1)
                return Fail("a constructor");
            return Op(kOpMov, size, {args[0]}, out);
        }
        case EOpDot: {
            if (!arity(2))
                return false;
            // Three and four components have an instruction. Two are multiplied and their products
            // added; a single one is just a product.
            if (args[0].size >= 3) {
                if (!NewTemp(out, 1))
                    return false;
                Emit(args[0].size == 4 ? kOpDp4 : kOpDp3, DstToken(kTemp, out->num, 1), {args[0], args[1]});
                out->swizzle = 0;
                return true;
            }
            Operand p;
            if (!Op(kOpMul, args[0].size, {args[0], args[1]}, &p))
                return false;
            if (args[0].size == 1) {
                *out = p;
                return true;
            }
            Operand x = p, y = p;
            x.size = y.size = 1;
            x.swizzle = Replicate(p.swizzle, 0);
            y.swizzle = Replicate(p.swizzle, 1);
            return Op(kOpAdd, 1, {x, y}, out);
        }
        case EOpMin:
        case EOpMax:
            return arity(2) && Op(op == EOpMin ? kOpMin : kOpMax, size, {args[0], args[1]}, out);
        case EOpClamp: {
            // The lower bound first, then the upper: if the bounds are crossed, the upper one
            // wins.
            Operand m;
            return arity(3) && Op(kOpMax, size, {args[0], args[1]}, &m) && Op(kOpMin, size, {m, args[2]}, out);
        }
        case EOpMix:
            // x + a (y - x)
            return arity(3) && Scoped(out, [&] {
                       // For x = 2, y = 6 and a = 0.25 the difference is 4 and the result 3. A
                       // scalar a is replicated by Op.
                       Operand d;
                       return Op(kOpAdd, size, {args[1], Negated(args[0])}, &d) &&
                              Op(kOpMad, size, {args[2], d, args[0]}, out);
                   });
        case EOpStep:
            // The arguments change places: step(edge, x) is 1.0 where x >= edge.
            return arity(2) && GreaterEqual(args[1], args[0], size, out);
        case EOpAbs:
            return arity(1) && Op(kOpAbs, size, {args[0]}, out);
        case EOpFract:
            return arity(1) && Op(kOpFrc, size, {args[0]}, out);
        case EOpFloor:
            return arity(1) && Floor(args[0], out);
        case EOpSqrt: {
            // The square root is the reciprocal of the reciprocal root: for 16, 0.25 and then 4.
            Operand r;
            return arity(1) && PerComponent(kOpRsq, args[0], &r) && PerComponent(kOpRcp, r, out);
        }
        case EOpInverseSqrt:
            return arity(1) && PerComponent(kOpRsq, args[0], out);
        case EOpExp2:
            return arity(1) && PerComponent(kOpExp, args[0], out);
        case EOpLog2:
            return arity(1) && PerComponent(kOpLog, args[0], out);
        case EOpPow: {
            if (!arity(2) || !NewTemp(out, size))
                return false;
            // pow works on scalars, so one instruction per component; a scalar base or exponent is
            // read from its single component each time.
            for (uint32_t c = 0; c < size; c++) {
                Operand x = args[0], y = args[1];
                x.swizzle = Replicate(x.swizzle, x.size == 1 ? 0 : c);
                y.swizzle = Replicate(y.swizzle, y.size == 1 ? 0 : c);
                Emit(kOpPow, DstToken(kTemp, out->num, 1u << c), {x, y});
            }
            if (size == 1)
                out->swizzle = 0;
            return true;
        }
        case EOpMod: {
            // x - y floor(x / y)
            Operand q, f, p;
            return arity(2) && Divide(args[0], args[1], size, false, &q) && Floor(q, &f) &&
                   Op(kOpMul, size, {f, args[1]}, &p) && Op(kOpAdd, size, {args[0], Negated(p)}, out);
        }
        case EOpLength:
        case EOpDistance: {
            // A distance is the length of the difference; from here on both cases are the same.
            Operand v = args[0], d, r;
            if (op == EOpDistance && (!arity(2) || !Op(kOpAdd, args[0].size, {args[0], Negated(args[1])}, &v)))
                return false;
            if (v.size < 3) {
                Operand p;
                if (!Op(kOpMul, v.size, {v, v}, &p))
                    return false;
                // A single component is its own square sum, two need an addition, and three or
                // four use the dot instructions in the other branch.
                d = p;
                if (v.size == 2) {
                    Operand x = p, y = p;
                    x.size = y.size = 1;
                    x.swizzle = Replicate(p.swizzle, 0);
                    y.swizzle = Replicate(p.swizzle, 1);
                    if (!Op(kOpAdd, 1, {x, y}, &d))
                        return false;
                }
            } else {
                if (!NewTemp(&d, 1))
                    return false;
                Emit(v.size == 4 ? kOpDp4 : kOpDp3, DstToken(kTemp, d.num, 1), {v, v});
                d.swizzle = 0;
            }
            d.size = 1;
            // The root is formed as for sqrt, by two reciprocals, on the one component of d.
            return PerComponent(kOpRsq, d, &r) && PerComponent(kOpRcp, r, out);
        }
        case EOpLessThan:
        case EOpGreaterThan:
        case EOpLessThanEqual:
        case EOpGreaterThanEqual:
            // lessThan() and its kin, per component
            return arity(2) && Scoped(out, [&] {
                       Operand ge;
                       switch (op) {
                       case EOpLessThan: return GreaterEqual(args[0], args[1], size, &ge) && Not(ge, out);
                       case EOpGreaterThan: return GreaterEqual(args[1], args[0], size, &ge) && Not(ge, out);
                       case EOpLessThanEqual: return GreaterEqual(args[1], args[0], size, out);
                       default: return GreaterEqual(args[0], args[1], size, out);
                       }
                   });
        case EOpVectorEqual:
        case EOpVectorNotEqual:
            // equal() and notEqual(), per component
            return arity(2) && Scoped(out, [&] {
                       Operand a, b, eq;
                       if (!GreaterEqual(args[0], args[1], size, &a) || !GreaterEqual(args[1], args[0], size, &b))
                           return false;
                       if (op == EOpVectorEqual)
                           return Op(kOpMul, size, {a, b}, out);
                       return Op(kOpMul, size, {a, b}, &eq) && Not(eq, out);
                   });
        case EOpVectorLogicalNot:
            return arity(1) && Not(args[0], out);
        case EOpAny:
        case EOpAll: {
            // The components' largest (any) or product (all).
            if (!arity(1))
                return false;
            const Operand &v = args[0];
            Operand first = v;
            first.size = 1;
            first.swizzle = Replicate(v.swizzle, 0);
            // Nothing to combine for a single component; the loop below would not run and out
            // would name the argument's own register.
            if (v.size == 1)
                return Op(kOpMov, 1, {first}, out);
            return Scoped(out, [&] {
                Operand acc = first;
                for (uint32_t c = 1; c < v.size; c++) {
                    Operand part = v;
                    part.size = 1;
                    part.swizzle = Replicate(v.swizzle, c);
                    if (!Op(op == EOpAny ? kOpMax : kOpMul, 1, {acc, part}, &acc))
                        return false;
                }
                *out = acc;
                return true;
            });
        }
        case EOpCross:
            if (!arity(2) || !NewTemp(out, 3))
                return false;
            Emit(kOpCrs, DstToken(kTemp, out->num, 0x7), {args[0], args[1]});
            return true;
        case EOpNormalize:
            // The instruction works on three components, so other sizes are refused here.
            if (args.size() != 1 || args[0].size != 3 || !NewTemp(out, 3))
                return Fail("normalize of other than three components");
            Emit(kOpNrm, DstToken(kTemp, out->num, 0x7), {args[0]});
            return true;
        case EOpTexture:
        case EOpTextureProj:
        case EOpTextureLod:
        case EOpTextureProjLod:
            if (stage_ == 0)
                return VertexLookup(op, args, out);
            if (op == EOpTextureLod || op == EOpTextureProjLod)
                return Fail("a texture lookup at a given level in the fragment stage");
            {
            // texld takes the coordinate's first components; the projective
            // form divides them by its w, the coordinate's last component.
            if (stage_ != 2 || args.size() != 2 || args[0].type != kSampler)
                return Fail("a texture lookup");
            Operand coord = args[1];
            uint32_t control = 0;
            // texld divides by w, so the last component is copied into the w selector: a
            // three-component coordinate with swizzle 0xE4 becomes 0xA4, that is xyzz. With four
            // components the swizzle is unchanged.
            if (op == EOpTextureProj) {
                control = 1;
                coord.swizzle = (coord.swizzle & 0x3F) | (coord.swizzle >> (2 * (coord.size - 1)) & 3) << 6;
            }
            if (!NewTemp(out, 4))
                return false;
            // The projective flag sits at bit 16 and the operand count, 3, at bit 24. Written by
            // hand because Emit takes plain source operands and the flag belongs to the opcode
            // word.
            code_.push_back(kOpTexld | control << 16 | 3u << 24);
            code_.push_back(DstToken(kTemp, out->num, 0xF));
            code_.push_back(SrcToken(coord));
            code_.push_back(SrcToken(args[0]));
            return true;
            }
        default:
            return Fail("an unsupported call or constructor");
        }
    }

    // The outputs from their bindings.
    void WriteOutputs()
    {
        // One move per output, after everything else, so a value rewritten many times in the
        // shader reaches its register once. An output with no binding at the end of main is
        // skipped.
        for (const auto &[name, o] : outputs_) {
            Operand v;
            if (!Read(name, o.size, &v))
                continue;
            Emit(kOpMov, DstToken(o.type, o.num, Mask(o.size)), {Broadcast(v)});
        }
    }

    // 0 is the vertex stage and 2 the fragment stage; LowerStage lets no other value in.
    uint32_t stage_;
    const LinkedTables &tables_;
    // Keyed by the path as the tables spell it, such as s.a or a[0]; UniformMember handles the
    // elements without an entry.
    std::map<std::string, UniformPlace> uniforms_;
    // Attribute registers, varying indices and sampler slots. Attributes are filled in for the
    // vertex stage alone.
    std::map<std::string, uint32_t> inputs_, varyings_, samplers_;
    std::map<std::string, Output> outputs_;
    std::map<std::string, TIntermAggregate *> functions_;
    // vars_ is the current state of all variables. merged_ is scratch space for If and Guarded and
    // is emptied before either returns normally.
    Bindings vars_, merged_;
    std::vector<const Bindings *> kept_; // bindings an enclosing if/else still reads
    std::vector<uint32_t> held_;         // temporaries of the statements in progress
    std::vector<Operand> conditions_;    // of the enclosing branches run both ways
    std::vector<std::string> calls_;     // each inlined call's result binding
    std::vector<std::string> loopGuards_; // per loop: its guard's hidden variable (empty: none yet)
    std::vector<size_t> returnGuards_;     // per call: guards of run-time returns in force
    std::set<std::string> guardedKnown_, poisoned_; // known values a run-time break leaves unknown
    // Counts up for the whole stage, so no two loops share the name of a hidden guard.
    uint32_t guardCount_ = 0;
    // loops_ is the nesting depth within the current call, saved and zeroed by Call; passes_
    // counts unrolled passes over the whole stage.
    uint32_t loops_ = 0, passes_ = 0;
    size_t loopBase_ = 0, callBase_ = 0; // conditions in force where the loop or call began
    Flow flow_ = Flow::Next;
    std::vector<uint32_t> decls_, code_;
    std::vector<std::array<uint32_t, 4>> literals_;
    // Lanes used per literal register. Scalar fills registers below 4; LiteralVector reuses those
    // at 4 alone, since their contents are final.
    std::vector<uint32_t> literalFill_;
    // Set by PlaceBindings and constant afterwards, as operands already made contain register
    // numbers derived from it.
    uint32_t firstLiteral_ = 0;
    uint32_t colourInputs_ = 0;   // fragment colour inputs declared
    uint32_t texCoordInputs_ = 0; // fragment texture coordinate sets declared
    std::string failed_;
};

} // namespace

bool LowerStage(TIntermediate *tree, uint32_t stage, const LinkedTables &tables, std::vector<uint32_t> *tokens,
                std::string *reason)
{
    // Checked before a Lowerer is built, because the class treats stage numbers as 0 or 2 without
    // testing further.
    if (stage != 0 && stage != 2) {
        *reason = "no geometry stage is lowered";
        return false;
    }
    // A new object per stage, so no binding, literal or failure carries over from one stage to the
    // next. The tables need to live just until Run returns.
    Lowerer lowerer(stage, tables);
    return lowerer.Run(tree, tokens, reason);
}

} // namespace qxglsl
