// Views, clears and mip generation through the test runtime, qxd3d10 and
// qxkmd on a family-14 board: the creation checks of every view kind by
// dimension and DDI level with the words they store, the buffer companion
// of a misaligned render-target view, and clears read back from memory
// through a staging copy, compared with the test's own packing of the
// colour under Direct3D 10's rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "copy/copy.h"
#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "device/formats.h"
#include "device/resources.h"
#include "device/views.h"
#include "sim/command_engine.h"

namespace
{

// Describes a test resource before it becomes the DDI argument in Create. The defaults give a 16
// by 16 texture with one mip, one slice and four 8-bit channels, bindable both as shader resource
// and as render target. A helper or test overrides just the fields its case depends on.
struct ViewResDesc {
    UINT dimension = D3D10DDIRESOURCE_TEXTURE2D;
    UINT width = 16, height = 16;
    UINT mips = 1, array = 1;
    DXGI_FORMAT format = kDxgiR8G8B8A8Unorm;
    UINT usage = kDdiUsageDefault, bind = kDdiBindShaderResource | kDdiBindRenderTarget, cpu = 0, misc = 0;
};

// Leaves usage, cpu and misc at their defaults, so a test that needs one of them sets it on the
// returned value, as the mip generation test does with misc. For a cube, array counts faces, so
// one cube is 6.
ViewResDesc Tex(UINT dimension, UINT w, UINT h, UINT mips, UINT array, UINT bind, DXGI_FORMAT format = 28)
{
    ViewResDesc d;
    d.dimension = dimension, d.width = w, d.height = h, d.mips = mips, d.array = array, d.bind = bind;
    d.format = format;
    return d;
}
// A buffer keeps its size in bytes in width and has height 1. Create therefore builds a single mip
// entry of bytes by 1, and ReadThroughStaging reads it back as one row.
ViewResDesc Buf(UINT bytes, UINT bind)
{
    ViewResDesc d;
    d.dimension = D3D10DDIRESOURCE_BUFFER;
    d.width = bytes, d.height = 1;
    d.format = kDxgiUnknown;
    d.bind = bind;
    return d;
}

// One view's memory as the runtime gives it: the size the driver answered.
struct ViewMemory {
    // The driver builds its object in place here, so the vector must not be resized while the view
    // lives. The bytes outlast the view's destruction, which lets tests read the record
    // afterwards.
    std::vector<uint8_t> bytes;
    uint32_t kind = 0;
    // True from a creation without an error report until DestroyView. TearDown uses it to skip
    // refused views and those a test has already destroyed.
    bool live = false;
};

// Fixture that plays the runtime's part for views: it asks the driver for a size, supplies the
// memory, calls the create entry and later the destroy entry. Tests then look both at the reported
// errors and at the driver's own records inside that memory.
class ViewsTest : public D3D10Test
{
  protected:
    // The default level is the one the cases below call 10.0. It must run before F(), Dev() or
    // Create, because they look the device up by device_, which is -1 until then.
    void Start(UINT interfaceVersion = 0xA0001)
    {
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(interfaceVersion, &result);
        ASSERT_EQ(result, S_OK);
        ASSERT_GE(device_, 0);
    }
    // Views go before the base class tears down, since DestroyView still needs the runtime and the
    // device's function table.
    void TearDown() override
    {
        for (auto &v : views_)
            if (v->live)
                DestroyView(*v);
        D3D10Test::TearDown();
    }
    D3D11DDI_DEVICEFUNCS &F() { return runtime_->Device(device_).funcs; }
    D3D10DDI_HDEVICE Dev() { return runtime_->Device(device_).Handle(); }
    D3D10DDI_HRESOURCE H(int resource) { return runtime_->ResourceHandle(resource); }
    // Goes from the runtime's handle to the private memory behind it and from there to the
    // driver's record, so tests can compare a view's resource pointer with the resource they
    // created.
    CilResource *Record(int resource)
    {
        return ResourceRecord10(static_cast<Resource10 *>(H(resource).pDrvPrivate));
    }

    // Returns the runtime's index for the resource, which tests check for being negative before
    // they use it. The argument points into mips_, so that list is a member and stays valid until
    // the next Create rebuilds it.
    int Create(const ViewResDesc &d)
    {
        mips_.clear();
        // Each level halves the extent and stops at 1: a 16 by 16 texture with 3 mips lists 16, 8
        // and 4, and a buffer's height stays 1. The list holds one entry per mip, not per slice.
        for (UINT i = 0; i < d.mips; i++)
            mips_.push_back({std::max(d.width >> i, 1u), std::max(d.height >> i, 1u), 1, 0, 0, 0});
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = mips_.data();
        a.ResourceDimension = d.dimension;
        a.Usage = d.usage;
        a.BindFlags = d.bind;
        a.MapFlags = d.cpu;
        a.MiscFlags = d.misc;
        a.Format = d.format;
        a.SampleDesc = {1, 0};
        a.MipLevels = d.mips;
        a.ArraySize = d.array;
        return runtime_->CreateResource(device_, a);
    }

    // Hands over the results in the order reported and empties the runtime's list, so a comparison
    // with a one-element vector also proves that the error was not reported twice.
    std::vector<HRESULT> Errors()
    {
        std::vector<HRESULT> out;
        for (const simd3d10::ErrorReport &e : runtime_->Errors())
            out.push_back(e.result);
        runtime_->ClearErrors();
        return out;
    }

