// The two-stage CABAC decode of paths 4 and 6: every picture is prepared
// on the CPU into its pipeline slot; at a fixed cadence one job on a ring
// set of engine buffers entropy-decodes a group of pictures on unit 0 and
// reconstructs two earlier ones on unit 3. Path 4 keeps four slots and
// four rings and pairs pictures; path 6 keeps six slots and three rings and
// runs stage 1 over four pictures.
//
// Input policy: a picture with more than 16 slices, more than 8,160
// macroblocks, a surface past the target or the order table, slices the
// preparation refuses (no start code, outside the data, past the RBSP
// block, unparsable headers) or prepared values outside their ranges
// (first macroblocks, QP, slice data offsets, list lengths, references
// outside RefFrameList) is marked not decoded; its slot is left empty and
// the jobs give it no work. Every copy into a ring buffer is bounded by it.
#include <algorithm>
#include <cstring>

#include "decode/h264/builder_common.h"
#include "decode/h264/cabac_formats.h"
#include "decode/h264/h264_decoder.h"
#include "hw/hw_device.h"
#include "mm/mm.h"

namespace
{

using namespace h264job;

// These two numbers index the decoder's buffer arrays directly. The descriptor buffer exists once
// a ring, while the sequence buffer is a single one that the rings share.
constexpr H264BufferArray kStageDescriptors = H264BufferArray(11);
constexpr H264SingleBuffer kStageSequence = H264SingleBuffer(4);
// The device's kernel table lacks the stages' programs.
constexpr HRESULT kStageNoKernels = HRESULT(0x80004005);

// The two paths run the same functions and differ only through these numbers. kernels0 is ordered
// frame, field, MBAFF and kernels3 is ordered non-MBAFF, MBAFF; RunStageJob turns that order into
// program offsets, so reordering an initializer would start the wrong program.
struct StagePath {
    uint32_t path, slots, rings, group;
    uint32_t residualPerMb, bitstreamBytes, sliceStateBytes;
    uint32_t kernels0[3], kernels3[2];
};
// The bitstream buffer grows with the number of pictures copied into a ring: 3,145,728 / 2 for
// path 4 and 6,291,456 / 4 for path 6 both leave 1,572,864 bytes a picture.
constexpr StagePath kStagePath4 = {4, 4, 4, 2, 1728, 3145728, 491520, {68, 65, 72}, {89, 91}};
constexpr StagePath kStagePath6 = {6, 6, 3, 4, 832, 6291456, 983040, {67, 63, 70}, {90, 92}};
// The residual buffers hold residualPerMb bytes a macroblock and 2,048 more
// (14,102,528 and 6,791,168 bytes at 8,160 macroblocks).
constexpr uint32_t kResidualExtra = 2048;

// Rounds up to a multiple of 256: 1 gives 256, 256 stays 256 and 257 gives 512.
uint32_t Round256(uint32_t v)
{
    return (v + 255) & ~255u;
}

// The distance between two programs in a kernel buffer: the longest program rounded up to 256
// bytes, so program k starts at k times the span. With lengths 700 and 1,000 the span is 1,024.
// The upload and RunStageJob each compute it, and both must pass the same kernel list or the
// program offsets no longer match the buffer.
uint32_t KernelSpan(H264Decoder *d, const uint32_t *kernels, uint32_t count)
{
    uint32_t most = 0;
    for (uint32_t k = 0; k < count; ++k)
        most = std::max(most, KernelBytes(&d->head, kernels[k]));
    return Round256(most);
}

// A device without chip data counts as not 16. The answer goes into the stage-1 records and picks
// the unit control value of stage 2.
bool ChipIs16(const H264Decoder *d)
{
    return d->head.cilDevice->chip && d->head.cilDevice->chip->chipCode == 16;
}

void MarkSurface(H264Decoder *d, const DXVA_PicParams_H264 &pp)
{
    MarkBad(d, &pp);
}

// Creates the buffer when it has none; *fresh tells a new one.
HRESULT Create(H264Decoder *d, VideoBuffer *b, uint32_t size, bool *fresh = nullptr)
{
    if (fresh)
        *fresh = false;
    // An existing buffer is kept whatever size is asked for now, so the size of the first creation
    // holds for good. That is why PreparePicture has to refuse pictures above m_MbCapacity.
    if (b->handle)
        return S_OK;
    const HRESULT hr = AllocVideoBuffer(b, &d->head.job, size);
    if (FAILED(hr))
        return hr;
    d->m_Stages.m_JobBufferBytes += size;
    if (fresh)
        *fresh = true;
    return S_OK;
}

// A new buffer filled through one whole lock.
template <typename Fill> HRESULT CreateFilled(H264Decoder *d, VideoBuffer *b, uint32_t size, Fill fill)
{
    bool fresh = false;
    const HRESULT hr = Create(d, b, size, &fresh);
    // A buffer that already existed is not filled again: jobs have since patched their own values
    // into it, and the fill is only the starting content.
    if (FAILED(hr) || !fresh)
        return hr;
    void *cpu = nullptr;
    LockVideoBuffer(b, &cpu, &d->head.job, 1);
    if (!cpu)
        return E_FAIL;
    fill(static_cast<uint8_t *>(cpu));
    UnlockVideoBuffer(&d->head.job, b);
    return S_OK;
}

// Runs ahead of each job, but does real work only for buffers that have no handle yet. After a
// failure part way, the buffers already made stay and a later call goes on with the rest.
HRESULT AllocH264StageBuffers(H264Decoder *d, const StagePath &P, const DXVA_PicParams_H264 &pp)
{
    d->head.job.bufferType = kVideoBufferH264;
    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    if (!table)
        return kStageNoKernels;
    // A zero length means the table lacks that program. Both lists are checked before any buffer
    // is created, and RunStageJob turns this one result into marked pictures and S_OK instead of
    // an error for the caller.
    for (uint32_t k : P.kernels0)
        if (!table->length[k])
            return kStageNoKernels;
    for (uint32_t k : P.kernels3)
        if (!table->length[k])
            return kStageNoKernels;
    HRESULT hr = S_OK;
    // The macroblock-sized buffers hold the largest frame of the pictures
    // in the slots when they are made; larger pictures are refused later.
    H264StageState &st = d->m_Stages;
    // The capacity is settled once, together with the first residual buffer, and must not change
    // afterwards because the other macroblock-sized buffers are derived from it. A slot holding an
    // 80 x 45 frame and one holding a 120 x 68 frame give max(3,600, 8,160) = 8,160.
    if (!Buf(d, kH264ResidualBuffers, 0)->handle) {
        st.m_MbCapacity = 0;
        for (uint32_t s = 0; s < P.slots; ++s)
            if (st.m_SlotReady[s] && d->m_PicParamsCopy[s]) {
                const auto &p = *static_cast<const DXVA_PicParams_H264 *>(d->m_PicParamsCopy[s]);
                st.m_MbCapacity = std::max(st.m_MbCapacity, (p.wFrameWidthInMbsMinus1 + 1u) *
                                                                 (p.wFrameHeightInMbsMinus1 + 1u));
            }
        st.m_MbCapacity = std::min(st.m_MbCapacity, kH264StageMostMbs);
    }
    const uint32_t mbs = st.m_MbCapacity;
    // Each slot has its own residual buffer, since stage 1 fills it in one job and stage 2 reads
    // it in a later one. For path 4 and 3,600 macroblocks it takes 1,728 * 3,600 + 2,048 =
    // 6,222,848 bytes.
    for (uint32_t s = 0; s < P.slots; ++s) {
        bool fresh = false;
        if (FAILED(hr = Create(d, Buf(d, kH264ResidualBuffers, s), P.residualPerMb * mbs + kResidualExtra, &fresh)))
            return hr;
        // Only a new buffer is filled. Doing this on later jobs would wipe residuals that still
        // wait for their stage 2.
        if (fresh)
            FillVideoBuffer(d->head.cilDevice, Buf(d, kH264ResidualBuffers, s));
    }
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    // Co-located motion takes 96 bytes a macroblock for each target surface, 783,360 bytes a
    // surface at 8,160 macroblocks. The lower bound of one surface avoids a request for zero
    // bytes. The property buffer is shared by the slots, and slot s owns the region at s *
    // kH264StagePropertyRegion.
    if (FAILED(hr = Create(d, One(d, kH264ColocatedMotion), 96 * mbs * std::max(surfaces, 1u))) ||
        FAILED(hr = Create(d, Buf(d, kH264MbPropertyBuffers, 0), P.slots * kH264StagePropertyRegion)))
        return hr;
    const H264Geometry g = H264GeometryOf(pp);
    for (uint32_t r = 0; r < P.rings; ++r) {
        if (FAILED(hr = Create(d, Buf(d, kH264BitstreamBuffers, r), P.bitstreamBytes)))
            return hr;
        // The stage-1 constants start at 0 and the stage-2 constants at kH264Stage2Const, where
        // template D follows template C at 2,048 bytes. Jobs overwrite single dwords only, so what
        // they do not write keeps its template value or zero for the life of the buffer.
        hr = CreateFilled(d, Buf(d, kH264UnitConstants, r), kH264StageConstBytes, [](uint8_t *c) {
            std::memset(c, 0, kH264StageConstBytes);
            std::memcpy(c, kH264ConstTemplateA.data(), kH264ConstTemplateA.size());
            std::memcpy(c + kH264Stage2Const, kH264ConstTemplateC.data(), kH264ConstTemplateC.size());
            std::memcpy(c + kH264Stage2Const + 2048, kH264ConstTemplateD.data(), kH264ConstTemplateD.size());
        });
        if (FAILED(hr) || FAILED(hr = Create(d, Buf(d, kH264UnitThreads, r), kH264StageThreadBytes)) ||
            FAILED(hr = Create(d, Buf(d, kH264SliceParamBuffers, r), kH264StageSliceParamBytes)) ||
            FAILED(hr = Create(d, Buf(d, kH264RefRecordBuffers, r), kH264StageRefRecordBytes)) ||
            FAILED(hr = Create(d, Buf(d, kH264WeightBuffers, r), kH264StageWeightBytes)))
            return hr;
        // Two equal tables of 32 descriptors, 16 bytes each and therefore 512 bytes apart, one for
        // each of the two pictures of stage 2. WriteDescriptors relies on this layout.
        hr = CreateFilled(d, Buf(d, kStageDescriptors, r), kH264StageDescriptorBytes, [&](uint8_t *c) {
            H264WriteSurfaceDescriptors(g, c);
            H264WriteSurfaceDescriptors(g, c + 512);
        });
        if (FAILED(hr))
            return hr;
    }
    const uint32_t M = KernelSpan(d, P.kernels0, 3), N = KernelSpan(d, P.kernels3, 2);
    // The clear zeroes the gaps between the end of one program and the start of the next.
    hr = CreateFilled(d, Buf(d, kH264UnitKernels, 0), 3 * M, [&](uint8_t *c) {
        std::memset(c, 0, 3 * M);
        for (uint32_t k = 0; k < 3; ++k)
            std::memcpy(c + k * M, table->code[P.kernels0[k]], table->length[P.kernels0[k]]);
    });
    if (FAILED(hr))
        return hr;
    hr = CreateFilled(d, Buf(d, kH264UnitKernels, 3), 2 * N, [&](uint8_t *c) {
        std::memset(c, 0, 2 * N);
        for (uint32_t k = 0; k < 2; ++k)
            std::memcpy(c + k * N, table->code[P.kernels3[k]], table->length[P.kernels3[k]]);
    });
    // These buffers are shared by all rings. The row work has 16 regions because stage 2 runs with
    // at most 16 row groups, and each row index addresses its own region.
    if (FAILED(hr) || FAILED(hr = Create(d, One(d, kH264RowWork), 16 * kH264StageRowWork)) ||
        FAILED(hr = Create(d, Buf(d, kH264SliceStateBuffers, 0), P.sliceStateBytes)) ||
        FAILED(hr = Create(d, One(d, kStageSequence), kH264StageSequenceBytes)) ||
        FAILED(hr = Create(d, One(d, kH264EngineScratch), kH264StageScratchBytes)))
        return hr;
    return S_OK;
}

// The slot's CPU blocks are allocated on the first picture that uses the slot and then kept. The
// table holds the addresses of the decoder's own pointers, so a block is owned by the decoder as
// soon as it is allocated; if a later one fails, the next call allocates only those still null.
HRESULT EnsureSlotBlocks(H264Decoder *d, uint32_t s)
{
    struct {
        void **block;
        uint32_t bytes;
    } blocks[] = {{&d->m_PicParamsCopy[s], sizeof(DXVA_PicParams_H264)},
                  {&d->m_SliceArray[s], kH264StageSliceArrayBytes},
                  {&d->m_IqMatrixCopy[s], kH264StageScalingBytes},
                  {&d->m_WeightTables[s], kH264StageWeightBlockBytes},
                  {&d->m_SliceRefRecords[s], kH264StageRecordBlockBytes},
                  {&d->m_RbspCopy[s], kH264StageRbspBytes}};
    for (auto &b : blocks)
        if (!*b.block) {
            if (osAllocMem(b.bytes, kVideoJobTag, b.block) != kOsOk || !*b.block)
                return E_OUTOFMEMORY;
            std::memset(*b.block, 0, b.bytes);
        }
    return S_OK;
}

// The application's bitstream through a read-only lock when it has an
// allocation of its own, else through its CPU address.
struct BitstreamView {
    H264Decoder *d;
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    __MmLockRequest lock = {};
    bool locked = false;
    // Success does not promise data: with neither an allocation nor a CPU address, or with a lock
    // that yields no address, data stays null and S_OK is returned. PreparePicture handles that as
    // a refused picture. Only a failing lock is reported as an error.
    HRESULT Open()
    {
        const DecodeBufferSlot &bs = d->head.buffers[D3DDDIFMT_BITSTREAMDATA - 149];
        __CmDevice *cm = d->head.cilDevice->cm;
        size = bs.dataSize;
        if (bs.surface && bs.surface->allocRecords && bs.surface->allocRecordCount &&
            bs.surface->allocRecords[0].handle && cm) {
            lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(bs.surface->allocRecords[0].handle));
            lock.flags = kMmLockEntire | kMmLockReadOnly;
            const HRESULT hr = mmLock(cm, &lock);
            if (FAILED(hr))
                return hr;
            // Set before the CPU address is looked at, so the destructor also releases a lock that
            // gave no address.
            locked = true;
            if (lock.cpu)
                data = static_cast<const uint8_t *>(lock.cpu) + bs.dataOffset;
        } else if (bs.cpuBase) {
            data = bs.cpuBase + bs.dataOffset;
        }
        return S_OK;
    }
    // Releases the lock on whichever return PreparePicture takes, so its early exits need no
    // unlock of their own.
    ~BitstreamView()
    {
        if (locked) {
            const __MmUnlockRequest unlock = {1, &lock.record};
            mmUnlock(&unlock, d->head.cilDevice->cm);
        }
    }
};

