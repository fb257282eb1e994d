// Resources through the test runtime, qxd3d10 and qxkmd on a family-14
// board: creation by description (the common layer's record and the
// kernel's allocations), initial data, maps (written, read back, busy,
// allocation handles, the constant-buffer shadow), copies with their
// refusals, the resolve's refusals, opened resources (the creator's
// description and a kernel-made primary) and this build's own resource and
// counter routines.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "d3d10_fixture.h"
#include "ddi/handles.h"
#include "device/formats.h"
#include "device/resources.h"
#include "dispmprt.h"
#include "query/query.h"
#include "sim/command_engine.h"
#include "state/counters.h"
#include "upload/upload.h"
#include "variants/resource_layer.h"
#include "wire/private_data.h"

namespace
{

// Both codes have the top bit set, so they are failures as signed HRESULTs; the literals do not
// fit a signed 32-bit value, hence the cast.
constexpr HRESULT kWasStillDrawing = HRESULT(0x887B0001);
constexpr HRESULT kUnsupported = HRESULT(0x887B0002);

// A resource as an application describes it.
struct ResDesc {
    // The defaults describe a plain 16 x 16 texture with one level, one slice and one sample, so a
    // test sets just what it is about.
    UINT dimension = D3D10DDIRESOURCE_TEXTURE2D;
    UINT width = 16, height = 16, depth = 1;
    UINT mips = 1, array = 1;
    DXGI_FORMAT format = kDxgiR8G8B8A8Unorm;
    UINT usage = kDdiUsageDefault, bind = kDdiBindShaderResource, cpu = 0, misc = 0;
    UINT samples = 1, quality = 0;
    // Not const, because the driver answers in this structure's DriverFlags. The description
    // borrows the pointer, so the caller's variable must outlive Create, and later edits to it are
    // seen by the next Create.
    DXGI_DDI_PRIMARY_DESC *primary = nullptr;
    // One entry per sub-resource, ordered slice by slice with the levels of a slice together; null
    // creates the resource without contents. Borrowed like the primary description.
    const D3D10_DDIARG_SUBRESOURCE_UP *initial = nullptr;
};

// A buffer's size in bytes travels as its width, with a height of 1 and no format.
ResDesc Buffer(UINT bytes, UINT bind, UINT usage = kDdiUsageDefault, UINT cpu = 0)
{
    ResDesc d;
    d.dimension = D3D10DDIRESOURCE_BUFFER;
    d.width = bytes, d.height = 1;
    d.format = kDxgiUnknown;
    d.bind = bind, d.usage = usage, d.cpu = cpu;
    return d;
}

// Keeps the dimension, sizes, levels, slices and format of the original, so that a whole-resource
// copy between the two is accepted. The bind and misc bits go, and so does the initial data: what
// is read from the staging resource must have come from a copy.
ResDesc Staging(const ResDesc &like)
{
    ResDesc d = like;
    d.usage = kDdiUsageStaging;
    d.bind = 0;
    d.cpu = 0x3; // read and write
    d.misc = 0;
    d.initial = nullptr;
    return d;
}

class ResourcesTest : public D3D10Test
{
  protected:
    // Chooses between the 10 and the 11 form of the creation record. It is read by Start, so a
    // test that wants another interface must set it before that call.
    UINT interface_ = 0xA0001;

    void SetUp() override
    {
        // The device is not opened here: derived fixtures and tests still have settings to make
        // that count at opening, and they call Start when those are in place.
        D3D10Test::SetUp();
        engine_ = simhw::CommandEngine::Of(*simdxgk::Hardware(index_));
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT between Hold and Release leaves the engine held, so
        // it is let go before the base class tears the device down. The pointer is null if SetUp
        // failed before finding the engine.
        if (engine_)
            engine_->Release();
        D3D10Test::TearDown();
    }
    // Opens and creates the device (after the profile database is in place).
    void Start()
    {
        // Starts as a failure, so an OpenAndCreate that never writes its result cannot pass for
        // success.
        HRESULT result = E_FAIL;
        device_ = OpenAndCreate(interface_, &result);
        ASSERT_EQ(result, S_OK);
        ASSERT_GE(device_, 0);
    }
    simd3d10::RuntimeDeviceRecord &R() { return runtime_->Device(device_); }
    D3D11DDI_DEVICEFUNCS &F() { return R().funcs; }
    D3D10DDI_HDEVICE Dev() { return R().Handle(); }
    HardwareDevice10 *Hw() { return DeviceAt(device_)->hw; }

    // Builds the runtime's creation record. It points into mips_, which the next call refills, so
    // the result has to be used before Args or Create is called again.
    D3D11DDIARG_CREATERESOURCE Args(const ResDesc &d)
    {
        mips_.clear();
        // One entry per level, shared by the slices, each size halved and kept at 1 or more. For
        // 64 x 1 with three levels the widths are 64, 32 and 16 while the height stays 1.
        for (UINT i = 0; i < d.mips; i++)
            mips_.push_back({std::max(d.width >> i, 1u), std::max(d.height >> i, 1u),
                             std::max(d.depth >> i, 1u), 0, 0, 0});
        D3D11DDIARG_CREATERESOURCE a = {};
        a.pMipInfoList = mips_.data();
        a.pInitialDataUP = d.initial;
        a.ResourceDimension = d.dimension;
        a.Usage = d.usage;
        a.BindFlags = d.bind;
        a.MapFlags = d.cpu;
        a.MiscFlags = d.misc;
        a.Format = d.format;
        a.SampleDesc = {d.samples, d.quality};
        a.MipLevels = d.mips;
        a.ArraySize = d.array;
        a.pPrimaryDesc = d.primary;
        a.ByteStride = 0;
        return a;
    }
    // Returns the runtime's index for the resource, or -1 when the driver refuses it; the reason
    // is then found through Errors. The index is what the other helpers take.
    int Create(const ResDesc &d, bool noRuntimeHandle = false)
    {
        return runtime_->CreateResource(device_, Args(d), noRuntimeHandle);
    }
    // The driver's own object lies at the start of the private memory that the runtime's handle
    // points to.
    Resource10 *Object(int resource)
    {
        return static_cast<Resource10 *>(runtime_->ResourceHandle(resource).pDrvPrivate);
    }
    CilResource *Record(int resource) { return ResourceRecord10(Object(resource)); }
    D3D10DDI_HRESOURCE H(int resource) { return runtime_->ResourceHandle(resource); }

    // The errors reported since the last call.
    std::vector<HRESULT> Errors()
    {
        // Reading empties the list, so comparing the result with a one-element vector proves that
        // a call reported exactly one error and that nothing was left over from earlier steps.
        std::vector<HRESULT> out;
        for (const simd3d10::ErrorReport &e : runtime_->Errors())
            out.push_back(e.result);
        runtime_->ClearErrors();
        return out;
    }

    HRESULT Map(int resource, UINT sub, UINT type, UINT flags, D3D10DDI_MAPPED_SUBRESOURCE *out)
    {
        // The entry point returns nothing and reports failure through the runtime's error
        // callback. Clearing first keeps an older error from being taken for this map's, but it
        // also drops that error, so a test that cares must call Errors before mapping.
        runtime_->ClearErrors();
        F().pfnResourceMap(Dev(), H(resource), sub, type, flags, out);
        const std::vector<HRESULT> errors = Errors();
        // If several errors were reported, the last one is the answer.
        return errors.empty() ? S_OK : errors.back();
    }
    void Unmap(int resource, UINT sub) { F().pfnResourceUnmap(Dev(), H(resource), sub); }
    void Flush() { F().pfnFlush(Dev()); }

