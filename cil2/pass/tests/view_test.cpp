// Views and the descriptor table over resources carved and laid out by the
// resource code with real allocations: the builders' edge cases and
// refusals, the descriptor fields by meaning over kind, dimension,
// multisample and chip code, the target lists through the kernel driver to
// the engine's registers, and the table's references and rewrites.
#include <cstring>
#include <map>
#include <string>

#include "tests/pass_fixture.h"

namespace
{

// The register writes of a list as the engine's register file must hold
// them afterwards: a header with bit 0 set carries a value and a mask per
// register, else plain values; 0x54 words stand alone, zero words are
// padding.
std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> Decode(const uint32_t *w, uint32_t n)
{
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> writes;
    // The header and its payload advance i inside the body, so the loop has no step of its own.
    for (uint32_t i = 0; i < n;) {
        const uint32_t h = w[i++];
        const uint32_t type = h >> 24;
        if (h == 0 || type == 0x54)
            continue;
        EXPECT_TRUE(type == 0x24 || type == 0x25) << std::hex << h;
        // The count field stores one less than the number of registers, and the low bits give the
        // byte offset of the first. 0x25030820 therefore writes 0x820, 0x824, 0x828 and 0x82C.
        const uint32_t count = ((h >> 16) & 0xFF) + 1, reg = h & 0x7FFC;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t value = w[i++];
            // With bit 0 set, each register takes two words, the value first and then its mask. A
            // plain write gets a full mask, so callers can treat both forms alike.
            const uint32_t mask = (h & 1) ? w[i++] : 0xFFFFFFFF;
            writes.push_back({reg + 4 * k, {value, mask}});
        }
    }
    return writes;
}

// View fills in a header, Build passes it to the builder for its kind, and ExpectLands submits the
// resulting register list and compares the engine's registers with a prediction. LinkCompanion
// turns a plain surface into a multisampled one before its view is built.
class ViewTest : public PassTest
{
  protected:
    // Describes the first level and slice of a resource. The view starts zeroed, the dimension
    // comes from the resource's kind, and format 0 stands for the resource's own format. Tests
    // change single fields before calling Build.
    CilView View(uint32_t kind, CilResource *r, uint32_t format = 0)
    {
        CilView v{};
        v.kind = kind;
        v.resource = r;
        v.dimension = r->kind;
        v.levels = 1;
        v.slices = 1;
        v.format = format ? format : r->format;
        return v;
    }
    // The client given here goes into the request alone. device_.clientCode is separate state, and
    // tests that depend on it set it themselves.
    HRESULT Build(CilView *v, uint32_t client = kCilClientD3D9, uint32_t second = 0)
    {
        const CilViewRequest request = {client, second, v};
        switch (v->kind) {
        case kCilViewRenderTarget:
            return resInitRenderTargetView(&device_, &request);
        case kCilViewDepthStencil:
            return resInitDepthStencilView(&device_, &request);
        default:
            return resInitShaderResourceView(&device_, &request);
        }
    }
    void ExpectLands(const uint32_t *list, uint32_t n)
    {
        // The prediction takes two passes over the decoded writes, because a masked write keeps
        // the bits outside its mask and so depends on the register's earlier value.
        const auto writes = Decode(list, n);
        std::map<uint32_t, uint32_t> expected;
        // The old values must be read before the list is submitted.
        for (auto &[reg, vm] : writes)
            expected[reg] = Reg(reg);
        // Applied in list order, so a register written twice ends with the later value. For
        // example, an old value of 0xF0 with value 0x05 and mask 0x0F gives 0xF5.
        for (auto &[reg, vm] : writes)
            expected[reg] = (expected[reg] & ~vm.second) | (vm.first & vm.second);
        Emit(n, [&](uint32_t **at) {
            for (uint32_t i = 0; i < n; i++)
                *(*at)++ = list[i];
        });
        Run();
        for (auto &[reg, value] : expected)
            EXPECT_EQ(Reg(reg), value) << std::hex << "register " << reg;
    }
    // A multisample companion of the same shape, linked as a creator links it.
    CilResource *LinkCompanion(CilResource *r, uint32_t tagMode = 1)
    {
        // The companion copies size, format and usage but has no tags of its own. The tag mode is
        // kept on the main surface, next to the link.
        ResourceSpec s;
        s.width = r->width, s.height = r->height, s.format = r->format, s.usage = r->usage, s.tags = false;
        CilResource *c = Make(s);
        // Both the layout bit and the link are set, on the colour side if there is one and
        // otherwise on the depth side.
        r->layout |= kResLayoutMultisample;
        if (r->colorSide) {
            r->colorSide->msaaCompanion = c;
            r->colorSide->tagMode = tagMode;
        } else if (r->depthSide) {
            r->depthSide->msaaCompanion = c;
            r->depthSide->tagMode = tagMode;
        }
        return c;
    }
};