// Steps of one picture into its slot; false when it is not prepared (the
// picture is marked, the slot left empty). *hr: a failure for the caller.
bool PreparePicture(H264Decoder *d, const StagePath &P, H264PictureDesc &desc, HRESULT *hr)
{
    *hr = S_OK;
    const DXVA_PicParams_H264 *live = H264PictureParams(d);
    bool shortEntries = false;
    uint32_t n = H264SliceCount(d, &shortEntries);
    d->m_Builder.m_SliceCapacity = kH264StageMostSlices;
    // The bit is set and not cleared here, so once short entries have been seen the following
    // pictures are read as short ones too.
    if (shortEntries)
        d->head.sliceFormat |= 1;
    const bool shortFormat = d->head.sliceFormat & 1;
    uint32_t controlSize = 0, matrixSize = 0;
    desc = {};
    desc.size = 52;
    desc.shortFormat = shortFormat ? 1 : 0;
    desc.sliceControl = H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &controlSize);
    desc.sliceCount = n;
    desc.picParams = live;
    desc.iqMatrix = H264BufferData(d, D3DDDIFMT_INVERSEQUANTIZATIONDATA, &matrixSize);
    desc.iqMatrixSize = sizeof(DXVA_Qmatrix_H264);
    // The slot follows from the picture count alone: count 5 is slot 1 on path 4 and slot 5 on
    // path 6. Schedule uses the same modulo, which is how jobs find their pictures again.
    const uint32_t slot = d->head.pictureCounter % P.slots;
    // The slot is emptied before any check, so each early return below leaves it out of the jobs.
    // It is set again only as the last step, once all blocks of the slot are filled.
    d->m_Stages.m_SlotReady[slot] = 0;
    // Without picture parameters the target surface is unknown, so there is nothing to mark.
    if (!live) {
        d->m_SliceCount[slot] = 0;
        return false;
    }
    const DXVA_PicParams_H264 &pp = *live;
    const uint32_t W = uint32_t(pp.wFrameWidthInMbsMinus1) + 1, H = uint32_t(pp.wFrameHeightInMbsMinus1) + 1;
    const bool field = pp.wBitFields & DXVA_H264_field_pic_flag;
    // A field covers half the macroblocks of its frame: 120 x 68 gives 8,160 for a frame and 4,080
    // for one field. The limits below still use the whole frame.
    desc.mbCount = field ? W * H / 2 : W * H;
    // SliceBytesInBuffer lies at byte 4 in both the short and the long entry, so one read serves
    // both formats once the control buffer is known to hold a whole entry.
    if (desc.sliceControl && controlSize >= (shortFormat ? sizeof(DXVA_Slice_H264_Short) : kH264SliceEntryBytes))
        std::memcpy(&desc.firstSliceBytes, desc.sliceControl + 4, 4);
    d->m_SliceCount[slot] = n;
    d->m_MbCount[slot] = desc.mbCount;
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    const uint32_t current = pp.CurrPic.bPicEntry & 0x7F;
    const uint32_t frameMbs = W * H;
    // Before the first buffers exist only the general macroblock limit applies; afterwards the
    // frame must also fit the size they were made with.
    const bool made = Buf(d, kH264ResidualBuffers, 0)->handle != 0;
    // These tests come before anything is copied, because the slice count bounds the copy into the
    // slot's array and the surface index is used for the target and order tables. A missing
    // scaling matrix is accepted and replaced by flat lists below; one that is too short is not.
    if (n > kH264StageMostSlices || n == 0 || !desc.sliceControl || frameMbs > kH264StageMostMbs ||
        (made && frameMbs > d->m_Stages.m_MbCapacity) ||
        current >= surfaces || current >= kH264OrderEntries || (desc.iqMatrix && matrixSize < desc.iqMatrixSize)) {
        d->m_SliceCount[slot] = 0;
        MarkSurface(d, pp);
        return false;
    }
    // Unlike the refusals above, running out of memory is also handed to the caller through *hr.
    if (FAILED(EnsureSlotBlocks(d, slot))) {
        d->m_SliceCount[slot] = 0;
        MarkSurface(d, pp);
        *hr = E_OUTOFMEMORY;
        return false;
    }
    auto *params = static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[slot]);
    // The slot needs its own copy because stage 2 reads it in a later job, up to five pictures on
    // for path 6, when the application's buffer may hold another picture's parameters.
    std::memcpy(params, live, sizeof *params);
    auto *slices = static_cast<DXVA_Slice_H264_Long *>(d->m_SliceArray[slot]);
    // Long entries go whole into the slot's array.
    if (!shortFormat)
        std::memcpy(slices, desc.sliceControl, uint64_t(n) * kH264SliceEntryBytes);

    BitstreamView bits{d};
    if (const HRESULT lockResult = bits.Open(); FAILED(lockResult)) {
        d->m_SliceCount[slot] = 0;
        MarkSurface(d, pp);
        *hr = lockResult;
        return false;
    }
    desc.bitstream = bits.data;
    desc.bitstreamSize = bits.size;
    uint32_t written = 0, done = 0;
    // 0 means all slices were prepared, 1 that preparation stopped after 'done' slices, and larger
    // values refuse the picture. Missing bitstream data is given the value 2 and so ends as a
    // refusal.
    const uint32_t result =
        bits.data ? PrepareH264SliceData(d, params, slices, desc.sliceControl, bits.data,
                                         static_cast<uint8_t *>(d->m_RbspCopy[slot]), bits.size, n, shortFormat,
                                         desc.mbCount, &written, &done)
                  : 2;
    d->m_Stages.m_BitstreamBytes[slot] = written;
    // Slices from one without its start code on carry no RBSP bytes: the
    // picture goes on with the slices before it.
    if (result == 1)
        n = done;
    // The stored count is the shortened one. If the fourth of six slices has no start code, done
    // is 3 and the jobs see a picture of three slices; if already the first has none, n is 0 and
    // the picture is refused just below.
    d->m_SliceCount[slot] = n;
    // The range check must stay ahead of the builders below, since they and the job writers use
    // the checked slice values without testing them again.
    if (result > 1 || n == 0 ||
        !CheckH264PreparedSlices(*params, slices, n, desc.mbCount, std::min(surfaces, 64u))) {
        d->m_SliceCount[slot] = 0;
        MarkSurface(d, pp);
        return false;
    }
    H264BuilderState &b = d->m_Builder;
    // The reference records and implicit weights are built from the lists as they were checked.
    // H264RemapRefLists then works on the same slice array, so it has to stay after both calls.
    BuildH264SliceRefRecords(*params, slices, &b, static_cast<uint8_t *>(d->m_SliceRefRecords[slot]), n,
                             d->head.secondField != 0);
    BuildH264ImplicitWeights(*params, slices, n, static_cast<uint8_t *>(d->m_WeightTables[slot]));
    uint8_t flat[sizeof(DXVA_Qmatrix_H264)];
    // 16 in every entry is the flat scaling of H.264, used when the application sent no matrix.
    std::memset(flat, 16, sizeof flat);
    ConvertH264ScalingLists(desc.iqMatrix ? desc.iqMatrix : flat, static_cast<uint8_t *>(d->m_IqMatrixCopy[slot]));
    // Stage 2 of this picture runs after later pictures have gone through the builder, so the
    // sequence numbers are frozen per slot. Each of the 32 values is repeated four times, giving
    // 128 dwords or the 512 bytes that RunStageJob copies for a picture.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            d->m_Stages.m_SequenceSnapshots[slot][4 * i + k] = b.m_PictureOrderTable[i].sequence;
    H264RemapRefLists(*params, slices, n, params->num_ref_frames);
    d->head.codecByte = uint8_t(P.path == 4 ? 4 : 5);
    d->m_Stages.m_SlotSurface[slot] = *TargetSurface(&d->head, current);
    // The surface counts as pending from here until a stage-2 job takes the picture or
    // MarkJobPictures gives it up.
    if (DecodeStatusEntry *s = H264SurfaceState(d, current))
        s->flags |= kH264StagePending;
    d->m_Stages.m_SlotReady[slot] = 1;
    return true;
}