    // The bytes of a sub-resource as the CPU reads it through a map, row by
    // row (rowBytes each).
    std::vector<uint8_t> ReadBack(int resource, UINT sub, UINT rowBytes, UINT rows)
    {
        // Zeroed so that a refused map leaves a null pointer; the function then returns zero
        // bytes. EXPECT is used because ASSERT cannot appear in a function that returns a value.
        D3D10DDI_MAPPED_SUBRESOURCE m = {};
        EXPECT_EQ(Map(resource, sub, D3D10_DDI_MAP_READ, 0, &m), S_OK);
        std::vector<uint8_t> bytes(size_t(rowBytes) * rows);
        if (m.pData)
            for (UINT y = 0; y < rows; y++)
                std::memcpy(bytes.data() + size_t(y) * rowBytes,
                            static_cast<uint8_t *>(m.pData) + size_t(y) * m.RowPitch, rowBytes);
        Unmap(resource, sub);
        return bytes;
    }

    // The kernel's allocation behind a record's allocation (a pooled one
    // lies inside the allocation manager's), and the CPU's view of its bytes.
    const simdxgk::Allocation *KernelAllocation(const CilAllocRecord &record)
    {
        // The record keeps the address of the service's allocation as an integer; zero means there
        // is none.
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        if (!svc)
            return nullptr;
        // An allocation with a kernel handle of its own is found directly. A pooled one is not,
        // and the lookup falls back to the larger allocation that backs it.
        const simdxgk::Allocation *own = simdxgk::FindAllocation(svc->allocationHandle);
        return own ? own : simdxgk::FindAllocation(svc->backingHandle);
    }
    const uint8_t *KernelBytes(const CilAllocRecord &record)
    {
        const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(record.handle));
        const simdxgk::Allocation *a = KernelAllocation(record);
        if (!a || !a->cpu)
            return nullptr;
        // The same lookup decides the address: an allocation of its own starts at the kernel's
        // pointer, a pooled one backingOffset bytes further on. Leaving the offset out would read
        // a neighbour's bytes.
        return simdxgk::FindAllocation(svc->allocationHandle) ? a->cpu : a->cpu + svc->backingOffset;
    }

    // Fills byte i with seed + 7 * i + i / 256, modulo 256. The last term breaks the repeat after
    // 256 bytes: with seed 3, bytes 0 and 1 are 3 and 10, and byte 256 is 4 rather than 3 again,
    // so data displaced by 256 bytes does not compare equal.
    static std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = uint8_t(seed + i * 7 + (i >> 8));
        return v;
    }

    // Negative until Start succeeds; the accessors above index the runtime with it and are meant
    // for use after Start.
    int device_ = -1;
    simhw::CommandEngine *engine_ = nullptr;
    // Backs the level pointer in the record Args returns, which is why it outlives that call.
    std::vector<D3D10DDI_MIPINFO> mips_;
};

// ---- Creation ---------------------------------------------------------------------------------

struct CreationCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    ResDesc desc;
    // What the record should hold, not what is asked for: the sample count here can differ from
    // the one in the description.
    uint32_t kind, subresources, samples, placement;
    uint32_t usageBits; // expected in the record's binding word
};

// Positional shorthand for the tables below; d is the depth. A staging resource also gets read and
// write CPU access, without the caller having to ask.
ResDesc Make(UINT dim, UINT w, UINT h, UINT d, UINT mips, UINT array, UINT bind,
             UINT usage = kDdiUsageDefault, UINT samples = 1, DXGI_FORMAT format = kDxgiR8G8B8A8Unorm)
{
    ResDesc r;
    r.dimension = dim, r.width = w, r.height = h, r.depth = d, r.mips = mips, r.array = array, r.bind = bind;
    r.usage = usage, r.samples = samples, r.format = format;
    if (usage == kDdiUsageStaging)
        r.cpu = 3;
    return r;
}

// The expected sub-resource count is levels times slices: 3 x 2 = 6 for MipsBySlices, and 6 for
// the cube, whose faces are slices. Depth does not count, so the volume of depth 4 with two levels
// has 2. Requests for 2, 4 and 8 samples are all recorded as 4. The last case binds nothing and
// still must get the depth usage from its format.
const CreationCase kCreationCases[] = {
    {"Buffer", Buffer(4096, kDdiBindVertexBuffer), kResKindBuffer, 1, 1, kCilPlaceAny, kResUsageVertexBuffer},
    {"OneDimensional", Make(D3D10DDIRESOURCE_TEXTURE1D, 64, 1, 1, 3, 1, kDdiBindShaderResource), kResKind1D,
     3, 1, kCilPlaceAny, kResUsageTexture},
    {"MipsBySlices", Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 16, 1, 3, 2, kDdiBindShaderResource), kResKind2D, 6,
     1, kCilPlaceAny, kResUsageTexture},
    {"Cube", Make(D3D10DDIRESOURCE_TEXTURECUBE, 16, 16, 1, 1, 6, kDdiBindShaderResource), kResKindCube, 6, 1,
     kCilPlaceAny, kResUsageTexture},
    {"Volume", Make(D3D10DDIRESOURCE_TEXTURE3D, 16, 8, 4, 2, 1, kDdiBindShaderResource), kResKindVolume, 2, 1,
     kCilPlaceAny, kResUsageTexture},
    {"Staging", Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, 0, kDdiUsageStaging), kResKind2D, 1, 1,
     kCilPlaceNonLocal, 0},
    {"TwoSamples",
     Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, kDdiBindRenderTarget, kDdiUsageDefault, 2), kResKind2D,
     1, 4, kCilPlaceAny, kResUsageRenderTarget},
    {"EightSamples",
     Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, kDdiBindRenderTarget, kDdiUsageDefault, 8), kResKind2D,
     1, 4, kCilPlaceAny, kResUsageRenderTarget},
    {"MultisampledDepthByFormat",
     Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, 0, kDdiUsageDefault, 4, kDxgiD32Float), kResKind2D, 1,
     4, kCilPlaceNonLocal, kResUsageDepth},
};

// Joins the device fixture with the table's parameter; it adds no state of its own.
class CreationTest : public ResourcesTest, public ::testing::WithParamInterface<CreationCase>
{
};

