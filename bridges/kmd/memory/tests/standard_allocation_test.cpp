// The four standard allocations the graphics kernel creates on its own:
// description, sizes for the listed formats and modes, and creation.
#include "memory/tests/allocation_fixture.h"

namespace
{

using StandardAllocationTest = AllocationTest;

// A size query only reports what a later creation needs: 192 bytes of private data for the record
// and nothing for the resource. It must leave no trace, so the test also checks that no adapter
// state changed and no pool block stayed behind.
TEST_F(StandardAllocationTest, SizeQueryAnswersTheRecordSizeAndNoResourceData)
{
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primary = {1024, 768, D3DDDIFMT_X8R8G8B8, {60, 1}, 0};
    // Both outputs start at 7 so that a query which leaves one unwritten fails. This matters most
    // for the resource size, whose right answer of 0 could otherwise pass unnoticed.
    UINT allocationSize = 7, resourceSize = 7;
    EXPECT_EQ(simdxgk::QueryStandardAllocationSizes(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE,
                                                    &primary, &allocationSize, &resourceSize),
              STATUS_SUCCESS);
    EXPECT_EQ(allocationSize, 192u);
    EXPECT_EQ(resourceSize, 0u);
    // Creating a shared primary stores its refresh rate in the adapter, as SharedPrimaryTest
    // checks with 60000. The query gets a rate of 60/1 here and must not store it.
    EXPECT_EQ(adapter_->Allocations.SharedPrimaryRefresh.Numerator, 0u);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// One description with the geometry expected from it. The size is pitch times paddedRows, doubled
// under dualImageClone. For R5G6B5 at 800 x 600, the 1600 bytes of a row grow to a pitch of 1792,
// which is 896 elements, and the 600 rows pad to 640. That makes 1792 * 640 = 1146880 bytes, or 7
// x 10 tiles of 16384.
struct PrimaryCase {
    D3DDDIFORMAT format;
    UINT width, height;
    bool dualImageClone;
    // height_ is the height the record must hold, which differs from the requested one for P8: 768
    // rows become 1536. In the linear rows of the table tilesDown is 0 and tilesAcross equals the
    // pitch divided by 128.
    ULONG size, pitch, height_, pitchElements, paddedRows, tilesAcross, tilesDown;
    bool tiled;
};

class SharedPrimaryTest : public AllocationTest, public ::testing::WithParamInterface<PrimaryCase>
{
};

TEST_P(SharedPrimaryTest, GeometryAndSizeFollowTheFormat)
{
    const PrimaryCase &c = GetParam();
    // The option has to be set before the creation, because the size is worked out there. It
    // doubles the size and leaves pitch and rows alone: 1280 x 1024 at 32 bits goes from 5242880
    // to 10485760 bytes.
    if (c.dualImageClone)
        adapter_->Hw.AdapterFlags |= 0x2000;
    // The rate is a true fraction and the source is 1, so a swapped numerator and denominator or a
    // source left at zero shows up in the user words below.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {c.width, c.height, c.format, {60000, 1001}, 1};
    simdxgk::Allocation made;
    ASSERT_EQ(
        simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &made),
        STATUS_SUCCESS);
    const QxgmAllocation &r = Record(made);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.pitch, c.pitch);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height_);
    EXPECT_EQ(r.pitchElements, c.pitchElements);
    EXPECT_EQ(r.paddedRows, c.paddedRows);
    EXPECT_EQ(r.tilesAcross, c.tilesAcross);
    EXPECT_EQ(r.tilesDown, c.tilesDown);
    EXPECT_EQ(r.tiled, c.tiled ? 1 : 0);
    // Bit 0x1 is set for each primary in the table, and 0x80 is added for the tiled ones. The
    // kernel must be told the same bits, which the check of info.Flags against the record covers.
    EXPECT_EQ(r.flags, c.tiled ? 0x81u : 0x1u);
    EXPECT_EQ(r.isStandard, 1);
    EXPECT_EQ(r.standardType, QXGM_STANDARD_SHARED_PRIMARY);
    EXPECT_EQ(r.userWords[QXGM_USER_WORD_SOURCE], 1u);
    EXPECT_EQ(r.userWords[QXGM_USER_WORD_REFRESH_NUMERATOR], 60000u);
    EXPECT_EQ(r.userWords[QXGM_USER_WORD_REFRESH_DENOMINATOR], 1001u);
    EXPECT_EQ(adapter_->Allocations.SharedPrimaryRefresh.Numerator, 60000u);
    // The kernel's entry: visible local segment, evicted to the aperture.
    EXPECT_EQ(made.info.Alignment, 16384u);
    EXPECT_EQ(made.info.Size, c.size);
    EXPECT_EQ(made.info.PreferredSegment.Value, 1u);
    EXPECT_EQ(made.info.SupportedReadSegmentSet, 1u);
    EXPECT_EQ(made.info.SupportedWriteSegmentSet, 1u);
    // Segment ids count from 1 while a segment set holds one bit per segment, so id n is bit n -
    // 1. Preferred segment 1 therefore goes with the read and write set 1.
    EXPECT_EQ(made.info.EvictionSegmentSet, 1u << (adapter_->Hw.ApertureSegmentId - 1));
    EXPECT_EQ(made.info.AllocationPriority, D3DDDI_ALLOCATIONPRIORITY_MAXIMUM);
    EXPECT_EQ(made.info.Flags.Value, r.flags);
    EXPECT_EQ(made.resource, nullptr);
    // SetTotal takes a segment set, not an id. The creation must be charged to the local segment
    // with its full size, including the doubling for the clone option.
    EXPECT_EQ(SetTotal(1), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SharedPrimaryTest,
    ::testing::Values(
        // P8 is linear with its rows twice.
        PrimaryCase{D3DDDIFMT_P8, 1024, 768, false, 1572864, 1024, 1536, 1024, 1536, 8, 0, false},
        PrimaryCase{D3DDDIFMT_P8, 1024, 768, true, 3145728, 1024, 1536, 1024, 1536, 8, 0, false},
        // With the clone option rows above 4 pad to a multiple of 8, without page rounding.
        PrimaryCase{D3DDDIFMT_P8, 100, 3, true, 2 * 128 * 8, 128, 6, 128, 8, 1, 0, false},
        PrimaryCase{D3DDDIFMT_P8, 100, 2, true, 2 * 128 * 4, 128, 4, 128, 4, 1, 0, false},
        PrimaryCase{D3DDDIFMT_X8R8G8B8, 1280, 1024, false, 5242880, 5120, 1024, 1280, 1024, 20, 16, true},
        PrimaryCase{D3DDDIFMT_A8R8G8B8, 1280, 1024, true, 10485760, 5120, 1024, 1280, 1024, 20, 16, true},
        PrimaryCase{D3DDDIFMT_R5G6B5, 800, 600, false, 70 * 16384, 1792, 600, 896, 640, 7, 10, true},
        PrimaryCase{D3DDDIFMT_A2R10G10B10, 64, 64, false, 16384, 256, 64, 64, 64, 1, 1, true},
        PrimaryCase{D3DDDIFMT_A16B16G16R16F, 640, 480, false, 150 * 16384, 5120, 480, 640, 480, 10, 15,
                    true}));

