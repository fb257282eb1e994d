// The fetch routine of a program variant: for each element the variant
// reads, the four lanes' element addresses (a lane past the pending count
// reads lane 0 again), then the element's converter into its input
// register; at the end every stream the routine reads advances to the next
// group, with prefetch hints for it. Offsets and strides are immediates of
// the generated code, base pointers are read when it runs.
#include <cstring>
#include "os/os.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

using namespace jitasm;

// ---- Encodings ------------------------------------------------------------------------

void jitasm::Op(CodeBuffer &b, std::initializer_list<uint8_t> code, uint32_t reg, Mem m, int imm8)
{
    uint8_t bytes[16];
    uint32_t n = 0;
    for (uint8_t c : code)
        bytes[n++] = c;
    const auto modrm = [](uint32_t mod, uint32_t r, uint32_t rm) {
        return uint8_t(mod << 6 | (r & 7) << 3 | rm);
    };
    const auto put32 = [&](int32_t v) {
        std::memcpy(bytes + n, &v, 4);
        n += 4;
    };
    if (m.base == kNoBase) {
        bytes[n++] = modrm(0, reg, 5);
        put32(m.disp);
    } else {
        const bool small = m.disp >= -128 && m.disp <= 127;
        const uint32_t mod = m.disp == 0 && m.base != kEbp ? 0 : small ? 1 : 2;
        bytes[n++] = modrm(mod, reg, m.base);
        if (m.base == kEsp)
            bytes[n++] = 0x24;
        if (mod == 1)
            bytes[n++] = uint8_t(m.disp);
        else if (mod == 2)
            put32(m.disp);
    }
    if (imm8 >= 0)
        bytes[n++] = uint8_t(imm8);
    b.EmitBytes(bytes, n);
}

void jitasm::OpR(CodeBuffer &b, std::initializer_list<uint8_t> code, uint32_t reg, uint32_t rm, int imm8)
{
    uint8_t bytes[8];
    uint32_t n = 0;
    for (uint8_t c : code)
        bytes[n++] = c;
    bytes[n++] = uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7));
    if (imm8 >= 0)
        bytes[n++] = uint8_t(imm8);
    b.EmitBytes(bytes, n);
}

namespace
{

void MovRegMem(CodeBuffer &b, uint32_t reg, Mem m)
{
    Op(b, {0x8B}, reg, m);
}
void MovMemReg(CodeBuffer &b, Mem m, uint32_t reg)
{
    Op(b, {0x89}, reg, m);
}
// add dst, src
void AddRegReg(CodeBuffer &b, uint32_t dst, uint32_t src)
{
    OpR(b, {0x01}, src, dst);
}
// cmp dword [ecx], imm8; jb rel32
void CountCheck(CodeBuffer &b, uint32_t atLeast, int32_t skip)
{
    Op(b, {0x83}, 7, At(kEcx), int(atLeast));
    b.EmitBytePair(0x0F, 0x82);
    b.EmitDword(uint32_t(skip));
}

// Prefetch hints beyond this many lines of a group are left out: they are
// hints, and a huge stride must not make a huge routine.
constexpr uint32_t kMaxPrefetchLines = 16;

} // namespace

bool jitFinishRoutine(CodeBuffer &buffer, bool generated, void **copy, uint32_t *capacity, uint32_t extra,
                      uint32_t *entry)
{
    if (!generated || buffer.Failed() || !buffer.Link()) {
        buffer.ResetAfterFailure();
        buffer.Remove(0, buffer.Size());
        return false;
    }
    buffer.ReleaseLists();
    const uint32_t codeSize = buffer.Size();
    bool installed = false;
    if (*copy && *capacity >= codeSize) {
        // Large enough: unsealed, rewritten and sealed again.
        installed = osUnsealCode(*copy, *capacity) == kOsOk;
        if (installed) {
            std::memcpy(*copy, buffer.Bytes(), codeSize);
            installed = osSealCode(*copy, *capacity) == kOsOk;
        }
    } else {
        void *block = nullptr;
        if (osAllocCode(codeSize + extra, &block) == kOsOk) {
            std::memcpy(block, buffer.Bytes(), codeSize);
            installed = osSealCode(block, codeSize + extra) == kOsOk;
            if (installed) {
                osFreeCode(*copy);
                *copy = block;
                *capacity = codeSize + extra;
            } else {
                osFreeCode(block);
            }
        }
    }
    buffer.Remove(0, buffer.Size());
    if (installed)
        *entry = Address(*copy);
    return installed;
}

