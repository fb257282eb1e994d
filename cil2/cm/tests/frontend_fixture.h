#pragma once
// A test's front end over a started family-14 board: the kernel driver
// loaded through the simulated graphics kernel, a runtime device (the
// Direct3D 9 runtime stand-in over the D3DKMT thunks), a command-manager
// head with its contexts, a batch-header hook and an escape function that
// sends class/code records through the runtime's escape callback. Every test
// ends with nothing live: no context, allocation or synchronisation object
// of the thunks, no heap block, no engine fault.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <deque>
#include <vector>

#include "cm/cm.h"
#include "device/device.h"
#include "os/os.h"
#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/d3d9_sim.h"
#include "sim/d3dkmt_sim.h"
#include "sim/board.h"
#include "sim/display_board.h"
#include "sim/dxgk_sim.h"
#include "sim/nt_sim.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/vertical_blank.h"
#include "sim/win32_sim.h"
#include "wire/command_buffer.h"
#include "wire/control_records.h"
#include "wire/private_data.h"

struct EscapeLog {
    uint32_t cls, code, argument, gpu;
};

class FrontEndTest : public ::testing::Test
{
  protected:
    static constexpr uint64_t kFrame = 10000000 / 60;

    // Linked GPUs of the board (a chain of that many adapters), before SetUp.
    uint32_t links_ = 1;
    // The board's chip (family 14 unless a test picks another before SetUp)
    // and its GART's entry format.
    uint16_t deviceId_ = 0x6122;
    simhw::GartFormat gartFormat_ = simhw::GartFormat::C;
    // "QxGDW_Allocation_Manager" of the devices CreateDevice makes.
    uint32_t allocationManager_ = 0;

    void SetUp() override
    {
        self_ = this;
        // The library stays resident for the process (each test's load and
        // unload then reuse it): loaded and unloaded per test under the
        // sanitizer, it would leave address space behind each time.
        static void *const resident = dlopen(QXKMD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(resident, nullptr);
        // The stand-ins reset (no profile file unless a test puts one), the
        // board started and its display listed: the user-mode options live
        // under the display device's driver key.
        simd3dkmt::DisplayBoard board;
        board.links = links_;
        board.deviceId = deviceId_;
        board.gart = gartFormat_;
        ASSERT_EQ(simd3dkmt::BootDisplayBoard(QXKMD_PATH, board, &index_), STATUS_SUCCESS);
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        baselineBlocks_ = simwin32::TotalHeapLiveBlocks();
        hw_ = simdxgk::Hardware(index_);
        engine_ = simhw::CommandEngine::Of(*hw_);
        ASSERT_NE(engine_, nullptr);
        runtime_ = new simd3d9::RuntimeDevice(index_, kCilCommandEndMarker);
        ASSERT_TRUE(runtime_->Ok());
    }

    void TearDown() override
    {
        // Every submission completes at the graphics kernel before it stops.
        if (engine_) {
            EXPECT_TRUE(WaitIdle());
        }
        DestroyAll();
        delete runtime_;
        EXPECT_EQ(simd3dkmt::LiveContextCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveAllocationCount(), 0u);
        EXPECT_EQ(simd3dkmt::LiveSyncObjectCount(), 0u);
        EXPECT_EQ(simwin32::TotalHeapLiveBlocks(), baselineBlocks_);
        EXPECT_EQ(cilAttachedDeviceCount(), 0u);
        simdxgk::Unload();
        EXPECT_EQ(simnt::LeakReport(), "");
        EXPECT_EQ(simhw::CommandEngine::OutstandingFaults(), 0u);
        simhw::CommandEngine::ForgetFaults();
        simdxgk::Reset();
        simd3dkmt::Reset();
        osDestroyHeap();
        cilSimulatorMode = 0;
        cilModelCapQuery = nullptr;
        self_ = nullptr;
    }

    // The head as the front end fills it, and its contexts (one per GPU).
    HRESULT CreateContexts(uint32_t count = 1)
    {
        head_ = __CmDevice{};
        head_.hDevice = runtime_->Handle();
        head_.hAdapter = runtime_->AdapterHandle();
        head_.callbacks = &runtime_->Callbacks();
        head_.sendEscape = SendEscape;
        head_.contextCount = count;
        head_.hook = &hook_;
        head_.options = &device_.options;
        for (uint32_t i = 0; i < count; i++) {
            head_.contexts[i] = &contexts_[i];
            __CmCreateInfo info = {0, i + 1, nullptr};
            HRESULT status = cmCreateContext(&contexts_[i], &head_, &info);
            if (FAILED(status)) {
                for (uint32_t j = 0; j < i; j++)
                    cmDestroyContext(&contexts_[j]);
                head_.contextCount = 0;
                return status;
            }
        }
        head_.targetMask = 1;
        contextsLive_ = true;
        return S_OK;
    }

    HRESULT CreateDevice(uint32_t gpus = 1, uint32_t client = kCilClientD3D9)
    {
        HRESULT status = CreateContexts(gpus);
        if (FAILED(status))
            return status;
        adapterInfo_ = {};
        D3DDDICB_QUERYADAPTERINFO query = {&adapterInfo_, sizeof adapterInfo_};
        EXPECT_EQ(simd3d9::RuntimeDevice::QueryAdapterInfoCb(runtime_->AdapterHandle(), &query), S_OK);
        __CilCreateParams params = {};
        params.clientCode = client;
        params.frontEndWords[1] = adapterInfo_.OsVersion;
        params.cm = &head_;
        params.adapterInfo = &adapterInfo_;
        params.gpuCount = gpus;
        params.memory = &device_;
        // The allocation manager only where a test asks for it.
        sim::reg::SeedDword(simdxgk::DriverKeyPath(index_), "QxGDW_Allocation_Manager", allocationManager_);
        escapes_.clear();
        status = cilCreateDevice(&params);
        deviceLive_ = SUCCEEDED(status);
        return status;
    }

    void DestroyAll()
    {
        for (__SvcAllocation &record : allocations_)
            FreeAllocation(&record);
        allocations_.clear();
        if (deviceLive_)
            cilDestroyDevice(&device_);
        deviceLive_ = false;
        if (contextsLive_)
            for (uint32_t i = 0; i < head_.contextCount; i++)
                cmDestroyContext(&contexts_[i]);
        contextsLive_ = false;
    }

    // A CPU-visible buffer in local memory: its private data, and the
    // allocation made by the kernel driver through the runtime with its record.
    static __CilAllocPrivateData LocalBufferData(uint32_t bytes)
    {
        __CilAllocPrivateData d = {};
        d.alignment = 4096;
        d.size = bytes;
        d.preferredSegment = 1;
        d.readSegmentSet = d.writeSegmentSet = 1;
        d.evictionSegmentSet = 2;
        d.maxRenamingListLength = 16;
        d.allocationFlags = CIL_ALLOC_FLAG_CPU_VISIBLE;
        d.priority = 0x78000000;
        return d;
    }

    __SvcAllocation *MakeAllocation(uint32_t bytes = 4096)
    {
        __CilAllocPrivateData d = LocalBufferData(bytes);
        __CilResourcePrivateData call = {kCilResourcePrivateMagic, 0};
        D3DDDI_ALLOCATIONINFO info = {};
        info.pPrivateDriverData = &d;
        info.PrivateDriverDataSize = sizeof d;
        D3DDDICB_ALLOCATE allocate = {};
        allocate.pPrivateDriverData = &call;
        allocate.PrivateDriverDataSize = sizeof call;
        allocate.NumAllocations = 1;
        allocate.pAllocationInfo = &info;
        EXPECT_EQ(runtime_->Callbacks().pfnAllocateCb(runtime_->Handle(), &allocate), S_OK);
        allocations_.emplace_back();
        cmInitAllocationRecord(&allocations_.back(), info.hAllocation);
        return &allocations_.back();
    }

    void FreeAllocation(__SvcAllocation *record)
    {
        D3DDDICB_DEALLOCATE free = {nullptr, 1, &record->allocationHandle};
        runtime_->Callbacks().pfnDeallocateCb(runtime_->Handle(), &free);
    }

    // Reserves, writes the words, commits.
    uint32_t *Write(std::initializer_list<uint32_t> words)
    {
        uint32_t *at = nullptr;
        __CmSpaceRequest request = {};
        request.count = static_cast<uint32_t>(words.size());
        request.writePointer = &at;
        EXPECT_EQ(cmGetSpace(&head_, &request), S_OK);
        if (!at)
            return nullptr;
        uint32_t *start = at;
        for (uint32_t w : words)
            *at++ = w;
        cmCommit(&head_, 0, static_cast<uint32_t>(words.size()));
        return start;
    }

    // Lets frames pass until every submission has completed.
    bool WaitIdle(int frames = 20)
    {
        for (int i = 0;
             i < frames && simdxgk::LastCompletedFence(index_) != simdxgk::LastSubmittedFence(index_); i++) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
        }
        return simdxgk::LastCompletedFence(index_) == simdxgk::LastSubmittedFence(index_);
    }

