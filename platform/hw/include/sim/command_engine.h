#pragma once
// The command engine of the simulated adapter.
//
// It takes work two ways, as the hardware does:
//  - the command port (register window 0x10000, 2 KB): every dword written
//    there enters the port FIFO in write order; the engine executes complete
//    packets from it. Register 0x48D1C bits 24-31 report the used FIFO
//    entries / 4.
//  - the ring: started either by the ring-start packet through the port
//    (the ring header then gives the read and write offsets and the size) or
//    by the family-14 ring registers (0x30048 read offset, 0x3004C write
//    offset, 0x30050 size, 0x30054 GPU base | 3). Moving the write offset
//    (register 0x3004C, or a register write of engine register 0xC8) makes
//    the engine walk the ring from its read offset: offsets 0-63 are the
//    ring header, a packet never spans the end, a skip that reaches the end
//    or a read offset at the end wraps to 64. Family 14 sees the read offset
//    in 0x30048; other families only through the memory writes of the
//    stream itself.
//
// Engine registers (the targets of register-write packets, byte address
// block * 1024 + index * 4) appear in the register window at 0x30000 +
// address. Engine register 0x90 is the control word: bit 24 enables the
// command interrupt (primary status bit 11, raised by every close-submission
// word 0x34000002), bit 25 the fence-register interrupt (secondary status
// bit 10, raised by every write of engine register 0xB0). Register 0x3009C
// counts the packets executed.
//
// GPU addresses (indirect calls, memory writes, copies, the ring) resolve a
// page at a time through the translator a test or the GART block installs
// with SetTranslator (the aperture; it may serve one page per call), then
// local video memory at its GPU base (0 unless set), then the simulated
// physical address space (sim/bus.h).
//
// The copy engine (0x30000004 | bytes << 4, source, destination) takes an
// address with bit 31 set as a system-memory physical address (frame << 12
// | 0x80000000, the low 31 bits the physical address). The 2D engine fills
// (colour in engine register 0x6810) and copies rectangles of 32-bit
// (formats 80, 81, 88) and 16-bit (format 82) surfaces, linear or tiled (bit 24 of
// the surface word: 16 KB tiles, 64 rows of 256 bytes, in the fixed element
// interleave of each element size); engine_2d.cpp.
//
// The 3D engine draws at every draw packet with the engine registers the
// stream wrote (sim/engine_3d.h); the video engine runs its units at their
// start words (sim/video_engine.h).
//
// Recovery: a test can make the engine hang at the next DMA buffer the ring
// calls (it stops consuming there: no fence, no fault). The reset pulse on
// register 0x8524 (0x01008020, 0x01008000, 0) clears the hang, the port and
// the ring state, as the hardware reset does; engine_recovery.cpp.
//
// The engine runs in lockstep with the virtual clock: each tick lets it
// execute DwordsPerTick dwords. A test can hold it (work stays pending),
// release it, run it to idle, and read every packet it executed. A packet
// it cannot decode, an address it cannot resolve or a packet that breaks
// the ring's rules is a fault: it is recorded and stops the engine, as a
// hung GPU would, so the test sees it.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/adapter.h"
#include "sim/engine_3d.h"
#include "sim/export.h"
#include "sim/register_file.h"
#include "sim/video_engine.h"