    // Creates a view of the kind (3 render target, 4 depth-stencil, 5
    // shader resource) from its arguments; null when an error was reported.
    template <typename Args> ViewMemory *MakeView(uint32_t kind, const Args &args)
    {
        // Reports left from earlier calls are dropped, so that live below depends on this creation
        // alone. A test that cares about an earlier error must call Errors() before making a view.
        runtime_->ClearErrors();
        auto memory = std::make_unique<ViewMemory>();
        memory->kind = kind;
        SIZE_T size = 0;
        // The argument type picks the driver entry at compile time. Whatever is neither a
        // render-target nor a shader-resource argument goes to the depth-stencil entry, whose
        // table type names the 10 layout; the cast lets the 11 layout through the same pointer.
        if constexpr (std::is_same_v<Args, D3D10DDIARG_CREATERENDERTARGETVIEW>)
            size = F().pfnCalcPrivateRenderTargetViewSize(Dev(), &args);
        else if constexpr (std::is_same_v<Args, D3D10DDIARG_CREATESHADERRESOURCEVIEW>)
            size = F().pfnCalcPrivateShaderResourceViewSize(Dev(), &args);
        else
            size = F().pfnCalcPrivateDepthStencilViewSize(
                Dev(), reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(&args));
        // The memory starts as 0xEE rather than zero, so a field the driver fails to write does
        // not pass for a stored 0.
        memory->bytes.assign(size, 0xEE);
        void *p = memory->bytes.data();
        if constexpr (std::is_same_v<Args, D3D10DDIARG_CREATERENDERTARGETVIEW>)
            F().pfnCreateRenderTargetView(Dev(), &args, {p}, {&token_});
        else if constexpr (std::is_same_v<Args, D3D10DDIARG_CREATESHADERRESOURCEVIEW>)
            F().pfnCreateShaderResourceView(Dev(), &args, {p}, {&token_});
        else
            F().pfnCreateDepthStencilView(
                Dev(), reinterpret_cast<const D3D10DDIARG_CREATEDEPTHSTENCILVIEW *>(&args), {p}, {&token_});
        // The create entry returns nothing, so success is judged by the absence of error reports
        // from the size and create calls together.
        memory->live = runtime_->Errors().empty();
        // The memory is kept even when creation was refused. views_.back() is thus the latest
        // attempt, not the latest success.
        views_.push_back(std::move(memory));
        return views_.back()->live ? views_.back().get() : nullptr;
    }
    // Picks the destroy entry by the kind stored at creation and calls it on the current device_.
    // Clearing live keeps TearDown from destroying the view again; the memory stays in views_, so
    // records remain readable.
    void DestroyView(ViewMemory &v)
    {
        void *p = v.bytes.data();
        if (v.kind == kObjectRenderTargetView)
            F().pfnDestroyRenderTargetView(Dev(), {p});
        else if (v.kind == kObjectShaderResourceView)
            F().pfnDestroyShaderResourceView(Dev(), {p});
        else
            F().pfnDestroyDepthStencilView(Dev(), {p});
        v.live = false;
    }
    static View10 *Object(ViewMemory *v) { return reinterpret_cast<View10 *>(v->bytes.data()); }
    static CilView *Record(ViewMemory *v) { return ViewRecord10(Object(v)); }

    // The meaning of a, b and c follows the dimension: for a 2D texture they are mip, first slice
    // and slice count, for a buffer first element and element count, with c left at 0.
    ViewMemory *Rtv(int resource, DXGI_FORMAT format, UINT dimension, UINT a, UINT b, UINT c = 0)
    {
        D3D10DDIARG_CREATERENDERTARGETVIEW args = {};
        args.hDrvResource = H(resource);
        args.Format = format;
        args.ResourceDimension = dimension;
        args.Tex2D = {a, b, c}; // the first words of every dimension's arguments
        return MakeView(kObjectRenderTargetView, args);
    }
    // The words are laid over the start of the argument union, in the order the dimension gives
    // them. A 2D view takes first mip, first slice, mip count and slice count; a cube given as {0,
    // 2} is padded to {0, 2, 0, 0}.
    ViewMemory *Srv(int resource, DXGI_FORMAT format, UINT dimension, std::vector<UINT> words)
    {
        D3D10DDIARG_CREATESHADERRESOURCEVIEW args = {};
        args.hDrvResource = H(resource);
        args.Format = format;
        args.ResourceDimension = dimension;
        words.resize(4);
        std::memcpy(&args.Tex1D, words.data(), 16);
        return MakeView(kObjectShaderResourceView, args);
    }
    ViewMemory *Dsv(int resource, DXGI_FORMAT format, UINT dimension, UINT mip, UINT first, UINT count)
    {
        // The 11 layout: the 10 layout with a flags word after the dimension.
        D3D11DDIARG_CREATEDEPTHSTENCILVIEW eleven = {};
        D3D10DDIARG_CREATEDEPTHSTENCILVIEW ten = {};
        eleven.hDrvResource = ten.hDrvResource = H(resource);
        eleven.Format = ten.Format = format;
        eleven.ResourceDimension = ten.ResourceDimension = dimension;
        eleven.Tex2D = ten.Tex2D = {mip, first, count};
        // Mip, first slice and count sit one word later in the 11 layout, so the structure passed
        // has to match the level the device was created at.
        if (d3d10DdiLevel(DeviceAt(device_)) >= kDdiLevel11)
            return MakeView(kObjectDepthStencilView, eleven);
        return MakeView(kObjectDepthStencilView, ten);
    }

    // The bytes of sub-resource 0 of a texture through a staging copy.
    std::vector<uint8_t> ReadThroughStaging(int texture, const ViewResDesc &d, UINT rowBytes)
    {
        // The staging copy has the texture's size, format, mips and slices, as a whole-resource
        // copy needs, but no bind or misc flags.
        ViewResDesc s = d;
        s.usage = kDdiUsageStaging, s.bind = 0, s.cpu = 3, s.misc = 0;
        const int staging = Create(s);
        EXPECT_GE(staging, 0);
        if (staging < 0)
            return {};
        F().pfnResourceCopy(Dev(), H(staging), H(texture));
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        F().pfnResourceMap(Dev(), H(staging), 0, D3D10_DDI_MAP_READ, 0, &m);
        // The result is tightly packed, rowBytes per row, whatever pitch the mapping has. It
        // starts as zeros, so a map that yields no pointer fails the expectation above the loop
        // and returns zeros instead of reading through null.
        std::vector<uint8_t> bytes(size_t(rowBytes) * d.height);
        EXPECT_NE(m.pData, nullptr);
        if (m.pData)
            for (UINT y = 0; y < d.height; y++)
                std::memcpy(bytes.data() + size_t(y) * rowBytes,
                            static_cast<uint8_t *>(m.pData) + size_t(y) * m.RowPitch, rowBytes);
        F().pfnResourceUnmap(Dev(), H(staging), 0);
        runtime_->DestroyResource(staging);
        return bytes;
    }

