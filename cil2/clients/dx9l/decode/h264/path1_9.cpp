// The two-picture H.264 pipeline: each job entropy-decodes the call's
// picture N on unit 0 and reconstructs N-1 into its render target on unit
// 3; each picture's CPU state lives in one of two slots until its second
// stage is built. With the deferred run set the builder drains: only the
// second stage of the last picture. Path 9 is the same job without the
// separate deblocking job.
//
// Input policy: as the other builders (slice count held to 200, slices
// inside the picture and in order, lists naming RefFrameList surfaces, a
// short matrix buffer refused); a picture that fails is marked not decoded
// with the picture error set; slot arrays and slice- or macroblock-sized
// job buffers are made again when a picture needs more.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/h264/builder_common.h"
#include "decode/h264/h264_decoder.h"
#include "hw/hw_device.h"
#include "mm/mm.h"

namespace
{

using namespace h264job;

// Slice state is reserved per slice of capacity and row work per lane. PrepareH264Path1Buffers
// reserves eight row-work areas, which matches the largest lane count the builder picks.
constexpr uint32_t kP19SliceStateBytes = 15360, kP19RowWorkBytes = 16128;
constexpr uint32_t kP19MatrixBytes = sizeof(DXVA_Qmatrix_H264), kP19MatrixCopyBytes = 1280;
constexpr uint32_t kP19SliceArrayExtra = 820480;

// Each member is exactly 0 or 1. P19FlagsOf fills the struct by position, so the order field,
// mbaff, cabac must stay as it is there.
struct P19Flags {
    uint32_t field, mbaff, cabac;
};

P19Flags P19FlagsOf(const DXVA_PicParams_H264 &pp)
{
    return {(pp.wBitFields & DXVA_H264_field_pic_flag) ? 1u : 0u, (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 1u : 0u,
            pp.entropy_coding_mode_flag ? 1u : 0u};
}

uint32_t P19RefRecordsBytes(uint32_t slices)
{
    // This equals the record bytes plus 32, rounded up to 256, so at least 32 spare bytes follow
    // the last record. With 992 bytes of records the result is 1024; with 1000 it is 1280.
    return (slices * kH264RefRecordBytes + 287) & ~255u;
}

// The arrays of slot s for 'slices' slices, made again when made for fewer.
HRESULT P19EnsureSlot(H264Decoder *d, uint32_t s, uint32_t slices)
{
    // Only the three arrays sized by slice count are dropped. Clearing the pointers makes the loop
    // below allocate them again, while the picture parameters and the matrix copy have fixed sizes
    // and keep their contents.
    if (d->m_SlotCapacity[s] < slices) {
        osFreeMem(d->m_SliceArray[s]);
        osFreeMem(d->m_WeightTables[s]);
        osFreeMem(d->m_SliceRefRecords[s]);
        d->m_SliceArray[s] = d->m_WeightTables[s] = d->m_SliceRefRecords[s] = nullptr;
    }
    // Capacity only grows, so a picture with fewer slices reuses the arrays. The count is this
    // picture's own, and a nonzero count is later what tells the builder that the slot holds a
    // picture to finish.
    d->m_SlotCapacity[s] = std::max(d->m_SlotCapacity[s], slices);
    d->m_SliceCount[s] = slices;
    const uint32_t n = d->m_SlotCapacity[s];
    struct {
        void **block;
        uint32_t bytes;
    } arrays[] = {{&d->m_PicParamsCopy[s], sizeof(DXVA_PicParams_H264)},
                  {&d->m_SliceArray[s], n * kH264SliceEntryBytes + kP19SliceArrayExtra},
                  {&d->m_IqMatrixCopy[s], kP19MatrixCopyBytes},
                  {&d->m_WeightTables[s], n * kH264WeightTableBytes},
                  {&d->m_SliceRefRecords[s], P19RefRecordsBytes(n)}};
    // A block that already exists is left alone with its contents. When an allocation fails, the
    // blocks made before it stay in the slot and the next call carries on from them.
    for (auto &a : arrays)
        if (!*a.block) {
            if (osAllocMem(a.bytes, kVideoJobTag, a.block) != kOsOk || !*a.block)
                return E_OUTOFMEMORY;
            std::memset(*a.block, 0, a.bytes);
        }
    return S_OK;
}

// Picks stage 1's index into the kernel table from the flags of picture N. CAVLC needs one kernel
// whatever the picture structure; CABAC has one for each of field, MBAFF and plain frame. Without
// the hardware bitstream path a CABAC frame gives 66 on every family, while a field gives 62 on
// family 16 and 65 elsewhere.
uint32_t P19Stage1Kernel(const P19Flags &f, uint32_t family, bool hwBitstream)
{
    if (hwBitstream)
        return f.cabac ? (f.field ? 74 : f.mbaff ? 76 : 75) : 81;
    if (!f.cabac)
        return 80;
    return f.field ? (family == 16 ? 62 : 65) : f.mbaff ? (family == 16 ? 69 : 72) : 66;
}

// Picks stage 2's kernel, and must be given the flags of N-1. On family 16 MBAFF is tested first
// and wins over the entropy mode, so a CAVLC MBAFF picture gives 116; there only a CABAC frame
// reaches 109. Other families separate CABAC from CAVLC within MBAFF as well, 88 against 87.
uint32_t P19Stage2Kernel(const P19Flags &f, uint32_t family)
{
    if (family == 16)
        return f.mbaff ? 116 : !f.cabac ? 101 : f.field ? 101 : 109;
    if (f.mbaff)
        return f.cabac ? 88 : 87;
    return !f.cabac ? 84 : f.field ? 85 : 86;
}

// The job buffers and kernels of both stages.
HRESULT PrepareH264Path1Buffers(H264Decoder *d, uint32_t slices, uint32_t surfaces, const P19Flags &n,
                                const P19Flags &n1, uint32_t macroblocks, uint32_t slot)
{
    H264BuilderState &b = d->m_Builder;
    // Without chip information the family is 0, which matches none of the special cases and so
    // takes the general kernels.
    const uint32_t family = d->head.cilDevice->chip ? d->head.cilDevice->chip->chipCode : 0;
    const bool hwBitstream = d->head.hwBitstreamPath != 0;
    // The macroblock count passed in covers the whole frame, and it is doubled when either picture
    // is a field. A 120 by 68 frame wants 8160, or 16320 if N or N-1 is a field picture.
    const uint32_t wantMbs = macroblocks * ((n.field || n1.field) ? 2 : 1);
    if (wantMbs > b.m_MbCapacity) {
        // Grown with the largest picture: the macroblock-sized buffers again.
        for (uint32_t i = 0; i < 2; ++i) {
            FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers, i));
            FreeJobBuffer(&d->head, Buf(d, kH264ResidualBuffers, i));
        }
        FreeJobBuffer(&d->head, Buf(d, kH264MotionBuffers));
        FreeJobBuffer(&d->head, One(d, kH264ColocatedMotion));
        b.m_MbCapacity = wantMbs;
    }
    d->head.job.bufferType = kVideoBufferH264;
    HRESULT hr = S_OK;
    // Unit 1 gets no constant buffer of its own, because the job points it at unit 3's.
    for (uint32_t u : {0u, 3u, 2u})
        if (FAILED(hr = Make(d, Buf(d, kH264UnitConstants, u), kH264ConstImageBytes)))
            return hr;
    // Buffers sized by slice are dropped together when a picture has more slices than any before
    // it. At the first call the capacity is zero and there is nothing of that size to free.
    if (slices > b.m_SliceCapacity) {
        if (b.m_SliceCapacity) {
            FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, 0));
            for (uint32_t i = 0; i < 2; ++i)
                FreeJobBuffer(&d->head, Buf(d, kH264SliceParamBuffers, i));
            FreeJobBuffer(&d->head, Buf(d, kH264RefRecordBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264WeightBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264SliceStateBuffers));
        }
        b.m_SliceCapacity = slices;
    }
    // While this flag is set, the property, thread and row-work buffers are thrown away so that
    // the calls below make them at this builder's sizes. It is cleared only at the very end, so a
    // failure in between makes the next call drop them again.
    if (b.m_DefaultBuffersBuilt) {
        for (uint32_t i = 0; i < 2; ++i)
            FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers, i));
        for (uint32_t u = 0; u < 4; ++u)
            FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, u));
        FreeJobBuffer(&d->head, One(d, kH264RowWork));
    }
    const uint32_t cap = b.m_SliceCapacity, R = b.m_Unit1RowGroups;
    if (FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 0), cap * 64)))
        return hr;
    for (uint32_t i = 0; i < 2; ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264SliceParamBuffers, i), cap * 896 + 1088)))
            return hr;
    for (uint32_t i = 0; i < (hwBitstream ? 2u : 1u); ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264RefRecordBuffers, i), cap * kH264RefRecordBytes + kH264RefRecordSpare)) ||
            FAILED(hr = Make(d, Buf(d, kH264WeightBuffers, i), cap * kH264WeightTableBytes)))
            return hr;
    // Unit 3's buffer holds 64-byte records: 4 * R for groups 1 to 4, then two groups of up to 16
    // lanes. With R = 8 that is 32 + 32 = 64 records, or 4096 bytes, exactly (8 + 8) * 256. A
    // larger R term or more deblocking lanes would need this size raised too.
    if (FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 3), (R + 8) * 256)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 1), 256)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 2), 192)) ||
        FAILED(hr = Make(d, One(d, kH264RefSurfaceDescriptors), 1024)))
        return hr;

    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    if (!table)
        return E_FAIL;
    // Program buffers 0 (stage 1), 3 (stage 2) and 2 (the deblocking job).
    const uint32_t units[3] = {0, 3, 2};
    // Stage 1's kernel follows N, while stage 2's and the deblocking one follow N-1, since those
    // work on the older picture.
    const uint32_t kernels[3] = {P19Stage1Kernel(n, family, hwBitstream), P19Stage2Kernel(n1, family),
                                 n1.mbaff ? 97u : 96u};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t u = units[i];
        const uint8_t *code = table->code[kernels[i]];
        // A program buffer keeps its kernel until another is wanted, recognised by its code
        // pointer. On a change it is freed so that EnsureJobBuffer below loads the new one. When
        // the stage 1 or stage 2 kernel changes, the residual buffer of the given slot is also
        // filled afresh.
        if (b.m_LoadedKernels[u] && b.m_LoadedKernels[u] != code) {
            FreeJobBuffer(&d->head, Buf(d, kH264UnitKernels, u));
            if (u != 2 && Buf(d, kH264ResidualBuffers, slot)->handle)
                FillVideoBuffer(d->head.cilDevice, Buf(d, kH264ResidualBuffers, slot));
        }
        b.m_LoadedKernels[u] = code;
    }
    for (uint32_t i = 0; i < 3; ++i)
        if (FAILED(hr = EnsureJobBuffer(&d->head, Buf(d, kH264UnitKernels, units[i]),
                                        KernelBytes(&d->head, kernels[i]), int(kernels[i]))))
            return hr;

    const uint32_t mbs = b.m_MbCapacity;
    // The product is formed in 64 bits so that a large picture cannot wrap it, then rounded up to
    // 4096. For 8160 macroblocks, 14100480 becomes 14102528. The cap is itself a multiple of 4096,
    // so the mask leaves it unchanged.
    const uint32_t residual = (uint32_t(std::min<uint64_t>(uint64_t(mbs) * 1728 + 4095, 0x7FFFF000))) & ~4095u;
    // There are 96 bytes per macroblock for every target surface, so each surface has its own
    // area. Stage 2's constants carry the size of one such area at 0x020.
    const uint32_t colocated = uint32_t(std::min<uint64_t>(uint64_t(mbs) * surfaces * 96, 0x7FFFFFFF));
    if (FAILED(hr = Make(d, Buf(d, kH264BitstreamBuffers, 0), kDecodeH264ScratchBytes)))
        return hr;
    if (hwBitstream && family != 14 && FAILED(hr = Make(d, Buf(d, kH264BitstreamBuffers, 1), kDecodeH264ScratchBytes)))
        return hr;
    for (uint32_t i = 0; i < 2; ++i)
        if (FAILED(hr = Make(d, Buf(d, kH264MbPropertyBuffers, i), mbs * 256)))
            return hr;
    for (uint32_t i = 0; i < 2; ++i) {
        VideoBuffer *r = Buf(d, kH264ResidualBuffers, i);
        // This must be decided before Make, which may replace the handle and the size. Only a new
        // buffer is filled: the other slot's buffer holds the residuals stage 1 left for N-1,
        // which this job's stage 2 still has to read.
        const bool fresh = !r->handle || r->size < residual;
        if (FAILED(hr = Make(d, r, residual)))
            return hr;
        if (fresh)
            FillVideoBuffer(d->head.cilDevice, r);
    }
    if (FAILED(hr = Make(d, One(d, kH264RowWork), 8 * kP19RowWorkBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264SliceStateBuffers), cap * kP19SliceStateBytes)) ||
        FAILED(hr = Make(d, One(d, kH264ColocatedMotion), colocated)) ||
        FAILED(hr = Make(d, Buf(d, kH264MotionBuffers), mbs * 128)) ||
        FAILED(hr = Make(d, One(d, kH264EngineScratch), 5120)))
        return hr;
    b.m_DefaultBuffersBuilt = 0;
    return S_OK;
}