namespace simhw
{

// Register-window offsets the engine gives behaviour.
inline constexpr uint32_t kCommandPortOffset = 0x10000;
inline constexpr uint32_t kCommandPortSize = 0x800;
inline constexpr uint32_t kPortStatusRegister = 0x48D1C;
inline constexpr uint32_t kEngineRegisterWindow = 0x30000; // engine register r at 0x30000 + r
inline constexpr uint32_t kEngineRegisterSpan = 0x8000;
inline constexpr uint32_t kRingReadRegister = 0x30048;
inline constexpr uint32_t kRingWriteRegister = 0x3004C;
inline constexpr uint32_t kRingSizeRegister = 0x30050;
inline constexpr uint32_t kRingBaseRegister = 0x30054;
inline constexpr uint32_t kEngineProgressRegister = 0x3009C;
inline constexpr uint32_t kRingHeaderBytes = 64;
inline constexpr uint32_t kEngineResetRegister = 0x8524;
inline constexpr uint32_t kEngineResetAssert = 0x01008020;

// Engine registers (byte addresses in the engine's space).
inline constexpr uint32_t kEngineControl = 0x90;
inline constexpr uint32_t kEngineFenceRegister = 0xB0;
inline constexpr uint32_t kEngineRingWrite = 0xC8;
inline constexpr uint32_t kControlCommandInterrupt = 1u << 24;
inline constexpr uint32_t kControlFenceInterrupt = 1u << 25;

// Status bits the engine raises.
inline constexpr uint32_t kCommandDoneStatus = 1u << 11;   // primary
inline constexpr uint32_t kFenceRegisterStatus = 1u << 10; // secondary

// ---------------------------------------------------------------------------
// The packet vocabulary as the engine decodes it.

enum class PacketKind : uint8_t {
    Null,          // 0x00000000
    Skip,          // 0x00400000 | (n - 1): n dwords not executed
    Indirect,      // 0x20000000 | (dwords - 1) << 2, GPU address
    RingStart,     // 0x2C000000, ring GPU address, 0, 0 (port only)
    RegisterWrite, // 0x24/0x25 forms, see DecodePacket
    StateAddress,  // 0x28/0x29/0x4C/0x4D headers, one address
    Copy,          // (bytes | 0x3000000) << 4 (| 4: a side in system memory), source, destination
    Bracket,       // 0x34000000 open fence section, 0x34000002 close submission
    Flush,         // 0x18000080, 0x18000100, 0x18040000
    MemoryWrite,   // 0x4200D801 / 0x43000001 | code << 10 (bit 15 may be set), address, value low, high
    SyncToken,     // 0x44000000 | id << 17 | phase << 16 | counter
    StateWord,     // 0x54xxxxxx, 0x43205800: one dword
    Unit,          // 0x55xxxxxx, one value (unit flush blocks)
    Blit,          // 2D commands with their operands
    EngineFence,   // 0x43000000 | code << 10, flags, value, 0: between the engine's units; flags bit 5: wait
    InlineData,    // 0x41440000 | (n - 1), GPU address, n dwords written there
    Report,        // 0x51xxxxxx, GPU address: a 64-bit counter and the ready word (16 bytes)
    Range,         // 0x56xxxxxx, base, mask: a cache range invalidate
    Draw,          // 0x08000001 | class << 22 | edge << 5 | format << 2 | flat << 1, start, count, instances
    CounterWrite,  // 0x4D012800 and the counter samples, GPU address: the counter value a test sets (64 bits)
    CounterSelect, // 0x4800A800, 0x4810A800: the counter the next writes report
    DisplayWrite,  // 0x61RR0001, value: display register 0x8000 + RR * 4
    FlipWait,      // 0x18000004 / 0x18000008: hold until IGA1 / IGA2 latched its start address
    ClearDraw,     // 0xD4401001: one clear draw over the clear rectangle with the clear state; no operand
    // (0x320 | k) << 19, v: the video engine's wait until sync register k
    // holds v; recorded, it never blocks (sim/video_engine.h).
    SyncWait,
    // 0x51 with bits 20-23 = 8-15, 0: predicated (conditional) rendering on
    // (8, 10) or off (12, 14), bit 20 the hint; no memory is written. While
    // it is on, a draw (or clear draw) is skipped when the occlusion query
    // its bits 0-9 name counted nothing in its last begin/end pair (reports
    // with bits 21-22 = 1, then 3, and that number in bits 0-9); a query
    // without an ended pair draws.
    Predication,
    // The stream-output unit's words (sim/engine_3d.h, Engine3D::StreamOutWord):
    // 0x51008000, 0x51408000, 0x51C08000, 0x5107AC00 + 4s, 0x5102AC00 + 4s,
    // 0x51472C00 and the register store 0x4D01rrrr, one operand each.
    StreamOut,
    // The debug channel's analyser words {0x48 or 0x49 header, data} and
    // its longest trigger word {0x57 header, three words}: recorded.
    Debug,
};

SIM_API const char *PacketKindName(PacketKind kind);

struct PacketInfo {
    PacketKind kind = PacketKind::Null;
    uint32_t dwords = 1;    // header included
    uint32_t countWord = 0; // non-zero: this dword's low 16 bits count the data dwords that follow it
};

// Decodes a header. Returns false for a word that is no packet header.
// Register writes: bits 23-16 count - 1, bits 14-2 the first register's byte
// address, bit 15 clear; bit 0 set: a (value, mask) pair per register;
// bit 1 set: count - 1 is bits 20-16 only, bits 23-21 are flags.
SIM_API bool DecodePacket(uint32_t header, PacketInfo *info);
// For a packet with a count word: its length from that word (false when the
// word is no count word). Packets without one keep their length.
SIM_API bool PacketDwordsFromCount(PacketInfo *info, uint32_t countWord);

enum class PacketSource : uint8_t { Port, Ring, Indirect };

struct ExecutedPacket {
    uint64_t time = 0;
    PacketSource source = PacketSource::Ring;
    uint32_t where = 0; // ring byte offset, GPU address of the dword, or port sequence number
    PacketKind kind = PacketKind::Null;
    std::vector<uint32_t> words; // the header and its operands
    uint32_t header() const { return words.empty() ? 0 : words[0]; }
};

struct EngineFault {
    uint64_t time = 0;
    PacketSource source = PacketSource::Ring;
    uint32_t where = 0;
    uint32_t header = 0;
    std::string reason;
    // The engine abandoned the rest of the DMA buffer and went on with the
    // ring's next packet (a program word the shader unit cannot run).
    bool abandoned = false;
};

// Translates [gpu, gpu + bytes) to host memory, or null when it does not own
// the range.
using GpuTranslator = std::function<uint8_t *(uint64_t gpu, uint32_t bytes)>;

// Bytes from a 2D surface's base that the 2D engine touches for the
// rectangle (position, size) on the surface word: the end of the last element
// it writes or reads (for a tiled surface, of that element's tile). 0 for an
// empty rectangle or a surface the engine has no form for.
SIM_API uint64_t Surface2DExtent(uint32_t surfaceWord, uint32_t position, uint32_t size);

class SIM_API CommandEngine : public Block
{
  public:
    // The adapter's engine, attached on first use.
    static CommandEngine &AttachTo(Adapter &adapter);
    // Null when none is attached.
    static CommandEngine *Of(Adapter &adapter);