TEST_F(ViewTest, EdgeCasesOfTheBuilders)
{
    ResourceSpec s;
    s.format = 150;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilView rt = View(kCilViewRenderTarget, r);
    ASSERT_EQ(Build(&rt), S_OK);
    // Bits 1 to 8 hold the programmed format and bit 9 the sRGB flag, so one resource format is
    // split over two fields.
    EXPECT_EQ(rt.Word(25) >> 1 & 0xFF, 80u) << "format 150 is programmed as 80";
    EXPECT_EQ(rt.Word(25) >> 9 & 1, 1u) << "with the sRGB bit";
    // No companion: sample code 0 and pattern word 0x88888888.
    EXPECT_EQ(rt.Word(41) >> 16 & 7, 0u);
    EXPECT_EQ(rt.Word(64), 0u);
    EXPECT_EQ(rt.Word(68), 0x88888888u);
    // This board is chip code 14: no 0x25002401 and no 0x25002444 entries.
    for (uint32_t w : {46u, 47u, 48u, 71u, 72u})
        EXPECT_EQ(rt.Word(w), 0u) << "word " << w;
    for (uint32_t w : {14u, 15u, 16u})
        EXPECT_EQ(rt.Word(w), 0u);

    ResourceSpec d;
    d.usage = kResUsageDepth, d.format = 45;
    CilResource *depth = Make(d);
    ASSERT_NE(depth, nullptr);
    ASSERT_TRUE(depth->depthSide);
    // Removed before the view is built, to take the builder through its path without a
    // hierarchical depth surface.
    depth->depthSide->hizCompanion = nullptr;
    CilView ds = View(kCilViewDepthStencil, depth);
    ASSERT_EQ(Build(&ds), S_OK);
    // This header covers two registers from 0x181C. Without the companion they are still written,
    // with zeros, so values from an earlier target cannot remain in them.
    EXPECT_EQ(ds.Word(22), 0x2501181Cu);
    EXPECT_EQ(ds.Word(23), 0u);
    EXPECT_EQ(ds.Word(24), 0u);
    EXPECT_EQ(ds.Word(28), 0x25001C18u);
    EXPECT_EQ(ds.Word(29), 2u) << "24-bit depth encodes as 2";
}