// Pictures of one job.
struct StageJob {
    // Schedule leaves this at 0; RunStageJob fills in the ring once the job is known to have a
    // prepared picture.
    uint32_t ring = 0;
    uint32_t group = 0;         // stage-1 pictures (0: no stage 1)
    uint32_t groupSlot[4] = {}; // picture index 0 first
    bool stage2 = false;
    uint32_t slot2[2] = {};     // first, second
    // Block p in the ring's bitstream buffer comes from copySlot[p], and this order equals that of
    // groupSlot whenever the job has a stage 1. Path 6 also copies four blocks for jobs that only
    // reconstruct.
    uint32_t copySlots = 0;     // RBSP blocks copied into the ring
    uint32_t copySlot[4] = {};
};

const DXVA_PicParams_H264 &SlotParams(const H264Decoder *d, uint32_t slot)
{
    return *static_cast<const DXVA_PicParams_H264 *>(d->m_PicParamsCopy[slot]);
}

const DXVA_Slice_H264_Long *SlotSlices(const H264Decoder *d, uint32_t slot)
{
    return static_cast<const DXVA_Slice_H264_Long *>(d->m_SliceArray[slot]);
}

// The test to make before SlotParams or SlotSlices, which dereference the slot's pointers or hand
// them out unchecked.
bool Ready(const H264Decoder *d, uint32_t slot)
{
    return d->m_Stages.m_SlotReady[slot] && d->m_PicParamsCopy[slot] && d->m_SliceArray[slot];
}