TEST_P(CreationTest, TheRecordAndTheKernelsAllocationsFollowTheDescription)
{
    const CreationCase &c = GetParam();
    Start();
    const int res = Create(c.desc);
    ASSERT_GE(res, 0) << "errors: " << runtime_->Errors().size();
    const CilResource *r = Record(res);
    EXPECT_EQ(r->runtimeHandle, Object(res)) << "the record points back at its object";
    // The runtime handed out the address of its token as the handle, so the object must have
    // stored that address unchanged.
    EXPECT_EQ(Object(res)->runtimeHandle, &runtime_->Resource(res).runtimeToken);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->subresourceCount, c.subresources);
    EXPECT_EQ(r->sampleCount, c.samples);
    EXPECT_EQ(r->placement, c.placement);
    // Tests that the wanted bits are present and lets others be set. The staging case expects no
    // bit, so this line asks nothing of it.
    EXPECT_EQ(r->usage & c.usageBits, c.usageBits);
    EXPECT_EQ((r->layout & kResLayoutMultisample) != 0, c.samples > 1);
    // Both bits of the mask have to be set together for a staging resource; for other usages one
    // of them alone would still pass.
    EXPECT_EQ((r->hints & 0x18) == 0x18, c.desc.usage == kDdiUsageStaging);
    EXPECT_EQ(r->miscFlags & kResource10NoRuntimeHandle, 0u);
    ASSERT_GE(r->allocRecordCount, 1u);
    const simdxgk::Allocation *kernel = KernelAllocation(r->allocRecords[0]);
    ASSERT_NE(kernel, nullptr) << "the kernel holds the first allocation";
    // At least as large, not equal, because a pooled allocation lies inside a bigger kernel one.
    EXPECT_GE(kernel->info.Size, r->allocRecords[0].size);
    // A deliberately loose floor of half a byte per texel, which holds without knowing the layout:
    // 16 x 16 must take at least 128 bytes, and the 4096-byte buffer at least 2048.
    EXPECT_GE(uint64_t(r->allocRecords[0].size), uint64_t(c.desc.width) * std::max(c.desc.height, 1u) / 2);
    EXPECT_EQ(runtime_->Errors().size(), 0u);
    runtime_->DestroyResource(res);
    EXPECT_EQ(runtime_->Errors().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreationTest, ::testing::ValuesIn(kCreationCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Walks one description through three answers. The description points at the local primary
// structure, so changing that structure between the calls is enough to change the request.
TEST_F(ResourcesTest, ARotatedPrimaryWithoutTheNonPrerotatedFlagIsRefused)
{
    Start();
    DXGI_DDI_PRIMARY_DESC primary = {};
    primary.ModeDesc.Width = 64, primary.ModeDesc.Height = 32;
    primary.ModeDesc.Rotation = DXGI_DDI_MODE_ROTATION_ROTATE90;
    ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 64, 32, 1, 1, 1, kDdiBindRenderTarget | kDdiBindPresent);
    d.primary = &primary;
    // Counted after Start, so the device's own allocations are in the baseline and a refused
    // creation has to leave the number as it was.
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    EXPECT_EQ(Create(d), -1);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{kUnsupported});
    EXPECT_EQ(primary.DriverFlags, 1u) << "no scan-out, told through the description";
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);

    // Optional: made anyway; pre-rotated: made and scanned out.
    primary = {};
    // The structure was reset just before, which also wipes the DriverFlags value left by the
    // refusal; the mode therefore has to be filled in again.
    primary.Flags = DXGI_DDI_PRIMARY_OPTIONAL;
    primary.ModeDesc.Width = 64, primary.ModeDesc.Height = 32;
    primary.ModeDesc.Rotation = DXGI_DDI_MODE_ROTATION_ROTATE90;
    int res = Create(d);
    ASSERT_GE(res, 0);
    // Creation succeeds here, yet the record carries the same flag as the refusal did: the surface
    // exists but is not for scan-out.
    EXPECT_EQ(PrimaryDriverFlags10(Record(res)), 1u);
    runtime_->DestroyResource(res);
    // Just the flags change; the size and the 90-degree rotation set above stay in force.
    primary.Flags = DXGI_DDI_PRIMARY_NONPREROTATED;
    res = Create(d);
    ASSERT_GE(res, 0);
    EXPECT_EQ(PrimaryDriverFlags10(Record(res)), 0u);
    EXPECT_EQ(Record(res)->vidPnSourceId, 0u);
    // The width is the 64 of the mode description, not swapped with the height for the rotation,
    // which is kept separately.
    EXPECT_EQ(Record(res)->logicalWidth, 64u);
    EXPECT_EQ(Record(res)->rotation, uint32_t(DXGI_DDI_MODE_ROTATION_ROTATE90));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
}

TEST_F(ResourcesTest, APendingFormatCodeIsTakenOnce)
{
    Start();
    // The code is set on the device, not in the description, and the first creation uses it up.
    // The second, with the same description, gets the format mapped from its DXGI code and the
    // field is back at zero.
    Hw()->cil->pendingFormatCode = 80;
    const ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource);
    const int first = Create(d), second = Create(d);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Record(first)->format, 80u);
    EXPECT_EQ(Record(second)->format, MapFormatToHw(kDxgiR8G8B8A8Unorm, nullptr));
    EXPECT_EQ(Hw()->cil->pendingFormatCode, 0u);
    // The force-format switch turns every new resource into R1_UNORM.
    Hw()->cil->forceFormatSwitch = 1;
    const int forced = Create(d);
    ASSERT_GE(forced, 0);
    // The object keeps the DXGI code, here 66, while the record keeps the hardware code mapped
    // from it, so the switch has to reach both.
    EXPECT_EQ(Object(forced)->format, 66u);
    EXPECT_EQ(Record(forced)->format, MapFormatToHw(66, nullptr));
}

// The missing runtime handle is stored as null and marked by a flag in the record. The rest must
// be as usual: the object has its tag and the kernel holds an allocation.
TEST_F(ResourcesTest, ARuntimeHandleOfMinusOneIsStoredAsNone)
{
    Start();
    const int res = Create(Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource), true);
    ASSERT_GE(res, 0);
    EXPECT_EQ(Object(res)->runtimeHandle, nullptr);
    EXPECT_NE(Record(res)->miscFlags & kResource10NoRuntimeHandle, 0u);
    EXPECT_EQ(Object(res)->tag, kResource10Tag);
    ASSERT_GE(Record(res)->allocRecordCount, 1u);
    EXPECT_NE(KernelAllocation(Record(res)->allocRecords[0]), nullptr);
}

TEST_F(ResourcesTest, TheTenRecordIsReadWithoutItsByteStride)
{
    // The runtime's 10 record is a block of exactly 13 words: a read of the
    // fourteenth is an overflow the sanitizer reports.
    Start();
    const int res = Create(Buffer(256, kDdiBindVertexBuffer));
    ASSERT_GE(res, 0);
    // The record keeps the byte stride in this field; with the 10 interface there is none to take,
    // so it has to be zero.
    EXPECT_EQ(Record(res)->header6, 0u);
}

TEST_F(ResourcesTest, TheElevenRecordCarriesTheByteStride)
{
    // Must come before Start, which opens the device with this value.
    interface_ = 0xB000A;
    Start();
    D3D11DDIARG_CREATERESOURCE a = Args(Buffer(256, kDdiBindShaderResource));
    // Args leaves the stride at zero, so it is set on the finished record, and the resource is
    // created through the runtime directly instead of through Create.
    a.ByteStride = 16;
    const int res = runtime_->CreateResource(device_, a);
    ASSERT_GE(res, 0);
    EXPECT_EQ(Record(res)->header6, 16u);
}

// ---- Initial data, maps and copies -------------------------------------------------------------