// ---- Generator ---------------------------------------------------------------------------

JitFetchGenerator::JitFetchGenerator(JitContext *context, uint32_t variant, JitRunRecord *run)
    : variant_(variant), run_(run), context_(context)
{
}

JitFetchGenerator::~JitFetchGenerator()
{
    if (copy_)
        osFreeCode(copy_);
    copy_ = nullptr;
    capacity_ = 0;
}

uint32_t JitFetchGenerator::Update()
{
    if (!run_ || run_->pendingCount == 0)
        return 0;
    if (!dirty_) {
        context_->fetchEntry = Address(copy_);
        return 1;
    }
    if (!jitFinishRoutine(buffer_, Generate(), &copy_, &capacity_, 0, &context_->fetchEntry))
        return 0;
    dirty_ = 0;
    generations_++;
    return 1;
}

bool JitFetchGenerator::Generate()
{
    EmitSaveRegisters();
    if (!EmitElements())
        return false;
    EmitStreamAdvance();
    EmitRestoreAndReturn();
    return true;
}

void JitFetchGenerator::EmitSaveRegisters()
{
    for (uint32_t reg : {kEax, kEcx, kEdx, kEbx, kEsi, kEdi})
        buffer_.EmitPush(reg);
}

void JitFetchGenerator::EmitRestoreAndReturn()
{
    for (uint32_t reg : {kEdi, kEsi, kEbx, kEdx, kEcx, kEax})
        buffer_.EmitPop(reg);
    buffer_.EmitByte(0xC3);
}

bool JitFetchGenerator::EmitElements()
{
    const auto *rows = reinterpret_cast<const VertexElementRow *>(run_->inputLayout);
    for (uint32_t i = 0; i < 16 && !rows[i].end; i++) {
        const VertexElementRow &row = rows[i];
        // A row never becomes an address outside the run record or the
        // context, nor an instruction the processor lacks.
        if (row.stream > 15 || row.reg > 15 || row.format >= kJitFormats)
            return false;
        if (jitFormatNeedsSse2(row.format) && !jitHasSse2)
            return false;
        if (!(run_->inputMasks[variant_] & (1u << row.reg)))
            continue;
        run_->streamMasks[variant_] |= 1u << row.stream;
        if (row.skip)
            continue;
        if (variant_ == 2)
            EmitIndexedLanePointers(i);
        else
            EmitLanePointers(row);
        EmitLoadLanes(row.reg);
        jitEmitConverter(buffer_, row.format);
    }
    return true;
}

void JitFetchGenerator::EmitLanePointers(const VertexElementRow &row)
{
    CodeBuffer &b = buffer_;
    b.EmitMovImm(kEdx, Address(&run_->streams[row.stream].data));
    MovRegMem(b, kEdx, At(kEdx));
    b.EmitMovImm(kEcx, row.offset);
    AddRegReg(b, kEdx, kEcx);
    b.EmitMovImm(kEsi, Address(run_->lanePointers));
    for (int32_t k = 0; k < 4; k++)
        MovMemReg(b, At(kEsi, 4 * k), kEdx);
    b.EmitMovImm(kEbx, run_->streams[row.stream].stride);
    b.EmitMovImm(kEcx, Address(&run_->pendingCount));
    // Lane k = lane k-1 + stride while more than k vertices are pending.
    for (uint32_t k = 1; k <= 3; k++) {
        CountCheck(b, k + 1, int32_t(5 + 14 * (3 - k)));
        AddRegReg(b, kEdx, kEbx);
        MovMemReg(b, At(kEsi, int32_t(4 * k)), kEdx);
    }
}