// The engines read GPU address 0 as "no surface": the graphics kernel
// places the adapter's first allocation above it.
TEST_F(StandardAllocationTest, FirstAllocationLiesAboveGpuAddressZero)
{
    // At 64 x 64 and 32 bits the surface is exactly one tile, 256 bytes by 64 rows.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA data = {64, 64, D3DDDIFMT_A8R8G8B8, {60, 1}, 1};
    simdxgk::Allocation made;
    ASSERT_EQ(
        simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &data, &made),
        STATUS_SUCCESS);
    // The address check only means something in the local segment, so the test stops here if the
    // allocation was placed elsewhere.
    ASSERT_EQ(made.segmentId, 1u);
    EXPECT_NE(made.address, 0u);
}

// Each kind of surface has its own list of formats. A8 is refused for a primary yet accepted for a
// GDI texture, and P8 is refused for a GDI surface yet accepted for primaries and shadows. A
// refusal must leave neither a live allocation nor a pool block.
TEST_F(StandardAllocationTest, FormatsOutsideTheListsAreRefused)
{
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primary = {640, 480, D3DDDIFMT_A8, {60, 1}, 0};
    EXPECT_EQ(
        simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE, &primary),
        STATUS_INVALID_PARAMETER);
    D3DKMDT_SHADOWSURFACEDATA shadow = {640, 480, D3DDDIFMT_X8B8G8R8, 0};
    EXPECT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, &shadow),
              STATUS_INVALID_PARAMETER);
    D3DKMDT_GDISURFACEDATA gdi = {64, 64, D3DDDIFMT_P8, D3DKMDT_GDISURFACE_TEXTURE, 0, 0};
    EXPECT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_GDISURFACE, &gdi),
              STATUS_INVALID_PARAMETER);
    // With a format that GDI surfaces accept, the two requests that follow can only be refused for
    // their type: first 6, just above the valid 1 to 5, then the invalid type.
    gdi.Format = D3DDDIFMT_A8R8G8B8;
    gdi.Type = D3DKMDT_GDISURFACETYPE(6);
    EXPECT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_GDISURFACE, &gdi),
              STATUS_INVALID_PARAMETER);
    gdi.Type = D3DKMDT_GDISURFACE_INVALID;
    EXPECT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_GDISURFACE, &gdi),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(simdxgk::LiveAllocationCount(a_), 0u);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// One description with its expected linear layout. The size is pitch times height, rounded up to
