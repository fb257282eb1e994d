// The fixed-function fragment stage on a current context: the generated
// streams against their assembled text, the constants it reads, and its
// cache of compiled shaders.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "compiler/core/const_table.h"
#include "compiler/core/decl.h"
#include "compiler/testing/d3d9_asm.h"
#include "sim/shader_unit.h"
#include "util/hash_table.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/shaders/ffps.h"
#include "hw/shaders/records.h"
#include "context/gl_enums.h"
#include "textures/objects.h"

namespace gl_ffps_test
{

// Every destination of the assembled stream gets partial precision.
std::vector<ULONG> Partial(std::vector<ULONG> t)
{
    // The walk starts at 1 to step over the version token and stops at the end token 0x0000FFFF.
    // In each instruction token the low 16 bits are the opcode and bits 24 to 27 the number of
    // tokens that follow.
    for (size_t i = 1; i < t.size() && t[i] != 0x0000FFFFu;) {
        const uint32_t op = t[i] & 0xFFFF;
        const uint32_t length = t[i] >> 24 & 15;
        // A dcl has its usage token before the destination, so its register is the second token
        // after the opcode; elsewhere it is the first.
        const size_t dst = op == glsh::kOpDcl ? i + 2 : i + 1;
        // An instruction without operands has no destination to mark, and the token after it
        // belongs to the next instruction.
        if (length && dst <= i + length)
            t[dst] |= 0x2u << 20;
        i += 1 + length;
    }
    return t;
}

class FfPs : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("FfPsGlWindow");
        // A fatal assertion inside a called function only returns from that function, so the
        // failure has to be asked for here, before gc_ is used. GoogleTest then skips the test
        // body, and hw_ stays null.
        if (HasFatalFailure())
            return;
        hw_ = __glHwContextOf(gc_);
    }
    // Undoes SetUp in reverse order: the window context goes first, then the driver it was opened
    // on.
    void TearDown() override
    {
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    // A reference to the live state, so a test that edits the key or the accumulation fields
    // changes what the next build or validation sees.
    __GlHwFragmentState &Fs() { return hw_->fragmentState; }
    // Calls the builder directly instead of going through validation, and copies the tokens, so a
    // test can change the key and build again without depending on the pointer the builder
    // returned.
    std::vector<ULONG> Stream()
    {
        uint32_t *first = nullptr, count = 0;
        EXPECT_TRUE(__glHwWriteFragmentShader(hw_, &first, &count));
        return std::vector<ULONG>(first, first + count);
    }

    // Borrowed from gc_ and not owned by the fixture.
    __GlHwContext *hw_ = nullptr;
};

TEST_F(FfPs, NoUnitPassesThePrimaryColour)
{
    Fs().key = {};
    // With no unit, colour sum or fog, v0 goes straight to oC0 without a temporary register in
    // between.
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("mov oC0, v0").end()));
}

TEST_F(FfPs, ModulateOnAnRgbTextureReadsThePrimaryColourInBothPasses)
{
    __GlFfFragmentKey &k = Fs().key;
    // Cleared first so that no field set up earlier can add instructions to the expected stream.
    k = {};
    k.stageControl = 2;  // unit 0: a 2D texture
    k.texCoordSizes = 2; // s and t
    k.units[0].colorCombiner = FfColourCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncReplace, kFfSrcPrevious, 0, 0);
    // Different functions for colour and alpha need two writes, one to r8.xyz and one to r8.w.
    // Both read v0 as the previous colour, because no unit comes before unit 0.
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")
                                    ("texld r0, t0, s0")("mul r8.xyz, r0.xyzx, v0.xyzx")("mov r8.w, v0.wwww")
                                    ("mov oC0, r8")
                                    .end()));
    // The same word for both: one combined pass; dot3 RGBA skips the alpha pass.
    k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncModulate, kFfSrcTexture, kFfSrcPrevious, 0);
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, v0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")
                                    ("texld r0, t0, s0")("mul r8, r0, v0")("mov oC0, r8")
                                    .end()));
}

TEST_F(FfPs, AccumulationShaders)
{
    // In this mode the stream is chosen by accumOp, so the test leaves the key alone.
    Fs().accumMode = 1;
    const char *ops[] = {"mad oC0, r1, c11.xxxx, r0", "mul oC0, r1, c11.xxxx", "mul oC0, r0, c11.xxxx",
                         "add oC0, r0, c11.xxxx", "mul_sat oC0, r0, c11.xxxx"};
    // Operations count from 1 and the array from 0. Operation 1, for example, is the mad that
    // scales r1 by c11.x and adds r0.
    for (uint32_t op = 1; op <= 5; op++) {
        Fs().accumOp = op;
        // Operations 3 to 5 compute from r0 only, yet the second texture is still declared and
        // sampled, so the five streams differ in a single instruction.
        EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, t0.xy")("dcl 0x0, t1.xy")("dcl 0x10000000, s0")(
                                        "dcl 0x10000000, s1")("texld r0, t0, s0")("texld r1, t1, s1")(ops[op - 1])
                                        .end()))
            << "op " << op;
    }
    // The plain copy needs one texture, so neither t1 nor s1 is declared.
    Fs().accumOp = 8;
    EXPECT_EQ(Stream(), Partial(D3D9Asm("ps_2_0")("dcl 0x0, t0.xy")("dcl 0x10000000, s0")("texld r0, t0, s0")(
                            "mov oC0, r0")
                            .end()));
    // Operation 6 gives a bare stream of version and end token. It has no destination, so Partial
    // is not needed.
    Fs().accumOp = 6;
    EXPECT_EQ(Stream(), D3D9Asm("ps_2_0").end());
    Fs().accumMode = 0;
}