void JitFetchGenerator::EmitIndexedLanePointers(uint32_t rowNumber)
{
    CodeBuffer &b = buffer_;
    const auto *rows = reinterpret_cast<const VertexElementRow *>(run_->inputLayout);
    b.EmitMovImm(kEax, rowNumber);
    b.EmitModRMImm32(0x69, 3, kEax, kEax, sizeof(VertexElementRow)); // imul eax, eax, 28
    Op(b, {0x8B}, kEcx, {kEax, int32_t(Address(&rows[0].stream))});
    b.EmitModRMImm32(0x69, 3, kEcx, kEcx, sizeof(JitStream)); // imul ecx, ecx, 8
    Op(b, {0x8B}, kEdx, {kEcx, int32_t(Address(&run_->streams[0].data))});
    Op(b, {0x8B}, kEdi, {kEax, int32_t(Address(&rows[0].offset))});
    AddRegReg(b, kEdx, kEdi);
    b.EmitMovImm(kEsi, Address(run_->lanePointers));
    for (int32_t k = 0; k < 4; k++)
        MovMemReg(b, At(kEsi, 4 * k), kEdx);
    b.EmitMovImm(kEax, Address(&run_->streams[0].stride));
    b.EmitRMSib(0x8B, kEbx, 0, kEcx, kEax); // mov ebx, [ecx + eax]
    b.EmitMovImm(kEcx, Address(&run_->pendingCount));
    b.EmitMovImm(kEdi, Address(&run_->indexList));
    MovRegMem(b, kEdi, At(kEdi));
    // Lane k = lane 0 + index entry k x stride while more than k are pending.
    for (uint32_t k = 1; k <= 3; k++) {
        CountCheck(b, k + 1, int32_t(14 + 23 * (3 - k)));
        OpR(b, {0x33}, kEax, kEax);                          // xor eax, eax
        Op(b, {0x66, 0x8B}, kEax, At(kEdi, int32_t(2 * k))); // mov ax, [edi + 2k]
        OpR(b, {0x0F, 0xAF}, kEax, kEbx);                    // imul eax, ebx
        AddRegReg(b, kEax, kEdx);
        MovMemReg(b, At(kEsi, int32_t(4 * k)), kEax);
    }
}

void JitFetchGenerator::EmitLoadLanes(uint32_t reg)
{
    CodeBuffer &b = buffer_;
    b.EmitMovImm(kEax, Address(run_->lanePointers));
    MovRegMem(b, kEcx, At(kEax, 4));
    MovRegMem(b, kEsi, At(kEax, 8));
    MovRegMem(b, kEdi, At(kEax, 12));
    MovRegMem(b, kEax, At(kEax));
    b.EmitMovImm(kEdx, Address(&context_->inputs[reg]));
}

void JitFetchGenerator::EmitStreamAdvance()
{
    CodeBuffer &b = buffer_;
    const bool indexed = variant_ == 2;
    if (indexed) {
        b.EmitMovImm(kEsi, Address(&run_->indexList));
        MovRegMem(b, kEcx, At(kEsi));
    }
    const uint32_t streams = run_->streamMasks[variant_] & run_->streamsPresent;
    for (uint32_t s = 0; s < 16; s++) {
        if (!(streams & (1u << s)))
            continue;
        const uint32_t stride = run_->streams[s].stride;
        b.EmitMovImm(kEax, Address(run_->streams));
        b.EmitMovImm(kEdx, 8 * s);
        AddRegReg(b, kEax, kEdx);
        if (!indexed) {
            b.EmitMovImm(kEcx, 4 * stride);
            Op(b, {0x01}, kEcx, At(kEax)); // add [eax], ecx
        } else {
            Op(b, {0x66, 0x8B}, kEdx, At(kEcx, 8));        // mov dx, [ecx + 8]
            b.EmitModRMImm32(0x69, 3, kEdx, kEdx, stride); // imul edx, edx, stride
            Op(b, {0x01}, kEdx, At(kEax));                 // add [eax], edx
        }
        MovRegMem(b, kEbx, At(kEax)); // the advanced base
        if (!indexed) {
            const uint64_t lines = (4 * uint64_t(stride) + 63) / 64;
            for (uint32_t line = 0; line < lines && line < kMaxPrefetchLines; line++)
                Op(b, {0x0F, 0x18}, 0, At(kEbx, int32_t(64 * line)));
        } else {
            Op(b, {0x0F, 0x18}, 0, At(kEbx));
            for (uint32_t k = 1; k <= 3; k++) {
                Op(b, {0x0F, 0xB7}, kEdx, At(kEcx, int32_t(8 + 2 * k))); // movzx edx, word [ecx + 8 + 2k]
                b.EmitModRMImm32(0x69, 3, kEdx, kEdx, stride);
                b.EmitRMSib(0x18, 0, 0, kEbx, kEdx, true); // prefetchnta [ebx + edx]
            }
        }
    }
}

JitRoutineGenerator *jitCreateFetchGenerator(JitContext *context, uint32_t variant)
{
    return new JitFetchGenerator(context, variant, nullptr);
}
