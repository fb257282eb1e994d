// The single-picture H.264 job: one picture decoded completely in one job
// on all four units (entropy decoding, reconstruction, finishing, motion
// vectors), every buffer filled directly from the call's parameters.
//
// Input policy: the slice entries are copied before use (the writer rewrites
// them), their count is held to the scratch tables' 200 and every slice's
// first macroblock must lie inside the picture, so that no offset the engine
// follows leaves the buffers sized for the picture; a picture whose lists
// name a surface outside RefFrameList, or whose matrix buffer is short, is
// marked not decoded.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/h264/builder_common.h"
#include "decode/h264/h264_decoder.h"
#include "decode/mpeg2.h"
#include "hw/hw_device.h"
#include "mm/mm.h"

namespace
{

using namespace h264job;

// The list check, order table, implicit weights, reference records and list remap are all given
// this one count, so what is checked and what is later written cover the same range.
constexpr uint32_t kAllPositions = 16;
// Bytes per slice in the slice-state and row-work buffers. The buffers are sized as
// kH264ScratchSlices times these values and the slice records carry s times them as offsets, so
// slice 3 has its state at 46080 and its row work at 48384.
constexpr uint32_t kSliceStateBytes = 15360, kRowWorkBytes = 16128;
constexpr uint32_t kRevision1Family16 = 0x20000;
constexpr uint32_t kMatrixBytes = sizeof(DXVA_Qmatrix_H264), kMatrixCopyBytes = 1280;

struct DefaultKernels {
    // Indices into the kernel table's code array, one per unit; the same index is passed to
    // KernelBytes and EnsureJobBuffer.
    uint32_t unit[4];
};

// Picks the four programs from the chip family, the entropy mode and mbaff. A missing device or
// chip counts as family 0 and takes the last branch. Family 16 with revision bit 0x20000, cabac
// and mbaff gives 79, 132, 128 and 99.
DefaultKernels ChooseKernels(const H264Decoder *d, bool cabac, bool mbaff)
{
    const __CilDevice *cil = d->head.cilDevice;
    const uint32_t family = cil && cil->chip ? cil->chip->chipCode : 0;
    // The family test comes first: a family of 16 can only come from a non-null chip, so the
    // revision read never follows a null pointer.
    const bool rev1 = family == 16 && cil->chip->revisionBit == kRevision1Family16;
    DefaultKernels k;
    if (family == 16) {
        k.unit[0] = cabac ? (rev1 ? 79 : 78) : 83;
        k.unit[1] = rev1 ? 132 : 131;
        k.unit[2] = rev1 ? (mbaff ? 128 : 126) : (mbaff ? 127 : 125);
        k.unit[3] = rev1 ? (mbaff ? 99 : 98) : (mbaff ? 130 : 129);
    } else if (family == 14) {
        k.unit[0] = cabac ? 150 : 151;
        k.unit[1] = 100;
        k.unit[2] = mbaff ? 95 : 94;
        k.unit[3] = mbaff ? 99 : 98;
    } else {
        k.unit[0] = cabac ? 78 : 83;
        k.unit[1] = 100;
        k.unit[2] = mbaff ? 95 : 94;
        k.unit[3] = mbaff ? 99 : 98;
    }
    return k;
}

} // namespace

