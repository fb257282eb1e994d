// Lowering of a linked stage to shader-model 2.0 tokens. Every value lives
// in a register: uniforms in the constant registers of their kind-6 records
// (literals after them, by def), attributes in the input registers of kind
// 0, varyings in the texture-coordinate registers of their kind-1/4 index,
// samplers in the slots of kind 7, each intermediate result in a temporary
// of its own.
#include "lower.h"

#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace qxglsl {
namespace {

using namespace glslang;

// Register types of the token format.
enum : uint32_t {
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
enum : uint32_t {
    kOpMov = 1, kOpAdd = 2, kOpMad = 4, kOpMul = 5, kOpDp3 = 8, kOpDp4 = 9, kOpMin = 10, kOpMax = 11,
    kOpDcl = 31, kOpNrm = 36, kOpTexld = 66, kOpDef = 81,
};
constexpr uint32_t kIdentity = 0xE4;
constexpr uint32_t kMaxTemps = 12;

struct Operand {
    uint32_t type = kTemp, num = 0, swizzle = kIdentity;
    bool negate = false;
    uint32_t size = 4;    // components of the value
    uint32_t columns = 0; // matrices: registers
};

uint32_t RegisterBits(uint32_t type)
{
    return (type & 7) << 28 | (type & 0x18) << 8;
}
uint32_t DstToken(uint32_t type, uint32_t num, uint32_t mask)
{
    return 0x80000000u | RegisterBits(type) | num | (mask & 0xF) << 16;
}
uint32_t SrcToken(const Operand &o)
{
    return 0x80000000u | RegisterBits(o.type) | o.num | (o.swizzle & 0xFF) << 16 | (o.negate ? 1u : 0u) << 24;
}
uint32_t Replicate(uint32_t swizzle, uint32_t component)
{
    const uint32_t c = swizzle >> (2 * component) & 3;
    return c | c << 2 | c << 4 | c << 6;
}
uint32_t Mask(uint32_t size)
{
    return (1u << size) - 1;
}

class Lowerer {
public:
    Lowerer(uint32_t stage, const LinkedTables &tables) : stage_(stage), tables_(tables) {}

    bool Run(TIntermediate *tree, std::vector<uint32_t> *tokens, std::string *reason)
    {
        PlaceBindings();
        TIntermAggregate *root = tree->getTreeRoot() ? tree->getTreeRoot()->getAsAggregate() : nullptr;
        TIntermAggregate *main = nullptr;
        if (root)
            for (TIntermNode *n : root->getSequence())
                if (TIntermAggregate *f = n->getAsAggregate();
                    f && f->getOp() == EOpFunction && std::strncmp(f->getName().c_str(), "main(", 5) == 0)
                    main = f;
        if (!main)
            return Fail("no main function");
        for (TIntermNode *n : main->getSequence())
            if (TIntermAggregate *body = n->getAsAggregate(); body && body->getOp() == EOpSequence)
                for (TIntermNode *statement : body->getSequence())
                    if (!Statement(statement))
                        break;
        if (!failed_.empty()) {
            *reason = failed_;
            return false;
        }
        tokens->clear();
        tokens->push_back(stage_ == 0 ? 0xFFFE0200u : 0xFFFF0200u);
        tokens->insert(tokens->end(), decls_.begin(), decls_.end());
        tokens->insert(tokens->end(), defs_.begin(), defs_.end());
        tokens->insert(tokens->end(), code_.begin(), code_.end());
        tokens->push_back(0x0000FFFFu);
        return true;
    }

private:
    bool Fail(const std::string &why)
    {
        if (failed_.empty())
            failed_ = std::string(stage_ == 0 ? "vertex" : "fragment") + " stage: " + why;
        return false;
    }

