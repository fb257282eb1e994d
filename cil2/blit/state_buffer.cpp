// The device's state buffer: one 8 KB allocation holding the blit draws'
// constants and the built-in blit programs, created once per device.
#include <cstring>
#include <initializer_list>

#include "blit/blit.h"
#include "cm/cm.h"
#include "mm/mm.h"
#include "resource/blt_template.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kStateKind = 19;
constexpr uint32_t kRangeKind = 53;
constexpr uint32_t kFillDwords = 600;
// Command indices of the code-range commands in the device's register
// defaults.
constexpr uint32_t kRangeIndexPixel = 12, kRangeIndexVertex = 3, kRangeIndexState = 15;

// Machine words of the built-in programs: the end instruction, the two
// closing words, the chip-14 lead instruction.
constexpr uint32_t kEndWords[2] = {0x00000000, 0x003E0048};
constexpr uint32_t kCloseWords[2] = {0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t kChip14Lead[2] = {0x00000200, 0x6E3F8028};

// Machine words of the pixel stage's scalar instructions (temporaries;
// the fixed fetch leaves the source texel in temporaries 0-3).
constexpr uint32_t kNop[2] = {0x00000000, 0x003E0078};
constexpr uint32_t MovImmHigh(uint32_t d)
{
    return 0x003F0040 + (d << 7);
}

// The colour-key program. Its first four instructions are rewritten by
// every keyed draw (the key's red, green and blue into temporaries 9-11),
// instructions 13 and 14 hold the draw's channel weights and the low word
// of instruction 19 its match tolerance: the program jumps over the data.
// A texel whose red, green and blue all lie within the tolerance of the key
// is killed (predicate 7 cleared), so the destination keeps its pixel.
constexpr uint32_t kColorKeyBody[32][2] = {
    {0x00000000, MovImmHigh(9)}, // key red, green, blue (rewritten per draw)
    {0x00000000, MovImmHigh(10)}, {0x00000000, MovImmHigh(11)}, {0x00000003, 0x003E0078}, // NOP
    {0x04082600, 0x40110600}, // FADD t12..14 = t0..2 - t9..11
    {0x8A08360C, 0x00110603}, // MAX t12 = |t12|, |t13|
    {0x88083A0C, 0x00110603}, // MAX t12 = t12, |t14|
    {0x70080200, 0x00300006}, // B always +12: past the weights
    {kNop[0], kNop[1]},           {kNop[0], kNop[1]},           {kNop[0], kNop[1]},       {kNop[0], kNop[1]},
    {kNop[0], kNop[1]},           {0x3F800000, 0x00000000}, // weights (data)
    {0x3F800000, 0x00000000},     {kNop[0], kNop[1]},           {kNop[0], kNop[1]},       {kNop[0], kNop[1]},
    {kNop[0], kNop[1]},           {0x3A800000, MovImmHigh(8)}, // t8 = the tolerance (its value rewritten per
                                                               // draw)
    {0x8008220C, 0x0010038C},                                  // FCMP p7 = t12 > t8
    {kNop[0], kNop[1]},           {kNop[0], kNop[1]},           {kNop[0], kNop[1]},       {kNop[0], kNop[1]},
    {kNop[0], kNop[1]},           {kNop[0], kNop[1]},           {kNop[0], kNop[1]},       {kNop[0], kNop[1]},
    {kNop[0], kNop[1]},           {kNop[0], kNop[1]},           {kNop[0], kNop[1]},
};

struct ProgramShape {
    uint32_t offset;
    uint32_t instructions; // before the end instruction
    bool chip14Only;
    const uint32_t (*body)[2] = nullptr; // null: a body of end instructions
};
constexpr ProgramShape kPrograms[] = {
    {kBltProgramNull, 0, false},
    {kBltProgramCopy, 0, false},
    {kBltProgramColorKey, 32, false, kColorKeyBody},
    {kBltProgramFormatPair, 8, false},
    {kBltProgramDepth, 4, false},
    {kBltProgramNoDecompress, 2, false},
    {kBltProgramUniform, 27, false},
    {kBltProgramCopyC14, 3, true},
};

// The largest program: lead, 32 instructions, end, closing words.
constexpr uint32_t kMaxProgramWords = 2 * (1 + 32 + 1 + 1);

// Builds one program: on chip 14 the lead instruction, then the body (a
// body without instructions of its own is end instructions: the texel of
// the fixed fetch goes out unchanged), the end instruction and the closing
// words.
uint32_t BuildProgram(const ProgramShape &shape, uint32_t chip14, uint32_t *out)
{
    uint32_t n = 0;
    auto put = [&](const uint32_t *pair) {
        out[n++] = pair[0];
        out[n++] = pair[1];
    };
    if (chip14 && shape.offset != kBltProgramNull)
        put(kChip14Lead);
    for (uint32_t i = 0; i < shape.instructions; ++i)
        put(shape.body ? shape.body[i] : kEndWords);
    put(kEndWords);
    put(kCloseWords);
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
    std::memset(&device->stateBuffer, 0, sizeof device->stateBuffer);
}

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
        std::memset(&device->stateBuffer, 0, sizeof device->stateBuffer);
        return status;
    }
    if (!device->releaseBlitState)
        device->releaseBlitState = cilReleaseStateBuffer;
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
        AddAllocationListEntry(kRangeKind, head, at, Svc(state), 0, 0, r.offset, 1);
        *at++ = r.index < device->regDefaultCount ? device->regDefaults[r.index] : 0;
        *at++ = state->gpuAddress + r.offset;
        *at++ = r.mask;
    }
    cmCommit(head, 0, static_cast<uint32_t>(at - start));
    head->targetMask = savedMask;
    return status;
}

void cilEmitStateBufferRange(CilAllocRecord *record, __CilDevice *device, uint32_t **cursor)
{
    uint32_t *&at = *cursor;
    AddAllocationListEntry(kRangeKind, device->cm, at, Svc(record), 0, 0, 0, 1);
    AddAllocationListEntry(kRangeKind, device->cm, at, Svc(record), 0, 0, 63, 2);
    *at++ = kRangeIndexState < device->regDefaultCount ? device->regDefaults[kRangeIndexState] : 0;
    *at++ = record->gpuAddress & ~0xFFu;
    *at++ = record->gpuAddress + 63;
}
