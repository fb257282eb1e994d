// The software bitstream path's staging: each picture's parameters, slice
// control and bitstream copied into its ring slot, its headers parsed on
// the CPU with the bitplanes going into the macroblock property records;
// a completed group's VLD pass goes out with the previous group's
// reconstruction pass. Optional dumps of the first group's records.
//
// Input policy: the slice table and the bitstream are the player's. Each
// slice must lie inside the bitstream and the slices must come in
// increasing order, the bitstream must fit the staging copy, the group's
// slices must fit the thread table and every slice address must be a row
// of the picture. A refused picture takes no ring slot, is marked not
// decoded and answers an error.
#include <cstdio>
#include <cstring>
#include <utility>

#include "decode/vc1_decoder.h"
#include "os/os.h"

namespace
{

constexpr uint32_t kVc1SliceEntryBytes = sizeof(DXVA_SliceInfo);
constexpr uint32_t kVc1MbPropertyBytes = 128, kVc1ResidualBytes = 768;

uint32_t Round16(uint32_t v)
{
    return (v + 15) / 16 * 16;
}

// Refuses the call's picture: it keeps no slot and is marked not decoded
// (by the execute step, from the error).
HRESULT Refuse(Vc1Decoder *d, HRESULT hr)
{
    d->head.frameSkipped = 1;
    return hr;
}

// Makes a heap block of at least 'bytes', re-made when it is smaller.
template <typename T> bool EnsureBlock(T **block, uint32_t *have, uint32_t bytes)
{
    if (*block && *have >= bytes)
        return true;
    osFreeMem(*block);
    *block = nullptr;
    *have = 0;
    void *made = nullptr;
    if (osAllocMem(bytes ? bytes : 4, kVideoJobTag, &made) != kOsOk || !made)
        return false;
    *block = static_cast<T *>(made);
    *have = bytes;
    return true;
}

// The picture fits the target's surfaces at the size this path reads.
bool FitsTarget(const Vc1Decoder *d, const DXVA_PictureParameters &p)
{
    const uint32_t scale = (p.bBidirectionalAveragingMode & 8) ? 1 : 16;
    const uint32_t w = (uint32_t(p.wPicWidthInMBminus1) + 1) * scale;
    const uint32_t h = (uint32_t(p.wPicHeightInMBminus1) + 1) * scale;
    const CilResource *t = d->head.target;
    if (w > Round16(t->width) || h > Round16(t->height) || Round16(w) / 16 > 256 || Round16(h) / 16 > 256)
        return false;
    const Vc1Layout l = vc1LayoutOf(w, h, p);
    const uint64_t chromaBytes = uint64_t((w / 2 + 127) / 128) * ((l.height16 / 2 + 63) / 64) * 16384;
    const uint32_t indices[3] = {p.wDecodedPictureIndex, p.wForwardRefPictureIndex, p.wBackwardRefPictureIndex};
    for (uint32_t i : indices) {
        const VideoBuffer *s = vc1TargetSurface(d, i > 31 ? p.wDecodedPictureIndex : i);
        if (!s->handle || l.L + chromaBytes > s->size)
            return false;
    }
    return true;
}

void SetPending(Vc1Decoder *d, uint32_t slot, bool on)
{
    if (!d->stagedParams[slot])
        return;
    if (DecodeStatusEntry *e = vc1Status(d, d->stagedParams[slot]->wDecodedPictureIndex))
        e->flags = on ? e->flags | kVc1StatusPending : e->flags & ~kVc1StatusPending;
}

// Writes one dump file; false when it cannot be opened.
bool DumpFile(const char *kind, uint32_t number, const uint8_t *data, uint32_t bytes)
{
    char name[64];
    std::snprintf(name, sizeof name, "c:\\qxdxvaDump\\%s_%06u.bin", kind, unsigned(number));
    __CilFile *file = osOpenFile(name, kOsFileWrite, 0);
    if (!file)
        return false;
    osWriteFile(file, 0, bytes, data);
    osCloseFile(file);
    return true;
}

// The first group's records of buffer indexes 0 and 1: 0, or 1 when a file
// cannot be opened (every buffer the dumps locked unlocked).
HRESULT WriteDumps(Vc1Decoder *d, const uint32_t *slots, uint32_t picture)
{
    VideoJob *job = &d->head.job;
    struct Kind {
        const char *name;
        VideoBuffer *buffers;
        uint32_t recordBytes;
    } kinds[2] = {{"MBProperty", d->work.mbProperty, kVc1MbPropertyBytes},
                  {"ResidualData", d->work.residualData, kVc1ResidualBytes}};
    VideoBuffer *locked[4] = {};
    uint32_t lockedCount = 0;
    HRESULT hr = S_OK;
    for (const Kind &k : kinds) {
        for (uint32_t p = 0; p < 2 && hr == S_OK; p++) {
            VideoBuffer *b = &k.buffers[slots[p]];
            void *cpu = nullptr;
            LockVideoBuffer(b, &cpu, job, 0);
            if (!cpu) {
                hr = E_FAIL;
                break;
            }
            locked[lockedCount++] = b;
            uint64_t bytes = uint64_t(d->stagedMbCount[slots[p]]) * k.recordBytes;
            if (bytes > b->size)
                bytes = b->size;
            if (!DumpFile(k.name, picture - p, static_cast<const uint8_t *>(cpu), uint32_t(bytes)))
                hr = 1;
        }
    }
    for (uint32_t i = 0; i < lockedCount; i++)
        UnlockVideoBuffer(job, locked[i]);
    return hr;
}

HRESULT Stage(Vc1Decoder *d, uint32_t g)
{
    DecodeDevice *head = &d->head;
    const uint32_t ring = 2 * g;
    const uint32_t i = head->pictureCounter, s = i % ring, j = i % g;
    DXVA_PictureParameters p;
    if (!vc1PictureParameters(d, &p))
        return Refuse(d, E_INVALIDARG);
    const DecodeBufferSlot &params = head->buffers[kVc1SlotPicParams];
    const DecodeBufferSlot &control = head->buffers[kVc1SlotSlices];
    const DecodeBufferSlot &bitstream = head->buffers[kVc1SlotBitstream];

    // The player's records, checked before anything is kept.
    // Slice control and bitstream of this call, not a table left by an earlier one.
    const uint32_t sent = d->executeMask;
    const bool fresh = (sent & (1u << kVc1SlotSlices)) && (sent & (1u << kVc1SlotBitstream));
    const uint32_t count = control.cpuBase && fresh ? control.dataSize / kVc1SliceEntryBytes : 0;
    if (!bitstream.cpuBase || !count || bitstream.dataSize > kVc1StagedBitstreamBytes || !FitsTarget(d, p))
        return Refuse(d, E_INVALIDARG);
    const uint8_t *table = control.cpuBase + control.dataOffset;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < count; k++) {
        DXVA_SliceInfo e;
        std::memcpy(&e, table + k * kVc1SliceEntryBytes, sizeof e);
        if (e.dwSliceDataLocation >= bitstream.dataSize ||
            uint64_t(e.dwSliceDataLocation) + e.dwSliceBitsInBuffer / 8 > bitstream.dataSize ||
            (k && e.dwSliceDataLocation <= previous))
            return Refuse(d, E_INVALIDARG);
        previous = e.dwSliceDataLocation;
    }

