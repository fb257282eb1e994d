// The decode device's private program (extension function 0x5178000D): one
// job on unit 3 over two surfaces of the target and the registered private
// buffer, with its parameter block and a command list of two 16-word
// entries per eight columns of the target.
#include <cstring>

#include "decode/decode_device.h"
#include "decode/mpeg2.h"
#include "decode/video_request.h"
#include "hw/hw_device.h"
#include "video/passes/video_passes.h"

namespace
{

constexpr uint32_t kPrivateParamBytes = 1024;
constexpr uint32_t kPrivateParamWords = 128;
constexpr uint32_t kPrivateProgram = 16;
constexpr uint32_t kPrivateEntryBytes = 64;
constexpr uint32_t kPrivateInputBytes = 68;
// Chip family 12 keeps its own control word and chip value.
constexpr uint32_t kPrivateChipFamily12 = 12;
constexpr uint32_t kPrivateRegisteredSlot = D3DDDIFMT_MOTIONVECTORBUFFER - 149;

// The three tiled-address terms of column x.
uint32_t PrivateT1(uint32_t x)
{
    const uint32_t u = ((((x & 0x40) << 1) | (x & 0x20)) << 1) | (x & 0x18);
    return (u << 4) | (x & 7) | ((x & 0x1F80) << 7);
}

uint32_t PrivateT2(uint32_t x)
{
    const uint32_t b = x >> 1;
    const uint32_t v = (x & 0x80) | (b & 0x20);
    uint32_t t = (v << 1) | (b & 0x10);
    t = (t << 1) | (b & 8);
    t = (t << 1) | (b & 4);
    t = (t << 2) | (b & 3);
    return (t << 1) | ((x >> 8) << 14);
}

uint32_t PrivateT3(uint32_t x)
{
    const uint32_t t = (x & 0x10) | ((x & 0x20) << 1);
    return (((((t << 1) | (x & 0xC)) << 3) | (x & 3)) << 2) | ((x & 0x1FC0) << 8);
}

void PutPrivateWord(uint8_t *block, uint32_t word, uint32_t value)
{
    std::memcpy(block + 4 * word, &value, 4);
}

// The block's fixed words (everything but the five addresses).
void FillPrivateParams(uint8_t *block, uint32_t w, uint32_t mb, uint32_t h, uint32_t k1, uint32_t k2,
                       bool family16)
{
    std::memset(block, 0, kPrivateParamBytes);
    const uint32_t head[] = {w,
                             mb,
                             h,
                             k1,
                             k2,
                             family16 ? 1u : 0u,
                             0x6420ECA8,
                             0x01000100,
                             0x01000100,
                             0x01000100,
                             0x01000100,
                             0x56002813,
                             0x8A09,
                             0,
                             0,
                             0xA00,
                             4,
                             0,
                             0,
                             0x200,
                             0x600,
                             0x1600,
                             (k1 << 14) - 0x2A00,
                             0x100,
                             0x300,
                             0xB00,
                             (k2 << 14) - 0x1500,
                             0x800,
                             0x1800,
                             (((w + 63) << 8) & ~0x3FFFu) - 0x2800};
    for (uint32_t i = 0; i < sizeof head / sizeof head[0]; i++)
        PutPrivateWord(block, 5 + i, head[i]);
    for (uint32_t i = 0; i < 4; i++)
        PutPrivateWord(block, 36 + i, i);
    for (uint32_t i = 0; i < 16; i++)
        PutPrivateWord(block, 40 + i, i / 4);
    const struct {
        uint32_t first, last, value;
    } runs[] = {{56, 59, 0x00FF00FF},
                {60, 63, 0x00080008},
                {64, 64, 2},
                {68, 68, 0x20000},
                {72, 72, 4},
                {76, 76, 0x40000},
                {80, 81, 0x00010001},
                {86, 91, 0x00010001},
                {92, 92, 0x32BA1098},
                {93, 93, 0x76FE54DC},
                {94, 94, 0x5410DC98},
                {95, 95, 0x7632FEBA},
                {96, 99, 0x00080008},
                {100, 103, 0x00020002},
                {104, 107, 0x00030003},
                {108, 111, 0x001F001F},
                {112, 115, 0x00400040},
                {116, 123, 0x00100010},
                {124, 124, 0x10000},
                {125, 125, 0x30002},
                {126, 126, 0x50004},
                {127, 127, 0x70006}};
    for (const auto &r : runs)
        for (uint32_t i = r.first; i <= r.last; i++)
            PutPrivateWord(block, i, r.value);
    static_assert(kPrivateParamWords * 4 <= kPrivateParamBytes);
}

// A buffer of at least 'size' bytes: made on first use, made again when a
// larger target needs more.
HRESULT EnsurePrivateBuffer(DecodeDevice *device, VideoBuffer *buffer, uint32_t size)
{
    if (buffer->handle && buffer->size < size)
        FreeJobBuffer(device, buffer);
    return EnsureJobBuffer(device, buffer, size);
}

} // namespace