    ~CommandEngine() override;

    // The PCI device ID of the adapter the engine belongs to (0: none).
    uint16_t DeviceId() const { return adapter_ ? adapter_->Config().deviceId : 0; }

    // Held: nothing executes; port dwords and ring work stay pending.
    void Hold() { held_ = true; }
    void Release() { held_ = false; }
    bool Held() const { return held_; }
    // Executes what is pending now without spending virtual time (unless held
    // or stopped by a fault). Returns true when idle afterwards, false when
    // work is left or a fault stopped the engine.
    bool RunUntilIdle();
    bool Idle() const;
    void SetDwordsPerTick(uint32_t dwords) { dwordsPerTick_ = dwords ? dwords : 1; }

    // Address resolution.
    void SetTranslator(GpuTranslator translator) { translator_ = std::move(translator); }
    void SetLocalBase(uint64_t gpu) { localBase_ = gpu; }
    // Host bytes behind [gpu, gpu + bytes) when one of the three owns them whole.
    uint8_t *Resolve(uint64_t gpu, uint32_t bytes);
    // Transfers of any length, a page at a time (the aperture maps each page
    // on its own); false at the first page nothing backs.
    bool ReadGpu(uint64_t gpu, void *data, uint32_t bytes);
    bool WriteGpu(uint64_t gpu, const void *data, uint32_t bytes);
    // Called with every range ReadGpu reads (the differential fuzz targets
    // learn what a buffer read); none by default.
    void WatchReads(std::function<void(uint64_t gpu, uint32_t bytes)> watch) { readWatch_ = std::move(watch); }

