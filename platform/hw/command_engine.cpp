// The command engine block of the simulated adapter: the port FIFO, the ring
// walk, indirect calls, and the effects of the packets it executes.
#include "sim/command_engine.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "engine_2d_forms.h"
#include "page_copy.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/power.h"

namespace simhw
{
namespace
{

// Maps each attached adapter to its engine. The pointers do not own: Attach adds an entry and the
// destructor removes it. The map itself sits on the heap and is not deleted, so an engine
// destroyed during static teardown still finds it intact.
std::map<Adapter *, CommandEngine *> &Engines()
{
    static auto *engines = new std::map<Adapter *, CommandEngine *>;
    return *engines;
}

// One fault count for the whole process, shared by the engines of every adapter. Fault raises it,
// ClearFaults takes one engine's share back, and ForgetFaults sets it to zero.
size_t &Outstanding()
{
    static size_t count = 0;
    return count;
}

constexpr int kMaxCallDepth = 2;          // ring -> DMA buffer -> state block
// Caps what Step asks for after a long jump of the clock. RunUntilIdle passes its own limit and is
// not bound by this one.
constexpr uint64_t kMaxBudget = 1u << 22; // dwords one step may execute

// The text takes ten characters and a terminator, so the buffer of 16 holds any 32-bit value.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

} // namespace

// The command port: every dword written anywhere in it enters the FIFO.
class CommandEngine::PortHandler : public RangeHandler
{
  public:
    explicit PortHandler(CommandEngine &engine) : engine_(engine) {}
    uint32_t ReadRange(uint32_t, int) override { return 0; }
    void WriteRange(uint32_t offset, uint32_t value, int width) override
    {
        // The offset counts for alignment alone. An aligned dword joins the end of the FIFO
        // wherever in the port it lands, so the order of the writes, not their addresses, forms
        // the packets.
        if (width == 4 && (offset & 3) == 0)
            engine_.PortWrite(value);
        else
            engine_.Fault(PacketSource::Port, offset, value, "port write that is not an aligned dword");
    }

