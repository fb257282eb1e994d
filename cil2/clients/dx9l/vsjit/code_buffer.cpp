// The JIT's assembler buffer and encoder.
#include "vsjit/code_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include "os/os.h"
#include "vsjit/jit.h"

namespace
{

constexpr uint32_t kUnbound = 0xFFFFFFFFu;
constexpr uint32_t kGrowStep = 4096;
constexpr uint32_t kTagJit = osTag("DQx1");

uint8_t ModRM(uint32_t mod, uint32_t reg, uint32_t rm)
{
    return uint8_t(mod * 64 + (reg % 8) * 8 + rm);
}

uint32_t RoundUpToStep(uint32_t n)
{
    return (n + kGrowStep - 1) / kGrowStep * kGrowStep;
}

} // namespace

CodeBuffer::CodeBuffer()
{
    void *block = nullptr;
    if (osAllocMem(kInitialCapacity, kTagJit, &block) == kOsOk) {
        start_ = static_cast<uint8_t *>(block);
    } else {
        start_ = reserve_;
        failed_ = true;
    }
    write_ = start_;
}

CodeBuffer::~CodeBuffer()
{
    if (start_ != reserve_)
        osFreeMem(start_);
    osFreeMem(labels_);
    osFreeMem(fixups_);
}

// ---- Buffer management -----------------------------------------------------------

void CodeBuffer::EnsureBytes(uint32_t n)
{
    if (capacity_ - Size() < n)
        Grow(n);
}

void CodeBuffer::Grow(uint32_t n)
{
    if (failed_) {
        write_ = start_;
        return;
    }
    const uint64_t capacity = uint64_t(capacity_) + RoundUpToStep(n);
    void *block = nullptr;
    if (capacity > 0x7FFFF000u || osAllocMem(uint32_t(capacity), kTagJit, &block) != kOsOk) {
        failed_ = true;
        write_ = start_;
        return;
    }
    const uint32_t used = Size();
    std::memcpy(block, start_, used);
    if (start_ != reserve_)
        osFreeMem(start_);
    start_ = static_cast<uint8_t *>(block);
    write_ = start_ + used;
    capacity_ = uint32_t(capacity);
}

void CodeBuffer::ResetAfterFailure()
{
    if (failed_) {
        failed_ = false;
        write_ = start_;
    }
}

void CodeBuffer::Remove(uint32_t from, uint32_t to)
{
    if (from >= to || to > Size())
        return;
    const Range range = {from, to};
    RemoveRanges(&range, 1);
}

void CodeBuffer::RemoveRanges(const Range *ranges, uint32_t count)
{
    // Bytes: each kept run moves down behind the previous one.
    uint32_t to = ranges[0].from;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t runStart = ranges[k].to;
        const uint32_t runEnd = k + 1 < count ? ranges[k + 1].from : Size();
        std::memmove(start_ + to, start_ + runStart, runEnd - runStart);
        to += runEnd - runStart;
    }
    write_ = start_ + to;

    // A position at or behind a range's end moves back by the lengths of the
    // ranges ending at or before it; one inside a range is gone. With many
    // ranges (a link) their running sums are kept.
    uint32_t *prefix = nullptr;
    if (count > 8 &&
        osAllocMemUncleared((count + 1) * 4, kTagJit, reinterpret_cast<void **>(&prefix)) == kOsOk) {
        prefix[0] = 0;
        for (uint32_t k = 0; k < count; k++)
            prefix[k + 1] = prefix[k] + ranges[k].to - ranges[k].from;
    }
    auto shift = [&](uint32_t position, bool *inside) {
        uint32_t lo = 0, hi = count; // the ranges starting at or before the position
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (ranges[mid].from <= position)
                lo = mid + 1;
            else
                hi = mid;
        }
        *inside = lo > 0 && position < ranges[lo - 1].to;
        const uint32_t before = *inside ? lo - 1 : lo;
        if (prefix)
            return prefix[before];
        uint32_t removed = 0;
        for (uint32_t k = 0; k < before; k++)
            removed += ranges[k].to - ranges[k].from;
        return removed;
    };

    bool inside = false;
    uint32_t kept = 0;
    highestPatch_ = 0;
    for (uint32_t i = 0; i < fixupCount_; i++) {
        Fixup f = fixups_[i];
        const uint32_t patchShift = shift(f.patch, &inside);
        if (inside)
            continue;
        f.patch -= patchShift;
        f.start -= shift(f.start, &inside);
        highestPatch_ = std::max(highestPatch_, f.patch);
        fixups_[kept++] = f;
    }
    fixupCount_ = kept;
    for (uint32_t l = 0; l < labelSlots_; l++)
        if (labels_[l] != kUnbound)
            labels_[l] -= shift(labels_[l], &inside);
    for (uint32_t *position : {&framePatch_, &frameSubStart_, &frameSubEnd_, &epilogueStart_, &epilogueEnd_})
        *position -= shift(*position, &inside);
    osFreeMem(prefix);
}