TEST_F(FfPs, ConstantsOfTheStage)
{
    __GlHwFragmentState &fs = Fs();
    EXPECT_EQ(fs.pixelConstants[0][0], 0.5f);
    EXPECT_EQ(fs.pixelConstants[0][1], 1.0f);
    EXPECT_EQ(fs.pixelConstants[0][2], 0.03125f);
    EXPECT_EQ(fs.pixelConstants[0][3], 4.0f);
    // Bits 0 and 1 stand for c0 and c1, which have to be marked for their first upload.
    EXPECT_EQ(fs.pixelConstantDirty[0] & 3, 3u);
    // Every environment constant is marked at creation: still pending, or
    // (once a validation uploaded it) dirty in the constant array c2-c9.
    EXPECT_EQ((fs.envConstantDirty | fs.pixelConstantDirty[0] >> 2) & 0xFF, 0xFFu);

    // Density 0.75 squares to 0.5625, and the range 10 - 2 = 8 gives a scale of 1/8 and an end
    // term of 10/8 = 1.25. The linear factor is then 1.25 - z/8, which is 0.5 at z = 6.
    gc_->fog.density = 0.75f;
    gc_->fog.start = 2.0f;
    gc_->fog.end = 10.0f;
    __glHwUpdateFogConstants(gc_, &fs);
    float log2e;
    // Written as bits so that the exact comparisons below use one particular float and do not
    // depend on how a decimal literal is rounded.
    const uint32_t bits = 0x3FB8AA32;
    std::memcpy(&log2e, &bits, 4);
    // x holds the factor for squared exponential fog and z the one for plain exponential fog.
    // Multiplying by log2e turns a power of e into a power of 2. The product is formed in long
    // double and rounded to float once.
    EXPECT_EQ(fs.envConstants[9][0], -float(0.5625L * log2e));
    EXPECT_EQ(fs.envConstants[9][2], -float(0.75L * log2e));
    EXPECT_FLOAT_EQ(fs.envConstants[9][1], 10.0f / 8.0f);
    EXPECT_FLOAT_EQ(fs.envConstants[9][3], 1.0f / 8.0f);
    EXPECT_EQ(gc_->fog.scale, fs.envConstants[9][3]);
    // Equal start and end would divide by zero. The end term 1 and scale 0 expected here make the
    // linear factor 1 - 0 * z = 1 at any distance, which leaves the colour unfogged.
    gc_->fog.start = gc_->fog.end = 3.0f;
    __glHwUpdateFogConstants(gc_, &fs);
    EXPECT_EQ(fs.envConstants[9][1], 1.0f);
    EXPECT_EQ(fs.envConstants[9][3], 0.0f);

    // The clamp flag clamps environment colours.
    const float colour[4] = {2.0f, -1.0f, 0.5f, 1.0f};
    // The flag takes effect when the colour is set, not at upload: constant 3 is stored clamped,
    // while constant 4, set after the flag is cleared, keeps its 2.0.
    fs.key.stageControl |= kFfPsSaturate;
    __glHwSetEnvColour(&fs, 3, colour);
    EXPECT_EQ(std::vector<float>(fs.envConstants[3], fs.envConstants[3] + 4), (std::vector<float>{1, 0, 0.5f, 1}));
    fs.key.stageControl &= ~kFfPsSaturate;
    __glHwSetEnvColour(&fs, 4, colour);
    EXPECT_EQ(fs.envConstants[4][0], 2.0f);

    // Dirty registers only, then a full reload of all twelve.
    __glHwUploadFragmentConstants(hw_);
    EXPECT_EQ(fs.envConstantDirty, 0u);
    // The dirty bits pile up until someone clears them. They are cleared by hand here, otherwise
    // the exact check for bit 6 would also see the registers of the upload above.
    std::memset(fs.pixelConstantDirty, 0, sizeof fs.pixelConstantDirty);
    fs.pixelConstantsChanged = 0;
    __glHwSetEnvColour(&fs, 4, colour);
    __glHwUploadFragmentConstants(hw_);
    // Constant 4 lands in register 6, and no other register is marked.
    EXPECT_EQ(fs.pixelConstantDirty[0], 1u << 6);
    EXPECT_EQ(fs.pixelConstants[6][0], 2.0f);
    EXPECT_EQ(fs.pixelConstantsChanged, 1u);
    fs.fullConstantReload = 1;
    __glHwUploadFragmentConstants(hw_);
    // 0xFFF is bits 0 to 11: c0 and c1, the environment constants in c2 to c10, and the fog
    // parameters, constant 9, in c11.
    EXPECT_EQ(fs.pixelConstantDirty[0], 0xFFFu);
    EXPECT_EQ(fs.pixelConstants[11][1], fs.envConstants[9][1]) << "c11 from the fog parameters";
    fs.fullConstantReload = 0;
}

TEST_F(FfPs, TheCacheKeepsOneShaderPerDescription)
{
    __GlHwFragmentState &fs = Fs();
    fs.key = {};
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    __CilShader *first = fs.currentProgram;
    ASSERT_NE(first, nullptr);
    // The counter runs downwards, so one more build shows up below as builds - 1.
    const int32_t builds = fs.buildCounter;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first) << "the fast path";
    EXPECT_EQ(fs.buildCounter, builds);

    fs.key.texCoordSizes = 1;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_NE(fs.currentProgram, first) << "only the sizes changed: a new shader";
    EXPECT_EQ(fs.buildCounter, builds - 1);
    // Going back to the first key must return the very same shader object, and the unchanged
    // counter shows that nothing was built for it.
    fs.key.texCoordSizes = 0;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first) << "found in the cache";
    EXPECT_EQ(fs.buildCounter, builds - 1);

    // Accumulation entries are keyed by their operation.
    fs.accumMode = 1;
    fs.accumOp = 3;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    __GlFfFragmentCacheEntry *accum = fs.currentEntry;
    EXPECT_EQ(accum->accumOp, 3u);
    // All 80 key bytes of an accumulation entry are 0xFF, so the key says nothing about the
    // operation and accumOp has to tell such entries apart.
    for (uint8_t b : std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&accum->key),
                                          reinterpret_cast<uint8_t *>(&accum->key) + 80))
        EXPECT_EQ(b, 0xFF);
    fs.accumMode = 0;

    // Three entries are in use (least recent first: sizes 1, the
    // accumulation entry, the zero key). 509 more fill the pool; the 510th
    // new key evicts the least recently used and takes its entry.
    fs.key.texCoordSizes = 0;
    // Validating the zero key moves it to the front of the use order, which leaves the sizes-1
    // entry as the oldest.
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    // The list is circular, so the entry before the most recent one is the least recent.
    __GlFfFragmentCacheEntry *oldest = fs.mostRecent->lruPrev;
    EXPECT_EQ(oldest->key.texCoordSizes, 1u);
    for (uint32_t i = 1; i <= 509; i++) {
        // Sizes from 0x101 to 0x2FD, all different from each other and from the 0 and 1 already
        // cached, so each pass takes one more entry from the pool.
        fs.key.texCoordSizes = 0x100 + i;
        ASSERT_TRUE(__glHwValidateFragmentShader(hw_)) << i;
    }
    // 3 + 509 = 512 entries are now in use and the pool is empty.
    EXPECT_EQ(fs.freeList, nullptr);
    fs.key.texCoordSizes = 0x100 + 510;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentEntry, oldest) << "the evicted entry is taken again";
    EXPECT_EQ(fs.mostRecent, oldest);
    // The zero key is still cached; the sizes-1 key builds again.
    const int32_t before = fs.buildCounter;
    // A hit moves the zero key to the front again, so the accumulation entry is now the oldest.
    fs.key.texCoordSizes = 0;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.currentProgram, first);
    EXPECT_EQ(fs.buildCounter, before);
    // This key lost its entry to the eviction above, so it misses and the counter drops by one.
    // With the pool still empty, the build has to evict another entry.
    fs.key.texCoordSizes = 1;
    ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_EQ(fs.buildCounter, before - 1);
}