    static HRESULT SendEscape(const __CilEscapeRequest *request)
    {
        auto *record = static_cast<QxgmEscapeRecord *>(request->record);
        self_->escapes_.push_back({record->Class, record->Code, record->Argument, request->gpuIndex});
        if (self_->failEscapeCode == record->Code && self_->failEscapeClass == record->Class)
            return E_FAIL;
        return ::SendEscape(request);
    }

    // The batch header: four dwords, state owner 0.
    struct Hook : __CmHook {
        uint32_t requests[8] = {};
        HRESULT endOfBatch = S_OK;
    };
    static HRESULT HookRequest(__CmHook *self, __CmHookRequest *request)
    {
        Hook *hook = static_cast<Hook *>(self);
        if (request->kind < 8)
            hook->requests[request->kind]++;
        switch (request->kind) {
        case kCmHookBatchHeader:
            if (request->count < 4)
                return E_FAIL;
            for (int i = 0; i < 4; i++)
                request->pointer[i] = 0;
            request->count = 4;
            return S_OK;
        case kCmHookEndOfBatch:
            request->count = 0;
            return hook->endOfBatch;
        case kCmHookSlotCount:
            request->count = 956;
            return S_OK;
        default:
            return S_OK;
        }
    }
    static constexpr __CmHookOps kHookOps = {nullptr, HookRequest};

    static inline FrontEndTest *self_ = nullptr;
    int index_ = -1;
    simhw::Adapter *hw_ = nullptr;
    simhw::CommandEngine *engine_ = nullptr;
    simd3d9::RuntimeDevice *runtime_ = nullptr;
    __CmDevice head_{};
    __CmContext contexts_[kCmMaxContexts]{};
    Hook hook_{{&kHookOps}};
    __CilDevice device_{};
    QxgmUmdAdapterInfo adapterInfo_{};
    std::vector<EscapeLog> escapes_;
    std::deque<__SvcAllocation> allocations_; // records never move
    uint32_t failEscapeClass = 0, failEscapeCode = 0xFFFFFFFF;
    bool contextsLive_ = false, deviceLive_ = false;
    uint32_t baselineBlocks_ = 0;
};
