// What the JIT's compiler tests share: a heap, a context with its constant
// file, programs as jitGenerate makes them, compilers over assembled
// streams, and a four-lane evaluator of the IR ops that runs a block's
// statements and its DAG over a copy of the register context.
#pragma once

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include "compiler/testing/d3d9_asm.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "vsjit/block_dag.h"
#include "vsjit/code_buffer.h"
#include "vsjit/jit.h"
#include "vsjit/jit_compiler.h"
#include "vsjit/jit_runtime.h"

namespace jittest
{

// Every row lives after the block: the evaluators compare every register.
class AllLive final : public JitLiveOut
{
  public:
    bool IsLiveOut(uint32_t) const override { return true; }
};

// Temporaries are dead after the block, outputs live.
class OutputsLive final : public JitLiveOut
{
  public:
    bool IsLiveOut(uint32_t offset) const override { return offset >= 2048; }
};

class JitCompilerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        jitInitGlobals();
        ASSERT_EQ(jitCreateContext(&context_), kJitOk);
        // A generation creates the context's constant file.
        const uint32_t tokens[] = {0xFFFE0101u, 0x0000FFFFu};
        JitProgram *none = nullptr;
        jitGenerate(context_, &none, tokens, sizeof(tokens), kJitRunFull, nullptr);
        ASSERT_NE(context_->constFile, nullptr);
    }
    void TearDown() override
    {
        for (JitCompiler *c : compilers_)
            delete c;
        buffers_.clear();
        for (JitProgram *p : programs_)
            jitDestroyProgram(&p);
        jitDestroyContext(&context_);
        simwin32::FailHeapAllocations(0, 0);
        osDestroyHeap();
    }

    // A program record as jitGenerate makes it.
    JitProgram *NewProgram()
    {
        JitProgram *p = nullptr;
        EXPECT_EQ(osAllocMem(sizeof(JitProgram), osTag("DQx1"), reinterpret_cast<void **>(&p)), 0u);
        p->context = context_;
        EXPECT_EQ(osAllocMem(sizeof(ShaderIoInfo), osTag("DQx1"), reinterpret_cast<void **>(&p->io)), 0u);
        p->constFile = context_->constFile;
        void *raw = nullptr;
        EXPECT_EQ(osAllocMem(sizeof(JitRunRecord) + 15, osTag("DQx1"), &raw), 0u);
        p->run = reinterpret_cast<JitRunRecord *>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
        p->run->rawBlock = raw;
        p->run->outputCount = 8;
        programs_.push_back(p);
        return p;
    }

    // A compiler over an exact copy of the stream (so that ASan sees a read past it).
    JitCompiler *Compile(const std::vector<ULONG> &tokens, uint32_t variant = 0,
                         JitProgram *program = nullptr, uint32_t bytes = 0)
    {
        exact_.emplace_back(new uint32_t[tokens.size()]);
        std::memcpy(exact_.back().get(), tokens.data(), tokens.size() * 4);
        buffers_.emplace_back(new CodeBuffer);
        JitCompiler *c = new JitCompiler(exact_.back().get(), bytes ? bytes : uint32_t(tokens.size() * 4),
                                         program ? program : NewProgram(), variant, buffers_.back().get());
        compilers_.push_back(c);
        return c;
    }
    std::vector<uint32_t> Prepared(const JitCompiler *c) const
    {
        return std::vector<uint32_t>(c->work, c->work + c->preparedWords);
    }
    // Every instruction of a straight-line prepared stream, decoded.
    std::vector<DecodedInstruction> Decode(JitCompiler *c)
    {
        DecodedInstruction *records = nullptr;
        uint32_t count = 0;
        EXPECT_TRUE(jitDecodeRange(c, c->work + 1, c->PreparedEnd(), &records, &count));
        std::vector<DecodedInstruction> out(records, records + count);
        osFreeMem(records);
        return out;
    }
    uint32_t FloatBase() const
    {
        return uint32_t(reinterpret_cast<uintptr_t>(context_->constFile->floatBase));
    }

    JitContext *context_ = nullptr;
    std::vector<std::unique_ptr<CodeBuffer>> buffers_;
    std::vector<JitCompiler *> compilers_;
    std::vector<JitProgram *> programs_;
    std::vector<std::unique_ptr<uint32_t[]>> exact_;
};

// Four lanes of 32-bit words.
struct Lanes {
    uint32_t w[4] = {};
    float f(int i) const
    {
        float v;
        std::memcpy(&v, &w[i], 4);
        return v;
    }
    void set(int i, float v) { std::memcpy(&w[i], &v, 4); }
};

// The IR ops on four lanes, as the generated code computes them (the
// estimates of rcp and rsq exact, the helpers in double precision).
class IrEvaluator
{
  public:
    IrEvaluator(const JitContext *context, const JitConstFile *file, uint32_t version)
        : file_(file), version_(version)
    {
        std::memcpy(ctx_, context, sizeof(ctx_));
    }