TEST_F(ViewTest, HeadersThatDoNotFitTheirResourceAreRefusedWithNothingWritten)
{
    ResourceSpec s;
    // Three mips in two array slices give six sub-resources, numbered 0 to 5 with the levels of
    // slice 0 first. The refusals below are built on this numbering.
    s.mips = 3, s.arraySize = 2, s.usage = kResUsageTexture;
    CilResource *r = Make(s);
    ResourceSpec v;
    v.kind = kResKindVolume, v.depth = 4, v.usage = kResUsageTexture, v.tags = false;
    CilResource *volume = Make(v);
    ResourceSpec b;
    b.kind = kResKindBuffer, b.width = 256, b.height = 1, b.usage = kResUsageVertexBuffer | kResUsageTexture,
    b.layout = 0, b.tags = false;
    CilResource *buffer = Make(b);
    ASSERT_TRUE(r && volume && buffer);

    struct Case {
        const char *name;
        CilResource *resource;
        uint32_t kind, firstSub, firstSlice, levels, slices, elements;
    };
    // Each range case ends just past a limit. Sub-resource 1 is level 1, so three levels would
    // need a fourth mip. Sub-resource 3 is slice 1, so two slices would need a third. Depth slices
    // 2 to 4 leave a volume of depth 4, whose slice entries are 0 to 3.
    const Case cases[] = {
        {"kind 0", r, 0, 0, 0, 1, 1, 0},
        {"kind 4", r, 4, 0, 0, 1, 1, 0},
        {"sub-resource past the count", r, kCilViewShaderResource, 6, 0, 1, 1, 0},
        {"levels past the mip count", r, kCilViewShaderResource, 1, 0, 3, 1, 0},
        {"slices past the array", r, kCilViewShaderResource, 3, 0, 1, 2, 0},
        {"depth slices past the volume", volume, kCilViewShaderResource, 0, 2, 1, 3, 0},
        {"a slice entry the level lacks", volume, kCilViewShaderResource, 0, 4, 1, 0, 0},
        {"elements past the buffer", buffer, kCilViewShaderResource, 0, 0, 1, 1, 257},
    };
    for (const Case &c : cases) {
        CilView view = View(c.kind, c.resource);
        view.firstSubresource = c.firstSub, view.firstSlice = c.firstSlice, view.levels = c.levels,
        view.slices = c.slices, view.elementCount = c.elements;
        // The fill pattern makes any write visible. A builder that cleared the descriptor before
        // checking the header would be caught as well.
        std::memset(view.descriptor, 0xAB, sizeof view.descriptor);
        view.flags = 0xABABABAB;
        const CilViewRequest request = {kCilClientD3D9, 0, &view};
        // All three builders get every header, so each case is refused whichever builder receives
        // it.
        for (auto builder : {resInitRenderTargetView, resInitDepthStencilView, resInitShaderResourceView})
            EXPECT_EQ(builder(&device_, &request), E_INVALIDARG) << c.name;
        EXPECT_EQ(view.flags, 0xABABABABu) << c.name;
        for (uint32_t w : view.descriptor)
            EXPECT_EQ(w, 0xABABABABu) << c.name;
    }
    // The last element fits.
    CilView fits = View(kCilViewShaderResource, buffer);
    // The limit itself is valid: 256 elements from element 0 fill the width of 256 exactly, while
    // 257 was refused above.
    fits.elementCount = 256;
    EXPECT_EQ(Build(&fits), S_OK);
}

// Shader-resource descriptors by field meaning.
struct SrvCase {
    // The fields from kind to chip describe the resource and the view, and dimension and code are
    // the expected results. For cubes, arraySize and slices count whole cubes, not faces.
    const char *name;
    uint32_t kind, arraySize, mips, firstSub, slices, layout, miscFlags, chip;
    uint32_t dimension, code;
};

class SrvFields : public ViewTest, public ::testing::WithParamInterface<SrvCase>
{
};

