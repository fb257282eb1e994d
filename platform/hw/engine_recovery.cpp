// Hang and reset of the simulated command engine. A hang stops the engine at
// the DMA buffer the ring calls next (on request), or at a draw that goes
// past the 3D engine's work bound, without a fence or a fault, as a GPU
// that never finishes a buffer looks to the driver. The reset pulse on
// register 0x8524 brings the engine back: the hang, the port FIFO and the
// ring state are gone, and the driver must start the ring again.
#include "sim/command_engine.h"

namespace simhw
{

void CommandEngine::AttachReset()
{
    adapter_->Registers().SetWriteHook(kEngineResetRegister, [this](RegisterWrite &w) {
        if (w.next == kEngineResetAssert && w.old != kEngineResetAssert)
            ResetPulse();
    });
}

void CommandEngine::ResetPulse()
{
    resetPulses_++;
    hangArmed_ = false;
    hung_ = false;
    waitIga_ = -1;
    parked_ = {};
    port_.clear();
    ringRunning_ = false;
    portRing_ = false;
    ringBase_ = 0;
    ringSize_ = readOffset_ = writeOffset_ = 0;
    RegisterFile &r = adapter_->Registers();
    for (uint32_t offset : {kRingReadRegister, kRingWriteRegister, kRingSizeRegister, kRingBaseRegister})
        r.Poke(offset, 0);
}

} // namespace simhw