    int device_ = -1;
    // Its address serves as the runtime handle of the views made here. The value is not used;
    // tests check that the driver stored the pointer.
    uint32_t token_ = 0;
    std::vector<D3D10DDI_MIPINFO> mips_;
    // Held through unique_ptr because tests keep plain ViewMemory pointers while further views are
    // added, and a growing vector would otherwise move the objects.
    std::vector<std::unique_ptr<ViewMemory>> views_;
};

// ---- Creation checks ----------------------------------------------------------------------------

TEST_F(ViewsTest, SizesAddTheHandlePart)
{
    Start();
    D3D10DDIARG_CREATERENDERTARGETVIEW rtv = {};
    D3D10DDIARG_CREATESHADERRESOURCEVIEW srv = {};
    D3D10DDIARG_CREATEDEPTHSTENCILVIEW dsv = {};
    // Each answer is the view's record plus 16 bytes for the handle part: 364 bytes for a
    // render-target view, 376 for depth-stencil and 120 for a shader resource.
    EXPECT_EQ(F().pfnCalcPrivateRenderTargetViewSize(Dev(), &rtv), SIZE_T(348 + 16));
    EXPECT_EQ(F().pfnCalcPrivateDepthStencilViewSize(Dev(), &dsv), SIZE_T(360 + 16));
    EXPECT_EQ(F().pfnCalcPrivateShaderResourceViewSize(Dev(), &srv), SIZE_T(104 + 16));
    // A null device handle yields the largest 32-bit value instead of a size.
    EXPECT_EQ(F().pfnCalcPrivateRenderTargetViewSize({nullptr}, &rtv), SIZE_T(0xFFFFFFFF));
}

TEST_F(ViewsTest, RenderTargetViewsByDimension)
{
    Start();
    // 8192 * 4 bytes hold 8,192 R32 elements, so first element 8000 with 192 elements ends exactly
    // at the end and 193 goes one past it. Element 8000 is byte 32,000, a multiple of 64.
    const int buffer = Create(Buf(8192 * 4, kDdiBindRenderTarget));
    const int array = Create(Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 3, 4, kDdiBindRenderTarget));
    ASSERT_GE(buffer, 0);
    ASSERT_GE(array, 0);
    constexpr DXGI_FORMAT kR32Float = 41;
    struct Case {
        const char *what;
        int resource;
        UINT dimension, a, b, c;
        bool accepted;
        // A sub-resource is numbered slice times mip levels plus mip: slice 2, mip 1 of three
        // levels gives 3 * 2 + 1 = 7. The overflow rows matter because a 32-bit sum would wrap:
        // 0xFFFFFFF0 + 0x20 becomes 0x10, and 1 + 0xFFFFFFFF becomes 0, both seemingly in range.
        uint32_t firstSubresource, slices;
    } cases[] = {
        {"buffer to 8,192", buffer, D3D10DDIRESOURCE_BUFFER, 8000, 192, 0, true, 0, 1},
        {"buffer past 8,192", buffer, D3D10DDIRESOURCE_BUFFER, 8000, 193, 0, false, 0, 0},
        {"buffer overflowing", buffer, D3D10DDIRESOURCE_BUFFER, 0xFFFFFFF0, 0x20, 0, false, 0, 0},
        {"array slice 2 of mip 1", array, D3D10DDIRESOURCE_TEXTURE2D, 1, 2, 2, true, 3 * 2 + 1, 2},
        {"mip past the levels", array, D3D10DDIRESOURCE_TEXTURE2D, 3, 0, 1, false, 0, 0},
        {"slices past the array", array, D3D10DDIRESOURCE_TEXTURE2D, 0, 3, 2, false, 0, 0},
        {"slice count overflowing", array, D3D10DDIRESOURCE_TEXTURE2D, 0, 1, 0xFFFFFFFF, false, 0, 0},
        {"unknown dimension", array, 7, 0, 0, 1, false, 0, 0},
    };
    for (const Case &c : cases) {
        ViewMemory *v = Rtv(c.resource, c.resource == buffer ? kR32Float : kDxgiR8G8B8A8Unorm, c.dimension,
                            c.a, c.b, c.c);
        // Drained for accepted and refused cases alike, so a report cannot leak into the next row.
        const std::vector<HRESULT> errors = Errors();
        EXPECT_EQ(v != nullptr, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(errors, std::vector<HRESULT>{E_INVALIDARG}) << c.what;
            continue;
        }
        const View10 *o = Object(v);
        EXPECT_EQ(o->tag, kRenderTargetView10Tag) << c.what;
        EXPECT_EQ(o->runtimeHandle, &token_) << c.what;
        const CilView *r = Record(v);
        EXPECT_EQ(r->kind, uint32_t(kCilViewRenderTarget)) << c.what;
        EXPECT_EQ(r->dimension, c.dimension) << c.what;
        // Buffer views are checked by element count, since they have no mip or slice; texture
        // views must also point at the resource and name its first sub-resource.
        if (c.dimension == D3D10DDIRESOURCE_BUFFER) {
            EXPECT_EQ(r->elementCount, c.b) << c.what;
        } else {
            EXPECT_EQ(r->resource, Record(array)) << c.what;
            EXPECT_EQ(r->firstSubresource, c.firstSubresource) << c.what;
            EXPECT_EQ(r->slices, c.slices) << c.what;
            EXPECT_EQ(r->format, MapFormatToHw(kDxgiR8G8B8A8Unorm, nullptr) ? 28u : 0u) << c.what;
        }
    }
    // A format that is no render target at the level is refused once.
    EXPECT_EQ(Rtv(array, kDxgiBc1Unorm, D3D10DDIRESOURCE_TEXTURE2D, 0, 0, 1), nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
}

TEST_F(ViewsTest, AMisalignedBufferTargetGetsACompanion)
{
    Start();
    const int buffer = Create(Buf(4096, kDdiBindRenderTarget));
    ASSERT_GE(buffer, 0);
    constexpr DXGI_FORMAT kR32Float = 41;
    // Both views fit the 1,024 elements of the buffer and differ in alignment alone: element 5
    // starts at byte 20, element 16 at byte 64, and a target must start on a multiple of 64 to use
    // the buffer directly.
    ViewMemory *at5 = Rtv(buffer, kR32Float, D3D10DDIRESOURCE_BUFFER, 5, 32);
    ViewMemory *at16 = Rtv(buffer, kR32Float, D3D10DDIRESOURCE_BUFFER, 16, 32);
    ASSERT_NE(at5, nullptr);
    ASSERT_NE(at16, nullptr);
    // Element 5 is byte 20: the view's elements live in a companion from its start.
    CilView *v5 = Record(at5);
    EXPECT_NE(v5->resource, Record(buffer));
    ASSERT_NE(ViewCompanion10(Object(at5)), nullptr);
    EXPECT_EQ(v5->resource->width, 32u);
    // The record keeps the application's resource as a 32-bit word, so the expected pointer is cut
    // to 32 bits in the same way.
    EXPECT_EQ(v5->Word(kView10SavedResource), uint32_t(reinterpret_cast<uintptr_t>(Record(buffer))));
    EXPECT_EQ(v5->Word(kView10ElementBytes), 4u);
    EXPECT_EQ(v5->Word(kView10ByteOffset), 20u);
    // With the companion in place the first element is counted from the companion's start, hence
    // 0, while the byte offset of 20 keeps the place in the application's buffer.
    EXPECT_EQ(v5->Word(kView10FirstElement), 0u);
    EXPECT_TRUE(Record(buffer)->state & 0x10);
    // Element 16 is byte 64: the application's buffer itself.
    EXPECT_EQ(Record(at16)->resource, Record(buffer));
    EXPECT_EQ(ViewCompanion10(Object(at16)), nullptr);
    EXPECT_EQ(Record(at16)->Word(kView10FirstElement), 16u);
    // Destruction gives the view its resource back and frees the companion
    // (the fixture's heap count sees a leak).
    DestroyView(*at5);
    // Reads the record after the destroy call, which works because the fixture still owns the
    // view's memory.
    EXPECT_EQ(v5->resource, Record(buffer));
}

TEST_F(ViewsTest, ShaderResourceViewsByLevel)
{
    struct Case {
        const char *what;
        UINT level;
        bool cube, shaderBind;
        UINT dimension;
        // For 2D views these are first mip, first slice, mip count and slice count. For cubes they
        // are first mip and mip count, followed from 10.1 on by first face and cube count.
        std::vector<UINT> words;
        bool accepted;
        // Slices counts cubes for a cube view, so one whole cube expects 1 and not 6. At level 11,
        // starting at face 1 needs faces 1 to 6 of a resource that has 0 to 5, which is why that
        // row is refused.
        uint32_t firstSubresource, slices, levels;
    } cases[] = {
        {"2D of a cube at 10.0",
         0xA0001,
         true,
         true,
         D3D10DDIRESOURCE_TEXTURE2D,
         {0, 0, 1, 1},
         false,
         0,
         0,
         0},
        {"2D of a cube at 10.1",
         0xA0002,
         true,
         true,
         D3D10DDIRESOURCE_TEXTURE2D,
         {1, 2, 1, 1},
         true,
         2 * 2 + 1,
         1,
         1},
        {"cube at 10.0", 0xA0001, true, true, D3D10DDIRESOURCE_TEXTURECUBE, {0, 2}, true, 0, 1, 2},
        {"one cube at 10.1", 0xA0002, true, true, D3D10DDIRESOURCE_TEXTURECUBE, {0, 2, 0, 1}, true, 0, 1, 2},
        // Six faces per cube: a second cube is beyond a six-slice resource.
        {"two cubes of six slices",
         0xA0002,
         true,
         true,
         D3D10DDIRESOURCE_TEXTURECUBE,
         {0, 2, 0, 2},
         false,
         0,
         0,
         0},
        {"cube past the slices at 11",
         0xB000A,
         true,
         true,
         D3D10DDIRESOURCE_TEXTURECUBE,
         {0, 1, 1, 1},
         false,
         0,
         0,
         0},
        {"mips past the levels",
         0xA0001,
         false,
         true,
         D3D10DDIRESOURCE_TEXTURE2D,
         {1, 0, 2, 1},
         false,
         0,
         0,
         0},
        {"no shader bind flag at 11",
         0xB000A,
         false,
         false,
         D3D10DDIRESOURCE_TEXTURE2D,
         {0, 0, 1, 1},
         false,
         0,
         0,
         0},
        {"no shader bind flag at 10.0",
         0xA0001,
         false,
         false,
         D3D10DDIRESOURCE_TEXTURE2D,
         {0, 0, 1, 1},
         true,
         0,
         1,
         1},
        {"mip 1 of slice 0 at 11",
         0xB000A,
         false,
         true,
         D3D10DDIRESOURCE_TEXTURE2D,
         {1, 0, 1, 1},
         true,
         1,
         1,
         1},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT result = E_FAIL;
        // Each case gets a device of its own level. Storing it in device_ redirects F(), Dev() and
        // Create to it.
        device_ = runtime_->CreateDevice(c.level, &result);
        ASSERT_GE(device_, 0);
        // The render-target flag stays on in each case, so the rows without the shader flag still
        // create a resource that can be bound to something.
        const UINT bind = (c.shaderBind ? UINT(kDdiBindShaderResource) : 0u) | UINT(kDdiBindRenderTarget);
        const int resource = c.cube ? Create(Tex(D3D10DDIRESOURCE_TEXTURECUBE, 16, 16, 2, 6, bind))
                                    : Create(Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 2, 1, bind));
        ASSERT_GE(resource, 0);
        ViewMemory *v = Srv(resource, kDxgiR8G8B8A8Unorm, c.dimension, c.words);
        const std::vector<HRESULT> errors = Errors();
        EXPECT_EQ(v != nullptr, c.accepted);
        if (!v) {
            EXPECT_EQ(errors, std::vector<HRESULT>{E_INVALIDARG});
        } else {
            EXPECT_EQ(Object(v)->tag, kShaderResourceView10Tag);
            EXPECT_EQ(Record(v)->firstSubresource, c.firstSubresource);
            EXPECT_EQ(Record(v)->slices, c.slices);
            EXPECT_EQ(Record(v)->levels, c.levels);
            // Destroyed here, while device_ still names the device that made the view; TearDown
            // would go through the device of the last case.
            DestroyView(*v);
        }
        runtime_->DestroyResource(resource);
    }
}