// whole 4096-byte pages: a staging surface of 100 x 10 has a pitch of 512, so 5120 bytes become
// 8192. Pitch rounding depends on the type: a GDI row of 40 bytes becomes 64, while a shadow row
// of 4000 becomes 4096 and not 4032, the next multiple of 64.
struct LinearCase {
    D3DKMDT_STANDARDALLOCATION_TYPE type;
    D3DDDIFORMAT format;
    D3DKMDT_GDISURFACETYPE gdiType;
    UINT width, height;
    ULONG pitch, size, flags;
    // This is a selector that the test turns into the adapter's own segment id, not an id itself.
    int segment; // 0 none, 1 local, 2 aperture
};

class LinearStandardTest : public AllocationTest, public ::testing::WithParamInterface<LinearCase>
{
};

TEST_P(LinearStandardTest, PitchSegmentAndFlags)
{
    const LinearCase &c = GetParam();
    D3DKMDT_SHADOWSURFACEDATA shadow = {c.width, c.height, c.format, 0};
    D3DKMDT_STAGINGSURFACEDATA staging = {c.width, c.height, 0};
    D3DKMDT_GDISURFACEDATA gdi = {c.width, c.height, c.format, c.gdiType, 0, 0};
    // The call takes an untyped pointer and relies on the type to know the structure behind it, so
    // the two must be chosen together. A staging description has no format field; its pitches
    // correspond to four bytes per pixel.
    void *data = c.type == D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE    ? static_cast<void *>(&shadow)
                 : c.type == D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE ? static_cast<void *>(&staging)
                                                                       : static_cast<void *>(&gdi);
    simdxgk::Allocation made;
    ASSERT_EQ(simdxgk::CreateStandardAllocation(a_, c.type, data, &made), STATUS_SUCCESS);
    const QxgmAllocation &r = Record(made);
    // The pitch is also an output: it starts at 0 in the description, and the creation writes it
    // back into the caller's structure. It must agree with the pitch in the record.
    const UINT pitchOut = c.type == D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE    ? shadow.Pitch
                          : c.type == D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE ? staging.Pitch
                                                                                : gdi.Pitch;
    EXPECT_EQ(pitchOut, c.pitch);
    EXPECT_EQ(r.pitch, c.pitch);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.tiled, 0);
    // Surfaces over existing system memory belong to no segment and expect id 0 and an empty set.
    // The checks below test for 0 before shifting, since 1u << (0 - 1) would be undefined.
    const ULONG segment = c.segment == 1   ? adapter_->Hw.LocalSegmentId
                          : c.segment == 2 ? adapter_->Hw.ApertureSegmentId
                                           : 0;
    EXPECT_EQ(r.segmentId, segment);
    EXPECT_EQ(r.readSegmentSet, segment ? 1u << (segment - 1) : 0u);
    EXPECT_EQ(made.info.PreferredSegment.Value, segment);
    EXPECT_EQ(made.info.SupportedReadSegmentSet, segment ? 1u << (segment - 1) : 0u);
    if (c.type == D3DKMDT_STANDARDALLOCATION_GDISURFACE) {
        EXPECT_EQ(r.gdiSurfaceType, c.gdiType);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, LinearStandardTest,
    ::testing::Values(LinearCase{D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, D3DDDIFMT_A8R8G8B8,
                                 D3DKMDT_GDISURFACE_INVALID, 1000, 700, 4096, 700 * 4096, 0x1, 2},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE, D3DDDIFMT_P8,
                                 D3DKMDT_GDISURFACE_INVALID, 100, 3, 128, 4096, 0x1, 2},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE, D3DDDIFMT_UNKNOWN,
                                 D3DKMDT_GDISURFACE_INVALID, 100, 10, 512, 8192, 0x5, 2},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_GDISURFACE, D3DDDIFMT_A8R8G8B8,
                                 D3DKMDT_GDISURFACE_EXISTINGSYSMEM, 64, 64, 256, 16384, 0x15, 0},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_GDISURFACE, D3DDDIFMT_X8R8G8B8,
                                 D3DKMDT_GDISURFACE_STAGING_CPUVISIBLE, 10, 10, 64, 4096, 0x5, 2},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_GDISURFACE, D3DDDIFMT_A8,
                                 D3DKMDT_GDISURFACE_TEXTURE, 100, 1, 128, 4096, 0x0, 1},
                      LinearCase{D3DKMDT_STANDARDALLOCATION_GDISURFACE, D3DDDIFMT_A8B8G8R8,
                                 D3DKMDT_GDISURFACE_LOOKUPTABLE, 256, 1, 1024, 4096, 0x0, 1}));