void WriteStage1Constants(H264Decoder *d, const StagePath &P, const StageJob &J, const H264StagePicture &g0,
                          uint8_t *c)
{
    VideoBuffer *holder = Buf(d, kH264UnitConstants, J.ring);
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * i, g0.width);
    Put(c, 16, g0.W);
    // A rounded-up reciprocal, 2^20 divided by W: for W = 120 it is 8,739, and the next line gives
    // 4,370 for 2 * W.
    Put(c, 20, (g0.W + 0xFFFFF) / g0.W);
    Put(c, 24, (2 * g0.W + 0xFFFFF) / (2 * g0.W));
    Put(c, 28, d->m_MbCount[J.groupSlot[0]] - 1);
    // Stage 1 takes the builder's current sequence numbers, while stage 2 takes the snapshots of
    // its older pictures.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t k = 0; k < 4; ++k)
            Put(c, 4 * (116 + 4 * i + k), d->m_Builder.m_PictureOrderTable[i].sequence);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, c, 4 * (360 + i), One(d, kH264EngineScratch), 0);
    const uint32_t load[8] = {0x56002813, 0x00010A0A, 0, 0, 0x00000A00, 4, 0, 0};
    std::memcpy(c + 4 * 368, load, sizeof load);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, c, 4 * (376 + i), Buf(d, kH264ResidualBuffers, J.groupSlot[0]), 0);
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * (380 + i), 1);
    // Picture 0's residual buffer stands at dwords 376 to 379 and the ones follow at 380 to 383,
    // so picture p > 0 starts at 380 + 4 * p: 384 for the second picture and 392 for the fourth.
    const uint32_t more = P.path == 6 ? 4 : 2;
    for (uint32_t p = 1; p < more; ++p)
        for (uint32_t i = 0; i < 4; ++i)
            Ref(d, holder, c, 4 * (380 + 4 * p + i), Buf(d, kH264ResidualBuffers, J.groupSlot[p]), 0);
}

// The group's stage-1 records; the thread count.
uint32_t WriteStage1Records(H264Decoder *d, const StagePath &P, const StageJob &J, uint8_t *t)
{
    VideoBuffer *holder = Buf(d, kH264UnitThreads, J.ring);
    // Only a path 4 group of two prepared pictures with exactly four slices each is reordered.
    const bool reorder = P.path == 4 && d->m_SliceCount[J.groupSlot[0]] == 4 && d->m_SliceCount[J.groupSlot[1]] == 4 &&
                         Ready(d, J.groupSlot[0]) && Ready(d, J.groupSlot[1]);
    // 'written' numbers the records without gaps, and v0 is the number of slices in the pictures
    // before this one. If picture 0 has three slices, slice 2 of picture 1 is number 5. Skipped
    // empty pictures advance neither.
    uint32_t written = 0, v0 = 0;
    for (uint32_t p = 0; p < J.group; ++p) {
        const uint32_t slot = J.groupSlot[p];
        if (!Ready(d, slot))
            continue;
        const uint32_t n = d->m_SliceCount[slot];
        const DXVA_PicParams_H264 &pp = SlotParams(d, slot);
        auto *slices = static_cast<DXVA_Slice_H264_Long *>(d->m_SliceArray[slot]);
        const H264StagePicture g = H264StagePictureOf(pp, d->m_MbCount[slot]);
        // Sixteen entries suffice because PreparePicture refuses pictures with more slices.
        uint32_t order[kH264StageMostSlices];
        for (uint32_t s = 0; s < n; ++s)
            order[s] = s;
        // Largest slices first, equal sizes in their old order: sizes 900, 4,000, 900, 2,500 give
        // the order 1, 3, 0, 2. Only the position of a record changes; each keeps its own slice
        // index and its number within the group.
        if (reorder)
            std::stable_sort(order, order + n, [&](uint32_t a, uint32_t b) {
                return slices[a].SliceBytesInBuffer > slices[b].SliceBytesInBuffer;
            });
        for (uint32_t w = 0; w < n; ++w) {
            const uint32_t s = order[w];
            const H264Stage1Slice at = {p, s, v0 + s, slot, n, P.path == 6, ChipIs16(d)};
            uint32_t r[16];
            WriteH264Stage1Record(pp, slices[s], g, at, r);
            const uint32_t base = 64 * written++;
            std::memcpy(t + base, r, sizeof r);
            // Dwords 0, 2 and 12 of a record are offsets into buffers, so after the plain copy
            // each is passed through Ref with the buffer it belongs to.
            Ref(d, holder, t, base, Buf(d, kH264MbPropertyBuffers, 0), r[0], r[0]);
            Ref(d, holder, t, base + 8, Buf(d, kH264SliceStateBuffers, 0), r[2], r[2]);
            Ref(d, holder, t, base + 48, Buf(d, kH264BitstreamBuffers, J.ring), r[12], r[12]);
        }
        v0 += n;
    }
    return written;
}