    VideoJob *job = &head->job;
    job->device = head->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)))
        return Refuse(d, E_OUTOFMEMORY);
    if (FAILED(vc1AllocWorkBuffers(d)))
        return Refuse(d, E_OUTOFMEMORY);
    uint32_t groupSlices = count;
    for (uint32_t k = 0; k < j; k++)
        groupSlices += d->stagedSliceCount[(i - j + k) % ring];
    if (groupSlices > vc1SliceRecordRoom(d))
        return Refuse(d, E_INVALIDARG);

    // The slot's copies.
    const uint32_t paramBytes = params.dataSize > sizeof p ? params.dataSize : uint32_t(sizeof p);
    if (!EnsureBlock(&d->stagedParams[s], &d->stagedParamBytes[s], paramBytes))
        return Refuse(d, E_OUTOFMEMORY);
    std::memcpy(d->stagedParams[s], params.cpuBase + params.dataOffset, sizeof p);
    const uint32_t scale = (p.bBidirectionalAveragingMode & 8) ? 1 : 16;
    const uint32_t width = (uint32_t(p.wPicWidthInMBminus1) + 1) * scale;
    const uint32_t height = (uint32_t(p.wPicHeightInMBminus1) + 1) * scale;
    uint32_t mbs = Round16(height) * Round16(width) / 256;
    uint32_t sliceBytes = d->stagedSliceRoom[s] * kVc1SliceEntryBytes;
    if (!EnsureBlock(&d->stagedSlices[s], &sliceBytes, count * kVc1SliceEntryBytes))
        return Refuse(d, E_OUTOFMEMORY);
    d->stagedSliceRoom[s] = sliceBytes / kVc1SliceEntryBytes;
    std::memcpy(d->stagedSlices[s], table, count * kVc1SliceEntryBytes);
    uint32_t bitstreamRoom = d->stagedBitstream[s] ? kVc1StagedBitstreamBytes : 0;
    if (!EnsureBlock(&d->stagedBitstream[s], &bitstreamRoom, kVc1StagedBitstreamBytes))
        return Refuse(d, E_OUTOFMEMORY);
    if (!d->stagedHeader[s]) {
        uint32_t none = 0;
        if (!EnsureBlock(&d->stagedHeader[s], &none, sizeof(Vc1HeaderResult)))
            return Refuse(d, E_OUTOFMEMORY);
        std::memset(d->stagedHeader[s], 0, sizeof(Vc1HeaderResult));
    }
    uint8_t *planes = nullptr;
    uint32_t planeBytes = 0;
    if (!EnsureBlock(&planes, &planeBytes, mbs))
        return Refuse(d, E_OUTOFMEMORY);
    std::memset(planes, 0, mbs);

    const uint8_t *source = bitstream.cpuBase + bitstream.dataOffset;
    if (p.bBidirectionalAveragingMode & 8) {
        if (FAILED(vc1RemoveEmulationBytes(source, d->stagedBitstream[s], bitstream.dataSize, d->stagedSlices[s],
                                           count))) {
            osFreeMem(planes);
            return Refuse(d, E_INVALIDARG);
        }
    } else {
        std::memcpy(d->stagedBitstream[s], source, bitstream.dataSize);
    }
    d->stagedBitstreamBytes[s] = bitstream.dataSize;

    // The header parse, with the values carried from the slot one behind.
    Vc1HeaderResult *result = d->stagedHeader[s];
    const Vc1HeaderResult *behind = d->stagedHeader[(s + ring - 1) % ring];
    if (behind && behind != result)
        std::memcpy(result->words, behind->words, 8 * 4);
    VideoBuffer *property = &d->work.mbProperty[s];
    void *cpu = nullptr;
    LockVideoBuffer(property, &cpu, job, 1);
    if (!cpu) {
        osFreeMem(planes);
        return Refuse(d, E_FAIL);
    }
    result->words[kVc1ResultBitplaneWord] = uint32_t(reinterpret_cast<uintptr_t>(planes));
    uint32_t parsed = count;
    const int32_t status = vc1ParsePictureHeaders(d->stagedParams[s], d->stagedBitstream[s], bitstream.dataSize,
                                                  d->stagedSlices[s], &parsed, result, mbs);
    result->words[kVc1ResultBitplaneWord] = 0;
    const uint32_t rows = result->words[1] == 2 ? Round16(height) / 32 : Round16(height) / 16;
    bool addressesFit = status == 0;
    for (uint32_t k = 0; k < parsed && addressesFit; k++)
        addressesFit = d->stagedSlices[s][k].wVerticalPosition < rows;
    if (!addressesFit) {
        UnlockVideoBuffer(job, property);
        osFreeMem(planes);
        d->stagedSliceCount[s] = 0;
        return Refuse(d, E_INVALIDARG);
    }
    d->stagedSliceCount[s] = parsed;
    const uint32_t fit = uint32_t(property->size / kVc1MbPropertyBytes);
    vc1FillPropertyBytes(static_cast<uint8_t *>(cpu), planes, mbs < fit ? mbs : fit);
    UnlockVideoBuffer(job, property);
    osFreeMem(planes);
    if (result->words[1] == 2)
        mbs /= 2;
    d->stagedMbCount[s] = mbs;

    // The last picture the deferred copies name.
    const DXVA_PictureParameters &last = g == 4 && i > 6 ? *d->stagedParams[(i - 7) % ring] : p;
    head->decodedPicture = last.wDecodedPictureIndex;
    head->pictureStructure = last.bPicStructure;

    // Pending until its group is reconstructed.
    head->codecByte = uint8_t(ring);
    SetPending(d, s, true);
    const bool complete = j == g - 1;
    if (complete && i >= ring - 1)
        for (uint32_t k = 0; k < g; k++)
            SetPending(d, (i + 1 + k) % ring, false);
    if (!complete)
        return S_OK;

    Vc1Request r = {};
    r.a.waitRegister[0] = 5;
    r.a.waitRegister[1] = 6;
    if (g == 4)
        r.a.waitRegister[2] = 4;
    job->referenceCount = 0;
    // Buffer index p holds the picture p behind the newest; path 2 puts
    // the larger bitstreams first.
    uint32_t slots[kVc1Indices];
    for (uint32_t k = 0; k < g; k++)
        slots[k] = (i + ring - k) % ring;
    if (g == 4)
        for (uint32_t a = 0; a < g; a++) {
            uint32_t best = a;
            for (uint32_t b = a + 1; b < g; b++)
                if (d->stagedBitstreamBytes[slots[b]] > d->stagedBitstreamBytes[slots[best]])
                    best = b;
            std::swap(slots[a], slots[best]);
        }
    vc1AppendSwVldPass(d, &r, slots, g);
    if (i == g - 1) {
        HRESULT hr = vc1SubmitRequest(d, &r);
        if (SUCCEEDED(hr) && (head->cilDevice->options.QxGDW_VIDEO_DXVADump & 1))
            hr = WriteDumps(d, slots, i);
        return hr;
    }
    Vc1ReconForm form = {};
    form.count = g;
    for (uint32_t k = 0; k < g; k++)
        form.slots[k] = (i + 1 + k) % ring;
    form.defaults = form.surfaceCount = 6 * g;
    form.chromaOffsetWord = g == 4;
    // Family 16 moves the setup of path 2's later pictures to unit 2,
    // except on its first revision.
    const __CilChip *chip = head->cilDevice->chip;
    form.family16 = g == 4 && chip && chip->chipCode == kCilChip16 && chip->revisionBit != 0x10000;
    if (!r.failed && !vc1AppendSwReconPass(d, &r, form))
        r.failed = true;
    const HRESULT hr = vc1SubmitRequest(d, &r);
    if (g == 4 && head->cilDevice->options.QxGDW_VIDEO_DXVADumpOnPlay) {
        uint32_t dump = 0;
        osReadOption(head->cilDevice, 0, u"QxGDW_VIDEO_DXVADump", &dump);
        if (dump && !head->cilDevice->options.QxGDW_VIDEO_DXVADump)
            head->pictureCounter = 0;
    }
    return hr;
}

} // namespace

void vc1FillPropertyBytes(uint8_t *records, const uint8_t *planes, uint32_t macroblocks)
{
    for (uint32_t m = 0; m < macroblocks; m++)
        records[m * kVc1MbPropertyBytes + 2] = planes[m];
}

HRESULT vc1ExecuteVldPairs(Vc1Decoder *d)
{
    return Stage(d, 2);
}

HRESULT vc1ExecuteVldQuads(Vc1Decoder *d)
{
    return Stage(d, 4);
}