// ---- Labels and fixups -------------------------------------------------------------

void CodeBuffer::BindLabel(uint32_t label)
{
    if (label >= labelSlots_) {
        uint32_t slots = labelSlots_;
        const uint32_t add = std::max(label + 1 - slots, std::max(slots, 64u));
        if (osGrowArrayUncleared(reinterpret_cast<void **>(&labels_), &slots, add, 4) != kOsOk) {
            failed_ = true;
            return;
        }
        for (uint32_t l = labelSlots_; l < slots; l++)
            labels_[l] = kUnbound;
        labelSlots_ = slots;
    }
    labels_[label] = Pos(); // a later binding replaces an earlier one
}

void CodeBuffer::AddFixup(uint32_t target, bool relative, uint8_t kind, uint32_t start)
{
    const Fixup fixup = {Pos(), target, uint8_t(relative), kind, 0, 0, start};
    // A fixup already registered at this patch position is dropped; only a
    // buffer that went back (failure, removal) can hold one.
    if (fixupCount_ > 0 && fixup.patch <= highestPatch_) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < fixupCount_; i++)
            if (fixups_[i].patch != fixup.patch)
                fixups_[kept++] = fixups_[i];
        fixupCount_ = kept;
    }
    if (fixupCount_ == fixupSlots_) {
        uint32_t slots = fixupSlots_;
        if (osGrowArrayUncleared(reinterpret_cast<void **>(&fixups_), &slots, std::max(slots, 64u),
                                 sizeof(Fixup)) != kOsOk) {
            failed_ = true;
            return;
        }
        fixupSlots_ = slots;
    }
    fixups_[fixupCount_++] = fixup;
    highestPatch_ = std::max(highestPatch_, fixup.patch);
}

void CodeBuffer::CallAbsolute(uint32_t address)
{
    Ensure();
    const uint32_t start = Pos();
    Put(0xB8); // mov eax, imm32
    AddFixup(address, false, kFixupCall, start);
    Put32(0);
    Put(0xFF); // call eax
    Put(0xD0);
}

void CodeBuffer::CallLabel(uint32_t label)
{
    Ensure();
    const uint32_t start = Pos();
    Put(0xE8);
    AddFixup(label, true, kFixupCall, start);
    Put32(0);
}

void CodeBuffer::JumpLabel(uint8_t opcode, uint32_t label)
{
    Ensure();
    const uint32_t start = Pos();
    Put(opcode);
    AddFixup(label, true, kFixupJump, start);
    Put32(0);
}

void CodeBuffer::JccLabel(uint16_t opcodePair, uint32_t label)
{
    Ensure();
    const uint32_t start = Pos();
    Put(uint8_t(opcodePair));
    Put(uint8_t(opcodePair >> 8));
    AddFixup(label, true, kFixupJcc, start);
    Put32(0);
}