    // What ran.
    const std::vector<ExecutedPacket> &ExecutedPackets() const { return executed_; }
    // The executed packets of one kind, in order.
    std::vector<ExecutedPacket> Executed(PacketKind kind) const;
    // Where the bytes at a copy-engine address came from: the source of the
    // last executed copy whose destination it was, else the address itself
    // (the program a kernel copy stands for).
    uint32_t CopiedFrom(uint32_t address) const;
    // The values written to one register by executed one-register packets
    // of either write form, each traced through CopiedFrom, in order; the
    // zeros that clear it left out.
    std::vector<uint32_t> WrittenThroughCopies(uint32_t block, uint32_t reg) const;
    const std::vector<EngineFault> &Faults() const { return faults_; }
    void ClearLog() { executed_.clear(); }
    void SetLogging(bool on) { logging_ = on; }
    // Forgets faults and runs again (after a test provoked one).
    void ClearFaults();
    // Faults of every engine, live or gone, not cleared since the last
    // ForgetFaults: a test fixture checks it is 0 when a test ends.
    static size_t OutstandingFaults();
    static void ForgetFaults();

    // Engine fences: the value each engine code was last told to signal, by
    // the four-dword fence form (code in header bits 10-14) or, on the
    // register ring, the one-word form 0x44000000 | code << 17 | value (bit
    // 16 clear; 16-bit values). Waits of either form are recorded; in-order
    // execution has always passed the fence a wait names. 0 before any fence.
    uint32_t EngineFence(uint32_t code) const { return code < kEngineCodes ? engineFences_[code] : 0; }
    // {code, value} of every wait executed, in order.
    const std::vector<std::pair<uint32_t, uint32_t>> &EngineWaits() const { return engineWaits_; }
    static constexpr uint32_t kEngineCodes = 32;

    // Ring state as the engine sees it.
    bool RingRunning() const { return ringRunning_; }
    uint64_t RingGpuBase() const { return ringBase_; }
    uint32_t RingSize() const { return ringSize_; }
    uint32_t ReadOffset() const { return readOffset_; }
    uint32_t WriteOffset() const { return writeOffset_; }
    size_t PortPending() const { return port_.size(); }
    uint32_t EngineRegister(uint32_t address) const;

    // Reports: a time stamp (counter 0, source 22) counts the engine PLL's
    // cycles (sim/power.h) while it runs, else the virtual clock; an
    // occlusion count (counter 11, or 1 on family 14, source 22) and the
    // counter write are the values a test sets; any other report the
    // engine's progress count. The ready word lands after the value. The
    // occlusion count also advances by one for each pixel of an
    // application's draw that passes the alpha and depth tests.
    void SetOcclusionCount(uint64_t count) { occlusionCount_ = count; }
    void CountOcclusionSample() { ++occlusionCount_; }
    void SetCounterValue(uint64_t value) { counterValue_ = value; }
    // The select words executed, in order.
    const std::vector<uint32_t> &CounterSelects() const { return counterSelects_; }

    // The 3D engine that executes draw packets (engine_3d.cpp).
    Engine3D &ThreeD() { return threeD_; }
    // The video engine the start words run (video_engine.cpp).
    VideoEngine &Video() { return video_; }

    // Hang and reset (engine_recovery.cpp).
    void HangAtNextDmaBuffer() { hangArmed_ = true; }
    bool Hung() const { return hung_; }
    unsigned ResetPulses() const { return resetPulses_; }
    // Draws that hung the engine by going past its work bound.
    unsigned Overruns() const { return overruns_; }

    void Attach(Adapter &adapter) override;
    void Step(uint64_t now) override;

  private:
    CommandEngine() = default;
    class PortHandler;
    friend class PortHandler;