  private:
    CommandEngine &engine_;
};

// Calling this again for the same adapter returns the engine it already has. A new engine passes
// to the adapter as a unique_ptr, so callers hold a reference they must not delete and must not
// keep past the adapter's block.
CommandEngine &CommandEngine::AttachTo(Adapter &adapter)
{
    if (CommandEngine *engine = Of(adapter))
        return *engine;
    auto *engine = new CommandEngine;
    adapter.AddBlock(std::unique_ptr<Block>(engine));
    return *engine;
}

// Null means that no engine is registered for the adapter, either because none was attached or
// because it has been destroyed.
CommandEngine *CommandEngine::Of(Adapter &adapter)
{
    auto it = Engines().find(&adapter);
    return it == Engines().end() ? nullptr : it->second;
}

// An engine that was not attached has nothing to undo. Otherwise the hooks set in Attach capture
// this object and the claimed range points at its handler, so both must go before the members do.
// The adapter's register file therefore has to outlive the engine.
CommandEngine::~CommandEngine()
{
    if (!adapter_)
        return;
    Engines().erase(adapter_);
    RegisterFile &r = adapter_->Registers();
    r.Release(portHandler_.get());
    for (uint32_t offset : {kPortStatusRegister, kRingReadRegister, kRingWriteRegister, kRingBaseRegister,
                            kEngineResetRegister})
        r.ClearBehaviour(offset);
}

void CommandEngine::Attach(Adapter &adapter)
{
    adapter_ = &adapter;
    Engines()[&adapter] = this;
    // Starting from the present time keeps the first Step from charging the engine for the time
    // before it was attached.
    lastStep_ = sim::ClockNow();
    portHandler_ = std::make_unique<PortHandler>(*this);
    RegisterFile &r = adapter.Registers();
    r.Claim(kCommandPortOffset, kCommandPortSize, portHandler_.get());
    // The top byte reports how full the FIFO is, in units of four dwords rounded up and held at
    // 255; the low 24 bits come from the stored value. Five waiting dwords give (5 + 3) / 4 = 2,
    // so the top byte reads 0x02.
    r.SetReadHook(kPortStatusRegister, [this](uint32_t, uint32_t stored) {
        uint64_t entries = (port_.size() + 3) / 4;
        return (stored & 0x00FFFFFF) | static_cast<uint32_t>(entries > 0xFF ? 0xFF : entries) << 24;
    });
    r.SetWriteHook(kRingReadRegister, [this](RegisterWrite &w) { readOffset_ = w.next; });
    r.SetWriteHook(kRingWriteRegister, [this](RegisterWrite &w) { writeOffset_ = w.next; });
    // StartRingFromRegisters reads the base back from the register file, so the new value has to
    // be stored before the call.
    r.SetWriteHook(kRingBaseRegister, [this](RegisterWrite &w) {
        adapter_->Registers().Poke(w.offset, w.next);
        StartRingFromRegisters();
    });
    AttachReset();
    // The 2D plane mask comes out of reset with every bit written.
    r.Poke(kEngineRegisterWindow + 0x6804, 0xFFFFFFFF);
}

// Reads as 0 before the engine is attached and for addresses past the engine's register span, so
// callers need no check of their own.
uint32_t CommandEngine::EngineRegister(uint32_t address) const
{
    return adapter_ && address < kEngineRegisterSpan
               ? adapter_->Registers().Peek(kEngineRegisterWindow + address)
               : 0;
}

// Tries three places in order: the installed translator, then the adapter's video memory from
// localBase_ up, then host physical memory with the address unchanged. A translator that returns
// null does not end the search, so an address it does not know can still resolve further down.
uint8_t *CommandEngine::Resolve(uint64_t gpu, uint32_t bytes)
{
    if (translator_) {
        if (uint8_t *host = translator_(gpu, bytes))
            return host;
    }
    if (adapter_ && gpu >= localBase_) {
        uint64_t offset = gpu - localBase_;
        // The offset is checked first so that the subtraction cannot wrap. Comparing offset +
        // bytes with the size instead could overflow for a very high address.
        if (offset <= adapter_->VideoMemorySize() && bytes <= adapter_->VideoMemorySize() - offset)
            return adapter_->VideoMemory() + offset;
    }
    return sim::bus::HostFromPhysical(gpu, bytes);
}

// The watch hears of every read before it is tried, so it also sees reads that then fail. Resolve
// goes along as a callback instead of one host pointer for the whole range.
bool CommandEngine::ReadGpu(uint64_t gpu, void *data, uint32_t bytes)
{
    if (readWatch_)
        readWatch_(gpu, bytes);
    return detail::ReadByPages(gpu, data, bytes, [this](uint64_t g, uint32_t n) { return Resolve(g, n); });
}

// Execute raises twoDimensionalWrites_ around copies and plain or rotated blits. While it is up,
// the 3D unit forgets its clear units for the range before the new data lands there; other writes
// leave them alone.
bool CommandEngine::WriteGpu(uint64_t gpu, const void *data, uint32_t bytes)
{
    if (twoDimensionalWrites_)
        threeD_.ForgetClearUnits(gpu, bytes);
    return detail::WriteByPages(gpu, data, bytes, [this](uint64_t g, uint32_t n) { return Resolve(g, n); });
}

namespace
{

// The source of the last copy to 'address' among the first 'end' packets.
uint32_t CopiedBefore(const std::vector<ExecutedPacket> &packets, size_t end, uint32_t address)
{
    // Walks backwards so that the newest copy wins. Word 2 of a copy is matched as the destination
    // and word 1 is returned as the source; an address that no copy wrote comes back unchanged.
    while (end-- > 0) {
        const ExecutedPacket &p = packets[end];
        if (p.kind == PacketKind::Copy && p.words.size() >= 3 && p.words[2] == address)
            return p.words[1];
    }
    return address;
}

} // namespace

// Looks through the recorded packets, so copies executed while logging was off are not found.
uint32_t CommandEngine::CopiedFrom(uint32_t address) const
{
    return CopiedBefore(executed_, executed_.size(), address);
}

std::vector<uint32_t> CommandEngine::WrittenThroughCopies(uint32_t block, uint32_t reg) const
{
    std::vector<uint32_t> out;
    // Builds the register address as it stands in a packet header: the block in bits 10-14 and the
    // register in bits 2-9. Block 7 with register 4 gives 0x1C00 | 0x10 = 0x1C10.
    const uint32_t target = (block & 0x1F) << 10 | (reg & 0xFF) << 2;
    for (size_t i = 0; i < executed_.size(); i++) {
        const ExecutedPacket &p = executed_[i];
        const uint32_t header = p.words.empty() ? 0 : p.words[0];
        // Accepts writes of a single register: two words, top byte 0x24 or 0x25, and bits 16-23
        // clear, since the mask covers them and the target has none set. A written value of 0 is
        // passed over.
        if (p.kind != PacketKind::RegisterWrite || p.words.size() != 2 || (header & 0x00FF7FFC) != target ||
            ((header >> 24) != 0x24 && (header >> 24) != 0x25) || p.words[1] == 0)
            continue;
        // The search stops at packet i, so a later copy to the same address cannot change what
        // this write is traced to.
        out.push_back(CopiedBefore(executed_, i, p.words[1]));
    }
    return out;
}

std::vector<ExecutedPacket> CommandEngine::Executed(PacketKind kind) const
{
    std::vector<ExecutedPacket> out;
    for (const ExecutedPacket &p : executed_)
        if (p.kind == kind)
            out.push_back(p);
    return out;
}

size_t CommandEngine::OutstandingFaults()
{
    return Outstanding();
}

void CommandEngine::ForgetFaults()
{
    Outstanding() = 0;
}

// The shared count can be lower than this engine's own list, because ForgetFaults zeroes it
// without touching the lists. Taking the smaller of the two keeps the unsigned count from
// wrapping: 3 faults here with 1 outstanding leaves 0. Clearing lets a stopped engine run again
// but does not end a hang.
void CommandEngine::ClearFaults()
{
    Outstanding() -= faults_.size() < Outstanding() ? faults_.size() : Outstanding();
    faults_.clear();
    stopped_ = false;
}

// Says whether work is pending, not whether the engine can do it; stopped and hung are left to the
// caller. An incomplete packet in the FIFO counts as pending.
bool CommandEngine::Idle() const
{
    return port_.empty() && (!ringRunning_ || readOffset_ == writeOffset_) && waitIga_ < 0 && !parked_.active;
}

// Queues the dword and nothing more. Packets execute later, from Step or RunUntilIdle.
void CommandEngine::PortWrite(uint32_t value)
{
    port_.push_back(value);
}

void CommandEngine::Step(uint64_t now)
{
    // A clock that has not moved forward counts as no time. The stamp below moves even while the
    // engine is held, stopped or hung, so that time is not made up in a burst afterwards.
    uint64_t elapsed = now > lastStep_ ? now - lastStep_ : 0;
    lastStep_ = now;
    if (held_ || stopped_ || hung_ || !elapsed)
        return;
    uint64_t budget = elapsed * dwordsPerTick_;
    Run(budget < kMaxBudget ? budget : kMaxBudget);
}

// Runs with no practical budget, yet can return false without a fault: when a flip wait still
// holds, when a packet is incomplete, or when the engine is held with work left.
bool CommandEngine::RunUntilIdle()
{
    if (!held_ && !stopped_)
        Run(UINT64_MAX);
    return !stopped_ && !hung_ && Idle();
}

void CommandEngine::Run(uint64_t budget)
{
    // The interrupt sink runs the driver inline, and its register accesses
    // advance the clock: the engine must not re-enter itself from there.
    if (running_)
        return;
    running_ = true;
    // The budget is checked between packets and a packet is not split, so the last one may cost
    // more than was left. Dwords inside an indirect buffer are not charged; the calling packet
    // alone is.
    while (budget && !held_ && !stopped_ && !hung_) {
        // A pending flip wait holds back the port as well as the ring, since both come after this
        // check.
        if (!ResumeParked())
            break;
        // The port goes first: the ring gets a turn when the FIFO holds no whole packet.
        if (RunPort(&budget))
            continue;
        // RunPort returns false both for an incomplete packet and for a fault. The stopped flag
        // tells them apart, so the ring does not run on after a port fault.
        if (stopped_ || !RunRing(&budget))
            break;
    }
    running_ = false;
}

// One packet from the port FIFO, when it is there whole.
bool CommandEngine::RunPort(uint64_t *budget)
{
    if (port_.empty())
        return false;
    PacketInfo info;
    // Port packets have no address, so logs and faults name them by the number of dwords consumed
    // from the FIFO before them.
    uint32_t where = portSequence_;
    if (!DecodePacket(port_.front(), &info)) {
        Fault(PacketSource::Port, where, port_.front(), "unknown packet");
        return false;
    }
    if (info.countWord) {
        // countWord is an index, so a count word at index 2 needs three dwords in the FIFO before
        // it can be read. Nothing is removed until the whole packet is there, and the next call
        // decodes it afresh.
        if (port_.size() <= info.countWord)
            return false; // the count word has not been written yet
        if (!PacketDwordsFromCount(&info, port_[info.countWord])) {
            Fault(PacketSource::Port, where, port_.front(), "malformed count word");
            return false;
        }
    }
    if (port_.size() < info.dwords)
        return false; // the rest has not been written yet
    // The packet is copied out and removed before it executes. Executing it can raise an interrupt
    // whose handler writes to the port, which would disturb words still held in the FIFO.
    std::vector<uint32_t> words(port_.begin(), port_.begin() + info.dwords);
    port_.erase(port_.begin(), port_.begin() + info.dwords);
    portSequence_ += info.dwords;
    *budget -= info.dwords < *budget ? info.dwords : *budget;
    return Execute(PacketSource::Port, where, words.data(), info, 0);
}

// One packet from the ring; false when there is nothing to do.
bool CommandEngine::RunRing(uint64_t *budget)
{
    if (!ringRunning_ || readOffset_ == writeOffset_)
        return false;
    // Wrapping goes to the first byte after the ring header, not to 0. The offsets are then
    // compared again, because the wrapped read offset may have caught up with the writer.
    if (readOffset_ >= ringSize_)
        SetReadOffset(kRingHeaderBytes);
    if (readOffset_ == writeOffset_)
        return false;
    uint32_t at = readOffset_;
    if (at < kRingHeaderBytes || (at & 3)) {
        Fault(PacketSource::Ring, at, 0, "read offset " + Hex(at) + " is not a packet offset");
        return false;
    }
    // Dwords announced from here: to the write offset, or to the end when
    // the writer has wrapped.
    bool wrapped = writeOffset_ < at;
    // With a ring of 0x10000 bytes and a read offset of 0xFF00, a write offset of 0x40 has wrapped
    // and leaves 0x100 bytes to the end. A write offset of 0xFF80 has not, and leaves 0x80.
    uint32_t available = (wrapped ? ringSize_ : writeOffset_) - at;
    uint32_t header = 0;
    if (!ReadGpu(ringBase_ + at, &header, 4)) {
        Fault(PacketSource::Ring, at, 0,
              "ring at " + Hex(static_cast<uint32_t>(ringBase_ + at)) + " unmapped");
        return false;
    }
    PacketInfo info;
    if (!DecodePacket(header, &info)) {
        Fault(PacketSource::Ring, at, header, "unknown packet");
        return false;
    }
    if (info.kind == PacketKind::RingStart) {
        Fault(PacketSource::Ring, at, header, "ring start inside the ring");
        return false;
    }
    if (info.countWord) {
        uint32_t count = 0;
        // Reaching word countWord takes countWord + 1 dwords, so index 2 needs 12 bytes announced.
        // The 64-bit product keeps the comparison exact.
        if (4ull * (info.countWord + 1) > available)
            return false; // the count word has not been announced yet
        if (!ReadGpu(ringBase_ + at + 4 * info.countWord, &count, 4) ||
            !PacketDwordsFromCount(&info, count)) {
            Fault(PacketSource::Ring, at, header, "malformed count word");
            return false;
        }
    }
    uint64_t bytes = static_cast<uint64_t>(info.dwords) * 4;
    if (bytes > available) {
        // Waiting helps only if the writer can still announce the rest in one piece. Once it has
        // wrapped, or when the packet would pass the ring's end, no later write offset can
        // complete it.
        if (!wrapped && at + bytes <= ringSize_)
            return false; // the writer has not announced the whole packet yet
        Fault(PacketSource::Ring, at, header, "packet spans the end of the ring");
        return false;
    }
    // A skip executes nothing: do not read what it covers.
    const uint32_t toRead = info.kind == PacketKind::Skip ? 1 : info.dwords;
    std::vector<uint32_t> words(toRead);
    if (!ReadGpu(ringBase_ + at, words.data(), toRead * 4)) {
        Fault(PacketSource::Ring, at, header, "ring packet unmapped");
        return false;
    }
    // The read offset moves on before the packet executes. A packet that writes the ring registers
    // therefore has the last word, and after a hang or a parked buffer the ring already stands
    // past the packet that caused it.
    SetReadOffset(static_cast<uint32_t>(at + bytes));
    *budget -= info.dwords < *budget ? info.dwords : *budget;
    return Execute(PacketSource::Ring, at, words.data(), info, 0);
}

// Returns false while the engine must wait. Once the flip wait ends, the rest of a parked buffer
// runs before any new port or ring packet.
bool CommandEngine::ResumeParked()
{
    if (waitIga_ >= 0) {
        if (FlipWaitHolds(static_cast<uint32_t>(waitIga_)))
            return false;
        waitIga_ = -1;
    }
    if (!parked_.active)
        return true;
    // The copy is taken and the flag dropped first because RunIndirect may meet another flip wait
    // and fill parked_ again.
    const Parked p = parked_;
    parked_.active = false;
    RunIndirect(p.gpu, p.dwords, p.depth, p.next);
    // A resumed buffer has no calling packet above it in Execute to clear this flag, so it is
    // cleared here. A failed resume needs no report either: Run sees the stopped or hung flag on
    // its next pass.
    abandoning_ = false;
    return waitIga_ < 0;
}

// Runs the buffer from dword first: nonzero when a parked buffer resumes, so packets before the
// wait are not repeated. The whole buffer is read anew on each call. True means that it finished
// or parked, false that the caller must not go on as usual.
bool CommandEngine::RunIndirect(uint64_t gpu, uint32_t dwords, int depth, uint32_t first)
{
    std::vector<uint32_t> buffer(dwords);
    if (!ReadGpu(gpu, buffer.data(), dwords * 4)) {
        Fault(PacketSource::Indirect, static_cast<uint32_t>(gpu), 0,
              "indirect buffer of " + std::to_string(dwords) + " dwords unmapped");
        return false;
    }
    for (uint32_t i = first; i < dwords && !stopped_;) {
        const uint32_t where = static_cast<uint32_t>(gpu + i * 4);
        PacketInfo info;
        if (!DecodePacket(buffer[i], &info)) {
            Fault(PacketSource::Indirect, where, buffer[i], "unknown packet");
            return false;
        }
        // Unlike the port and the ring, a buffer cannot grow, so a missing word is a fault and not
        // a reason to wait. In a buffer of 10 dwords, a packet at 8 has 2 left, and a count word
        // at index 2 lies outside.
        if (info.countWord &&
            (info.countWord >= dwords - i || !PacketDwordsFromCount(&info, buffer[i + info.countWord]))) {
            Fault(PacketSource::Indirect, where, buffer[i], "malformed count word");
            return false;
        }
        if (info.dwords > dwords - i) {
            Fault(PacketSource::Indirect, where, buffer[i], "packet spans the end of the indirect buffer");
            return false;
        }
        if (info.kind == PacketKind::RingStart) {
            Fault(PacketSource::Indirect, where, buffer[i], "ring start in an indirect buffer");
            return false;
        }
        if (!Execute(PacketSource::Indirect, where, buffer.data() + i, info, depth))
            return false;
        i += info.dwords;
        // A wait in the last packet leaves nothing to park, but waitIga_ stays set. If the buffer
        // was called from one at depth 1 with packets left, that one parks after its call;
        // otherwise ResumeParked holds the engine by the wait alone.
        if (waitIga_ >= 0 && i < dwords) {
            // Only a buffer the ring called parks; a deeper one runs on.
            if (depth != 1) {
                waitIga_ = -1;
                continue;
            }
            parked_ = {true, gpu, dwords, i, depth};
            return true;
        }
    }
    return !stopped_;
}

// Carries out one complete packet. Depth is 0 for the port and the ring and one more for each
// indirect call. False tells the caller to stop its loop, for a fault, a hang or an abandoned
// buffer.
bool CommandEngine::Execute(PacketSource source, uint32_t where, const uint32_t *words,
                            const PacketInfo &info, int depth)
{
    const uint32_t header = words[0];
    // A buffer the ring calls, or a packet of the ring or the port itself,
    // starts the work count its draws take from.
    if (source != PacketSource::Indirect)
        threeD_.StartWork();
    // Recorded before it takes effect, so a packet that faults is in the log too. A skip keeps its
    // header alone, as that is all RunRing reads of it.
    Record(source, where, info.kind, words, info.kind == PacketKind::Skip ? 1 : info.dwords);
    progress_++;
    adapter_->Registers().Poke(kEngineProgressRegister, progress_);
    switch (info.kind) {
    case PacketKind::Indirect: {
        // A ring packet calls at depth 0 and its buffer at depth 1. A call from the second buffer,
        // at depth 2, is refused.
        if (depth >= kMaxCallDepth) {
            Fault(source, where, header, "indirect calls nested too deep");
            return false;
        }
        // A hung engine stops consuming at the DMA buffer the ring calls.
        if (hangArmed_ && source == PacketSource::Ring) {
            // The armed hang fires once. The buffer is not read, and the ring has already moved
            // past the call.
            hangArmed_ = false;
            hung_ = true;
            return true;
        }
        // Bits 2-22 hold the length less one, so a field of 0 means one dword and a field of 3
        // means four.
        uint32_t dwords = ((header >> 2) & 0x1FFFFF) + 1;
        if (RunIndirect(words[1], dwords, depth + 1))
            return true;
        // An abandoned buffer ends here; the ring goes on with its next packet.
        if (abandoning_ && source != PacketSource::Indirect) {
            // A nested call falls through and returns false instead, so the flag travels up until
            // it reaches the port or ring packet that began the chain.
            abandoning_ = false;
            return true;
        }
        return false;
    }
    case PacketKind::RingStart:
        StartRingFromHeader(words[1]);
        return !stopped_;
    case PacketKind::RegisterWrite: {
        const uint32_t first = header & 0x7FFC;
        const bool pairs = header & 1;
        // With bit 0 set, each register takes a value and a mask, otherwise just a value. Five
        // dwords thus write (5 - 1) / 2 = 2 registers in the first form and 4 in the second, at
        // consecutive addresses.
        const uint32_t count = (info.dwords - 1) / (pairs ? 2 : 1);
        for (uint32_t k = 0; k < count; k++) {
            uint32_t address = first + 4 * k;
            if (address >= kEngineRegisterSpan)
                break;
            uint32_t value = pairs ? words[1 + 2 * k] : words[1 + k];
            const uint32_t mask = pairs ? words[2 + 2 * k] : ~0u;
            // Bits outside the mask keep their old value. An old value of 0xFF00 with value 0x0012
            // and mask 0x00FF becomes 0xFF12.
            if (pairs)
                value = (EngineRegister(address) & ~mask) | (value & mask);
            WriteEngineRegister(address, value, mask);
        }
        return true;
    }
    case PacketKind::MemoryWrite: {
        // The user-mode form (the 0x43 family without bit 15) writes a
        // 64-bit value; the kernel's forms write the low dword alone.
        const bool wide = (header & 0xFF000000u) == 0x43000000u && !(header & 0x8000u);
        if (!WriteGpu(words[1], &words[2], wide ? 8 : 4)) {
            Fault(source, where, header, "memory write to unmapped " + Hex(words[1]));
            return false;
        }
        return true;
    }
    case PacketKind::InlineData: {
        // The header and the address take two dwords; the rest of the packet is the data.
        if (!WriteGpu(words[1], &words[2], (info.dwords - 2) * 4)) {
            Fault(source, where, header, "inline data to unmapped " + Hex(words[1]));
            return false;
        }
        return true;
    }
    case PacketKind::Report:
        return ExecuteReport(source, where, words);
    case PacketKind::StreamOut: {
        std::string why;
        if (!threeD_.StreamOutWord(words, &why)) {
            Fault(source, where, header, why);
            return false;
        }
        return true;
    }
    case PacketKind::Predication:
        // Bit 22 clear turns predication on, and bits 0-9 name the query. Draws are dropped only
        // if that query has ended with a count of zero; one that has not ended lets them through.
        // The answer is fixed here, so a later result needs a new predication packet.
        predicating_ = (header & 0x00400000) == 0;
        predicatedOff_ = predicating_ && occlusionEnded_[header & 0x3FF] && occlusionPassed_[header & 0x3FF] == 0;
        return true;
    case PacketKind::CounterWrite:
        if (!WriteGpu(words[1], &counterValue_, sizeof counterValue_)) {
            Fault(source, where, header, "counter write to unmapped " + Hex(words[1]));
            return false;
        }
        return true;
    case PacketKind::CounterSelect:
        counterSelects_.push_back(header);
        return true;
    case PacketKind::Copy: {
        twoDimensionalWrites_ = true;
        const bool done = ExecuteCopy(source, where, words);
        twoDimensionalWrites_ = false;
        return done;
    }
    case PacketKind::Blit: {
        // Register uploads and compose operations are picked out first and return before the
        // two-dimensional flag goes up, so their writes do not touch the clear units. The order of
        // these tests decides which handler gets a header.
        detail::RegisterUpload upload;
        if (detail::DecodeRegisterUpload(header, &upload))
            return ExecuteRegisterBlit(source, where, words, info.dwords);
        if ((header & 0xFC00FFFF) == 0x38000000)
            return ExecuteCompose(source, where, words);
        twoDimensionalWrites_ = true;
        const bool done = detail::IsRotatedCopy(header) ? ExecuteRotatedCopy(source, where, words)
                                                        : ExecuteBlit(source, where, words);
        twoDimensionalWrites_ = false;
        return done;
    }
    case PacketKind::DisplayWrite:
        return ExecuteDisplayWrite(words);
    case PacketKind::FlipWait: {
        const uint32_t iga = header == 0x18000008 ? 1 : 0;
        // If nothing holds at this moment the packet has no effect. Otherwise waitIga_ stops the
        // engine once control is back in RunIndirect or Run.
        if (FlipWaitHolds(iga))
            waitIga_ = static_cast<int>(iga);
        return true;
    }
    case PacketKind::Draw: {
        if (predicating_ && predicatedOff_)
            return true; // predicated off
        std::string why;
        if (!threeD_.Draw(words, &why)) {
            // A draw past the work bound is still running when the kernel
            // gives up on it: no fault, no fence, the engine hangs here.
            if (threeD_.Overran()) {
                overruns_++;
                hung_ = true;
                return false;
            }
            Fault(source, where, header, "draw: " + why);
            // A program the unit cannot run spoils its own buffer only.
            if (threeD_.ProgramFaulted() && source == PacketSource::Indirect) {
                // Fault has just stopped the engine; this undoes the stop, while the fault stays
                // in the list and the count. The abandoning flag then makes the calling port or
                // ring packet succeed. A draw straight from the ring or the port has no buffer to
                // give up and stays stopped.
                stopped_ = false;
                abandoning_ = true;
                faults_.back().abandoned = true;
            }
            return false;
        }
        return true;
    }
    case PacketKind::ClearDraw: {
        if (predicating_ && predicatedOff_)
            return true;
        std::string why;
        if (!threeD_.ClearDraw(&why)) {
            // When the bound check fails, the clear ends without a fault being recorded, unlike
            // other failures.
            if (!WithinBound(!threeD_.Overran()))
                return false;
            Fault(source, where, header, "clear draw: " + why);
            return false;
        }
        return true;
    }
    case PacketKind::StateWord: {
        std::string why;
        // Whole header values select the actions below, and a state word that matches none of them
        // passes without effect.
        if (header == 0x54401001 && !threeD_.PassOperation(&why)) {
            if (WithinBound(!threeD_.Overran()))
                Fault(source, where, header, "pass operation: " + why);
            return false;
        }
        if (header == 0x54005840 && !threeD_.ResetCompressionData(&why)) {
            if (WithinBound(!threeD_.Overran()))
                Fault(source, where, header, "compression data reset: " + why);
            return false;
        }
        if (header == 0x54005810)
            threeD_.MarkColourFastClears();
        if (header == 0x54001C10 || header == 0x54001C18)
            threeD_.MarkDepthFastClear();
        // The mask ignores bits 2 and 3, so 0x54002803, 0x54002807, 0x5400280B and 0x5400280F all
        // start video, as do the four forms of 0x54003403.
        if (((header & 0xFFFFFFF3) == 0x54002803 || (header & 0xFFFFFFF3) == 0x54003403) &&
            !video_.Start(header, &why)) {
            Fault(source, where, header, "video start: " + why);
            return false;
        }
        if (header == 0x54001C03 && !threeD_.DepthBlockFlush(&why)) {
            if (WithinBound(!threeD_.Overran()))
                Fault(source, where, header, "depth expansion: " + why);
            return false;
        }
        return true;
    }
    case PacketKind::SyncWait:
        video_.SyncWait((header >> 19) & 7, words[1]);
        return true;
    case PacketKind::EngineFence: {
        const uint32_t code = (header >> 10) & 0x1F;
        // Bit 5 of word 1 makes this a wait instead of a signal. A wait is only noted in
        // engineWaits_ and does not block here; a signal replaces the last value for its code.
        if (words[1] & 0x20)
            engineWaits_.push_back({code, words[2]});
        else
            engineFences_[code] = words[2];
        return true;
    }
    case PacketKind::SyncToken: {
        // The one-word form of the same exchange: bits 17-20 hold the code, bit 16 marks a wait
        // and the low 16 bits are the value. Low bits of 0x50123 mean a wait on code 2 for 0x123.
        const uint32_t code = (header >> 17) & 0xF;
        if (header & 0x10000)
            engineWaits_.push_back({code, header & 0xFFFF});
        else
            engineFences_[code] = header & 0xFFFF;
        return true;
    }
    case PacketKind::Bracket:
        // Raising the interrupt can run the driver before this returns; the running_ guard keeps
        // that from starting the engine a second time.
        if (header == 0x34000002 && (EngineRegister(kEngineControl) & kControlCommandInterrupt))
            adapter_->RaiseInterrupt(kCommandDoneStatus);
        return true;
    default:
        return true;
    }
}

// A report's 16-byte record {value, status, ready}: the ready word is
// written after the rest, as the hardware sets it last.
bool CommandEngine::ExecuteReport(PacketSource source, uint32_t where, const uint32_t *words)
{
    const uint32_t header = words[0];
    const uint32_t counter = (header >> 16) & 0xF, select = (header >> 10) & 0x1F;
    constexpr uint32_t kPipeSource = 22;
    // Reports that match no source below, or a stream-out counter the 3D unit does not know, carry
    // the packet count.
    uint64_t value = progress_;
    if (select == kPipeSource && counter == 0) {
        // Engine cycles while the engine PLL runs, else the virtual clock.
        const PowerModel *power = PowerModel::Of(*adapter_);
        value = power && power->Clock(4) ? power->EngineCycles() : sim::ClockNow();
    } else if (select == kPipeSource && (counter == 11 || counter == 1)) {
        value = occlusionCount_;
        // A counted begin/end pair (bits 21-22: 1 begin, 3 end) sets the
        // predicate conditional rendering reads.
        const uint32_t pair = (header >> 21) & 3, query = header & 0x3FF;
        // The count runs on across queries, so a query's result is the difference: a begin at 100
        // and an end at 130 give 30 passed. A begin and an end at the same count give 0, which
        // lets predication drop draws.
        if (pair == 1) {
            occlusionBegin_[query] = value;
        } else if (pair == 3) {
            occlusionPassed_[query] = value - occlusionBegin_[query];
            occlusionEnded_[query] = true;
        }
    } else if (constexpr uint32_t kStreamOutSource = 11; select == kStreamOutSource) {
        uint64_t statistic = 0;
        if (threeD_.StreamOutStatistic(counter, &statistic))
            value = statistic;
    }
    // Three dwords fill the first 12 bytes and clear the status; the ready word goes to offset 12.
    // The address is widened before adding 12 so that it cannot wrap at 4 GB.
    const uint32_t record[3] = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), 0};
    const uint32_t ready = 1;
    if (!WriteGpu(words[1], record, sizeof record) || !WriteGpu(uint64_t(words[1]) + 12, &ready, 4)) {
        Fault(source, where, header, "report to unmapped " + Hex(words[1]));
        return false;
    }
    return true;
}