bool CodeBuffer::Link()
{
    if (failed_)
        return false; // the bytes are not the routine's: nothing to resolve
    auto bound = [&](const Fixup &f, uint32_t *position) {
        if (f.target >= labelSlots_ || labels_[f.target] == kUnbound)
            return false;
        *position = labels_[f.target];
        return true;
    };
    // Shorten every near branch; a shortening only brings code closer, so
    // repeat until none is left (the same branches as restarting the walk
    // after each one, with one sweep of the bytes per round).
    while (JitOptions & kJitOptionShortBranches) {
        Range *ranges = nullptr;
        if (fixupCount_ == 0 || osAllocMemUncleared(fixupCount_ * sizeof(Range), kTagJit,
                                                    reinterpret_cast<void **>(&ranges)) != kOsOk)
            break;
        uint32_t count = 0;
        for (uint32_t i = fixupCount_; i-- > 0;) {
            Fixup &f = fixups_[i];
            uint32_t label = 0;
            if (!f.relative || f.isShort || f.kind == kFixupCall || !bound(f, &label))
                continue;
            const int64_t d = int64_t(label) - f.patch - 1;
            if (d < -128 || d > 127)
                continue;
            uint8_t *op = start_ + f.start;
            if (f.kind == kFixupJcc && op[0] == 0x0F && op[1] >= 0x80 && op[1] <= 0x8F && op[1] != 0x87) {
                op[0] = uint8_t(0x70 + (op[1] - 0x80));
                f.patch -= 1;
                f.isShort = 1;
                ranges[count++] = {f.start + 2, f.start + 6};
            } else if (f.kind == kFixupJump && op[0] == 0xE9) {
                op[0] = 0xEB;
                f.isShort = 1;
                ranges[count++] = {f.start + 2, f.start + 5};
            }
        }
        if (count > 0) {
            std::sort(ranges, ranges + count, [](const Range &a, const Range &b) { return a.from < b.from; });
            RemoveRanges(ranges, count);
        }
        osFreeMem(ranges);
        if (count == 0)
            break;
    }
    for (uint32_t i = fixupCount_; i-- > 0;) {
        const Fixup &f = fixups_[i];
        if (!f.relative) {
            std::memcpy(start_ + f.patch, &f.target, 4);
            continue;
        }
        uint32_t label = 0;
        if (!bound(f, &label)) {
            failed_ = true;
            return false;
        }
        if (f.isShort) {
            start_[f.patch] = uint8_t(int64_t(label) - f.patch - 1);
        } else {
            const uint32_t displacement = uint32_t(int64_t(label) - f.patch - 4);
            std::memcpy(start_ + f.patch, &displacement, 4);
        }
    }
    linked_ = !failed_;
    return linked_;
}

void CodeBuffer::ReleaseLists()
{
    osFreeMem(labels_);
    osFreeMem(fixups_);
    labels_ = nullptr;
    fixups_ = nullptr;
    labelSlots_ = fixupCount_ = fixupSlots_ = 0;
    highestPatch_ = 0;
}

// ---- The stack frame ---------------------------------------------------------------

void CodeBuffer::BeginFrame(int32_t displacement, uint32_t reg)
{
    frameDisplacement_ = displacement;
    frameRegister_ = reg;
    frameSize_ = 0;
    if (reg == kEbp)
        EmitRR(0x8B, kEbp, kEsp); // mov ebp, esp
    else
        EmitRM(0x89, kEsp, reg, displacement); // mov [reg + disp], esp
    EmitModRMImm8(0x83, 3, 4, kEsp, 0xE0, 0);  // and esp, -32
    BeginLocalFrame();
}

void CodeBuffer::BeginLocalFrame()
{
    frameSize_ = 0;
    Ensure();
    frameSubStart_ = Pos();
    Put(0x81); // sub esp, imm32
    Put(ModRM(3, 5, kEsp));
    framePatch_ = Pos();
    Put32(0);
    frameSubEnd_ = Pos();
}