TEST_P(SrvFields, CarryTheirMeaning)
{
    const SrvCase &c = GetParam();
    // The fixture starts on chip code 14, so the other codes are switched in, here before the
    // resource is made.
    if (c.chip != kCilChip14)
        UseChip(c.chip);
    ResourceSpec s;
    s.kind = c.kind, s.arraySize = c.arraySize, s.mips = c.mips, s.layout = c.layout,
    s.usage = kResUsageTexture, s.tags = false, s.width = 128, s.height = 32;
    // A cube takes six array slices, so the case with two cubes makes a resource with 12.
    if (c.kind == kResKindCube)
        s.arraySize = 6 * c.arraySize;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    r->miscFlags = c.miscFlags;
    CilView v = View(kCilViewShaderResource, r);
    // The view runs from its first level to the last one. With three mips and first sub-resource 1
    // that is two levels.
    v.firstSubresource = c.firstSub, v.slices = c.slices, v.levels = c.mips - c.firstSub % c.mips;
    ASSERT_EQ(Build(&v), S_OK);
    const uint32_t t0 = v.Word(22), t1 = v.Word(23), t2 = v.Word(24), t3 = v.Word(25);
    // Bit 0 of miscFlags stands for a border of one texel on each side, so a width of 128 is
    // described as 126 and a height of 32 as 30.
    const uint32_t f = (c.miscFlags & 1) ? 2 : 0;
    EXPECT_EQ(v.Word(21), 4u);
    EXPECT_EQ(v.flags & 0xF, c.code);
    EXPECT_EQ(v.flags >> 4 & 0xFF, 32u) << "bits per element";
    EXPECT_EQ(t0 >> 27 & 7, c.dimension);
    EXPECT_EQ(t0 >> 20 & 0x7F, 28u) << "format";
    // The base is the start of the allocation in 16 KB units even if the view begins at a later
    // sub-resource. The first slice and level have fields of their own in the fourth word.
    EXPECT_EQ(t0 & 0x3FFFF, r->allocRecords[0].gpuAddress / 16384);
    // Depends on the resource's mip count, not the view's. The ArraySlice case sees a single level
    // and still sets the bit.
    EXPECT_EQ(t0 >> 30 & 1, c.mips > 1 ? 1u : 0u);
    const bool linear = !(c.layout & kResLayoutTiled);
    EXPECT_EQ(t0 >> 31, linear ? 1u : 0u);
    if (linear) {
        // The pitch, in units of 64 bytes, is checked for linear surfaces, where the row length
        // has to be stated explicitly.
        EXPECT_EQ(t3 & 0x1FFF, r->subresources[c.firstSub].pitch / 64);
    }
    EXPECT_EQ(t1 & 0xFFFF, 128 - f);
    EXPECT_EQ(t1 >> 16, 32 - f);
    EXPECT_EQ(t2 >> 31, f ? 1u : 0u);
    // Undoes the sub-resource numbering: index 5 with two mips per slice is slice 2, level 1.
    const uint32_t slice = c.firstSub / c.mips, level = c.firstSub % c.mips;
    EXPECT_EQ(t3 >> 25, slice);
    EXPECT_EQ(t3 >> 21 & 0xF, level);
    // This field counts array slices including cube faces, while the low field of the same word
    // counts cubes. BorderedCubeArray has 12 here and 2 there.
    EXPECT_EQ(t2 >> 14 & 0x7F, r->arraySize & 0x7F);
    EXPECT_EQ(t2 >> 26 & 0xF, v.levels - 1);
    EXPECT_EQ(t2 & 0xFFF, c.kind == kResKindVolume ? r->depth - f : c.slices);
}

// Array views get dimension codes of their own: 5 for 1D where the plain view has 1, 6 for 2D
// instead of 2, and 7 for cubes instead of 4. The cases also mix tiled and linear layouts with
// three chip codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SrvFields,
    ::testing::Values(SrvCase{"Plain2D", kResKind2D, 1, 1, 0, 1, kResLayoutTiled, 0, 14, 2, 3},
                      SrvCase{"LinearLevels", kResKind2D, 1, 3, 1, 1, kResLayoutLinear, 0, 13, 2, 3},
                      SrvCase{"ArraySlice", kResKind2D, 4, 2, 5, 2, kResLayoutTiled, 0, 16, 6, 8},
                      SrvCase{"BorderedOneD", kResKind1D, 1, 1, 0, 1, kResLayoutLinear, 1, 14, 1, 2},
                      SrvCase{"OneDArray", kResKind1D, 3, 1, 0, 3, kResLayoutLinear, 0, 13, 5, 7},
                      SrvCase{"Cube", kResKindCube, 1, 1, 0, 1, kResLayoutTiled, 0, 14, 4, 6},
                      SrvCase{"BorderedCubeArray", kResKindCube, 2, 1, 0, 2, kResLayoutTiled, 1, 13, 7, 10}),
    [](const ::testing::TestParamInfo<SrvCase> &param) { return std::string(param.param.name); });