    void PortWrite(uint32_t value);
    void Run(uint64_t budget);
    bool RunPort(uint64_t *budget);
    bool RunRing(uint64_t *budget);
    // Executes one packet; 'words' holds it whole. Returns false on a fault.
    bool Execute(PacketSource source, uint32_t where, const uint32_t *words, const PacketInfo &info,
                 int depth);
    // Runs an indirect buffer from dword 'first'; a flip wait that holds in
    // a buffer the ring called parks the rest of it until the IGA latched.
    bool RunIndirect(uint64_t gpu, uint32_t dwords, int depth, uint32_t first = 0);
    // A flip wait on the IGA still holds: its start address waits for a
    // vertical blank that is running.
    bool FlipWaitHolds(uint32_t iga) const;
    // Resumes a parked buffer once its wait is over; false while it holds.
    bool ResumeParked();
    // 'written': the bits the write sets (a masked write's mask).
    void WriteEngineRegister(uint32_t address, uint32_t value, uint32_t written = ~0u);
    void StartRingFromHeader(uint64_t gpu);
    void StartRingFromRegisters();
    void SetReadOffset(uint32_t offset);
    void Fault(PacketSource source, uint32_t where, uint32_t header, const std::string &reason);
    // The copy engine and the 2D engine (engine_2d.cpp).
    bool ExecuteCopy(PacketSource source, uint32_t where, const uint32_t *words);
    bool ExecuteBlit(PacketSource source, uint32_t where, const uint32_t *words);
    // The 2D commands over the surface registers (engine_2d.cpp).
    bool ExecuteRegisterBlit(PacketSource source, uint32_t where, const uint32_t *words, uint32_t dwords);
    bool ExecuteColourExpansion(PacketSource source, uint32_t where, const uint32_t *words, uint32_t dwords);
    // The text-composition command on 1-bit surfaces (engine_2d.cpp).
    bool ExecuteCompose(PacketSource source, uint32_t where, const uint32_t *words);
    // The rotated copy from a linear block (engine_2d_rotate.cpp).
    bool ExecuteRotatedCopy(PacketSource source, uint32_t where, const uint32_t *words);
    bool ExecuteReport(PacketSource source, uint32_t where, const uint32_t *words);
    // A 2D operation's elements against the buffer's work bound: past it
    // the engine is still busy when the kernel's timeout comes, and hangs.
    bool Charge2D(uint64_t elements);
    // Passes a charge's answer on; past the bound (false) the engine hangs.
    bool WithinBound(bool withinBound);
    // The display-register write and the flip wait of a present (engine_2d_present.cpp).
    bool ExecuteDisplayWrite(const uint32_t *words);
    // Reading and writing through a copy-engine address (bit 31: system memory).
    bool CopyRead(uint32_t address, bool system, void *data, uint32_t bytes);
    bool CopyWrite(uint32_t address, bool system, const void *data, uint32_t bytes);
    // The reset register's behaviour (engine_recovery.cpp).
    void AttachReset();
    void ResetPulse();
    void Record(PacketSource source, uint32_t where, PacketKind kind, const uint32_t *words, uint32_t count);

    Adapter *adapter_ = nullptr;
    std::unique_ptr<PortHandler> portHandler_;
    GpuTranslator translator_;
    uint64_t localBase_ = 0;
    bool held_ = false, stopped_ = false, logging_ = true, running_ = false;
    uint32_t dwordsPerTick_ = 64;
    uint64_t lastStep_ = 0;
    std::deque<uint32_t> port_;
    uint32_t portSequence_ = 0;
    bool ringRunning_ = false;
    bool portRing_ = false; // started through the port: engine register 0xC8 moves the write offset
    uint64_t ringBase_ = 0;
    uint32_t ringSize_ = 0, readOffset_ = 0, writeOffset_ = 0;
    uint32_t progress_ = 0;
    std::vector<ExecutedPacket> executed_;
    std::vector<EngineFault> faults_;
    uint32_t engineFences_[kEngineCodes] = {};
    std::vector<std::pair<uint32_t, uint32_t>> engineWaits_;
    bool hangArmed_ = false, hung_ = false;
    bool abandoning_ = false; // unwinding a faulted buffer to the ring
    // The flip wait that holds the engine (-1: none), and the rest of the
    // indirect buffer it parked.
    int waitIga_ = -1;
    struct Parked {
        bool active = false;
        uint64_t gpu = 0;
        uint32_t dwords = 0, next = 0;
        int depth = 0;
    } parked_;
    unsigned resetPulses_ = 0, overruns_ = 0;
    Engine3D threeD_{*this};
    VideoEngine video_{*this};
    // While a 2D packet runs its writes make the bytes real: the fast-clear
    // marks of the units they write are dropped.
    bool twoDimensionalWrites_ = false;
    std::function<void(uint64_t, uint32_t)> readWatch_;
    uint64_t occlusionCount_ = 0, counterValue_ = 0;
    // The predicate: per query number the occlusion count at its begin
    // report and what its last begin/end pair counted.
    std::array<uint64_t, 1024> occlusionBegin_{}, occlusionPassed_{};
    std::array<bool, 1024> occlusionEnded_{};
    bool predicating_ = false, predicatedOff_ = false;
    std::vector<uint32_t> counterSelects_;
};

} // namespace simhw