// The create call accepts private data only if it has the size of the driver's record and a usable
// geometry. A 152-byte block, no block at all and a full-size block with an unsupported bit count
// are each refused, with no pool block left over.
TEST_F(StandardAllocationTest, CreateNeedsTheDriversOwnDescription)
{
    simdxgk::CreateAllocationsCall call;
    call.privateData.push_back(std::vector<uint8_t>(152));
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_INVALID_PARAMETER);
    call.privateData.clear();
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_INVALID_PARAMETER);
    // A 192-byte image with a bit count the tile tables do not cover.
    std::vector<uint8_t> image(192, 0);
    const ULONG bits = 2;
    std::memcpy(image.data() + offsetof(QxgmAllocation, bitsPerElement), &bits, 4);
    call.privateData.push_back(image);
    EXPECT_EQ(simdxgk::CreateAllocations(a_, call), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ExtraBlocks(), 0u);
}

// An image handed to the create call without call-level data may come from
// anyone: only its type and geometry count, the rest is the description's.
struct ForgedCase {
    // The name becomes the suffix of the test name, so it must be unique and made of letters,
    // digits or underscores.
    const char *name;
    UCHAR type;
    // The size and source are what the image claims. The expected outcome stands in status and,
    // for an accepted image, builtSize; refused rows leave builtSize at 0.
    ULONG formatCode, bits, width, height, size, source;
    NTSTATUS status;
    ULONG builtSize; // the size the description gives that geometry
};

class ForgedImageTest : public StandardAllocationTest, public ::testing::WithParamInterface<ForgedCase>
{
};

TEST_P(ForgedImageTest, IsRebuiltFromItsTypeAndGeometry)
{
    const ForgedCase &c = GetParam();
    // Zeroing the record also leaves the GDI surface type at 0, which is what the
    // GdiSurfaceOfNoType row depends on.
    QxgmAllocation forged = {};
    forged.standardType = c.type;
    forged.isStandard = 1;
    forged.formatCode = c.formatCode;
    forged.bitsPerElement = c.bits;
    forged.width = c.width;
    forged.height = c.height;
    forged.size = c.size;
    forged.pitch = 4; // nothing of this is taken
    // All bits are set, including the kernel-only ones in mask 0x38, so any bit copied from the
    // image would show in the flag checks at the end.
    forged.flags = 0xFFFFFFFF;
    forged.segmentId = 3;
    forged.userWords[QXGM_USER_WORD_SOURCE] = c.source;
    simdxgk::CreateAllocationsCall call;
    std::vector<uint8_t> image(sizeof forged);
    std::memcpy(image.data(), &forged, sizeof forged);
    call.privateData.push_back(image);
    std::vector<simdxgk::Allocation> made;
    ASSERT_EQ(simdxgk::CreateAllocations(a_, call, &made), c.status);
    // After a refusal there is no allocation to look at, so the test must return before it reads
    // made[0].
    if (!NT_SUCCESS(c.status)) {
        EXPECT_EQ(ExtraBlocks(), 0u);
        return;
    }
    const QxgmAllocation &r = Record(made[0]);
    EXPECT_EQ(r.size, c.builtSize);
    EXPECT_EQ(made[0].info.Size, c.builtSize);
    // This holds for 32-bit surfaces whose width is a multiple of 64, such as 1024 * 4 = 4096. A
    // narrower step would be padded, so a new accepted row has to keep to such widths.
    EXPECT_EQ(r.pitch, c.width * 4) << "the description's pitch";
    EXPECT_EQ(r.flags & 0x38, 0u) << "no kernel-only flag from the image";
    EXPECT_EQ(r.flags, ULONG(CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_SWIZZLED));
    EXPECT_EQ(r.segmentId, adapter_->Hw.LocalSegmentId);
}

