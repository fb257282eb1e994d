// The device tables of allocation records: registration reuses a released
// entry or appends one (never a free one), release marks the device's
// first entry, the walk covers every per-sub-resource record and the
// companions' records in use, and a failed growth keeps what came before.
#include <cstring>
#include <memory>

#include "context/context.h"
#include "gl_fixture.h"
#include "hw/hw_context.h"
#include "hw/surfaces.h"
#include "resource/record.h"
#include "os/os.h"
#include "variants/variants.h"

namespace gl_device_tables_test
{

constexpr uint32_t kFree = uint32_t(-2), kReleased = uint32_t(-1);

class GlDeviceTables : public GlWindowTest
{
  protected:
    void SetUp() override
    {
        GlDriverTest::SetUp();
        OpenWindowContext("DeviceTablesWindow");
        a_ = std::make_unique<__CilDevice>();
        b_ = std::make_unique<__CilDevice>();
        a_->serial = 7001, b_->serial = 7002;
    }
    void TearDown() override
    {
        __glDeviceTableFailAt = 0;
        CloseWindowContext();
        GlDriverTest::TearDown();
    }
    static std::vector<uint32_t> Serials(const CilAllocRecord &r)
    {
        std::vector<uint32_t> s;
        for (uint32_t i = 0; r.deviceEntries && i < r.deviceEntryCount; i++) {
            s.push_back(r.deviceEntries[i].serial);
            EXPECT_EQ(r.deviceEntries[i].slot, 0xFF) << "entry " << i;
        }
        return s;
    }
    // Tables of records made here are given back here.
    static void FreeTables(CilAllocRecord *records, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) {
            if (records[i].deviceEntries)
                osFreeMem(records[i].deviceEntries);
            records[i].deviceEntries = nullptr, records[i].deviceEntryCount = 0;
        }
    }
    std::unique_ptr<__CilDevice> a_, b_;
};

TEST_F(GlDeviceTables, AOneRecordTextureIsRegisteredAndReleased)
{
    __GlBufferDescriptor slot = {};
    slot.width = 16, slot.height = 16, slot.words[0] = 69;
    __GlHwSurfaceRequest request = {&slot, kGlHwSurfaceColour, 0, 0, 1, 0, nullptr};
    ASSERT_TRUE(__glHwCreateTextureResource(gc_, &request, 0));
    CilResource *r = static_cast<__GlHwSurfaceSet *>(slot.surface)->resource;
    ASSERT_EQ(r->usage & kResUsagePerSubresourceAlloc, 0u);
    CilAllocRecord &record = r->allocRecords[0];
    const std::vector<uint32_t> before = Serials(record);
    ASSERT_EQ(resRegisterDevice(a_.get(), r), S_OK);
    std::vector<uint32_t> want = before;
    want.push_back(7001); // appended even past free entries
    EXPECT_EQ(Serials(record), want);
    EXPECT_EQ(resReleaseDevice(a_.get(), r), 0u);
    want.back() = kReleased;
    EXPECT_EQ(Serials(record), want) << "count kept, the entry released";
    // The next device reuses the released entry.
    ASSERT_EQ(resRegisterDevice(b_.get(), r), S_OK);
    want.back() = 7002;
    EXPECT_EQ(Serials(record), want);
    resReleaseDevice(b_.get(), r);
    __glHwReleaseTextureResource(&request, gc_);
}

TEST_F(GlDeviceTables, EntriesAreReusedAppendedAndReleasedInOrder)
{
    CilAllocRecord records[3] = {};
    CilResource r = {};
    r.allocRecords = records, r.allocRecordCount = 3;
    // A free entry is never taken by registration.
    void *block = nullptr;
    ASSERT_EQ(osAllocMem(sizeof(CilDeviceEntry), 0, &block), uint32_t(kOsOk));
    records[0].deviceEntries = static_cast<CilDeviceEntry *>(block);
    records[0].deviceEntries[0] = CilDeviceEntry{0xFF, {}, kFree};
    records[0].deviceEntryCount = 1;
    ASSERT_EQ(resRegisterDevice(a_.get(), &r), S_OK);
    ASSERT_EQ(resRegisterDevice(a_.get(), &r), S_OK);
    EXPECT_EQ(Serials(records[0]), (std::vector<uint32_t>{kFree, 7001, 7001}));
    EXPECT_EQ(Serials(records[1]), std::vector<uint32_t>{}) << "one record without 0x5200";
    resReleaseDevice(a_.get(), &r);
    EXPECT_EQ(Serials(records[0]), (std::vector<uint32_t>{kFree, kReleased, 7001}));
    resRegisterDevice(b_.get(), &r);
    EXPECT_EQ(Serials(records[0]), (std::vector<uint32_t>{kFree, 7002, 7001}));
    FreeTables(records, 3);

    // Per-sub-resource allocations: every record; a failed growth keeps
    // the records before it and leaves the rest untouched.
    for (uint32_t bit : {uint32_t(kResUsageIndependent), uint32_t(kResUsageOverlay), uint32_t(kResUsageDecodeTarget)}) {
        r.usage = bit;
        ASSERT_EQ(resRegisterDevice(a_.get(), &r), S_OK);
        for (const CilAllocRecord &rec : records)
            EXPECT_EQ(Serials(rec), std::vector<uint32_t>{7001}) << "usage " << bit;
        FreeTables(records, 3);
    }
    __glDeviceTableFailAt = 2;
    EXPECT_EQ(resRegisterDevice(a_.get(), &r), E_FAIL);
    EXPECT_EQ(Serials(records[0]), std::vector<uint32_t>{7001});
    EXPECT_EQ(Serials(records[1]), std::vector<uint32_t>{});
    EXPECT_EQ(Serials(records[2]), std::vector<uint32_t>{});
    FreeTables(records, 3);
}

// The companions' records: a depth buffer's hierarchical depth and its
// tags in use, its separate stencil plane; tags not in use are left out.
TEST_F(GlDeviceTables, TheWalkTakesTheCompanionsRecordsInUse)
{
    CilAllocRecord own = {}, hiz = {}, stencilRec = {};
    CilSideAllocRecord depthTags = {}, colourTags = {};
    CilResource hizRes = {}, stencilRes = {}, r = {};
    hizRes.allocRecords = &hiz, hizRes.allocRecordCount = 1;
    stencilRes.allocRecords = &stencilRec, stencilRes.allocRecordCount = 1;
    stencilRes.usage = kResUsageStencil;
    CilDepthSide depth = {};
    depth.hizCompanion = &hizRes, depth.stencilCompanion = &stencilRes;
    depth.tagRecord = &depthTags, depth.tagSize = 64;
    CilColorSide colour = {};
    colour.tagRecord = &colourTags, colour.tagSize = 0; // not in use
    r.allocRecords = &own, r.allocRecordCount = 1;
    r.usage = kResUsageDepth | kResUsageStencil;
    r.depthSide = &depth, r.colorSide = &colour;
    ASSERT_EQ(resRegisterDevice(a_.get(), &r), S_OK);
    for (CilAllocRecord *rec : {&own, &hiz, &depthTags.record, &stencilRec})
        EXPECT_EQ(Serials(*rec), std::vector<uint32_t>{7001});
    EXPECT_EQ(Serials(colourTags.record), std::vector<uint32_t>{});
    resReleaseDevice(a_.get(), &r);
    for (CilAllocRecord *rec : {&own, &hiz, &depthTags.record, &stencilRec}) {
        EXPECT_EQ(Serials(*rec), std::vector<uint32_t>{kReleased});
        FreeTables(rec, 1);
    }
}

} // namespace gl_device_tables_test
