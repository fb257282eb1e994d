#pragma once
// The routines each program variant runs around its code: the fetch routine
// (the next four vertices' input elements, converted to floats, into the
// input registers) and the output routine (the output registers of those
// four vertices into the output vertex buffer), their generators, the
// vertex format codes and their converters, and the few encodings these
// generators share.
#include <cstdint>
#include <initializer_list>
#include "vsjit/code_buffer.h"
#include "vsjit/jit_records.h"

// One row of the run record's element table.
struct VertexElementRow {
    uint32_t stream;
    uint32_t offset; // inside a vertex of the stream
    uint32_t size;   // bytes
    uint32_t format; // vertex format code, 0-63
    uint32_t reg;    // feeds v[reg]
    uint32_t skip;   // non-zero: the stream counts as read, no code
    uint32_t end;    // non-zero: the first row after the last element
};
static_assert(sizeof(VertexElementRow) * 16 == sizeof(JitRunRecord::inputLayout));

// ---- Vertex format codes ------------------------------------------------------------

inline constexpr uint32_t kJitDeclTypes = 19, kJitFormats = 64;
// The format code of each declaration type (indexed by its value).
extern const uint32_t jitDeclTypeFormats[kJitDeclTypes];
// The element's byte size of each format code.
extern const uint8_t jitFormatSizes[kJitFormats];
// Codes whose converter uses SSE2 instructions.
bool jitFormatNeedsSse2(uint32_t format);
// The converter of one element: the lanes' element addresses in eax, ecx,
// esi and edi, the destination register's address in edx. Writes only the
// rows of the components the format has.
void jitEmitConverter(CodeBuffer &b, uint32_t format);

// ---- Shared encodings -----------------------------------------------------------------

namespace jitasm
{
enum : uint32_t { kNoBase = 0xFFFFFFFFu };
struct Mem {
    uint32_t base; // a register, or kNoBase for an absolute address
    int32_t disp;
};
inline Mem At(uint32_t base, int32_t disp = 0)
{
    return {base, disp};
}
// A pointer as the 32-bit immediate the generated code uses.
inline uint32_t Address(const void *p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
inline Mem Abs(const void *p)
{
    return {kNoBase, int32_t(reinterpret_cast<uintptr_t>(p))};
}
// Prefixes and opcode bytes, then ModRM (register field reg) with a memory
// or a register operand, then an optional 8-bit immediate (-1: none).
void Op(CodeBuffer &b, std::initializer_list<uint8_t> code, uint32_t reg, Mem m, int imm8 = -1);
void OpR(CodeBuffer &b, std::initializer_list<uint8_t> code, uint32_t reg, uint32_t rm, int imm8 = -1);
// The four lanes' element pointers, in the converters' order.
inline constexpr uint32_t kLaneRegs[4] = {kEax, kEcx, kEsi, kEdi};
} // namespace jitasm

// Links the emitted routine and puts it in its executable copy: the old
// block when it is large enough (unsealed, rewritten, sealed again), else a
// new one of the code size + 'extra' bytes, the old being freed only once
// the new one is sealed; its address goes to 'entry' and the buffer is
// emptied. False, and the buffer emptied, when generation or linking
// failed or no block could be had.
bool jitFinishRoutine(CodeBuffer &buffer, bool generated, void **copy, uint32_t *capacity, uint32_t extra,
                      uint32_t *entry);

// ---- Generators -------------------------------------------------------------------------

class JitFetchGenerator final : public JitRoutineGenerator
{
  public:
    JitFetchGenerator(JitContext *context, uint32_t variant, JitRunRecord *run);
    ~JitFetchGenerator() override;
    void SetRunRecord(JitRunRecord *record) override { run_ = record; }
    void MarkDirty() override { dirty_ = 1; }
    uint32_t Update() override;
    const void *Code() const { return copy_; }
    bool Dirty() const { return dirty_ != 0; }
    uint32_t Generations() const { return generations_; }
    // Emits the routine; false when a row cannot become code (a stream, an
    // input register or a format out of range, or a converter the processor
    // cannot run).
    bool Generate();

  private:
    void EmitSaveRegisters();
    bool EmitElements();
    void EmitLanePointers(const VertexElementRow &row);
    void EmitIndexedLanePointers(uint32_t rowNumber);
    void EmitLoadLanes(uint32_t reg);
    void EmitStreamAdvance();
    void EmitRestoreAndReturn();

    uint32_t variant_;
    JitRunRecord *run_;
    CodeBuffer buffer_;
    JitContext *context_;
    uint32_t dirty_ = 1;
    void *copy_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t generations_ = 0;
};

class JitOutputGenerator;
// vs_3_0: bits 0-8 of the run record's output semantic entries from the
// output layout's offsets.
void jitRefreshSemanticOffsets(JitOutputGenerator *generator);

class JitOutputGenerator final : public JitRoutineGenerator
{
  public:
    JitOutputGenerator(JitContext *context, JitProgram *program, const ShaderIoInfo *io, uint32_t variant);
    ~JitOutputGenerator() override;
    void SetRunRecord(JitRunRecord *record) override { run_ = record; }
    void MarkDirty() override { dirty_ = 1; }
    uint32_t Update() override;
    const void *Code() const { return copy_; }
    bool Dirty() const { return dirty_ != 0; }
    uint32_t Generations() const { return generations_; }
    // Emits the routine; false when the output layout cannot be written
    // safely (a field beyond the vertex, or a staged vertex too large).
    bool Generate();

  private:
    friend void jitRefreshSemanticOffsets(JitOutputGenerator *generator);
    uint32_t LayoutWord(uint32_t at) const;
    uint32_t Source(uint32_t offset) const;
    bool Fits(uint32_t offset, uint32_t bytes) const;
    void EmitSaveRegisters();
    void EmitPositionOutput(bool wWritten);
    void EmitClipCodes();
    void EmitPlaneValue(uint32_t plane);
    void EmitTransform(bool viewportOrMatrix);
    void EmitIndexedPositionOutput();
    void EmitColourOutput(uint32_t index);
    void EmitPointSizeOutput();
    void EmitFogOutput();
    void EmitTexCoordOutputs();
    void EmitTexCoordOutput(uint32_t index, bool counted);
    void EmitOutputAdvance();
    void EmitRestoreAndReturn();
    // Rows in xmm0-xmm3 to vertices, 'count' floats of each at 'offset'.
    void EmitStoreVertices(uint32_t offset, uint32_t count);
    // One float per vertex from row xmm0.
    void EmitStoreScalars(uint32_t offset);
    void EmitLoadRows(const uint32_t sources[4], uint32_t rows, bool divide);

    JitRunRecord *run_ = nullptr;
    CodeBuffer buffer_;
    JitContext *context_;
    ShaderIoInfo io_;
    JitProgram *program_;
    uint32_t variant_;
    uint32_t dirty_ = 1;
    void *copy_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t generations_ = 0;
    uint32_t flags_ = 0, stride_ = 0; // of the routine being generated
    bool fits_ = true;
};
