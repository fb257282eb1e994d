#pragma once
// The JIT's assembler buffer: a growable byte buffer with a small 32-bit x86
// encoder (general, MMX, SSE and SSE2 forms), forward labels, fixups resolved
// at link time with short-branch relaxation, and a patchable stack frame.
// The buffer never runs its own bytes: once linked, its owner copies them
// into a code block (osAllocCode) and calls the copy.
#include <cstdint>

// Register numbers of the encodings.
enum : uint32_t { kEax = 0, kEcx = 1, kEdx = 2, kEbx = 3, kEsp = 4, kEbp = 5, kEsi = 6, kEdi = 7 };

// Fixup kinds: a jump (E9 rel32), a conditional jump (0F 8x rel32), a call
// (E8 rel32) or an absolute 32-bit value.
enum : uint8_t { kFixupJump = 0, kFixupJcc = 1, kFixupCall = 2 };

// bit 22: shorten the branches whose target is near at link time.
inline constexpr uint32_t kJitOptionShortBranches = 1u << 22;

class CodeBuffer
{
  public:
    static constexpr uint32_t kInitialCapacity = 8192;

    CodeBuffer();
    virtual ~CodeBuffer();
    CodeBuffer(const CodeBuffer &) = delete;
    CodeBuffer &operator=(const CodeBuffer &) = delete;

    // The compiler's token stream, kept for the code generator.
    const uint32_t *tokens = nullptr;
    uint32_t tokenBytes = 0;

    uint32_t Size() const { return uint32_t(write_ - start_); }
    const uint8_t *Code() const { return linked_ ? start_ : nullptr; }
    const uint8_t *Bytes() const { return start_; }
    uint32_t Capacity() const { return capacity_; }
    bool Failed() const { return failed_; }
    bool Linked() const { return linked_; }
    bool UsesInlineReserve() const { return start_ == reserve_; }

    void Ensure() { EnsureBytes(32); }
    void EnsureBytes(uint32_t n);
    void Grow(uint32_t n);
    void ResetAfterFailure();
    // Deletes [from, to) and moves what follows down with its fixups, labels
    // and frame positions; fixups patching inside the range are dropped.
    void Remove(uint32_t from, uint32_t to);

    // Labels and fixups.
    uint32_t NewLabel() { return ++labelCounter_; }
    void BindLabel(uint32_t label);
    void CallAbsolute(uint32_t address);
    void CallLabel(uint32_t label);
    void JumpLabel(uint8_t opcode, uint32_t label);
    // opcodePair: the first byte in the low byte (0x840F for 0F 84).
    void JccLabel(uint16_t opcodePair, uint32_t label);
    // Resolves every fixup; false (and the buffer failed) when a fixup names a
    // label that was never bound: no displacement is guessed.
    bool Link();
    void ReleaseLists();
    uint32_t FixupCount() const { return fixupCount_; }

    // The stack frame of a generated routine.
    void BeginFrame(int32_t displacement, uint32_t reg);
    void BeginLocalFrame();
    void SetFrameSize(uint32_t bytes) { frameSize_ = bytes; }
    void EndFrame();

    // Encoder. Each form but the raw ones first calls Ensure. "twoByte" is
    // the optional 0F escape.
    void EmitByte(uint8_t b);
    void EmitWord(uint16_t w);
    void EmitDword(uint32_t d);
    void EmitBytes(const uint8_t *bytes, uint32_t n);
    void EmitBytePair(uint8_t a, uint8_t b);
    void EmitPush(uint32_t reg);
    void EmitPop(uint32_t reg);
    void EmitMovImm(uint32_t reg, uint32_t imm32);
    void EmitOpImm32(uint8_t op, uint32_t imm32);
    void EmitOp2Imm32(uint16_t opPair, uint32_t imm32);
    void EmitRR(uint8_t op, uint32_t reg, uint32_t rm, bool twoByte = false);
    void EmitRM(uint8_t op, uint32_t reg, uint32_t base, int32_t disp, bool twoByte = false);
    void EmitRMSib(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint32_t index,
                   bool twoByte = false);
    void EmitModRMImm32(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint32_t imm32);
    void EmitModRMOptImm32(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint32_t imm32);
    void EmitModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8, uint32_t prefix);
    void EmitSseRR(uint8_t op, uint32_t reg, uint32_t rm);
    void EmitSseRRImm8(uint8_t op, uint32_t reg, uint32_t rm, uint8_t imm8);
    void EmitSse2RR(uint8_t op, uint32_t reg, uint32_t rm);
    void EmitSseRM(uint8_t op, uint32_t reg, int32_t disp, uint32_t base);
    void EmitSseRMImm8(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint8_t imm8);
    void EmitSseRMSib(uint8_t op, uint32_t reg, int32_t disp, uint32_t base, uint32_t index);
    void EmitSseModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8);
    void EmitSse2ModRMImm8(uint8_t op, uint32_t mod, uint32_t reg, uint32_t rm, uint8_t imm8);
    void EmitAbs(uint8_t op, uint32_t reg, uint32_t address);
    void EmitSseAbs(uint8_t op, uint32_t reg, uint32_t address);
    void EmitSseAbsImm8(uint8_t op, uint32_t reg, uint32_t address, uint8_t imm8);
    void EmitSse2Abs(uint8_t op, uint32_t reg, uint32_t address);

  private:
    struct Fixup {
        uint32_t patch;  // position of the displacement or value
        uint32_t target; // label number, or the absolute value
        uint8_t relative;
        uint8_t kind;
        uint8_t isShort;
        uint8_t pad;
        uint32_t start; // the instruction's first byte
    };
    struct Range {
        uint32_t from, to;
    };

    void Put(uint8_t b) { *write_++ = b; }
    void Put32(uint32_t d);
    // ModRM with the displacement that the memory forms choose.
    void PutMemory(uint32_t reg, uint32_t base, int32_t disp);
    void PutMemorySib(uint32_t reg, int32_t disp, uint32_t base, uint32_t index);
    void AddFixup(uint32_t target, bool relative, uint8_t kind, uint32_t start);
    // Deletes sorted, disjoint ranges in one sweep.
    void RemoveRanges(const Range *ranges, uint32_t count);
    uint32_t Pos() const { return Size(); }

    uint32_t capacity_ = kInitialCapacity;
    uint8_t *start_ = nullptr;
    uint8_t *write_ = nullptr;
    uint32_t labelCounter_ = 0;
    bool linked_ = false;
    bool failed_ = false;
    uint32_t frameSize_ = 0;
    uint32_t framePatch_ = 0; // position of the SUB immediate, 0 = none pending
    uint32_t frameSubStart_ = 0, frameSubEnd_ = 0;
    uint32_t epilogueStart_ = 0, epilogueEnd_ = 0;
    int32_t frameDisplacement_ = 0;
    uint32_t frameRegister_ = 0;
    // Bound positions by label number (kUnbound when not bound).
    uint32_t *labels_ = nullptr;
    uint32_t labelSlots_ = 0;
    // Fixups in registration order; the walk goes from the most recent.
    Fixup *fixups_ = nullptr;
    uint32_t fixupCount_ = 0, fixupSlots_ = 0;
    uint32_t highestPatch_ = 0;
    uint8_t reserve_[kInitialCapacity];
};