TEST_F(ViewsTest, ShaderResourceBufferViewsStayInsideTheBuffer)
{
    Start();
    const int buffer = Create(Buf(256, kDdiBindShaderResource));
    ASSERT_GE(buffer, 0);
    constexpr DXGI_FORMAT kR32Float = 41;
    // 256 bytes are 64 R32 elements. First 60 with count 4 ends exactly at 64; count 5 below
    // reaches 65, and 0xFFFFFFFF + 2 would wrap to 1 if added in 32 bits.
    EXPECT_NE(Srv(buffer, kR32Float, D3D10DDIRESOURCE_BUFFER, {60, 4}), nullptr);
    // Has to come before the next Srv, because a refused view is appended to views_ as well and
    // would become back().
    EXPECT_EQ(Record(views_.back().get())->elementCount, 4u);
    // Byte 240 is no multiple of 64: the view reads a companion from its start.
    EXPECT_EQ(Record(views_.back().get())->Word(kView10FirstElement), 0u);
    EXPECT_EQ(Record(views_.back().get())->Word(kView10SrvByteOffset), 240u);
    EXPECT_EQ(Srv(buffer, kR32Float, D3D10DDIRESOURCE_BUFFER, {60, 5}), nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
    EXPECT_EQ(Srv(buffer, kR32Float, D3D10DDIRESOURCE_BUFFER, {0xFFFFFFFF, 2}), nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
}

// Shader-resource buffer views take companions as target views do: a
// misaligned first element, or an untyped buffer read as three 32-bit
// components (unless the chip reads those itself); the view keeps the
// application's buffer, and destruction gives it back once.
TEST_F(ViewsTest, ShaderResourceBufferCompanions)
{
    Start();
    const int buffer = Create(Buf(4096, kDdiBindShaderResource));
    ASSERT_GE(buffer, 0);
    CilResource *app = Record(buffer);
    constexpr DXGI_FORMAT kR32Float = 41;
    struct Case {
        const char *what;
        DXGI_FORMAT format;
        UINT first, count;
        // Bits added to the chip's revisionBit while the view is made. With 0x10 the chip reads
        // three 32-bit components itself, which removes one reason for a companion but not the
        // other: element 1 is byte 12 and still misaligned.
        uint32_t chipFlags;
        bool companion;
        uint32_t companionFormat, byteOffset; // format 0: the view's own code
    } cases[] = {
        {"R32 at element 5", kR32Float, 5, 32, 0, true, 0, 20},
        {"R32 at element 16", kR32Float, 16, 32, 0, false, 0, 0},
        {"RGB32 at element 0", kDxgiR32G32B32Float, 0, 8, 0, true, 2, 0},
        {"RGB32 at element 0, chip reads it", kDxgiR32G32B32Float, 0, 8, 0x10, false, 0, 0},
        {"RGB32 at element 1, chip reads it", kDxgiR32G32B32Float, 1, 8, 0x10, true, 2, 12},
    };
    __CilDevice *cil = DeviceAt(device_)->hw->cil;
    ASSERT_TRUE(cil->chip);
    __CilChip *realChip = cil->chip;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The altered chip is a copy on the stack, so the shared description keeps its bits for
        // the other rows.
        __CilChip chip = *realChip;
        chip.revisionBit |= c.chipFlags;
        cil->chip = &chip;
        ViewMemory *view = Srv(buffer, c.format, D3D10DDIRESOURCE_BUFFER, {c.first, c.count});
        // Restored directly after the creation and before the first ASSERT, which may leave the
        // test: the device would otherwise go on pointing at a local that no longer exists.
        cil->chip = realChip;
        ASSERT_NE(view, nullptr);
        CilView *v = Record(view);
        CilResource *companion = ViewCompanion10(Object(view));
        ASSERT_EQ(companion != nullptr, c.companion);
        if (c.companion) {
            EXPECT_EQ(v->resource, companion);
            EXPECT_EQ(companion->kind, uint32_t(kResKindBuffer));
            // The companion is measured in elements, so its width is the view's count and not a
            // byte size.
            EXPECT_EQ(companion->width, c.count);
            EXPECT_EQ(companion->format, c.companionFormat ? c.companionFormat : v->format);
            EXPECT_EQ(v->Word(kView10SrvSavedResource), uint32_t(reinterpret_cast<uintptr_t>(app)));
            EXPECT_EQ(v->Word(kView10SrvElementBytes), c.format == kR32Float ? 4u : 12u);
            EXPECT_EQ(v->Word(kView10SrvByteOffset), c.byteOffset);
            EXPECT_EQ(v->Word(kView10FirstElement), 0u);
            EXPECT_TRUE(app->state & 0x10);
        } else {
            EXPECT_EQ(v->resource, app);
            EXPECT_EQ(v->Word(kView10FirstElement), c.first);
            EXPECT_EQ(v->Word(kView10SrvSavedResource), 0u);
        }
        EXPECT_EQ(v->Word(kCilSrvLength), 4u) << "the descriptor stands";
        DestroyView(*view);
        view->live = false;
        EXPECT_EQ(v->resource, app);
        // A cleared word means no resource is left to give back, so the restore cannot happen a
        // second time.
        EXPECT_EQ(v->Word(kView10SrvSavedResource), 0u);
    }
    // The first mip level asked for is kept.
    const int texture = Create(Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 3, 1, kDdiBindShaderResource));
    ASSERT_GE(texture, 0);
    // Mip 1 with two levels covers mips 1 and 2 of the three, the furthest range this texture
    // allows from there.
    ViewMemory *mip1 = Srv(texture, kDxgiR8G8B8A8Unorm, D3D10DDIRESOURCE_TEXTURE2D, {1, 0, 2, 1});
    ASSERT_NE(mip1, nullptr);
    EXPECT_EQ(Record(mip1)->Word(kView10SrvFirstMip), 1u);
    EXPECT_EQ(ViewCompanion10(Object(mip1)), nullptr);
}