TEST_F(ResourcesTest, InitialDataOfEverySubresourceReadsBackThroughAStagingCopy)
{
    Start();
    ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 8, 1, 3, 2, kDdiBindShaderResource);
    std::vector<std::vector<uint8_t>> data;
    std::vector<D3D10_DDIARG_SUBRESOURCE_UP> initial;
    for (UINT slice = 0; slice < 2; slice++)
        for (UINT level = 0; level < 3; level++) {
            const UINT w = 16 >> level, h = 8 >> level;
            // Every sub-resource gets a seed of its own, so data that lands in the wrong one
            // shows. Slice 1, level 1 is sub-resource 4 and starts with 0x41.
            data.push_back(Pattern(size_t(w) * h * 4, uint8_t(0x10 * (slice * 3 + level) + 1)));
        }
    for (const auto &bytes : data)
        initial.push_back({bytes.data(), 0, 0});
    // The level is the index modulo 3, since each slice has three levels. The rows are tightly
    // packed: pitches of 64, 32 and 16 bytes.
    for (UINT i = 0; i < 6; i++)
        initial[i].SysMemPitch = (16 >> (i % 3)) * 4;
    d.initial = initial.data();
    const int texture = Create(d);
    ASSERT_GE(texture, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    const int staging = Create(Staging(d));
    ASSERT_GE(staging, 0);
    // No flush or wait follows. The read maps below do not ask to return at once, so they have to
    // see to it themselves that the copy is finished before the bytes are read.
    F().pfnResourceCopy(Dev(), H(staging), H(texture));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    for (UINT i = 0; i < 6; i++) {
        const UINT w = 16 >> (i % 3), h = 8 >> (i % 3);
        EXPECT_EQ(ReadBack(staging, i, w * 4, h), data[i]) << "sub-resource " << i;
    }
}

TEST_F(ResourcesTest, AMapWritesWhatALaterMapReads)
{
    Start();
    const ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, 0, kDdiUsageStaging);
    const int staging = Create(d);
    ASSERT_GE(staging, 0);
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    ASSERT_EQ(Map(staging, 0, D3D10_DDI_MAP_WRITE, 0, &m), S_OK);
    ASSERT_NE(m.pData, nullptr);
    // Sixteen texels of four bytes need 64 bytes; the driver may answer a larger pitch, which is
    // why the rows are written one by one.
    ASSERT_GE(m.RowPitch, 64u);
    const std::vector<uint8_t> bytes = Pattern(64 * 16, 3);
    for (UINT y = 0; y < 16; y++)
        std::memcpy(static_cast<uint8_t *>(m.pData) + y * m.RowPitch, bytes.data() + y * 64, 64);
    Unmap(staging, 0);
    EXPECT_EQ(ReadBack(staging, 0, 64, 16), bytes);
    // Bad map types and sub-resources are refused.
    EXPECT_EQ(Map(staging, 0, 6, 0, &m), E_INVALIDARG);
    EXPECT_EQ(Map(staging, 1, D3D10_DDI_MAP_READ, 0, &m), E_INVALIDARG);
}

TEST_F(ResourcesTest, DoNotWaitOnABusyResourceAnswersStillDrawing)
{
    Start();
    const ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource);
    const int texture = Create(d), staging = Create(Staging(d));
    ASSERT_GE(texture, 0);
    ASSERT_GE(staging, 0);
    // Holding the engine makes the busy state certain instead of a matter of timing: the copy
    // submitted below cannot finish until Release.
    engine_->Hold();
    F().pfnResourceCopy(Dev(), H(staging), H(texture));
    // Sends the copy to the held engine, so that the map meets work in flight rather than commands
    // still waiting in an unsent batch.
    Flush();
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    EXPECT_EQ(Map(staging, 0, D3D10_DDI_MAP_READ, D3D10_DDI_MAP_FLAG_DONOTWAIT, &m), kWasStillDrawing);
    // The structure was zeroed before the call, and a refusal must not leave a pointer in it.
    EXPECT_EQ(m.pData, nullptr);
    // Has to come before WaitIdle, because the submitted copy cannot complete while the engine is
    // held.
    engine_->Release();
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(Map(staging, 0, D3D10_DDI_MAP_READ, D3D10_DDI_MAP_FLAG_DONOTWAIT, &m), S_OK);
    Unmap(staging, 0);
}

TEST_F(ResourcesTest, MapFlagBit31AnswersTheFirstAllocationHandle)
{
    Start();
    const ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, 0, kDdiUsageStaging);
    const int staging = Create(d);
    const int texture = Create(Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource));
    ASSERT_GE(staging, 0);
    ASSERT_GE(texture, 0);
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    // With this flag the call is a query: pData holds the allocation's handle as a number, not an
    // address that can be read. No Unmap follows because nothing was locked.
    ASSERT_EQ(Map(staging, 0, D3D10_DDI_MAP_READ, 0x80000000, &m), S_OK);
    EXPECT_EQ(uintptr_t(m.pData), uintptr_t(Record(staging)->allocRecords[0].handle));
    // For the staging resource the pitch is this fixed value and for the texture it is zero. The
    // structure is reused, so the second call has to overwrite the first one's value for its check
    // to pass.
    EXPECT_EQ(m.RowPitch, 0xDEADBEAFu);
    ASSERT_EQ(Map(texture, 0, D3D10_DDI_MAP_READ, 0x80000000, &m), S_OK);
    EXPECT_EQ(uintptr_t(m.pData), uintptr_t(Record(texture)->allocRecords[0].handle));
    EXPECT_EQ(m.RowPitch, 0u);
    EXPECT_EQ(Record(staging)->lockCount, 0u) << "no lock was taken";
}

class ShadowTest : public ResourcesTest
{
  protected:
    void SetUp() override
    {
        // The application id must be set before the base SetUp runs and the database put in place
        // before Start opens the device, so that the device is created with the profile that gives
        // constant buffers a shadow.
        appId_ = 70;
        ResourcesTest::SetUp();
        PutAppDatabase();
    }
};

TEST_F(ShadowTest, AProfiledConstantBufferMapsWithoutTheGpuAndReachesItsAllocationAtUnmap)
{
    Start();
    // Dynamic, with write access for the CPU: the kind of buffer that is mapped with discard
    // below.
    const int cb = Create(Buffer(112, kDdiBindConstantBuffer, kDdiUsageDynamic, 0x2));
    ASSERT_GE(cb, 0);
    CilResource *r = Record(cb);
    ASSERT_NE(ResourceBody(r)->shadow, nullptr);
    // The shadow must start on a 16-byte boundary.
    EXPECT_EQ(uintptr_t(ResourceBody(r)->shadow) % 16, 0u);
    EXPECT_EQ(Hw()->cil->constantBufferCount, 1u);
    // With the engine held and no batch in the runtime, the map still answers.
    engine_->Hold();
    // Emptied so that the count of zero after the map shows that the map itself submitted nothing.
    runtime_->Kernel().ClearBuffers();
    D3D10DDI_MAPPED_SUBRESOURCE m = {};
    ASSERT_EQ(Map(cb, 0, D3D10_DDI_MAP_WRITE_DISCARD, D3D10_DDI_MAP_FLAG_DONOTWAIT, &m), S_OK);
    // The caller writes straight into the shadow, so the map needs no lock on the allocation and
    // no wait for the held engine.
    EXPECT_EQ(m.pData, ResourceBody(r)->shadow);
    // A buffer has a single row, so its pitch is its whole size.
    EXPECT_EQ(m.RowPitch, 112u);
    EXPECT_EQ(runtime_->Kernel().Buffers().size(), 0u);
    const std::vector<uint8_t> bytes = Pattern(112, 9);
    std::memcpy(m.pData, bytes.data(), bytes.size());
    Unmap(cb, 0);
    // Unmap was called with the engine still held. The order from here matters: let the engine go,
    // submit what is pending, wait, and only then look into the allocation.
    engine_->Release();
    Flush();
    ASSERT_TRUE(WaitIdle());
    const uint8_t *kernel = KernelBytes(r->allocRecords[0]);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(kernel, kernel + 112), bytes);
    runtime_->DestroyResource(cb);
    // Destroying the buffer takes it out of the device's count again.
    EXPECT_EQ(Hw()->cil->constantBufferCount, 0u);
}

