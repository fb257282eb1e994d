// The device's state buffer: one 8 KB allocation holding the blit draws'
// constants and the built-in blit programs, created once per device.
#include <cstring>
#include <initializer_list>

#include "blit/blit.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "resource/blt_programs.h"
#include "resource/blt_template.h"
#include "upload/upload.h"

namespace
{

// Assembles the built-in blit programs, keeps them in one allocation per device and writes them
// there through the command stream. cilCreateStateBuffer allocates, prepares the device's blit
// template and calls cilFillStateBuffer, which uploads each program and emits the two code ranges.
// A program's offset is both its lookup key and its place in the buffer, and a zero handle in the
// device's record means that no buffer exists.
constexpr uint32_t kStateKind = 19;
constexpr uint32_t kRangeKind = 53;
// One reservation for all uploads and the two three-word code ranges; a longer or additional
// program must still fit.
constexpr uint32_t kFillDwords = 600;
// Command indices of the code-range commands in the device's register
// defaults.
constexpr uint32_t kRangeIndexPixel = 12, kRangeIndexVertex = 3, kRangeIndexState = 15;

struct ProgramShape {
    uint32_t offset;
    uint32_t instructions; // before the end instruction
    bool chip14Only;
    const uint32_t (*body)[2] = nullptr; // null: a body of end instructions
    uint32_t bodyInstructions = 0;       // the body's own; end instructions after them
};
// A row with a count but no body, such as the depth program with 4, becomes that many end
// instructions. Counts may not exceed the 32 that kMaxProgramWords allows for.
constexpr ProgramShape kPrograms[] = {
    {kBltProgramNull, 0, false},
    {kBltProgramCopy, 0, false},
    {kBltProgramColorKey, kEngBltColorKeyInstructions, false, kEngBltColorKeyBody, kEngBltColorKeyInstructions},
    {kBltProgramFormatPair, kEngBltFormatPairInstructions, false, kEngBltFormatPairBody, 5},
    {kBltProgramDepth, 4, false},
    {kBltProgramNoDecompress, 2, false},
    {kBltProgramUniform, kEngBltUniformInstructions, false, kEngBltUniformBody, 5},
    {kBltProgramCopyC14, 3, true},
};

// The largest program: lead, 32 instructions, end, closing words.
constexpr uint32_t kMaxProgramWords = 2 * (1 + 32 + 1 + 1);

// Builds one program: on chip 14 the lead instruction, then the body (end
// instructions past its own: the texel of the fixed fetch goes out as the
// body left it), the end instruction and the closing words.
uint32_t BuildProgram(const ProgramShape &shape, uint32_t chip14, uint32_t *out)
{
    // Counts words, two for each put, while the result is in bytes: the copy program on chip 14 is
    // lead, end and closing pair, 6 words or 24 bytes.
    uint32_t n = 0;
    auto put = [&](const uint32_t *pair) {
        out[n++] = pair[0];
        out[n++] = pair[1];
    };
    // The null program goes without the lead, so it is the same on every chip.
    if (chip14 && shape.offset != kBltProgramNull)
        put(kEngBltChip14Lead);
    for (uint32_t i = 0; i < shape.instructions; ++i)
        put(i < shape.bodyInstructions ? shape.body[i] : kEngBltEndWords);
    put(kEngBltEndWords);
    put(kEngBltCloseWords);
    return n * 4;
}

__SvcAllocation *Svc(CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

} // namespace

void cilReleaseStateBuffer(__CilDevice *device)
{
    if (device->stateBuffer.handle)
        cilDestroyAllocation(&device->stateBuffer, device);
    // Clearing the record makes a second release harmless and lets cilCreateStateBuffer build the
    // buffer again.
    std::memset(&device->stateBuffer, 0, sizeof device->stateBuffer);
}

// The words live in a per-thread array that the next call on the same thread overwrites, so they
// must be used before then. An unknown offset, or a chip 14 program asked for on another chip,
// gives null and 0 bytes.
const uint32_t *cilBltProgramWords(uint32_t offset, uint32_t chip14, uint32_t *bytes)
{
    static thread_local uint32_t words[kMaxProgramWords];
    for (const ProgramShape &shape : kPrograms) {
        if (shape.offset != offset || (shape.chip14Only && !chip14))
            continue;
        *bytes = BuildProgram(shape, chip14, words);
        return words;
    }
    *bytes = 0;
    return nullptr;
}

HRESULT cilCreateStateBuffer(__CilDevice *device)
{
    if (device->stateBuffer.handle)
        return S_OK;
    __CilAllocRequest request = {};
    request.size = kCilStateBufferBytes;
    request.flags = 3;
    request.allocKind = kStateKind;
    request.target = &device->stateBuffer;
    const HRESULT status = cilCreateAllocation(&request, device);
    if (FAILED(status)) {
        // Keeps a failed creation from leaving a handle that later calls would take for a finished
        // buffer.
        std::memset(&device->stateBuffer, 0, sizeof device->stateBuffer);
        return status;
    }
    if (!device->releaseBlitState)
        device->releaseBlitState = cilReleaseStateBuffer;
    // Has to precede the client adjustments below, which clear single bits in the template it sets
    // up.
    engInitBltTemplate(device->bltTemplate, cilDeviceChipCode(device) == 14);
    if (device->clientCode == 0x90000 || device->clientCode == 0x90001) {
        device->bltTemplate[296] &= ~0x4u;
        device->bltTemplate[358] &= ~0x1u;
    } else if (device->clientCode == 0x40000) {
        device->bltTemplate[358] &= ~0x1u;
    }
    cilFillStateBuffer(device);
    return status;
}

HRESULT cilFillStateBuffer(__CilDevice *device)
{
    CilAllocRecord *state = &device->stateBuffer;
    if (!state->handle || !device->cm)
        return E_FAIL;
    __CmDevice *head = device->cm;
    const uint32_t savedMask = head->targetMask;
    // Widens the target to every GPU, so that each receives the programs: two GPUs give the mask
    // 3. Both ways out after this point restore the saved mask.
    if (device->gpuCount > 1 && device->multiGpuMode)
        head->targetMask = (1u << device->gpuCount) - 1;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = kFillDwords;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start) {
        head->targetMask = savedMask;
        return E_FAIL;
    }
    uint32_t *at = start;
    const uint32_t chip14 = cilDeviceChipCode(device) == 14;
    HRESULT status = S_OK;
    for (const ProgramShape &shape : kPrograms) {
        uint32_t bytes = 0;
        const uint32_t *words = cilBltProgramWords(shape.offset, chip14, &bytes);
        if (!words)
            continue;
        CilUploadRequest upload = {};
        upload.destination = state;
        upload.destinationOffset = shape.offset;
        upload.flags = shape.offset == kBltProgramNull ? 0x0A : 0x0D;
        upload.cpuSource = words;
        upload.size = bytes;
        // A failed upload does not stop the others; the words written so far are still committed,
        // and the last failure is returned.
        const HRESULT hr = cilUploadInline(device, &at, &upload);
        if (FAILED(hr))
            status = hr;
    }
    // The code ranges of the pixel programs and of the null program.
    struct Range {
        uint32_t index, offset, mask;
    };
    for (const Range &r : {Range{kRangeIndexPixel, kBltProgramCopy, 0xFFFFF000u},
                           Range{kRangeIndexVertex, kBltProgramNull, 0xFFFFFF00u}}) {
        // Takes the cursor while it still points at the command's first word, so it comes before
        // the three writes.
        AddAllocationListEntry(kRangeKind, head, at, Svc(state), 0, 0, r.offset, 1);
        *at++ = r.index < device->regDefaultCount ? device->regDefaults[r.index] : 0;
        *at++ = state->gpuAddress + r.offset;
        *at++ = r.mask;
    }
    // The commit runs under the widened mask, which is why the old one returns only afterwards.
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    head->targetMask = savedMask;
    return status;
}

// Advances the caller's cursor by three words, which must already be reserved. The range covers
// the buffer's first 64 bytes with an inclusive end: a buffer at 0x10000 gives 0x10000 and
// 0x1003F, and the two list entries stand for these two addresses.
void cilEmitStateBufferRange(CilAllocRecord *record, __CilDevice *device, uint32_t **cursor)
{
    uint32_t *&at = *cursor;
    AddAllocationListEntry(kRangeKind, device->cm, at, Svc(record), 0, 0, 0, 1);
    AddAllocationListEntry(kRangeKind, device->cm, at, Svc(record), 0, 0, 63, 2);
    *at++ = kRangeIndexState < device->regDefaultCount ? device->regDefaults[kRangeIndexState] : 0;
    *at++ = record->gpuAddress & ~0xFFu;
    *at++ = record->gpuAddress + 63;
}