TEST_F(ViewTest, MultisampleAndDepthReadsOfShaderResourceViews)
{
    ResourceSpec s;
    s.usage = kResUsageRenderTarget | kResUsageTexture;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilResource *c = LinkCompanion(r, 1);
    // The Direct3D 10 client reads the companion.
    device_.clientCode = kCilClientD3D10;
    CilView v = View(kCilViewShaderResource, r);
    ASSERT_EQ(Build(&v), S_OK);
    EXPECT_EQ(v.flags & kCilViewFlagReadsCompanion, uint32_t(kCilViewFlagReadsCompanion));
    EXPECT_EQ(v.flags & 0xF, 4u) << "a multisampled 2D view";
    EXPECT_EQ(v.Word(22) & 0x3FFFF, c->allocRecords[0].gpuAddress / 16384);
    // The field holds the companion's tag mode plus one, so zero remains for a view that does not
    // read a companion.
    EXPECT_EQ(v.Word(24) >> 23 & 3, 2u) << "mode 1 + 1";
    EXPECT_EQ(v.Word(24) >> 25 & 1, 1u);
    // A kept companion is not read.
    r->state |= kResStateKeepsMsaaCompanion;
    // The same view is built again on purpose: the builder must clear the companion flag left by
    // the first build and put the resource's own address back.
    ASSERT_EQ(Build(&v), S_OK);
    EXPECT_EQ(v.flags & kCilViewFlagReadsCompanion, 0u);
    EXPECT_EQ(v.Word(22) & 0x3FFFF, r->allocRecords[0].gpuAddress / 16384);
    device_.clientCode = kCilClientD3D9;

    // Depth reads: a depth buffer (through the companion) and a stencil
    // plane (chips other than 14 always).
    ResourceSpec d;
    d.usage = kResUsageDepth | kResUsageTexture, d.format = 45, d.tags = false;
    CilResource *depth = Make(d);
    ASSERT_NE(depth, nullptr);
    LinkCompanion(depth);
    // Set after the companion is linked and before the view is built, since the build decides
    // which surface is read.
    device_.clientCode = kCilClientD3D10;
    CilView dv = View(kCilViewShaderResource, depth);
    ASSERT_EQ(Build(&dv), S_OK);
    EXPECT_EQ(dv.Word(25) >> 13 & 3, 2u) << "bit 14 set, bit 13 clear";
    EXPECT_EQ(dv.flags & kCilViewFlagDepthRead, uint32_t(kCilViewFlagDepthRead));
    device_.clientCode = kCilClientD3D9;
    // The spec is reused, so the stencil plane keeps the depth surface's size and its lack of
    // tags.
    d.usage = kResUsageStencil | kResUsageTexture, d.format = 132;
    CilResource *stencil = Make(d);
    ASSERT_NE(stencil, nullptr);
    CilView sv = View(kCilViewShaderResource, stencil);
    ASSERT_EQ(Build(&sv), S_OK);
    EXPECT_EQ(sv.Word(25) >> 13 & 3, 0u) << "chip code 14 without the companion";
    UseChip(kCilChip13);
    // Resource and view are unchanged, so the difference in bits 13 and 14 comes from the chip
    // code alone.
    ASSERT_EQ(Build(&sv), S_OK);
    EXPECT_EQ(sv.Word(25) >> 13 & 3, 3u);
    EXPECT_EQ(sv.flags & kCilViewFlagDepthRead, uint32_t(kCilViewFlagDepthRead));
}

// Render-target descriptors by field meaning, with and without companion,
// on chip codes 13 and 14, linear and tiled.
struct RtCase {
    const char *name;
    uint32_t chip, layout, arraySize, slices;
    bool multisample;
};

class RtFields : public ViewTest, public ::testing::WithParamInterface<RtCase>
{
};