void WriteScaling(uint8_t *c, uint32_t dword, const void *scaling)
{
    std::memcpy(c + 4 * dword, scaling, kH264StageScalingBytes);
}

void WriteStage2Constants(H264Decoder *d, const StagePath &P, const StageJob &J, const H264StagePicture &g0,
                          uint8_t *block)
{
    VideoBuffer *holder = Buf(d, kH264UnitConstants, J.ring);
    uint8_t *c = block + kH264Stage2Const;
    const uint32_t base = kH264Stage2Const;
    // The dword number counts from the stage-2 block, but Ref is given the start of the whole
    // constant buffer, so the block's offset is added here.
    const auto R = [&](uint32_t dword, VideoBuffer *target, uint32_t offset) {
        Ref(d, holder, block, base + 4 * dword, target, offset, offset);
    };
    // The first picture is the older one. Its values sit in the later part of the block (dwords
    // 714 to 719 and 864 on), those of the second mostly in the earlier part (dwords 128 on, 290
    // and 291).
    const uint32_t first = J.slot2[0], second = J.slot2[1];
    const bool firstReady = Ready(d, first), secondReady = Ready(d, second);
    // An empty picture (the drain's) gets no addresses and no lists.
    const auto P2 = [&](uint32_t dword, bool ready, VideoBuffer *target, uint32_t offset) {
        if (ready)
            R(dword, target, offset);
        else
            Put(c, 4 * dword, 0);
    };
    const auto Scaling = [&](uint32_t dword, bool ready, uint32_t slot) {
        if (ready)
            WriteScaling(c, dword, d->m_IqMatrixCopy[slot]);
        else
            std::memset(c + 4 * dword, 0, kH264StageScalingBytes);
    };
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * i, g0.width);
    Put(c, 16, g0.W);
    Put(c, 20, (g0.W + 0xFFFFF) / g0.W);
    Put(c, 24, (2 * g0.W + 0xFFFFFF) / (2 * g0.W));
    // The bytes of co-located motion in one surface: 1920 x 1088 gives 8,160 * 96 = 783,360, the
    // same 96 bytes a macroblock the buffer was sized with.
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * (8 + i), (g0.width * g0.height / 256) * 96);
    R(116, One(d, kStageSequence), 0);
    std::memset(c + 4 * 120, 0, 32);
    Scaling(128, secondReady, second);
    Put(c, 4 * 288, g0.cols);
    Put(c, 4 * 289, g0.halfCols);
    // Luma starts at the surface's beginning and chroma lumaSize bytes after it.
    P2(290, secondReady, &d->m_Stages.m_SlotSurface[second], 0);
    P2(291, secondReady, &d->m_Stages.m_SlotSurface[second], g0.lumaSize);
    const uint32_t load[8] = {0x56002813, 0x00000A0C, 0, 0, 0x00000A00, 4, 0, 0};
    std::memcpy(c + 4 * 292, load, sizeof load);
    // Both paths address the pictures being reconstructed.
    P2(312, firstReady, Buf(d, kH264ResidualBuffers, first), 0);
    P2(313, firstReady, Buf(d, kH264ResidualBuffers, first), 0);
    P2(314, secondReady, Buf(d, kH264ResidualBuffers, second), 0);
    P2(315, secondReady, Buf(d, kH264ResidualBuffers, second), 0);
    Put(c, 4 * 712, g0.cols);
    Put(c, 4 * 713, g0.halfCols);
    P2(714, firstReady, &d->m_Stages.m_SlotSurface[first], 0);
    P2(715, firstReady, &d->m_Stages.m_SlotSurface[first], g0.lumaSize);
    Put(c, 4 * 716, 0);
    Put(c, 4 * 717, g0.W);
    P2(718, firstReady, Buf(d, kH264MbPropertyBuffers, 0), first * kH264StagePropertyRegion);
    Put(c, 4 * 719, firstReady ? uint32_t(SlotParams(d, first).wFrameWidthInMbsMinus1) + 1 : 0);
    if (P.path == 6)
        for (uint32_t at : {768u, 780u}) {
            Put(c, 4 * at, g0.cols);
            Put(c, 4 * at + 4, g0.halfCols);
            Put(c, 4 * at + 8, 0);
            Put(c, 4 * at + 12, g0.lumaSize);
        }
    R(776, One(d, kH264EngineScratch), 256);
    for (uint32_t i = 0; i < 8; ++i)
        Put(c, 4 * (856 + i), g0.W - 1);
    Scaling(864, firstReady, first);
}

void WriteDescriptors(H264Decoder *d, const StageJob &J, const H264StagePicture &g0, uint8_t *c)
{
    VideoBuffer *holder = Buf(d, kStageDescriptors, J.ring);
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    // Clears what an earlier job left in this ring: the low 18 bits of each first dword go back to
    // zero for luma or to the chroma offset in units of 16,384 bytes. In each group of 32 the
    // first 16 descriptors are luma and the next 16 chroma, so k = 20 and k = 50 are chroma.
    for (uint32_t k = 0; k < 64; ++k) {
        uint32_t w0 = 0;
        std::memcpy(&w0, c + 16 * k, 4);
        const bool chroma = (k / 16) % 2 == 1;
        Put(c, 16 * k, (w0 & ~0x3FFFFu) | (chroma ? (g0.lumaSize >> 14) & 0x3FFFF : 0));
    }
    for (uint32_t q = 0; q < 2; ++q) {
        if (!Ready(d, J.slot2[q]))
            continue;
        const DXVA_PicParams_H264 &pp = SlotParams(d, J.slot2[q]);
        for (uint32_t l = 0; l < 16; ++l) {
            const uint32_t e = pp.RefFrameList[l].bPicEntry;
            // 0xFF is the DXVA mark of an unused entry. An entry skipped here keeps the plain
            // value written by the loop above, so no reference of an earlier job survives in it.
            if (e == 0xFF || e == 0x7F || (e & 0x7F) >= surfaces)
                continue;
            VideoBuffer *ref = TargetSurface(&d->head, e & 0x7F);
            const uint32_t luma = 16 * (32 * q + l), chroma = 16 * (32 * q + 16 + l);
            // The first dword is read back and passed along, because it also carries bits of the
            // template that must be kept.
            uint32_t w = 0;
            std::memcpy(&w, c + luma, 4);
            Ref(d, holder, c, luma, ref, 0, w, 26);
            std::memcpy(&w, c + chroma, 4);
            Ref(d, holder, c, chroma, ref, g0.lumaSize, w, 26);
        }
    }
}