// The hardware context's allocation callbacks, counting the shader objects
// they hand out and take back.
struct ShaderObjectCount {
    // The callbacks are plain function pointers without room for an object of the test's own, so
    // the saved originals and the set of live objects are static.
    static inline decltype(__GlOsCallbacks::allocateArray) allocate = nullptr;
    static inline decltype(__GlOsCallbacks::free) release = nullptr;
    static inline std::set<void *> live;
    static void *WINAPI Allocate(__GlContext *gc, uint32_t count, uint32_t size)
    {
        void *p = allocate(gc, count, size);
        // Shader objects are recognised by the shape of the request, one element of the size of
        // CilShaderBody. Other allocations pass through uncounted, and a failed one is not
        // recorded.
        if (p && count == 1 && size == sizeof(CilShaderBody))
            live.insert(p);
        return p;
    }
    static void WINAPI Free(__GlContext *gc, void *p)
    {
        // Erasing a pointer that was not recorded does nothing, so blocks of other kinds and
        // blocks from before the hooks went in pass through here too.
        live.erase(p);
        release(gc, p);
    }
};

TEST_F(FfPs, DestructionDeletesEveryCachedShader)
{
    __GlHwFragmentState &fs = Fs();
    // The originals have to be saved before the hooks are installed, because the hooks forward to
    // them.
    ShaderObjectCount::allocate = hw_->os.allocateArray;
    ShaderObjectCount::release = hw_->os.free;
    ShaderObjectCount::live.clear();
    hw_->os.allocateArray = ShaderObjectCount::Allocate;
    hw_->os.free = ShaderObjectCount::Free;
    // Six different sizes make six cache misses, each of which compiles one shader that the set
    // records.
    for (uint32_t i = 0; i < 6; i++) {
        fs.key = {};
        fs.key.texCoordSizes = 0x40 + i;
        ASSERT_TRUE(__glHwValidateFragmentShader(hw_));
    }
    EXPECT_EQ(ShaderObjectCount::live.size(), 6u);
    // Destroyed while the hooks are still in place, otherwise the frees would not be seen.
    __glHwDestroyFragmentState(hw_);
    EXPECT_EQ(ShaderObjectCount::live.size(), 0u) << "every cached shader deleted";
    hw_->os.allocateArray = ShaderObjectCount::allocate;
    hw_->os.free = ShaderObjectCount::release;
    // The fixture still has to close the context, so it gets a fragment state again, created with
    // the original callbacks.
    ASSERT_TRUE(__glHwCreateFragmentState(gc_, hw_));
}

void *WINAPI RefuseAllocation(__GlContext *, uint32_t, uint32_t)
{
    return nullptr;
}

TEST_F(FfPs, ABuildThatDoesNotCompileIsNotDrawnWithAndIsBuiltAgain)
{
    __GlHwFragmentState &fs = Fs();
    fs.key = {};
    fs.key.texCoordSizes = 0x777;
    // Set by hand so that the checks below can tell a failed validation, which leaves it at 1,
    // from a successful one, which clears it.
    fs.shaderDirty = 1;
    // The head of the free list before the attempt. A failed build must put its entry back at the
    // same place.
    __GlFfFragmentCacheEntry *const free = fs.freeList;
    const auto allocate = hw_->os.allocateArray;
    // Refuses allocations for this one validation only. The real callback returns before the
    // checks and the retry.
    hw_->os.allocateArray = RefuseAllocation;
    EXPECT_FALSE(__glHwValidateFragmentShader(hw_));
    hw_->os.allocateArray = allocate;
    EXPECT_EQ(fs.currentProgram, nullptr);
    EXPECT_EQ(fs.shaderDirty, 1u);
    EXPECT_EQ(fs.freeList, free) << "the entry went back to the pool";
    EXPECT_EQ(fs.currentEntry, nullptr);
    // The key is the same as before, so success here shows that the failure left no entry behind
    // that a later lookup would find.
    EXPECT_TRUE(__glHwValidateFragmentShader(hw_));
    EXPECT_NE(fs.currentProgram, nullptr);
    EXPECT_EQ(fs.shaderDirty, 0u);
}

// ---- Running the built shaders ---------------------------------------------------

using Rgba = std::array<double, 4>;