// The path for register writes that come from packets. Poke does not run the write hooks, as the
// ring base hook itself relies on, so the switch below repeats their effect for the ring
// registers.
void CommandEngine::WriteEngineRegister(uint32_t address, uint32_t value, uint32_t written)
{
    adapter_->Registers().Poke(kEngineRegisterWindow + address, value);
    if (address == EngineAddress(7, 4))
        threeD_.DepthControlWritten(value, written);
    threeD_.BorderRegisterWritten(address);
    switch (kEngineRegisterWindow + address) {
    case kRingReadRegister:
        readOffset_ = value;
        break;
    case kRingWriteRegister:
        writeOffset_ = value;
        break;
    case kRingBaseRegister:
        StartRingFromRegisters();
        break;
    default:
        break;
    }
    // Only a port-started ring takes its write offset from engine register
    // 0xC8; a register-controlled ring (family 14) has its own register.
    if (address == kEngineRingWrite && portRing_)
        writeOffset_ = value;
    // The fence value is already stored when the interrupt goes out, so a handler that reads the
    // register finds the new one.
    if (address == kEngineFenceRegister && (EngineRegister(kEngineControl) & kControlFenceInterrupt))
        adapter_->RaiseInterrupt(0, kFenceRegisterStatus);
}

// Port-started ring: the ring header gives the offsets and the size.
void CommandEngine::StartRingFromHeader(uint64_t gpu)
{
    uint32_t header[3];
    if (!ReadGpu(gpu, header, sizeof header)) {
        Fault(PacketSource::Port, 0, static_cast<uint32_t>(gpu), "ring header unmapped");
        return;
    }
    // Offsets count from the start of the header, so packets begin at kRingHeaderBytes. The size
    // keeps bits 12-25 and is thus a multiple of 4 KB: 0x0001F001 gives 0x0001F000. A size with no
    // room past the header does not start the ring.
    ringBase_ = gpu;
    portRing_ = true;
    writeOffset_ = header[0];
    readOffset_ = header[1];
    ringSize_ = header[2] & 0x03FFF000;
    ringRunning_ = ringSize_ > kRingHeaderBytes;
    if (!ringRunning_)
        Fault(PacketSource::Port, 0, static_cast<uint32_t>(gpu), "ring header without a size");
}