TEST_F(ResourcesTest, CopyOfEverySubresourceAndTheRefusedRegions)
{
    Start();
    ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 3, 2, kDdiBindShaderResource);
    std::vector<std::vector<uint8_t>> data;
    std::vector<D3D10_DDIARG_SUBRESOURCE_UP> initial;
    for (UINT i = 0; i < 6; i++) {
        // The levels are square, 16, 8 and 4 texels wide, so one number serves as width and
        // height.
        const UINT w = 16 >> (i % 3);
        data.push_back(Pattern(size_t(w) * w * 4, uint8_t(0x21 + i)));
    }
    for (UINT i = 0; i < 6; i++)
        initial.push_back({data[i].data(), (16u >> (i % 3)) * 4, 0});
    d.initial = initial.data();
    const int source = Create(d);
    // The target is created empty, so the bytes that reach the staging resource through it can
    // only have come from the first copy.
    d.initial = nullptr;
    const int target = Create(d);
    const int staging = Create(Staging(d));
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    ASSERT_GE(staging, 0);
    F().pfnResourceCopy(Dev(), H(target), H(source));
    F().pfnResourceCopy(Dev(), H(staging), H(target));
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    for (UINT i = 0; i < 6; i++) {
        const UINT w = 16 >> (i % 3);
        EXPECT_EQ(ReadBack(staging, i, w * 4, w), data[i]) << "sub-resource " << i;
    }

    // A box or a point outside, or a sub-resource past the count: refused
    // before anything is copied.
    const std::vector<uint8_t> before = ReadBack(staging, 0, 64, 16);
    // A box lists left, top, front, right, bottom, back, with the last three exclusive. Each row
    // breaks one rule: a right edge of 17 in a 16-texel level, or four rows placed at y = 13,
    // which would end at 17. WholeLevelIntoASmallerOne puts 16 x 16 texels into the 8 x 8
    // sub-resource 1, and index 6 is one past the last.
    const struct {
        const char *name;
        UINT dstSub, x, y, srcSub;
        D3D10_DDI_BOX box;
        bool useBox;
    } refused[] = {
        {"BoxPastTheRight", 0, 0, 0, 0, {0, 0, 0, 17, 4, 1}, true},
        {"BoxPastTheBack", 0, 0, 0, 0, {0, 0, 0, 4, 4, 2}, true},
        {"InvertedBox", 0, 0, 0, 0, {8, 0, 0, 4, 4, 1}, true},
        {"PointPastTheBottom", 0, 0, 13, 0, {0, 0, 0, 4, 4, 1}, true},
        {"WholeLevelIntoASmallerOne", 1, 0, 0, 0, {}, false},
        {"SourceSubresourcePastTheCount", 0, 0, 0, 6, {}, false},
        {"DestinationSubresourcePastTheCount", 6, 0, 0, 0, {}, false},
    };
    for (const auto &c : refused) {
        F().pfnResourceCopyRegion(Dev(), H(staging), c.dstSub, c.x, c.y, 0, H(source), c.srcSub,
                                  c.useBox ? &c.box : nullptr);
        // Exactly one report per call; the list is emptied each time, so one case cannot hide
        // another.
        EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG}) << c.name;
    }
    EXPECT_EQ(ReadBack(staging, 0, 64, 16), before);

    // A box inside copies just that box to the point.
    const D3D10_DDI_BOX box = {4, 4, 0, 8, 6, 1};
    F().pfnResourceCopyRegion(Dev(), H(target), 0, 1, 2, 0, H(source), 5, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // The two destinations do not overlap: the first copy covers columns 1 to 4 of rows 2 to 5,
    // this one columns 10 to 13 of rows 12 and 13. The order of the two patches in the expected
    // bytes therefore does not matter.
    F().pfnResourceCopyRegion(Dev(), H(target), 0, 10, 12, 0, H(source), 0, &box);
    F().pfnResourceCopyRegion(Dev(), H(staging), 0, 0, 0, 0, H(target), 0, nullptr);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    std::vector<uint8_t> expected = data[0];
    for (UINT y = 0; y < 4; y++) // sub-resource 5 is 4 x 4, at (1, 2)
        std::memcpy(&expected[((2 + y) * 16 + 1) * 4], &data[5][y * 16], 16);
    // A texel's byte offset is (row * 16 + column) * 4. The first row is taken from (4 * 16 + 4) *
    // 4 = 272 in the source and goes to (12 * 16 + 10) * 4 = 808; 16 bytes are four texels.
    for (UINT y = 0; y < 2; y++)
        std::memcpy(&expected[((12 + y) * 16 + 10) * 4], &data[0][((4 + y) * 16 + 4) * 4], 16);
    EXPECT_EQ(ReadBack(staging, 0, 64, 16), expected);
}