// Frees the buffers that the new picture size, slice count or programs make unusable, then asks
// for all of them at their current sizes. The first failure is returned as it is and the buffers
// obtained so far stay with the decoder. The caller must do this before it locks anything, since
// buffers may be replaced here.
HRESULT PrepareH264DefaultBuffers(H264Decoder *d, uint32_t slices, uint32_t mbCapacity, uint32_t surfaces,
                                  bool cabac, bool mbaff)
{
    H264BuilderState &b = d->m_Builder;
    VideoJob *job = &d->head.job;
    if (mbCapacity > b.m_MbCapacity) {
        FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers));
        FreeJobBuffer(&d->head, One(d, kH264ColocatedMotion));
    }
    // The latest picture size is kept even when it is smaller. Sizes of 8160, 3600 and 8160
    // macroblocks therefore free the two buffers above again at the third picture.
    b.m_MbCapacity = mbCapacity;
    // The flag stays 0 until a call has run to its end, so these buffers are dropped on the first
    // use of this path and again after a call that failed part way.
    if (!b.m_DefaultBuffersBuilt) {
        for (uint32_t i = 0; i < 2; ++i)
            FreeJobBuffer(&d->head, Buf(d, kH264MbPropertyBuffers, i));
        for (uint32_t u = 0; u < 4; ++u)
            FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, u));
        FreeJobBuffer(&d->head, One(d, kH264RowWork));
    }
    // The slice capacity only grows: pictures of 4, 2 and 9 slices leave it at 4, 4 and 9. The
    // per-slice buffers are sized from the capacity and not from the current count, so they are
    // replaced only on growth, and a capacity of 0 means there is nothing to free yet.
    if (slices > b.m_SliceCapacity) {
        if (b.m_SliceCapacity) {
            for (uint32_t u = 0; u < 4; ++u)
                FreeJobBuffer(&d->head, Buf(d, kH264UnitThreads, u));
            FreeJobBuffer(&d->head, Buf(d, kH264SliceParamBuffers, 0));
            FreeJobBuffer(&d->head, Buf(d, kH264SliceParamBuffers, 1));
            FreeJobBuffer(&d->head, Buf(d, kH264RefRecordBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264WeightBuffers));
            FreeJobBuffer(&d->head, Buf(d, kH264SliceStateBuffers));
        }
        b.m_SliceCapacity = slices;
    }
    job->bufferType = kVideoBufferH264;
    const uint32_t cap = b.m_SliceCapacity;
    HRESULT hr = S_OK;
    for (uint32_t u = 0; u < 4 && SUCCEEDED(hr); ++u)
        hr = Make(d, Buf(d, kH264UnitConstants, u), kH264ConstImageBytes);
    // The record buffers follow the layout the job builder writes: one 64-byte record a slice for
    // units 0 and 3, two a slice for unit 1, and three in total for unit 2. A capacity of 8 gives
    // 512, 1024, 192 and 512 bytes for units 0 to 3. The first test catches a failure of the loop
    // above.
    if (FAILED(hr) || FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 0), cap * 64)) ||
        FAILED(hr = Make(d, Buf(d, kH264SliceParamBuffers), cap * kH264SliceEntryBytes + 1088)) ||
        FAILED(hr = Make(d, Buf(d, kH264RefRecordBuffers), cap * kH264RefRecordBytes + kH264RefRecordSpare)) ||
        FAILED(hr = Make(d, Buf(d, kH264WeightBuffers), cap * kH264WeightTableBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 1), cap * 128)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 2), 192)) ||
        FAILED(hr = Make(d, Buf(d, kH264UnitThreads, 3), cap * 64)) ||
        FAILED(hr = Make(d, One(d, kH264RefSurfaceDescriptors), 1024)))
        return hr;

    const VideoKernelTable *table = d->head.cilDevice->videoKernelTable;
    if (!table)
        return E_FAIL;
    const DefaultKernels k = ChooseKernels(d, cabac, mbaff);
    for (uint32_t u = 0; u < 4; ++u) {
        // Program buffers are kept between pictures and recognised by their code pointer. When a
        // stream changes, say, its entropy mode, unit 0's pointer differs and its buffer must go
        // before the new program is loaded, or the old one would stay in use.
        const uint8_t *code = table->code[k.unit[u]];
        if (b.m_LoadedKernels[u] && b.m_LoadedKernels[u] != code)
            FreeJobBuffer(&d->head, Buf(d, kH264UnitKernels, u));
        b.m_LoadedKernels[u] = code;
    }
    for (uint32_t u = 0; u < 4; ++u)
        if (FAILED(hr = EnsureJobBuffer(&d->head, Buf(d, kH264UnitKernels, u), KernelBytes(&d->head, k.unit[u]),
                                        int(k.unit[u]))))
            return hr;

    // The product is formed in 64 bits and capped, so a large picture with many surfaces cannot
    // wrap to a small size. 8160 macroblocks and 16 surfaces give 12533760 bytes.
    const uint32_t colocated = uint32_t(std::min<uint64_t>(uint64_t(mbCapacity) * surfaces * 96, 0x7FFFFFFF));
    if (FAILED(hr = Make(d, Buf(d, kH264BitstreamBuffers), kDecodeH264ScratchBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264MbPropertyBuffers), mbCapacity * 1024)) ||
        FAILED(hr = Make(d, One(d, kH264RowWork), kH264ScratchSlices * kRowWorkBytes)) ||
        FAILED(hr = Make(d, Buf(d, kH264SliceStateBuffers), kH264ScratchSlices * kSliceStateBytes)) ||
        FAILED(hr = Make(d, One(d, kH264ColocatedMotion), colocated)) ||
        FAILED(hr = Make(d, Buf(d, kH264MotionBuffers), mbCapacity * 128)) ||
        FAILED(hr = Make(d, One(d, kH264EngineScratch), 5120)))
        return hr;
    // Set only here, so that any earlier return makes the next call start with the frees again.
    b.m_DefaultBuffersBuilt = 1;
    return S_OK;
}

