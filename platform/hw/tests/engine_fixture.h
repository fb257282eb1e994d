#pragma once
// A simulated adapter with its command engine attached, driven through the
// command port as the driver writes it.
#include <gtest/gtest.h>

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
        adapter_ = simhw::Adapter::Create();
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

    std::unique_ptr<simhw::Adapter> adapter_;
    simhw::CommandEngine *engine_ = nullptr;
    uint8_t *port_ = nullptr;
};