// Marks the picture's surface as not decoded and drops its pending bit, as no second stage will
// follow. A null pp, as in a drain or with missing parameters, touches no surface. With error
// false the frameSkipped flag is left as it was.
void P19MarkFailed(H264Decoder *d, const DXVA_PicParams_H264 *pp, bool error = true)
{
    if (pp)
        if (DecodeStatusEntry *s = H264SurfaceState(d, pp->CurrPic.bPicEntry & 0x7F)) {
            s->flags |= kH264NotDecoded;
            s->flags &= ~kH264StagePending;
        }
    if (error)
        d->head.frameSkipped = 1;
}

bool P19QpError(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n)
{
    // The slice QP is 26 plus both deltas, and one slice over 51 is enough. An initial delta of 10
    // with a slice delta of 16 gives 52. For N-1 a true result takes its reconstruction and
    // deblocking out of the job, while stage 1 of N still runs.
    for (uint32_t s = 0; s < n; ++s)
        if (26 + int(pp.pic_init_qp_minus26) + int(slices[s].slice_qp_delta) > 51)
            return true;
    return false;
}

// Whether a picture's B slices predict with implicit weights: only then is
// its weight table written and read.
bool P19ImplicitWeights(const DXVA_PicParams_H264 &pp, const DXVA_Slice_H264_Long *slices, uint32_t n)
{
    // In H.264 a weighted_bipred_idc of 2 means implicit weights. Slice types 5 to 9 repeat 0 to
    // 4, so the remainder test below catches B slices coded as 1 or as 6.
    if (((pp.wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3) != 2)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (slices[i].slice_type % 5 == 1)
            return true;
    return false;
}

// The order unit 0 takes the slices in: index order, except that exactly
// four slices go largest first (ties to the lower index).
void P19SliceOrder(const DXVA_Slice_H264_Long *slices, uint32_t n, uint32_t *order)
{
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    if (n == 4)
        std::stable_sort(order, order + 4, [&](uint32_t a, uint32_t b) {
            return slices[a].SliceBytesInBuffer > slices[b].SliceBytesInBuffer;
        });
}

// Runs in a fixed order: check the input, fill slot s, make the buffers, lock them, write
// constants and records, resolve the references, unlock, then build the blits. A refused picture
// is marked and S_OK returned; a failure code comes back only when slot memory runs out or when
// copying the slice data fails outright.
HRESULT BuildH264TwoPictureJob(H264Decoder *d, bool path9)
{
    H264BuilderState &b = d->m_Builder;
    const uint32_t c = d->head.pictureCounter;
    // The slots alternate with the picture counter: picture 7 uses slot 1 and finds picture 6 in
    // slot 0. In a drain the counter has already passed the last picture, so that picture is also
    // in slot p.
    const uint32_t s = c % 2, p = 1 - s;
    const bool drain = d->m_DeferredRun != 0;
    if (!drain)
        d->m_PendingPictures = 1;
    const DXVA_PicParams_H264 *live = drain ? nullptr : H264PictureParams(d);
    bool shortEntries = false;
    const uint32_t n = drain ? 0 : H264SliceCount(d, &shortEntries);
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    if (!drain) {
        // More slices than the scratch tables hold: marked before any write.
        const uint32_t current = live ? live->CurrPic.bPicEntry & 0x7F : 0;
        if (!live || n == 0 || n > kH264ScratchSlices || !d->head.target || current >= surfaces ||
            current >= kH264OrderEntries) {
            P19MarkFailed(d, live);
            return S_OK;
        }
        // The first call makes both slots, although there is no earlier picture, because the code
        // below needs the parameter copy and the matrix copy of slot p to exist.
        for (uint32_t slot = 0; slot < 2; ++slot)
            if ((slot == s || c == 0) && FAILED(P19EnsureSlot(d, slot, n)))
                return E_OUTOFMEMORY;
    }
    // These pointers are read after P19EnsureSlot, which may just have allocated the copies.
    DXVA_PicParams_H264 *slotParams[2] = {static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[0]),
                                          static_cast<DXVA_PicParams_H264 *>(d->m_PicParamsCopy[1])};
    if (!slotParams[s] || !slotParams[p] || (drain && (c == 0 || !d->m_SliceCount[p])))
        return S_OK; // a drain with no picture to finish
    if (!drain)
        std::memcpy(slotParams[s], live, sizeof *live);
    // A drain builds from the copies of the last picture.
    const DXVA_PicParams_H264 &pp = *slotParams[drain ? p : s];
    const H264Geometry g = H264GeometryOf(pp);
    // R is the number of lanes that share out the macroblock rows of stage 2. It has to be stored
    // before PrepareH264Path1Buffers sizes the thread buffer from it.
    b.m_Unit1RowGroups = g.H >= 8 ? 8 : 4;
    const uint32_t R = b.m_Unit1RowGroups;
    // A field covers half the frame's macroblocks: 120 by 68 gives 8160 for a frame and 4080 for a
    // field. The slice entries may lower the figure further down.
    if (!drain)
        d->m_MbCount[s] = g.W * g.H / (g.field + 1);
    const uint32_t current = pp.CurrPic.bPicEntry & 0x7F;

    // The inverse-quantisation matrix: flat without a buffer, refused when short.
    uint8_t matrix[kP19MatrixCopyBytes];
    std::memset(matrix, 16, sizeof matrix);
    uint32_t matrixBytes = kP19MatrixBytes, bufferBytes = 0;
    if (!drain)
        if (const uint8_t *m = H264BufferData(d, D3DDDIFMT_INVERSEQUANTIZATIONDATA, &bufferBytes)) {
            if (bufferBytes < kP19MatrixBytes) {
                P19MarkFailed(d, live);
                return S_OK;
            }
            // A larger buffer is cut to the 1280 bytes that both the local array and the slot copy
            // hold.
            matrixBytes = std::min(bufferBytes, kP19MatrixCopyBytes);
            std::memcpy(matrix, m, matrixBytes);
        }

    VideoJob *job = &d->head.job;
    job->device = d->head.cilDevice;
    if (FAILED(EnsureVideoJobReferences(job))) {
        P19MarkFailed(d, live);
        return S_OK;
    }
    // The reference list must be empty before the first Ref call, as ResolveVideoJobReferences
    // later works on the references gathered for this job.
    job->referenceCount = 0;
    // N-1: none at the first picture or when its slot was emptied.
    const DXVA_PicParams_H264 *ppPrev = c > 0 && d->m_SliceCount[p] ? slotParams[p] : nullptr;
    const bool hasPrev = ppPrev != nullptr;
    // Without N-1 the flags of N are used for it, so that stage 2 still gets a valid kernel index
    // even though unit 3 is not run.
    const P19Flags fN = P19FlagsOf(pp), f1 = ppPrev ? P19FlagsOf(*ppPrev) : fN;
    if (hasPrev) {
        // The low seven bits of bPicEntry are the surface index and the top bit marks a bottom
        // field. For a field, entry 0x85 therefore gives surface 5 and structure 2; a top field
        // gives 1 and a frame 3.
        b.m_PrevSurface = ppPrev->CurrPic.bPicEntry & 0x7F;
        b.m_PrevStructure = fN.field ? 1 + (ppPrev->CurrPic.bPicEntry >> 7) : 3;
    } else {
        b.m_PrevSurface = 0xFFFF;
    }
    // A drain has no slices of its own, so at least one is asked for to keep the slice-sized
    // buffers from having no size. It also passes slot p, the only slot it works on.
    if (FAILED(PrepareH264Path1Buffers(d, std::max(n, 1u), surfaces, fN, f1, g.W * g.H, drain ? p : s))) {
        // No job: the picture is marked and its slot emptied, so that the
        // next call has no second stage to run for it.
        // N-1, whose slot the next picture takes, is never finished either.
        P19MarkFailed(d, live, false);
        P19MarkFailed(d, ppPrev, false);
        d->m_PendingPictures = 0;
        if (!drain)
            d->m_SliceCount[s] = 0;
        return S_OK;
    }

    JobLocks locks{d};
    auto *slices = static_cast<DXVA_Slice_H264_Long *>(d->m_SliceArray[s]);
    if (!drain) {
        uint8_t *bitstream = locks.Lock(Buf(d, kH264BitstreamBuffers));
        // The entries are copied into the slot rather than used in place, because the next call
        // reads them again as slicesPrev when it builds the second stage of this picture.
        if (!locks.ok || !CopySliceEntries(d, slices, n, shortEntries)) {
            P19MarkFailed(d, live);
            return S_OK;
        }
        bool read = false;
        HRESULT written = S_OK;
        if (const HRESULT hr = WriteSliceDataFromBitstream(d, bitstream, slices, n, &read, &written); FAILED(hr))
            return hr;
        bool bad = !read || written != 0;
        // When the entries carry macroblock counts, their sum can lower the picture's count but
        // not raise it. Slices of 3000 and 3000 in a picture of 8160 leave 6000. The sum is 64-bit
        // so that large counts cannot wrap.
        if (!bad && slices[0].NumMbsForSlice) {
            uint64_t sum = 0;
            for (uint32_t i = 0; i < n; ++i)
                sum += slices[i].NumMbsForSlice;
            if (sum < d->m_MbCount[s])
                d->m_MbCount[s] = uint32_t(sum);
        }
        // Strictly rising starts inside the picture are required because each slice's length is
        // later taken as the next start minus its own. Equal or falling starts would give a zero
        // or wrapped length.
        for (uint32_t i = 0; !bad && i < n; ++i)
            bad = g.m * slices[i].first_mb_in_slice >= d->m_MbCount[s] ||
                  (i && slices[i].first_mb_in_slice <= slices[i - 1].first_mb_in_slice);
        if (!bad)
            bad = !H264ListsNameRefFrames(pp, slices, n, pp.num_ref_frames);
        if (bad) {
            P19MarkFailed(d, live);
            return S_OK;
        }
    }

    uint8_t *image[4] = {}, *threads[4];
    for (uint32_t u : {0u, 2u, 3u})
        image[u] = locks.Lock(Buf(d, kH264UnitConstants, u));
    for (uint32_t u = 0; u < 4; ++u)
        threads[u] = locks.Lock(Buf(d, kH264UnitThreads, u));
    uint8_t *descriptors = locks.Lock(One(d, kH264RefSurfaceDescriptors));
    uint8_t *records = locks.Lock(Buf(d, kH264RefRecordBuffers));
    uint8_t *weights = locks.Lock(Buf(d, kH264WeightBuffers));
    uint8_t *paramsPrev = locks.Lock(Buf(d, kH264SliceParamBuffers, p));
    if (!locks.ok) {
        P19MarkFailed(d, live);
        return S_OK;
    }
    const uint32_t np = hasPrev ? d->m_SliceCount[p] : 0;
    const auto *slicesPrev = static_cast<const DXVA_Slice_H264_Long *>(d->m_SliceArray[p]);
    if (hasPrev) {
        // The job has one weight buffer and one record buffer in use for stage 2, not one per
        // slot. So the tables worked out for N-1 in the last call wait in CPU memory and are
        // copied in only now.
        if (P19ImplicitWeights(*ppPrev, slicesPrev, np))
            std::memcpy(weights, d->m_WeightTables[p], uint64_t(np) * kH264WeightTableBytes);
        // The smaller of two sizes is taken: what the job buffer has room for, and what the slot's
        // rounded array is known to hold for np slices.
        std::memcpy(records, d->m_SliceRefRecords[p],
                    std::min<uint64_t>(np * kH264RefRecordBytes + kH264RefRecordSpare, P19RefRecordsBytes(np)));
    }
    // N stays pending from here until the next call or a drain builds its second stage, which is
    // when the lines below clear the bit for it.
    if (!drain)
        if (DecodeStatusEntry *st = H264SurfaceState(d, current))
            st->flags |= kH264StagePending;
    if (ppPrev)
        if (DecodeStatusEntry *st = H264SurfaceState(d, ppPrev->CurrPic.bPicEntry & 0x7F))
            st->flags &= ~kH264StagePending;

    // The deblocking job of N-1 (path 1 only).
    const uint32_t family = d->head.cilDevice->chip ? d->head.cilDevice->chip->chipCode : 0;
    bool deblock = false;
    uint32_t D = 4;
    // The first slice alone decides whether the picture gets the deblocking job; an idc of 1
    // switches the filter off in H.264.
    if (!path9 && ppPrev && slicesPrev[0].disable_deblocking_filter_idc != 1 && !f1.mbaff) {
        const uint32_t Wp = ppPrev->wFrameWidthInMbsMinus1 + 1u, Hp = ppPrev->wFrameHeightInMbsMinus1 + 1u;
        if (family == 14 || family == 16) {
            deblock = true;
            // D is the number of deblocking lanes. Up to 15 macroblock rows, 240 lines, use 4;
            // from 16 rows on it is 16.
            D = ppPrev->wFrameHeightInMbsMinus1 < 15 ? 4 : 16;
        } else if (family == 13 && (Wp == 45 || 16 * Wp < 720) && (Hp == 30 || 16 * Hp < 480)) {
            deblock = true;
            D = 3;
        }
    }
    // The target's buffer description is kept in the slot, since the next call writes N's
    // reconstruction there while its own current surface is a different picture's.
    if (!drain)
        d->m_SlotTargets[s] = *TargetSurface(&d->head, current);

    // Stage-1 constants (picture N).
    uint8_t *k = image[0];
    VideoBuffer *holder = Buf(d, kH264UnitConstants, 0);
    std::memset(k, 0, kH264ConstImageBytes);
    // The template goes in first and the values below overwrite parts of it, so the order of these
    // writes matters.
    std::memcpy(k, kH264ConstTemplateA.data(), kH264ConstTemplateA.size());
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 4 * i, g.Wpx);
    Put(k, 0x010, g.W);
    // This is 2^20 / W rounded up, and the next value is 2^20 / (2 * W) rounded up. With W = 120
    // they are 8739 and 4370.
    Put(k, 0x014, (g.W - 1 + 0x100000) / g.W);
    Put(k, 0x018, (2 * g.W + 0xFFFFF) / (2 * g.W));
    Put(k, 0x01C, d->m_MbCount[drain ? p : s] - 1);
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(k, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, k, 0x5A0 + 4 * i, One(d, kH264EngineScratch), 0);
    const uint32_t load0[8] = {0x56002813, 0x00010A0A, 0, 0, 0x00000A00, 4, 0, 0};
    std::memcpy(k + 0x5C0, load0, sizeof load0);
    // Stage 1 gets the residual buffer of slot s, and stage 2 below gets that of slot p. The
    // buffer filled for N in this job is thus the one read for it in the next.
    for (uint32_t i = 0; i < 4; ++i) {
        Ref(d, holder, k, 0x5E0 + 4 * i, Buf(d, kH264ResidualBuffers, s), 0);
        Put(k, 0x5F0 + 4 * i, 1);
    }

    // Unit 2's constants: its template only.
    std::memset(image[2], 0, kH264ConstImageBytes);
    std::memcpy(image[2], kH264ConstTemplateB.data(), kH264ConstTemplateB.size());

    // Stage-2 constants (picture N-1; sizes from N's parameters).
    k = image[3];
    holder = Buf(d, kH264UnitConstants, 3);
    std::memset(k, 0, kH264ConstImageBytes);
    std::memcpy(k, kH264ConstTemplateC.data(), kH264ConstTemplateC.size());
    std::memcpy(k + 0x800, kH264ConstTemplateD.data(), kH264ConstTemplateD.size());
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 4 * i, g.Wpx);
    Put(k, 0x010, g.W);
    Put(k, 0x014, (g.W - 1 + 0x100000) / g.W);
    Put(k, 0x018, (2 * g.W + 0xFFFFFF) / (2 * g.W));
    // The size of one surface's share of the colocated buffer: 96 bytes per macroblock, so 1920 by
    // 1088 gives 8160 * 96 = 783360.
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 0x020 + 4 * i, (g.Wpx * g.Hpx / 256) * 96);
    // The order table is read here before H264UpdateOrderTable takes in N further down, so N-1 is
    // reconstructed with the table as it stood before N.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(k, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 0x480 + 4 * i, path9 ? 4 : D);
    const uint32_t load3[8] = {0x56002813, 0x00000A0C, 0, 0, 0x00000A00, 4, 0, 0};
    std::memcpy(k + 0x490, load3, sizeof load3);
    for (uint32_t i = 0; i < 4; ++i)
        Ref(d, holder, k, 0x4E0 + 4 * i, Buf(d, kH264ResidualBuffers, p), 0);
    if (!path9)
        std::memset(k + 0x5A0, 0, 16); // no companion output
    // The picture width, and below it half the width, in units of 128 rounded up. A width of 720
    // gives 6 and 1920 gives 15, with 8 for its half.
    Put(k, 0xB20, (g.Wpx + 127) >> 7);
    Put(k, 0xB24, (8 * g.W + 127) >> 7);
    if (hasPrev) {
        // Stage 2 writes to the target remembered for slot p, with the second address one luma
        // plane further on. Without N-1 both addresses are zero.
        Ref(d, holder, k, 0xB28, &d->m_SlotTargets[p], 0);
        Ref(d, holder, k, 0xB2C, &d->m_SlotTargets[p], g.lumaSize, g.lumaSize);
    } else {
        Put(k, 0xB28, 0);
        Put(k, 0xB2C, 0);
    }
    Put(k, 0xB30, 0);
    Put(k, 0xB34, g.W);
    Ref(d, holder, k, 0xB38, Buf(d, kH264MbPropertyBuffers, p), 0);
    Put(k, 0xB3C, ppPrev ? ppPrev->wFrameWidthInMbsMinus1 + 1u : g.W);
    Ref(d, holder, k, 0xC20, One(d, kH264EngineScratch), 0x100, 0x100);
    for (uint32_t i = 0; i < 4; ++i)
        Put(k, 0xC30 + 4 * i, R);
    if (fN.field || fN.mbaff)
        Put(k, 0xC48, 1);
    for (uint32_t i = 0; i < 8; ++i)
        Put(k, 0xD60 + 4 * i, g.W - 1);
    uint32_t lists4[96];
    uint16_t lists8[128];
    // The matrix is the one stored with N-1, not the one just received. The two tables take 384
    // and 256 bytes, so they fill the constants from 0xD80 through 0xFFF without a gap.
    H264ScalingListsToRaster(static_cast<const uint8_t *>(d->m_IqMatrixCopy[p]), lists4, lists8);
    std::memcpy(k + 0xD80, lists4, sizeof lists4);
    std::memcpy(k + 0xF00, lists8, sizeof lists8);
    // N's matrix is stored here for the next call, which reads it as slot p.
    if (!drain)
        std::memcpy(d->m_IqMatrixCopy[s], matrix, matrixBytes);

    // Surface descriptors of N-1's reference frames.
    H264WriteSurfaceDescriptors(g, descriptors);
    if (ppPrev)
        for (uint32_t f = 0; f < 16; ++f) {
            const uint32_t e = ppPrev->RefFrameList[f].bPicEntry;
            // Unused entries and indexes beyond the target surfaces keep the descriptor written
            // above; looking them up would go past the surface list.
            if (e == 0xFF || (e & 0x7F) == 0x7F || (e & 0x7F) >= surfaces)
                continue;
            VideoBuffer *ref = TargetSurface(&d->head, e & 0x7F);
            VideoBuffer *desc = One(d, kH264RefSurfaceDescriptors);
            uint32_t luma, chroma;
            // The words already written are read back and handed to Ref, which takes over the same
            // offsets.
            std::memcpy(&luma, descriptors + 16 * f, 4);
            std::memcpy(&chroma, descriptors + 0x100 + 16 * f, 4);
            Ref(d, desc, descriptors, 16 * f, ref, 0, luma, 26);
            Ref(d, desc, descriptors, 0x100 + 16 * f, ref, g.lumaSize, chroma, 26);
        }

    // Slice records of N.
    if (!drain) {
        uint32_t order[kH264ScratchSlices];
        P19SliceOrder(slices, n, order);
        const uint32_t cip = (pp.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        VideoBuffer *t0 = Buf(d, kH264UnitThreads, 0);
        for (uint32_t w = 0; w < n; ++w) {
            // Here w is the place in unit 0's order and i the slice's index. The thread record
            // goes by w, while the slice state area and the macroblock range go by i.
            const uint32_t i = order[w];
            DXVA_Slice_H264_Long &e = slices[i];
            if (g.cabac && (e.slice_type % 5 == 2 || e.slice_type % 5 == 4))
                e.cabac_init_idc = 3;
            const uint32_t first = g.m * e.first_mb_in_slice;
            // The slice ends where the next one by index starts, even when the records were sorted
            // by size. The last slice runs to the picture's macroblock count.
            const uint32_t end = i + 1 < n ? g.m * slices[i + 1].first_mb_in_slice : d->m_MbCount[s];
            uint8_t *r = threads[0] + 64 * w;
            std::memset(r, 0, 64);
            Ref(d, t0, threads[0], 64 * w, Buf(d, kH264MbPropertyBuffers, s), first * 256);
            Put(r, 4, H264StructureA(pp));
            Ref(d, t0, threads[0], 64 * w + 8, Buf(d, kH264SliceStateBuffers), i * kP19SliceStateBytes);
            Put(r, 12, i << 24 | i);
            const uint32_t qp = uint32_t(26 + pp.pic_init_qp_minus26 + e.slice_qp_delta) & 0xFF;
            // The chroma offsets are signed and pass through uint8_t so that a negative one fills
            // just its own byte: -2 becomes 0xFE instead of spilling into the fields above.
            Put(r, 16, qp | uint32_t(uint8_t(pp.chroma_qp_index_offset)) << 8 |
                           uint32_t(uint8_t(pp.second_chroma_qp_index_offset)) << 16 |
                           (g.mbaff ? (e.first_mb_in_slice % g.W) << 25 : 0));
            Put(r, 20, g.W << 16 | cip << 24 |
                           uint32_t((pp.wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3) << 28 | g.mbaff << 30);
            Put(r, 24, e.first_mb_in_slice);
            Put(r, 28, end - first);
            // Only the record of the last slice by index carries this word; the others keep zero.
            // The halves swap with the parity of n: one slice over 8160 macroblocks stores 8160 in
            // the low half, while two slices put it in the high half.
            if (i == n - 1)
                Put(r, 32, n % 2 ? first << 16 | d->m_MbCount[s] : first | d->m_MbCount[s] << 16);
            // With CABAC both reference counts share this word, because the word at 40 is needed
            // for cabac_init_idc. With CAVLC the list 1 count goes there instead.
            Put(r, 36, g.cabac ? uint32_t(e.num_ref_idx_l1_active_minus1) << 16 | e.num_ref_idx_l0_active_minus1
                               : e.num_ref_idx_l0_active_minus1);
            Put(r, 40, g.cabac ? e.cabac_init_idc | g.W << 16 | cip << 24 | g.mbaff << 28
                               : e.num_ref_idx_l1_active_minus1);
            Put(r, 44, pp.direct_8x8_inference_flag | ((pp.wBitFields & DXVA_H264_transform_8x8_mode_flag) ? 2u : 0u) |
                           (family == 16 ? 4u : 0u));
            // The bit offset is split into whole bytes, added to the address and taken off the
            // size, and a rest of 0 to 7 bits. An offset of 43 moves 5 bytes on and leaves 3 bits.
            Ref(d, t0, threads[0], 64 * w + 48, Buf(d, kH264BitstreamBuffers),
                e.BSNALunitDataLocation + e.BitOffsetToSliceData / 8);
            Put(r, 52, e.BitOffsetToSliceData % 8);
            Put(r, 56, e.SliceBytesInBuffer - e.BitOffsetToSliceData / 8);
            Put(r, 60, H264SliceTypeCode(e.slice_type));
        }
        // The table must take in N before the reference records below are written from it, and
        // after both constant images have read it.
        H264UpdateOrderTable(&b, pp, pp.num_ref_frames, d->head.secondField != 0);
        if (P19ImplicitWeights(pp, slices, n)) {
            std::memset(d->m_WeightTables[s], 0, uint64_t(n) * kH264WeightTableBytes);
            H264WriteImplicitWeights(pp, slices, n, pp.num_ref_frames,
                                     static_cast<uint8_t *>(d->m_WeightTables[s]));
        }
        std::memset(d->m_SliceRefRecords[s], 0, P19RefRecordsBytes(n));
        H264WriteSliceRefRecords(b, pp, slices, n, pp.num_ref_frames, static_cast<uint8_t *>(d->m_SliceRefRecords[s]));
    }

    // Row records of N-1: groups 1-3, with the deblocking job groups 4-6.
    const bool qpError = ppPrev && P19QpError(*ppPrev, slicesPrev, np);
    // Clearing the whole buffer leaves zero in words that the groups below do not write, and in
    // the deblocking records when there is no such job.
    std::memset(threads[3], 0, (R + 8) * 256);
    if (ppPrev) {
        const DXVA_PicParams_H264 &q = *ppPrev;
        const H264Geometry gp = H264GeometryOf(q);
        const DXVA_Slice_H264_Long &q0 = slicesPrev[0];
        std::memcpy(paramsPrev, slicesPrev, uint64_t(np) * kH264SliceEntryBytes);
        const uint32_t rows = gp.H / (1 + gp.field + gp.mbaff);
        const uint32_t MBp = d->m_MbCount[p], Wp = gp.W, mp = gp.m;
        const uint32_t codeA = H264StructureA(q), codeB = H264StructureB(q);
        const uint32_t cip = (q.wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        const uint32_t bipred = (q.wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3;
        VideoBuffer *t3 = Buf(d, kH264UnitThreads, 3);
        // The last macroblock of lane r among L lanes (rows go to lanes in
        // turn); below the lane's first when it has no row.
        auto lastOf = [&](uint32_t r, uint32_t L) {
            // Adding 2 * L keeps the unsigned difference from going below zero. With 68 rows of
            // 120, 8 lanes and mp = 1, lane 3 owns row 67 and ends at 8159; lane 4 last has row 60
            // and ends at 7319.
            return MBp - ((rows % L + 2 * L - r - 1) % L) * Wp * mp - 1;
        };
        for (uint32_t r = 0; r < R; ++r) {
            const uint32_t prev = (r + R - 1) % R, at = 64 * r;
            uint8_t *a = threads[3] + at;
            Ref(d, t3, threads[3], at, Buf(d, kH264MbPropertyBuffers, p), 0);
            Put(a, 4, codeA);
            Put(a, 8, gp.cabac);
            Ref(d, t3, threads[3], at + 12, Buf(d, kH264RefRecordBuffers), 0);
            Put(a, 16, lastOf(r, R));
            Put(a, 20, 0xFFFFFFFF);
            Put(a, 24, mp * q0.first_mb_in_slice);
            // The high half is the distance skipped between two rows of one lane, R - 1 rows: 840
            // for 8 lanes of 120. The low bits name this lane and the one before it, which for
            // lane 0 is the last lane.
            Put(a, 28, (mp * Wp * (R - 1)) << 16 | r << 4 | prev);
            Put(a, 32, q0.direct_spatial_mv_pred_flag);
            Put(a, 36, q0.num_ref_idx_l0_active_minus1);
            Put(a, 40, q0.num_ref_idx_l1_active_minus1);
            Put(a, 44, cip << 1 | q.direct_8x8_inference_flag);
            Ref(d, t3, threads[3], at + 48, Buf(d, kH264SliceParamBuffers, p), 0);
            Put(a, 52, mp * Wp * r);
            Ref(d, t3, threads[3], at + 56, One(d, kH264ColocatedMotion), 0);
            Put(a, 60, H264SliceTypeCode(q0.slice_type));
        }
        for (uint32_t group = 2; group <= 3; ++group)
            for (uint32_t r = 0; r < R; ++r) {
                const uint32_t prev = (r + R - 1) % R, at = 64 * ((group - 1) * R + r);
                uint8_t *a = threads[3] + at;
                Put(a, 8, 2);
                // Each lane is given the row-work area of the lane before it here and its own at
                // offset 48. Since neighbouring rows belong to neighbouring lanes, this links a
                // row to the one above it.
                Ref(d, t3, threads[3], at + 16, One(d, kH264RowWork), prev * kP19RowWorkBytes);
                Put(a, 20, codeB);
                Put(a, 24, bipred | ((q.wBitFields & DXVA_H264_weighted_pred_flag) ? 0x100u : 0u) | 0xFF0000);
                Put(a, 28, lastOf(r, R) << 16 | mp * q0.first_mb_in_slice);
                Ref(d, t3, threads[3], at + 32, Buf(d, kH264SliceParamBuffers, p), 0);
                Put(a, 36, mp * Wp * r);
                uint32_t w10 = (mp * Wp * (R - 1)) << 16 | R << 8 | uint32_t(q0.slice_type) << 3 | 2 | cip;
                if (group == 3)
                    w10 |= 4 | (r == R - 1 ? 0x20 : 0);
                Put(a, 40, w10);
                Ref(d, t3, threads[3], at + 44, Buf(d, kH264MbPropertyBuffers, p), 0);
                Ref(d, t3, threads[3], at + 48, One(d, kH264RowWork), r * kP19RowWorkBytes);
                Put(a, 52, uint32_t(q0.chroma_log2_weight_denom) << 16 | q0.luma_log2_weight_denom);
                Ref(d, t3, threads[3], at + 56, Buf(d, kH264WeightBuffers), 0);
                Put(a, 60, (prev | r << 4) << 20);
            }
        if (deblock) {
            uint32_t start = 0;
            for (uint32_t r = 0; r < R; ++r) {
                const uint32_t at = 64 * (3 * R + r);
                uint8_t *a = threads[3] + at;
                // Group 4 splits the picture into contiguous bands instead of taking rows in turn,
                // and the first rows % R lanes get one row more. With 68 rows and 8 lanes, four
                // bands have 9 rows and four have 8.
                const uint32_t band = (rows / R + (r < rows % R ? 1 : 0)) * mp * Wp;
                Ref(d, t3, threads[3], at, Buf(d, kH264MbPropertyBuffers, p), 0);
                Ref(d, t3, threads[3], at + 4, Buf(d, kH264MotionBuffers), 0);
                Put(a, 8, 4);
                Put(a, 12, start + band);
                Put(a, 16, start);
                Put(a, 20, r);
                Ref(d, t3, threads[3], at + 32, Buf(d, kH264SliceParamBuffers, p), 0);
                Put(a, 36, codeB);
                Ref(d, t3, threads[3], at + 40, Buf(d, kH264SliceParamBuffers, p), (np - 1) * kH264SliceEntryBytes);
                Put(a, 52, 2);
                start += band;
            }
            for (uint32_t group = 5; group <= 6; ++group)
                for (uint32_t e = 0; e < D; ++e) {
                    // Groups 5 and 6 have D lanes each and start after the 4 * R earlier records.
                    // That is byte R * 256, the same offset the deblocking blit uses, so the two
                    // must change together.
                    const uint32_t at = 64 * (4 * R + (group - 5) * D + e);
                    uint8_t *a = threads[3] + at;
                    Ref(d, t3, threads[3], at, Buf(d, kH264MbPropertyBuffers, p), 0);
                    Ref(d, t3, threads[3], at + 4, Buf(d, kH264MotionBuffers), 0);
                    Ref(d, t3, threads[3], at + 8, Buf(d, kH264SliceParamBuffers, p), 0);
                    Put(a, 12, lastOf(e, D));
                    Put(a, 16, mp * Wp * e);
                    Put(a, 20, e);
                    Put(a, 24, mp * Wp * (D - 1));
                    Put(a, 28, D);
                    Ref(d, t3, threads[3], at + 32, Buf(d, kH264SliceParamBuffers, p),
                        (np - 1) * kH264SliceEntryBytes);
                    Put(a, 36, codeB);
                    Put(a, 40, 0x40);
                    Put(a, 44, (e + D - 1) % D);
                    for (uint32_t i = 12; i < 15; ++i)
                        Put(a, 4 * i, group - 5);
                    Put(a, 60, 0xFFFFFFFF);
                }
        }
    }

    // The lists in the slot are remapped last, after the weights and reference records were made
    // from them. The next call copies the remapped entries into the job as N-1's slice parameters.
    if (!drain)
        H264RemapRefLists(pp, slices, n, pp.num_ref_frames);
    // The references are resolved while the buffers holding them are still locked, and the locks
    // go before the blits are built.
    ResolveVideoJobReferences(job);
    locks.Release();

    // The stage job: unit 0 for N, unit 3 for N-1.
    VideoBlitArgs a = {};
    // Bit 0 runs unit 0 and bit 3 unit 3, so 9 runs both stages. With no N-1, or a QP error in it,
    // only stage 1 runs; a drain in that case gets mask 0 and no stage job is built.
    a.unitMask = drain ? 8 : (!hasPrev || qpError) ? 1 : 9;
    if (drain && (qpError || !hasPrev))
        a.unitMask = 0;
    a.job = job;
    const uint32_t slotMask[4] = {family == 14 ? 0x103u : 0x101u, 0x102, 0x102, 0x20C};
    const uint32_t control[4] = {family == 14 ? 0x60u : 0x40u, 0x20, 0x2A,
                                 family == 16 ? 0x40u : family == 14 ? 0x30u : 0x20u};
    VideoBuffer *consts[4] = {Buf(d, kH264UnitConstants, 0), Buf(d, kH264UnitConstants, 3),
                              Buf(d, kH264UnitConstants, 2), Buf(d, kH264UnitConstants, 3)};
    VideoBuffer *programs[4] = {Buf(d, kH264UnitKernels, 0), Buf(d, kH264UnitKernels, 3),
                                Buf(d, kH264UnitKernels, 2), Buf(d, kH264UnitKernels, 3)};
    // Unit 0 gets one thread per slice. Unit 3 gets R per group: three groups, or four when the
    // band records of the deblocking job are there.
    const uint32_t threadCount[4] = {n, 4, 3, R * (deblock ? 4 : 3)};
    for (uint32_t u = drain ? 1 : 0; u < 4; ++u) {
        a.slotMask[u] = slotMask[u];
        a.constCount[u] = 256;
        a.threadCount[u] = threadCount[u];
        a.unitControl[u] = control[u];
        a.constBuffer[u] = consts[u];
        a.threadBuffer[u] = Buf(d, kH264UnitThreads, u);
        a.programBuffer[u] = programs[u];
    }
    a.waitValue[0] = n;
    a.waitRegister[0] = 6;
    a.waitValue[1] = (!hasPrev || qpError) ? 0 : deblock ? 0x4000 : 0x3000;
    a.waitRegister[1] = 5;
    a.surfaceCount[3] = 32;
    a.surfaceBuffer[3] = One(d, kH264RefSurfaceDescriptors);
    if (a.unitMask)
        BuildVideoBlit(d->head.cilDevice, &a);

    // The deblocking job comes after the stage job that reconstructs the picture. It runs on unit
    // 3 with the program from unit 2's buffer, and its 2 * D threads start at the records of group
    // 5.
    if (deblock && hasPrev && !qpError) {
        VideoBlitArgs z = {};
        z.unitMask = 8;
        z.slotMask[3] = family == 13 ? 0x102 : 0x30F;
        z.job = job;
        z.waitValue[0] = 0x3000;
        z.waitRegister[0] = 5;
        z.constBuffer[3] = Buf(d, kH264UnitConstants, 3);
        z.constCount[3] = 256;
        z.threadBuffer[3] = Buf(d, kH264UnitThreads, 3);
        z.threadOffset[3] = R * 256;
        z.threadCount[3] = 2 * D;
        z.surfaceBuffer[3] = One(d, kH264RefSurfaceDescriptors);
        z.surfaceCount[3] = 32;
        z.programBuffer[3] = Buf(d, kH264UnitKernels, 2);
        z.unitControl[3] = family == 16 ? 0x40 : family == 14 ? 0x30 : 0x2A;
        BuildVideoBlit(d->head.cilDevice, &z);
    }

    // The macroblock records of N-1 for the debug option; a file that
    // cannot be opened leaves the result as it is.
    if (hasPrev && (d->head.cilDevice->options.QxGDW_VIDEO_DXVADump & 2)) {
        char name[64];
        // The name carries the number of N-1, so the call for picture 5 writes mb_0004.bin.
        std::snprintf(name, sizeof name, "c:\\qxdxvaDump\\mb_%04u.bin", unsigned(c - 1));
        if (__CilFile *file = osOpenFile(name, kOsFileCreate, 0)) {
            void *cpu = nullptr;
            VideoBuffer *mb = Buf(d, kH264MbPropertyBuffers, p);
            LockVideoBuffer(mb, &cpu, job, 0);
            if (cpu) {
                auto *mbRecords = static_cast<uint8_t *>(cpu);
                const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(g.W) * g.H * 256, mb->size));
                // The first word of each record is zeroed in the buffer itself before the write,
                // and the dumped range is cleared afterwards, so turning the option on changes
                // what the buffer holds.
                for (uint32_t i = 0; i < d->m_MbCount[p] && (i + 1) * 256 <= mb->size; ++i)
                    Put(mbRecords, 256 * i, 0);
                osWriteFile(file, 0, bytes, mbRecords);
                std::memset(mbRecords, 0, bytes);
                UnlockVideoBuffer(job, mb);
            }
            osCloseFile(file);
        }
    }
    return S_OK;
}

} // namespace

// Path 1 lets the builder add the separate deblocking job when the chip family and N-1 allow it.
HRESULT BuildH264Path1Job(H264Decoder *d)
{
    return BuildH264TwoPictureJob(d, false);
}

// Path 9 keeps deblock false throughout, so unit 3 runs three groups and the constants at 0x480
// are set to 4.
HRESULT BuildH264Path9Job(H264Decoder *d)
{
    return BuildH264TwoPictureJob(d, true);
}