double Sat(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Per lane: primary and secondary colours, the texel of unit 0, the fog coordinate.
Rgba Primary(uint32_t l)
{
    // Inside 0 to 1 for lanes 0 to 3, with lane 3 at 0.65, 0.4, 0.35, 0.3. The other colour inputs
    // are too, so clamping can only come from the arithmetic under test.
    return {0.2 + 0.15 * l, 0.7 - 0.1 * l, 0.35, 0.9 - 0.2 * l};
}
Rgba Secondary(uint32_t l)
{
    return {0.05 * l, 0.3, 0.1 + 0.1 * l, 0.5};
}
Rgba Texel(uint32_t l)
{
    return {0.6 - 0.1 * l, 0.25 + 0.2 * l, 0.8, 0.3 + 0.15 * l};
}
double FogCoordinate(uint32_t l)
{
    // 1.5, 3.5, 5.5 and 7.5, which all lie between the fog start 1 and end 9 used below, so no
    // lane hits the ends of the linear ramp.
    return 1.5 + 2.0 * l;
}
constexpr Rgba kEnvColour = {0.4, 0.55, 0.1, 0.65};
Rgba Coordinate(uint32_t l)
{
    // The fourth component runs from 1.5 to 3 and is never 1, so a missing division by it would
    // show in every lane.
    return {0.3 + 0.1 * l, 0.6 - 0.05 * l, 0.45, 1.5 + 0.5 * l};
}

class FfPsRun : public FfPs
{
  protected:
    // What the sampler returns per lane (from the coordinates it was given).
    std::function<Rgba(uint32_t)> texel_ = Texel;
    // When set, this takes the place of texel_ and also receives the coordinates the shader passed
    // to the lookup.
    std::function<Rgba(uint32_t, const Rgba &)> sampled_;

    // Builds and runs the current key on four lanes; the colour output.
    bool Run(std::array<Rgba, 4> *out)
    {
        __GlHwFragmentState &fs = Fs();
        const float env[4] = {float(kEnvColour[0]), float(kEnvColour[1]), float(kEnvColour[2]), float(kEnvColour[3])};
        __glHwSetEnvColour(&fs, 0, env);
        // Forces all twelve registers into pixelConstants, whatever the dirty bits say, since the
        // constant callback below reads its values from there.
        fs.fullConstantReload = 1;
        __glHwUploadFragmentConstants(hw_);
        if (!__glHwValidateFragmentShader(hw_)) {
            ADD_FAILURE() << "not compiled";
            return false;
        }
        // The compiled program comes from the cache path the driver itself uses, and its first
        // variant is the one executed.
        __CilShader *shader = fs.currentProgram;
        const auto *v = static_cast<const __CilShaderVariant *>(hashItem(shader->variants, 0));
        // The accessors take a non-const output, hence the cast; the test only reads through it.
        ScShaderOutput &o = const_cast<__CilShaderVariant *>(v)->output;
        const ScInputDeclBlock &in = *scOutputInputBlock(&o, SC_KIND_PIXEL);
        simhw::ShaderUnit::Lane lanes[4];
        for (uint32_t l = 0; l < 4; l++) {
            lanes[l] = simhw::ShaderUnit::Lane{};
            // Follows the shader's own input declarations, so each value goes to the register the
            // compiler picked for it instead of a fixed place.
            for (uint32_t slot = 0; slot < SC_INPUT_SLOTS; slot++) {
                const ScIoSlot *io = (in.mask >> slot & 1) ? in.slots[slot] : nullptr;
                for (uint32_t c = 0; io && c < 4; c++) {
                    const ScIoComponent &k = io->c[c];
                    // A component that is not present, or has no register assigned, has nowhere to
                    // be written.
                    if (!(k.flags & SC_IOC_PRESENT) || k.hwNumber < 0)
                        continue;
                    // The usage index sits in the upper bits of the flags. For colours, 0 means
                    // the primary and any other value the secondary one.
                    const uint32_t index = k.flags >> SC_IOC_USAGE_INDEX_SHIFT;
                    double value = 1.0;
                    if (k.usage == SC_USAGE_COLOR)
                        value = index ? Secondary(l)[c] : Primary(l)[c];
                    else if (k.usage == 6)
                        value = FogCoordinate(l);
                    else if (k.usage == SC_USAGE_TEXCOORD)
                        value = Coordinate(l)[c];
                    // Registers hold raw 32-bit words, so the float is stored by its bits.
                    lanes[l].temp[k.hwNumber] = std::bit_cast<uint32_t>(float(value));
                }
            }
        }
        simhw::ShaderUnit unit(
            [&](uint32_t at, uint64_t *w) {
                // Code is fetched in 8-byte words: a codeSize of 48 allows positions 0 to 5, and a
                // fetch at 6 is refused.
                if (at >= v->codeSize / 8)
                    return false;
                std::memcpy(w, reinterpret_cast<const uint8_t *>(v->code) + 8 * at, 8);
                return true;
            },
            [&](uint32_t reg, uint32_t c, uint32_t *w) {
                // The compile's own literals first (placed in registers the
                // shader does not name), then the stage's constants.
                const ScContext *x = shader->context;
                // Literals are kept in groups of 16 registers with one mask bit per component.
                // Register 18, component 1, is group 1, position 4 * 2 + 1 = 9, so bit 9 of the
                // first mask word tells whether the compiler placed a value there.
                if (x->constTable && reg < SC_CONST_GROUPS * 16u) {
                    const ScConstGroup &g = x->constTable->groups[reg >> 4];
                    const uint32_t pos = 4 * (reg & 15) + (c & 3);
                    if (g.valueMask[pos >> 5] >> (pos & 31) & 1) {
                        *w = g.values[pos];
                        return true;
                    }
                }
                // Higher register numbers are refused, which keeps the lookup below from indexing
                // with them.
                if (reg >= 256)
                    return false;
                *w = std::bit_cast<uint32_t>(fs.pixelConstants[reg][c & 3]);
                return true;
            });
        unit.SetSampler([this](const simhw::ShaderWord &w, simhw::ShaderUnit::Lane *l, uint32_t count, std::string *) {
            // Bits 25 to 28 of the resource word say which destination components the lookup
            // writes.
            const uint32_t mask = (w.resource >> 25) & 0xF;
            for (uint32_t i = 0; i < count; ++i) {
                Rgba coords;
                // Components wrap within their group of four: src0Index 6 reads registers 6, 7, 4
                // and 5. They are collected before anything is written, so a lookup may overwrite
                // its own coordinates.
                for (uint32_t c = 0; c < 4; ++c)
                    coords[c] = std::bit_cast<float>(l[i].temp[(w.src0Index & ~3u) | ((w.src0Index + c) & 3u)]);
                // A projected lookup divides by q (the word's bit 55), as the texture unit does.
                if (!w.vector && (w.word >> 55 & 1))
                    for (uint32_t c = 0; c < 3; ++c)
                        coords[c] /= coords[3];
                // A sampled_ function sees the coordinates after the division; texel_ depends on
                // the lane only.
                const Rgba texel = sampled_ ? sampled_(i, coords) : texel_(i);
                for (uint32_t c = 0; c < 4; ++c)
                    if (mask & (1u << c))
                        l[i].temp[(w.dstIndex & ~3u) | ((w.dstIndex + c) & 3u)] = std::bit_cast<uint32_t>(float(texel[c]));
            }
            return true;
        });
        if (!unit.Run(lanes, 4)) {
            ADD_FAILURE() << unit.Error();
            return false;
        }
        const ScOutputDeclBlock *outs = scOutputOutputBlock(&o, SC_KIND_PIXEL);
        ULONG slot = 0, comp = 0;
        // The colour output is found by its usage, because the compiler decides on its slot and
        // registers.
        if (!scFindDeclByUsage(outs, &slot, &comp, SC_USAGE_COLOR, 0) || !outs->slots[slot]) {
            ADD_FAILURE() << "no colour output";
            return false;
        }
        for (uint32_t l = 0; l < 4; l++)
            for (uint32_t c = 0; c < 4; c++)
                (*out)[l][c] = std::bit_cast<float>(lanes[l].temp[outs->slots[slot]->c[c].hwNumber]);
        return true;
    }
};

// GL's combine of one unit (unit 0: previous is the primary colour).
Rgba GlCombine(uint32_t colourWord, uint32_t alphaWord, uint32_t l)
{
    // Decodes one 7-bit argument: the low five bits name the source, and two flags modify it.
    // Previous and primary share the default branch, since they are the same colour for unit 0.
    auto source = [&](uint32_t arg, bool alphaPass) {
        Rgba v;
        switch (arg & 31) {
        case kFfSrcTexture: v = Texel(l); break;
        case kFfSrcConstant: v = kEnvColour; break;
        case kFfSrcZero: v = {0, 0, 0, 0}; break;
        case kFfSrcOne: v = {1, 1, 1, 1}; break;
        case kFfSrcSecondary: v = Secondary(l); break;
        default: v = Primary(l); break;
        }
        // Alpha is spread first and inverted afterwards. For lane 0, a primary alpha of 0.9 with
        // both flags gives 0.1 in all four components. The alpha pass reads alpha with or without
        // the flag.
        if ((arg & kFfArgAlpha) || alphaPass)
            v = {v[3], v[3], v[3], v[3]};
        if (arg & kFfArgOneMinus)
            for (double &x : v)
                x = 1 - x;
        return v;
    };
    auto apply = [&](uint32_t func, uint32_t args, uint32_t scale, bool alphaPass, uint32_t c) -> double {
        // Three arguments of seven bits each, at bits 0, 7 and 14 of the packed field.
        const Rgba a0 = source(args & 0x7F, alphaPass), a1 = source(args >> 7 & 0x7F, alphaPass),
                   a2 = source(args >> 14 & 0x7F, alphaPass);
        double r = 0;
        switch (func) {
        case kFfFuncReplace: r = a0[c]; break;
        case kFfFuncModulate: r = a0[c] * a1[c]; break;
        case kFfFuncAdd: r = a0[c] + a1[c]; break;
        case kFfFuncAddSigned: r = a0[c] + a1[c] - 0.5; break;
        case kFfFuncSubtract: r = a0[c] - a1[c]; break;
        // The third argument is the weight of the first: at 1 the result is a0, at 0 it is a1.
        case kFfFuncInterpolate: r = a0[c] * a2[c] + a1[c] * (1 - a2[c]); break;
        case kFfFuncModulateAdd: r = a0[c] * a2[c] + a1[c]; break;
        case kFfFuncModulateSignedAdd: r = a0[c] * a2[c] + a1[c] - 0.5; break;
        case kFfFuncModulateSubtract: r = a0[c] * a2[c] - a1[c]; break;
        // Weighted by the texel's alpha instead of a third argument, and returned before the scale
        // is applied.
        case kFfFuncDecal: r = a0[c] * Texel(l)[3] + a1[c] * (1 - Texel(l)[3]); return Sat(r);
        case kFfFuncDot3Rgb:
        case kFfFuncDot3Rgba:
        case kFfFuncDot3RgbExt:
        case kFfFuncDot3RgbaExt:
            // The dot product of two vectors stored with an offset of 0.5. The factor 4 undoes the
            // halving of both: 1, 0.5, 0.5 with itself gives 4 * 0.25 = 1.
            r = 4 * ((a0[0] - 0.5) * (a1[0] - 0.5) + (a0[1] - 0.5) * (a1[1] - 0.5) + (a0[2] - 0.5) * (a1[2] - 0.5));
            // The EXT forms ignore the scale. The dot3 rgb ext case below passes a scale of 4 to
            // check exactly that.
            if (func == kFfFuncDot3RgbExt || func == kFfFuncDot3RgbaExt)
                return Sat(r);
            break;
        default: break;
        }
        // Scaled first, then clamped: a sum of 0.8 with scale 2 becomes 1.6 and ends as 1.
        // Clamping first would hide a wrong order only for some inputs.
        return Sat(r * scale);
    };
    // In the colour word, bits 0 to 2 hold the colour scale, 3 to 5 the alpha scale, 6 to 10 the
    // function, and the arguments start at 11. The alpha word has its function in bits 0 to 4 and
    // its arguments from bit 5, so its scale has to come from the colour word.
    const uint32_t colourFunc = colourWord >> 6 & 31, alphaFunc = alphaWord & 31;
    Rgba out;
    for (uint32_t c = 0; c < 3; c++)
        out[c] = apply(colourFunc, colourWord >> 11, colourWord & 7, false, c);
    // The RGBA dot products also supply alpha, and the alpha word is then ignored. Component 0
    // serves as well as any other, since the result is the same for all.
    if (colourFunc == kFfFuncDot3Rgba || colourFunc == kFfFuncDot3RgbaExt)
        out[3] = apply(colourFunc, colourWord >> 11, colourWord & 7, false, 0);
    else
        out[3] = apply(alphaFunc, alphaWord >> 5 & 0x1FFFFF, colourWord >> 3 & 7, true, 3);
    return out;
}

TEST_F(FfPsRun, CombineFunctionsMatchTheGlEquations)
{
    const uint32_t T = kFfSrcTexture, P = kFfSrcPrevious, K = kFfSrcConstant, S = kFfSrcSecondary;
    const uint32_t M = kFfArgOneMinus, A = kFfArgAlpha;
    struct Case {
        const char *name;
        uint32_t colour, alpha;
    };
    // Some cases differ only in whether both words ask for the same thing. Interpolate with T | A
    // for colour needs separate colour and alpha work, while the combined form uses the same
    // arguments in both words. The dot3 rgba case carries an alpha function that must have no
    // effect.
    const Case cases[] = {
        {"replace / replace", FfColourCombiner(kFfFuncReplace, T, 0, 0), FfAlphaCombiner(kFfFuncReplace, P, 0, 0)},
        {"modulate, combined", FfColourCombiner(kFfFuncModulate, T, P, 0), FfAlphaCombiner(kFfFuncModulate, T, P, 0)},
        {"add x2", FfColourCombiner(kFfFuncAdd, T, P, 0, 2, 2), FfAlphaCombiner(kFfFuncAdd, T, P, 0)},
        {"add signed x2", FfColourCombiner(kFfFuncAddSigned, T, P, 0, 2), FfAlphaCombiner(kFfFuncAddSigned, T, K, 0)},
        {"subtract", FfColourCombiner(kFfFuncSubtract, T, K | M, 0), FfAlphaCombiner(kFfFuncSubtract, P, T, 0)},
        {"interpolate", FfColourCombiner(kFfFuncInterpolate, K, P, T | A), FfAlphaCombiner(kFfFuncInterpolate, K, P, T)},
        {"interpolate, combined", FfColourCombiner(kFfFuncInterpolate, K, P, T), FfAlphaCombiner(kFfFuncInterpolate, K, P, T)},
        {"modulate add x4", FfColourCombiner(kFfFuncModulateAdd, T, S, K, 4, 1), FfAlphaCombiner(kFfFuncModulateAdd, T, P, K)},
        {"modulate signed add x2", FfColourCombiner(kFfFuncModulateSignedAdd, T, P, K, 2, 2),
         FfAlphaCombiner(kFfFuncModulateSignedAdd, T, P, K)},
        {"modulate subtract", FfColourCombiner(kFfFuncModulateSubtract, T, P, K), FfAlphaCombiner(kFfFuncModulateSubtract, T, P | M, K)},
        {"modulate subtract, one-minus", FfColourCombiner(kFfFuncModulateSubtract, T, P | M, K),
         FfAlphaCombiner(kFfFuncReplace, T | M, 0, 0)},
        {"dot3 rgb", FfColourCombiner(kFfFuncDot3Rgb, T, P, 0), FfAlphaCombiner(kFfFuncReplace, P, 0, 0)},
        {"dot3 rgba x2", FfColourCombiner(kFfFuncDot3Rgba, T, K, 0, 2), FfAlphaCombiner(kFfFuncReplace, P, 0, 0)},
        {"dot3 rgb ext", FfColourCombiner(kFfFuncDot3RgbExt, T, P, 0, 4), FfAlphaCombiner(kFfFuncModulate, P, T, 0)},
        {"decal", FfColourCombiner(kFfFuncDecal, T, P, 0), FfAlphaCombiner(kFfFuncReplace, P, 0, 0)},
        {"alpha operands", FfColourCombiner(kFfFuncModulate, T | A, P | A | M, 0), FfAlphaCombiner(kFfFuncAdd, T, P, 0)},
        {"zero and one", FfColourCombiner(kFfFuncInterpolate, kFfSrcOne, kFfSrcZero, T), FfAlphaCombiner(kFfFuncModulate, kFfSrcOne, T, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        __GlFfFragmentKey &k = Fs().key;
        k = {};
        // Unit 0 samples a 2D texture, and results are clamped to match the Sat in GlCombine.
        k.stageControl = 2 | kFfPsSaturate;
        k.texCoordSizes = 2;
        k.units[0].colorCombiner = c.colour;
        k.units[0].alphaCombiner = c.alpha;
        std::array<Rgba, 4> out;
        // Run has already recorded the failure, so the loop goes on and the remaining cases are
        // still checked.
        if (!Run(&out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            const Rgba want = GlCombine(c.colour, c.alpha, l);
            // The tolerance covers the difference between the shader's float arithmetic and the
            // doubles computed here.
            for (uint32_t i = 0; i < 4; i++)
                EXPECT_NEAR(out[l][i], want[i], 1e-3) << "lane " << l << " component " << i;
        }
    }
}

TEST_F(FfPsRun, ColourSumAndFogMatchTheGlEquations)
{
    gc_->fog.color[0] = 0.1f, gc_->fog.color[1] = 0.8f, gc_->fog.color[2] = 0.4f, gc_->fog.color[3] = 1.0f;
    gc_->fog.density = 0.3f;
    gc_->fog.start = 1.0f;
    gc_->fog.end = 9.0f;
    // Turns the fog parameters into shader constants. Run then copies them to the registers with
    // its full reload.
    __glHwUpdateFogConstants(gc_, &Fs());
    // The loop value is the content of the fog field in the key: 0 off, 1 linear, 2 exponential, 3
    // squared exponential.
    for (uint32_t mode = 0; mode <= 3; mode++) {
        static const char *const kFogModes[4] = {"fog off", "fog linear", "fog exp", "fog exp2"};
        SCOPED_TRACE(kFogModes[mode]);
        __GlFfFragmentKey &k = Fs().key;
        k = {};
        k.stageControl = kFfPsColourSum | mode << kFfPsFogShift | kFfPsSaturate;
        std::array<Rgba, 4> out;
        if (!Run(&out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            const double z = FogCoordinate(l), d = gc_->fog.density;
            // The share of the colour that survives. In lane 0 the linear mode gives (9 - 1.5) / 8
            // = 0.9375, so 0.0625 comes from the fog colour.
            const double f = mode == 1 ? Sat((gc_->fog.end - z) / (gc_->fog.end - gc_->fog.start))
                             : mode == 2 ? Sat(std::exp(-d * z))
                             : mode == 3 ? Sat(std::exp(-d * d * z * z))
                                         : 1.0;
            for (uint32_t i = 0; i < 4; i++) {
                // The secondary colour is added to red, green and blue and clamped before fog is
                // mixed in. Alpha stays that of the primary colour through both steps.
                const double sum = i < 3 ? Sat(Primary(l)[i] + Secondary(l)[i]) : Primary(l)[i];
                const double want = i < 3 && mode ? f * sum + (1 - f) * gc_->fog.color[i] : sum;
                EXPECT_NEAR(out[l][i], want, 1e-3) << "lane " << l << " component " << i;
            }
        }
    }
}

// The six base formats as a texture returns them, and GL's texture
// functions of each (Cf, Af previous; Cc, Ac the environment colour).
TEST_F(FfPsRun, ClassicModesMatchTheGlTextureFunctions)
{
    const __GlHwTexEnvProc procs[6] = {__glHwTexEnvProcRgb,       __glHwTexEnvProcRgba,
                                       __glHwTexEnvProcAlpha,     __glHwTexEnvProcLuminance,
                                       __glHwTexEnvProcLuminanceAlpha, __glHwTexEnvProcIntensity};
    const char *names[6] = {"rgb", "rgba", "alpha", "luminance", "luminance-alpha", "intensity"};
    // Fills in the channels a format lacks: missing colour reads as 0 and missing alpha as 1,
    // while intensity repeats its one value in all four.
    auto formatted = [](uint32_t f, const Rgba &t) -> Rgba {
        switch (f) {
        case 0: return {t[0], t[1], t[2], 1};
        case 1: return t;
        case 2: return {0, 0, 0, t[3]};
        case 3: return {t[0], t[0], t[0], 1};
        case 4: return {t[0], t[0], t[0], t[3]};
        default: return {t[0], t[0], t[0], t[0]};
        }
    };
    // The order matters, because the switches on m below and modeNames use the same index.
    const uint32_t modes[5] = {0x1E01, 0x2100, 0x2101, 0x0BE2, 0x0104};
    const char *modeNames[5] = {"replace", "modulate", "decal", "blend", "add"};
    for (uint32_t f = 0; f < 6; f++)
        for (uint32_t m = 0; m < 5; m++) {
            char trace[64];
            std::snprintf(trace, sizeof trace, "%s %s", names[f], modeNames[m]);
            SCOPED_TRACE(trace);
            texel_ = [&](uint32_t l) { return formatted(f, Texel(l)); };
            __GlFfFragmentKey &k = Fs().key;
            k = {};
            k.stageControl = 2 | kFfPsSaturate;
            k.texCoordSizes = 2;
            // A cleared word would have zeros in its scale bits, so the helper's default scales
            // are put in before the procedure runs.
            k.units[0].colorCombiner = FfColourCombiner(0, 0, 0, 0); // scales 1
            procs[f](&k, modes[m], 0);
            std::array<Rgba, 4> out;
            if (!Run(&out))
                continue;
            for (uint32_t l = 0; l < 4; l++) {
                const Rgba t = formatted(f, Texel(l)), p = Primary(l), c = kEnvColour;
                // Starts as the primary colour, so a channel that the format or mode does not
                // touch is expected to pass through unchanged.
                Rgba want = p;
                // Index 2, alpha, is the one format without colour. Rgb and luminance, 0 and 3,
                // are the two without alpha.
                const bool hasColour = f != 2, hasAlpha = f == 1 || f == 2 || f == 4 || f == 5;
                for (uint32_t i = 0; i < 3; i++) {
                    if (!hasColour)
                        break;
                    switch (m) {
                    case 0: want[i] = t[i]; break;
                    case 1: want[i] = p[i] * t[i]; break;
                    // Decal replaces for rgb and mixes by the texel's alpha for rgba. For the
                    // other formats the expected result here is the primary colour.
                    case 2: want[i] = f == 0 ? t[i] : f == 1 ? p[i] * (1 - t[3]) + t[i] * t[3] : p[i]; break;
                    case 3: want[i] = p[i] * (1 - t[i]) + c[i] * t[i]; break;
                    default: want[i] = Sat(p[i] + t[i]); break;
                    }
                }
                // Decal keeps the incoming alpha for every format, so it is left out here.
                if (hasAlpha && m != 2) {
                    switch (m) {
                    case 0: want[3] = t[3]; break;
                    // Intensity blends alpha like a colour channel; the other formats with alpha
                    // multiply it.
                    case 3: want[3] = f == 5 ? p[3] * (1 - t[3]) + c[3] * t[3] : p[3] * t[3]; break;
                    // For intensity in lane 0 this is 0.9 + 0.6 = 1.5, clamped to 1.
                    case 4: want[3] = f == 5 ? Sat(p[3] + t[3]) : p[3] * t[3]; break;
                    default: want[3] = p[3] * t[3]; break;
                    }
                }
                for (uint32_t i = 0; i < 4; i++)
                    EXPECT_NEAR(out[l][i], want[i], 1e-3) << "lane " << l << " component " << i;
            }
        }
    // Another mode changes nothing.
    __GlFfFragmentKey k = {};
    k.units[2].colorCombiner = 0x12345678u;
    __glHwTexEnvProcRgba(&k, 0x8570, 2); // GL_COMBINE
    EXPECT_EQ(k.units[2].colorCombiner, 0x12345678u);
}

TEST_F(FfPs, FogModeBits)
{
    __GlHwFragmentState &fs = Fs();
    gc_->enables.fog = 1;
    // The last pair is an unlisted mode, which gets the same bits as the squared exponential one.
    for (const auto &[glMode, bits] : {std::pair{0x2601u, 1u}, std::pair{0x0800u, 2u}, std::pair{0x0801u, 3u},
                                       std::pair{0x1234u, 3u}}) {
        gc_->fog.mode = glMode;
        // Cleared in each pass so that the check below sees the mark of this call alone. The last
        // pass leaves the fog bits at 3 as they were, and the shader is still marked dirty.
        fs.shaderDirty = 0;
        __glHwUpdateFogMode(&fs, gc_);
        EXPECT_EQ(fs.key.stageControl >> kFfPsFogShift & 3, bits) << std::hex << glMode;
        EXPECT_EQ(fs.shaderDirty, 1u);
    }
    // Switching fog off must clear the field even though a mode is still set.
    gc_->enables.fog = 0;
    __glHwUpdateFogMode(&fs, gc_);
    EXPECT_EQ(fs.key.stageControl >> kFfPsFogShift & 3, 0u);
}

TEST(FfPsTexEnv, CombineFieldsFromTheEnvironment)
{
    // No context is needed here: the value-initialised state starts with a zero key and is passed
    // to the functions directly.
    auto fs = std::make_unique<__GlHwFragmentState>();
    __GlTexEnv env = {};
    env.mode = gl::GL_MODULATE;
    env.combineRgb = gl::GL_MODULATE_SUBTRACT_ATI;
    env.combineAlpha = gl::GL_DOT3_RGB; // no alpha form: none
    env.source0Rgb = gl::GL_TEXTURE0 + 3;
    env.source1Rgb = gl::GL_CONSTANT;
    env.source2Rgb = 0x1234; // not listed: primary colour
    env.source0Alpha = gl::GL_ONE;
    env.source1Alpha = gl::GL_ZERO;
    env.source2Alpha = gl::GL_PREVIOUS;
    env.operand0Rgb = gl::GL_ONE_MINUS_SRC_ALPHA;
    env.operand1Rgb = gl::GL_SRC_ALPHA;
    env.operand2Rgb = gl::GL_ONE_MINUS_SRC_COLOR;
    env.operand0Alpha = gl::GL_ONE_MINUS_SRC_ALPHA;
    env.operand1Alpha = gl::GL_SRC_ALPHA;
    env.operand2Alpha = gl::GL_ONE_MINUS_SRC_COLOR; // alpha keeps only one-minus of alpha
    env.rgbScale = 4.0f;
    env.alphaScale = 2.0f;

    // Not GL_COMBINE: a changed source changes nothing.
    fs->key.units[1].colorCombiner = 0x11;
    __glHwGenTexEnvStage(1, env, nullptr, 0x40000, fs.get());
    EXPECT_EQ(fs->key.units[1].colorCombiner, 0x11u);
    // The shader is marked dirty even though the word kept its value.
    EXPECT_EQ(fs->shaderDirty, 1u);
    // GL_COMBINE with the mode bit: every field from the environment.
    env.mode = gl::GL_COMBINE;
    __glHwGenTexEnvStage(1, env, nullptr, kGlTexEnvDirtyMode, fs.get());
    // The one-minus-alpha operand sets both flags on source 0. The unlisted source 2 becomes the
    // primary colour with the one-minus flag, and both scales, 4 and 2, go into this word.
    EXPECT_EQ(fs->key.units[1].colorCombiner,
              FfColourCombiner(kFfFuncModulateSubtract, (kFfSrcTexture0 + 3) | kFfArgOneMinus | kFfArgAlpha,
                               uint32_t(kFfSrcConstant) | kFfArgAlpha, uint32_t(kFfSrcPrimary) | kFfArgOneMinus, 4, 2));
    // An alpha operand of source alpha adds no flag, because the alpha pass reads alpha anyway.
    // The colour operand on source 2 adds none either.
    EXPECT_EQ(fs->key.units[1].alphaCombiner,
              FfAlphaCombiner(kFfFuncNone, uint32_t(kFfSrcOne) | kFfArgOneMinus, kFfSrcZero, kFfSrcPrevious));
    // Only the dirty field changes.
    env.source1Rgb = gl::GL_TEXTURE;
    // Changed as well, but its dirty bit is not passed, so the function field must keep its old
    // value.
    env.combineRgb = gl::GL_ADD;
    const uint32_t before = fs->key.units[1].colorCombiner;
    __glHwGenTexEnvStage(1, env, nullptr, 0x40000, fs.get());
    // The second argument starts at bit 11 + 7 = 18, and its source takes five bits there. The two
    // operand flags above it survive.
    EXPECT_EQ(fs->key.units[1].colorCombiner, (before & ~(31u << 18)) | uint32_t(kFfSrcTexture) << 18);
    // A classic mode through its procedure, scales back to 1.
    env.mode = gl::GL_DECAL;
    __glHwGenTexEnvStage(1, env, __glHwTexEnvProcRgba, kGlTexEnvDirtyMode, fs.get());
    EXPECT_EQ(fs->key.units[1].colorCombiner >> 6 & 31, uint32_t(kFfFuncDecal));
    // The environment still asks for scales 4 and 2, but those belong to GL_COMBINE; a classic
    // mode gets 1 for both.
    EXPECT_EQ(fs->key.units[1].colorCombiner & 0x3F, 1u | 1u << 3);

    // Target classes: 0 (and anything above 5) zeroes both words.
    __glHwSetUnitTargetClass(1, 0, env, __glHwTexEnvProcRgba, fs.get());
    EXPECT_EQ(fs->key.units[1].colorCombiner, 0u);
    EXPECT_EQ(fs->key.units[1].alphaCombiner, 0u);
    // The words were zeroed just before, so a class with a sampler has to fill them in again from
    // the environment. Unit 1 keeps its class in bits 3 to 5 of stageControl.
    __glHwSetUnitTargetClass(1, 4, env, __glHwTexEnvProcRgba, fs.get());
    EXPECT_EQ(fs->key.stageControl >> 3 & 7, 4u);
    EXPECT_NE(fs->key.units[1].colorCombiner, 0u);
    __glHwSetUnitTargetClass(1, 7, env, __glHwTexEnvProcRgba, fs.get());
    EXPECT_EQ(fs->key.stageControl >> 3 & 7, 0u) << "a class above 5 is no sampler type";
    EXPECT_EQ(fs->key.units[1].colorCombiner, 0u);
}

TEST(FfPsTexEnv, ProceduresByBaseFormat)
{
    __GlTexLevel level = {};
    __GlTexLevel *face = &level;
    // The smallest texture object the choice needs: one face with one level. It points at level,
    // so changing baseFormat there is enough to test the next format.
    __GlTextureObject t = {};
    t.faces = &face;
    t.levelCount = 1;
    const std::pair<uint32_t, __GlHwTexEnvProc> rows[] = {
        {0x1903, __glHwTexEnvProcRgb},           {gl::GL_RGB, __glHwTexEnvProcRgb},
        {0x8227, __glHwTexEnvProcRgb},           {gl::GL_RGBA, __glHwTexEnvProcRgba},
        {gl::GL_ALPHA, __glHwTexEnvProcAlpha},   {gl::GL_LUMINANCE_ALPHA, __glHwTexEnvProcLuminanceAlpha},
        {gl::GL_INTENSITY, __glHwTexEnvProcIntensity}, {gl::GL_LUMINANCE, __glHwTexEnvProcLuminance},
        {0x1904, __glHwTexEnvProcLuminance}, // GL_GREEN
    };
    for (const auto &[format, proc] : rows) {
        level.baseFormat = format;
        EXPECT_EQ(__glHwPickTexEnvProc(&t, nullptr), proc) << std::hex << format;
    }
    // For a depth texture the base format no longer decides; the depth texture mode does.
    level.baseFormat = gl::GL_DEPTH_COMPONENT;
    const std::pair<uint32_t, __GlHwTexEnvProc> depth[] = {{gl::GL_LUMINANCE, __glHwTexEnvProcLuminance},
                                                           {0x1903, __glHwTexEnvProcRgb},
                                                           {gl::GL_ALPHA, __glHwTexEnvProcAlpha},
                                                           {gl::GL_INTENSITY, __glHwTexEnvProcIntensity},
                                                           {gl::GL_RGBA, __glHwTexEnvProcRgba}};
    for (const auto &[mode, proc] : depth) {
        t.params.depthTextureMode = mode;
        // The procedure passed in is the rgba one, so the first four rows show that the mode takes
        // precedence over it.
        EXPECT_EQ(__glHwPickTexEnvProc(&t, __glHwTexEnvProcRgba), proc) << std::hex << mode;
    }
}

TEST_F(FfPsRun, ProjectiveLookupsDivideByQ)
{
    // The texel is the coordinate the sampler was given.
    sampled_ = [](uint32_t, const Rgba &c) { return Rgba{c[0], c[1], 0, 1}; };
    // A coordinate size of 2 gives a plain lookup and 4 a projected one.
    for (uint32_t size : {2u, 4u}) {
        SCOPED_TRACE(size == 4 ? "projective" : "plain");
        __GlFfFragmentKey &k = Fs().key;
        k = {};
        k.stageControl = 2;
        k.texCoordSizes = size;
        k.units[0].colorCombiner = FfColourCombiner(kFfFuncReplace, kFfSrcTexture, 0, 0);
        k.units[0].alphaCombiner = FfAlphaCombiner(kFfFuncReplace, kFfSrcTexture, 0, 0);
        std::array<Rgba, 4> out;
        if (!Run(&out))
            continue;
        for (uint32_t l = 0; l < 4; l++) {
            const Rgba q = Coordinate(l);
            // In lane 0, s = 0.3 with q = 1.5 must reach the sampler as 0.2 when projected and
            // stay 0.3 when plain.
            const double d = size == 4 ? q[3] : 1.0;
            EXPECT_NEAR(out[l][0], q[0] / d, 1e-4) << "lane " << l;
            EXPECT_NEAR(out[l][1], q[1] / d, 1e-4) << "lane " << l;
        }
    }
    sampled_ = nullptr;
}

} // namespace gl_ffps_test
