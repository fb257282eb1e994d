// The three-picture H.264 pipeline: each job entropy-decodes the call's
// picture N on unit 0, runs the motion-vector stage of N-1 on unit 1 and
// reconstructs N-2 into its render target on unit 3; each picture's CPU
// state lives in one of three slots until its last stage is built. With the
// deferred run set the builder drains: no new picture, only the stages of
// the pictures still in the pipeline.
//
// Input policy: as the single-picture job (slice count held to 200, slices
// inside the picture, lists naming RefFrameList surfaces, a short matrix
// buffer refused); every slot array is regrown when a picture has more
// slices than it was made for.
#include <algorithm>
#include <cstring>

#include "decode/h264/builder_common.h"
#include "decode/h264/h264_decoder.h"
#include "hw/hw_device.h"
#include "mm/mm.h"

namespace
{

using namespace h264job;

// Both sizes are strides as well as buffer sizes: slice s finds its state block at s * 15360, and
// a unit 3 row group finds its work area at its index * 16128.
constexpr uint32_t kP5SliceStateBytes = 15360, kP5RowWorkBytes = 16128;
// The first value is the smallest matrix buffer accepted, 224 bytes for six 4x4 and two 8x8 lists;
// the second caps what is copied out of a larger one.
constexpr uint32_t kP5MatrixBytes = sizeof(DXVA_Qmatrix_H264), kP5MatrixCopyBytes = 1280;
constexpr uint32_t kP5SliceArrayExtra = 820480;

struct P5Flags {
    uint32_t field, mbaff, cabac;
};

P5Flags FlagsOf(const DXVA_PicParams_H264 &pp)
{
    return {(pp.wBitFields & DXVA_H264_field_pic_flag) ? 1u : 0u, (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 1u : 0u,
            pp.entropy_coding_mode_flag ? 1u : 0u};
}

// Rounds up to a multiple of 256 that leaves at least 32 bytes after the last record: 224 bytes of
// records give 256, 225 give 512. Allocation, clearing and the copy bound all use this size, so
// they have to change together.
uint32_t RefRecordsBytes(uint32_t slices)
{
    return (slices * kH264RefRecordBytes + 287) & ~255u;
}

// Drops the three arrays whose size depends on the slice count. The null pointers are what makes
// EnsureSlot allocate them again; the picture parameters and matrix copy have fixed sizes and
// stay.
void FreeSlot(H264Decoder *d, uint32_t s)
{
    osFreeMem(d->m_SliceArray[s]);
    osFreeMem(d->m_WeightTables[s]);
    osFreeMem(d->m_SliceRefRecords[s]);
    d->m_SliceArray[s] = d->m_WeightTables[s] = d->m_SliceRefRecords[s] = nullptr;
}

// The arrays of slot s for 'slices' slices: regrown when made for fewer.
HRESULT EnsureSlot(H264Decoder *d, uint32_t s, uint32_t slices)
{
    // The old contents are lost here, which is acceptable because the slot being regrown is about
    // to receive a new picture.
    if (d->m_SlotCapacity[s] < slices)
        FreeSlot(d, s);
    // The capacity does not shrink, so a small picture after a large one reuses the arrays. It is
    // recorded before allocating: if an allocation fails, the pointer stays null and the next call
    // allocates for the full recorded capacity.
    d->m_SlotCapacity[s] = std::max(d->m_SlotCapacity[s], slices);
    d->m_SliceCount[s] = slices;
    const uint32_t n = d->m_SlotCapacity[s];
    struct {
        void **block;
        uint32_t bytes;
    } arrays[] = {{&d->m_PicParamsCopy[s], sizeof(DXVA_PicParams_H264)},
                  {&d->m_SliceArray[s], n * kH264SliceEntryBytes + kP5SliceArrayExtra},
                  {&d->m_IqMatrixCopy[s], kP5MatrixCopyBytes},
                  {&d->m_WeightTables[s], n * kH264WeightTableBytes},
                  {&d->m_SliceRefRecords[s], RefRecordsBytes(n)}};
    for (auto &a : arrays)
        if (!*a.block) {
            if (osAllocMem(a.bytes, kVideoJobTag, a.block) != kOsOk || !*a.block)
                return E_OUTOFMEMORY;
            // Clears new blocks, not reused ones. The first call reads slots that have held no
            // picture yet and relies on these zeros; later users of a reused array must clear it
            // themselves.
            std::memset(*a.block, 0, a.bytes);
        }
    return S_OK;
}

// CAVLC uses one kernel whatever the picture structure; CABAC picks by structure, with field
// tested before MBAFF.
uint32_t KernelUnit0(const P5Flags &f)
{
    return f.cabac ? (f.field ? 63 : f.mbaff ? 70 : 67) : 80;
}

// Shared by units 1 and 3, which pass their own three kernel numbers. Each stage is given the
// flags of the picture it works on, so one job can mix field, MBAFF and frame kernels.
uint32_t KernelStage(const P5Flags &f, uint32_t mbaffK, uint32_t fieldK, uint32_t frameK)
{
    return f.mbaff ? mbaffK : f.field ? fieldK : frameK;
}

// Value 1 turns the filter off for a slice, while 0 and 2 both leave it running, so one slice with
// either is enough. The answer decides how many threads units 1 and 3 start and which values the
// job waits for.
bool HasDeblocking(const DXVA_Slice_H264_Long *slices, uint32_t n)
{
    for (uint32_t s = 0; s < n; ++s)
        if (slices[s].disable_deblocking_filter_idc != 1)
            return true;
    return false;
}

// The slice QP is 26 plus the picture's offset plus the slice's delta, and 51 is the top of the
// 8-bit range: offsets of 10 and 15 give 51 and pass, 10 and 16 give 52 and fail. A hit makes the
// caller leave out the stages of the older pictures.
bool QpError(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n)
{
    for (uint32_t s = 0; s < n; ++s)
        if (26 + int(pp.pic_init_qp_minus26) + int(slices[s].slice_qp_delta) > 51)
            return true;
    return false;
}

// The job buffers and kernels of the three stages.
HRESULT PrepareH264Path5Buffers(H264Decoder *d, uint32_t slices, uint32_t surfaces, const P5Flags &n,
                                const P5Flags &n1, const P5Flags &n2, uint32_t macroblocks, uint32_t cur)
{
    H264BuilderState &b = d->m_Builder;
    // Room is doubled when picture N or N-2 is a field: 8160 macroblocks become 16320.
    const uint32_t wantMbs = macroblocks * ((n.field || n2.field) ? 2 : 1);
    if (wantMbs > b.m_MbCapacity) {
        // Grown with the largest picture: the macroblock-sized buffers again.
        for (uint32_t i = 0; i < 3; ++i) {
            FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers, i));
            FreeJobBuffer(&d->head, Buf(d, kH264ResidualBuffers, i));
            FreeJobBuffer(&d->head, Buf(d, kH264MotionBuffers, i));
        }
        FreeJobBuffer(&d->head, One(d, kH264ColocatedMotion));
        b.m_MbCapacity = wantMbs;
    }
    d->head.job.bufferType = kVideoBufferH264;
    HRESULT hr = S_OK;
    for (uint32_t u : {0u, 3u, 1u, 2u})
        if (FAILED(hr = Make(d, Buf(d, kH264UnitConstants, u), kH264ConstImageBytes)))
            return hr;
    // Per-slice buffers are released together when a picture has more slices than before, and the
    // Make calls below size them from the new capacity. A capacity of zero means that nothing has
    // been built yet, so there is nothing to release.
    if (slices > b.m_SliceCapacity) {
        if (b.m_SliceCapacity) {
            FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, 0));
            for (uint32_t i = 0; i < 3; ++i)
                FreeJobBuffer(&d->head, Buf(d, kH264SliceParamBuffers, i));
            FreeJobBuffer(&d->head, Buf(d, kH264RefRecordBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264WeightBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264SliceStateBuffers));
        }
        b.m_SliceCapacity = slices;
    }
    // With the flag set, the macroblock, thread and row-work buffers are released so that the
    // calls below make them in this pipeline's sizes. The flag is cleared only at the successful
    // end, so a failure on the way repeats the release next time.
    if (b.m_DefaultBuffersBuilt) {
        for (uint32_t i = 0; i < 3; ++i)
            FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers, i));
        for (uint32_t u = 0; u < 4; ++u)
            FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, u));
        FreeJobBuffer(&d->head, One(d, kH264RowWork));
    }
    // The caller must have set both row-group counts for this picture already, since the thread
    // and row-work buffers are sized from them.
    const uint32_t cap = b.m_SliceCapacity, R1 = b.m_Unit1RowGroups, R3 = b.m_Unit3RowGroups;
    if (FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 0), cap * 64)))
        return hr;
    for (uint32_t i = 0; i < 3; ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264SliceParamBuffers, i), cap * 896 + 1088)))
            return hr;
    // Thread records are 64 bytes: four groups of R3 for unit 3, two groups of R1 for unit 1 and
    // three records for unit 2. These sizes must match the offsets and thread counts in
    // BuildH264Path5Job.
    if (FAILED(hr = Make(d, Buf(d, kH264RefRecordBuffers), cap * kH264RefRecordBytes + kH264RefRecordSpare)) ||
        FAILED(hr = Make(d, Buf(d, kH264WeightBuffers), cap * kH264WeightTableBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 3), R3 * 256)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 1), R1 * 128)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 2), 192)) ||
        FAILED(hr = Make(d, One(d, kH264RefSurfaceDescriptors), 1024)))
        return hr;

    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    if (!table)
        return E_FAIL;
    // Indexed by unit: unit 0 follows picture N, unit 1 follows N-1, unit 3 follows N-2, and unit
    // 2 has a fixed kernel.
    const uint32_t kernels[4] = {KernelUnit0(n), KernelStage(n1, 119, 103, 111), 96,
                                 KernelStage(n2, 135, 134, 133)};
    for (uint32_t u : {0u, 3u, 1u, 2u}) {
        const uint8_t *code = table->code[kernels[u]];
        // A kernel buffer is released when its unit needs different code from last time; a null
        // entry means that none was loaded. If unit 0 or 3 switches, the residual buffer of slot
        // cur is filled again too, provided it exists.
        if (b.m_LoadedKernels[u] && b.m_LoadedKernels[u] != code) {
            FreeJobBuffer(&d->head, Buf(d, kH264UnitKernels, u));
            if ((u == 0 || u == 3) && Buf(d, kH264ResidualBuffers, cur)->handle)
                FillVideoBuffer(d->head.cilDevice, Buf(d, kH264ResidualBuffers, cur));
        }
        b.m_LoadedKernels[u] = code;
    }
    for (uint32_t u : {0u, 3u, 1u, 2u})
        if (FAILED(hr = EnsureJobBuffer(&d->head, Buf(d, kH264UnitKernels, u), KernelBytes(&d->head, kernels[u]),
                                        int(kernels[u]))))
            return hr;

    const uint32_t mbs = b.m_MbCapacity;
    // 832 bytes per macroblock, rounded up to 4096: 8160 macroblocks need 6789120 bytes and get
    // 6791168. The product is formed in 64 bits and capped before narrowing, so a huge picture
    // cannot wrap to a small size.
    const uint32_t residual = (uint32_t(std::min<uint64_t>(uint64_t(mbs) * 832 + 4095, 0x7FFFF000))) & ~4095u;
    // 96 bytes per macroblock for every target surface, because motion is kept per surface: 8160
    // macroblocks and 16 surfaces take 12533760 bytes.
    const uint32_t colocated = uint32_t(std::min<uint64_t>(uint64_t(mbs) * surfaces * 96, 0x7FFFFFFF));
    if (FAILED(hr = Make(d, Buf(d, kH264BitstreamBuffers), kDecodeH264ScratchBytes)))
        return hr;
    for (uint32_t i = 0; i < 3; ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264MbPropertyBuffers, i), mbs * 256)))
            return hr;
    for (uint32_t i = 0; i < 3; ++i) {
        VideoBuffer *r = Buf(d, kH264ResidualBuffers, i);
        // Has to be worked out before Make, which may change the handle and size it looks at. A
        // buffer that is kept is not filled again, as it may hold residuals that unit 3 still has
        // to read.
        const bool fresh = !r->handle || r->size < residual;
        if (FAILED(hr = Make(d, r, residual)))
            return hr;
        if (fresh)
            FillVideoBuffer(d->head.cilDevice, r);
    }
    if (FAILED(hr = Make(d, One(d, kH264RowWork), R3 * kP5RowWorkBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264SliceStateBuffers), cap * kP5SliceStateBytes)) ||
        FAILED(hr = Make(d, One(d, kH264ColocatedMotion), colocated)))
        return hr;
    for (uint32_t i = 0; i < 3; ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264MotionBuffers, i), mbs * 128)))
            return hr;
    if (FAILED(hr = Make(d, One(d, kH264EngineScratch), 5120)))
        return hr;
    b.m_DefaultBuffersBuilt = 0;
    return S_OK;
}

} // namespace