void WriteStage2Records(H264Decoder *d, const StageJob &J, uint32_t R, uint8_t *t)
{
    VideoBuffer *holder = Buf(d, kH264UnitThreads, J.ring);
    for (uint32_t q = 0; q < 2; ++q) {
        const uint32_t slot = J.slot2[q];
        // Each picture has three groups of R records of 64 bytes, so the second one starts 1,536
        // bytes later with R = 8 and 3,072 with R = 16. The records are cleared first, since the
        // thread count covers both pictures even when one is empty.
        const uint32_t base = kH264Stage2Threads + q * 3 * R * 64;
        std::memset(t + base, 0, 3 * R * 64);
        if (!Ready(d, slot))
            continue; // an empty slot: its groups carry no work
        const DXVA_PicParams_H264 &pp = SlotParams(d, slot);
        // The first slice speaks for the whole picture here: its direct mode, list lengths, slice
        // type and weight denominators go into all records.
        const DXVA_Slice_H264_Long &f = SlotSlices(d, slot)[0];
        const H264StagePicture g = H264StagePictureOf(pp, d->m_MbCount[slot]);
        // In a field picture bit 7 of CurrPic tells the bottom field from the top one.
        const uint32_t assoc = (pp.CurrPic.bPicEntry & 0x80) ? 1 : 0;
        const uint32_t cip = (pp.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        // Record i begins at row i and, after finishing a row, has to pass over the R - 1 rows of
        // the others. With W = 120, R = 8 and mbaff2 = 1 the step is 840 macroblocks.
        const uint32_t span = g.W * g.mbaff2 * (R - 1), firstMb = f.first_mb_in_slice * g.mbaff2;
        const uint32_t property = slot * kH264StagePropertyRegion;
        for (uint32_t i = 0; i < R; ++i) {
            // The rows form a circle: with R = 8, record 3 follows record 2 and record 0 follows
            // record 7.
            const uint32_t last = H264StageLastMb(g, R, i), prev = (i + R - 1) % R;
            const uint32_t at = base + 64 * i;
            uint8_t *a = t + at;
            Ref(d, holder, t, at, Buf(d, kH264MbPropertyBuffers, 0), property, property);
            // Here 0 is a frame, 1 MBAFF, 2 a top field and 3 a bottom field. Dword 5 of the other
            // two groups numbers the same cases differently: 0 frame, 1 top, 2 bottom, 3 MBAFF.
            Put(a, 4, g.field ? 2 + assoc : g.mbaff);
            Put(a, 8, pp.entropy_coding_mode_flag ? 1 : 0);
            Ref(d, holder, t, at + 12, Buf(d, kH264RefRecordBuffers, J.ring), q * 7456, q * 7456);
            Put(a, 16, last);
            Put(a, 20, 0xFFFFFFFF);
            Put(a, 24, firstMb);
            // The row numbers take four bits each, which fits because R is at most 16. For i = 0
            // and R = 8 the low half is 0x0807: previous row 7, own row 0, eight rows.
            Put(a, 28, prev | i << 4 | R << 8 | span << 16);
            Put(a, 32, f.direct_spatial_mv_pred_flag);
            Put(a, 36, f.num_ref_idx_l0_active_minus1);
            Put(a, 40, f.num_ref_idx_l1_active_minus1);
            Put(a, 44, pp.direct_8x8_inference_flag | cip << 1 | q << 2);
            Ref(d, holder, t, at + 48, Buf(d, kH264SliceParamBuffers, J.ring), q * kH264StageSliceParamSecond,
                q * kH264StageSliceParamSecond);
            Put(a, 52, g.W * g.mbaff2 * i);
            Ref(d, holder, t, at + 56, One(d, kH264ColocatedMotion), 0);
            Put(a, 60, H264StageTypeCode(f.slice_type));
            for (uint32_t group = 1; group < 3; ++group) {
                const uint32_t bt = base + 64 * (group * R + i);
                uint8_t *b = t + bt;
                Put(b, 8, 2);
                // Dword 4 names the previous row's work region and dword 12 the record's own,
                // which links neighbouring rows around the circle.
                Ref(d, holder, t, bt + 16, One(d, kH264RowWork), prev * kH264StageRowWork,
                    prev * kH264StageRowWork);
                Put(b, 20, g.mbaff ? 3 : g.field ? 1 + assoc : 0);
                // Bits 0 and 1 hold weighted_bipred_idc, bit 8 weighted_pred_flag, and bit 24
                // tells the second picture from the first.
                Put(b, 24, ((uint32_t(pp.wBitFields) >> DXVA_H264_weighted_bipred_idc_shift) & 3) |
                               ((pp.wBitFields & DXVA_H264_weighted_pred_flag) ? 0x100u : 0u) |
                               (q ? 0x01FF0000u : 0x00FF0000u));
                Put(b, 28, firstMb | last << 16);
                Ref(d, holder, t, bt + 32, Buf(d, kH264SliceParamBuffers, J.ring), q * kH264StageSliceParamSecond,
                    q * kH264StageSliceParamSecond);
                Put(b, 36, g.W * g.mbaff2 * i);
                uint32_t w10 = cip | (group == 1 ? 2u : 6u) | uint32_t(f.slice_type) << 3 | R << 8 | span << 16;
                if (group == 2 && i == R - 1)
                    w10 |= 0x20;
                Put(b, 40, w10);
                Ref(d, holder, t, bt + 44, Buf(d, kH264MbPropertyBuffers, 0), property, property);
                Ref(d, holder, t, bt + 48, One(d, kH264RowWork), i * kH264StageRowWork, i * kH264StageRowWork);
                Put(b, 52, uint32_t(f.chroma_log2_weight_denom) << 16 | f.luma_log2_weight_denom);
                Ref(d, holder, t, bt + 56, Buf(d, kH264WeightBuffers, J.ring), q * kH264StageWeightBlockBytes,
                    q * kH264StageWeightBlockBytes);
                Put(b, 60, (prev | i << 4) << 20);
            }
        }
    }
}

// The stage-2 blocks of the two pictures, copied into the ring.
void CopyStage2Blocks(H264Decoder *d, const StageJob &J, uint8_t *params, uint8_t *records, uint8_t *weights)
{
    for (uint32_t q = 0; q < 2; ++q) {
        const uint32_t slot = J.slot2[q];
        if (!Ready(d, slot))
            continue;
        // The limit keeps the slice entries of the first picture out of the second picture's part
        // of the buffer.
        const uint32_t n = std::min(d->m_SliceCount[slot], kH264StageMostSlices);
        std::memcpy(params + q * kH264StageSliceParamSecond, d->m_SliceArray[slot], n * kH264SliceEntryBytes);
        std::memcpy(records + q * kH264StageRecordBlockBytes, d->m_SliceRefRecords[slot], kH264StageRecordBlockBytes);
        std::memcpy(weights + q * kH264StageWeightBlockBytes, d->m_WeightTables[slot], kH264StageWeightBlockBytes);
    }
}

// A job that cannot be built: its pictures are not decoded and leave the
// pipeline (no later job reconstructs a picture whose stage 1 did not run).
// The picture count goes on, so the pipeline's cadence stays.
void MarkJobPictures(H264Decoder *d, const StageJob &J)
{
    // Six entries are the most in use: four of a path 6 group and two of stage 2.
    uint32_t slots[8], n = 0;
    for (uint32_t p = 0; p < J.group; ++p)
        slots[n++] = J.groupSlot[p];
    if (J.stage2)
        slots[n++] = J.slot2[0], slots[n++] = J.slot2[1];
    // The surface is found through the slot's parameters, so only prepared slots can be marked.
    // The ready flags are cleared in a loop of their own, once no slot has to be looked up any
    // more.
    for (uint32_t i = 0; i < n; ++i)
        if (Ready(d, slots[i]))
            if (DecodeStatusEntry *s = H264SurfaceState(d, SlotParams(d, slots[i]).CurrPic.bPicEntry & 0x7F))
                s->flags = (s->flags | kH264NotDecoded) & ~kH264StagePending;
    for (uint32_t i = 0; i < n; ++i)
        d->m_Stages.m_SlotReady[slots[i]] = 0;
}

HRESULT RunStageJob(H264Decoder *d, const StagePath &P, StageJob &J)
{
    VideoJob *job = &d->head.job;
    job->device = d->head.cilDevice;
    // With only one of the two pictures empty, stage 2 still runs and the writers give the empty
    // one zeros.
    if (J.stage2 && !Ready(d, J.slot2[0]) && !Ready(d, J.slot2[1]))
        J.stage2 = false; // nothing to reconstruct
    // W, width and height: picture 0 of the stage-1 group (path 6: the
    // newest), else the first prepared picture of the job.
    const uint32_t candidates[7] = {P.path == 4 ? J.groupSlot[0] : J.copySlot[0], J.groupSlot[1], J.copySlot[1],
                                    J.copySlot[2], J.copySlot[3], J.slot2[0], J.slot2[1]};
    const uint32_t *found = std::find_if(candidates, candidates + 7, [&](uint32_t s) { return Ready(d, s); });
    if (found == candidates + 7)
        return S_OK; // no prepared picture: nothing to run
    const uint32_t newest = *found;
    const DXVA_PicParams_H264 &pp0 = SlotParams(d, newest);
    if (FAILED(EnsureVideoJobReferences(job))) {
        MarkJobPictures(d, J);
        return S_OK;
    }
    // The reference list must be empty before the first Ref call of this job.
    job->referenceCount = 0;
    if (const HRESULT hr = AllocH264StageBuffers(d, P, pp0); FAILED(hr)) {
        MarkJobPictures(d, J);
        return hr == kStageNoKernels ? S_OK : hr;
    }
    // The counter advances only after a successful submission, so a job that fails uses the same
    // ring for the next attempt. Path 6 goes through rings 0, 1, 2 and back to 0.
    J.ring = d->m_Stages.m_StageRing % P.rings;
    d->m_Stages.m_StageRing = J.ring;
    const H264StagePicture g0 = H264StagePictureOf(pp0, d->m_MbCount[newest]);

    JobLocks locks{d};
    uint8_t *consts = locks.Lock(Buf(d, kH264UnitConstants, J.ring));
    uint8_t *threads = locks.Lock(Buf(d, kH264UnitThreads, J.ring));
    uint8_t *bitstream = locks.Lock(Buf(d, kH264BitstreamBuffers, J.ring));
    // The locks report through one flag, so a batch is taken first and tested once before any
    // pointer is used.
    if (!locks.ok) {
        MarkJobPictures(d, J);
        return S_OK;
    }
    for (uint32_t p = 0; p < J.copySlots; ++p) {
        const uint32_t slot = J.copySlot[p];
        if (Ready(d, slot))
            std::memcpy(bitstream + p * kH264StageRbspBytes, d->m_RbspCopy[slot],
                        std::min(d->m_Stages.m_BitstreamBytes[slot], kH264StageRbspBytes));
    }
    uint32_t stage1Threads = 0;
    // A drain can leave all pictures of the group empty. stage1Threads is then 0, and the job is
    // submitted without unit 0.
    if (J.group) {
        WriteStage1Constants(d, P, J, g0, consts);
        stage1Threads = WriteStage1Records(d, P, J, threads);
    }
    uint32_t R = 0;
    if (J.stage2) {
        for (uint32_t q = 0; q < 2; ++q)
            if (Ready(d, J.slot2[q]))
                if (DecodeStatusEntry *s = H264SurfaceState(d, SlotParams(d, J.slot2[q]).CurrPic.bPicEntry & 0x7F))
                    s->flags &= ~kH264StagePending;
        uint8_t *sequence = locks.Lock(One(d, kStageSequence));
        uint8_t *descriptors = locks.Lock(Buf(d, kStageDescriptors, J.ring));
        uint8_t *records = locks.Lock(Buf(d, kH264RefRecordBuffers, J.ring));
        uint8_t *params = locks.Lock(Buf(d, kH264SliceParamBuffers, J.ring));
        uint8_t *weights = locks.Lock(Buf(d, kH264WeightBuffers, J.ring));
        if (!locks.ok) {
            // Stage 1 may already have recorded references for this job, and they must not remain
            // when it is abandoned.
            job->referenceCount = 0;
            MarkJobPictures(d, J);
            return S_OK;
        }
        for (uint32_t q = 0; q < 2; ++q)
            std::memcpy(sequence + 512 * q, d->m_Stages.m_SequenceSnapshots[J.slot2[q]], 512);
        WriteStage2Constants(d, P, J, g0, consts);
        WriteDescriptors(d, J, g0, descriptors);
        CopyStage2Blocks(d, J, params, records, weights);
        // Sixteen row groups are used only when a path 6 job has no stage-1 threads; otherwise it
        // is eight. The record layout and the thread count below depend on the same R.
        R = d->m_Builder.m_Unit3RowGroups = P.path == 6 && !stage1Threads ? 16 : 8;
        WriteStage2Records(d, J, R, threads);
    }
    // Stands after the last Ref of the job and before the buffers are unlocked; keep it between
    // the two.
    ResolveVideoJobReferences(job);
    locks.Release();

    const uint32_t M = KernelSpan(d, P.kernels0, 3), N = KernelSpan(d, P.kernels3, 2);
    VideoBlitArgs a = {};
    a.job = job;
    if (J.group && stage1Threads) {
        // The program by picture 0 of the group (the first prepared one in a drain).
        const uint32_t *p0 = std::find_if(J.groupSlot, J.groupSlot + J.group, [&](uint32_t s) { return Ready(d, s); });
        const DXVA_PicParams_H264 &first = SlotParams(d, *p0);
        a.unitMask |= 1;
        a.slotMask[0] = 0x101;
        a.constBuffer[0] = Buf(d, kH264UnitConstants, J.ring);
        a.constCount[0] = 256;
        a.threadBuffer[0] = Buf(d, kH264UnitThreads, J.ring);
        a.threadCount[0] = stage1Threads;
        a.programBuffer[0] = Buf(d, kH264UnitKernels, 0);
        // The offset follows the order of kernels0: with M = 1,024 a frame program is at 0, the
        // field one at 1,024 and the MBAFF one at 2,048.
        a.programOffset[0] = (first.wBitFields & DXVA_H264_field_pic_flag)   ? M
                             : (first.wBitFields & DXVA_H264_MbaffFrameFlag) ? 2 * M
                                                                             : 0;
        a.unitControl[0] = 64;
    }
    if (J.stage2) {
        // Path 4 by the second picture, path 6 by the first (the other one
        // when that one is empty).
        const uint32_t pick = P.path == 4 ? 1 : 0;
        const DXVA_PicParams_H264 &which = SlotParams(d, Ready(d, J.slot2[pick]) ? J.slot2[pick] : J.slot2[1 - pick]);
        a.unitMask |= 8;
        // Next to stage 1 the mask 0x20C shares no bit with unit 0's 0x101. Alone, stage 2 takes
        // 0x30F, which includes those bits.
        a.slotMask[3] = stage1Threads ? 0x20C : 0x30F;
        a.constBuffer[3] = Buf(d, kH264UnitConstants, J.ring);
        a.constOffset[3] = kH264Stage2Const;
        a.constCount[3] = 256;
        a.threadBuffer[3] = Buf(d, kH264UnitThreads, J.ring);
        a.threadOffset[3] = kH264Stage2Threads;
        // Two pictures with three groups of R records each: 48 threads for R = 8 and 96 for R =
        // 16.
        a.threadCount[3] = 6 * R;
        a.surfaceBuffer[3] = Buf(d, kStageDescriptors, J.ring);
        a.surfaceCount[3] = 64;
        a.programBuffer[3] = Buf(d, kH264UnitKernels, 3);
        a.programOffset[3] = (which.wBitFields & DXVA_H264_MbaffFrameFlag) ? N : 0;
        a.unitControl[3] = ChipIs16(d) ? 64 : 32;
    }
    a.waitRegister[0] = 6;
    a.waitValue[0] = stage1Threads;
    a.waitRegister[1] = 5;
    a.waitValue[1] = J.stage2 ? 0x6000 : 0;
    // With neither stage in the job nothing is submitted, the references are dropped and the ring
    // stays free for the next job.
    if (a.unitMask) {
        // A job the kernel refused never ran: its pictures leave the pipeline.
        if (FAILED(BuildVideoBlit(d->head.cilDevice, &a))) {
            MarkJobPictures(d, J);
            return S_OK;
        }
        d->m_Stages.m_StageRing += 1;
    } else {
        job->referenceCount = 0;
    }
    return S_OK;
}

// The job due at picture count n, false for none.
bool Schedule(const StagePath &P, uint32_t n, StageJob *job)
{
    StageJob &J = *job;
    J = {};
    const auto slot = [&](uint32_t k) { return k % P.slots; };
    // Jobs fall on odd counts. Count 1 runs stage 1 on slots 0 and 1; count 3 runs stage 1 on
    // slots 2 and 3 and reconstructs 0 and 1; count 5 does the reverse. A slot is thus
    // reconstructed before a new picture takes it, and the n >= 3 test keeps n - 3 from wrapping.
    if (P.path == 4) {
        if (n % 2 == 0)
            return false;
        J.group = 2;
        J.groupSlot[0] = slot(n - 1);
        J.groupSlot[1] = slot(n);
        J.copySlots = 2;
        J.copySlot[0] = J.groupSlot[0];
        J.copySlot[1] = J.groupSlot[1];
        J.stage2 = n >= 3;
        if (J.stage2) {
            J.slot2[0] = slot(n - 3);
            J.slot2[1] = slot(n - 2);
        }
        return true;
    }
    // Stage 1 runs at counts 3, 7, 11 and stage 2 at 5, 7, 9. Pictures 0 to 3 are entropy-decoded
    // at 3, then 0 and 1 are reconstructed at 5 and 2 and 3 at 7. The six slots just cover this
    // delay.
    const bool stage1 = n % 4 == 3, stage2 = n % 2 == 1 && n > 3;
    if (!stage1 && !stage2)
        return false;
    J.copySlots = 4;
    // Path 6 lists the newest picture first, path 4 the older one. At count 7 the slots are 1, 0,
    // 5, 4, while stage 2 uses 2 and 3.
    for (uint32_t p = 0; p < 4; ++p)
        J.copySlot[p] = slot(n - p);
    if (stage1) {
        J.group = 4;
        for (uint32_t p = 0; p < 4; ++p)
            J.groupSlot[p] = slot(n - p);
    }
    J.stage2 = stage2;
    // stage2 requires an odd count above 3, so n is at least 5 and the subtractions cannot wrap.
    if (stage2) {
        J.slot2[0] = slot(n - 5);
        J.slot2[1] = slot(n - 4);
    }
    return true;
}

HRESULT BuildStagePicture(H264Decoder *d, const StagePath &P, H264PictureDesc &desc)
{
    // A picture not prepared is marked: the picture count stays and the
    // next picture takes its slot, so no job is built for it.
    HRESULT hr = S_OK;
    if (!PreparePicture(d, P, desc, &hr))
        return hr;
    StageJob J;
    // No job is due at this count: the picture waits in its slot for a later one, and that is a
    // success.
    if (!Schedule(P, d->head.pictureCounter, &J))
        return S_OK;
    return RunStageJob(d, P, J);
}

// The pictures still in the pipeline: the cadence goes on over empty
// pictures until the last prepared one is reconstructed, then the pipeline
// starts again.
HRESULT DrainStagePipeline(H264Decoder *d, const StagePath &P)
{
    const uint32_t count = d->head.pictureCounter;
    HRESULT status = S_OK;
    if (count > 0) {
        // 'back' is the distance from a job's count to the newer picture it reconstructs, n - 2 on
        // path 4 and n - 4 on path 6.
        const uint32_t last = count - 1, back = P.path == 4 ? 2 : 4;
        // With four pictures on path 6, last is 3: count 5 reconstructs 0 and 1, count 7
        // reconstructs 2 and 3, and 7 - 4 >= 3 ends the loop. The bound allows one count more
        // because jobs fall only on odd counts.
        for (uint32_t n = count; n <= last + back + 1; ++n) {
            // The slot's earlier picture was reconstructed by the jobs before.
            d->m_Stages.m_SlotReady[n % P.slots] = 0;
            StageJob J;
            if (!Schedule(P, n, &J))
                continue;
            status = RunStageJob(d, P, J);
            if (FAILED(status) || (J.stage2 && n - back >= last))
                break;
        }
    }
    for (uint32_t &ready : d->m_Stages.m_SlotReady)
        ready = 0;
    // Done even when a job failed, so the next picture starts at slot 0 with an empty pipeline.
    // The ring counter is not reset.
    d->head.pictureCounter = 0;
    return status;
}

} // namespace

// 'picture' is the caller's zeroed description block (1,024 bytes): it
// receives the description the builder worked from.
HRESULT BuildH264JobPath4(H264Decoder *d, void *picture)
{
    H264PictureDesc desc = {};
    const HRESULT hr = BuildStagePicture(d, kStagePath4, desc);
    // The description is copied out on failure as well, holding whatever was filled in before the
    // picture was refused.
    if (picture)
        std::memcpy(picture, &desc, sizeof desc);
    return hr;
}

HRESULT H264DrainStagePipeline(H264Decoder *d)
{
    // Any path other than 4 is drained with the numbers of path 6, so call this only while one of
    // the two is selected.
    return DrainStagePipeline(d, d->m_DecodePath == kH264Path4 ? kStagePath4 : kStagePath6);
}

HRESULT BuildH264JobPath6(H264Decoder *d, void *picture)
{
    H264PictureDesc desc = {};
    const HRESULT hr = BuildStagePicture(d, kStagePath6, desc);
    if (picture)
        std::memcpy(picture, &desc, sizeof desc);
    return hr;
}