    uint8_t *Context() { return ctx_; }
    float Row(uint32_t offset, int lane) const
    {
        float v;
        std::memcpy(&v, ctx_ + offset + 4 * lane, 4);
        return v;
    }
    std::string error;

    // Runs the statements in order.
    void RunStatements(const BlockDag *dag)
    {
        for (uint32_t i = 0; i < dag->statementCount; i++) {
            const JitStatement &s = dag->statements[i];
            Lanes r;
            if (s.op == kIrLoadAddr) {
                r = Read(s.src1, s.src1Kind);
                if (s.src2 > 65536) {
                    rel_[s.dest] = {s.src2, s.extra};
                } else {
                    Lanes index = r;
                    for (int lane = 0; lane < 4; lane++)
                        r.w[lane] = ReadContextWord(s.src2 + int32_t(index.w[lane]), lane);
                }
            } else if (s.op == kIrGetRelAddr) {
                const auto it = rel_.find(s.src1);
                if (it == rel_.end()) {
                    error = "getreladdr without loadaddr";
                    return;
                }
                r = Gather(Read(s.src1, s.src1Kind), it->second.address, it->second.swizzle, s.src2);
            } else {
                const Lanes a = Read(s.src1, s.src1Kind);
                const Lanes b = s.src2Kind ? Read(s.src2, s.src2Kind) : Lanes{};
                r = Apply(s.op, a, b);
            }
            Write(s.dest, s.destKind, r);
        }
    }

    // Evaluates the DAG below the live roots from the values before the
    // block and stores every live root's non-temporary destinations.
    void RunDag(BlockDag *dag)
    {
        std::map<const DagNode *, Lanes> value;
        std::vector<std::pair<DagNode *, bool>> stack;
        for (auto *n = dag->liveRoots.head; n; n = n->next)
            stack.push_back({n->value, false});
        while (!stack.empty() && error.empty()) {
            auto [node, visited] = stack.back();
            stack.pop_back();
            if (!node || value.count(node))
                continue;
            if (!visited) {
                stack.push_back({node, true});
                stack.push_back({node->left, false});
                if (node->op != kIrLoadAddr && node->op != kIrGetRelAddr)
                    stack.push_back({node->right, false});
                continue;
            }
            value[node] = Node(node, value);
        }
        std::vector<std::pair<uint32_t, Lanes>> stores;
        for (auto *n = dag->liveRoots.head; n; n = n->next)
            for (auto *d = n->value->destinations.head; d; d = d->next)
                if (!d->value->temporary)
                    stores.push_back({d->value->operand, value[n->value]});
        for (auto &[operand, v] : stores)
            Write(operand, kOperandDest, v);
    }

  private:
    struct Rel {
        uint32_t address, swizzle;
    };

