// The MPEG-2 VLD pass of mode 3: the picture check, the quantiser
// matrices, the bitstream copy, the parsing pass's slice records and the
// reconstruction pass's schedule, run on units 0 and 3.
#include <cstring>
#include <initializer_list>

#include "d3dumddi_dxva.h"
#include "decode/mpeg2.h"
#include "decode/mpeg2_slices.h"
#include "decode/video_request.h"
#include "mm/mm.h"

namespace
{

constexpr uint32_t kVldConstantBytes = 4096;
constexpr uint32_t kVldSliceRecordBytes = 64, kVldSliceStateBytes = 16, kVldMacroblockStateBytes = 2048;
constexpr uint32_t kVldShortStream = 0x19000;
constexpr uint32_t kQmatrixOffset = 816;

// ISO/IEC 13818-2 scan 0: the raster position of the k-th coefficient.
constexpr uint8_t kMpeg2ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void PutVldWord(uint8_t *cpu, uint32_t word, uint32_t value)
{
    std::memcpy(cpu + 4 * word, &value, 4);
}

void PutVldAddress(DecodeDevice *device, VideoBuffer *holder, uint8_t *cpu, uint32_t word,
                   VideoBuffer *target, uint32_t offset)
{
    PutVldWord(cpu, word, target->gpuAddress + offset);
    AddVideoJobReference(&device->job, target, offset, kVideoReferenceKind, holder, 4 * word, cpu + 4 * word);
}

void LoadQmatrices(Mpeg2Decoder *d)
{
    const DecodeBufferSlot &s = d->head.buffers[kSlotQmatrix];
    if (!s.cpuBase || s.dataSize < sizeof(DXVA_QmatrixData))
        return;
    DXVA_QmatrixData q;
    std::memcpy(&q, s.cpuBase + s.dataOffset, sizeof q);
    for (uint32_t m = 0; m < 4; m++) {
        uint32_t from = m;
        if (!q.bNewQmatrix[m]) {
            if (m < 2 || !q.bNewQmatrix[m - 2])
                continue;
            from = m - 2; // a chroma matrix not sent follows its new luma matrix
        }
        for (uint32_t k = 0; k < 64; k++)
            d->qmatrix[64 * m + kMpeg2ZigZag[k]] = q.Qmatrix[from][k];
    }
}

HRESULT SetUpVldBuffers(Mpeg2Decoder *d, uint32_t slices, uint32_t macroblocks)
{
    DecodeDevice *device = &d->head;
    ReconBuffers &r = d->recon;
    device->job.bufferType = kVideoBufferMpeg2;
    HRESULT hr;
    if (FAILED(hr = EnsureJobBuffer(device, &r.reconConstants, kReconConstantBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->vldConstants, kVldConstantBytes)))
        return hr;
    // Every buffer sized by the picture is re-made when it grows.
    if (macroblocks > r.maxMacroblocks) {
        r.maxMacroblocks = macroblocks;
        for (VideoBuffer *b : {&r.mbRecords, &r.mbControl, &d->mbStateA, &d->mbStateB})
            FreeJobBuffer(device, b);
    }
    if (slices > d->maxSlices) {
        d->maxSlices = slices;
        FreeJobBuffer(device, &d->sliceRecords);
        FreeJobBuffer(device, &d->sliceState);
    }
    const bool c14 = cilDeviceChipCode(device->cilDevice) == kCilChip14;
    const int vld = int(c14 ? kMpeg2VldProgramC14 : kMpeg2VldProgram);
    const int recon = int(c14 ? kMpeg2VldReconProgramC14 : kMpeg2VldReconProgram);
    const uint32_t mbs = r.maxMacroblocks;
    if (FAILED(hr = EnsureJobBuffer(device, &d->sliceRecords, d->maxSlices * kVldSliceRecordBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &r.mbRecords, mbs * 64)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->vldProgram, KernelBytes(device, uint32_t(vld)), vld)) ||
        FAILED(hr = EnsureJobBuffer(device, &r.reconProgram, KernelBytes(device, uint32_t(recon)), recon)) ||
        FAILED(hr = EnsureJobBuffer(device, &r.surfaceStates, kSurfaceStateBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->bitstream, kMpeg2BitstreamBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->mbStateA, mbs * kVldMacroblockStateBytes, -1, true)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->mbStateB, mbs * kVldMacroblockStateBytes, -1, true)) ||
        FAILED(hr = EnsureJobBuffer(device, &d->sliceState, d->maxSlices * kVldSliceStateBytes)))
        return hr;
    return S_OK;
}

// The heap blocks of one call, freed on every path.
struct VldScratch {
    uint8_t *bad = nullptr;
    uint8_t *stream = nullptr;
    ~VldScratch()
    {
        osFreeMem(bad);
        osFreeMem(stream);
    }
};

