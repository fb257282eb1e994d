#include "sim/register_file.h"

#include <cstring>

#include "sim/clock.h"

namespace simhw
{

void AccessLog::Record(const Access &access)
{
    if (enabled_)
        entries_.push_back(access);
}

std::vector<uint32_t> AccessLog::Writes(Space space, uint32_t offset, uint8_t group) const
{
    std::vector<uint32_t> out;
    for (const Access &a : entries_)
        if (a.space == space && a.op == Op::Write && a.offset == offset && a.group == group)
            out.push_back(a.value);
    return out;
}

std::vector<uint32_t> AccessLog::Reads(Space space, uint32_t offset, uint8_t group) const
{
    std::vector<uint32_t> out;
    for (const Access &a : entries_)
        if (a.space == space && a.op == Op::Read && a.offset == offset && a.group == group)
            out.push_back(a.value);
    return out;
}

size_t AccessLog::Count(Space space, Op op, uint32_t offset, uint8_t group) const
{
    size_t n = 0;
    for (const Access &a : entries_)
        n += a.space == space && a.op == op && a.offset == offset && a.group == group;
    return n;
}

RangeHandler::~RangeHandler() = default;

struct RegisterFile::Behaviour {
    RegisterFile *file = nullptr;
    uint32_t offset = 0;
    uint32_t readOnly = 0;
    uint32_t clearOnOne = 0;
    uint32_t busyMask = 0;
    uint32_t busyReadsLeft = 0;
    int busyAlarm = -1;
    ReadHook readHook;
    WriteHook writeHook;
};

namespace
{

uint32_t LaneMask(int width)
{
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

} // namespace

RegisterFile::RegisterFile(uint8_t *backing, uint32_t size, AccessLog *log)
    : backing_(backing), size_(size), log_(log)
{
}

RegisterFile::~RegisterFile()
{
    for (auto &[offset, b] : behaviours_)
        if (b->busyAlarm >= 0)
            sim::ClockCancelAlarm(b->busyAlarm);
}

uint32_t RegisterFile::Peek(uint32_t offset) const
{
    offset &= ~3u;
    if (offset >= size_ || size_ - offset < 4)
        return 0xFFFFFFFFu;
    uint32_t v;
    std::memcpy(&v, backing_ + offset, 4);
    return v;
}

void RegisterFile::Poke(uint32_t offset, uint32_t value)
{
    offset &= ~3u;
    if (offset < size_ && size_ - offset >= 4)
        std::memcpy(backing_ + offset, &value, 4);
}

uint8_t RegisterFile::Peek8(uint32_t offset) const
{
    return offset < size_ ? backing_[offset] : 0xFF;
}

void RegisterFile::Poke8(uint32_t offset, uint8_t value)
{
    if (offset < size_)
        backing_[offset] = value;
}

RegisterFile::Behaviour &RegisterFile::At(uint32_t offset)
{
    offset &= ~3u;
    auto &slot = behaviours_[offset];
    if (!slot) {
        slot = std::make_unique<Behaviour>();
        slot->file = this;
        slot->offset = offset;
    }
    return *slot;
}

void RegisterFile::SetReadOnly(uint32_t offset, uint32_t mask)
{
    At(offset).readOnly = mask;
}

void RegisterFile::SetWriteOneToClear(uint32_t offset, uint32_t mask)
{
    At(offset).clearOnOne = mask;
}

void RegisterFile::BusyAlarm(void *context, uint64_t)
{
    auto *b = static_cast<Behaviour *>(context);
    b->busyAlarm = -1;
    b->file->Poke(b->offset, b->file->Peek(b->offset) & ~b->busyMask);
    b->busyMask = 0;
    b->busyReadsLeft = 0;
}

void RegisterFile::SetBusy(uint32_t offset, uint32_t mask, uint64_t ticks, uint32_t reads)
{
    Behaviour &b = At(offset);
    if (b.busyAlarm >= 0)
        sim::ClockCancelAlarm(b.busyAlarm);
    b.busyAlarm = -1;
    b.busyMask = mask;
    b.busyReadsLeft = reads;
    Poke(b.offset, Peek(b.offset) | mask);
    if (ticks)
        b.busyAlarm = sim::ClockSetAlarm(sim::ClockNow() + ticks, BusyAlarm, &b);
}

bool RegisterFile::Busy(uint32_t offset) const
{
    auto it = behaviours_.find(offset & ~3u);
    return it != behaviours_.end() && (Peek(offset) & it->second->busyMask) != 0;
}

void RegisterFile::SetReadHook(uint32_t offset, ReadHook hook)
{
    At(offset).readHook = std::move(hook);
}

void RegisterFile::SetWriteHook(uint32_t offset, WriteHook hook)
{
    At(offset).writeHook = std::move(hook);
}

void RegisterFile::ClearBehaviour(uint32_t offset)
{
    auto it = behaviours_.find(offset & ~3u);
    if (it == behaviours_.end())
        return;
    if (it->second->busyAlarm >= 0)
        sim::ClockCancelAlarm(it->second->busyAlarm);
    behaviours_.erase(it);
}

void RegisterFile::Claim(uint32_t first, uint32_t size, RangeHandler *handler)
{
    claimed_.push_back({first, size, handler});
}

void RegisterFile::Release(RangeHandler *handler)
{
    for (auto it = claimed_.begin(); it != claimed_.end();) {
        if (it->handler == handler)
            it = claimed_.erase(it);
        else
            ++it;
    }
}

uint32_t RegisterFile::ReadRegister(uint32_t aligned)
{
    uint32_t stored = Peek(aligned);
    auto it = behaviours_.find(aligned);
    if (it == behaviours_.end())
        return stored;
    Behaviour &b = *it->second;
    uint32_t value = b.readHook ? b.readHook(aligned, stored) : stored;
    if (b.busyMask && b.busyReadsLeft && --b.busyReadsLeft == 0) {
        if (b.busyAlarm >= 0)
            sim::ClockCancelAlarm(b.busyAlarm);
        b.busyAlarm = -1;
        Poke(aligned, Peek(aligned) & ~b.busyMask);
        b.busyMask = 0;
    }
    return value;
}

void RegisterFile::WriteRegister(uint32_t aligned, uint32_t value, uint32_t byteMask)
{
    uint32_t old = Peek(aligned);
    auto it = behaviours_.find(aligned);
    if (it == behaviours_.end()) {
        Poke(aligned, (old & ~byteMask) | (value & byteMask));
        return;
    }
    Behaviour &b = *it->second;
    uint32_t plain = byteMask & ~b.readOnly & ~b.clearOnOne;
    uint32_t next = (old & ~plain) | (value & plain);
    next &= ~(value & byteMask & b.clearOnOne & ~b.readOnly);
    if (b.writeHook) {
        RegisterWrite w{aligned, old, value & byteMask, byteMask, next};
        b.writeHook(w);
        next = w.next;
    }
    Poke(aligned, next);
}

uint32_t RegisterFile::Read(uint32_t offset, int width)
{
    uint32_t ones = LaneMask(width);
    if (offset >= size_ || size_ - offset < static_cast<uint32_t>(width))
        return ones;
    uint32_t value = 0;
    bool handled = false;
    for (const Claimed &c : claimed_) {
        if (offset >= c.first && offset - c.first < c.size) {
            value = c.handler->ReadRange(offset, width);
            handled = true;
            break;
        }
    }
    if (!handled) {
        uint32_t lane = offset & 3;
        if (lane + width > 4) {
            for (int i = 0; i < width; i++)
                value |= (ReadRegister((offset + i) & ~3u) >> (8 * ((offset + i) & 3)) & 0xFF) << (8 * i);
        } else {
            value = (ReadRegister(offset & ~3u) >> (8 * lane)) & ones;
        }
    }
    if (log_)
        log_->Record(
            {sim::ClockNow(), Space::Mmio, Op::Read, static_cast<uint8_t>(width), 0, 0, offset, value});
    return value;
}

void RegisterFile::Write(uint32_t offset, uint32_t value, int width)
{
    uint32_t ones = LaneMask(width);
    if (offset >= size_ || size_ - offset < static_cast<uint32_t>(width))
        return;
    value &= ones;
    if (log_)
        log_->Record(
            {sim::ClockNow(), Space::Mmio, Op::Write, static_cast<uint8_t>(width), 0, 0, offset, value});
    for (const Claimed &c : claimed_) {
        if (offset >= c.first && offset - c.first < c.size) {
            c.handler->WriteRange(offset, value, width);
            return;
        }
    }
    uint32_t lane = offset & 3;
    if (lane + width > 4) {
        for (int i = 0; i < width; i++) {
            uint32_t at = offset + i;
            uint32_t shift = 8 * (at & 3);
            WriteRegister(at & ~3u, (value >> (8 * i) & 0xFF) << shift, 0xFFu << shift);
        }
        return;
    }
    WriteRegister(offset & ~3u, value << (8 * lane), ones << (8 * lane));
}

} // namespace simhw