// The claimed size can only cause a refusal: too small fails, too large is replaced by the
// computed size. The rows for source, format and type each change one field of the accepted 1024 x
// 1024 row, so the refusal has one cause. In the last row the pitch is 0x40000000, and times
// 0x10000 rows that is 2^46, whose low 32 bits are 0. A 32-bit product would wrap and pass the
// claim.
INSTANTIATE_TEST_SUITE_P(Images, ForgedImageTest,
                         ::testing::Values(
                             // 4096 x 4096 x 32 needs 64 MB; the image claims one page.
                             ForgedCase{"PrimaryClaimingTooLittle", QXGM_STANDARD_SHARED_PRIMARY, 81, 32,
                                        4096, 4096, 4096, 0, STATUS_INVALID_PARAMETER, 0},
                             // A claim of nearly 4 GB for a 1024 x 1024 primary: the geometry's own size.
                             ForgedCase{"PrimaryClaimingTooMuch", QXGM_STANDARD_SHARED_PRIMARY, 81, 32, 1024,
                                        1024, 0xFFFFF000, 0, STATUS_SUCCESS, 1024u * 1024 * 4},
                             ForgedCase{"SourceOutOfRange", QXGM_STANDARD_SHARED_PRIMARY, 81, 32, 1024, 1024,
                                        0xFFFFF000, 7, STATUS_INVALID_PARAMETER, 0},
                             ForgedCase{"FormatNoDescriptionMakes", QXGM_STANDARD_SHARED_PRIMARY, 3, 32, 1024,
                                        1024, 0xFFFFF000, 0, STATUS_INVALID_PARAMETER, 0},
                             ForgedCase{"UnknownType", 9, 81, 32, 1024, 1024, 0xFFFFF000, 0,
                                        STATUS_INVALID_PARAMETER, 0},
                             // GDI surface types run 1 to 5; this image's is 0.
                             ForgedCase{"GdiSurfaceOfNoType", QXGM_STANDARD_GDI, 81, 32, 1024, 1024,
                                        0xFFFFF000, 0, STATUS_INVALID_PARAMETER, 0},
                             ForgedCase{"GeometryBeyondThirtyTwoBits", QXGM_STANDARD_SHARED_PRIMARY, 81, 32,
                                        0x10000000, 0x10000, 0xFFFFFFFF, 0, STATUS_INVALID_PARAMETER, 0}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(StandardAllocationTest, PoolExhaustionFailsTheCreationAndDestroyFreesIt)
{
    D3DKMDT_STAGINGSURFACEDATA staging = {64, 64, 0};
    simnt::FailPoolAllocation(1, simnt::kDriverTag);
    EXPECT_EQ(simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE, &staging),
              STATUS_NO_MEMORY);
    // The forced failure has to be switched off before the same request is repeated, which must
    // then succeed.
    simnt::FailPoolAllocation(0);
    simdxgk::Allocation made;
    ASSERT_EQ(
        simdxgk::CreateStandardAllocation(a_, D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE, &staging, &made),
        STATUS_SUCCESS);
    EXPECT_EQ(ExtraBlocks(), 1u);
    // The set is copied out now because the record goes away with the allocation, and the totals
    // are still needed after the destroy.
    const ULONG set = Record(made).readSegmentSet;
    // 64 pixels of four bytes give a pitch of 256, and 64 rows of that make 16384 bytes.
    EXPECT_EQ(SetTotal(set), 16384u);
    EXPECT_EQ(simdxgk::DestroyAllocations(a_, {made.handle}), STATUS_SUCCESS);
    EXPECT_EQ(ExtraBlocks(), 0u);
    EXPECT_EQ(SetTotal(set), 0u);
    // Destroying takes the size off the current total, but the peak keeps the highest value
    // reached.
    EXPECT_EQ(SetPeak(set), 16384u);
}

} // namespace