// Register-controlled ring (family 14): base | 3 starts it.
void CommandEngine::StartRingFromRegisters()
{
    RegisterFile &r = adapter_->Registers();
    uint32_t base = r.Peek(kRingBaseRegister);
    // Both low bits must be set; any other value stops the ring. A base of 0x00123003 starts it at
    // 0x00123000. Size and offsets are taken from their registers at this moment, so the size has
    // to be written before the base.
    ringRunning_ = (base & 3) == 3;
    portRing_ = false;
    if (!ringRunning_)
        return;
    ringBase_ = base & ~0xFFFu;
    ringSize_ = r.Peek(kRingSizeRegister) & 0x03FFF000;
    readOffset_ = r.Peek(kRingReadRegister);
    writeOffset_ = r.Peek(kRingWriteRegister);
    if (ringSize_ <= kRingHeaderBytes) {
        ringRunning_ = false;
        Fault(PacketSource::Ring, 0, base, "ring started without a size");
    }
}

void CommandEngine::SetReadOffset(uint32_t offset)
{
    // Keeps the engine's own offset and the register in step, so a driver that reads the register
    // sees how far the ring has been consumed.
    readOffset_ = offset;
    adapter_->Registers().Poke(kRingReadRegister, offset);
}

// Logs the fault and stops the engine until ClearFaults, except where Execute abandons a buffer.
// It returns normally, so the caller must leave by itself. For a port packet 'where' is a dword
// count, for the ring an offset, and for a buffer the low half of an address.
void CommandEngine::Fault(PacketSource source, uint32_t where, uint32_t header, const std::string &reason)
{
    faults_.push_back({sim::ClockNow(), source, where, header, reason});
    Outstanding()++;
    std::fprintf(stderr, "command engine fault at %s %s, header %s: %s\n",
                 source == PacketSource::Port   ? "port"
                 : source == PacketSource::Ring ? "ring"
                                                : "buffer",
                 Hex(where).c_str(), Hex(header).c_str(), reason.c_str());
    stopped_ = true;
}

// With logging off nothing is kept, and Executed, CopiedFrom and WrittenThroughCopies see only
// what was recorded earlier. The words are copied because the caller's buffer does not outlive the
// packet.
void CommandEngine::Record(PacketSource source, uint32_t where, PacketKind kind, const uint32_t *words,
                           uint32_t count)
{
    if (!logging_)
        return;
    ExecutedPacket p;
    p.time = sim::ClockNow();
    p.source = source;
    p.where = where;
    p.kind = kind;
    p.words.assign(words, words + count);
    executed_.push_back(std::move(p));
}

} // namespace simhw
