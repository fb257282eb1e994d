#pragma once
// A hardware device built directly, without a board: a zeroed device record
// with its shadow, a common-layer device with a chip record and options, and
// the hardware device's caches, constructed as creation leaves them (every
// group marked) or clean (nothing marked). The setters and the validation
// run on it through the device's method table; what validation writes lands
// in a staging buffer the fixture checks for overruns.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ddi/d3d9_device.h"
#include "device/device.h"
#include "hw/hw_device.h"
#include "os/os.h"
#include "sim/win32_sim.h"
#include "state/state.h"
#include "util/hash_table.h"

// The groups a device has marked, with their bits.
inline std::map<uint32_t, uint32_t> MarksOf(const HardwareDevice *hw)
{
    std::map<uint32_t, uint32_t> marks;
    for (const HwPassList &list : hw->st.dirty.passes)
        for (uint32_t i = 0; i < list.count; i++)
            marks[list.order[i]] = list.masks[list.order[i]];
    return marks;
}

class StateFixture : public ::testing::Test
{
  protected:
    static constexpr uint32_t kStagingDwords = 4096;

    void SetUp() override
    {
        simwin32::Reset();
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        device_ = std::make_unique<D3D9Device>();
        cil_ = std::make_unique<__CilDevice>();
        hw_ = std::make_unique<HardwareDevice>();
        chip_ = {};
        chip_.chipCode = kCilChip13;
        chip_.revisionBit = 0x100;
        cil_->chip = &chip_;
        cil_->drawLeadWord = 0x54005c01;
        cil_->options.QxGDW_FlushPipePerDraw = 1; // no engine fence tracking in these cases
        hwInitRecord(hw_.get(), &kHwMethods);
        hw_->device = device_.get();
        hw_->cil = cil_.get();
        hw_->cilCreated = 1;
        hw_->shadow = &device_->state;
        hw_->interfaceVersion = 9;
        hw_->gpuCount = 1;
        hw_->gpuMask = 1;
        device_->hw = hw_.get();
        device_->cm.targetMask = 1;
        hw_->vertexStage.type = 0xfffe;
        hw_->geometryStage.type = 0xfffd;
        hw_->pixelStage.type = 0xffff;
        hw_->vertexStage.constants = &device_->state.vertexConstants;
        hw_->pixelStage.constants = &device_->state.pixelConstants;
        const HashCreateParams fetch = {sizeof(HwFetchEntry), 16, 1, 128, kHashReportFull};
        const HashCreateParams linkage = {(kLinkageBlockDwords + kLinkWords) * 4, kLinkWords * 4, 16, 128, 0};
        hw_->fetchCache = hashCreate(&fetch);
        hw_->linkage.cache = hashCreate(&linkage);
        ASSERT_NE(hw_->fetchCache, nullptr);
        ASSERT_NE(hw_->linkage.cache, nullptr);
        InitStatePasses(hw_.get());
        MarkAllStateDirty(hw_.get());
        staging_.assign(kStagingDwords + kGuardDwords, kGuard);
    }

    void TearDown() override
    {
        hashDestroy(hw_->fetchCache);
        hashDestroy(hw_->linkage.cache);
        osDestroyHeap();
    }

    // Nothing marked, nothing changed: what a validation leaves.
    void Clean()
    {
        InitStatePasses(hw_.get());
        HwStateTracking &st = hw_->st;
        st.changeMask = 0;
        st.layoutChange = 0;
        st.vertexChange = st.geometryChange = st.pixelChange[0] = st.pixelChange[1] = 0;
        std::memset(&st.drawFlags, 0, sizeof st.drawFlags);
        hw_->linkage.pending = 0;
        st.dsLastKey = st.dsKey;
        for (HwStageRecord *stage : {&hw_->vertexStage, &hw_->pixelStage}) {
            stage->descriptorRefresh = 0;
            stage->fullRebind = 0;
            stage->textureRefresh[0] = stage->textureRefresh[1] = 0;
            stage->samplerModeRefresh = 0;
        }
        for (D3D9StageConstants *c : {&device_->state.vertexConstants, &device_->state.pixelConstants}) {
            std::memset(&c->floatDirty, 0, sizeof c->floatDirty);
            c->intDirty = c->boolDirty = 0;
        }
        device_->state.highVertexDirty = 0;
    }

    std::map<uint32_t, uint32_t> Marks() const { return MarksOf(hw_.get()); }

    // Validation into the staging buffer; the dwords it wrote.
    HRESULT Validate(const StateGroupRow *table = kStateEmissionTable)
    {
        hw_->cmdCursor = staging_.data();
        const HRESULT status = ValidateDrawState(hw_.get(), table);
        written_.assign(staging_.data(), hw_->cmdCursor);
        EXPECT_LE(written_.size(), size_t(kStagingDwords));
        for (uint32_t i = kStagingDwords; i < staging_.size(); i++)
            EXPECT_EQ(staging_[i], kGuard) << "validation wrote past its staging area";
        std::fill(staging_.begin(), staging_.begin() + kStagingDwords, kGuard);
        hw_->cmdCursor = nullptr;
        return status;
    }

    // A profile record naming the application.
    void Profile(uint32_t appId)
    {
        profile_.assign(sizeof(__CilAppProfile) + 64, 0);
        __CilAppProfile head{};
        head.recordSize = uint32_t(profile_.size());
        head.dataLength = 64;
        head.appId = appId;
        std::memcpy(profile_.data(), &head, sizeof head);
        device_->profile = reinterpret_cast<__CilAppProfile *>(profile_.data());
    }

    HRESULT Call(HwSlot slot, HwWord a = 0, HwWord b = 0) { return hwCall(hw_.get(), slot, a, b); }
    template <typename T> HRESULT Call(HwSlot slot, const T *record, HwWord b = 0)
    {
        return hwCall(hw_.get(), slot, reinterpret_cast<HwWord>(record), b);
    }

    HardwareDevice *Hw() { return hw_.get(); }
    HwStateTracking &St() { return hw_->st; }
    DeviceStateBlock &S() { return device_->state; }

    static constexpr uint32_t kGuardDwords = 64, kGuard = 0xDEADBEEF;
    std::unique_ptr<D3D9Device> device_;
    std::unique_ptr<__CilDevice> cil_;
    std::unique_ptr<HardwareDevice> hw_;
    __CilChip chip_{};
    std::vector<uint8_t> profile_;
    std::vector<uint32_t> staging_;
    std::vector<uint32_t> written_;
};

// A resource record as resource creation would leave it, for the binding setters.
inline HwResource MakeResource(uint32_t placement = 2, uint32_t kind = kResKind2D, uint32_t subresources = 1)
{
    HwResource r = {};
    r.record.placement = placement;
    r.record.kind = kind;
    r.record.subresourceCount = subresources;
    return r;
}