TEST_P(RtFields, CarryTheirMeaningAndLandAtTheirRegisters)
{
    const RtCase &c = GetParam();
    ResourceSpec s;
    // Sample quality 4 leads to sample code 3 once a companion is linked. The cases without one
    // keep the same quality and must still give code 0.
    s.layout = c.layout, s.arraySize = c.arraySize, s.width = 256, s.height = 64, s.sampleQuality = 4;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilResource *companion = c.multisample ? LinkCompanion(r, 1) : nullptr;
    if (c.chip != kCilChip14)
        UseChip(c.chip);
    CilView v = View(kCilViewRenderTarget, r);
    v.slices = c.slices;
    ASSERT_EQ(Build(&v, kCilClientD3D10, 0xB), S_OK);
    const bool tiled = c.layout & kResLayoutTiled;
    const CilSubresource &sub = r->subresources[0];
    EXPECT_EQ(v.flags & 1, c.multisample ? 1u : 0u);
    EXPECT_EQ(v.flags >> 4 & 0xFF, 32u);
    EXPECT_EQ(v.flags >> 2 & 3, 1u) << "format 28 is unsigned-normalised";
    // Unlike a shader-resource view, a target points straight at its slice: the slice offset is
    // added to the allocation's address, and the low six bits are cleared.
    EXPECT_EQ(v.Word(21), (r->allocRecords[0].gpuAddress + sub.slices[0].offset) & ~0x3Fu);
    if (!tiled) {
        EXPECT_EQ(v.Word(23), sub.pitch / 64);
    }
    // Stored as the last slice index, so the array case with three slices gives 2.
    EXPECT_EQ(v.Word(28) & 0x1FF, c.slices - 1);
    EXPECT_EQ(v.Word(28) >> 29 & 1, tiled ? 0u : 1u);
    EXPECT_EQ(v.Word(30), sub.sliceUnits);
    const uint32_t code = c.multisample ? 3 : 0; // sample quality 4
    // With a companion the word is 0x30003: two enable bits and code 3 from bit 16. The same code
    // appears again in word 64 from bit 7, as 0x180.
    EXPECT_EQ(v.Word(41), (c.multisample ? 1u | 1u << 1 : 0u) | code << 16);
    EXPECT_EQ(v.Word(64), code << 7);
    // Code 3 with the first tables (the Direct3D 10 client's request 0xB).
    EXPECT_EQ(v.Word(68), c.multisample ? 0xD7935F1Bu : 0x88888888u);
    EXPECT_EQ(v.Word(78), c.multisample ? 0x6DB288u : 0u);
    EXPECT_EQ(v.Word(80), c.multisample ? 0x3924u : 0u);
    if (c.multisample) {
        EXPECT_EQ(v.Word(32), companion->allocRecords[0].gpuAddress & ~0x3FFFu);
        // A header for one register, 0x591C, present only with a companion. Without one the word
        // stays zero.
        EXPECT_EQ(v.Word(83), 0x2500591Cu);
    } else {
        EXPECT_EQ(v.Word(31), 0u);
        EXPECT_EQ(v.Word(83), 0u);
    }
    // The header names register 0x2400, and its low bit selects the form with a mask. Chip code 14
    // leaves the word at zero.
    EXPECT_EQ(v.Word(46), c.chip == kCilChip14 ? 0u : 0x25002401u);

    // The list goes through the kernel driver and lands at its registers.
    ASSERT_EQ(v.Word(kCilRtvListLength), 63u);
    // The list is recorded in two parts, and their lengths must add up to the whole.
    ASSERT_EQ(v.Word(kCilRtvListLength + 1) + v.Word(kCilRtvListLength + 2), 63u);
    // A multisample view sends four words beyond the recorded 63, so they must be included for
    // their registers to be checked as well.
    const uint32_t listWords = c.multisample ? 67 : 63;
    ExpectLands(&v.Word(kCilRtvListStart), listWords);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtFields,
                         ::testing::Values(RtCase{"TiledChip14", 14, kResLayoutTiled, 1, 1, false},
                                           RtCase{"LinearChip13", 13, kResLayoutLinear, 1, 1, false},
                                           RtCase{"TiledArrayChip13", 13, kResLayoutTiled, 4, 3, false},
                                           RtCase{"MultisampleChip14", 14, kResLayoutTiled, 1, 1, true},
                                           RtCase{"MultisampleChip16", 16, kResLayoutTiled, 1, 1, true}),
                         [](const ::testing::TestParamInfo<RtCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(ViewTest, DepthListsLandAtTheirRegisters)
{
    for (uint32_t client : {kCilClientD3D9, kCilClientOpenGL}) {
        ResourceSpec d;
        d.usage = kResUsageDepth, d.format = 45;
        CilResource *depth = Make(d);
        ASSERT_NE(depth, nullptr);
        // The client is set on the device as well as in the request, so both sources agree while
        // the view is built.
        device_.clientCode = client;
        CilView v = View(kCilViewDepthStencil, depth);
        ASSERT_EQ(Build(&v, client), S_OK);
        EXPECT_EQ(v.Word(15), 33u);
        EXPECT_EQ(v.Word(16), 73u);
        // The address is in 16 KB units and cut to the 18 bits of the field.
        EXPECT_EQ(v.Word(34), (depth->allocRecords[0].gpuAddress / 16384) & 0x3FFFF);
        // Without a stencil plane OpenGL leaves out the stencil headers.
        EXPECT_EQ(v.Word(40), client == kCilClientOpenGL ? 0u : 0x25001C1Cu);
        // The length is 73 words for both clients. Headers that OpenGL leaves out are zeros inside
        // the list, which Decode and the engine pass over as padding.
        ExpectLands(&v.Word(kCilDsvListStart), 73);
    }
    device_.clientCode = kCilClientD3D9;
}

// The table inside a skip packet, so the engine passes over its words.
class DescriptorTable : public ViewTest
{
  protected:
    // Writes a table for kind 35 behind a skip header and returns the header with the entries. For
    // byteSize and reserved, 0 means the matching size: 16 bytes and four words per entry.
    std::vector<uint32_t> WriteTable(const CilView *const *views, uint32_t entries, uint32_t first,
                                     HRESULT *status, uint32_t byteSize = 0, uint32_t reserved = 0)
    {
        const CilDescriptorTable table = {35, first, byteSize ? byteSize : entries * 16, views,
                                          reserved ? reserved : entries * 4};
        // The table starts one word in, and the header is filled in last because its count is
        // known only then. Two entries give 0x00400008. After a refusal out has not moved, so a
        // header with count 0 is all that remains.
        return Emit(1 + entries * 4, [&](uint32_t **at) {
            uint32_t *start = *at;
            uint32_t *out = start + 1;
            *status = cilWriteDescriptorTable(&table, &out, &device_, start);
            *start = 0x00400000 | uint32_t(out - start - 1);
            *at = out;
        });
    }
};

TEST_F(DescriptorTable, ABoundViewGivesOneEntryAndItsWordsAnEmptyOneABarePatch)
{
    ResourceSpec s;
    s.usage = kResUsageTexture, s.tags = false;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilView v = View(kCilViewShaderResource, r);
    ASSERT_EQ(Build(&v), S_OK);
    // The null view leaves a hole in the table, which still takes up a slot and four words.
    const CilView *views[2] = {&v, nullptr};
    HRESULT status = E_FAIL;
    const std::vector<uint32_t> words = WriteTable(views, 2, 3, &status);
    ASSERT_EQ(status, S_OK);
    // One skip header and two entries of four words.
    ASSERT_EQ(words.size(), 9u);
    // An entry is a copy of words 22 to 25 of the view's descriptor.
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(words[1 + i], v.Word(22 + i));
    EXPECT_EQ(words[5], 0x10000000u);
    EXPECT_EQ(words[6] | words[7] | words[8], 0u);
    Run();
    // The last submitted buffer, which is the batch Run() has just sent.
    const simd3d9::KeptBuffer &batch = runtime_->Buffers().back();
    // The empty entry adds a patch but no allocation.
    ASSERT_EQ(batch.allocations.size(), 2u) << "the header's and the view's";
    ASSERT_EQ(batch.patches.size(), 2u);
    EXPECT_EQ(batch.patches[0].DriverId, 35u);
    // Slot numbers count from the kind's base plus the table's first slot, so the two entries are
    // at 3 and 4 beyond the base.
    EXPECT_EQ(batch.patches[0].SlotId, cilDriverIdBase[35] + 3);
    EXPECT_EQ(batch.patches[0].AllocationIndex, 1u);
    EXPECT_EQ(batch.patches[1].SlotId, cilDriverIdBase[35] + 4);
    // Patches are 16 bytes apart, the size of one entry.
    EXPECT_EQ(batch.patches[1].PatchOffset, batch.patches[0].PatchOffset + 16);
}

TEST_F(DescriptorTable, RefusesBadTablesWithNothingWritten)
{
    ResourceSpec s;
    s.usage = kResUsageTexture, s.tags = false;
    CilResource *r = Make(s);
    ASSERT_NE(r, nullptr);
    CilView v = View(kCilViewShaderResource, r);
    ASSERT_EQ(Build(&v), S_OK);
    // This view is never built. Its kind alone must be enough for the table to refuse it.
    CilView target = View(kCilViewRenderTarget, r);
    const CilView *views[2] = {&v, &v};
    const CilView *wrong[1] = {&target};
    struct Case {
        const char *name;
        const CilView *const *views;
        uint32_t entries, first, byteSize, reserved;
    };
    // The sizes are picked to miss by little: 20 bytes is one entry and a quarter, slot 127 leaves
    // no room for a second entry, and two entries need eight words where seven are reserved.
    const Case cases[] = {
        {"size no multiple of 16", views, 1, 0, 20, 0},
        {"slots past the kind", views, 2, 127, 0, 0},
        {"more than the reservation", views, 2, 0, 0, 7},
        {"a view of another kind", wrong, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        HRESULT status = S_OK;
        const std::vector<uint32_t> words =
            WriteTable(c.views, c.entries, c.first, &status, c.byteSize, c.reserved);
        EXPECT_EQ(status, E_INVALIDARG) << c.name;
        // The one word is the skip header that WriteTable adds itself.
        EXPECT_EQ(words.size(), 1u) << c.name;
    }
    Run();
    // Refused tables must not leave patches behind, or the kernel would be asked to patch words
    // that were never written.
    EXPECT_EQ(runtime_->Buffers().back().patches.size(), 0u);
}

TEST_F(DescriptorTable, LongBuffersOfEarlyChip13AreRewritten)
{
    ResourceSpec b;
    b.kind = kResKindBuffer, b.width = 16384, b.height = 1, b.usage = kResUsageTexture, b.layout = 0,
    b.tags = false;
    CilResource *buffer = Make(b);
    ASSERT_NE(buffer, nullptr);
    // The same buffer and view settings are used for both revisions, so only the chip revision
    // decides whether the words are rewritten.
    for (uint32_t revision : {0x100u, 0x400u}) {
        UseChip(kCilChip13, revision);
        CilView v = View(kCilViewShaderResource, buffer);
        v.elementCount = 10000;
        ASSERT_EQ(Build(&v), S_OK);
        const CilView *views[1] = {&v};
        HRESULT status = E_FAIL;
        const std::vector<uint32_t> words = WriteTable(views, 1, 0, &status);
        ASSERT_EQ(status, S_OK);
        if (revision == 0x100) {
            // Replaces the three dimension bits with 2, so the long buffer is described as a 2D
            // surface.
            EXPECT_EQ(words[1], (v.Word(22) & ~(1u << 27 | 1u << 29)) | 1u << 28);
            // The low half is a width of 8192 and the high half the number of rows, rounded up.
            // For 10000 elements the sum is 145528 (0x23878), which masks to 0x22000: two rows of
            // 8192. Exactly 8192 elements would give one row, and 8193 two.
            EXPECT_EQ(words[2], ((10000u * 8 + 0xFFF8) & 0xFFFF2000) | 0x2000);
            EXPECT_EQ(words[3], v.Word(24));
            // Bits 4 to 11 of flags hold the bits per element, so the shift by 7 gives bytes.
            // Times 128, that is the pitch of 8192 elements in 64-byte units: four bytes give 512,
            // or 32768 bytes.
            EXPECT_EQ(words[4], (v.Word(25) & ~0x1FFFu) | ((v.flags >> 7) & 0x1F) << 7);
        } else {
            for (uint32_t i = 0; i < 4; i++)
                EXPECT_EQ(words[1 + i], v.Word(22 + i)) << "later revisions keep the words";
        }
        // The shared chip is put back in each round, so the next UseChip and the final Run() start
        // from the fixture's own chip.
        device_.chip = sharedChip_;
    }
    Run();
}

} // namespace