    uint32_t ReadContextWord(uint32_t offset, int lane)
    {
        if (offset + 4 * lane + 4 > sizeof(ctx_)) {
            error = "context read out of range";
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, ctx_ + offset + 4 * lane, 4);
        return v;
    }
    Lanes Read(uint32_t operand, uint32_t kind)
    {
        Lanes r;
        switch (kind) {
        case kOperandSource:
        case kOperandRelative:
        case kOperandDest:
            if (operand <= 65536) {
                for (int lane = 0; lane < 4; lane++)
                    r.w[lane] = ReadContextWord(operand, lane);
            } else {
                std::memcpy(r.w, reinterpret_cast<const void *>(uintptr_t(operand)), 16);
            }
            break;
        case kOperandConstant:
            if (operand >= 1 && operand <= 4) {
                for (int lane = 0; lane < 4; lane++)
                    r.w[lane] = operand;
            } else {
                std::memcpy(r.w, reinterpret_cast<const void *>(uintptr_t(operand)), 16);
            }
            break;
        case kOperandTemporary: {
            const auto it = temps_.find(operand);
            if (it == temps_.end())
                error = "slot read before written";
            else
                r = it->second;
            break;
        }
        default:
            error = "operand kind " + std::to_string(kind);
            break;
        }
        return r;
    }
    void Write(uint32_t operand, uint32_t kind, const Lanes &v)
    {
        if (kind == kOperandTemporary) {
            temps_[operand] = v;
        } else if (kind == kOperandDest && operand + 16 <= sizeof(ctx_)) {
            std::memcpy(ctx_ + operand, v.w, 16);
        } else {
            error = "write outside the context";
        }
    }
    // Component 1-4 of the constant register the lane's index selects.
    Lanes Gather(const Lanes &index, uint32_t address, uint32_t swizzle, uint32_t component)
    {
        Lanes r;
        const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(file_->floatBase));
        for (int lane = 0; lane < 4; lane++) {
            const int32_t reg = int32_t((address - base) / 64) + int32_t(index.w[lane]) / 64;
            const uint32_t sel = (swizzle >> (2 * (component - 1))) & 3;
            if (reg < 0 || reg >= int32_t(kJitFloatConsts)) {
                error = "gather out of range";
                return r;
            }
            std::memcpy(&r.w[lane], file_->plainBase + 16 * reg + 4 * sel, 4);
        }
        return r;
    }
    Lanes Node(const DagNode *n, std::map<const DagNode *, Lanes> &value)
    {
        switch (n->op) {
        case kIrLoad:
            return Read(n->value, kOperandSource);
        case kIrLoadAbs:
            return Read(n->value, kOperandConstant);
        case kIrLink:
            return value[n->left];
        case kIrLoadAddr: {
            Lanes index = value[n->left];
            if (n->value > 65536)
                return index;
            Lanes r;
            for (int lane = 0; lane < 4; lane++)
                r.w[lane] = ReadContextWord(n->value + int32_t(index.w[lane]), lane);
            return r;
        }
        case kIrGetRelAddr: {
            const DagNode *address = BlockDag::SkipLinks(n->left);
            return Gather(value[n->left], address->value, address->swizzle, n->value);
        }
        case kIrNop:
        case kIrLoadClc:
            error = "leaf without a value";
            return {};
        default:
            return Apply(n->op, value[n->left], n->right ? value[n->right] : Lanes{});
        }
    }
    Lanes Apply(uint32_t op, const Lanes &a, const Lanes &b)
    {
        Lanes r;
        for (int i = 0; i < 4; i++) {
            const float x = a.f(i), y = b.f(i);
            auto mask = [&](bool t) { r.w[i] = t ? 0xFFFFFFFFu : 0; };
            switch (op) {
            case kIrAdd:
                r.set(i, x + y);
                break;
            case kIrAssign:
                r.w[i] = a.w[i];
                break;
            case kIrSub:
                r.set(i, x - y);
                break;
            case kIrMul:
                r.set(i, x * y);
                break;
            case kIrMax:
                r.set(i, x > y ? x : y);
                break;
            case kIrMin:
                r.set(i, x < y ? x : y);
                break;
            case kIrRcp:
                r.set(i, 1.0f / x);
                break;
            case kIrRsq:
                r.set(i, float(1.0 / std::sqrt(double(x))));
                break;
            case kIrXor:
                r.w[i] = a.w[i] ^ b.w[i];
                break;
            case kIrAnd:
                r.w[i] = a.w[i] & b.w[i];
                break;
            case kIrOr:
                r.w[i] = a.w[i] | b.w[i];
                break;
            case kIrPow:
                r.set(i, float(std::exp2(double(y) * std::log2(std::fabs(double(x))))));
                break;
            case kIrCmpGt:
                mask(x > y);
                break;
            case kIrCmpLt:
                mask(x < y);
                break;
            case kIrCmpGe:
                mask(x >= y);
                break;
            case kIrCmpNe:
                mask(x != y);
                break;
            case kIrCmpLe:
                mask(x <= y);
                break;
            case kIrCmpEq:
                mask(x == y);
                break;
            case kIrExppx:
                r.set(i, float(std::exp2(std::floor(double(x)))));
                break;
            case kIrExppz:
            case kIrExp:
                r.set(i, float(std::exp2(double(x))));
                break;
            case kIrLogpx:
                r.set(i, float(int32_t((a.w[i] >> 23) & 0xFF) - 127));
                break;
            case kIrLogpy:
                r.w[i] = (a.w[i] & 0x007FFFFF) | 0x3F800000;
                break;
            case kIrLogpz:
            case kIrLog:
                r.set(i, float(std::log2(std::fabs(double(x)))));
                break;
            case kIrFloor:
                r.set(i, std::floor(x));
                break;
            case kIrStoreAddr: {
                const float rounded = version_ >= 0xFFFE0200 ? std::nearbyint(x) : std::floor(x);
                r.w[i] = uint32_t(int32_t(rounded) * 64);
                break;
            }
            case kIrSin:
                r.set(i, float(std::sin(double(x))));
                break;
            case kIrCos:
                r.set(i, float(std::cos(double(x))));
                break;
            case kIrLitz:
                r.set(i, x <= 0 ? 0.0f : float(std::pow(double(x), double(y))));
                break;
            default:
                error = std::string("op ") + kIrOpInfo[op < kIrOpCount ? op : 0].name;
                break;
            }
        }
        return r;
    }

    alignas(16) uint8_t ctx_[sizeof(JitContext)];
    const JitConstFile *file_;
    uint32_t version_;
    std::map<uint32_t, Lanes> temps_;
    std::map<uint32_t, Rel> rel_;
};

} // namespace jittest