    void PlaceBindings()
    {
        const auto *u = static_cast<const __GlslUniformBinding *>(tables_.Records(kGlslBindUniforms));
        for (uint32_t i = 0; i < tables_.Count(kGlslBindUniforms); i++)
            if (u[i].stage == stage_ && u[i].bufferIndex == 0 && !u[i].bindable) {
                uniforms_[u[i].name] = u[i].reg;
                if (u[i].bufferEnd > nextConst_)
                    nextConst_ = u[i].bufferEnd;
            }
        const auto *s = static_cast<const __GlslSamplerBinding *>(tables_.Records(kGlslBindSamplers));
        for (uint32_t i = 0; i < tables_.Count(kGlslBindSamplers); i++)
            if (stage_ == 2 && s[i].fragmentUsed && s[i].elementIndex == 0) {
                samplers_[s[i].name] = s[i].fragmentSlot;
                // dcl_2d (or cube) s#
                const uint32_t cls = s[i].typeCode == 28 ? 3u : s[i].typeCode == 27 ? 4u : 2u;
                Decl(0x80000000u | cls << 27, DstToken(kSampler, s[i].fragmentSlot, 0xF));
            }
        if (stage_ == 0) {
            const auto *a = static_cast<const __GlslAttribBinding *>(tables_.Records(kGlslBindAttributes));
            for (uint32_t i = 0; i < tables_.Count(kGlslBindAttributes); i++) {
                inputs_[a[i].name] = a[i].inputRegister;
                const uint32_t usage = a[i].attribClass == kGlslClassPosition ? 0u : 5u; // position, texcoord
                const uint32_t index = a[i].attribClass == kGlslClassPosition ? 0u : a[i].inputRegister;
                const uint32_t columns = a[i].typeCode == 14 ? 4 : a[i].typeCode == 13 ? 3 : a[i].typeCode == 12 ? 2 : 1;
                for (uint32_t k = 0; k < columns; k++)
                    Decl(0x80000000u | usage | (index + k) << 16, DstToken(kInput, a[i].inputRegister + k, 0xF));
            }
            const auto *v = static_cast<const __GlslVaryingBinding *>(tables_.Records(kGlslBindVertexOutputs));
            for (uint32_t i = 0; i < tables_.Count(kGlslBindVertexOutputs); i++)
                if (v[i].attribClass == kGlslClassGeneric)
                    varyings_[v[i].name] = v[i].index;
        } else {
            const auto *v = static_cast<const __GlslVaryingBinding *>(tables_.Records(kGlslBindFragmentInputs));
            for (uint32_t i = 0; i < tables_.Count(kGlslBindFragmentInputs); i++)
                if (v[i].attribClass == kGlslClassGeneric && v[i].index < 8) {
                    varyings_[v[i].name] = v[i].index;
                    Decl(0x80000000u, DstToken(kTexture, v[i].index, 0xF));
                }
        }
    }

    void Decl(uint32_t usage, uint32_t dst)
    {
        decls_.insert(decls_.end(), {kOpDcl | 2u << 24, usage, dst});
    }

    void Emit(uint32_t op, uint32_t dst, std::initializer_list<Operand> srcs)
    {
        code_.push_back(op | uint32_t(1 + srcs.size()) << 24);
        code_.push_back(dst);
        for (const Operand &s : srcs)
            code_.push_back(SrcToken(s));
    }

    bool NewTemp(Operand *o, uint32_t size)
    {
        if (nextTemp_ >= kMaxTemps)
            return Fail("too many temporary values");
        *o = Operand{};
        o->num = nextTemp_++;
        o->size = size;
        return true;
    }

    // A literal vector in a def'd constant register.
    Operand Literal(const float (&v)[4], uint32_t size)
    {
        Operand o;
        o.type = kConst;
        o.num = nextConst_++;
        o.size = size;
        uint32_t words[4];
        std::memcpy(words, v, sizeof words);
        defs_.insert(defs_.end(), {kOpDef | 5u << 24, DstToken(kConst, o.num, 0xF), words[0], words[1], words[2], words[3]});
        if (size == 1)
            o.swizzle = 0;
        return o;
    }

    // A scalar operand replicated to every component.
    static Operand Broadcast(Operand o)
    {
        if (o.size == 1)
            o.swizzle = Replicate(o.swizzle, 0);
        return o;
    }

    bool Statement(TIntermNode *node)
    {
        TIntermBinary *b = node->getAsBinaryNode();
        if (b && b->getOp() == EOpAssign)
            return Assign(b);
        if (TIntermAggregate *a = node->getAsAggregate(); a && a->getOp() == EOpSequence) {
            for (TIntermNode *n : a->getSequence())
                if (!Statement(n))
                    return false;
            return true;
        }
        return Fail("only assignments are lowered");
    }

    // The destination register of an assignment's left side.
    bool Destination(TIntermTyped *left, uint32_t *dst, uint32_t size)
    {
        uint32_t type = kTemp, num = 0;
        TIntermSymbol *sym = left->getAsSymbolNode();
        if (!sym)
            return Fail("assignment to something other than a variable");
        const std::string name = sym->getName().c_str();
        const TStorageQualifier q = sym->getQualifier().storage;
        if (name == "gl_Position") {
            type = kRastOut;
        } else if (name == "gl_FragColor") {
            type = kColorOut;
        } else if (name == "gl_FrontColor") {
            type = kAttrOut;
        } else if (q == EvqVaryingOut && varyings_.count(name)) {
            type = kTexCrdOut;
            num = varyings_[name];
        } else if (q == EvqTemporary) {
            auto it = locals_.find(sym->getId());
            if (it == locals_.end()) {
                Operand t;
                if (!NewTemp(&t, size))
                    return false;
                it = locals_.emplace(sym->getId(), t.num).first;
            }
            num = it->second;
        } else {
            return Fail("assignment to " + name);
        }
        *dst = DstToken(type, num, Mask(size));
        return true;
    }

