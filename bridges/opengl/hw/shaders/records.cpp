// The token buffer record of the extension shaders and its life cycle:
// creation with its limits, rewinding at the start of a definition, the
// bounded writer over its body and front reserve, and the recompile when
// the definition changed.
#include "hw/shaders/records.h"

#include <cstring>

#include "hw/hw_context.h"

namespace
{

constexpr uint32_t kBufferSlack = 320; // bytes behind the instruction slots

struct RecordLimits {
    uint32_t version;
    uint32_t instructions, inputs, constants, frontSlots, slotBytes;
};
constexpr RecordLimits kRecordLimits[] = {
    {glsh::kVsVersion20, 256, 16, 256, 256, 20},
    {glsh::kPsVersion14, 14, 6, 8, 8, 20},
};

} // namespace

uint32_t __glHwShaderVersionToken(uint32_t kind, uint32_t major, uint32_t minor)
{
    if (kind == kGlHwKindVertex || kind == kGlHwKindVertexLike)
        return (major | 0xFFFFFE00u) << 8 | minor;
    if (kind == kGlHwKindPixel || kind == kGlHwKindPixelLike)
        return (major | 0xFFFFFF00u) << 8 | minor;
    return 0;
}

bool __glHwInitShaderRecord(__GlHwContext *hw, __GlHwShaderRecord *record, uint32_t major, uint32_t kind,
                            uint32_t minor, uint32_t ownerName)
{
    record->versionToken = __glHwShaderVersionToken(kind, major, minor);
    for (const RecordLimits &l : kRecordLimits)
        if (l.version == record->versionToken) {
            record->instructionLimit = l.instructions;
            record->inputLimit = l.inputs;
            record->constantLimit = l.constants;
            record->frontReserveSlots = l.frontSlots;
            record->slotBytes = l.slotBytes;
        }
    record->shaderKind = kind;
    record->ownerName = ownerName;
    record->codeGeneration = 0;
    record->bindGeneration = 0;
    const uint32_t bytes = (record->instructionLimit + record->frontReserveSlots) * record->slotBytes + kBufferSlack;
    record->tokenBuffer = static_cast<uint32_t *>(hw->os.allocateArray(nullptr, 1, bytes));
    if (!record->tokenBuffer)
        return false;
    record->bufferSize = bytes;
    const uint32_t frontWords = record->slotBytes * record->frontReserveSlots / 4;
    uint32_t *body = record->tokenBuffer + frontWords;
    record->bodyStartReset = record->bodyWriteReset = record->tokenStart = record->tokenWrite = body;
    return true;
}

void __glHwFreeShaderRecord(__GlHwContext *hw, __GlHwShaderRecord *record)
{
    if (!record)
        return;
    __glHwReleaseProgram(hw, record->program);
    if (record->tokenBuffer)
        hw->os.free(nullptr, record->tokenBuffer);
    hw->os.free(nullptr, record);
}

void __glHwResetShaderRecord(__GlHwContext *, __GlHwShaderOwner *owner)
{
    __GlHwShaderRecord *r = owner->record;
    if (!r)
        return;
    if (r->tokenBuffer)
        std::memset(r->tokenBuffer, 0, r->bufferSize);
    r->tokenStart = r->bodyStartReset;
    r->tokenWrite = r->bodyWriteReset;
    r->bodyTokenCount = 0;
    r->frontTokenCount = 0;
}

glsh::TokenWriter __glHwShaderWriter(const __GlHwShaderRecord *r)
{
    if (!r->tokenBuffer) {
        glsh::TokenWriter w;
        w.Fail();
        return w;
    }
    // The body may run to the buffer's end; the front down to its start.
    const bool lengths = (r->versionToken >> 8 & 0xFF) >= 2;
    return glsh::TokenWriter(r->tokenBuffer, r->tokenStart, r->tokenWrite, r->tokenBuffer + r->bufferSize / 4,
                             lengths);
}

bool __glHwCloseShaderWriter(__GlHwShaderRecord *r, const glsh::TokenWriter &w, __GlHwShaderOwner *owner)
{
    if (w.Failed()) {
        if (owner)
            owner->failed = 1;
        return false;
    }
    r->frontTokenCount += uint32_t(r->tokenStart - w.Start());
    r->bodyTokenCount += uint32_t(w.Write() - r->tokenWrite);
    r->tokenStart = w.Start();
    r->tokenWrite = w.Write();
    return true;
}

bool __glHwUpdateVertexShaderCode(__GlHwContext *hw, __GlHwShaderOwner *owner)
{
    if (!owner->record) {
        auto *r = static_cast<__GlHwShaderRecord *>(hw->os.allocateArray(nullptr, 1, sizeof(__GlHwShaderRecord)));
        if (!r)
            return false;
        owner->record = r;
        __glHwInitShaderRecord(hw, r, 2, kGlHwKindVertex, 0, owner->name);
    }
    __GlHwShaderRecord *r = owner->record;
    if (r->compiledGeneration != r->codeGeneration) {
        __glHwReleaseProgram(hw, r->program);
        r->program = nullptr;
        const uint32_t count = r->frontTokenCount + r->bodyTokenCount;
        const bool ok = r->shaderKind == kGlHwKindVertex
                            ? __glHwUploadProgram(hw, r->tokenStart, count, &r->program)
                            : __glHwUploadPixelProgram(hw, r->tokenStart, count, &r->program);
        if (ok)
            r->compiledGeneration = r->codeGeneration;
        else
            owner->failed = 1;
        return ok;
    }
    if (r->bindGeneration == r->seenBindGeneration)
        return false;
    r->seenBindGeneration = r->bindGeneration;
    return true;
}
