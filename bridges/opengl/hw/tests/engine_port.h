#pragma once
// What the engine-port scenes share: a simulated adapter with its command
// engine, register writes straight into the engine's command port, and one
// colour target of size x size described by a view.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device.h"
#include "resource/record.h"
#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"
#include "view/view.h"

namespace gl_engine_port
{

class EnginePort
{
  protected:
    explicit EnginePort(uint32_t size)
    {
        resource_.subresources = &sub_;
        resource_.subresourceCount = 1;
        resource_.sampleCount = 1;
        sub_.width = sub_.height = size;
        sub_.slices = &slice_;
        view_.resource = &resource_;
    }

    // A new adapter and its engine; false when the adapter cannot be made.
    bool AttachEngine()
    {
        adapter_ = simhw::Adapter::Create();
        if (!adapter_)
            return false;
        engine_ = &simhw::CommandEngine::AttachTo(*adapter_);
        port_ = sim::bus::HostFromPhysical(adapter_->RegisterPhysical(), adapter_->RegisterWindowSize()) +
                simhw::kCommandPortOffset;
        return true;
    }

    uint8_t *Local(uint32_t offset) { return adapter_->VideoMemory() + offset; }

    // A 24-bit depth surface of the target's size at a video-memory
    // address, one tile across, with its depth view built by the common
    // layer; null when the builder refuses it.
    CilView *DepthView(__CilDevice *device, uint32_t address)
    {
        depthRecord_.gpuAddress = address;
        depthResource_.kind = kResKind2D;
        depthResource_.usage = kResUsageDepth;
        depthResource_.layout = kResLayoutTiled | 4u << kResLayoutDepthKindShift;
        depthResource_.format = kDepthFormat;
        depthResource_.sampleCount = 1;
        depthResource_.allocRecords = &depthRecord_;
        depthResource_.allocRecordCount = 1;
        depthResource_.subresources = &depthSub_;
        depthResource_.subresourceCount = 1;
        depthSub_.width = depthSub_.height = sub_.width;
        depthSub_.tilesAcross = 1;
        depthSub_.sliceUnits = 1;
        depthSub_.slices = &depthSlice_;
        depthView_.kind = kCilViewDepthStencil;
        depthView_.resource = &depthResource_;
        depthView_.dimension = kResKind2D;
        depthView_.levels = depthView_.slices = 1;
        depthView_.format = kDepthFormat;
        const CilViewRequest request = {kCilClientOpenGL, 0, &depthView_};
        return SUCCEEDED(resInitDepthStencilView(device, &request)) ? &depthView_ : nullptr;
    }
    // A separate stencil plane of the target's size (one byte per element,
    // one tile across) and its view.
    CilView *StencilView(__CilDevice *device, uint32_t address)
    {
        stencilRecord_.gpuAddress = address;
        stencilResource_.kind = kResKind2D;
        stencilResource_.usage = kResUsageStencil;
        stencilResource_.layout = kResLayoutTiled;
        stencilResource_.sampleCount = 1;
        stencilResource_.allocRecords = &stencilRecord_;
        stencilResource_.allocRecordCount = 1;
        stencilResource_.subresources = &stencilSub_;
        stencilResource_.subresourceCount = 1;
        stencilSub_.width = stencilSub_.height = sub_.width;
        stencilSub_.tilesAcross = 1;
        stencilSub_.sliceUnits = 1;
        stencilSub_.slices = &stencilSlice_;
        stencilView_.kind = kCilViewDepthStencil;
        stencilView_.resource = &stencilResource_;
        stencilView_.dimension = kResKind2D;
        stencilView_.levels = stencilView_.slices = 1;
        const CilViewRequest request = {kCilClientOpenGL, 0, &stencilView_};
        return SUCCEEDED(resInitDepthStencilView(device, &request)) ? &stencilView_ : nullptr;
    }

    // Words, a run of registers from one index, one masked register.
    void Port(const std::vector<uint32_t> &words)
    {
        for (uint32_t w : words)
            sim::bus::RegisterAccessWrite(port_, w, 4);
    }
    void Regs(uint32_t block, uint32_t index, const std::vector<uint32_t> &values)
    {
        std::vector<uint32_t> p{0x25000000u | uint32_t(values.size() - 1) << 16 | block << 10 | index << 2};
        p.insert(p.end(), values.begin(), values.end());
        Port(p);
    }
    void Masked(uint32_t block, uint32_t index, uint32_t value, uint32_t mask)
    {
        Port({0x25000001u | block << 10 | index << 2, value & mask, mask});
    }

    CilResource resource_{};
    CilSubresource sub_{};
    CilSliceEntry slice_{};
    CilView view_{};
    static constexpr uint32_t kDepthFormat = 45;
    CilAllocRecord depthRecord_{};
    CilResource depthResource_{};
    CilSubresource depthSub_{};
    CilSliceEntry depthSlice_{};
    CilView depthView_{};
    CilAllocRecord stencilRecord_{};
    CilResource stencilResource_{};
    CilSubresource stencilSub_{};
    CilSliceEntry stencilSlice_{};
    CilView stencilView_{};
    std::unique_ptr<simhw::Adapter> adapter_;
    simhw::CommandEngine *engine_ = nullptr;
    uint8_t *port_ = nullptr;
};

} // namespace gl_engine_port