// Extended buffer views at the 11 level are stored as buffer views with
// bit 0 of their flags kept; other views keep 0 whatever the memory held.
TEST_F(ViewsTest, ExtendedBufferViewsKeepFlagBitZero)
{
    Start(0xB000A);
    const int buffer = Create(Buf(1024, kDdiBindShaderResource));
    ASSERT_GE(buffer, 0);
    constexpr DXGI_FORMAT kR32Float = 41;
    const struct {
        UINT dimension, flags;
        uint32_t kept;
    } cases[] = {
        {D3D11DDIRESOURCE_BUFFEREX, 1, 1},
        {D3D11DDIRESOURCE_BUFFEREX, 0xFFFFFFFE, 0},
        {D3D11DDIRESOURCE_BUFFEREX, 3, 1},
        {D3D10DDIRESOURCE_BUFFER, 1, 0}, // a plain buffer view has no flags word
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dimension * 100 + c.flags);
        // First element 16 is byte 64, so no companion steps in and the stored first element stays
        // 16. The plain buffer row passes 1 in the third word too, and the driver must store 0
        // rather than take that word or leave the 0xEE fill.
        ViewMemory *view = Srv(buffer, kR32Float, c.dimension, {16, 32, c.flags});
        ASSERT_NE(view, nullptr);
        const CilView *v = Record(view);
        EXPECT_EQ(v->dimension, uint32_t(D3D10DDIRESOURCE_BUFFER));
        EXPECT_EQ(v->Word(kView10FirstElement), 16u);
        EXPECT_EQ(v->elementCount, 32u);
        EXPECT_EQ(v->Word(kView10SrvBufferFlags), c.kept);
    }
}