void CodeBuffer::EndFrame()
{
    epilogueStart_ = Pos();
    if (frameRegister_ == kEbp)
        EmitRR(0x8B, kEsp, kEbp); // mov esp, ebp
    else
        EmitRM(0x8B, kEsp, frameRegister_, frameDisplacement_); // mov esp, [reg + disp]
    epilogueEnd_ = Pos();
    if (framePatch_ != 0) {
        if (frameSize_ != 0) {
            const uint32_t bytes = frameSize_ + 16;
            std::memcpy(start_ + framePatch_, &bytes, 4);
        } else {
            Remove(frameSubStart_, frameSubEnd_);
        }
    }
    framePatch_ = 0;
    frameSize_ = 0;
}

// ---- Encoder -----------------------------------------------------------------------

void CodeBuffer::Put32(uint32_t d)
{
    std::memcpy(write_, &d, 4);
    write_ += 4;
}

void CodeBuffer::PutMemory(uint32_t reg, uint32_t base, int32_t disp)
{
    // ESP as a base needs a SIB byte, EBP with no displacement means an
    // absolute address: callers use the SIB and absolute forms for those.
    assert(base != kEsp && !(base == kEbp && disp == 0));
    if (disp == 0) {
        Put(ModRM(0, reg, base));
    } else if (disp >= -128 && disp <= 127) {
        Put(ModRM(1, reg, base));
        Put(uint8_t(disp));
    } else {
        Put(ModRM(2, reg, base));
        Put32(uint32_t(disp));
    }
}

void CodeBuffer::PutMemorySib(uint32_t reg, int32_t disp, uint32_t base, uint32_t index)
{
    assert(!(base == kEbp && disp == 0));
    const uint8_t sib = uint8_t(index * 8 + base);
    if (disp == 0) {
        Put(ModRM(0, reg, 4));
        Put(sib);
    } else if (disp >= -128 && disp <= 127) {
        Put(ModRM(1, reg, 4));
        Put(sib);
        Put(uint8_t(disp));
    } else {
        Put(ModRM(2, reg, 4));
        Put(sib);
        Put32(uint32_t(disp));
    }
}

void CodeBuffer::EmitByte(uint8_t b)
{
    Ensure();
    Put(b);
}

void CodeBuffer::EmitWord(uint16_t w)
{
    Ensure();
    Put(uint8_t(w));
    Put(uint8_t(w >> 8));
}

void CodeBuffer::EmitDword(uint32_t d)
{
    Ensure();
    Put32(d);
}

void CodeBuffer::EmitBytes(const uint8_t *bytes, uint32_t n)
{
    if (n == 0)
        return;
    EnsureBytes(n);
    if (capacity_ - Size() < n)
        return; // a failed buffer that cannot hold the sequence: its bytes are lost anyway
    std::memcpy(write_, bytes, n);
    write_ += n;
}

void CodeBuffer::EmitBytePair(uint8_t a, uint8_t b)
{
    Ensure();
    Put(a);
    Put(b);
}

void CodeBuffer::EmitPush(uint32_t reg)
{
    EmitByte(uint8_t(0x50 + reg));
}

void CodeBuffer::EmitPop(uint32_t reg)
{
    EmitByte(uint8_t(0x58 + reg));
}

void CodeBuffer::EmitMovImm(uint32_t reg, uint32_t imm32)
{
    Ensure();
    Put(uint8_t(0xB8 + reg));
    Put32(imm32);
}

void CodeBuffer::EmitOpImm32(uint8_t op, uint32_t imm32)
{
    Ensure();
    Put(op);
    Put32(imm32);
}

void CodeBuffer::EmitOp2Imm32(uint16_t opPair, uint32_t imm32)
{
    Ensure();
    Put(uint8_t(opPair));
    Put(uint8_t(opPair >> 8));
    Put32(imm32);
}

