// The demonstration's submission section: a command buffer from a context
// goes through Render, Patch and SubmitCommand to the simulated command
// engine, which writes into an allocation and then the fence; the interrupt
// reports the completion and the DPC notifies the graphics kernel.
#include "submission.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/clock.h"
#include "sim/command_engine.h"
#include "sim/dxgk_sim.h"
#include "sim/gart.h"
#include "sim/registry_hive.h"
#include "wire/private_data.h"
#include "sim/vertical_blank.h"

namespace
{

constexpr uint64_t kFrame = 10000000 / 60;
constexpr uint32_t kMemoryWrite = 0x43005801; // the user-mode form: GPU address, value low, high
constexpr uint32_t kTarget = 0x00300000;      // the allocation, in local memory
constexpr uint32_t kValue = 0xC0FFEE;

uint32_t BufferDword(const uint8_t *buffer, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, buffer + offset, 4);
    return value;
}

uint32_t LocalDword(simhw::Adapter *hw, uint32_t offset)
{
    return BufferDword(hw->VideoMemory(), offset);
}

} // namespace

int StartFamily14Board(const std::vector<uint8_t> &rom, const char *section, NTSTATUS *status)
{
    // A family-14 board in simulator mode: its ring and fence page sit in
    // local memory. A simulator has 256 MB of local memory whatever its
    // video BIOS answers, and the driver sizes it so: the board has as much,
    // so that the aperture, where DMA buffers live, begins for the engine
    // where it begins for the driver. The engine reaches the aperture
    // through a GART whose table the driver's control writes place.
    simdxgk::AdapterSetup setup;
    setup.hardware.deviceId = 0x6122;
    setup.hardware.revision = 1;
    setup.hardware.frameBufferBarSize = 256u << 20;
    setup.hardware.videoMemorySize = 256u << 20;
    setup.hardware.rom = rom;
    setup.commandEngine = true;
    const int index = simdxgk::AddAdapter(setup);
    if (index < 0) {
        std::printf("%s: no adapter\n", section);
        return index;
    }
    simhw::InstallGart(*simdxgk::Hardware(index), {simhw::GartFormat::C, 0, 1u << 20, 0});
    sim::reg::SeedDword(simdxgk::DriverKeyPath(index), "QxGDW_QTDriverEnable", 1);
    simdxgk::Hardware(index)->Registers().Poke(0x80C4, 1); // the interrupt unit is present
    *status = simdxgk::StartAdapter(index);
    std::printf("%s: family-14 board StartDevice -> 0x%08x\n", section, static_cast<unsigned>(*status));
    return index;
}

void DemonstrateSubmission(const std::vector<uint8_t> &rom)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const int index = StartFamily14Board(rom, "submission", &status);
    if (index < 0 || !NT_SUCCESS(status))
        return;
    simhw::Adapter *hw = simdxgk::Hardware(index);
    simhw::VerticalBlank::AttachTo(*hw).Enable(60);
    HANDLE device = simdxgk::CreateDevice(index);
    HANDLE context = device ? simdxgk::CreateContext(index, device) : nullptr;
    std::printf("submission: device %s, context %s\n", device ? "created" : "missing",
                context ? "created" : "missing");
    if (context) {
        // A one-page buffer allocation as the common layer asks for it.
        __CilAllocPrivateData record = {};
        record.size = 4096;
        record.preferredSegment = 1;
        record.readSegmentSet = record.writeSegmentSet = 1;
        record.allocationFlags = CIL_ALLOC_FLAG_CPU_VISIBLE;
        __CilResourcePrivateData callData = {kCilResourcePrivateMagic, 0};
        simdxgk::CreateAllocationsCall call;
        call.callData.assign(reinterpret_cast<const uint8_t *>(&callData),
                             reinterpret_cast<const uint8_t *>(&callData) + sizeof callData);
        call.privateData.push_back(
            std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&record),
                                 reinterpret_cast<const uint8_t *>(&record) + sizeof record));
        std::vector<simdxgk::Allocation> made;
        status = simdxgk::CreateAllocations(index, call, &made);
        std::printf("submission: CreateAllocation -> 0x%08x\n", static_cast<unsigned>(status));
        HANDLE allocation = made.empty() ? nullptr : made[0].driverAllocation;
        // Header (state owner 0), then a memory write whose address the
        // patch list fills in (kind 90: the allocation's address), which
        // Render checks lies inside the allocation.
        const uint32_t dwords[] = {0, 0, 0, 0, kMemoryWrite, 0, kValue, 0};
        simdxgk::Submission s;
        s.context = context;
        s.command.assign(reinterpret_cast<const uint8_t *>(dwords),
                         reinterpret_cast<const uint8_t *>(dwords) + sizeof(dwords));
        D3DDDI_PATCHLOCATIONLIST patch = {};
        patch.DriverId = 90;
        patch.PatchOffset = 20;
        s.patches.push_back(patch);
        s.allocations.push_back({allocation, 1, kTarget});
        simdxgk::SubmissionResult r = simdxgk::Submit(index, s);
        std::printf("submission: Render 0x%08x, Patch 0x%08x, SubmitCommand 0x%08x; fence %u, DMA buffer at "
                    "GPU 0x%08x, %u bytes, patched address 0x%08x\n",
                    static_cast<unsigned>(r.renderStatus), static_cast<unsigned>(r.patchStatus),
                    static_cast<unsigned>(r.submitStatus), r.fenceId, r.dmaGpu, r.dmaLength,
                    r.dma ? BufferDword(r.dma, 20) : 0);
        int frames = 0;
        while (frames < 10 && simdxgk::LastCompletedFence(index) != r.fenceId) {
            sim::ClockAdvance(kFrame);
            simdxgk::RunDpcs();
            frames++;
        }
        unsigned completions = 0;
        for (const auto &note : simdxgk::Notifications(index))
            if (note.InterruptType == DXGK_INTERRUPT_DMA_COMPLETED)
                completions++;
        std::printf("submission: after %d frame(s): DMA_COMPLETED reports %u, last completed fence %u, "
                    "DPC notifications %u, QueryCurrentFence %u\n",
                    frames, completions, simdxgk::LastCompletedFence(index), simdxgk::NotifyDpcCount(index),
                    simdxgk::QueryCurrentFence(index));
        // What the engine ran from the ring and, through the indirect call,
        // from the DMA buffer; and the allocation word it wrote.
        simhw::CommandEngine *engine = simhw::CommandEngine::Of(*hw);
        if (engine) {
            unsigned fromRing = 0, fromBuffer = 0;
            for (const simhw::ExecutedPacket &packet : engine->ExecutedPackets()) {
                if (packet.source == simhw::PacketSource::Ring)
                    fromRing++;
                else if (packet.source == simhw::PacketSource::Indirect)
                    fromBuffer++;
            }
            std::printf("submission: engine ran %u ring packet(s) (%zu indirect call(s)) and %u from the DMA "
                        "buffer; allocation word 0x%08x\n",
                        fromRing, engine->Executed(simhw::PacketKind::Indirect).size(), fromBuffer,
                        LocalDword(hw, kTarget));
        }
        std::printf("submission: engine faults %zu\n", engine ? engine->Faults().size() : 0);
        simdxgk::DestroyContext(index, context);
    }
    if (device)
        simdxgk::DestroyDevice(index, device);
    simdxgk::StopAdapter(index);
    simdxgk::RemoveAdapter(index);
}