TEST_F(ViewsTest, DepthStencilViewsNeedTheDepthBindFlag)
{
    Start();
    const int depth =
        Create(Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, kDdiBindDepthStencil, kDxgiD32Float));
    // A depth format without the depth flag may already be refused at resource creation, so this
    // index is not asserted and the view check below runs only when the resource exists. A report
    // left by a refusal is cleared by the next MakeView.
    const int colour =
        Create(Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, kDdiBindShaderResource, kDxgiD32Float));
    ASSERT_GE(depth, 0);
    ViewMemory *v = Dsv(depth, kDxgiD32Float, D3D10DDIRESOURCE_TEXTURE2D, 0, 0, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Object(v)->tag, kDepthStencilView10Tag);
    EXPECT_EQ(Record(v)->kind, uint32_t(kCilViewDepthStencil));
    if (colour >= 0) {
        EXPECT_EQ(Dsv(colour, kDxgiD32Float, D3D10DDIRESOURCE_TEXTURE2D, 0, 0, 1), nullptr);
        EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
    }
    // The view's dimension must be the resource's.
    EXPECT_EQ(Dsv(depth, kDxgiD32Float, D3D10DDIRESOURCE_TEXTURE1D, 0, 0, 1), nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
}

TEST_F(ViewsTest, ACubeGeneratesMipsOverSixTimesItsSlices)
{
    Start();
    ViewResDesc d = Tex(D3D10DDIRESOURCE_TEXTURECUBE, 16, 16, 3, 6, kDdiBindShaderResource | kDdiBindRenderTarget);
    // Set after Tex, which has no parameter for it; it marks the resource as one whose mips may be
    // generated.
    d.misc = kDdiMiscGenerateMips;
    const int cube = Create(d);
    ASSERT_GE(cube, 0);
    ViewMemory *v = Srv(cube, kDxgiR8G8B8A8Unorm, D3D10DDIRESOURCE_TEXTURECUBE, {0, 3});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Record(v)->slices, 1u);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    ASSERT_NE(engine, nullptr);
    // The flush submits the recorded work and the wait lets the engine finish it; without both the
    // records could lag behind the calls. Adding up pass leaves out the clears, whose records have
    // it 0.
    auto passes = [&] {
        F().pfnFlush(Dev());
        EXPECT_TRUE(WaitIdle());
        size_t n = 0;
        for (const simhw::ClearDrawRecord &r : engine->ThreeD().ClearDrawRecords())
            n += r.pass;
        return n;
    };
    // Taken as a baseline, since creating the resource may already have left records; the
    // expectation is on the difference, 2 levels times 6 faces = 12.
    const size_t before = passes();
    F().pfnGenMips(Dev(), {v->bytes.data()});
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // Two levels below the top, six faces each; the view keeps its count.
    EXPECT_EQ(passes() - before, 2u * 6);
    EXPECT_EQ(Record(v)->slices, 1u);
}

// ---- Clears ---------------------------------------------------------------------------------------

double ToSrgb(double x)
{
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}
// Clamps, scales to 255 and rounds halves up: 0.25 is 63.75 and becomes 64, 0.5 is 127.5 and
// becomes 128. The clamp keeps the cast inside a byte.
uint8_t Unorm8(double x)
{
    return uint8_t(std::floor(std::clamp(x, 0.0, 1.0) * 255 + 0.5));
}
// Takes positive values that a half holds exactly; sign, zero and rounding are not handled. For
// 0.75, frexp gives m = 0.75 and e = 0, so the exponent field is 14 and the fraction 0.5 * 1024 =
// 512, together 0x3A00. For 1.0 it gives 0x3C00.
uint16_t HalfOf(double x) // x a normal half value
{
    int e;
    const double m = std::frexp(x, &e); // x = m * 2^e, m in [0.5, 1)
    return uint16_t((e + 14) << 10 | uint16_t((m * 2 - 1) * 1024));
}

struct ClearFormatCase {
    const char *name;
    DXGI_FORMAT format;
    uint32_t bytes;
    // Packs the clear colour without calling the driver, so a mistake in the driver's conversion
    // cannot repeat itself in the expected bytes.
    std::vector<uint8_t> (*texel)(const float c[4]);
};