void CodeBuffer::EmitRR(uint8_t op, uint32_t reg, uint32_t rm, bool twoByte)
{
    Ensure();
    if (twoByte)
        Put(0x0F);
    Put(op);
    Put(ModRM(3, reg, rm));
}

void CodeBuffer::EmitRM(uint8_t op, uint32_t reg, uint32_t base, int32_t disp, bool twoByte)
{
    Ensure();
    if (twoByte)
        Put(0x0F);
    Put(op);
    PutMemory(reg, base, disp);
}

void CodeBuffer::EmitRMSib(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint32_t index,
                           bool twoByte)
{
    Ensure();
    if (twoByte)
        Put(0x0F);
    Put(op);
    PutMemorySib(reg, disp, base, index);
}

void CodeBuffer::EmitModRMImm32(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint32_t imm32)
{
    Ensure();
    Put(op);
    Put(ModRM(mod, reg, rm));
    Put32(imm32);
}

void CodeBuffer::EmitModRMOptImm32(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint32_t imm32)
{
    Ensure();
    Put(op);
    Put(ModRM(mod, reg, rm));
    if (mod != 3 && imm32 != 0)
        Put32(imm32);
}

void CodeBuffer::EmitModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8,
                               uint32_t prefix)
{
    Ensure();
    if (prefix == 2)
        Put(0x66);
    if (prefix != 0)
        Put(0x0F);
    Put(op);
    Put(ModRM(mod, reg, rm));
    Put(imm8);
}

void CodeBuffer::EmitSseRR(uint8_t op, uint32_t reg, uint32_t rm)
{
    EmitRR(op, reg, rm, true);
}

void CodeBuffer::EmitSseRRImm8(uint8_t op, uint32_t reg, uint32_t rm, uint8_t imm8)
{
    EmitSseModRMImm8(op, 3, reg, rm, imm8);
}

void CodeBuffer::EmitSse2RR(uint8_t op, uint32_t reg, uint32_t rm)
{
    Ensure();
    Put(0x66);
    Put(0x0F);
    Put(op);
    Put(ModRM(3, reg, rm));
}

void CodeBuffer::EmitSseRM(uint8_t op, uint32_t reg, int32_t disp, uint32_t base)
{
    EmitRM(op, reg, base, disp, true);
}

void CodeBuffer::EmitSseRMImm8(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint8_t imm8)
{
    EmitRM(op, reg, base, disp, true);
    Put(imm8);
}

void CodeBuffer::EmitSseRMSib(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint32_t index)
{
    EmitRMSib(op, reg, disp, base, index, true);
}

void CodeBuffer::EmitSseModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8)
{
    EmitModRMImm8(op, mod, reg, rm, imm8, 1);
}

void CodeBuffer::EmitSse2ModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8)
{
    EmitModRMImm8(op, mod, reg, rm, imm8, 2);
}

void CodeBuffer::EmitAbs(uint8_t op, uint32_t reg, uint32_t address)
{
    Ensure();
    Put(op);
    Put(ModRM(0, reg, 5));
    Put32(address);
}

void CodeBuffer::EmitSseAbs(uint8_t op, uint32_t reg, uint32_t address)
{
    EnsureBytes(15);
    Put(0x0F);
    Put(op);
    Put(ModRM(0, reg, 5));
    Put32(address);
}

void CodeBuffer::EmitSseAbsImm8(uint8_t op, uint32_t reg, uint32_t address, uint8_t imm8)
{
    EmitSseAbs(op, reg, address);
    Put(imm8);
}

void CodeBuffer::EmitSse2Abs(uint8_t op, uint32_t reg, uint32_t address)
{
    Ensure();
    Put(0x66);
    Put(0x0F);
    Put(op);
    Put(ModRM(0, reg, 5));
    Put32(address);
}