TEST_F(ResourcesTest, UpdatesOfABoxAndTheirRefusals)
{
    Start();
    // Into a linear texture, read back through a staging copy.
    const ResDesc d = Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource);
    // The texture is made from a staging description as well, which is what makes it linear; the
    // second resource serves for reading back.
    const int texture = Create(Staging(d)), staging = Create(Staging(d));
    ASSERT_GE(texture, 0);
    ASSERT_GE(staging, 0);
    const std::vector<uint8_t> zero(64 * 16, 0);
    // Gives the whole level known contents first, so that the final comparison also catches bytes
    // written outside the box.
    F().pfnResourceUpdateSubresourceUP(Dev(), H(texture), 0, nullptr, zero.data(), 64, 0);
    const std::vector<uint8_t> patch = Pattern(3 * 4 * 2, 0x40);
    // Three columns from 5 and two rows from 7, which matches the 24-byte patch with its pitch of
    // 3 * 4 = 12 bytes.
    const D3D10_DDI_BOX box = {5, 7, 0, 8, 9, 1};
    F().pfnResourceUpdateSubresourceUP(Dev(), H(texture), 0, &box, patch.data(), 12, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    // Sub-resource at the count: reported; an empty box: nothing at all; a box
    // outside: refused.
    F().pfnResourceUpdateSubresourceUP(Dev(), H(texture), 1, nullptr, patch.data(), 12, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
    // Left equals right, so the box holds no texel. That counts as a valid request with nothing to
    // do, unlike the box below whose right edge of 17 passes the 16-texel level.
    const D3D10_DDI_BOX empty = {5, 7, 0, 5, 9, 1};
    F().pfnResourceUpdateSubresourceUP(Dev(), H(texture), 0, &empty, patch.data(), 12, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
    const D3D10_DDI_BOX outside = {14, 0, 0, 17, 2, 1};
    F().pfnResourceUpdateSubresourceUP(Dev(), H(texture), 0, &outside, patch.data(), 12, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG});
    F().pfnResourceCopy(Dev(), H(staging), H(texture));
    // Zero everywhere but in the patch, whose first row starts at (7 * 16 + 5) * 4 = 468. A
    // refused or empty update that had written something would show here too.
    std::vector<uint8_t> expected = zero;
    for (UINT y = 0; y < 2; y++)
        std::memcpy(&expected[((7 + y) * 16 + 5) * 4], &patch[y * 12], 12);
    EXPECT_EQ(ReadBack(staging, 0, 64, 16), expected);
}

TEST_F(ResourcesTest, TheResolveRefusesWhatItCannotResolve)
{
    Start();
    const int multi =
        Create(Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, kDdiBindRenderTarget, kDdiUsageDefault, 4));
    const int single = Create(Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, kDdiBindRenderTarget));
    const int staging = Create(Staging(Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 32, 1, 1, 1, 0)));
    ASSERT_GE(multi, 0);
    ASSERT_GE(single, 0);
    ASSERT_GE(staging, 0);
    // Each row spoils one condition of a resolve from the multisampled to the single-sampled
    // target. Format 0 is accepted, as the last call of the test shows, so in the rows that carry
    // it the refusal comes from the other arguments.
    const struct {
        const char *name;
        int dst, src;
        UINT dstSub, srcSub;
        DXGI_FORMAT format;
    } refused[] = {
        {"SingleSampledSource", single, single, 0, 0, 0},
        {"MultisampledDestination", multi, multi, 0, 0, 0},
        {"StagingDestination", staging, multi, 0, 0, 0},
        {"SourceSubresourcePastTheCount", single, multi, 0, 1, 0},
        {"DestinationSubresourcePastTheCount", single, multi, 1, 0, 0},
        {"BlockFormat", single, multi, 0, 0, kDxgiBc1Unorm},
        {"FormatOutsideTheTable", single, multi, 0, 0, 120},
    };
    for (const auto &c : refused) {
        F().pfnResourceResolveSubresource(Dev(), H(c.dst), c.dstSub, H(c.src), c.srcSub, c.format);
        EXPECT_EQ(Errors(), std::vector<HRESULT>{E_INVALIDARG}) << c.name;
    }
    // The unspoilt request, once with an explicit format and once with 0. Its success shows that
    // the refusals above came from what each row changed; the resolved pixels are not compared.
    F().pfnResourceResolveSubresource(Dev(), H(single), 0, H(multi), 0, kDxgiR8G8B8A8Unorm);
    F().pfnResourceResolveSubresource(Dev(), H(single), 0, H(multi), 0, 0);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
}

// ---- Opened resources ---------------------------------------------------------------------------

class OpenTest : public ResourcesTest
{
  protected:
    // Calls the entry directly with fresh memory; the memory is then kept.
    HRESULT OpenDirect(const D3D10DDIARG_OPENRESOURCE &open)
    {
        // The non-zero fill keeps the entry from leaning on zeroed memory. When the outer vector
        // grows, the inner ones are moved and keep their buffers, so addresses the driver took
        // from earlier calls stay valid.
        memory_.emplace_back(4096, 0xA5);
        runtime_->ClearErrors();
        F().pfnOpenResource(Dev(), &open, {memory_.back().data()}, {&token_});
        const std::vector<HRESULT> errors = Errors();
        return errors.empty() ? S_OK : errors.back();
    }
    std::vector<std::vector<uint8_t>> memory_;
    // Its address serves as the runtime handle of a directly opened resource; the value is not
    // used here.
    uint32_t token_ = 0;
};

TEST_F(OpenTest, UnusableOpenDataIsRefusedWithNothingCreated)
{
    Start();
    // A real creator's description, spoilt one way in each case.
    ResDesc d =
        Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 16, 1, 1, 1, kDdiBindShaderResource | kDdiBindRenderTarget);
    d.misc = kDdiMiscShared;
    const int creator = Create(d);
    ASSERT_GE(creator, 0);
    const std::vector<uint8_t> shared = runtime_->Kernel().ResourceData(Object(creator)->runtimeHandle);
    // The length of the description a creator leaves with the kernel. The cases below start from
    // it, so it is checked before they rely on it.
    ASSERT_EQ(shared.size(), 144u);
    std::vector<uint8_t> kernel(sizeof(__CilStandardAllocationData), 0);
    D3DDDI_OPENALLOCATIONINFO allocation = {1, kernel.data(), UINT(kernel.size())};
    // Two groups. With bytes above zero the creator's description is passed, cut short or altered.
    // With zero bytes that pointer is null and the kernel's record has to describe the resource:
    // sizes one below and one above 192, then 192 with zeroed contents.
    const struct {
        const char *name;
        size_t bytes;
        uint32_t firstWord;
        UINT kernelBytes;
    } cases[] = {
        {"HundredBytes", 100, kCilResourcePrivateMagic, 0},
        {"WrongMagic", 144, 0xBABECAFF, 0},
        {"ZeroWidth", 144, kCilResourcePrivateMagic, 0},
        {"ShortKernelRecord", 0, 0, 191},
        {"LongKernelRecord", 0, 0, 193},
        {"ZeroKernelRecord", 0, 0, 192},
    };
    const size_t allocations = simd3dkmt::LiveAllocationCount();
    for (const auto &c : cases) {
        // Exactly the bytes named, so a read past them is caught.
        std::vector<uint8_t> data(shared.begin(),
                                  shared.begin() + std::ptrdiff_t(std::min(c.bytes, shared.size())));
        // Writes the case's first word, which is the right magic except in WrongMagic. The test on
        // the length keeps this away from the empty vector of the kernel-record cases.
        if (c.bytes >= 4)
            std::memcpy(data.data(), &c.firstWord, 4);
        // The creator's record begins 8 bytes into the description, so a field lies at 8 plus its
        // offset in the record.
        if (std::string(c.name) == "ZeroWidth")
            std::memset(data.data() + 8 + offsetof(CilResource, width), 0, 4);
        allocation.PrivateDriverDataSize = c.kernelBytes;
        D3D10DDIARG_OPENRESOURCE open = {1, &allocation, 0, c.bytes ? data.data() : nullptr, UINT(c.bytes)};
        // This size is how the calculation says no. The open entry is still called afterwards,
        // with memory of its own, because it has to refuse the data by itself rather than count on
        // the caller having heeded the size.
        EXPECT_EQ(F().pfnCalcPrivateOpenedResourceSize(Dev(), &open), SIZE_T(0xFFFFFFFF)) << c.name;
        EXPECT_EQ(OpenDirect(open), E_INVALIDARG) << c.name;
        // Just the creator is left in the device's set, so the refused open registered no object.
        EXPECT_EQ(drvSetCount(&DeviceAt(device_)->objects, kObjectResource10), 1u) << c.name;
    }
    EXPECT_EQ(simd3dkmt::LiveAllocationCount(), allocations);
}