std::vector<uint8_t> TexelRgba8(const float c[4])
{
    return {Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2]), Unorm8(c[3])};
}
// Alpha skips the curve: sRGB formats encode red, green and blue and keep alpha linear.
std::vector<uint8_t> TexelSrgb8(const float c[4])
{
    return {Unorm8(ToSrgb(c[0])), Unorm8(ToSrgb(c[1])), Unorm8(ToSrgb(c[2])), Unorm8(c[3])};
}
std::vector<uint8_t> TexelBgra8(const float c[4])
{
    return {Unorm8(c[2]), Unorm8(c[1]), Unorm8(c[0]), Unorm8(c[3])};
}
std::vector<uint8_t> TexelR8(const float c[4])
{
    return {Unorm8(c[0])};
}
// Each half goes out low byte first, the order in which the copied memory holds it.
std::vector<uint8_t> TexelHalf4(const float c[4])
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) {
        const uint16_t h = HalfOf(c[i]);
        out.push_back(uint8_t(h)), out.push_back(uint8_t(h >> 8));
    }
    return out;
}
std::vector<uint8_t> TexelFloat4(const float c[4])
{
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), c, 16);
    return out;
}

// A new row needs a texel function that returns exactly as many bytes as the row states, and for
// half formats a clear colour that HalfOf can represent.
const ClearFormatCase kClearFormatCases[] = {
    {"R8G8B8A8_UNORM", 28, 4, TexelRgba8},     {"R8G8B8A8_UNORM_SRGB", 29, 4, TexelSrgb8},
    {"B8G8R8A8_UNORM", 87, 4, TexelBgra8},     {"R8_UNORM", 61, 1, TexelR8},
    {"R16G16B16A16_FLOAT", 10, 8, TexelHalf4}, {"R32G32B32A32_FLOAT", 2, 16, TexelFloat4},
};

TEST_F(ViewsTest, ClearsWriteTheFormatsTexelIntoEveryPixel)
{
    Start();
    // The four values differ, so swapped channels change the texel, and each is exact as a half
    // and as a float, so those formats compare without a tolerance.
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (const ClearFormatCase &c : kClearFormatCases) {
        SCOPED_TRACE(c.name);
        const ViewResDesc d = Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 8, 1, 1, kDdiBindRenderTarget, c.format);
        const int target = Create(d);
        ASSERT_GE(target, 0);
        ViewMemory *v = Rtv(target, c.format, D3D10DDIRESOURCE_TEXTURE2D, 0, 0, 1);
        ASSERT_NE(v, nullptr);
        // The driver entry takes a non-const array; a copy keeps the reference colour untouched
        // for packing the expected texel.
        float given[4];
        std::memcpy(given, colour, sizeof given);
        F().pfnClearRenderTargetView(Dev(), {v->bytes.data()}, given);
        EXPECT_EQ(Errors(), std::vector<HRESULT>{});
        const std::vector<uint8_t> texel = c.texel(colour);
        ASSERT_EQ(texel.size(), c.bytes);
        std::vector<uint8_t> want;
        // Repeats the texel over all 16 * 8 = 128 pixels, so a clear that misses an edge or part
        // of a tile fails too.
        for (uint32_t i = 0; i < d.width * d.height; ++i)
            want.insert(want.end(), texel.begin(), texel.end());
        EXPECT_EQ(ReadThroughStaging(target, d, d.width * c.bytes), want);
        DestroyView(*v);
        runtime_->DestroyResource(target);
    }
}

// ---- Wide-texel companions -----------------------------------------------------------

// A view of 12-byte elements stands on a companion of 16-byte elements.
class WideTexelTest : public ViewsTest
{
  protected:
    // Eight elements take 96 bytes in the application's buffer and 128 in the companion.
    static constexpr uint32_t kElements = 8;
    // Consecutive values starting at base. Narrow(1) runs from 1 to 24 and Narrow(50) from 50 to
    // 73, so the two share no value and old data cannot pass for new.
    static std::vector<float> Narrow(float base)
    {
        std::vector<float> v(3 * kElements);
        for (uint32_t i = 0; i < v.size(); i++)
            v[i] = base + float(i);
        return v;
    }
    // The companion's bytes as floats, read through a lock.
    std::vector<float> CompanionFloats(ViewMemory *view)
    {
        CilResource *companion = ViewCompanion10(Object(view));
        EXPECT_NE(companion, nullptr);
        if (!companion)
            return {};
        void *address = nullptr;
        CilLockRequest lock = {companion, 0, kResLockReadOnly, nullptr, &address, nullptr, nullptr};
        __CilDevice *cil = DeviceAt(device_)->hw->cil;
        EXPECT_EQ(resLockSubresource(cil, &lock), S_OK);
        std::vector<float> out(4 * kElements);
        if (address)
            std::memcpy(out.data(), address, out.size() * 4);
        const CilUnlockRequest unlock = {companion, 0, 0};
        resUnlockSubresource(cil, &unlock);
        return out;
    }
    // Writes a pattern straight into the companion, around the update and bind calls, so that a
    // later copy from the buffer becomes visible. Four bytes of 0x7F form a finite float, not a
    // NaN, so the result can still be compared with ==.
    void ScribbleCompanion(ViewMemory *view)
    {
        CilResource *companion = ViewCompanion10(Object(view));
        void *address = nullptr;
        CilLockRequest lock = {companion, 0, kResLockWriteOnly, nullptr, &address, nullptr, nullptr};
        __CilDevice *cil = DeviceAt(device_)->hw->cil;
        ASSERT_EQ(resLockSubresource(cil, &lock), S_OK);
        std::memset(address, 0x7F, 16 * kElements);
        const CilUnlockRequest unlock = {companion, 0, 0};
        resUnlockSubresource(cil, &unlock);
    }
    // Puts a 0 after each group of three: 1, 2, 3, 4, 5, 6 becomes 1, 2, 3, 0, 4, 5, 6, 0.
    static std::vector<float> Widened(const std::vector<float> &narrow)
    {
        std::vector<float> out;
        for (uint32_t i = 0; i < kElements; i++)
            out.insert(out.end(), {narrow[3 * i], narrow[3 * i + 1], narrow[3 * i + 2], 0.0f});
        return out;
    }
    // Sets pixel shader slot 0; a null view passes a null handle and so empties the slot.
    void Bind(ViewMemory *view)
    {
        const D3D10DDI_HSHADERRESOURCEVIEW views[1] = {{view ? view->bytes.data() : nullptr}};
        F().pfnPsSetShaderResources(Dev(), 0, 1, views);
    }
};