HRESULT DecodeRunPrivateProgram(DecodeDevice *device, const D3DDDIARG_DECODEEXTENSIONEXECUTE *args)
{
    const DXVADDI_PRIVATEDATA *in = args->pPrivateInput;
    if (!in || !in->pData || in->DataSize < kPrivateInputBytes)
        return E_INVALIDARG;
    uint16_t index[2];
    std::memcpy(index, in->pData, sizeof index);
    const uint32_t a = index[0], b = index[1];
    if (a > device->maxTargetIndex || b > device->maxTargetIndex)
        return E_INVALIDARG;

    // Both surfaces and the registered buffer must exist, and the chroma
    // offset lie inside both surfaces' allocations.
    CilResource *target = device->target;
    const DecodeBufferSlot &registered = device->buffers[kPrivateRegisteredSlot];
    if (!target || !registered.surface || a >= TargetSurfaceCount(device) || b >= TargetSurfaceCount(device))
        return E_INVALIDARG;
    const uint32_t w = target->width, h = target->height;
    if (!w || !h)
        return E_INVALIDARG;
    const uint32_t c16 = (w + 15) >> 4, mb = c16 * ((h + 15) >> 4);
    const uint64_t padded = uint64_t((h + 127) & ~127u) * ((w + 127) & ~127u);
    if (padded > 0xFFFFFFFFu)
        return E_INVALIDARG;
    const uint32_t p = uint32_t(padded);
    const uint32_t k1 = (w + 127) >> 7, k2 = (w / 2 + 127) >> 7;
    VideoBuffer *surfaceA = TargetSurface(device, a), *surfaceB = TargetSurface(device, b);
    if (!surfaceA->handle || !surfaceB->handle || p >= surfaceA->size || p >= surfaceB->size)
        return E_INVALIDARG;
    uint32_t registeredOffset = 0;
    VideoBuffer *privateSurface =
        SubresourceAllocation(registered.surface, registered.subResourceIndex, &registeredOffset);
    if (!privateSurface || !privateSurface->handle)
        return E_INVALIDARG;

    // Two entries per eight columns; never fewer bytes than one entry per
    // macroblock.
    const uint32_t entries = 2 * ((w + 7) / 8);
    const uint32_t byEntries = entries * kPrivateEntryBytes, byMacroblocks = mb * kPrivateEntryBytes;
    const uint32_t commandBytes = ((byEntries > byMacroblocks ? byEntries : byMacroblocks) + 255) & ~255u;

    VideoJob *job = &device->job;
    job->device = device->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)))
        return E_OUTOFMEMORY;
    job->referenceCount = 0;
    job->bufferType = kVideoBufferProcessing;
    const uint32_t programBytes = KernelBytes(device, kPrivateProgram);
    if (!programBytes)
        return E_FAIL; // no program library
    HRESULT hr = EnsurePrivateBuffer(device, &device->privateParams, kPrivateParamBytes);
    if (SUCCEEDED(hr))
        hr = EnsurePrivateBuffer(device, &device->privateCommands, commandBytes);
    if (SUCCEEDED(hr))
        hr = EnsureJobBuffer(device, &device->privateProgram, programBytes, kPrivateProgram);
    if (FAILED(hr))
        return hr;
    device->privateJobBytes = kPrivateParamBytes + device->privateCommands.size + programBytes;

    void *paramsCpu = nullptr, *commandsCpu = nullptr;
    LockVideoBuffer(&device->privateParams, &paramsCpu, job, 1);
    LockVideoBuffer(&device->privateCommands, &commandsCpu, job, 1);
    if (!paramsCpu || !commandsCpu) {
        if (paramsCpu)
            UnlockVideoBuffer(job, &device->privateParams);
        if (commandsCpu)
            UnlockVideoBuffer(job, &device->privateCommands);
        return E_FAIL;
    }
    auto *params = static_cast<uint8_t *>(paramsCpu);
    FillPrivateParams(params, w, mb, h, k1, k2, cilDeviceChipCode(device->cilDevice) == kCilChip16);
    const struct {
        VideoBuffer *source;
        uint32_t offset;
    } addresses[5] = {
        {surfaceA, 0}, {surfaceA, p}, {surfaceB, 0}, {surfaceB, p}, {privateSurface, registeredOffset}};
    for (uint32_t i = 0; i < 5; i++)
        AddVideoJobReference(job, addresses[i].source, addresses[i].offset, kVideoReferenceKind,
                             &device->privateParams, 4 * i, params + 4 * i);

    auto *commands = static_cast<uint8_t *>(commandsCpu);
    std::memset(commands, 0, commandBytes);
    uint32_t n = 0;
    for (uint32_t x = 0; x < w; x += 8) {
        const uint32_t first[7] = {x, n, p, c16, PrivateT1(x), PrivateT2(x), PrivateT3(x)};
        const uint32_t second[7] = {
            x | 0x80000, n + 1, p, c16, PrivateT1(x) | 0x40, PrivateT2(x) | 0x40, PrivateT3(x) | 0x200};
        std::memcpy(commands + kPrivateEntryBytes * n, first, sizeof first);
        std::memcpy(commands + kPrivateEntryBytes * (n + 1), second, sizeof second);
        n += 2;
    }
    ResolveVideoJobReferences(job);
    UnlockVideoBuffer(job, &device->privateParams);
    UnlockVideoBuffer(job, &device->privateCommands);

    const uint32_t chip = cilDeviceChipCode(device->cilDevice);
    VideoBlitArgs blit = {};
    blit.job = job;
    VideoUnitRequest unit = {};
    unit.controlWord = chip == kPrivateChipFamily12 ? 0x73F : 0x30F;
    unit.constCount = kPrivateParamBytes / 16;
    unit.threadCount = entries;
    unit.surfaceCount = 6;
    unit.chipValue = chip == kPrivateChipFamily12 ? 64 : chip == kCilChip13 ? 20 : 32;
    unit.constants = &device->privateParams;
    unit.threads = &device->privateCommands;
    unit.program = &device->privateProgram;
    SetVideoUnitRequest(&blit, 3, unit);
    SetVideoDispatch(&blit, 0, entries, 5);
    hr = BuildVideoBlit(device->cilDevice, &blit);
    if (FAILED(hr))
        job->referenceCount = 0;
    return hr;
}