// Fills the slot of picture N, sizes the job buffers, writes constants and thread records for the
// three stages, then resolves the references and submits. Unusable input goes to MarkBad and still
// returns S_OK; a failed slot allocation or a failing WriteSliceDataFromBitstream returns its
// error.
HRESULT BuildH264Path5Job(H264Decoder *d)
{
    H264BuilderState &b = d->m_Builder;
    const uint32_t c = d->head.pictureCounter;
    // The slots rotate with the picture counter. At c = 7 the current slot is 1, prev is 0
    // (picture 6) and older is 2 (picture 5). Adding 2 and 1 instead of subtracting keeps the
    // unsigned values from wrapping at c = 0 and 1.
    const uint32_t cur = c % 3, prev = (c + 2) % 3, older = (c + 1) % 3;
    const bool drain = d->m_DeferredRun != 0;
    // After a normal call two pictures still have stages to come, N and N-1. A drain reads this
    // count to choose its units and does not change it here.
    if (!drain)
        d->m_PendingPictures = 2;
    const DXVA_PicParams_H264 *live = H264PictureParams(d);
    bool shortEntries = false;
    // A drain has zero slices, so the per-slice work for N falls away. The upper limit tested next
    // also bounds the order array on the stack further down.
    const uint32_t n = drain ? 0 : H264SliceCount(d, &shortEntries);
    if (!drain && (!live || n == 0 || n > kH264ScratchSlices || !d->head.target)) {
        MarkBad(d, live);
        return S_OK;
    }
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    // The low seven bits of a picture entry are the surface index; the top bit is a separate flag
    // and must not take part in the range check.
    const uint32_t current = live ? live->CurrPic.bPicEntry & 0x7F : 0;
    if (!drain && (current >= surfaces || current >= kH264OrderEntries)) {
        MarkBad(d, live);
        return S_OK;
    }

    // The slot arrays (the first picture makes all three).
    if (!drain) {
        // At c = 0 the other two slots are made as well, because the unit 3 image is filled from
        // the older slot even before a picture has reached that stage; it then reads zeroed
        // parameters and matrices.
        for (uint32_t s = 0; s < 3; ++s)
            if ((s == cur || c == 0) && FAILED(EnsureSlot(d, s, n)))
                return E_OUTOFMEMORY;
    }
    DXVA_PicParams_H264 *slotParams[3] = {static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[0]),
                                          static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[1]),
                                          static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[2])};
    if (!slotParams[cur] || !slotParams[prev] || !slotParams[older])
        return S_OK; // a drain before any picture
    // The caller's parameters belong to this call, but units 1 and 3 need them one and two calls
    // later, so the slot keeps its own copy.
    if (!drain)
        std::memcpy(slotParams[cur], live, sizeof *live);
    // In a drain there is no picture N, so the geometry comes from the newest picture in the
    // pipeline, N-1.
    const DXVA_PicParams_H264 &pp = *slotParams[drain ? prev : cur];
    const H264Geometry g = H264GeometryOf(pp);
    // With g.H at 68, half is 34, giving 12 groups for unit 3 and 8 for unit 1; at 18, half is 9,
    // giving 4 and 8. These must be set before PrepareH264Path5Buffers runs.
    b.m_Unit3RowGroups = g.H / 2 < 12 ? 4 : 12;
    b.m_Unit1RowGroups = g.H / 2 > 7 ? 8 : 4;
    const uint32_t R1 = b.m_Unit1RowGroups, R3 = b.m_Unit3RowGroups;
    // With g.W at 120 and g.H at 68 a frame has 8160 macroblocks and a field 4080. The slice
    // checks below may lower the count.
    if (!drain)
        d->m_MbCount[cur] = g.W * g.H / (g.field + 1);

    // The inverse-quantisation matrix: flat without a buffer, refused when short.
    uint8_t matrix[kP5MatrixCopyBytes];
    // 16 is the neutral weight of H.264 scaling lists, so a picture without a matrix buffer is
    // scaled evenly.
    std::memset(matrix, 16, kP5MatrixBytes);
    // (The lookup zeroes its size when there is no buffer: the flat copy
    // keeps its own.)
    uint32_t matrixBytes = kP5MatrixBytes, bufferBytes = 0;
    if (!drain)
        if (const uint8_t *m = H264BufferData(d, D3DDDIFMT_INVERSEQUANTIZATIONDATA, &bufferBytes)) {
            if (bufferBytes < kP5MatrixBytes) {
                MarkBad(d, live);
                return S_OK;
            }
            matrixBytes = std::min(bufferBytes, kP5MatrixCopyBytes);
            std::memcpy(matrix, m, matrixBytes);
        }

    VideoJob *job = &d->head.job;
    job->device = d->head.cilDevice;
    if (FAILED(EnsureVideoJobReferences(job))) {
        MarkBad(d, live);
        return S_OK;
    }
    // The reference list is rebuilt for this job. Entries left from the previous one would
    // otherwise be resolved again against buffers that may since have been remade.
    job->referenceCount = 0;
    const P5Flags fN = FlagsOf(pp);
    // Until the pipeline has filled there is no N-1 or N-2; borrowing N's flags gives their units
    // a valid kernel number to load although they are not started.
    const P5Flags f1 = c >= 1 ? FlagsOf(*slotParams[prev]) : fN, f2 = c >= 2 ? FlagsOf(*slotParams[older]) : fN;
    const uint32_t stage1Slot = drain ? prev : cur; // a drain names the pictures already in the pipeline
    // The minimum of one keeps a drain, with its zero slices, from asking for empty per-slice
    // buffers.
    if (FAILED(PrepareH264Path5Buffers(d, std::max(n, 1u), surfaces, fN, f1, f2, g.W * g.H, stage1Slot))) {
        MarkBad(d, live);
        return S_OK;
    }

    JobLocks locks{d};
    auto *slices = static_cast<DXVA_Slice_H264_Long *>(d->m_SliceArray[cur]);
    DecodeStatusEntry *state = drain ? nullptr : H264SurfaceState(d, current);
    if (!drain) {
        uint8_t *bitstream = locks.Lock(Buf(d, kH264BitstreamBuffers));
        if (!locks.ok) {
            MarkBad(d, live);
            return S_OK;
        }
        // The slice entries are written into the slot's array (the writer rewrites them).
        if (!CopySliceEntries(d, slices, n, shortEntries)) {
            MarkBad(d, live);
            return S_OK;
        }
        bool read = false;
        HRESULT written = S_OK;
        if (const HRESULT hr = WriteSliceDataFromBitstream(d, bitstream, slices, n, &read, &written); FAILED(hr))
            return hr;
        // Two kinds of failure are kept apart: a failing return value leaves the function above,
        // while unread data or a non-zero write result marks only this picture as bad.
        bool bad = !read || written != 0;
        // Macroblocks of the picture; every slice inside it, in order.
        if (!bad && slices[0].NumMbsForSlice) {
            // The count is lowered when the slices cover less than the picture, and not raised:
            // slices of 4000 and 4000 in a picture of 8160 leave 8000. A first slice without a
            // count skips this.
            uint64_t sum = 0;
            for (uint32_t s = 0; s < n; ++s)
                sum += slices[s].NumMbsForSlice;
            if (sum < d->m_MbCount[cur])
                d->m_MbCount[cur] = uint32_t(sum);
        }
        // Starts must lie inside the picture and must not go backwards. The length of a slice is
        // later taken as the next start minus its own in unsigned arithmetic, which would wrap to
        // a huge value if the order were broken. Equal starts pass.
        for (uint32_t s = 0; !bad && s < n; ++s)
            bad = g.m * slices[s].first_mb_in_slice >= d->m_MbCount[cur] ||
                  (s && slices[s].first_mb_in_slice < slices[s - 1].first_mb_in_slice);
        if (!bad)
            bad = !H264ListsNameRefFrames(pp, slices, n, pp.num_ref_frames);
        if (bad) {
            MarkBad(d, live);
            return S_OK;
        }
    }

    uint8_t *image[4], *threads[4];
    for (uint32_t u = 0; u < 4; ++u)
        image[u] = locks.Lock(Buf(d, kH264UnitConstants, u));
    for (uint32_t u = 0; u < 4; ++u)
        threads[u] = locks.Lock(Buf(d, kH264UnitThreads, u));
    uint8_t *descriptors = locks.Lock(One(d, kH264RefSurfaceDescriptors));
    uint8_t *records = locks.Lock(Buf(d, kH264RefRecordBuffers));
    uint8_t *weights = locks.Lock(Buf(d, kH264WeightBuffers));
    uint8_t *params1 = locks.Lock(Buf(d, kH264SliceParamBuffers, prev));
    uint8_t *params2 = locks.Lock(Buf(d, kH264SliceParamBuffers, older));
    if (!locks.ok) {
        MarkBad(d, live);
        return S_OK;
    }
    // The counts stay zero until the pipeline is deep enough. After that they are at least one,
    // since a picture without slices was refused before its slot was filled, so n1 - 1 and n2 - 1
    // below do not wrap.
    const uint32_t n1 = c >= 1 ? d->m_SliceCount[prev] : 0, n2 = c >= 2 ? d->m_SliceCount[older] : 0;
    const auto *slices1 = static_cast<const DXVA_Slice_H264_Long *>(d->m_SliceArray[prev]);
    const auto *slices2 = static_cast<const DXVA_Slice_H264_Long *>(d->m_SliceArray[older]);
    // Reference records go to the device one call after they were written, for unit 1. The job
    // buffer has spare room after the records and the slot array is rounded differently, so the
    // smaller size is copied to stay inside both.
    if (c >= 1)
        std::memcpy(records, d->m_SliceRefRecords[prev],
                    std::min<uint64_t>(n1 * kH264RefRecordBytes + kH264RefRecordSpare, RefRecordsBytes(n1)));
    // Weights wait two calls, because unit 3 is what uses them.
    if (c >= 2)
        std::memcpy(weights, d->m_WeightTables[older], uint64_t(n2) * kH264WeightTableBytes);
    // The pending flag goes up on N's surface here and comes down two calls later, in the call
    // that builds that picture's last stage.
    if (state)
        state->flags |= kH264StagePending;
    if (c >= 2)
        if (DecodeStatusEntry *s2 = H264SurfaceState(d, slotParams[older]->CurrPic.bPicEntry & 0x7F))
            s2->flags &= ~kH264StagePending;
    if (!drain)
        d->m_SlotTargets[cur] = *TargetSurface(&d->head, current);

    // Unit 0's image (picture N).
    std::memcpy(image[0], kH264ConstTemplateA.data(), kH264ConstTemplateA.size());
    std::memset(image[0] + kH264ConstTemplateA.size(), 0, kH264ConstImageBytes - kH264ConstTemplateA.size());
    uint8_t *k = image[0];
    VideoBuffer *holder = Buf(d, kH264UnitConstants, 0);
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 4 * i, g.Wpx);
    Put(k, 0x010, g.W);
    // A rounded-up reciprocal in 20-bit fixed point, 2^20 / g.W: for 120 it is 8739. The next word
    // does the same for twice the value and gives 4370.
    Put(k, 0x014, (g.W + 0xFFFFF) / g.W);
    Put(k, 0x018, (2 * g.W + 0xFFFFF) / (2 * g.W));
    Put(k, 0x01C, d->m_MbCount[stage1Slot] - 1);
    // Each sequence number is repeated over the four words of a 16-byte constant, filling 0x1D0 to
    // 0x3CF. The copy is taken before H264UpdateOrderTable is called for N further down.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(k, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, k, 0x5A0 + 4 * i, One(d, kH264EngineScratch), 0);
    const uint32_t load0[8] = {0x56002813, 0x00010A0A, 0, 0, 0x00000A00, 4, 0, 0};
    std::memcpy(k + 0x5C0, load0, sizeof load0);
    for (uint32_t i = 0; i < 4; ++i) {
        // The slot's residual buffer links the stages: unit 0 is given it here, and unit 3 is
        // given the same buffer once the slot has become the older one.
        Ref(d, holder, k, 0x5E0 + 4 * i, Buf(d, kH264ResidualBuffers, stage1Slot), 0);
        Put(k, 0x5F0 + 4 * i, 1);
    }

    // Unit 2's image (never started).
    std::memset(image[2], 0, kH264ConstImageBytes);
    for (uint32_t i = 0; i < 4; ++i)
        Put(image[2], 4 * i, g.W - 1);
    // Both pitches round up to units of 128: 1920 gives 15, and 8 * 120 = 960 gives 8.
    Put(image[2], 0x010, (g.Wpx + 127) / 128);
    Put(image[2], 0x014, (8 * g.W + 127) / 128);
    Put(image[2], 0x01C, c >= 2 ? g.lumaSize : 0);
    Put(image[2], 0x024, g.W);
    Put(image[2], 0x02C, g.W);

    // Unit 3's image (picture N-2).
    const DXVA_PicParams_H264 &pp2 = *slotParams[older];
    const H264Geometry g2 = H264GeometryOf(pp2);
    k = image[3];
    holder = Buf(d, kH264UnitConstants, 3);
    // The whole image is cleared first because the two templates, at 0 and 0x800, need not cover
    // it, and locked memory may still hold the previous job's values.
    std::memset(k, 0, kH264ConstImageBytes);
    std::memcpy(k, kH264ConstTemplateC.data(), kH264ConstTemplateC.size());
    std::memcpy(k + 0x800, kH264ConstTemplateD.data(), kH264ConstTemplateD.size());
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 4 * i, g.Wpx);
    Put(k, 0x010, g.W);
    Put(k, 0x014, (g.W + 0xFFFFF) / g.W);
    Put(k, 0x018, (2 * g.W + 0xFFFFFF) / (2 * g.W));
    // The size of one surface's share of the co-located motion buffer, using the same 96 bytes per
    // macroblock as its allocation: 1920 by 1088 gives 8160 * 96 = 783360.
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 0x020 + 4 * i, (g.Hpx * g.Wpx / 256) * 96);
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(k, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, k, 0x4E0 + 4 * i, Buf(d, kH264ResidualBuffers, older), 0);
    std::memset(k + 0x5A0, 0, 16);
    Put(k, 0xB20, (g.Wpx + 127) / 128);
    Put(k, 0xB24, (8 * g.W + 127) / 128);
    // Luma and chroma share one surface, with chroma starting at lumaSize. Before the third
    // picture the older slot has no target, so plain zeros go in instead of references.
    if (c >= 2) {
        Ref(d, holder, k, 0xB28, &d->m_SlotTargets[older], 0);
        Ref(d, holder, k, 0xB2C, &d->m_SlotTargets[older], g.lumaSize);
    } else {
        Put(k, 0xB28, 0);
        Put(k, 0xB2C, 0);
    }
    Put(k, 0xB30, 0);
    Put(k, 0xB34, g2.W);
    Put(k, 0xB38, 0);
    Put(k, 0xB3C, g2.W);
    Ref(d, holder, k, 0xC20, One(d, kH264EngineScratch), 0x100);
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 0xC30 + 4 * i, R3);
    if (g.field || g.mbaff)
        Put(k, 0xC48, 1);
    for (uint32_t i = 0; i < 8; ++i)
        Put(k, 0xD60 + 4 * i, g.W - 1);
    uint32_t lists4[96];
    uint16_t lists8[128];
    // Uses the matrix stored with N-2, not the one received in this call. The 4x4 lists take 96
    // words, 384 bytes, so 0xD80 + 0x180 puts the 8x8 lists directly behind them at 0xF00.
    H264ScalingListsToRaster(static_cast<const uint8_t *>(d->m_IqMatrixCopy[older]), lists4, lists8);
    std::memcpy(k + 0xD80, lists4, sizeof lists4);
    std::memcpy(k + 0xF00, lists8, sizeof lists8);
    if (!drain)
        std::memcpy(d->m_IqMatrixCopy[cur], matrix, matrixBytes);
    // Unit 1's image: unit 3's with its own row groups.
    std::memcpy(image[1], image[3], kH264ConstImageBytes);
    holder = Buf(d, kH264UnitConstants, 1);
    // The count is taken before the loop because Ref adds to the same list. Offset 0xC20 is left
    // out since it is registered separately just after.
    for (uint32_t ref = 0, count = job->referenceCount; ref < count; ++ref) {
        const VideoJobReference &r = job->references[ref];
        if (r.holder == Buf(d, kH264UnitConstants, 3) && r.holderOffset != 0xC20)
            Ref(d, holder, image[1], r.holderOffset, r.target, r.targetOffset);
    }
    Ref(d, holder, image[1], 0xC20, One(d, kH264EngineScratch), 0x100);
    for (uint32_t i = 0; i < 4; ++i)
        Put(image[1], 0xC30 + 4 * i, R1);

    // Surface descriptors of N-2's reference frames.
    H264WriteSurfaceDescriptors(g, descriptors);
    if (c >= 2)
        for (uint32_t f = 0; f < 16; ++f) {
            // 0xFF marks an unused entry, and an index of 0x7F or one beyond the surface count
            // names no surface; such a frame gets no address reference.
            const uint32_t e = pp2.RefFrameList[f].bPicEntry;
            if (e == 0xFF || (e & 0x7F) == 0x7F || (e & 0x7F) >= surfaces)
                continue;
            VideoBuffer *ref = TargetSurface(&d->head, e & 0x7F);
            VideoBuffer *desc = One(d, kH264RefSurfaceDescriptors);
            uint32_t luma, chroma;
            // The first descriptor word already carries bits from H264WriteSurfaceDescriptors, so
            // it is read back and handed to Ref with the address. Luma descriptors fill the first
            // 256 bytes, 16 of 16 bytes, and chroma the next 256.
            std::memcpy(&luma, descriptors + 16 * f, 4);
            std::memcpy(&chroma, descriptors + 0x100 + 16 * f, 4);
            Ref(d, desc, descriptors, 16 * f, ref, 0, luma, 26);
            Ref(d, desc, descriptors, 0x100 + 16 * f, ref, g.lumaSize, chroma, 26);
        }

    // Unit-0 records of N, the largest slices first.
    if (!drain) {
        uint32_t order[kH264ScratchSlices];
        // Only the position of the thread records follows this order. The state block, macroblock
        // range and neighbours still use the slice's own index s, so w and s must not be swapped.
        H264LargestFirstOrder(slices, n, order);
        const bool fam16 = d->head.cilDevice->chip && d->head.cilDevice->chip->chipCode == 16;
        const uint32_t cip = (pp.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        for (uint32_t w = 0; w < n; ++w) {
            const uint32_t s = order[w];
            DXVA_Slice_H264_Long &e = slices[s];
            if (g.cabac && (e.slice_type % 5 == 2 || e.slice_type % 5 == 4))
                e.cabac_init_idc = 3;
            const uint32_t first = g.m * e.first_mb_in_slice;
            // A slice ends where the next in picture order starts, and the last ends at the
            // macroblock count: starts 0 and 3000 in 8160 give lengths 3000 and 5160 when g.m is
            // 1.
            const uint32_t next = s + 1 < n ? g.m * slices[s + 1].first_mb_in_slice : d->m_MbCount[cur];
            uint8_t *r = threads[0] + 64 * w;
            std::memset(r, 0, 64);
            VideoBuffer *t0 = Buf(d, kH264UnitThreads, 0);
            Ref(d, t0, threads[0], 64 * w, Buf(d, kH264MbPropertyBuffers, cur), first * 256);
            Put(r, 4, H264StructureA(pp));
            Ref(d, t0, threads[0], 64 * w + 8, Buf(d, kH264SliceStateBuffers), s * kP5SliceStateBytes);
            // The index appears in the top byte and again at the bottom: slice 3 gives 0x03000003.
            // The limit of 200 slices lets it fit in eight bits.
            Put(r, 12, s << 24 | s);
            const uint32_t qp = uint32_t(26 + pp.pic_init_qp_minus26 + e.slice_qp_delta) & 0xFF;
            // The byte casts keep a negative chroma offset inside its own field: -2 becomes 0xFE
            // rather than setting every higher bit.
            Put(r, 16, qp | uint32_t(uint8_t(pp.chroma_qp_index_offset)) << 8 |
                           uint32_t(uint8_t(pp.second_chroma_qp_index_offset)) << 16 |
                           (g.mbaff ? (e.first_mb_in_slice % g.W) << 25 : 0));
            Put(r, 20, g.W << 16 | cip << 24 | uint32_t((pp.wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3) << 28 |
                           g.mbaff << 30);
            Put(r, 24, e.first_mb_in_slice);
            Put(r, 28, next - first);
            // Only the last slice carries this word, and the parity of the slice count decides
            // which half holds what. With start 3000 and count 8160, two slices give 0x1FE00BB8
            // and three give 0x0BB81FE0.
            if (s == n - 1)
                Put(r, 32, n % 2 == 0 ? first | d->m_MbCount[cur] << 16 : first << 16 | d->m_MbCount[cur]);
            // CABAC packs both reference counts into this word, which frees the next one for the
            // context choice and picture layout; CAVLC spends one word on each count.
            Put(r, 36, g.cabac ? uint32_t(e.num_ref_idx_l1_active_minus1) << 16 | e.num_ref_idx_l0_active_minus1
                               : e.num_ref_idx_l0_active_minus1);
            Put(r, 40, g.cabac ? e.cabac_init_idc | g.W << 16 | cip << 24 | g.mbaff << 28
                               : e.num_ref_idx_l1_active_minus1);
            Put(r, 44, pp.direct_8x8_inference_flag | ((pp.wBitFields & DXVA_H264_transform_8x8_mode_flag) ? 2u : 0u) |
                           (fam16 ? 4u : 0u));
            // The bit offset is split into whole bytes and a remainder: location 1000, offset 45
            // and 500 bytes give start 1005, bit 5 and 495 bytes left.
            Ref(d, t0, threads[0], 64 * w + 48, Buf(d, kH264BitstreamBuffers),
                e.BSNALunitDataLocation + e.BitOffsetToSliceData / 8);
            Put(r, 52, e.BitOffsetToSliceData % 8);
            Put(r, 56, e.SliceBytesInBuffer - e.BitOffsetToSliceData / 8);
            Put(r, 60, H264SliceTypeCode(e.slice_type));
        }
        H264UpdateOrderTable(&b, pp, pp.num_ref_frames, d->head.secondField != 0);
        // The slot's weight and record arrays are reused between pictures, so what an earlier
        // picture left must be cleared before the writers run.
        std::memset(d->m_WeightTables[cur], 0, uint64_t(n) * kH264WeightTableBytes);
        H264WriteImplicitWeights(pp, slices, n, pp.num_ref_frames, static_cast<uint8_t *>(d->m_WeightTables[cur]));
        std::memset(d->m_SliceRefRecords[cur], 0, RefRecordsBytes(n));
        H264WriteSliceRefRecords(b, pp, slices, n, pp.num_ref_frames, static_cast<uint8_t *>(d->m_SliceRefRecords[cur]));
    }

    // Unit 1 for N-1: two groups of R1 row-group records.
    const bool qpError = (c >= 1 && QpError(*slotParams[prev], slices1, n1)) ||
                         (c >= 2 && QpError(pp2, slices2, n2));
    const bool deblock1 = c >= 1 && HasDeblocking(slices1, n1), deblock2 = c >= 2 && HasDeblocking(slices2, n2);
    std::memset(threads[1], 0, R1 * 128);
    if (c >= 1) {
        const DXVA_PicParams_H264 &pp1 = *slotParams[prev];
        const H264Geometry g1 = H264GeometryOf(pp1);
        std::memcpy(params1, slices1, uint64_t(n1) * kH264SliceEntryBytes);
        // Field and MBAFF pictures have half as many rows to hand out: g1.H of 68 gives 34.
        const uint32_t rows = g1.H / (g1.field + 1 + g1.mbaff);
        VideoBuffer *t1 = Buf(d, kH264UnitThreads, 1);
        uint32_t start = 0;
        for (uint32_t r = 0; r < R1; ++r) {
            // Rows are dealt to the groups in turn, and kr is how far a group's last row lies from
            // the bottom. With 34 rows and 8 groups, group 1 has row 33 and gets 0, group 0 has
            // row 32 and gets 1, group 2 has row 26 and gets 7. Adding 2 * R1 keeps the unsigned
            // sum from wrapping.
            const uint32_t kr = ((rows % R1) + 2 * R1 - r - 1) % R1;
            // The remainder goes to the first groups: 34 rows over 8 groups give 5, 5, then 4 for
            // the other six.
            const uint32_t rowsOf = rows / R1 + (r < rows % R1 ? 1 : 0);
            uint8_t *a = threads[1] + 64 * r, *z = threads[1] + 64 * (R1 + r);
            const uint32_t at = 64 * r, bt = 64 * (R1 + r);
            Ref(d, t1, threads[1], at, Buf(d, kH264MbPropertyBuffers, prev), 0);
            Put(a, 4, H264StructureA(pp1));
            Put(a, 8, g1.cabac);
            Ref(d, t1, threads[1], at + 12, Buf(d, kH264RefRecordBuffers), 0);
            // The last macroblock of the group's last row. For 8160 macroblocks in 68 rows of 120,
            // group 0 ends with row 64: kr is 3, so 8160 - 360 - 1 = 7799 when g1.m is 1.
            Put(a, 16, d->m_MbCount[prev] - kr * g1.W * g1.m - 1);
            Put(a, 20, 0xFFFFFFFF);
            Put(a, 24, g1.m * slices1[0].first_mb_in_slice);
            // The high half is the distance skipped from the end of one own row to the next: 120 *
            // 7 = 840 for 8 groups. The low nibbles name the group and its predecessor in the
            // ring, so group 0 gets 0x03480007.
            Put(a, 28, (g1.m * g1.W * (R1 - 1)) << 16 | (r % R1) << 4 | ((r + R1 - 1) % R1));
            Put(a, 32, slices1[0].direct_spatial_mv_pred_flag);
            Put(a, 36, slices1[0].num_ref_idx_l0_active_minus1);
            Put(a, 40, slices1[0].num_ref_idx_l1_active_minus1);
            Put(a, 44, pp1.direct_8x8_inference_flag | ((pp1.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 2u : 0u));
            Ref(d, t1, threads[1], at + 48, Buf(d, kH264SliceParamBuffers, prev), 0);
            Put(a, 52, g1.m * g1.W * r);
            Ref(d, t1, threads[1], at + 56, One(d, kH264ColocatedMotion), 0);
            Put(a, 60, H264SliceTypeCode(slices1[0].slice_type));
            Ref(d, t1, threads[1], bt, Buf(d, kH264MbPropertyBuffers, prev), 0);
            Ref(d, t1, threads[1], bt + 4, Buf(d, kH264MotionBuffers, prev), 0);
            Put(z, 8, 2);
            // The second group takes contiguous ranges instead of interleaved rows. With 34 rows
            // of 120 they run 0 to 600, 600 to 1200, then 1200 to 1680, the end being exclusive.
            Put(z, 12, start + rowsOf * g1.m * g1.W);
            Put(z, 16, start);
            Put(z, 20, r);
            Ref(d, t1, threads[1], bt + 32, Buf(d, kH264SliceParamBuffers, prev), 0);
            Put(z, 36, H264StructureB(pp1));
            Ref(d, t1, threads[1], bt + 40, Buf(d, kH264SliceParamBuffers, prev), (n1 - 1) * kH264SliceEntryBytes);
            Put(z, 52, 2);
            start += rowsOf * g1.m * g1.W;
        }
    }

    // Unit 3 for N-2: four groups of R3 row-group records.
    std::memset(threads[3], 0, R3 * 256);
    if (c >= 2) {
        std::memcpy(params2, slices2, uint64_t(n2) * kH264SliceEntryBytes);
        const uint32_t rows = g2.H / (g2.field + 1 + g2.mbaff);
        VideoBuffer *t3 = Buf(d, kH264UnitThreads, 3);
        const uint32_t bipred = (pp2.wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3;
        const uint32_t cip = (pp2.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        // Groups 0 and 1 share one record layout and groups 2 and 3 another. The last two are
        // started only when a slice of N-2 is deblocked, so they must stay at the end of the
        // buffer.
        for (uint32_t group = 0; group < 4; ++group)
            for (uint32_t r = 0; r < R3; ++r) {
                const uint32_t at = 64 * (group * R3 + r);
                uint8_t *a = threads[3] + at;
                const uint32_t kr = ((rows % R3) + 2 * R3 - r - 1) % R3;
                const uint32_t last = d->m_MbCount[older] - kr * g2.W * g2.m - 1;
                if (group < 2) {
                    Put(a, 8, 2);
                    // The row-work areas form a ring: a record names its predecessor's area here
                    // and its own further down. Group 0 wraps to the last one, 11 of 12.
                    Ref(d, t3, threads[3], at + 16, One(d, kH264RowWork), ((r + R3 - 1) % R3) * kP5RowWorkBytes);
                    Put(a, 20, H264StructureB(pp2));
                    Put(a, 24, bipred | ((pp2.wBitFields & DXVA_H264_weighted_pred_flag) ? 0x100u : 0u) | 0xFF0000);
                    Put(a, 28, last << 16 | g2.m * slices2[0].first_mb_in_slice);
                    Ref(d, t3, threads[3], at + 32, Buf(d, kH264SliceParamBuffers, older), 0);
                    Put(a, 36, g2.m * g2.W * r);
                    uint32_t w10 = (g2.m * g2.W * (R3 - 1)) << 16 | R3 << 8 |
                                   uint32_t(slices2[0].slice_type) << 3 | 2 | cip;
                    // The two reconstruction groups differ only in this word: group 1 sets bit 2,
                    // and its last row group also sets bit 5.
                    if (group == 1)
                        w10 |= 4 | (r == R3 - 1 ? 0x20 : 0);
                    Put(a, 40, w10);
                    Ref(d, t3, threads[3], at + 44, Buf(d, kH264MbPropertyBuffers, older), 0);
                    Ref(d, t3, threads[3], at + 48, One(d, kH264RowWork), (r % R3) * kP5RowWorkBytes);
                    Put(a, 52, uint32_t(slices2[0].chroma_log2_weight_denom) << 16 | slices2[0].luma_log2_weight_denom);
                    Ref(d, t3, threads[3], at + 56, Buf(d, kH264WeightBuffers), 0);
                    // Bits 20 to 23 hold the predecessor and bits 24 to 27 the group itself, so
                    // four bits must be enough for R3 - 1.
                    Put(a, 60, (((r + R3 - 1) % R3) | (r % R3) << 4) << 20);
                } else {
                    Ref(d, t3, threads[3], at, Buf(d, kH264MbPropertyBuffers, older), 0);
                    Ref(d, t3, threads[3], at + 4, Buf(d, kH264MotionBuffers, older), 0);
                    Ref(d, t3, threads[3], at + 8, Buf(d, kH264SliceParamBuffers, older), 0);
                    Put(a, 12, last);
                    Put(a, 16, g2.m * g2.W * r);
                    Put(a, 20, r);
                    Put(a, 24, g2.m * g2.W * (R3 - 1));
                    Put(a, 28, R3);
                    Ref(d, t3, threads[3], at + 32, Buf(d, kH264SliceParamBuffers, older),
                        (n2 - 1) * kH264SliceEntryBytes);
                    Put(a, 36, H264StructureB(pp2));
                    Put(a, 40, 0x40);
                    Put(a, 44, (r + R3 - 1) % R3);
                    for (uint32_t i = 12; i < 16; ++i)
                        Put(a, 4 * i, group == 3 ? 1 : 0);
                }
            }
    }

    // Comes after the weights and reference records, which are built from the lists as they were
    // sent. The slot's entries are what the next two calls copy into the slice parameter buffers.
    if (!drain)
        H264RemapRefLists(pp, slices, n, pp.num_ref_frames);
    // Must follow the last Ref call, and runs while the buffers are still locked; they are
    // released before the job is submitted.
    ResolveVideoJobReferences(job);
    locks.Release();

    VideoBlitArgs a = {};
    // One bit per unit: 2 is unit 1, 8 is unit 3, 10 is both. With one picture left only its last
    // stage remains. A QP error leaves a drain with nothing to start, and a normal call with unit
    // 0 alone.
    if (drain)
        a.unitMask = qpError ? 0 : d->m_PendingPictures == 1 ? 8 : c == 1 ? 2 : 10;
    else
        a.unitMask = c == 0 || qpError ? 1 : c == 1 ? 3 : 11;
    const uint32_t slotMask[4] = {0x101, 0x102, 0x102, 0x20C};
    a.job = job;
    a.waitValue[0] = drain ? 0 : n;
    // The wait conditions follow the unit mask: value 1 belongs to unit 3 and value 2 to unit 1. A
    // stage that is not started must keep the zero from the initialisation, or the job would wait
    // for something that does not come.
    if (c >= 2 && !qpError)
        a.waitValue[1] = deblock2 ? 0x3300 : 0x3000;
    if (c >= 1 && !qpError && !(drain && d->m_PendingPictures == 1))
        a.waitValue[2] = deblock1 ? 0x3001 : 0x3000;
    const uint32_t waitRegister[3] = {6, 5, 4};
    // Without deblocking, the second half of the records of units 1 and 3 is left out, even though
    // those records were written.
    const uint32_t threadCount[4] = {n, deblock1 ? 2 * R1 : R1, 3, deblock2 ? 4 * R3 : 2 * R3};
    const uint32_t control[4] = {0x40, 0x20, 0x2A, 0x2A};
    for (uint32_t u = 0; u < 4; ++u) {
        if (drain && u == 0)
            continue; // a drain gives unit 0 nothing
        a.slotMask[u] = slotMask[u];
        a.constCount[u] = 256;
        a.threadCount[u] = threadCount[u];
        a.unitControl[u] = control[u];
        a.constBuffer[u] = Buf(d, kH264UnitConstants, u);
        a.threadBuffer[u] = Buf(d, kH264UnitThreads, u);
        a.programBuffer[u] = Buf(d, kH264UnitKernels, u);
    }
    for (uint32_t i = 0; i < 3; ++i)
        a.waitRegister[i] = waitRegister[i];
    // Sixteen luma and sixteen chroma descriptors, as laid out above.
    a.surfaceCount[3] = 32;
    a.surfaceBuffer[3] = One(d, kH264RefSurfaceDescriptors);
    // The mask is zero only for a drain that met a QP error; no job is submitted then.
    if (a.unitMask)
        BuildVideoBlit(d->head.cilDevice, &a);
    return S_OK;
}