// A bitstream buffer in an allocation of its own is read through a lock
// into a heap copy: 0, E_OUTOFMEMORY or the lock's error.
HRESULT CopyLockedBitstream(DecodeDevice *device, const DecodeBufferSlot &bs, const VideoBuffer *allocation,
                            VldScratch *scratch)
{
    void *block = nullptr;
    if (osAllocMem(bs.dataSize ? bs.dataSize : 4, kVideoJobTag, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    scratch->stream = static_cast<uint8_t *>(block);
    __CmDevice *cm = device->cilDevice->cm;
    __MmLockRequest lock = {};
    lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(allocation->handle));
    lock.flags = kMmLockEntire | kMmLockReadOnly;
    const HRESULT hr = cm ? mmLock(cm, &lock) : E_FAIL;
    if (FAILED(hr))
        return hr;
    if (!lock.cpu) {
        const __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, cm);
        return E_FAIL;
    }
    std::memcpy(scratch->stream, static_cast<const uint8_t *>(lock.cpu) + bs.dataOffset, bs.dataSize);
    const __MmUnlockRequest unlock = {1, &lock.record};
    mmUnlock(&unlock, cm);
    return S_OK;
}

} // namespace

HRESULT BuildMpeg2VldJob(Mpeg2Decoder *d)
{
    DecodeDevice *device = &d->head;
    DXVA_PictureParameters p;
    if (FAILED(ReadPictureParameters(device, &p)) || !d->qmatrix)
        return E_INVALIDARG;
    PictureGeometry g;
    if (FAILED(PictureGeometryOf(device, p, &g)))
        return RefusePicture(device, p.wDecodedPictureIndex);
    const DecodeBufferSlot &bs = device->buffers[kSlotBitstream];
    const DecodeBufferSlot &sc = device->buffers[kSlotSlices];
    const CilResource *bsResource = bs.surface;
    const VideoBuffer *bsAllocation = bsResource && bsResource->allocRecords &&
                                              bsResource->allocRecordCount &&
                                              bsResource->allocRecords[0].handle
                                          ? &bsResource->allocRecords[0]
                                          : nullptr;
    if ((!bs.cpuBase && !bsAllocation) || bs.dataSize > kMpeg2BitstreamBytes ||
        (bsAllocation && uint64_t(bs.dataOffset) + bs.dataSize > bsAllocation->size))
        return RefusePicture(device, g.decoded);
    VldScratch scratch;
    const uint8_t *stream = bs.cpuBase ? bs.cpuBase + bs.dataOffset : nullptr;
    if (bsAllocation) {
        const HRESULT hr = CopyLockedBitstream(device, bs, bsAllocation, &scratch);
        if (FAILED(hr))
            return hr;
        stream = scratch.stream;
    }
    const uint32_t sliceCount = sc.cpuBase ? sc.dataSize / uint32_t(sizeof(DXVA_SliceInfo)) : 0;
    // The slice records copied out of the player's buffer (packed, so read
    // through a copy).
    void *block = nullptr;
    const uint32_t scratchBytes = sliceCount * uint32_t(sizeof(DXVA_SliceInfo) + 1);
    if (sliceCount && (osAllocMem(scratchBytes, kVideoJobTag, &block) != kOsOk || !block))
        return E_OUTOFMEMORY;
    scratch.bad = static_cast<uint8_t *>(block);
    auto *slices = reinterpret_cast<DXVA_SliceInfo *>(scratch.bad + sliceCount);
    if (sliceCount)
        std::memcpy(slices, sc.cpuBase + sc.dataOffset, sliceCount * sizeof(DXVA_SliceInfo));

    const CilResource *t = device->target;
    if (!Mpeg2CheckSlices(p, slices, sliceCount, stream, bs.dataSize, (t->width + 15) / 16,
                          (t->height + 15) / 16)) {
        RefusePicture(device, g.decoded);
        return S_OK; // a picture the engine cannot parse is not decoded, and that is no error
    }
    device->decodedPicture = g.decoded;
    device->pictureStructure = p.bPicStructure;
    device->rateFrames += g.field ? 1 : 2;
    device->frameRate = g.field ? 60 : 48;

    VideoJob *job = &device->job;
    job->device = device->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)))
        return E_OUTOFMEMORY;
    job->referenceCount = 0;
    const uint32_t macroblocks = g.columns * g.rows;
    if (FAILED(SetUpVldBuffers(d, sliceCount, macroblocks)))
        return E_FAIL;

    ReconBuffers &r = d->recon;
    VideoBuffer *locked[6] = {&d->vldConstants, &r.reconConstants, &d->sliceRecords,
                              &r.mbRecords,     &r.surfaceStates,  &d->bitstream};
    uint8_t *cpu[6] = {};
    bool lockFailed = false;
    for (uint32_t i = 0; i < 6; i++) {
        void *at = nullptr;
        LockVideoBuffer(locked[i], &at, job, 1);
        cpu[i] = static_cast<uint8_t *>(at);
        lockFailed |= !at;
    }
    auto unlockAll = [&] {
        for (uint32_t i = 0; i < 6; i++)
            if (cpu[i])
                UnlockVideoBuffer(job, locked[i]);
    };
    if (lockFailed) {
        unlockAll();
        job->referenceCount = 0;
        return E_FAIL;
    }
    uint8_t *vc = cpu[0], *rc = cpu[1], *sliceRecords = cpu[2], *schedule = cpu[3], *surfaces = cpu[4],
            *bits = cpu[5];
    const uint32_t chip = cilDeviceChipCode(device->cilDevice);

    // The parsing pass's block (its fixed image is all zeros but for these words).
    std::memset(vc, 0, kVldConstantBytes);
    PutVldAddress(device, &d->vldConstants, vc, 0, &d->sliceState, 0);
    PutVldAddress(device, &d->vldConstants, vc, 4, &d->bitstream, 0);
    std::memcpy(vc + 20, &p, sizeof p);
    PutVldWord(vc, 16, slices[0].wVerticalPosition >> 4);
    PutVldWord(vc, 20, p.bPicScanMethod);
    const uint32_t kind = p.bPicIntra ? 1 : p.bPicBackwardPrediction ? 3 : 2;
    PutVldWord(vc, 24, kind);
    PutVldWord(vc, 25, p.bPicStructure);
    const uint32_t pce = p.wBitstreamPCEelements;
    PutVldWord(vc, 26, (pce >> 10) & 1);
    PutVldWord(vc, 27, (pce >> 14) & 3);
    PutVldWord(vc, 28, (pce >> 9) & 1);
    PutVldWord(vc, 29, (pce >> 7) & 1);
    PutVldWord(vc, 30, (pce >> 8) & 1);
    PutVldAddress(device, &d->vldConstants, vc, 31, &d->mbStateA, 0);
    for (uint32_t i = 0; i < 4; i++)
        PutVldWord(vc, 32 + i, (uint32_t(p.wBitstreamFcodes) >> (12 - 4 * i)) & 15);

    // The reconstruction pass's block.
    std::memset(rc, 0, kReconConstantBytes);
    VideoBuffer *current = TargetSurface(device, g.decoded);
    PutVldAddress(device, &r.reconConstants, rc, 0, &d->mbStateA, 0);
    std::memcpy(rc + 4, &p, sizeof p);
    PutVldAddress(device, &r.reconConstants, rc, 12, current, 0);
    PutVldAddress(device, &r.reconConstants, rc, 13, &d->mbStateA, 0);
    PutVldAddress(device, &r.reconConstants, rc, 14, &d->sliceState, 0);
    PutVldWord(rc, 15, (g.width + 127) >> 7);
    PutVldAddress(device, &r.reconConstants, rc, 16, current, g.chromaOffset);
    PutVldWord(rc, 17, (pce >> 11) & 1);
    PutVldWord(rc, 18, chip == kCilChip16 ? 1 : 0);
    PutVldWord(rc, 19, (g.width / 2 + 127) >> 7);
    LoadQmatrices(d);
    std::memcpy(rc + kQmatrixOffset, d->qmatrix, kMpeg2QmatrixBytes);

    WriteSurfaceDescriptors(device, &r.surfaceStates, surfaces, g, g.width, g.height);
    const uint32_t words = (bs.dataSize + 3) / 4;
    std::memcpy(bits, stream, bs.dataSize);
    std::memset(bits + bs.dataSize, 0, words * 4 - bs.dataSize);

    const uint32_t good = Mpeg2MarkBadSlices(slices, sliceCount, scratch.bad);
    Mpeg2WriteSliceRecords(slices, sliceCount, scratch.bad, g.columns, bs.dataSize, sliceRecords);
    uint32_t lanes = chip == kCilChip16 ? 4 : 2;
    if (lanes > good)
        lanes = good;
    const uint32_t records = Mpeg2WriteSchedule(slices, sliceCount, scratch.bad, g.columns, lanes, schedule);
    ResolveVideoJobReferences(job);
    unlockAll();

    VideoBlitArgs a = {};
    a.job = job;
    VideoUnitRequest parse = {};
    parse.controlWord = chip == kCilChip14 ? 0x103 : 0x101;
    parse.constCount = 256;
    parse.threadCount = good;
    parse.chipValue = chip == kCilChip14 ? 0x60 : 0x40;
    parse.constants = &d->vldConstants;
    parse.threads = &d->sliceRecords;
    parse.program = &d->vldProgram;
    SetVideoUnitRequest(&a, 0, parse);
    VideoUnitRequest recon = {};
    recon.controlWord = (chip == kCilChip16 || bs.dataSize < kVldShortStream || kind == 3) ? 0x30E : 0x20C;
    recon.constCount = 256;
    recon.threadCount = records;
    recon.surfaceCount = 6;
    recon.chipValue = 0x20;
    recon.constants = &r.reconConstants;
    recon.threads = &r.mbRecords;
    recon.control = &r.surfaceStates;
    recon.program = &r.reconProgram;
    SetVideoUnitRequest(&a, 3, recon);
    SetVideoDispatch(&a, 0, records, 5);
    const HRESULT hr = BuildVideoBlit(device->cilDevice, &a);
    if (FAILED(hr))
        job->referenceCount = 0;
    return hr;
}