TEST_F(WideTexelTest, AShaderResourceIsWidenedOnceAfterEachUpdate)
{
    Start();
    const int buffer = Create(Buf(12 * kElements, kDdiBindShaderResource));
    ASSERT_GE(buffer, 0);
    const std::vector<float> first = Narrow(1);
    F().pfnResourceUpdateSubresourceUP(Dev(), H(buffer), 0, nullptr, first.data(), 12 * kElements, 0);
    // The view starts at byte 0, so its companion comes from the 12-byte format alone and not from
    // misalignment.
    ViewMemory *view = Srv(buffer, kDxgiR32G32B32Float, D3D10DDIRESOURCE_BUFFER, {0, kElements});
    ASSERT_NE(view, nullptr);
    Bind(view);
    EXPECT_EQ(CompanionFloats(view), Widened(first)) << "widened at the bind, the fourth word 0";
    // Bound again without an update: nothing is copied.
    ScribbleCompanion(view);
    // Read back rather than assumed, so the later comparison is with what the companion really
    // held.
    const std::vector<float> scribbled = CompanionFloats(view);
    // The slot is emptied first, so binding the same view again is a real change of the slot.
    Bind(nullptr);
    Bind(view);
    EXPECT_EQ(CompanionFloats(view), scribbled);
    // After an update the next bind copies again.
    const std::vector<float> second = Narrow(50);
    F().pfnResourceUpdateSubresourceUP(Dev(), H(buffer), 0, nullptr, second.data(), 12 * kElements, 0);
    Bind(nullptr);
    Bind(view);
    EXPECT_EQ(CompanionFloats(view), Widened(second));
    // Leaves no view bound when TearDown destroys it.
    Bind(nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
}

TEST_F(WideTexelTest, AClearedTargetIsWrittenBackWithoutTheFourthWord)
{
    Start();
    // 108 bytes hold nine elements: element 0 in front of the view and elements 1 to 8 inside it.
    const ViewResDesc d = Buf(12 * kElements + 12, kDdiBindRenderTarget);
    const int buffer = Create(d);
    ASSERT_GE(buffer, 0);
    // Element 0 lies before the view; it keeps its bytes.
    std::vector<float> before = Narrow(1);
    // These three floats are element 8, the last one in the view, so the clear must replace them;
    // finding them again would mean the write-back stopped short.
    before.insert(before.end(), {-1, -2, -3});
    F().pfnResourceUpdateSubresourceUP(Dev(), H(buffer), 0, nullptr, before.data(), d.width, 0);
    D3D10DDIARG_CREATERENDERTARGETVIEW args = {};
    args.hDrvResource = H(buffer);
    args.Format = kDxgiR32G32B32Float;
    args.ResourceDimension = D3D10DDIRESOURCE_BUFFER;
    // Element 1 starts at byte 12, so this view is misaligned as well as 12 bytes wide per
    // element.
    args.Buffer = {1, kElements};
    ViewMemory *view = MakeView(kObjectRenderTargetView, args);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(ViewCompanion10(Object(view)), nullptr);
    float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    F().pfnClearRenderTargetView(Dev(), {view->bytes.data()}, colour);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // Three untouched floats and 8 * 3 cleared ones make 27, the whole buffer. The alpha of 1.0
    // must not appear: written back as a fourth word it would shift or overwrite the following
    // element.
    std::vector<float> want(before.begin(), before.begin() + 3);
    for (uint32_t i = 0; i < kElements; i++)
        want.insert(want.end(), {0.25f, 0.5f, 0.75f});
    // The copy reads the application's buffer, not the companion, so the colour shows up here only
    // once the companion has been written back.
    const std::vector<uint8_t> bytes = ReadThroughStaging(buffer, d, d.width);
    std::vector<float> got(bytes.size() / 4);
    std::memcpy(got.data(), bytes.data(), got.size() * 4);
    EXPECT_EQ(got, want);
}

TEST_F(ViewsTest, AStencilClearWithoutAStencilCompanionClearsNothing)
{
    Start();
    constexpr DXGI_FORMAT kD16Unorm = kDxgiD16Unorm;
    const ViewResDesc d = Tex(D3D10DDIRESOURCE_TEXTURE2D, 16, 8, 1, 1, kDdiBindDepthStencil, kD16Unorm);
    const int depth = Create(d);
    ASSERT_GE(depth, 0);
    ViewMemory *v = Dsv(depth, kD16Unorm, D3D10DDIRESOURCE_TEXTURE2D, 0, 0, 1);
    ASSERT_NE(v, nullptr);
    simhw::CommandEngine *engine = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
    ASSERT_NE(engine, nullptr);
    // The clear draws the engine has carried out so far.
    auto clearDraws = [&] {
        // Same flush and wait as in the mip test, but this counts the records whose pass is 0, the
        // clear draws.
        F().pfnFlush(Dev());
        EXPECT_TRUE(WaitIdle());
        size_t n = 0;
        for (const simhw::ClearDrawRecord &r : engine->ThreeD().ClearDrawRecords())
            n += !r.pass;
        return n;
    };
    const size_t created = clearDraws();
    F().pfnClearDepthStencilView(Dev(), {v->bytes.data()}, D3D10_DDI_CLEAR_DEPTH, 0.5f, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // The depth clear has to raise the count first. That shows the counter notices clears through
    // this view, without which the unchanged count after the stencil clear would prove nothing.
    const size_t depthCleared = clearDraws();
    EXPECT_GT(depthCleared, created);
    // Stencil only, and the resource has no stencil: nothing reaches the engine.
    F().pfnClearDepthStencilView(Dev(), {v->bytes.data()}, D3D10_DDI_CLEAR_STENCIL, 1.0f, 0x55);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    EXPECT_EQ(clearDraws(), depthCleared);
}

} // namespace