    bool Assign(TIntermBinary *b)
    {
        const uint32_t size = uint32_t(std::max(1, b->getLeft()->getType().getVectorSize()));
        if (b->getLeft()->getType().isMatrix() || b->getLeft()->getType().isArray())
            return Fail("matrix or array assignment");
        uint32_t dst = 0;
        Operand value;
        if (!Value(b->getRight(), &value) || !Destination(b->getLeft(), &dst, size))
            return false;
        Emit(kOpMov, dst, {Broadcast(value)});
        return true;
    }

    bool Value(TIntermTyped *node, Operand *out)
    {
        const TType &type = node->getType();
        // Integers and bools live in the registers as floats (a bool as 0.0
        // or 1.0): the driver writes them so, and the conversions to float
        // leave them as they are.
        const TBasicType basic = type.getBasicType();
        if (basic != EbtFloat && basic != EbtSampler && basic != EbtInt && basic != EbtUint && basic != EbtBool)
            return Fail(std::string("a value of type ") + type.getCompleteString().c_str());
        if (TIntermSymbol *s = node->getAsSymbolNode())
            return Symbol(s, out);
        if (TIntermConstantUnion *c = node->getAsConstantUnion()) {
            float v[4] = {};
            const TConstUnionArray &values = c->getConstArray();
            const int n = values.size();
            if (n < 1 || n > 4)
                return Fail("a literal of more than four components");
            for (int i = 0; i < 4; i++) {
                const TConstUnion &k = values[i < n ? i : n - 1];
                v[i] = basic == EbtInt    ? float(k.getIConst())
                       : basic == EbtUint ? float(k.getUConst())
                       : basic == EbtBool ? (k.getBConst() ? 1.0f : 0.0f)
                                          : float(k.getDConst());
            }
            *out = Literal(v, uint32_t(n));
            return true;
        }
        if (TIntermUnary *u = node->getAsUnaryNode()) {
            if (u->getOp() == EOpConvIntToFloat || u->getOp() == EOpConvUintToFloat || u->getOp() == EOpConvBoolToFloat)
                return Value(u->getOperand(), out);
            if (u->getOp() != EOpNegative)
                return Fail("an unsupported unary operation");
            if (!Value(u->getOperand(), out))
                return false;
            out->negate = !out->negate;
            return true;
        }
        if (TIntermBinary *b = node->getAsBinaryNode())
            return Binary(b, out);
        if (TIntermAggregate *a = node->getAsAggregate())
            return Aggregate(a, out);
        return Fail("an unsupported expression");
    }

    bool Symbol(TIntermSymbol *s, Operand *out)
    {
        const std::string name = s->getName().c_str();
        const TType &t = s->getType();
        *out = Operand{};
        out->size = t.isMatrix() ? 4 : uint32_t(std::max(1, t.getVectorSize()));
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
            out->num = uniforms_[name];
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
        if (q == EvqTemporary) {
            auto it = locals_.find(s->getId());
            if (it == locals_.end())
                return Fail("a local read before it is written");
            out->num = it->second;
            return true;
        }
        return Fail("a read of " + name);
    }