// Checks the parameters, prepares and locks the buffers, copies the slices and bitstream, fills
// constants and records for the four units, then resolves the references, unlocks and submits. A
// refused picture is marked and still returns S_OK; an error code comes back only when the slice
// copy cannot be allocated or the bitstream step itself fails.
HRESULT BuildH264DefaultJob(H264Decoder *d)
{
    H264BuilderState &b = d->m_Builder;
    const DXVA_PicParams_H264 *pp = H264PictureParams(d);
    bool shortEntries = false;
    const uint32_t n = H264SliceCount(d, &shortEntries);
    // The slice-state and row-work buffers have room for exactly kH264ScratchSlices slices, so a
    // larger count has to stop before any record is built.
    if (!pp || n == 0 || n > kH264ScratchSlices || !d->head.target) {
        MarkBad(d, pp);
        return S_OK;
    }
    const H264Geometry g = H264GeometryOf(*pp);
    const uint32_t surfaces = TargetSurfaceCount(&d->head);
    // The low seven bits name the surface and the top bit marks the bottom field. An entry of 0x83
    // in a field picture gives surface 3 and structure 2; in a frame the structure is 3 whatever
    // the top bit says.
    const uint32_t current = pp->CurrPic.bPicEntry & 0x7F;
    if (current >= surfaces || current >= kH264OrderEntries) {
        MarkBad(d, pp);
        return S_OK;
    }
    b.m_PrevSurface = current;
    b.m_PrevStructure = g.field ? ((pp->CurrPic.bPicEntry & 0x80) ? 2 : 1) : 3;

    // The inverse-quantisation matrix: flat without a buffer, refused when short.
    uint8_t matrix[kMatrixBytes];
    // A weight of 16 in all positions is H.264's flat scaling list, which leaves the quantiser
    // step unchanged.
    std::memset(matrix, 16, sizeof matrix);
    uint32_t matrixSize = 0;
    if (const uint8_t *m = H264BufferData(d, D3DDDIFMT_INVERSEQUANTIZATIONDATA, &matrixSize)) {
        if (matrixSize < kMatrixBytes) {
            MarkBad(d, pp);
            return S_OK;
        }
        std::memcpy(matrix, m, kMatrixBytes);
    }
    static_assert(kMatrixBytes <= kMatrixCopyBytes);

    VideoJob *job = &d->head.job;
    job->device = d->head.cilDevice;
    if (FAILED(EnsureVideoJobReferences(job))) {
        MarkBad(d, pp);
        return S_OK;
    }
    // The count restarts for each picture ahead of the first Ref call; the references are resolved
    // after the last one.
    job->referenceCount = 0;
    if (FAILED(PrepareH264DefaultBuffers(d, n, g.W * g.H, surfaces, g.cabac, g.mbaff))) {
        MarkBad(d, pp);
        return S_OK;
    }
    VideoBuffer *render = TargetSurface(&d->head, current);
    // The surface holds the luma plane followed by chroma of half its size, so a lumaSize of
    // 2088960 needs at least 3133440 bytes.
    if (!render->handle || render->size < g.lumaSize + g.lumaSize / 2) {
        MarkBad(d, pp);
        return S_OK;
    }

    h264job::JobLocks locks{d};
    uint8_t *image[4], *threads[4];
    // The locks are tested together after the last one, so none of these pointers may be used
    // before the check of locks.ok.
    for (uint32_t u = 0; u < 4; ++u)
        image[u] = locks.Lock(Buf(d, kH264UnitConstants, u));
    for (uint32_t u = 0; u < 4; ++u)
        threads[u] = locks.Lock(Buf(d, kH264UnitThreads, u));
    uint8_t *descriptors = locks.Lock(One(d, kH264RefSurfaceDescriptors));
    uint8_t *records = locks.Lock(Buf(d, kH264RefRecordBuffers));
    uint8_t *weights = locks.Lock(Buf(d, kH264WeightBuffers));
    uint8_t *bitstream = locks.Lock(Buf(d, kH264BitstreamBuffers));
    uint8_t *sliceParams = locks.Lock(Buf(d, kH264SliceParamBuffers));
    if (!locks.ok) {
        MarkBad(d, pp);
        return S_OK;
    }
    // The buffers still hold an earlier picture's constants, so each image is cleared before its
    // template is laid over it and the bytes outside the template read as zero.
    std::memset(image[0], 0, kH264ConstImageBytes);
    std::memcpy(image[0], kH264ConstTemplateA.data(), kH264ConstTemplateA.size());
    for (uint32_t u = 1; u < 3; ++u) {
        std::memset(image[u], 0, kH264ConstImageBytes);
        std::memcpy(image[u], kH264ConstTemplateB.data(), kH264ConstTemplateB.size());
    }
    std::memset(image[3], 0, kH264ConstImageBytes);
    std::memcpy(image[3], kH264ConstTemplateC.data(), kH264ConstTemplateC.size());
    std::memcpy(image[3] + 0x800, kH264ConstTemplateD.data(), kH264ConstTemplateD.size());

    // The slice entries as this build's own copy (the writer rewrites them),
    // in a block kept with the decoder and grown with the slice count.
    if (n > b.m_EntryCapacity || !d->m_RbspCopy[0]) {
        // Pointer and capacity are reset before the allocation, so a failure leaves no stale block
        // behind and the next picture tries again.
        osFreeMem(d->m_RbspCopy[0]);
        d->m_RbspCopy[0] = nullptr;
        b.m_EntryCapacity = 0;
        if (osAllocMem(n * kH264SliceEntryBytes, kVideoJobTag, &d->m_RbspCopy[0]) != kOsOk || !d->m_RbspCopy[0])
            return E_OUTOFMEMORY;
        b.m_EntryCapacity = n;
    }
    auto *slices = static_cast<DXVA_Slice_H264_Long *>(d->m_RbspCopy[0]);
    if (!CopySliceEntries(d, slices, n, shortEntries)) {
        MarkBad(d, pp);
        return S_OK;
    }

    // The bitstream: through a lock when it has an allocation of its own.
    bool read = false;
    HRESULT written = S_OK;
    if (const HRESULT hr = WriteSliceDataFromBitstream(d, bitstream, slices, n, &read, &written); FAILED(hr))
        return hr;
    if (!read) {
        MarkBad(d, pp);
        return S_OK;
    }
    // A non-zero result here drops the picture without marking it, unlike the unread bitstream
    // above.
    if (written != 0)
        return S_OK; // dropped
    if (slices[0].first_mb_in_slice != 0)
        return S_OK;
    // Starts must not decrease, because the records below take the next slice's start as the end
    // of this one. Starts of 0, 40, 80 pass, equal neighbours pass too, and 0, 80, 40 drops the
    // picture.
    for (uint32_t s = 0; s + 1 < n; ++s)
        if (slices[s + 1].first_mb_in_slice < slices[s].first_mb_in_slice)
            return S_OK;

    // Macroblocks of the picture; every slice must start inside it.
    uint32_t mbCount = g.W * g.H / (g.field + 1);
    // When the first slice carries a macroblock count, the sum of the counts replaces the
    // picture's total: slices of 4000 and 4000 in a picture of 8160 make it 8000. The sum is 64
    // bits wide so that large counts cannot wrap past the comparison.
    if (slices[0].NumMbsForSlice) {
        uint64_t sum = 0;
        for (uint32_t s = 0; s < n; ++s)
            sum += slices[s].NumMbsForSlice;
        if (sum > mbCount) {
            MarkBad(d, pp);
            return S_OK;
        }
        mbCount = uint32_t(sum);
    }
    // The scaled start is tested, since that product is what the records carry. With 8160
    // macroblocks a start of 8159 passes and 8160 is refused.
    for (uint32_t s = 0; s < n; ++s)
        if (uint32_t(g.m) * slices[s].first_mb_in_slice >= mbCount) {
            MarkBad(d, pp);
            return S_OK;
        }
    if (!H264ListsNameRefFrames(*pp, slices, n, kAllPositions)) {
        MarkBad(d, pp);
        return S_OK;
    }

    // Runs only once the picture has passed the checks, so a refused one leaves the order table
    // alone. It must precede the constants of units 0 and 3 and the reference records, which read
    // the table.
    H264UpdateOrderTable(&b, *pp, kAllPositions, d->head.secondField != 0);
    std::memset(weights, 0, n * kH264WeightTableBytes);
    H264WriteImplicitWeights(*pp, slices, n, kAllPositions, weights);

    // Unit 0's constants.
    VideoBuffer *holder = Buf(d, kH264UnitConstants, 0);
    uint8_t *c = image[0];
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * i, g.Wpx);
    Put(c, 0x010, g.W);
    // Reciprocal of the width with 20 fractional bits, rounded up: a width of 120 gives 8739, and
    // the doubled width on the next line gives 4370.
    Put(c, 0x014, (g.W + 0xFFFFF) / g.W);
    Put(c, 0x018, (2 * g.W + 0xFFFFF) / (2 * g.W));
    // Each order value is repeated in the four words of a 16-byte slot, so entry 5 starts at 0x220
    // and the table ends at 0x3D0.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(c, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    std::memset(c + 0x5A0, 0, 16);
    std::memset(c + 0x5C0, 0, 32);
    std::memset(c + 0x750, 0, 0x40);
    Ref(d, holder, c, 0x760, Buf(d, kH264MbPropertyBuffers), 0, 0x760);
    Ref(d, holder, c, 0x770, Buf(d, kH264SliceStateBuffers), 0, 0x770);
    Ref(d, holder, c, 0x780, Buf(d, kH264BitstreamBuffers), 0, 0x780);
    // Word 10 holds the number of unit-0 records and must agree with threadCount[0] at the end.
    const uint32_t header0[16] = {0x56002813, 0x00004A0C, 0, 0, 0x00000A00, 4, 0, 0, 0, 0, n, 0, 0, 0, 0, 0};
    std::memcpy(c + 0xC00, header0, sizeof header0);

    // Unit 1's constants.
    holder = Buf(d, kH264UnitConstants, 1);
    // The image pointer and holder change together: Ref is given both the buffer that contains the
    // address word and the mapped bytes, and a mismatch would tie the reference to another unit's
    // constants.
    c = image[1];
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * i, g.W - 1);
    // Both values round up to whole blocks of 128: a Wpx of 1920 gives 15, and a W of 120 gives
    // 960 / 128, rounded up to 8.
    Put(c, 0x010, (g.Wpx + 127) / 128);
    Put(c, 0x014, (8 * g.W + 127) / 128);
    Ref(d, holder, c, 0x018, render, 0);
    Ref(d, holder, c, 0x01C, render, g.lumaSize, g.lumaSize);
    Put(c, 0x020, 0);
    Put(c, 0x024, g.W);
    Ref(d, holder, c, 0x028, Buf(d, kH264MbPropertyBuffers), 0);
    Put(c, 0x02C, g.W);
    uint32_t lists4[96];
    // The six 4x4 lists take 96 words, or 0x180 bytes, and so end at 0x1B0, exactly where the two
    // 8x8 lists of 16-bit values begin.
    uint16_t lists8[128];
    H264ScalingListsToRaster(matrix, lists4, lists8);
    std::memcpy(c + 0x030, lists4, sizeof lists4);
    std::memcpy(c + 0x1B0, lists8, sizeof lists8);
    std::memset(c + 0x750, 0, 16);
    Ref(d, holder, c, 0x760, Buf(d, kH264MbPropertyBuffers), 0, 0x760);
    Ref(d, holder, c, 0x764, Buf(d, kH264SliceParamBuffers), 0, 0x764);
    Ref(d, holder, c, 0x768, One(d, kH264EngineScratch), 0, 0x768);
    Ref(d, holder, c, 0x76C, One(d, kH264RowWork), 0, 0x76C);
    Ref(d, holder, c, 0x770, Buf(d, kH264WeightBuffers), 0, 0x770);
    std::memset(c + 0x774, 0, 12);
    // Word 11 is 2 * n because unit 1 gets two records a slice; three slices give 6 there and 2 in
    // the last four words. The subtraction cannot wrap, as a count of zero was refused at the
    // start.
    const uint32_t header1[20] = {0x56002813, 0x00010A0E, 0, 0, 0x00000A00, 4, 0, 0, 0, 0,
                                  0,          2 * n,      0, 0, 0,          0, n - 1, n - 1, n - 1, n - 1};
    std::memcpy(c + 0xC00, header1, sizeof header1);

    // Unit 2: the finished unit-1 image with its surface and record addresses again.
    std::memcpy(image[2], image[1], kH264ConstImageBytes);
    holder = Buf(d, kH264UnitConstants, 2);
    // The copied words were registered with unit 1's buffer as their holder, so these three are
    // registered afresh for this one.
    Ref(d, holder, image[2], 0x018, render, 0);
    Ref(d, holder, image[2], 0x01C, render, g.lumaSize, g.lumaSize);
    Ref(d, holder, image[2], 0x028, Buf(d, kH264MbPropertyBuffers), 0);
    std::memset(image[2] + 0x750, 0, 16);

    // Unit 3's constants.
    holder = Buf(d, kH264UnitConstants, 3);
    c = image[3];
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 4 * i, g.Wpx);
    Put(c, 0x010, g.W);
    Put(c, 0x014, (g.W + 0xFFFFF) / g.W);
    Put(c, 0x018, (2 * g.W + 0xFFFFFF) / (2 * g.W));
    // The picture's macroblocks times 96, the share of one surface in the co-located motion
    // buffer. A picture of 1920 by 1088 gives 8160 * 96 = 783360.
    for (uint32_t i = 0; i < 4; ++i)
        Put(c, 0x020 + 4 * i, (g.Hpx * g.Wpx / 256) * 96);
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(c, 0x1D0 + 16 * i + 4 * j, b.m_PictureOrderTable[i].sequence);
    std::memset(c + 0x720, 0, 16);
    std::memset(c + 0xC20, 0, 32);
    Ref(d, holder, c, 0xC40, Buf(d, kH264MbPropertyBuffers), 0, 0xC40);
    Ref(d, holder, c, 0xC44, Buf(d, kH264RefRecordBuffers), 0, 0xC44);
    Ref(d, holder, c, 0xC48, Buf(d, kH264SliceParamBuffers), 0, 0xC48);
    Ref(d, holder, c, 0xC4C, One(d, kH264ColocatedMotion), 0, 0xC4C);
    const uint32_t header3[20] = {0x56002813, 0x00008A0D, 0, 0, 0x00000A00, 4, 0, 0, 0, 0,
                                  n << 16,    0,          0, 0, 0,          0, n - 1, n - 1, n - 1, n - 1};
    std::memcpy(c + 0xDE0, header3, sizeof header3);

    // Surface descriptors; the references only after the first picture.
    H264WriteSurfaceDescriptors(g, descriptors);
    if (d->head.pictureCounter != 0)
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t e = pp->RefFrameList[k].bPicEntry;
            // Empty entries and indices beyond the target's surfaces are skipped; their slots keep
            // what H264WriteSurfaceDescriptors put there.
            if (e == 0xFF || (e & 0x7F) == 0x7F || (e & 0x7F) >= surfaces)
                continue;
            VideoBuffer *ref = TargetSurface(&d->head, e & 0x7F);
            VideoBuffer *desc = One(d, kH264RefSurfaceDescriptors);
            uint32_t luma, chroma;
            // The first word of each descriptor is read back and handed to Ref for the same
            // offset. Sixteen luma descriptors of 16 bytes come first, and the chroma ones follow
            // at 0x100.
            std::memcpy(&luma, descriptors + 16 * k, 4);
            std::memcpy(&chroma, descriptors + 0x100 + 16 * k, 4);
            Ref(d, desc, descriptors, 16 * k, ref, 0, luma, 26);
            Ref(d, desc, descriptors, 0x100 + 16 * k, ref, g.lumaSize, chroma, 26);
        }

    // Unit-0 records, lanes of the even and odd slices.
    const auto first = [&](uint32_t s) { return g.m * slices[s].first_mb_in_slice; };
    // The two helpers differ only for the last slice. With starts 0, 40, 80 and 120 macroblocks,
    // endOf gives 40, 80, 80 while nextStart gives 40, 80, 120.
    const auto endOf = [&](uint32_t s) { return s + 1 < n ? first(s + 1) : first(s); };
    const auto nextStart = [&](uint32_t s) { return s + 1 < n ? first(s + 1) : mbCount; };
    const bool fam16 = d->head.cilDevice->chip && d->head.cilDevice->chip->chipCode == 16;
    uint32_t T[4] = {};
    for (uint32_t s = 0; s < n; ++s) {
        DXVA_Slice_H264_Long &e = slices[s];
        const bool intra = e.slice_type % 5 == 2 || e.slice_type % 5 == 4;
        if (g.cabac && intra)
            e.cabac_init_idc = 3;
        uint32_t r[16] = {};
        const uint32_t qp = uint32_t(26 + pp->pic_init_qp_minus26 + e.slice_qp_delta) & 0xFF;
        r[0] = first(s) * 1024;
        r[1] = H264StructureA(*pp);
        r[2] = s * kSliceStateBytes;
        r[3] = nextStart(s);
        // The casts keep a negative offset within its own byte; sign extension would overwrite the
        // fields above it. A qp of 28 with both offsets at -2 packs to 0x00FEFE1C.
        r[4] = qp | uint32_t(uint8_t(pp->chroma_qp_index_offset)) << 8 |
               uint32_t(uint8_t(pp->second_chroma_qp_index_offset)) << 16 |
               (g.mbaff ? (e.first_mb_in_slice % g.W) << 25 : 0);
        const uint32_t cip = (pp->wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0;
        r[5] = g.W << 16 | cip << 24 | uint32_t((pp->wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3) << 28 |
               g.mbaff << 30;
        r[6] = e.first_mb_in_slice;
        r[7] = (s % 2) << 16 | e.NumMbsForSlice;
        // The low half belongs to the lane of the even slices and the high half to that of the odd
        // ones. The last slice's own lane gets the macroblock total and the other lane gets this
        // slice's start, where its own last slice ended. Starts 0, 40, 80 with 120 macroblocks
        // give 80 << 16 | 120.
        if (s == n - 1)
            r[8] = n % 2 == 0 ? first(s) | mbCount << 16 : first(s) << 16 | mbCount;
        // With cabac both reference counts share this word and the next one carries
        // cabac_init_idc; otherwise each count has a word to itself.
        r[9] = g.cabac ? uint32_t(e.num_ref_idx_l1_active_minus1) << 16 | e.num_ref_idx_l0_active_minus1
                       : e.num_ref_idx_l0_active_minus1;
        r[10] = g.cabac ? e.cabac_init_idc | g.W << 16 | cip << 24 | g.mbaff << 28 : e.num_ref_idx_l1_active_minus1;
        r[11] = pp->direct_8x8_inference_flag | ((pp->wBitFields & DXVA_H264_transform_8x8_mode_flag) ? 2u : 0u) |
                (fam16 ? 4u : 0u);
        // The bit offset is split into whole bytes and a remainder, and the bytes skipped are
        // taken off the size. A location of 1000, an offset of 43 bits and a size of 200 give
        // 1005, 3 and 195.
        r[12] = e.BSNALunitDataLocation + e.BitOffsetToSliceData / 8;
        r[13] = e.BitOffsetToSliceData % 8;
        r[14] = e.SliceBytesInBuffer - e.BitOffsetToSliceData / 8;
        r[15] = H264SliceTypeCode(e.slice_type);
        std::memcpy(threads[0] + 64 * s, r, 64);
        T[s % 2] = endOf(s);
    }

    std::memset(records, 0, n * kH264RefRecordBytes + kH264RefRecordSpare);
    H264WriteSliceRefRecords(b, *pp, slices, n, kAllPositions, records);

    // Unit 3: lanes of four, T carried over from unit 0.
    uint32_t A[4] = {}, B[4] = {};
    // Lanes 0 and 1 keep the ends left by unit 0's last even and odd slices, and only the other
    // two start from zero. With starts 0, 40, 80 the first two records here carry 80 and the third
    // carries 0.
    T[2] = T[3] = 0;
    for (uint32_t s = 0; s < n; ++s) {
        const DXVA_Slice_H264_Long &e = slices[s];
        uint32_t r[16] = {};
        r[0] = first(s) * 1024;
        r[1] = H264StructureA(*pp);
        r[2] = g.cabac;
        // Marks the last four slices, one for each lane: with six slices, numbers 2 to 5. Testing
        // n < 5 first keeps n - 4 from wrapping below zero.
        r[4] = (n < 5 || s >= n - 4) ? 1 : 0;
        r[5] = s;
        r[6] = first(s);
        r[7] = (s % 4) << 16 | T[s % 4];
        T[s % 4] = endOf(s);
        // Notes that the lane has at least one slice; the first finishing record of unit 2 takes
        // these flags.
        A[s % 4] = 1;
        r[8] = e.direct_spatial_mv_pred_flag;
        r[9] = e.num_ref_idx_l0_active_minus1;
        r[10] = e.num_ref_idx_l1_active_minus1;
        r[11] = pp->direct_8x8_inference_flag | ((pp->wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 2u : 0u);
        r[12] = s * kH264SliceEntryBytes;
        r[13] = nextStart(s);
        r[15] = H264SliceTypeCode(e.slice_type);
        std::memcpy(threads[3] + 64 * s, r, 64);
    }

    // Unit 1: two records a slice, lanes from zero.
    std::memset(T, 0, sizeof T);
    const uint32_t bipred = (pp->wBitFields >> DXVA_H264_weighted_bipred_idc_shift) & 3;
    for (uint32_t s = 0; s < n; ++s) {
        const DXVA_Slice_H264_Long &e = slices[s];
        const uint32_t type = e.slice_type % 5;
        uint32_t r[16] = {};
        r[0] = first(s);
        r[4] = first(s) * 1024;
        r[5] = H264StructureB(*pp);
        // P and SP slices follow the weighted prediction flag, B slices the two-bit bipred mode,
        // and intra slices get 0.
        r[6] = type == 0 || type == 3 ? ((pp->wBitFields & DXVA_H264_weighted_pred_flag) ? 1 : 0)
               : type == 1            ? bipred
                                      : 0;
        r[7] = uint32_t(e.slice_type) << 16 | nextStart(s);
        r[8] = s * kH264SliceEntryBytes;
        r[10] = ((pp->wBitFields & DXVA_H264_constrained_intra_pred_flag) ? 1 : 0) | ((n < 5 || s >= n - 4) ? 2 : 0);
        r[11] = s == n - 1 ? 1 : 0;
        r[12] = s * kRowWorkBytes;
        // Mode 2 is implicit weighting, where a B slice needs the offset of its own table in the
        // weight buffer. In the other cases the word holds the explicit weights' denominators,
        // chroma in the high half.
        r[13] = type == 1 && bipred == 2 ? s * kH264WeightTableBytes
                                         : uint32_t(e.chroma_log2_weight_denom) << 16 | e.luma_log2_weight_denom;
        r[15] = (s % 4) << 16 | T[s % 4];
        std::memcpy(threads[1] + 128 * s, r, 64);
        // The second record repeats the first except for this word. The lane's T is updated after
        // both copies, so the pair carries the same value; slice 2 has its records at 256 and 320.
        r[9] = 1;
        std::memcpy(threads[1] + 128 * s + 64, r, 64);
        T[s % 4] = endOf(s);
        B[s % 4] = 1;
    }

    // Unit 2: the three finishing records.
    VideoBuffer *unit2 = Buf(d, kH264UnitThreads, 2);
    std::memset(threads[2], 0, 192);
    for (uint32_t i = 0; i < 3; ++i) {
        uint8_t *r = threads[2] + 64 * i;
        Ref(d, unit2, threads[2], 64 * i, Buf(d, kH264MbPropertyBuffers), 0);
        Ref(d, unit2, threads[2], 64 * i + 4, Buf(d, kH264MotionBuffers), 0);
        Ref(d, unit2, threads[2], 64 * i + 32, Buf(d, kH264SliceParamBuffers), 0);
        Put(r, 36, H264StructureB(*pp));
        // Points at the last slice's entry, while the word at 32 points at the first; with one
        // slice the two are the same.
        Ref(d, unit2, threads[2], 64 * i + 40, Buf(d, kH264SliceParamBuffers), (n - 1) * kH264SliceEntryBytes);
    }
    // The first record gets unit 3's lane flags and the other two get unit 1's, two lanes to a
    // word. Two slices give 0x00010001 here and 0 in the next word.
    Put(threads[2], 24, A[1] << 16 | A[0]);
    Put(threads[2], 28, A[3] << 16 | A[2]);
    Put(threads[2], 52, 2);
    Put(threads[2], 64 + 16, B[1] << 16 | B[0]);
    Put(threads[2], 64 + 20, B[3] << 16 | B[2]);
    Put(threads[2], 128 + 24, B[1] << 16 | B[0]);
    Put(threads[2], 128 + 28, B[3] << 16 | B[2]);
    for (uint32_t i = 0; i < 4; ++i)
        Put(threads[2], 128 + 48 + 4 * i, 1);

    // The check, the weights and the reference records have read the lists by now, so the remap
    // can change them. It has to come before the copy below, which is what the units are given.
    H264RemapRefLists(*pp, slices, n, kAllPositions);
    std::memcpy(sliceParams, slices, n * kH264SliceEntryBytes);

    // Comes after the last Ref call and while the buffers are still locked; the job is built only
    // once they are released.
    ResolveVideoJobReferences(job);
    locks.Release();

    const __CilDevice *cil = d->head.cilDevice;
    const uint32_t family = cil->chip ? cil->chip->chipCode : 0;
    VideoBlitArgs a = {};
    a.unitMask = 0xF;
    const uint32_t slotMask[4] = {0x101, 0x204, 0x102, 0x208};
    const uint32_t control16[4] = {0x7F, 0x40, 0x54, 0x40}, control14[4] = {0x5F, 0x30, 0x3F, 0x30},
                   controlOther[4] = {0x40, 0x20, 0x2A, 0x20};
    const uint32_t *control = family == 16 ? control16 : family == 14 ? control14 : controlOther;
    // These must equal the numbers of records written above: three slices give 3, 6, 3 and 3.
    const uint32_t threadCount[4] = {n, 2 * n, 3, n};
    a.job = job;
    a.waitValue[0] = 0x3100;
    a.waitRegister[0] = 6;
    for (uint32_t u = 0; u < 4; ++u) {
        a.slotMask[u] = slotMask[u];
        a.constCount[u] = 256;
        a.threadCount[u] = threadCount[u];
        a.unitControl[u] = control[u];
        a.constBuffer[u] = Buf(d, kH264UnitConstants, u);
        a.threadBuffer[u] = Buf(d, kH264UnitThreads, u);
        a.programBuffer[u] = Buf(d, kH264UnitKernels, u);
    }
    // Sixteen luma and sixteen chroma descriptors, whether or not their references were filled in.
    a.surfaceCount[1] = 32;
    a.surfaceBuffer[1] = One(d, kH264RefSurfaceDescriptors);
    BuildVideoBlit(d->head.cilDevice, &a);

    // The macroblock dump of the debug option.
    if (cil->options.QxGDW_VIDEO_DXVADump & 2) {
        char name[64];
        std::snprintf(name, sizeof name, "c:\\qxdxvaDump\\mb_%04u.bin", unsigned(d->head.pictureCounter));
        if (__CilFile *file = osOpenFile(name, kOsFileCreate, 0)) {
            void *cpu = nullptr;
            VideoBuffer *mb = Buf(d, kH264MbPropertyBuffers);
            LockVideoBuffer(mb, &cpu, job, 0);
            // If the lock yields no pointer, the file is still created and closed but stays empty.
            // The length is 1024 bytes a macroblock, held to the buffer's size, so 8160
            // macroblocks write at most 8355840 bytes.
            if (cpu)
                osWriteFile(file, 0, std::min(g.W * g.H * 1024, mb->size), cpu);
            osCloseFile(file);
            if (cpu)
                UnlockVideoBuffer(job, mb);
        }
    }
    return S_OK;
}
