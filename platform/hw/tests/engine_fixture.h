#pragma once
// A simulated adapter with its command engine attached, driven through the
// command port as the driver writes it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "sim/adapter.h"
#include "sim/bus.h"
#include "sim/command_engine.h"

class EnginePortTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        adapter_ = simhw::Adapter::Create(config_);
        ASSERT_TRUE(adapter_);
        engine_ = &simhw::CommandEngine::AttachTo(*adapter_);
        port_ = sim::bus::HostFromPhysical(adapter_->RegisterPhysical(), adapter_->RegisterWindowSize()) +
                simhw::kCommandPortOffset;
    }

    // These tests provoke faults on purpose.
    void TearDown() override { simhw::CommandEngine::ForgetFaults(); }

    // Writes the words into the command port (the engine runs them later).
    void WritePort(std::initializer_list<uint32_t> words)
    {
        uint32_t k = 0;
        for (uint32_t word : words)
            sim::bus::RegisterAccessWrite(port_ + 4 * k++, word, 4);
    }

    // One register packet: the values go to consecutive registers from
    // register 'index' of block 'block'.
    void WriteRegisters(uint32_t block, uint32_t index, std::initializer_list<uint32_t> values)
    {
        WritePort({0x25000000u | static_cast<uint32_t>(values.size() - 1) << 16 | block << 10 | index << 2});
        for (uint32_t v : values)
            WritePort({v});
    }

    // The 3D engine's target 0 at 'target' (linear, A8R8G8B8, every channel
    // written) and a w x h viewport with depth 0 to 1, clipping on and no
    // culling.
    void SetLinearTarget(uint32_t target, uint32_t w, uint32_t h)
    {
        auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
        WriteRegisters(22, 31, {target});
        WriteRegisters(22, 39, {w * 4 / 64});
        WriteRegisters(22, 113, {1u << 29});
        WriteRegisters(22, 105, {1 | 80 << 1 | 0xF << 10});
        WriteRegisters(3, 188, {(h - 1) << 16 | (w - 1)});
        WriteRegisters(3, 128, {(w - 1) << 16});
        WriteRegisters(3, 144, {(h - 1) << 16});
        WriteRegisters(3, 0, {bits(w / 2.0f)});
        WriteRegisters(3, 16, {bits(w / 2.0f)});
        WriteRegisters(3, 32, {bits(-(h / 2.0f))});
        WriteRegisters(3, 48, {bits(h / 2.0f)});
        WriteRegisters(3, 64, {bits(0.0f)});
        WriteRegisters(3, 80, {bits(1.0f)});
        WriteRegisters(3, 161, {1 | 6 << 6});
    }

    simhw::AdapterConfig config_; // the adapter SetUp makes
    std::unique_ptr<simhw::Adapter> adapter_;
    simhw::CommandEngine *engine_ = nullptr;
    uint8_t *port_ = nullptr;
};