TEST_F(OpenTest, AKernelMadePrimaryOpensWithItsFormatAndSize)
{
    Start();
    // A 320 x 200 surface at 60/1 Hz on source 0, as the kernel side would describe a shared
    // primary.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {320, 200, D3DDDIFMT_X8R8G8B8, {60, 1}, 0};
    simdxgk::Allocation made;
    ASSERT_EQ(simdxgk::CreateStandardAllocation(index_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE,
                                                &data, &made),
              STATUS_SUCCESS);
    ASSERT_EQ(made.privateData.size(), sizeof(__CilStandardAllocationData));
    D3DDDI_OPENALLOCATIONINFO allocation = {made.handle, made.privateData.data(),
                                            UINT(made.privateData.size())};
    // No creator's description is given, so the size and format have to come from the private data
    // the kernel's record carries.
    D3D10DDIARG_OPENRESOURCE open = {1, &allocation, 0x1234, nullptr, 0};
    const int res = runtime_->OpenResource(device_, open);
    ASSERT_GE(res, 0) << Errors().size();
    const CilResource *r = Record(res);
    EXPECT_EQ(r->kind, uint32_t(kResKind2D));
    EXPECT_EQ(r->width, 320u);
    EXPECT_EQ(r->height, 200u);
    // The record holds the hardware code and the object the DXGI one; both must follow from the
    // X8R8G8B8 the surface was made with.
    EXPECT_EQ(r->format, 81u);
    EXPECT_EQ(Object(res)->format, kDxgiB8G8R8X8Unorm);
    EXPECT_NE(Object(res)->miscFlags & kDdiMiscShared, 0u);
    EXPECT_NE(r->layout & kResLayoutOpened, 0u);
    ASSERT_GE(r->allocRecordCount, 1u);
    const auto *svc = reinterpret_cast<const __SvcAllocation *>(uintptr_t(r->allocRecords[0].handle));
    // The opened resource refers to the kernel's own allocation by its handle instead of making a
    // new one.
    EXPECT_EQ(svc->allocationHandle, made.handle);
    runtime_->DestroyResource(res);
    EXPECT_NE(simdxgk::FindAllocation(made.handle), nullptr) << "the kernel's surface stays";
    // Destroying the opened resource did not free the surface, so the test, which made it, has to.
    simdxgk::DestroyAllocations(index_, {made.handle});
}

TEST_F(OpenTest, ASharedResourceOpensFromItsCreatorsDescription)
{
    Start();
    ResDesc d =
        Make(D3D10DDIRESOURCE_TEXTURE2D, 32, 16, 1, 1, 1, kDdiBindShaderResource | kDdiBindRenderTarget);
    d.misc = kDdiMiscShared;
    const int creator = Create(d);
    ASSERT_GE(creator, 0);
    const CilResource *c = Record(creator);
    // A reference into the runtime's store, not a copy; it is passed to the open below, so the
    // creator must still exist then.
    const std::vector<uint8_t> &shared = runtime_->Kernel().ResourceData(Object(creator)->runtimeHandle);
    ASSERT_EQ(shared.size(), 144u);
    std::vector<D3DDDI_OPENALLOCATIONINFO> infos;
    // Passes on every allocation of the creator with the kernel's handle and private data, in the
    // record's order, because the opened record's first allocation is compared with the creator's
    // first one.
    for (uint32_t i = 0; i < c->allocRecordCount; i++) {
        const simdxgk::Allocation *k = KernelAllocation(c->allocRecords[i]);
        ASSERT_NE(k, nullptr);
        infos.push_back({k->handle, k->privateData.data(), UINT(k->privateData.size())});
    }
    D3D10DDIARG_OPENRESOURCE open = {UINT(infos.size()), infos.data(), 0, shared.data(), UINT(shared.size())};
    const int opened = runtime_->OpenResource(device_, open);
    ASSERT_GE(opened, 0) << Errors().size();
    EXPECT_EQ(Record(opened)->width, 32u);
    EXPECT_EQ(Record(opened)->height, 16u);
    EXPECT_EQ(Record(opened)->format, c->format);
    EXPECT_EQ(Object(opened)->format, kDxgiR8G8B8A8Unorm);
    // The same GPU address means that both resources share the memory, so the open made no copy.
    EXPECT_EQ(Record(opened)->allocRecords[0].gpuAddress, c->allocRecords[0].gpuAddress);
    runtime_->DestroyResource(opened);
}

// ---- This build's own routines ------------------------------------------------------------------

TEST_F(ResourcesTest, NewContentsAreClearedOnlyInVertexBuffers)
{
    Start();
    const std::vector<uint8_t> junk = Pattern(256, 0x77);
    const D3D10_DDIARG_SUBRESOURCE_UP initial = {junk.data(), 256, 0};
    ResDesc vertices = Buffer(256, kDdiBindVertexBuffer);
    vertices.initial = &initial;
    ResDesc indices = Buffer(256, kDdiBindIndexBuffer);
    indices.initial = &initial;
    const int vb = Create(vertices), ib = Create(indices);
    ASSERT_GE(vb, 0);
    ASSERT_GE(ib, 0);
    // The initial data must have arrived before the clear runs; otherwise a late upload could
    // overwrite the zeros that are checked below.
    Flush();
    ASSERT_TRUE(WaitIdle());
    const uint32_t ibLocks = Record(ib)->lockCount;
    // Success for a buffer the routine does not touch: without the vertex-buffer binding it
    // returns before taking a lock, and the pattern must survive.
    EXPECT_EQ(resClearNewContents(Record(ib), Hw()->cil), S_OK);
    EXPECT_EQ(Record(ib)->lockCount, ibLocks) << "no lock without the vertex-buffer binding";
    EXPECT_EQ(resClearNewContents(Record(vb), Hw()->cil), S_OK);
    // Read straight from the kernel's memory, so that no map or copy stands between the clear and
    // the check.
    const uint8_t *v = KernelBytes(Record(vb)->allocRecords[0]);
    const uint8_t *i = KernelBytes(Record(ib)->allocRecords[0]);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 256), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(std::vector<uint8_t>(i, i + 256), junk);
}