    bool Binary(TIntermBinary *b, Operand *out)
    {
        const TOperator op = b->getOp();
        if (op == EOpVectorSwizzle) {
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
            for (uint32_t i = n; i < 4; i++)
                swizzle |= last << (2 * i);
            *out = base;
            out->swizzle = swizzle;
            out->size = n;
            out->columns = 0;
            return true;
        }
        if (op == EOpIndexDirect && b->getLeft()->getType().isVector() && b->getRight()->getAsConstantUnion()) {
            // One component of a vector.
            Operand base;
            if (!Value(b->getLeft(), &base))
                return false;
            *out = base;
            out->swizzle = Replicate(base.swizzle, uint32_t(b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst()) & 3);
            out->size = 1;
            out->columns = 0;
            return true;
        }
        if (op == EOpIndexDirect && b->getLeft()->getType().isMatrix()) {
            Operand m;
            if (!Value(b->getLeft(), &m) || !b->getRight()->getAsConstantUnion())
                return Fail("a matrix column");
            *out = m;
            out->num += uint32_t(b->getRight()->getAsConstantUnion()->getConstArray()[0].getIConst());
            out->columns = 0;
            return true;
        }
        Operand l, r;
        if (!Value(b->getLeft(), &l) || !Value(b->getRight(), &r))
            return false;
        const uint32_t size = uint32_t(std::max(1, b->getType().getVectorSize()));
        if (op == EOpMatrixTimesVector) {
            if (!l.columns)
                return Fail("a matrix product");
            if (!NewTemp(out, uint32_t(b->getType().getVectorSize())))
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
        uint32_t opcode = 0;
        switch (op) {
        case EOpAdd: opcode = kOpAdd; break;
        case EOpSub: opcode = kOpAdd; r.negate = !r.negate; break;
        case EOpMul:
        case EOpVectorTimesScalar: opcode = kOpMul; break;
        default: return Fail("an unsupported binary operation");
        }
        if (l.columns || r.columns)
            return Fail("matrix arithmetic");
        if (!NewTemp(out, size))
            return false;
        Emit(opcode, DstToken(kTemp, out->num, Mask(size)), {Broadcast(l), Broadcast(r)});
        return true;
    }

    bool Aggregate(TIntermAggregate *a, Operand *out)
    {
        const TOperator op = a->getOp();
        const uint32_t size = uint32_t(std::max(1, a->getType().getVectorSize()));
        std::vector<Operand> args;
        for (TIntermNode *n : a->getSequence()) {
            TIntermTyped *t = n->getAsTyped();
            Operand o;
            if (!t || !Value(t, &o))
                return Fail("an argument");
            args.push_back(o);
        }
        switch (op) {
        case EOpConstructFloat:
        case EOpConstructVec2:
        case EOpConstructVec3:
        case EOpConstructVec4: {
            if (args.size() == 1 && args[0].size == 1) {
                if (!NewTemp(out, size))
                    return false;
                Emit(kOpMov, DstToken(kTemp, out->num, Mask(size)), {Broadcast(args[0])});
                return true;
            }
            if (!NewTemp(out, size))
                return false;
            uint32_t at = 0;
            for (const Operand &arg : args) {
                if (arg.columns)
                    return Fail("a matrix in a constructor");
                const uint32_t take = std::min(arg.size, size - at);
                if (take == 0)
                    break;
                // Components at..at+take-1 from the argument's first ones.
                uint32_t swizzle = 0;
                for (uint32_t i = 0; i < 4; i++) {
                    const uint32_t from = i < at ? 0 : std::min(i - at, arg.size - 1);
                    swizzle |= (arg.swizzle >> (2 * from) & 3) << (2 * i);
                }
                Operand src = arg;
                src.swizzle = swizzle;
                Emit(kOpMov, DstToken(kTemp, out->num, Mask(at + take) & ~Mask(at)), {src});
                at += take;
            }
            return true;
        }
        case EOpDot:
            if (args.size() != 2 || args[0].size < 3)
                return Fail("a dot product of fewer than three components");
            if (!NewTemp(out, 1))
                return false;
            Emit(args[0].size == 4 ? kOpDp4 : kOpDp3, DstToken(kTemp, out->num, 1), {args[0], args[1]});
            out->swizzle = 0;
            return true;
        case EOpMin:
        case EOpMax:
            if (args.size() != 2 || !NewTemp(out, size))
                return Fail("min or max");
            Emit(op == EOpMin ? kOpMin : kOpMax, DstToken(kTemp, out->num, Mask(size)),
                 {Broadcast(args[0]), Broadcast(args[1])});
            return true;
        case EOpNormalize:
            if (args.size() != 1 || args[0].size != 3 || !NewTemp(out, 3))
                return Fail("normalize of other than three components");
            Emit(kOpNrm, DstToken(kTemp, out->num, 0x7), {args[0]});
            return true;
        case EOpTexture:
        case EOpTextureProj: {
            // texld takes the coordinate's first components; the projective
            // form divides them by its w, the coordinate's last component.
            if (stage_ != 2 || args.size() != 2 || args[0].type != kSampler)
                return Fail("a texture lookup");
            Operand coord = args[1];
            uint32_t control = 0;
            if (op == EOpTextureProj) {
                control = 1;
                coord.swizzle = (coord.swizzle & 0x3F) | (coord.swizzle >> (2 * (coord.size - 1)) & 3) << 6;
            }
            if (!NewTemp(out, 4))
                return false;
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

    uint32_t stage_;
    const LinkedTables &tables_;
    std::map<std::string, uint32_t> uniforms_, inputs_, varyings_, samplers_;
    std::map<long long, uint32_t> locals_;
    std::vector<uint32_t> decls_, defs_, code_;
    uint32_t nextTemp_ = 0, nextConst_ = 0;
    std::string failed_;
};

} // namespace

bool LowerStage(TIntermediate *tree, uint32_t stage, const LinkedTables &tables, std::vector<uint32_t> *tokens,
                std::string *reason)
{
    if (stage != 0 && stage != 2) {
        *reason = "no geometry stage is lowered";
        return false;
    }
    Lowerer lowerer(stage, tables);
    return lowerer.Run(tree, tokens, reason);
}

} // namespace qxglsl
