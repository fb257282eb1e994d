// Texture programs compiled whole (the real schedulers and allocators) on
// chips 13, 14 and 16: the allocated lists run in the EU interpreter and the
// parsed IL in the reference, both sampling the same texture models, on
// random coordinates kept off texel edges; the outputs and the killed lanes
// must agree.
#include "compiler/isel/tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// One texture unit of a program. The index is used for the texture and for the sampler state, so t
// n and s n of a shader are filled by the same entry. A sampler number without a texture of its
// own still needs an entry: in sm4_cube_array index 1 holds a 2D texture the shader never declares
// and gives s1 its comparison state. The query tests bind the texture and leave the sampler out,
// since their programs sample nothing.
struct Binding {
    ULONG index;
    qxsim::TexDesc desc;
    qxsim::SamplerDesc sampler;
};

// An input the program reads: IL register and where the interpreter seeds
// it (by usage and index, or by slot when usage is -1; vertex: the geometry
// input vertex). kind says how the values are drawn: 0 coordinates off texel
// edges of an 8-texel level, 1 small whole numbers (integer addresses, as
// words), 2 values in [0.1, 1] with x negated in lane 1 and y in lane 3 (two
// lanes of the quad fail a kill), 3 a cube direction, 4 values in [0.1, 1]
// with y 0 in lanes 1 and 3, 5 coordinates off texel edges with a whole
// number 0-3 in w (an array index or a level), 6 values in [0.1, 1], 7
// values in [0.5, 1) (whose differences from 1 are exact), 8 coordinates off
// texel edges in texels of an 8-texel level, with w 1 or 2.
struct In {
    // The register as the reference knows it; the fields below say where the interpreter finds the
    // same value. Both must describe one input, or the two sides run on different data and every
    // comparison that depends on it is meaningless.
    ULONG type, reg;
    // Zero or more selects setInput, which looks the input up by usage and usageIndex and can fail
    // the test; a negative value selects setInputSlot with the slot below.
    LONG usage;
    // One of the two is read per input: usageIndex when usage is zero or more, slot when it is
    // negative. The helpers further down leave the other at 0 or equal to n.
    ULONG usageIndex, slot;
    // Passed on to draw(), which gives any number it has no case for the plain range of 0.1 to 1,
    // so kinds 2, 4 and 6 start out the same and differ in what is changed afterwards.
    ULONG kind;
    // The interpreter receives this on the slot path alone, so an input of a vertex other than 0
    // has to be given by slot with usage -1, as vertexInput does.
    ULONG vertex = 0;
};

// An output compared: IL register, the interpreter's output slot, the
// components compared.
struct Out {
    // The type and register address the reference, the slot addresses the interpreter. They need
    // not be the same number: the depth output is register 0 of IL_REG_DEPTHOUT and is found in
    // slot 8.
    ULONG type, reg, slot;
    // Bit n stands for component n. The default 0xF compares x, y, z and w; the depth outputs use
    // 1, so that just x counts.
    ULONG compared = 0xF;
};

// One program with everything needed to run it on both sides. Entries are written either by
// position or with designated initialisers, and both depend on the order of the members: moving
// one or inserting one in the middle shifts the positional entries, so a new member belongs at the
// end with a default value.
struct TexProgram {
    const char *name;
    std::string version;
    std::vector<std::string> lines;
    std::vector<Binding> textures = {};
    std::vector<In> inputs = {};
    // Programs that emit vertices leave these at their defaults, because compareEmits finds its
    // outputs from the compiled program's output table instead.
    ULONG outputType = IL_REG_NULL, outputReg = 0; // IL register compared with output slot outSlot
    ULONG outSlot = 0;
    // The position in this list is not always the register number; constantRegister translates it.
    // To reach the bump stages an entry has to pad the list: the tenth element, index 9, lands in
    // c227, which is why the bump programs carry nine zero vectors first.
    std::vector<std::array<float, 4>> constants = {}; // c0, c1, ... (and c226 / c234 for the bump stages)
    // True demands that at least one lane is killed on each chip. False does not switch the kill
    // check off, since the killed state of each lane is compared either way; it merely accepts a
    // run in which no lane happens to die.
    bool mayKill = false;
    ULONG compared = 0xF;       // the output components compared
    std::vector<Out> more = {}; // further outputs compared
    // The usual outputs are skipped when this is set, so outputType, compared and more have no
    // effect on such a program.
    bool emits = false;         // a geometry shader: the outputs at each EMIT are compared instead
    // For registers that the positional list cannot conveniently reach, such as c250, the scale of
    // sampler 2 in ps_2_0_unnormalised (248 + 2). They are set after the list, so on a shared
    // register number these win.
    std::vector<std::pair<ULONG, std::array<float, 4>>> registers = {}; // further constants, by register
};

// Where a compile left the values of its resource queries for the driver.
struct QueryLayout {
    // driverValues adds the slots to these bases: a size entry lies at base[0] + sizeSlot, a
    // sample count at base[2] + slot, and the four positions of a slot begin at base[3] + 4 *
    // slot.
    UCHAR base[4] = {}; // sizes, the register-file base, sample counts, sample positions
    // Chooses the destination in setDriverValues: constant registers when true, the buffer
    // numbered bank when false. The query tests expect false for geometry shaders and true for the
    // pixel shaders.
    bool inConstants = false;
    bool set = false; // the compile reserved the values
    ULONG bank = 0;
    // Indexed by texture unit. The value 0xFFFF means the unit has no entry of that sort, and
    // driverValues then supplies nothing for it.
    USHORT sizeSlot[16] = {}, infoSlot[16] = {};
    // Tested against zero and nothing more: any other value moves the render target's sample data
    // from slot 0 to slot 4.
    ULONG rasterizerSlot = 0;
};
// Filled from inside a compiler pass, which has no way to return it, so it is a global like the
// captured program. It describes the latest compile alone: read it before compiling the next
// program.
QueryLayout g_queryLayout;
// The count of inputs the compile left unordered, taken in the finishing pass. compileWhole
// presets it to all ones, so a compile that never gets to that pass cannot pass for one that left
// none.
ULONG g_unorderedInputs = 0;

// Copies the layout out of the compiler's context while the context still exists. The caller must
// already have checked that there are at least SC_CONST_BANKS_SM4 constant banks, because the last
// of those is read here without another test.
void recordQueryLayout(const ScContext *ctx)
{
    QueryLayout &q = g_queryLayout;
    std::memcpy(q.base, ctx->driverConstBase, sizeof q.base);
    // The last of the SM4 banks describes the driver's own values. Bit 0 of its flags says that
    // the compile reserved them, bit 2 that they live in constant registers rather than in a
    // buffer.
    const ScConstBank &info = ctx->constBanks[SC_CONST_BANKS_SM4 - 1];
    q.inConstants = (info.flags & 4) != 0;
    q.set = (info.flags & 1) != 0;
    q.bank = info.bankNumber;
    // Sixteen units are recorded, matching the size of the two slot arrays and the limit of 16
    // that driverValues checks before it indexes them.
    for (ULONG r = 0; r < 16; ++r) {
        q.sizeSlot[r] = ctx->texFetch[r].sizeSlot;
        q.infoSlot[r] = ctx->texFetch[r].infoSlot;
    }
    q.rasterizerSlot = ctx->rasterizerSlot;
}

// Compiles with the default passes except that the two parsers come from the capturing table, so
// the parsed IL is kept for the reference, and the finishing pass is wrapped, so the allocated
// code is kept for the interpreter. The result code is returned in hr and left for the caller to
// assert.
Captured compileWhole(const std::vector<ULONG> &tokens, ScOptions *options)
{
    Captured c;
    // The passes find their destination through this global pointer, so it has to be set before
    // the compile starts.
    capturing() = &c;
    // Cleared for each compile, so that a program without query values does not inherit the layout
    // of the one before it.
    g_queryLayout = QueryLayout{};
    g_unorderedInputs = ~0u;
    // A copy: the entries replaced below affect this compile, and g_scDefaultPasses stays as it is
    // for the wrapper to call.
    ScPassTable t = g_scDefaultPasses;
    const ScPassTable capture = capturingPasses();
    t.parseD3D9 = capture.parseD3D9;
    t.parseSm4 = capture.parseSm4;
    // The lambda captures nothing, so everything it collects goes out through capturing() and the
    // globals.
    t.finishAllocatedCode = [](ScContext *ctx) {
        // The default pass must run first, since what is taken below is the code it has finished.
        // Its result is handed back unchanged, so a failure there still reaches the compiler.
        const LONG r = g_scDefaultPasses.finishAllocatedCode(ctx);
        capturing()->eu = sctest::EuProgram::take(ctx);
        // A context without the SM4 banks has no such bank to read. The layout then keeps its
        // defaults, with set false, and runOnChip supplies no driver values.
        if (ctx->constBanks != nullptr && ctx->constBankCount >= SC_CONST_BANKS_SM4)
            recordQueryLayout(ctx);
        g_unorderedInputs = ctx->work->unorderedInputs;
        // The text of the lists is kept for failure messages, which print it after the compiler's
        // own data may be gone.
        capturing()->lists = listsText(ctx);
        return r;
    };
    c.hr = compileExactCopy(tokens, options, t);
    // The pointer refers to a local of this function and must not outlive it.
    capturing() = nullptr;
    return c;
}