TEST_F(ResourcesTest, APeerCopyOfAWholeAllocationRestoresTheTargetMask)
{
    Start();
    const std::vector<uint8_t> bytes = Pattern(512, 0x31);
    const D3D10_DDIARG_SUBRESOURCE_UP initial = {bytes.data(), 512, 0};
    ResDesc from = Buffer(512, kDdiBindStreamOutput);
    from.initial = &initial;
    const int source = Create(from), target = Create(Buffer(512, kDdiBindStreamOutput));
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    __CmDevice &cm = DeviceAt(device_)->cm;
    const uint32_t mask = cm.targetMask;
    // A value set by the test itself, so that a mask changed by the copy and not put back would be
    // seen.
    cm.targetMask = 0x2;
    EXPECT_EQ(resPeerCopyAllocation(0, Hw()->cil, &Record(source)->allocRecords[0],
                                    &Record(target)->allocRecords[0], 0),
              0);
    EXPECT_EQ(cm.targetMask, 0x2u) << "the caller's mask comes back";
    // Puts back the mask the device had at the start, before the pending work is flushed and the
    // fixture goes on to tear the device down.
    cm.targetMask = mask;
    Flush();
    ASSERT_TRUE(WaitIdle());
    const uint8_t *t = KernelBytes(Record(target)->allocRecords[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(t, t + 512), bytes);
}

TEST_F(ResourcesTest, ACounterQueryOnAnExhaustedPoolKeepsNoBlock)
{
    Start();
    CilCounterQuery query = {};
    query.chunk = 5;
    ASSERT_EQ(perfInitCounterQuery(&query, Hw()->cil, 165), S_OK);
    EXPECT_EQ(query.group, 165u);
    EXPECT_GE(query.chunk, 0);
    CilCounterState *counters = hw10CounterState(Hw()->cil);
    ASSERT_NE(counters, nullptr);
    // The block belongs to the query until it is given back; the record itself is a local and
    // frees nothing.
    gpuPoolFreeBlock(counters->pool, query.chunk, query.block);
    // No pool at all (nothing owns the device to make one): the record keeps
    // no block and says so.
    __CilGpuPool *pool = counters->pool;
    // Both pointers are saved because the next lines clear them to provoke the failure. They have
    // to be restored before the test ends, since the fixture still destroys the device.
    __CmDevice *cm = Hw()->cil->cm;
    counters->pool = nullptr;
    Hw()->cil->cm = nullptr;
    CilCounterQuery none = {};
    EXPECT_EQ(perfInitCounterQuery(&none, Hw()->cil, 65), E_OUTOFMEMORY);
    // A chunk of -1 marks a record without a block, so there is nothing to give back for this
    // query.
    EXPECT_EQ(none.chunk, -1);
    Hw()->cil->cm = cm;
    counters->pool = pool;
}

// Several counter queries each own a whole sample area: what the engine
// stores for one lands in that query's block, where its read finds it, and
// nothing of another query's samples.
TEST_F(ResourcesTest, CounterQueriesKeepTheirSamplesApart)
{
    Start();
    __CilDevice *cil = Hw()->cil;
    CilCounterQuery queries[3] = {};
    // Three distinct non-zero values, so a sample found in a query's area tells which query it was
    // taken for.
    const uint64_t values[3] = {0x1111111122222222ull, 0x3333333344444444ull, 0x5555555566666666ull};
    for (CilCounterQuery &q : queries)
        ASSERT_EQ(perfInitCounterQuery(&q, cil, 0), S_OK);
    CilCounterState *counters = hw10CounterState(cil);
    ASSERT_NE(counters, nullptr);
    for (int i = 0; i < 3; i++) {
        // Drains earlier work before the counter value changes. A previous sample still in the
        // queue would otherwise store the new value and look like a mix-up between queries.
        Flush();
        ASSERT_TRUE(WaitIdle());
        engine_->SetCounterValue(values[i]);
        ASSERT_EQ(perfSampleCounters(cil, counters, &queries[i], nullptr), S_OK) << i;
        Flush();
        ASSERT_TRUE(WaitIdle());
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(perfReadCountersLocked(cil, counters, &queries[i]), S_OK) << i;
        size_t own = 0, foreign = 0;
        // Scans the whole area in 8-byte steps. Zero words count as unwritten; any other value is
        // either this query's or a foreign one, so the test needs no knowledge of where the
        // samples lie.
        for (uint32_t byte = 0; byte < kCilCounterAreaBytes; byte += 8) {
            uint64_t v = 0;
            std::memcpy(&v, queries[i].results[0] + byte, 8);
            own += v == values[i];
            foreign += v != 0 && v != values[i];
        }
        EXPECT_GT(own, 0u) << "query " << i << " holds its samples";
        EXPECT_EQ(foreign, 0u) << "query " << i << " holds another query's samples";
    }
    for (CilCounterQuery &q : queries)
        gpuPoolFreeBlock(counters->pool, q.chunk, q.block);
}

TEST_F(ResourcesTest, ProfileSevenFlushesAfterWritesIntoSharedResources)
{
    // The fixture's application has profile id 7.
    Start();
    ResDesc d =
        Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource | kDdiBindRenderTarget);
    const int plain = Create(d);
    // The same description with one more bit, so a difference in behaviour between the two
    // textures comes from sharing alone.
    d.misc = kDdiMiscShared;
    const int shared = Create(d);
    const int source = Create(Make(D3D10DDIRESOURCE_TEXTURE2D, 16, 16, 1, 1, 1, kDdiBindShaderResource));
    ASSERT_GE(plain, 0);
    ASSERT_GE(shared, 0);
    ASSERT_GE(source, 0);
    // Work left from creating the textures is sent off first and its batches forgotten, so the
    // counts below start at zero.
    Flush();
    runtime_->Kernel().ClearBuffers();
    F().pfnResourceCopy(Dev(), H(plain), H(source));
    EXPECT_EQ(runtime_->Kernel().Buffers().size(), 0u) << "no flush without the shared bit";
    F().pfnResourceCopy(Dev(), H(shared), H(source));
    // The list is not cleared between the calls, so the counts add up: none after the plain copy,
    // one after the shared copy, two after the update.
    EXPECT_EQ(runtime_->Kernel().Buffers().size(), 1u) << "the copy into the shared resource went out";
    const std::vector<uint8_t> bytes(16 * 16 * 4, 0x42);
    F().pfnResourceUpdateSubresourceUP(Dev(), H(shared), 0, nullptr, bytes.data(), 64, 0);
    EXPECT_EQ(runtime_->Kernel().Buffers().size(), 2u);
    EXPECT_EQ(Errors(), std::vector<HRESULT>{});
}

TEST_F(ResourcesTest, TheCounterEmittersWithoutASlotReserveAndCommitTheirOwnSpace)
{
    Start();
    __CilDevice *cil = Hw()->cil;
    // The query report: its command in the next batch, the pending word cleared.
    CilReportRequest report = {};
    int32_t chunk = -1, block = -1;
    // The report needs a block to write into; it is taken from the device's shared pool and
    // returned once the batch has been examined.
    ASSERT_EQ(gpuPoolGetBlock(cil, cil->sharedPool, &chunk, &block), S_OK);
    report.chunk = uint32_t(chunk), report.block = uint32_t(block);
    report.pending = 1;
    Flush();
    runtime_->Kernel().ClearBuffers();
    // A null cursor tells the emitter to reserve and commit the space by itself. The flush and
    // clear before it leave the next batch holding its output.
    ASSERT_EQ(cilEmitQueryReport(cil, &report, nullptr), S_OK);
    EXPECT_EQ(report.pending, 0u);
    Flush();
    ASSERT_EQ(runtime_->Kernel().Buffers().size(), 1u);
    const std::vector<uint32_t> &words = runtime_->Kernel().Buffers()[0].command;
    // Searched for anywhere in the batch, as its position depends on what else the batch carries.
    EXPECT_NE(std::find(words.begin(), words.end(), 0x4D012800u), words.end());
    gpuPoolFreeBlock(cil->sharedPool, chunk, block);

    // The counter sample: its words in the batch, none at a caller's cursor.
    CilCounterState counters = {};
    // A counter state of the test's own, apart from the device's, so both the pool and the query
    // made from it have to be destroyed here.
    ASSERT_EQ(perfCreateCounterPool(cil, &counters), S_OK);
    CilCounterQuery query = {};
    ASSERT_EQ(perfCreateQuery(cil, &counters, &query, 165), S_OK);
    runtime_->Kernel().ClearBuffers();
    Flush();
    // The size of a batch flushed with nothing added, or zero if no batch goes out at all. The
    // sample's batch must be larger, which shows that it added words without the test knowing how
    // many.
    const size_t empty =
        runtime_->Kernel().Buffers().empty() ? 0 : runtime_->Kernel().Buffers()[0].command.size();
    runtime_->Kernel().ClearBuffers();
    ASSERT_EQ(perfSampleCounters(cil, &counters, &query, nullptr), S_OK);
    Flush();
    ASSERT_EQ(runtime_->Kernel().Buffers().size(), 1u);
    EXPECT_GT(runtime_->Kernel().Buffers()[0].command.size(), empty);
    // The query goes first, because its block lies in the pool that the next line destroys.
    perfDestroyQuery(&counters, &query);
    perfDestroyCounterPool(cil, &counters);
}

} // namespace