// The bit pattern of a float, not its converted value: 1.0f gives 0x3F800000. The copy through
// memcpy avoids reading a float through a pointer to an integer.
ULONG wordOf(float f)
{
    ULONG w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The driver's values of the resource queries, by constant register (or
// buffer element), from the texture models.
std::map<ULONG, std::array<ULONG, 4>> driverValues(const QueryLayout &q, const sctest::TextureUnit &unit,
                                                   const std::vector<Binding> &textures)
{
    // An ordered map, which setDriverValues relies on: its last key is the highest register and
    // gives the size of the buffer.
    std::map<ULONG, std::array<ULONG, 4>> values;
    // Writes the entries of one sample slot: a single count and four positions. The texture's unit
    // number does not come into it; the compile's info slot does.
    auto samples = [&](ULONG slot, const qxsim::TextureModel &m) {
        // A texture described with 0 samples answers as one with a single sample.
        const uint32_t n = m.desc().samples ? m.desc().samples : 1;
        // The count is stored twice, as a float in x and as an integer in y. For 4 samples the
        // entry is 0x40800000, 4, 0, 0.
        values[q.base[2] + slot] = {wordOf(static_cast<float>(n)), n, 0, 0};
        // Four positions are written whatever the sample count, because each slot takes up four
        // registers: position 2 of slot 1 goes to base[3] + 6.
        for (ULONG i = 0; i < 4; ++i) {
            float pos[2];
            m.samplePosition(i, pos);
            values[q.base[3] + 4 * slot + i] = {wordOf(pos[0]), wordOf(pos[1]), 0, 0};
        }
    };
    for (const Binding &b : textures) {
        const qxsim::TextureModel &m = *unit.texture(b.index);
        // The render target is recognised by its special index and not by a unit number, so it is
        // handled before the slot arrays are consulted and skips them.
        if (b.index == sctest::TextureUnit::kRasterizer) {
            samples(q.rasterizerSlot != 0 ? 4 : 0, m);
            continue;
        }
        // The limit keeps the index inside the 16 recorded slots, and 0xFFFF marks a texture whose
        // size the program never asks for.
        if (b.index < 16 && q.sizeSlot[b.index] != 0xFFFF) {
            uint32_t w[4];
            // Level 0 is queried even if the shader asks for another level, because the compiled
            // code works out the smaller levels from the level-0 sizes itself.
            m.queryInfo(0, w);
            values[q.base[0] + q.sizeSlot[b.index]] = {w[0], w[1], w[2], w[3]};
        }
        // Independent of the size entry above: a multisampled texture may have this one alone, or
        // both.
        if (b.index < 16 && q.infoSlot[b.index] != 0xFFFF)
            samples(q.infoSlot[b.index], m);
    }
    return values;
}

// The driver's query values where the compile placed them.
void setDriverValues(sctest::EuInterpreter *eu, const sctest::TextureUnit &unit,
                     const std::vector<Binding> &textures)
{
    // Works from the layout of the latest compile, so it has to be called after compileWhole for
    // the same program and before the interpreter runs.
    const auto values = driverValues(g_queryLayout, unit, textures);
    // Without any value there is nothing to place, and the lookup of the highest key below needs a
    // map that is not empty.
    if (values.empty())
        return;
    // Here the map's keys are constant register numbers; on the other path the same keys count
    // buffer elements of four words.
    if (g_queryLayout.inConstants) {
        for (const auto &[reg, w] : values)
            eu->setConstant(reg, w.data());
        return;
    }
    // Sized to reach the highest element: with a last key of 5 the buffer has 4 * 6 = 24 words.
    // Elements that no query claims stay zero.
    std::vector<ULONG> buffer(4 * (values.rbegin()->first + 1));
    for (const auto &[reg, w] : values)
        std::copy(w.begin(), w.end(), buffer.begin() + 4 * reg);
    eu->setBuffer(g_queryLayout.bank, buffer);
}

// Picks a texel and a place between 0.3 and 0.7 of the way across it, so that rounding differences
// between the two sides cannot tip a point sample into the next texel. Texel 2 with a second draw
// of 500 gives (2 + 0.3 + 0.2) / 8 = 0.3125. The same coordinate is 1.25 texels into a level of 4,
// so it stays off the edges of the halved levels too. The size must be a whole number of at least
// 1, as it becomes the divisor of a remainder.
float offEdge(std::mt19937 &rng, float size)
{
    // Drawn in a statement of its own, which settles the order of the two draws; inside one
    // expression the compiler could evaluate them either way round and the values would change.
    const float texel = static_cast<float>(rng() % static_cast<unsigned>(size));
    return (texel + 0.3f + 0.4f * static_cast<float>(rng() % 1000) / 1000.0f) / size;
}

// Fills one input of one lane. Each component takes its values from the shared generator, so the
// data of an input depends on the inputs drawn before it: adding, removing or reordering inputs of
// a program changes the values of the later ones.
void draw(std::mt19937 &rng, ULONG kind, ULONG lane, float v[4])
{
    for (int c = 0; c < 4; ++c) {
        switch (kind) {
        case 0:
        // Kind 5 draws all four components like kind 0 and has its w replaced at the end.
        case 5:
            v[c] = offEdge(rng, 8);
            break;
        // The bits are those of an integer from 0 to 3, copied rather than converted, because
        // instructions such as ld read their address as integer words.
        case 1: {
            const ULONG w = rng() % 4;
            std::memcpy(&v[c], &w, 4);
            break;
        }
        // x lies between 0.5 and 1.5 and the other components between 0.125 and 0.375, so x is the
        // largest in every draw. The direction therefore always meets the same face of the cube
        // and never comes near an edge where two faces compete. w is positive too, which a
        // projected read needs for its division.
        case 3:
            v[c] = (c == 0 ? 1.0f : 0.25f) * (0.5f + static_cast<float>(rng() % 1000) / 1000.0f);
            break;
        // The largest value is 0.5 + 999 / 2000 = 0.9995, so 1 is never reached.
        case 7:
            v[c] = 0.5f + static_cast<float>(rng() % 1000) / 2000.0f;
            break;
        // Coordinates in texels, for samplers or programs that scale them down. With w at 1 or 2 a
        // projection stays off the edges: 2.5 texels divided by 2 is 1.25, and since the fraction
        // starts between 0.3 and 0.7, half of it, with or without an added 0.5, is never close to
        // a whole number.
        case 8:
            v[c] = c < 3 ? 8 * offEdge(rng, 8) : static_cast<float>(1 + rng() % 2);
            break;
        // Starts at 0.1 and not at 0, so a component negated afterwards is clearly below zero and
        // one left alone is clearly above it.
        default:
            v[c] = 0.1f + 0.9f * static_cast<float>(rng() % 1000) / 1000.0f;
            break;
        }
    }
    // The shift turns the lane into the component: lane 1 negates x and lane 3 negates y. Lanes 0
    // and 2 keep positive values, so a kill test meets both outcomes in one quad, and a kill that
    // looks at x alone would miss lane 3.
    if (kind == 2 && (lane & 1))
        v[lane >> 1] = -v[lane >> 1];
    if (kind == 4 && (lane & 1)) // y zero in two lanes
        v[1] = 0;
    // Replaces the w drawn above with an exact 0, 1, 2 or 3, for an array index or level that
    // needs no rounding.
    if (kind == 5)
        v[3] = static_cast<float>(rng() % 4);
}

// Allows an error relative to the reference plus a small fixed one, each of 2^-20. For a reference
// of 0 the fixed part alone counts, about 0.00000095; for 4 the limit is five times that. A NaN on
// either side never agrees, because a comparison with NaN is false.
bool agrees(double ref, float got)
{
    return std::fabs(ref - got) <= 0x1p-20 * std::fabs(ref) + 0x1p-20;
}

// Maps a position in a program's constant list to its register: 0 to 7 are c0 to c7, 8 to 15 are
// c226 to c233, and from 16 on they start at c234. Index 9 is therefore c227, the bump matrix of
// stage 1, and index 17 is c235, its luminance pair in ps_1_1_texbeml. The interpreter and the
// reference both go through this function, so they cannot disagree about the place.
ULONG constantRegister(size_t k)
{
    return k < 8 ? static_cast<ULONG>(k)
                 : (k < 16 ? 226 + static_cast<ULONG>(k) - 8 : 234 + static_cast<ULONG>(k) - 16);
}

// The outputs at each EMIT of a lane: the interpreter's words of the
// declared output components against the reference's registers.
void compareEmits(const Captured &c, const sctest::EuInterpreter &eu, const sctest::IlReference &ref,
                  ULONG lane)
{
    // The interpreter keeps the emitted components of a lane as one flat run of words, with no
    // marks between vertices or slots. The loops below must therefore visit them in exactly the
    // order they were written: by emit, then slot, then component.
    const std::vector<ULONG> &words = eu.emitted(lane);
    // Advances over the whole run and is never reset at a new emit. One component skipped or
    // counted by mistake shifts every comparison after it.
    size_t at = 0;
    for (const auto &outputs : ref.emits())
        for (ULONG s = 0; s < SC_OUTPUT_SLOTS; ++s)
            for (ULONG comp = 0; comp < 4; ++comp) {
                // A component the compiled program does not declare takes no word in the run, so
                // it must not advance the position.
                if (!(c.eu.outputs[s].c[comp].flags & SC_IOC_PRESENT))
                    continue;
                // A slot the reference has no entry for at this emit is expected to hold 0.
                auto it = outputs.find(s);
                const double expected = it != outputs.end() ? it->second[comp] : 0.0;
                // Leaves the function before the read below would go past the end. The caller then
                // carries on with the next lane.
                ASSERT_LT(at, words.size()) << "fewer emitted outputs than the reference's";
                float got;
                std::memcpy(&got, &words[at++], 4);
                EXPECT_TRUE(agrees(expected, got)) << "emit output " << s << " component " << comp
                                                   << ": reference " << expected << ", interpreter " << got;
            }
    // Catches words left over, which the loops cannot notice since they follow the reference's
    // count.
    EXPECT_EQ(at, words.size()) << "more emitted outputs than the reference's";
    // If neither side emitted anything, the checks above would pass without having compared a
    // value.
    EXPECT_FALSE(ref.emits().empty());
}

// Compiles one program for one chip, gives the same textures, constants and inputs to the
// interpreter and to four copies of the reference, runs both and compares kills and outputs lane
// by lane. The features go into the compile options. An ASSERT in here ends this function alone,
// so callers go on to their next chip.
void runOnChip(const TexProgram &p, ULONG chip, ULONG features = 0)
{
    // Each failure below is reported with the program and chip, which matters because several
    // chips share one test.
    SCOPED_TRACE(std::string(p.name) + " chip " + std::to_string(chip));
    ScOptions o = testOptions(chip);
    o.vsFloatConstCount = o.gsFloatConstCount = 256;
    o.psFloatConstCount = 224;
    o.vsIntConstCount = o.psIntConstCount = 16;
    o.vsBoolConstCount = o.psBoolConstCount = 16;
    o.chipFeatures = features;
    // The options are filled in completely before this, as the compile reads its constant counts
    // and feature bits from them.
    Captured c = compileWhole(assembleLines(p.version, p.lines), &o);
    ASSERT_EQ(c.hr, S_OK);
    sctest::TextureUnit unit;
    for (const Binding &b : p.textures) {
        unit.bind(b.index, b.desc);
        unit.setSampler(b.index, b.sampler);
    }
    // A fixed seed per chip, 20, 21 and 23 for the three chips, makes a failure repeatable. The
    // standard defines the numbers this generator yields, and the draws take remainders instead of
    // using library distributions, whose results may differ between implementations.
    std::mt19937 rng(7 + chip);
    sctest::EuInterpreter eu(c.eu);
    // The captured lists come from after register allocation, and the interpreter has to be told
    // so before it runs them.
    eu.setAllocated(true);
    eu.setTextures(&unit);
    // Programs without resource queries leave the flag false and have no values to place.
    if (g_queryLayout.set)
        setDriverValues(&eu, unit, p.textures);
    // The constants are set once here for the interpreter's four lanes, while each reference below
    // needs its own copy.
    for (size_t k = 0; k < p.constants.size(); ++k)
        eu.setConstant(constantRegister(k), p.constants[k].data());
    for (const auto &[reg, value] : p.registers)
        eu.setConstant(reg, value.data());
    // The interpreter's lanes and the reference's quad take the same inputs.
    std::vector<sctest::IlReference> refs;
    // The array of pointers below refers to elements of this vector. Room for all four must be set
    // aside first, or a later emplace_back could move the elements and leave the earlier pointers
    // dangling.
    refs.reserve(4);
    sctest::IlReference *quad[4] = {};
    const float ones[4] = {1, 1, 1, 1};
    for (ULONG lane = 0; lane < 4; ++lane) {
        refs.emplace_back(c.il);
        sctest::IlReference &ref = refs.back();
        quad[lane] = &ref;
        ref.setTextures(&unit);
        // The same order as for the interpreter, list first and numbered registers second, so a
        // register given in both ends up with the same value on both sides.
        for (size_t k = 0; k < p.constants.size(); ++k)
            ref.setRegister(IL_REG_CONST, constantRegister(k), p.constants[k].data());
        for (const auto &[reg, value] : p.registers)
            ref.setRegister(IL_REG_CONST, reg, value.data());
        eu.setInputSlot(48, lane, ones); // the divisors: w = 1
        // Each input is drawn once per lane and the same four floats go to both sides; drawing
        // again for the reference would give it other values.
        for (const In &in : p.inputs) {
            float v[4];
            draw(rng, in.kind, lane, v);
            // Fails when the compiled program has no input of that usage and index, and names the
            // IL register in the message.
            if (in.usage >= 0)
                ASSERT_TRUE(eu.setInput(static_cast<ULONG>(in.usage), in.usageIndex, lane, v)) << in.reg;
            else
                eu.setInputSlot(in.slot, lane, v, in.vertex);
            ref.setRegister(in.type, in.reg, v, in.vertex);
        }
    }
    // The interpreter runs its four lanes together and once, before any reference runs. On an
    // error its own message and the compiled lists are printed.
    ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
    // The single output described by the program's own fields becomes the first entry, and the
    // further outputs follow, so one loop treats them alike.
    std::vector<Out> outputs = {Out{p.outputType, p.outputReg, p.outSlot, p.compared}};
    outputs.insert(outputs.end(), p.more.begin(), p.more.end());
    bool anyKilled = false, anyLive = false;
    // A loop of its own, after all inputs are set: a gradient or a sample with an implicit level
    // depends on the neighbouring lanes, so no reference may run until the four of them are
    // filled.
    for (ULONG lane = 0; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        sctest::IlReference &ref = refs[lane];
        ref.setQuad(quad, lane);
        ASSERT_TRUE(ref.run()) << ref.error();
        // Compared for every lane, including programs that contain no kill; there both sides must
        // report false.
        EXPECT_EQ(eu.killed(lane), ref.killed());
        anyKilled = anyKilled || ref.killed();
        anyLive = anyLive || !ref.killed();
        // What a killed pixel leaves in its outputs is of no consequence, so the two sides may
        // differ there.
        if (ref.killed())
            continue;
        if (p.emits) {
            compareEmits(c, eu, ref, lane);
            continue;
        }
        for (const Out &out : outputs) {
            double expected[4];
            // Fails if the reference has no such register, which points to a wrong output type or
            // number in the table.
            ASSERT_TRUE(ref.get(out.type, out.reg, expected));
            float got[4];
            ASSERT_TRUE(eu.outputSlot(out.slot, lane, got));
            // A component outside the mask passes without a look at its value. With a mask of 1
            // the y, z and w of a depth output are not judged.
            for (ULONG comp = 0; comp < 4; ++comp)
                EXPECT_TRUE(!(out.compared & (1u << comp)) || agrees(expected[comp], got[comp]))
                    << "output " << out.slot << " component " << comp << ": reference " << expected[comp]
                    << ", interpreter " << got[comp];
        }
    }
    // Had every lane been killed, no output would have been compared at all, and the run would
    // prove little.
    EXPECT_TRUE(anyLive);
    // Adds the compiled lists once, instead of to each failed component. The query covers the
    // whole current test, so after one chip has failed the lists of the chips run later in that
    // test appear as well.
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << c.lists;
    // For some programs the kill depends on the drawn numbers: sm4_compare_gather_load_discard
    // discards where v1.w is below 0.3. A change to the seed, the input kinds or the order of
    // draws can leave such a program without a killed lane and fail here, although the compiled
    // code is right.
    if (p.mayKill) {
        EXPECT_TRUE(anyKilled) << "no lane killed: the inputs miss the kill";
    }
}

// Found by GoogleTest through the argument's type; without it a failing parameter would be shown
// as raw bytes.
void PrintTo(const TexProgram &p, std::ostream *os)
{
    *os << p.name;
}

class TextureExecution : public ::testing::TestWithParam<TexProgram>
{
};

// One test runs the three chips in turn, so a failure on the first does not hide the others. The
// set at the end of the file has a separate test for each chip instead.
TEST_P(TextureExecution, AgreesWithTheReferenceOnEveryChip)
{
    for (ULONG chip : {13u, 14u, 16u})
        runOnChip(GetParam(), chip);
}

// The two plain samplers, without and with linear filtering. The second member is 0 in both; the
// samplers that the sample_c programs read have a nonzero value there, for example
// SamplerDesc{false, 4}.
constexpr qxsim::SamplerDesc kPoint{false, 0}, kLinear{true, 0};
// Describes a texture 8 texels wide, the size offEdge is called with in draw(). Another width here
// would put the coordinates in different places within a texel and could bring them onto edges.
// Giving the textures of a program different seeds lets a read from the wrong one show up in the
// result.
qxsim::TexDesc tex(qxsim::TexDim dim, uint32_t levels = 1, uint32_t depth = 1, uint32_t seed = 1)
{
    qxsim::TexDesc d;
    d.dim = dim;
    d.width = 8;
    // The one-dimensional kinds and buffers have a single row; the rest are 8 by 8, cube faces
    // included.
    d.height = dim == qxsim::TexDim::tex1d || dim == qxsim::TexDim::tex1dArray || dim == qxsim::TexDim::buffer
                   ? 1
                   : 8;
    d.depth = depth;
    d.levels = levels;
    d.seed = seed;
    return d;
}

// A multisampled texture has one level, so there is no level argument, and the sample count takes
// its place before the depth and the seed.
qxsim::TexDesc msTex(qxsim::TexDim dim, uint32_t samples, uint32_t depth, uint32_t seed)
{
    qxsim::TexDesc d = tex(dim, 1, depth, seed);
    d.samples = samples;
    return d;
}

// D3D9 inputs: texture coordinate n (ps 2.0: register t n, ps 1.x: the stage's set).
In texcoord20(ULONG n, ULONG kind = 0)
{
    // Usage 5 is the texture coordinate, and n is both its index and the register. The ps_1_4
    // programs use this helper too, since their reads of t n are found in the same register type
    // as those of ps 2.0.
    return In{IL_REG_ADDR, n, 5, n, 0, kind};
}
In texcoord1x(ULONG n, ULONG kind = 0)
{
    // The form for ps 1.1 to 1.3, where the IL holds the coordinates in a register type of their
    // own. The interpreter's side is the same as above, so a mix-up of the two helpers affects the
    // reference alone.
    return In{IL_REG_STAGE_TEXCOORD, n, 5, n, 0, kind};
}
In slotInput(ULONG n, ULONG kind = 0)
{
    // With usage -1 the interpreter takes the slot, which is the register number n. Used for SM4
    // inputs, for v0 of the pixel shaders and for vertex shader inputs.
    return In{IL_REG_INPUT, n, -1, 0, n, kind};
}
// Input n of a geometry shader's input vertex.
In vertexInput(ULONG n, ULONG vertex, ULONG kind = 6)
{
    // The slot is again the register number, and the vertex tells apart the copies of one
    // register: v[2][1] is vertexInput(1, 2), register first and vertex second, the reverse of the
    // shader's notation.
    return In{IL_REG_INPUT, n, -1, 0, n, kind, vertex};
}

const qxsim::TexDim k2d = qxsim::TexDim::tex2d;

// Each entry becomes one test, named by its name member, so names must be unique and made of
// letters, digits and underscores. Kind 2 also appears in programs with no kill, such as
// ps_1_1_texcoord, where its negative components exercise the clamp. A program with a kill that
// may miss every lane, such as sm4_samples_in_branches_and_loops, leaves mayKill at false and
// still has its lanes compared.
INSTANTIATE_TEST_SUITE_P(
    Programs, TextureExecution,
    ::testing::Values(
        TexProgram{"ps_2_0_texld_point_and_linear",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "dcl 0x10000000, s1",
                    "texld r0, t0, s0", "texld r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 2), kLinear}},
                   {texcoord20(0), texcoord20(1)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_2_0_projected_and_biased",
                   "ps_2_0",
                   {"def c0, 0x40000000, 0x40000000, 0x40000000, 0x40000000", "def c1, 0, 0, 0, 0x3F800000",
                    "dcl 0x0, t0", "dcl 0x10000000, s0", "dcl 0x10000000, s1", "mul r2, t0, c0",
                    "texldp r0, r2, s0", "mad r3, t0, c1.xxxw, c1", "texldb r1, r3, s1", "add r0, r0, r1",
                    "mov oC0, r0"},
                   {{0, tex(k2d), kLinear}, {1, tex(k2d, 3, 1, 3), kPoint}},
                   {texcoord20(0)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        // Only the components a sample and a 3-wide macro read are written.
        TexProgram{"ps_2_0_unwritten_components_unread",
                   "ps_2_0",
                   {"def c0, 0x3F000000, 0x3F400000, 0, 0", "def c1, 0x3F800000, 0, 0x3F000000, 0",
                    "def c2, 0, 0x3F800000, 0, 0", "def c3, 0x3E800000, 0, 0x3F800000, 0", "dcl 0x0, t0",
                    "dcl 0x10000000, s0", "mad r2.xy, t0, c0.x, c0.y", "texld r0, r2, s0", "mov r4.xyz, t0",
                    "m3x3 r5.xyz, r4, c1", "add r0.xyz, r0, r5", "mov oC0, r0"},
                   {{0, tex(k2d), kPoint}},
                   {texcoord20(0)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_2_0_texkill_and_texld",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "texkill t1", "texld r0, t0, s0",
                    "mov oC0, r0"},
                   {{0, tex(k2d), kPoint}},
                   {texcoord20(0), texcoord20(1, 2)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   true},
        TexProgram{"ps_2_0_cube_and_volume",
                   "ps_2_0",
                   {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x18000000, s0", "dcl 0x20000000, s1",
                    "texld r0, t0, s0", "texld r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
                   {{0, tex(qxsim::TexDim::cube), kPoint}, {1, tex(qxsim::TexDim::tex3d, 1, 8, 4), kLinear}},
                   {texcoord20(0, 3), texcoord20(1)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_2_0_yuv",
                   "ps_2_0",
                   yuvProgram(),
                   {{0, tex(k2d), kLinear}, {1, tex(k2d, 1, 1, 8), kLinear}, {2, tex(k2d, 1, 1, 9), kPoint}},
                   {texcoord20(0)},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_3_0_texldl_texldd",
                   "ps_3_0",
                   {"def c0, 0, 0, 0, 0x3F800000", "dcl 0x5, v0", "dcl 0x10005, v1", "dcl 0x10000000, s0",
                    "add r4, v0, c0", "texldl r0, r4, s0", "texldd r1, v1, s0, v0, v1", "add r0, r0, r1",
                    "mov oC0, r0"},
                   {{0, tex(k2d, 4), kPoint}},
                   {In{IL_REG_INPUT, 0, 5, 0, 0, 0}, In{IL_REG_INPUT, 1, 5, 1, 0, 0}},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        // The real-shaped set's phase shader and sampling loop.
        TexProgram{"ps_1_4_phase",
                   "ps_1_4",
                   {"texcoord r0, t0", "texld r1, t1", "phase", "texld r2, r0", "mul r0, r1, r2"},
                   {{1, tex(k2d), kPoint}, {2, tex(k2d, 1, 1, 13), kLinear}},
                   {texcoord20(0), texcoord20(1)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_3_0_sampling_loop",
                   "ps_3_0",
                   {"defi i0, 4, 0, 1, 0", "def c0, 0, 0, 0, 0", "def c1, 0.125, 0, 0, 0", "dcl 0x5, v0",
                    "dcl 0x10000000, s0", "mov r0, c0", "mov r2, v0", "loop aL, i0", "texld r1, r2, s0",
                    "add r0, r0, r1", "add r2.x, r2.x, c1.x", "endloop", "mov oC0, r0"},
                   {{0, tex(k2d), kLinear}},
                   {In{IL_REG_INPUT, 0, 5, 0, 0, 0}},
                   IL_REG_COLOROUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_1_tex_and_bump",
                   "ps_1_1",
                   {"tex t0", "texbem t1, t0", "add r0, t0, t1"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 5), kLinear}},
                   {texcoord1x(0), texcoord1x(1)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {{0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0.05f, 0.02f, -0.03f, 0.04f}},
                   false},
        TexProgram{"ps_1_1_matrix_and_texkill",
                   "ps_1_1",
                   {"texkill t3", "tex t0", "texm3x2pad t1, t0", "texm3x2tex t2, t0", "mov r0, t2"},
                   {{0, tex(k2d), kPoint}, {2, tex(k2d, 1, 1, 6), kLinear}},
                   {texcoord1x(0), texcoord1x(1), texcoord1x(2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   true},
        TexProgram{"ps_1_1_reflection",
                   "ps_1_1",
                   {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3vspec t3, t0", "mov r0, t3"},
                   {{0, tex(k2d), kPoint}, {3, tex(qxsim::TexDim::cube, 1, 1, 7), kPoint}},
                   {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        // TEXCOORD clamps the set below 1.4 and copies it in 1.4; TEXDEPTH
        // writes r5.x / r5.y, 1 where r5.y is 0.
        TexProgram{"ps_1_1_texcoord",
                   "ps_1_1",
                   {"texcoord t0", "texcoord t1", "add r0, t0, t1"},
                   {},
                   {texcoord1x(0, 2), texcoord1x(1, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_4_texcoord",
                   "ps_1_4",
                   {"texcoord r0, t0", "texcoord r1, t1", "add r0, r0, r1"},
                   {},
                   {texcoord20(0, 2), texcoord20(1, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_4_texdepth",
                   "ps_1_4",
                   {"texcoord r5, t0", "phase", "texdepth r5", "mov r0, r5"},
                   {},
                   {texcoord20(0, 4)},
                   IL_REG_DEPTHOUT,
                   0,
                   8,
                   {},
                   false,
                   1},
        TexProgram{"sm4_load_multisample",
                   "ps_4_1",
                   {"dcl_resource_texture2dms(4) (float,float,float,float) t0",
                    "dcl_resource_texture2dmsarray(2) (float,float,float,float) t1",
                    "dcl_input_ps constant v1.xyzw", "dcl_input_ps constant v2.xyzw", "dcl_output o0.xyzw",
                    "dcl_temps 2", "ld_ms r0, v1.xyzw, t0.xyzw, v2.x", "ld_ms r1, v1.xywz, t1.yzwx, v2.y",
                    "add r0, r0, r1", "mov o0, r0"},
                   {{0, msTex(qxsim::TexDim::tex2dms, 4, 1, 10), kPoint},
                    {1, msTex(qxsim::TexDim::tex2dmsArray, 2, 4, 11), kPoint}},
                   {slotInput(1, 1), slotInput(2, 1)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"sm4_sample_forms",
                   "ps_4_0",
                   {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
                    "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
                    "sample_l r0, v1.xyxx, t0.xyzw, s0, v1.z", "sample_b r1, v1.yxxx, t0.zyxw, s0, v1.w",
                    "sample_d r2, v1.xyxx, t0.xyzw, s0, v1.zwzz, v1.wzww",
                    "sample_aoffimmi(1,-1,0) r3, v1.xyxx, t0.xyzw, s0", "add r0, r0, r1", "add r0, r0, r2",
                    "add r0, r0, r3", "mov o0, r0"},
                   {{0, tex(k2d, 4), kLinear}},
                   {slotInput(1)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{
            "sm4_compare_gather_load_discard",
            "ps_4_0",
            {"dcl_resource_texture2d (float,float,float,float) t0",
             "dcl_resource_texture2darray (float,float,float,float) t1", "dcl_sampler s0, mode_comparison",
             "dcl_sampler s1, mode_default", "dcl_input_ps linear v1.xyzw", "dcl_input_ps constant v2.xyzw",
             "dcl_output o0.xyzw", "dcl_temps 4", "sample_c r0.x, v1.xyxx, t0.xxxx, s0, v1.z",
             "gather4 r1, v1.xyxx, t0.xyzw, s1", "ld r2, v2.xyzw, t1.xyzw", "sample r3, v1.xyzx, t1.xyzw, s1",
             "add r1, r1, r0.xxxx", "add r1, r1, r2", "add r1, r1, r3", "lt r0.y, v1.w, l(0.3)",
             "discard_nz r0.y", "mov o0, r1"},
            {{0, tex(k2d), qxsim::SamplerDesc{false, 4}}, {1, tex(qxsim::TexDim::tex2dArray, 4, 4), kLinear}},
            {slotInput(1), slotInput(2, 1)},
            IL_REG_SM4_OUTPUT,
            0,
            0,
            {},
            true},
        // A sampler of unnormalised coordinates: the texels scaled by its
        // constant c248 + s, plain, projected and biased.
        TexProgram{.name = "ps_2_0_unnormalised",
                   .version = "ps_2_0",
                   .lines = {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x28000000, s2", "texld r0, t0, s2",
                             "texldp r1, t1, s2", "texldb r2, t0, s2", "add r0, r0, r1", "add r0, r0, r2",
                             "mov oC0, r0"},
                   .textures = {{2, tex(k2d, 4, 1, 32), kPoint}},
                   .inputs = {texcoord20(0, 8), texcoord20(1, 8)},
                   .outputType = IL_REG_COLOROUT,
                   .registers = {{250, {0.125f, 0.125f, 0, 0}}}},
        // Partial write masks, swizzled resources, destinations the texture
        // unit cannot write; the extra operands of arrays and cubes.
        TexProgram{.name = "sm4_masks_swizzles_and_outputs",
                   .version = "ps_4_0",
                   .lines = {"dcl_resource_texture2d (float,float,float,float) t0",
                             "dcl_sampler s0, mode_default", "dcl_input_ps linear v1.xyzw",
                             "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_temps 2",
                             "mov r0, l(0.5, 0.5, 0.5, 0.5)", "mov r1, l(0.25, 0.25, 0.25, 0.25)",
                             "sample r0.xz, v1.xyxx, t0.wzyx, s0",
                             "sample_l r1.yw, v1.yxxx, t0.xxzy, s0, l(0.0)", "add r0, r0, r1",
                             "sample o1.zw, v1.zwzz, t0.yxwz, s0", "mov o1.xy, r0.xyxx", "mov o0, r0"},
                   .textures = {{0, tex(k2d, 2), kPoint}},
                   .inputs = {slotInput(1)},
                   .outputType = IL_REG_SM4_OUTPUT,
                   .more = {Out{IL_REG_SM4_OUTPUT, 1, 1}}},
        TexProgram{.name = "sm4_arrays_and_cubes",
                   .version = "ps_4_1",
                   .lines = {"dcl_resource_texture2darray (float,float,float,float) t0",
                             "dcl_resource_texture1darray (float,float,float,float) t1",
                             "dcl_resource_texturecube (float,float,float,float) t2",
                             "dcl_resource_texture3d (float,float,float,float) t3",
                             "dcl_sampler s0, mode_default",
                             "dcl_sampler s1, mode_comparison",
                             "dcl_input_ps linear v1.xyzw",
                             "dcl_input_ps linear v2.xyzw",
                             "dcl_input_ps constant v3.xyzw",
                             "dcl_output o0.xyzw",
                             "dcl_temps 8",
                             "mov r6.xy, v1.xyxx",
                             "mov r6.z, v1.w",
                             "sample_c r0.x, r6.xyzx, t0.xxxx, s1, v2.w",
                             "sample_c_lz r0.y, r6.xyzx, t0.xxxx, s1, v1.z",
                             "mov r7.x, v1.x",
                             "mov r7.y, v1.w",
                             "sample_l r1, r7.xyxx, t1.xyzw, s0, v1.z",
                             "sample_c r2.x, v2.xyzx, t2.xxxx, s1, v1.z",
                             "gather4 r3, r6.xyzx, t0.xyzw, s0",
                             "sample_d r4, v2.xyzx, t2.xyzw, s0, v1.xyzx, v1.zyxz",
                             "sample_d r5, v1.xyzx, t3.xyzw, s0, v1.wzyx, v1.yxwz",
                             "ld r6, v3.xyzw, t0.xyzw",
                             "add r0.zw, r2.xxxx, r0.xxxy",
                             "add r0, r0, r1",
                             "add r0, r0, r3",
                             "add r0, r0, r4",
                             "add r0, r0, r5",
                             "add r0, r0, r6",
                             "mov o0, r0"},
                   .textures = {{0, tex(qxsim::TexDim::tex2dArray, 3, 4, 33), kPoint},
                                {1, tex(qxsim::TexDim::tex1dArray, 3, 4, 34), qxsim::SamplerDesc{false, 4}},
                                {2, tex(qxsim::TexDim::cube, 1, 1, 35), kPoint},
                                {3, tex(qxsim::TexDim::tex3d, 2, 8, 36), kPoint}},
                   .inputs = {slotInput(1, 5), slotInput(2, 3), slotInput(3, 1)},
                   .outputType = IL_REG_SM4_OUTPUT},
        // Sampling and loads of vertex and geometry shaders (whole-register
        // code), at explicit levels.
        TexProgram{
            .name = "vs_4_0_sample_l_and_ld",
            .version = "vs_4_0",
            .lines = {"dcl_resource_texture2d (float,float,float,float) t0",
                      "dcl_resource_buffer (float,float,float,float) t1", "dcl_sampler s0, mode_default",
                      "dcl_input v0.xyzw", "dcl_input v1.xyzw", "dcl_output_siv o0.xyzw, position",
                      "dcl_output o1.xyzw", "dcl_temps 2", "sample_l r0, v0.xyxx, t0.zyxw, s0, v0.w",
                      "ld r1, v1.xxxx, t1.xyzw", "add o1, r0, r1", "mov o0, v0"},
            .textures = {{0, tex(k2d, 4, 1, 37), kLinear}, {1, tex(qxsim::TexDim::buffer, 1, 1, 38), kPoint}},
            .inputs = {slotInput(0, 5), slotInput(1, 1)},
            .outputType = IL_REG_SM4_OUTPUT,
            .outputReg = 1,
            .outSlot = 1},
        TexProgram{.name = "gs_4_0_sample_l_ld_and_resinfo",
                   .version = "gs_4_0",
                   .lines = {"dcl_resource_texture2darray (float,float,float,float) t0",
                             "dcl_sampler s0, mode_default",
                             "dcl_input v[1][0].xyzw",
                             "dcl_input v[1][1].xyzw",
                             "dcl_inputprimitive point",
                             "dcl_outputtopology pointlist",
                             "dcl_output o0.xyzw",
                             "dcl_output o1.xyzw",
                             "dcl_output o2.xyzw",
                             "dcl_maxout 1",
                             "dcl_temps 3",
                             "sample_l r0, v[0][0].xywx, t0.wzyx, s0, l(1.0)",
                             "ld r1.xz, v[0][1].xyzw, t0.xyzw",
                             "resinfo_uint r2, l(1), t0.xyzw",
                             "utof r2, r2",
                             "mov o0, r0",
                             "mov o1, r1.xxzz",
                             "mov o2, r2",
                             "emit",
                             "ret"},
                   .textures = {{0, tex(qxsim::TexDim::tex2dArray, 2, 4, 39), kLinear}},
                   .inputs = {vertexInput(0, 0, 5), vertexInput(1, 0, 1)},
                   .emits = true},
        // Direct3D 9: computed and swizzled coordinates, write masks and
        // sampler swizzles of ps_3_0, a projected cube and a biased volume.
        TexProgram{.name = "ps_3_0_masks_swizzles_cube_and_volume",
                   .version = "ps_3_0",
                   .lines = {"def c0, 0.5, 0.25, 0.125, 1.0", "dcl 0x5, v0", "dcl 0x10005, v1",
                             "dcl 0x10000000, s0", "dcl 0x18000000, s1", "dcl 0x20000000, s2", "mov r0, c0",
                             "texld r0.xz, v0.yxzw, s0.wzyx", "mad r2, v0, c0.xxxx, c0.yyyy",
                             "texld r1, r2, s0", "texldp r3, v1, s1", "texldb r4, v0.xyzw, s2.yyxw",
                             "add r0, r0, r1", "add r0, r0, r3", "add r0, r0, r4", "mov oC0, r0"},
                   .textures = {{0, tex(k2d), kPoint},
                                {1, tex(qxsim::TexDim::cube, 1, 1, 40), kPoint},
                                {2, tex(qxsim::TexDim::tex3d, 3, 8, 41), kPoint}},
                   .inputs = {In{IL_REG_INPUT, 0, 5, 0, 0, 5}, In{IL_REG_INPUT, 1, 5, 1, 0, 3}},
                   .outputType = IL_REG_COLOROUT},
        // Predicated samples of ps_3_0: each lane keeps its old value where
        // its predicate is false.
        TexProgram{.name = "ps_3_0_predicated_samples",
                   .version = "ps_3_0",
                   .lines = {"def c0, 0.5, 0.5, 0.5, 0.5", "def c1, 0.3, 0.6, 0.1, 0.2", "dcl 0x5, v0",
                             "dcl 0x10005, v1", "dcl 0x10000000, s0", "mov r0, c0", "mov r1, c0",
                             "mov r2, c0", "setp_gt p0, v0, v1", "(p0.x) texld r0, v0, s0",
                             "(!p0.y) texldl r1, v1, s0", "(p0.z) texldd r2, v0, s0, v1, v0",
                             "texld r3, c1, s0", "(!p0.w) texkill v1", "add r0, r0, r1", "add r0, r0, r2",
                             "add r0, r0, r3", "mov oC0, r0"},
                   .textures = {{0, tex(k2d, 4, 1, 42), kPoint}},
                   .inputs = {In{IL_REG_INPUT, 0, 5, 0, 0, 0}, In{IL_REG_INPUT, 1, 5, 1, 0, 5}},
                   .outputType = IL_REG_COLOROUT},
        // ps_1_4's projective reads (_dz, _dw) and a kill of a computed
        // register in the second phase; SM4 samples in both arms of a branch
        // and in a loop, with a discard in one arm.
        TexProgram{.name = "ps_1_4_projective_reads_and_phase_kill",
                   .version = "ps_1_4",
                   .lines = {"texld r0, t0_dz", "texld r1, t1_dw", "texcoord r2, t2_dw", "texcoord r4, t4",
                             "phase", "texld r3, r2", "texkill r4", "mul r0, r0, r1", "add r0, r0, r3"},
                   .textures = {{0, tex(k2d, 1, 1, 43), kPoint},
                                {1, tex(k2d, 1, 1, 44), kPoint},
                                {3, tex(k2d, 1, 1, 45), kPoint}},
                   .inputs = {texcoord20(0, 8), texcoord20(1, 8), texcoord20(2, 8), texcoord20(4, 2)},
                   .outputType = IL_REG_TEMP,
                   .mayKill = true},
        TexProgram{.name = "sm4_samples_in_branches_and_loops",
                   .version = "ps_4_0",
                   .lines = {"dcl_resource_texture2d (float,float,float,float) t0",
                             "dcl_sampler s0, mode_default",
                             "dcl_input_ps linear v1.xyzw",
                             "dcl_output o0.xyzw",
                             "dcl_temps 4",
                             "lt r0.x, v1.x, l(0.5)",
                             "if_nz r0.x",
                             "sample r1, v1.xyxx, t0.xyzw, s0",
                             "lt r0.y, v1.w, l(0.3)",
                             "discard_nz r0.y",
                             "else",
                             "sample_l r1, v1.yxyy, t0.wzyx, s0, l(1.0)",
                             "endif",
                             "mov r2.xy, v1.xyxx",
                             "mov r3, l(0, 0, 0, 0)",
                             "mov r0.z, l(0)",
                             "loop",
                             "ige r0.w, r0.z, l(3)",
                             "breakc_nz r0.w",
                             "sample_aoffimmi(1,0,0) r0, r2.xyxx, t0.xyzw, s0",
                             "add r3, r3, r0",
                             "add r2.x, r2.x, l(0.125)",
                             "iadd r0.z, r0.z, l(1)",
                             "endloop",
                             "add o0, r1, r3"},
                   .textures = {{0, tex(k2d, 2, 1, 46), kPoint}},
                   .inputs = {slotInput(1)},
                   .outputType = IL_REG_SM4_OUTPUT},
        // The other ps 1.x addressing forms: the luminance of TEXBEML, the
        // reads through another register's channels, the dot-product and
        // matrix forms, the depth ratio of TEXM3x2DEPTH.
        TexProgram{"ps_1_1_texbeml",
                   "ps_1_1",
                   {"tex t0", "texbeml t1, t0", "mov r0, t1"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 14), kPoint}},
                   {texcoord1x(0), texcoord1x(1)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {{},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {0.05f, 0.02f, -0.03f, 0.04f},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {},
                    {0.75f, 0.125f, 0, 0}},
                   false},
        TexProgram{"ps_1_2_register_reads",
                   "ps_1_2",
                   {"tex t0", "texreg2ar t1, t0", "texreg2gb t2, t0", "texreg2rgb t3, t0", "add r0, t1, t2",
                    "add r0, r0, t3"},
                   {{0, tex(k2d), kPoint},
                    {1, tex(k2d, 1, 1, 15), kPoint},
                    {2, tex(k2d, 1, 1, 16), kPoint},
                    {3, tex(qxsim::TexDim::tex3d, 1, 8, 17), kPoint}},
                   {texcoord1x(0)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_2_dot_products",
                   "ps_1_2",
                   {"tex t0", "texdp3tex t1, t0", "texdp3 t2, t0", "add r0, t1, t2"},
                   {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 18), kPoint}},
                   {texcoord1x(0), texcoord1x(1), texcoord1x(2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_2_texm3x3",
                   "ps_1_2",
                   {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3 t3, t0", "mov r0, t3"},
                   {{0, tex(k2d), kPoint}},
                   {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"ps_1_1_texm3x3tex",
                   "ps_1_1",
                   {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3tex t3, t0", "mov r0, t3"},
                   {{0, tex(k2d), kPoint}, {3, tex(qxsim::TexDim::cube, 1, 1, 19), kPoint}},
                   {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
                   IL_REG_TEMP,
                   0,
                   0,
                   {},
                   false},
        TexProgram{
            "ps_1_1_texm3x3spec",
            "ps_1_1",
            {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3spec t3, t0, c0", "mov r0, t3"},
            {{0, tex(k2d), kPoint}, {3, tex(qxsim::TexDim::cube, 1, 1, 20), kPoint}},
            {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
            IL_REG_TEMP,
            0,
            0,
            {{0.25f, -0.5f, 0.75f, 0}},
            false},
        TexProgram{"ps_1_3_texm3x2depth",
                   "ps_1_3",
                   {"tex t0", "texm3x2pad t1, t0", "texm3x2depth t2, t0", "mov r0, t0"},
                   {{0, tex(k2d), kPoint}},
                   {texcoord1x(0), texcoord1x(1, 4), texcoord1x(2, 4)},
                   IL_REG_DEPTHOUT,
                   0,
                   8,
                   {},
                   false,
                   1},
        // SM4 sampling by dimension: 1D, 1D array, 3D and cube; a cube array
        // with the level, bias and comparison forms (the array index set up
        // apart); the comparison at level zero, the level query, gather and
        // loads with offsets, an offset sample of a 2D array.
        TexProgram{"sm4_dimensions",
                   "ps_4_0",
                   {"dcl_resource_texture1d (float,float,float,float) t0",
                    "dcl_resource_texture1darray (float,float,float,float) t1",
                    "dcl_resource_texture3d (float,float,float,float) t2",
                    "dcl_resource_texturecube (float,float,float,float) t3", "dcl_sampler s0, mode_default",
                    "dcl_input_ps linear v1.xyzw", "dcl_input_ps linear v2.xyzw", "dcl_output o0.xyzw",
                    "dcl_temps 5", "sample r0, v1.xxxx, t0.xyzw, s0", "mov r4.x, v1.y", "mov r4.y, v1.w",
                    "sample r1, r4.xyxx, t1.wzyx, s0", "sample r2, v1.xyzx, t2.xyzw, s0",
                    "sample r3, v2.xyzx, t3.xyzw, s0", "add r0, r0, r1", "add r0, r0, r2", "add r0, r0, r3",
                    "mov o0, r0"},
                   {{0, tex(qxsim::TexDim::tex1d, 1, 1, 21), kPoint},
                    {1, tex(qxsim::TexDim::tex1dArray, 1, 4, 22), kPoint},
                    {2, tex(qxsim::TexDim::tex3d, 1, 8, 23), kPoint},
                    {3, tex(qxsim::TexDim::cube, 1, 1, 24), kPoint}},
                   {slotInput(1, 5), slotInput(2, 3)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"sm4_cube_array",
                   "ps_4_1",
                   {"dcl_resource_texturecubearray (float,float,float,float) t0",
                    "dcl_sampler s0, mode_default", "dcl_sampler s1, mode_comparison",
                    "dcl_input_ps linear v1.xyzw", "dcl_input_ps linear v2.xyzw", "dcl_output o0.xyzw",
                    "dcl_temps 5", "mov r4.xyz, v1.xyzx", "mov r4.w, v2.w", "sample r0, r4, t0.xyzw, s0",
                    "sample_l r1, r4, t0.xyzw, s0, v2.z", "sample_b r2, r4, t0.zyxw, s0, v2.w",
                    "sample_c r3.x, r4, t0.xxxx, s1, v1.w", "add r0, r0, r1", "add r0, r0, r2",
                    "add r0, r0, r3.xxxx", "mov o0, r0"},
                   {{0, tex(qxsim::TexDim::cubeArray, 4, 3, 25), kPoint},
                    {1, tex(k2d), qxsim::SamplerDesc{false, 2}}},
                   {slotInput(1, 3), slotInput(2, 5)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false},
        TexProgram{"sm4_level_zero_lod_gather_and_offsets",
                   "ps_4_0",
                   {"dcl_resource_texture2d (float,float,float,float) t0",
                    "dcl_resource_texture2darray (float,float,float,float) t1",
                    "dcl_sampler s0, mode_default",
                    "dcl_sampler s1, mode_comparison",
                    "dcl_input_ps linear v1.xyzw",
                    "dcl_input_ps constant v2.xyzw",
                    "dcl_output o0.xyzw",
                    "dcl_temps 6",
                    "sample_c_lz r0.x, v1.xyxx, t0.xxxx, s1, v1.z",
                    "lod r1, v1.xyxx, t0.xyzw, s0",
                    "gather4_aoffimmi(1,-1,0) r2, v1.xyxx, t0.xyzw, s0",
                    "ld_aoffimmi(-1,1,0) r3, v2.xyzw, t0.xyzw",
                    "mov r5.xy, v1.yxyy",
                    "mov r5.z, v1.w",
                    "sample_aoffimmi(-2,1,0) r4, r5.xyzx, t1.xyzw, s0",
                    "add r1, r1, r0.xxxx",
                    "add r1, r1, r2",
                    "add r1, r1, r3",
                    "add r1, r1, r4",
                    "mov o0, r1"},
                   {{0, tex(k2d, 4, 1, 26), kPoint},
                    {1, tex(qxsim::TexDim::tex2dArray, 1, 4, 27), qxsim::SamplerDesc{false, 5}}},
                   {slotInput(1, 5), slotInput(2, 1)},
                   IL_REG_SM4_OUTPUT,
                   0,
                   0,
                   {},
                   false}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace

namespace
{

// A buffer load, with and without the feature bits 0x300 (which change where
// the chips read the load's extra operand).
TEST(TextureLoads, BufferLoadsAgreeWithAndWithoutFeatures0x300)
{
    // Two loads from one buffer, at elements taken from v1.x and v1.y and with opposite swizzles.
    // An address read from the wrong component, or a swizzle lost on the way, therefore changes
    // the sum.
    const TexProgram p{"sm4_buffer_load",
                       "ps_4_0",
                       {"dcl_resource_buffer (float,float,float,float) t3", "dcl_input_ps constant v1.xyzw",
                        "dcl_output o0.xyzw", "dcl_temps 2", "ld r0, v1.xxxx, t3.xyzw",
                        "ld r1, v1.yyyy, t3.wzyx", "add o0, r0, r1"},
                       {{3, tex(qxsim::TexDim::buffer, 1, 1, 12), kPoint}},
                       {slotInput(1, 1)},
                       IL_REG_SM4_OUTPUT,
                       0,
                       0,
                       {},
                       false};
    // Six runs in all. The random seed depends on the chip alone, so on a given chip both feature
    // settings work on the same inputs.
    for (ULONG features : {0u, 0x300u})
        for (ULONG chip : {13u, 14u, 16u})
            runOnChip(p, chip, features);
}

// ---- Resource queries ---------------------------------------------------------
// The compiled queries read values the driver supplies (level-0 sizes and the
// level count, sample counts, sample positions) where the compile placed them;
// the test fills them from the texture models as the driver would, and the
// reference answers from the models' definitions.

struct QueryProgram {
    // Becomes the test's name as well, with the same restriction to letters, digits and
    // underscores.
    const char *name;
    std::vector<std::string> lines;
    std::vector<Binding> textures; // TextureUnit::kRasterizer: the render target
    // Counts from o0 without gaps, in the shader and in the interpreter's slots alike, since one
    // number k addresses both.
    ULONG outputs;                 // o0 .. o(n-1) compared word for word
    // The first letter also sets the expectation: a version starting with g must have its values
    // in the buffer, any other in constants.
    const char *version = "ps_4_1";
};

// Prints the name of the program in test output, as the overload for TexProgram does.
void PrintTo(const QueryProgram &p, std::ostream *os)
{
    *os << p.name;
}

class QueryExecution : public ::testing::TestWithParam<QueryProgram>
{
};

// Differs from runOnChip in that its inputs are integers, the results are compared bit for bit,
// and the driver's values are always supplied.
TEST_P(QueryExecution, AgreesWithTheReferenceOnEveryChip)
{
    const QueryProgram &p = GetParam();
    for (ULONG chip : {13u, 14u, 16u}) {
        SCOPED_TRACE(chip);
        ScOptions o = testOptions(chip);
        o.psFloatConstCount = 224;
        o.gsFloatConstCount = 256;
        // Refills g_queryLayout for this chip, and the checks and setDriverValues below depend on
        // that. The slots may differ between chips, so nothing is carried over from the last
        // round.
        Captured c = compileWhole(assembleLines(p.version, p.lines), &o);
        ASSERT_EQ(c.hr, S_OK);
        // Geometry shaders keep the values in the buffer, the others in constants.
        EXPECT_TRUE(g_queryLayout.set);
        EXPECT_EQ(g_queryLayout.inConstants, p.version[0] != 'g');
        sctest::TextureUnit unit;
        // No sampler state is set: a query asks about the texture's shape and its samples, and
        // filters nothing.
        for (const Binding &b : p.textures)
            unit.bind(b.index, b.desc);
        sctest::EuInterpreter eu(c.eu);
        eu.setAllocated(true);
        eu.setTextures(&unit);
        // Must come after the textures are bound, because the values are computed from the models
        // held by the unit.
        setDriverValues(&eu, unit, p.textures);
        // v1: levels and sample indices 0-3, as words.
        ULONG in[4][4];
        for (ULONG lane = 0; lane < 4; ++lane) {
            // Lane 1 receives 1, 2, 3, 0. Over the four lanes each component takes all four
            // values, so a query by any component of v1 is tried with 0, 1, 2 and 3.
            for (ULONG k = 0; k < 4; ++k)
                in[lane][k] = (lane + k) % 4;
            // Register 1 in every program here, the geometry shader included, which reads it as
            // v[0][1].
            eu.setInputSlotWords(1, lane, in[lane]);
        }
        ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
        for (ULONG lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(lane);
            // Each lane has a reference of its own and no quad is set up, since none of these
            // programs takes a gradient.
            sctest::IlReference ref(c.il);
            ref.setTextures(&unit);
            ref.setRegisterWords(IL_REG_INPUT, 1, in[lane]);
            ASSERT_TRUE(ref.run()) << ref.error();
            // Compared as words, without a tolerance: the integer forms would make no sense as
            // floats, and the float forms must match to the last bit.
            for (ULONG k = 0; k < p.outputs; ++k) {
                ULONG expected[4], got[4];
                ASSERT_TRUE(ref.getWords(IL_REG_SM4_OUTPUT, k, expected));
                ASSERT_TRUE(eu.outputSlotWords(k, lane, got));
                for (ULONG comp = 0; comp < 4; ++comp)
                    EXPECT_EQ(got[comp], expected[comp]) << "o" << k << " component " << comp;
            }
        }
        // Stops at the first chip that fails, after printing its lists. The failure state belongs
        // to the whole test, so going on would print the lists of the later chips even if they
        // agree.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << c.lists;
            return;
        }
    }
}

// A texture of a chosen shape, for queries. The sizes differ from one another in most entries, so
// that a width returned for a height is noticed, and the seed stays at its default because no
// texel is read.
qxsim::TexDesc sized(qxsim::TexDim dim, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                     uint32_t samples = 1)
{
    qxsim::TexDesc d = tex(dim, levels, depth);
    // tex has already set 8 by 8 or 8 by 1, and both are replaced here, so a 1D texture has to
    // pass a height of 1 itself.
    d.width = width;
    d.height = height;
    d.samples = samples;
    return d;
}

// v1.x equals the lane number and v1.y is one more, modulo 4. In resinfo_forms the 3-level t0 is
// thus asked for levels 0 to 2 and, in lane 3, for one that does not exist; the 2-level t1 is
// asked for level 1 in lane 0, for levels 2 and 3 in lanes 1 and 2, and for level 0 in lane 3.
INSTANTIATE_TEST_SUITE_P(
    Programs, QueryExecution,
    ::testing::Values(
        // Levels 0-3 of textures of 2 and 3 levels: some lanes ask past the count.
        QueryProgram{"resinfo_forms",
                     {"dcl_resource_texture2d (float,float,float,float) t0",
                      "dcl_resource_texture2darray (float,float,float,float) t1",
                      "dcl_resource_texture3d (float,float,float,float) t2",
                      "dcl_resource_texture1d (float,float,float,float) t3", "dcl_input_ps constant v1.xyzw",
                      "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_output o2.xyzw", "dcl_output o3.xyzw",
                      "dcl_output o4.xyzw", "dcl_temps 1", "resinfo o0, v1.x, t0.xyzw",
                      "resinfo_uint o1, v1.y, t1.xyzw", "resinfo_rcpfloat o2, l(1), t0.wzyx",
                      "resinfo_uint o3, v1.z, t2.zyxw", "resinfo_rcpfloat o4, l(2), t1.xyzw"},
                     {{0, sized(qxsim::TexDim::tex2d, 256, 64, 1, 3), kPoint},
                      {1, sized(qxsim::TexDim::tex2dArray, 32, 16, 6, 2), kPoint},
                      {2, sized(qxsim::TexDim::tex3d, 16, 8, 4, 3), kPoint},
                      {3, sized(qxsim::TexDim::tex1d, 8, 1, 1, 4), kPoint}},
                     5},
        // The sizes each dimension shifts and reciprocates: a cube and a cube
        // array by x and y, a 1D array by x (its array size kept), a 3D by x,
        // y and z.
        QueryProgram{"resinfo_cubes_arrays_and_volumes",
                     {"dcl_resource_texturecube (float,float,float,float) t0",
                      "dcl_resource_texturecubearray (float,float,float,float) t1",
                      "dcl_resource_texture1darray (float,float,float,float) t2",
                      "dcl_resource_texture3d (float,float,float,float) t3", "dcl_input_ps constant v1.xyzw",
                      "dcl_output o0.xyzw", "dcl_output o1.xyzw", "dcl_output o2.xyzw", "dcl_output o3.xyzw",
                      "dcl_temps 1", "resinfo_rcpfloat o0, v1.x, t0.xyzw", "resinfo_uint o1, v1.y, t1.xyzw",
                      "resinfo_rcpfloat o2, v1.z, t2.xyzw", "resinfo_rcpfloat o3, v1.w, t3.xyzw"},
                     {{0, sized(qxsim::TexDim::cube, 32, 32, 1, 4), kPoint},
                      {1, sized(qxsim::TexDim::cubeArray, 16, 16, 12, 3), kPoint},
                      {2, sized(qxsim::TexDim::tex1dArray, 64, 1, 5, 4), kPoint},
                      {3, sized(qxsim::TexDim::tex3d, 32, 16, 8, 4), kPoint}},
                     4},
        QueryProgram{"sample_info_and_pos",
                     {"dcl_resource_texture2dms(4) (float,float,float,float) t0",
                      "dcl_resource_texture2dms(2) (float,float,float,float) t1",
                      "dcl_input_ps constant v1.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw",
                      "dcl_output o2.xyzw", "dcl_output o3.xyzw", "sample_info o0, t0.xyzw",
                      "sample_info_uint o1, t1.xxyz", "sample_pos o2, t0.xyzw, v1.x",
                      "sample_pos o3, t1.xyzw, v1.y"},
                     {{0, sized(qxsim::TexDim::tex2dms, 8, 8, 1, 1, 4), kPoint},
                      {1, sized(qxsim::TexDim::tex2dms, 8, 8, 1, 1, 2), kPoint}},
                     4},
        // A geometry shader finds the values in the driver's information
        // buffer, not in the constant file.
        QueryProgram{"queries_in_the_information_buffer",
                     {"dcl_resource_texture2d (float,float,float,float) t0",
                      "dcl_resource_texture2darray (float,float,float,float) t1",
                      "dcl_resource_texture2dms(4) (float,float,float,float) t2",
                      "dcl_input v[1][1].xyzw",
                      "dcl_inputprimitive point",
                      "dcl_outputtopology pointlist",
                      "dcl_output o0.xyzw",
                      "dcl_output o1.xyzw",
                      "dcl_output o2.xyzw",
                      "dcl_output o3.xyzw",
                      "dcl_output o4.xyzw",
                      "dcl_output o5.xyzw",
                      "dcl_maxout 1",
                      "dcl_temps 1",
                      "resinfo o0, v[0][1].x, t0.xyzw",
                      "resinfo_uint o1, v[0][1].y, t1.wzyx",
                      "resinfo_rcpfloat o2, l(1), t0.xyzw",
                      "sample_info o3, t2.xyzw",
                      "sample_pos o4, t2.xyzw, v[0][1].z",
                      "sample_pos o5, t2.xyzw, l(2)",
                      "emit",
                      "ret"},
                     {{0, sized(qxsim::TexDim::tex2d, 256, 64, 1, 3), kPoint},
                      {1, sized(qxsim::TexDim::tex2dArray, 32, 16, 6, 2), kPoint},
                      {2, sized(qxsim::TexDim::tex2dms, 8, 8, 1, 1, 4), kPoint}},
                     6,
                     "gs_4_0"},
        QueryProgram{
            "rasterizer_queries",
            {"dcl_input_ps constant v1.xyzw", "dcl_output o0.xyzw", "dcl_output o1.xyzw",
             "sample_info_uint o0, rasterizer", "sample_pos o1, rasterizer, v1.z"},
            {{sctest::TextureUnit::kRasterizer, sized(qxsim::TexDim::tex2dms, 8, 8, 1, 1, 4), kPoint}},
            2}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace

namespace
{

// The kill forms on their own, run whole on the three chips: TEXKILL of a
// ps_1_1 tests x, y and z of its coordinate set (never w), DISCARD_NZ of a
// constant kills every lane or none.
TEST(KillForms, KillExactlyTheLanesTheyTest)
{
    // The expected kills are written in the table and not computed by the reference, so this test
    // would notice a mistake shared by both sides. With both flags false the odd lanes must be
    // killed and the even ones must live.
    struct Case {
        const char *name;
        std::string version;
        std::vector<std::string> lines;
        // An index into the four values of v; 4 is past the end and means that every lane keeps
        // them positive.
        ULONG negated; // ps_1_1: the coordinate component negated in lanes 1 and 3 (4: none)
        bool allKilled, noneKilled;
    };
    // In predicated_texkill x is negated: y stays at 0.5, so p0.y holds, and the negative x kills
    // lanes 1 and 3. In the skipped case y is negated instead: p0.y is false in exactly the lanes
    // whose v1.y is negative, so none is killed.
    const Case cases[] = {
        {"texkill_x", "ps_1_1", {"texkill t0", "texcoord t1", "mov r0, t1"}, 0, false, false},
        {"texkill_z", "ps_1_1", {"texkill t0", "texcoord t1", "mov r0, t1"}, 2, false, false},
        {"texkill_not_w", "ps_1_1", {"texkill t0", "texcoord t1", "mov r0, t1"}, 3, false, true},
        // A predicated kill kills only where its predicate holds: p0.y is
        // false where the y is negated.
        {"predicated_texkill",
         "ps_3_0",
         {"def c0, 0, 0, 0, 0", "dcl 0x5, v0", "dcl 0x10005, v1", "setp_gt p0, v0, c0", "(p0.y) texkill v1",
          "mov oC0, v1"},
         0,
         false,
         false},
        {"predicated_texkill_skipped",
         "ps_3_0",
         {"def c0, 0, 0, 0, 0", "dcl 0x5, v0", "dcl 0x10005, v1", "setp_gt p0, v0, c0", "(p0.y) texkill v1",
          "mov oC0, v1"},
         1,
         false,
         true},
        {"discard_nz_one",
         "ps_4_0",
         {"dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "discard_nz l(1)", "mov o0, v1"},
         4,
         true,
         false},
        {"discard_nz_zero",
         "ps_4_0",
         {"dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "discard_nz l(0)", "mov o0, v1"},
         4,
         false,
         true},
    };
    // The cases and chips share one test, and an ASSERT in this body ends it, so a failed compile
    // or run keeps the remaining cases from being tried. A wrong kill is only an EXPECT and lets
    // them go on.
    for (const Case &k : cases)
        for (ULONG chip : {13u, 14u, 16u}) {
            SCOPED_TRACE(std::string(k.name) + " chip " + std::to_string(chip));
            ScOptions o = testOptions(chip);
            o.psFloatConstCount = 224;
            Captured c = compileWhole(assembleLines(k.version, k.lines), &o);
            ASSERT_EQ(c.hr, S_OK);
            sctest::EuInterpreter eu(c.eu);
            eu.setAllocated(true);
            const float ones[4] = {1, 1, 1, 1};
            for (ULONG lane = 0; lane < 4; ++lane) {
                // All positive and well away from 0, so a lane without a negated component has no
                // reason to be killed by a texkill.
                float v[4] = {0.25f, 0.5f, 0.75f, 1};
                // The limit also keeps the value 4 from being used as an index.
                if ((lane & 1) && k.negated < 4)
                    v[k.negated] = -v[k.negated];
                // The divisors are 1 here as in runOnChip, so the inputs reach the shader as
                // given.
                eu.setInputSlot(48, lane, ones);
                // The fourth character of the version is its major number, as in ps_4_0. SM4
                // programs read register 1 by slot; the older ones find coordinate sets 0 and 1 by
                // usage, and both sets receive the same values, so the tested register and the
                // copied one agree.
                if (k.version[3] == '4')
                    eu.setInputSlot(1, lane, v);
                else
                    for (ULONG set : {0u, 1u})
                        ASSERT_TRUE(eu.setInput(SC_USAGE_TEXCOORD, set, lane, v));
            }
            ASSERT_TRUE(eu.run()) << eu.error() << c.lists;
            for (ULONG lane = 0; lane < 4; ++lane) {
                // allKilled comes first, then noneKilled rules out every lane, and what is left
                // expects lanes 1 and 3.
                const bool expected = k.allKilled || (!k.noneKilled && (lane & 1));
                EXPECT_EQ(eu.killed(lane), expected) << lane << c.lists;
            }
        }
}

} // namespace

namespace
{

// ---- The real-shaped set ------------------------------------------------------
// The programs a client hands the compiler most: compiled whole on every
// chip, every input numbered by the pixel-input order (none left to the
// slot-order catch-all), and run against the reference after allocation.

std::vector<std::string> longVertexProgram(ULONG count)
{
    // r0 = 1 - r0 at every step (exact for r0 in [0.5, 1)): the result is v0
    // again only if every step read the one before it.
    std::vector<std::string> lines = {"dcl 0x0, v0", "dcl 0x0, o0", "mov r0, v0"};
    // Together with the two moves this makes count instructions, declarations aside. The steps
    // come to count - 2, and an even number of them is needed to arrive back at v0: 512 gives 510,
    // and 0.75 goes to 0.25, to 0.75 and so on. The test above keeps the unsigned subtraction from
    // wrapping round for a count below 2.
    if (count > 2)
        lines.insert(lines.end(), count - 2, std::string(std::string_view("mad r0, r0, c0, c1")));
    lines.push_back("mov o0, r0");
    return lines;
}

// A geometry shader filling a run-time indexed array and reading it back in
// loops while more temporaries stay live across the loops than the
// registers hold: the array's scratch words and the spill slots must not
// overlap.
std::vector<std::string> gsIndexedArrayBesideSpills(unsigned live)
{
    // Three vertices with two registers each; the live registers are computed from some of them,
    // the array from others, so all inputs have an effect on the output.
    std::vector<std::string> lines = {"dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw",
                                      "dcl_inputprimitive triangle", "dcl_outputtopology pointlist",
                                      "dcl_output_siv o0.xyzw, position", "dcl_maxout 1"};
    std::string temps = "dcl_temps ";
    // r0 to r2 do the work and r3 upwards are the registers kept live, so 140 live ones make 143
    // temporaries.
    temps += std::to_string(live + 3);
    lines.push_back(temps);
    // Six elements of four components. Both loops below stay within indices 0 to 5.
    lines.push_back("dcl_indexableTemp x0[6], 4");
    // Lines built by appends (GCC's -O3 misreads the bounds of chained sums).
    auto scale = [](std::string *line, unsigned n) {
        // A factor that differs for each n, in steps of 1/32. Such a number has at most five
        // decimals, so the six that to_string prints hold it exactly: n = 1 gives 0.281250.
        const std::string f = std::to_string(0.25 + 0.03125 * n);
        line->append("l(").append(f).append(", ").append(f).append(", ").append(f).append(", ").append(f);
        line->append(")");
    };
    // First part: each live register gets its own mix of inputs and its own factor. If two of them
    // shared a spill slot, or one met the array's memory, the sum at the end would come out
    // different.
    for (unsigned i = 0; i < live; ++i) {
        std::string line = "mad r";
        line.append(std::to_string(3 + i)).append(".xyzw, ").append(i % 2 ? "v[1][0].wzyx" : "v[2][1].xyzw");
        line.append(", ");
        scale(&line, i);
        line.append(", ").append(i % 3 ? "v[0][1].yxwz" : "v[1][0].xyzw");
        lines.push_back(line);
    }
    // Second part: the first loop stores r0 in elements 0 to 5, each computed from the one before,
    // and stops when the index reaches 6. The second reads them from 5 down to 0 and needs the
    // signed comparison to stop at -1. The weight of 0.75 per step makes the order of the elements
    // matter, so two swapped ones would be noticed.
    for (const char *l : {"mov r0.xyzw, v[0][0].xyzw", "mov r1.x, l(0)", "loop", "uge r1.y, r1.x, l(6)",
                          "breakc_nz r1.y", "mov x0[r1.x + 0].xyzw, r0.xyzw",
                          "mad r0.xyzw, r0.xyzw, l(0.5, 0.5, 0.5, 0.5), v[2][0].wzyx", "iadd r1.x, r1.x, l(1)",
                          "endloop", "mov r2.xyzw, l(0, 0, 0, 0)", "mov r1.x, l(5)", "loop", "ilt r1.y, r1.x, l(0)",
                          "breakc_nz r1.y", "mad r2.xyzw, r2.xyzw, l(0.75, 0.75, 0.75, 0.75), x0[r1.x + 0].wxyz",
                          "iadd r1.x, r1.x, l(-1)", "endloop"})
        lines.push_back(l);
    // Third part: reading every live register after the loops is what keeps them live across both.
    // The factors run the other way here, from live down to 1, so r3 and the last register do not
    // share a weight.
    for (unsigned i = 0; i < live; ++i) {
        std::string line = "mad r2.xyzw, r";
        line.append(std::to_string(3 + i)).append(".xyzw, ");
        scale(&line, live - i);
        line.append(", r2.xyzw");
        lines.push_back(line);
    }
    // r0 holds the value after the sixth store, so the end of the first loop also reaches the
    // output.
    lines.push_back("add o0.xyzw, r2.xyzw, r0.xyzw");
    lines.push_back("emit");
    lines.push_back("ret");
    return lines;
}

// Built on the first call and shared from then on. The tests carry an index into this list rather
// than a program, so the test generator, the name function and the test body must all see the same
// list in the same order.
const std::vector<TexProgram> &realShaped()
{
    const qxsim::TexDim cube = qxsim::TexDim::cube;
    // In sm4_sample_c_ld_resinfo_discard the coordinates are below 1, so ftoi turns them into 0
    // and the load reads texel 0 of level 0, while the comparison's result decides the discard. In
    // ps_1_4_depth the colour is the main output and the depth is compared through the extra
    // entry, x alone. The 512 instructions of vs_3_0_long take -1 and 1 as c0 and c1, which makes
    // each step 1 - r0.
    static const std::vector<TexProgram> set = {
        {.name = "default_pixel_shader",
         .version = "ps_2_0",
         .lines = {"dcl 0x0, v0", "mov oC0, v0"},
         .inputs = {slotInput(0, 6)},
         .outputType = IL_REG_COLOROUT},
        {.name = "textured",
         .version = "ps_2_0",
         .lines = {"dcl 0x0, t0", "dcl 0x10000000, s0", "texld r0, t0, s0", "mov oC0, r0"},
         .textures = {{0, tex(k2d), kLinear}},
         .inputs = {texcoord20(0)},
         .outputType = IL_REG_COLOROUT},
        {.name = "texkill_and_texld",
         .version = "ps_2_0",
         .lines = {"dcl 0x0, t0", "dcl 0x10000000, s0", "texkill t0", "texld r0, t0, s0", "mul r0, r0, v0",
                   "mov oC0, r0"},
         .textures = {{0, tex(k2d), kPoint}},
         .inputs = {texcoord20(0, 2), slotInput(0, 6)},
         .outputType = IL_REG_COLOROUT,
         .mayKill = true},
        {.name = "yuv",
         .version = "ps_2_0",
         .lines = yuvProgram(),
         .textures = {{0, tex(k2d), kLinear},
                      {1, tex(k2d, 1, 1, 8), kLinear},
                      {2, tex(k2d, 1, 1, 9), kPoint}},
         .inputs = {texcoord20(0)},
         .outputType = IL_REG_COLOROUT},
        {.name = "projected_and_biased",
         .version = "ps_2_0",
         .lines = {"dcl 0x0, t0", "dcl 0x0, t1", "dcl 0x10000000, s0", "dcl 0x18000000, s1",
                   "texldp r0, t0, s0", "texldb r1, t1, s1", "add r0, r0, r1", "mov oC0, r0"},
         .textures = {{0, tex(k2d), kPoint}, {1, tex(cube, 1, 1, 2), kLinear}},
         .inputs = {texcoord20(0), texcoord20(1, 3)},
         .outputType = IL_REG_COLOROUT},
        {.name = "ps_1_1_textures",
         .version = "ps_1_1",
         .lines = {"tex t0", "tex t1", "mul r0, t0, t1"},
         .textures = {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 2), kLinear}},
         .inputs = {texcoord1x(0), texcoord1x(1)},
         .outputType = IL_REG_TEMP},
        {.name = "ps_1_1_bump",
         .version = "ps_1_1",
         .lines = {"tex t0", "texbem t1, t0", "mov r0, t1"},
         .textures = {{0, tex(k2d), kPoint}, {1, tex(k2d, 1, 1, 5), kPoint}},
         .inputs = {texcoord1x(0), texcoord1x(1)},
         .outputType = IL_REG_TEMP,
         .constants = {{}, {}, {}, {}, {}, {}, {}, {}, {}, {0.05f, -0.02f, 0.03f, 0.04f}}},
        {.name = "ps_1_1_texkill",
         .version = "ps_1_1",
         .lines = {"texkill t0", "tex t1", "mov r0, t1"},
         .textures = {{1, tex(k2d), kPoint}},
         .inputs = {texcoord1x(0, 2), texcoord1x(1)},
         .outputType = IL_REG_TEMP,
         .mayKill = true},
        {.name = "ps_1_1_texcoord",
         .version = "ps_1_1",
         .lines = {"texcoord t0", "mov r0, t0"},
         .inputs = {texcoord1x(0, 2)},
         .outputType = IL_REG_TEMP},
        {.name = "ps_1_1_matrix",
         .version = "ps_1_1",
         .lines = {"tex t0", "texm3x2pad t1, t0", "texm3x2tex t2, t0", "mov r0, t2"},
         .textures = {{0, tex(k2d), kPoint}, {2, tex(k2d, 1, 1, 6), kLinear}},
         .inputs = {texcoord1x(0), texcoord1x(1), texcoord1x(2)},
         .outputType = IL_REG_TEMP},
        {.name = "ps_1_1_reflection",
         .version = "ps_1_1",
         .lines = {"tex t0", "texm3x3pad t1, t0", "texm3x3pad t2, t0", "texm3x3vspec t3, t0", "mov r0, t3"},
         .textures = {{0, tex(k2d), kPoint}, {3, tex(cube, 1, 1, 7), kPoint}},
         .inputs = {texcoord1x(0), texcoord1x(1, 2), texcoord1x(2, 2), texcoord1x(3, 2)},
         .outputType = IL_REG_TEMP},
        {.name = "ps_1_4_phase",
         .version = "ps_1_4",
         .lines = {"texcoord r0, t0", "texld r1, t1", "phase", "texld r2, r0", "mul r0, r1, r2"},
         .textures = {{1, tex(k2d), kPoint}, {2, tex(k2d, 1, 1, 13), kLinear}},
         .inputs = {texcoord20(0), texcoord20(1)},
         .outputType = IL_REG_TEMP},
        {.name = "ps_1_4_depth",
         .version = "ps_1_4",
         .lines = {"texcoord r5, t0", "texdepth r5", "mov r0, v0"},
         .inputs = {texcoord20(0, 4), slotInput(0, 6)},
         .outputType = IL_REG_TEMP,
         .more = {Out{IL_REG_DEPTHOUT, 0, 8, 1}}},
        {.name = "ps_3_0_loop",
         .version = "ps_3_0",
         .lines = {"defi i0, 4, 0, 1, 0", "def c0, 0, 0, 0, 0", "def c1, 0.125, 0, 0, 0", "dcl 0x5, v0",
                   "dcl 0x10000000, s0", "mov r0, c0", "mov r2, v0", "loop aL, i0", "texld r1, r2, s0",
                   "add r0, r0, r1", "add r2.x, r2.x, c1.x", "endloop", "mov oC0, r0"},
         .textures = {{0, tex(k2d), kLinear}},
         .inputs = {In{IL_REG_INPUT, 0, 5, 0, 0, 0}},
         .outputType = IL_REG_COLOROUT},
        // The gradients are the input's differences over the quad.
        {.name = "ps_3_0_texldl_texldd",
         .version = "ps_3_0",
         .lines = {"dcl 0x5, v0", "dcl 0x10005, v1", "dcl 0x10000000, s0", "texldl r0, v0, s0", "dsx r2, v1",
                   "dsy r3, v1", "texldd r1, v1, s0, r2, r3", "add r0, r0, r1", "mov oC0, r0"},
         .textures = {{0, tex(k2d, 4), kPoint}},
         .inputs = {In{IL_REG_INPUT, 0, 5, 0, 0, 5}, In{IL_REG_INPUT, 1, 5, 1, 0, 0}},
         .outputType = IL_REG_COLOROUT},
        {.name = "vs_3_0_long",
         .version = "vs_3_0",
         .lines = longVertexProgram(512),
         .inputs = {slotInput(0, 7)},
         .outputType = IL_REG_TEXCRDOUT,
         .constants = {{-1, -1, -1, -1}, {1, 1, 1, 1}}},
        {.name = "vs_3_0_texldl",
         .version = "vs_3_0",
         .lines = {"dcl 0x0, v0", "dcl 0x5, v1", "dcl 0x10000000, s0", "dcl 0x0, o0", "dcl 0x5, o1",
                   "texldl r0, v1, s0", "mov o0, v0", "mov o1, r0"},
         .textures = {{0, tex(k2d, 4), kLinear}},
         .inputs = {slotInput(0, 6), slotInput(1, 5)},
         .outputType = IL_REG_TEXCRDOUT,
         .more = {Out{IL_REG_TEXCRDOUT, 1, 1}}},
        {.name = "sm4_sample",
         .version = "ps_4_0",
         .lines = {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
                   "dcl_input_ps linear v1.xy", "dcl_output o0.xyzw", "dcl_temps 2",
                   "sample r0, v1.xyxx, t0.xyzw, s0", "mov o0, r0"},
         .textures = {{0, tex(k2d), kLinear}},
         .inputs = {slotInput(1)},
         .outputType = IL_REG_SM4_OUTPUT},
        {.name = "sm4_sample_c_ld_resinfo_discard",
         .version = "ps_4_0",
         .lines = {"dcl_resource_texture2d (float,float,float,float) t0",
                   "dcl_resource_texture2darray (float,float,float,float) t1",
                   "dcl_sampler s0, mode_comparison", "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw",
                   "dcl_temps 4", "sample_c r0.x, v1.xyxx, t0.xxxx, s0, v1.z",
                   "resinfo_uint r1, l(1), t1.xyzw", "ftoi r2, v1", "ld r3, r2.xyzw, t0.xyzw",
                   "add r3, r3, r0.xxxx", "utof r1, r1", "add r3, r3, r1", "discard_nz r0.x", "mov o0, r3"},
         .textures = {{0, tex(k2d, 1, 1, 31), qxsim::SamplerDesc{false, 2}},
                      {1, tex(qxsim::TexDim::tex2dArray, 3, 5, 29), kPoint}},
         .inputs = {slotInput(1)},
         .outputType = IL_REG_SM4_OUTPUT,
         .mayKill = true},
        {.name = "sm4_sample_lbd",
         .version = "ps_4_0",
         .lines = {"dcl_resource_texture2d (float,float,float,float) t0", "dcl_sampler s0, mode_default",
                   "dcl_input_ps linear v1.xyzw", "dcl_output o0.xyzw", "dcl_temps 4",
                   "sample_l r0, v1.xyxx, t0.xyzw, s0, v1.z", "sample_b r1, v1.xyxx, t0.xyzw, s0, v1.w",
                   "sample_d r2, v1.xyxx, t0.xyzw, s0, v1.zwzz, v1.wzww", "add r0, r0, r1", "add r0, r0, r2",
                   "mov o0, r0"},
         .textures = {{0, tex(k2d, 4), kLinear}},
         .inputs = {slotInput(1)},
         .outputType = IL_REG_SM4_OUTPUT},
        {.name = "gs_4_0_relative_vertices",
         .version = "gs_4_0",
         .lines = {"dcl_input v[3][0].xyzw", "dcl_inputprimitive triangle",
                   "dcl_outputtopology trianglestrip", "dcl_output_siv o0.xyzw, position", "dcl_maxout 3",
                   "dcl_temps 1", "mov r0.x, l(0)", "loop", "ige r0.y, r0.x, l(3)", "breakc_nz r0.y",
                   "mov o0, v[r0.x][0]", "emit", "iadd r0.x, r0.x, l(1)", "endloop", "ret"},
         .inputs = {vertexInput(0, 0), vertexInput(0, 1), vertexInput(0, 2)},
         .emits = true},
        // An array indexed at run time (scratch memory): the vertices stored
        // by a loop counter, read back in reverse through an offset index,
        // partial masks, a saturated store and an element whose write reads
        // its own components.
        {.name = "gs_4_0_run_time_indexed_array",
         .version = "gs_4_0",
         .lines = {"dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw", "dcl_inputprimitive triangle",
                   "dcl_outputtopology trianglestrip", "dcl_output_siv o0.xyzw, position", "dcl_output o1.xyzw",
                   "dcl_maxout 3", "dcl_temps 3", "dcl_indexableTemp x0[4], 4", "mov r0.x, l(0)", "loop",
                   "ige r0.y, r0.x, l(3)", "breakc_nz r0.y", "mov x0[r0.x + 0].xyzw, v[r0.x][0].xyzw",
                   "iadd r0.x, r0.x, l(1)", "endloop", "mov x0[3].xy, v[1][1].yxxx", "mov_sat x0[3].zw, v[2][1].xxxy",
                   "mov r0.x, l(2)", "loop", "ilt r0.y, r0.x, l(0)", "breakc_nz r0.y", "iadd r0.z, r0.x, l(1)",
                   "mul x0[r0.x + 0].yz, x0[r0.x + 0].zzyz, v[0][1].xxyx", "mov r1.xyzw, x0[r0.x + 0].wzyx",
                   "add r2.xyzw, r1.xyzw, x0[r0.z + 0].xyzw", "mov o0.xyzw, r2.xyzw", "mov o1.xyzw, x0[r0.x + 0].xyzw",
                   "emit", "iadd r0.x, r0.x, l(-1)", "endloop", "ret"},
         .inputs = {vertexInput(0, 0), vertexInput(0, 1), vertexInput(0, 2), vertexInput(1, 0), vertexInput(1, 1),
                    vertexInput(1, 2)},
         .emits = true},
        // Subroutines written with disassembly's label names (l0, l1): one
        // that emits, called twice, and one it calls in turn.
        {.name = "gs_4_0_calls_by_label",
         .version = "gs_4_0",
         .lines = {"dcl_input v[3][0].xyzw", "dcl_input v[3][1].xyzw", "dcl_inputprimitive triangle",
                   "dcl_outputtopology pointlist", "dcl_output_siv o0.xyzw, position", "dcl_output o1.xyzw",
                   "dcl_maxout 2", "dcl_temps 3", "mov r0.xyzw, v[0][0].xyzw", "mov r2.xyzw, v[1][1].yxwz",
                   "call l0", "add r0.xyzw, v[1][0].xyzw, v[2][0].wzyx", "mov r2.xyzw, v[2][1].xyzw", "call l0",
                   "ret", "label l0", "call l1", "add o0.xyzw, r1.xyzw, r0.yxwz", "mov o1.xyzw, r2.xyzw", "emit",
                   "ret", "label l1", "mad r1.xyzw, r0.xyzw, l(0.5, 0.25, 2.0, -1.0), r2.wzyx", "ret"},
         .inputs = {vertexInput(0, 0), vertexInput(0, 1), vertexInput(0, 2), vertexInput(1, 0), vertexInput(1, 1),
                    vertexInput(1, 2)},
         .emits = true},
        {.name = "gs_4_0_indexed_array_beside_spills",
         .version = "gs_4_0",
         .lines = gsIndexedArrayBesideSpills(140),
         .inputs = {vertexInput(0, 0), vertexInput(0, 1), vertexInput(0, 2), vertexInput(1, 0), vertexInput(1, 1),
                    vertexInput(1, 2)},
         .emits = true},
    };
    return set;
}

// The parameter is a chip and an index into realShaped(), which keeps the programs themselves out
// of the test parameters.
class RealShaped : public ::testing::TestWithParam<std::tuple<ULONG, size_t>>
{
};

// The agreement is checked as for the other programs, with the additional demand that no input is
// left without an order.
TEST_P(RealShaped, CompilesWholeAndAgreesAfterAllocation)
{
    const ULONG chip = std::get<0>(GetParam());
    const TexProgram &p = realShaped()[std::get<1>(GetParam())];
    runOnChip(p, chip);
    // Runs even if runOnChip gave up early, because an ASSERT there returns to this point. A
    // compile that never finished leaves the preset of all ones, so this check fails as well and
    // does not pass by accident.
    EXPECT_EQ(g_unorderedInputs, 0u) << p.name;
}

// Every chip is combined with every index, and the range is taken from the size of the list, so a
// program added to the set is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Set, RealShaped,
                         ::testing::Combine(::testing::Values(13u, 14u, 16u),
                                            ::testing::Range<size_t>(0, realShaped().size())),
                         [](const auto &param) {
                             // The chip is part of the name because the same program occurs once
                             // for each of them, for example textured_chip13 and textured_chip14,
                             // and test names must be unique.
                             return std::string(realShaped()[std::get<1>(param.param)].name) + "_chip" +
                                    std::to_string(std::get<0>(param.param));
                         });

} // namespace
