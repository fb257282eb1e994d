// The VC-1 work buffers: the two allocators with their size table, the
// buffers filled once (macroblock address table, programs, code tables,
// state block) and their release. A buffer is made only when it does not
// exist; those sized by the picture are made again when the picture's size
// changes, so a larger picture never runs over a buffer made for a smaller.
#include <cstring>
#include <initializer_list>

#include "decode/vc1_decoder.h"
#include "hw/resource.h"
#include "mm/mm.h"
#include "surface/surface.h"

namespace
{

// Makes, fills and frees the decoder's work buffers. Both public allocators run AllocGroup, which
// reads the picture parameters, derives the size, drops the size-dependent buffers when that size
// differs from the last one, and then asks Vc1Maker for each buffer in turn. The maker leaves
// existing buffers alone and remembers the first failure, so the long list of requests needs a
// single check at its end. A failure there releases the whole set, and the remembered size is
// cleared so that the next call starts afresh.
constexpr uint32_t kVc1JobControlBytes = 512, kVc1ConstantBytes = 4096, kVc1ThreadTableBytes = 522240;
constexpr uint32_t kVc1CodeScratchBytes = 32768, kVc1BitstreamBytes = 0x180000;
constexpr uint32_t kVc1IndexABytes = 960, kVc1SlotBytes = 960;
constexpr uint32_t kVc1HwVldContextBytes = 0x602000, kVc1VldContextBytes = 1024, kVc1StateBlockBytes = 64;

uint32_t Round(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// How a buffer is filled when made.
enum class Fill { None, AddressTable, Programs, CodeTables, StateBlock, Zero, Engine };

// Carries the first failure through a run of Make calls: after one fails, the later ones return
// false without allocating.
struct Vc1Maker {
    Vc1Decoder *d;
    bool hardware;
    Vc1Size size;
    HRESULT failure = S_OK;

    bool Make(VideoBuffer *b, uint32_t bytes, Fill fill = Fill::None)
    {
        // An existing buffer is kept as it is, contents included; its size is not compared and its
        // fill is not repeated. That is why size-dependent buffers must be released before their
        // size changes.
        if (FAILED(failure) || b->handle)
            return SUCCEEDED(failure);
        VideoJob *job = &d->head.job;
        HRESULT hr = AllocVideoBuffer(b, job, bytes);
        // This fill is handed to FillVideoBuffer; the other fills lock the buffer and write it
        // through the CPU.
        if (SUCCEEDED(hr) && fill == Fill::Engine)
            hr = FillVideoBuffer(d->head.cilDevice, b);
        else if (SUCCEEDED(hr) && fill != Fill::None) {
            void *cpu = nullptr;
            LockVideoBuffer(b, &cpu, job, 1);
            if (!cpu) {
                hr = E_FAIL;
            } else {
                Write(static_cast<uint8_t *>(cpu), bytes, fill);
                UnlockVideoBuffer(job, b);
            }
        }
        if (FAILED(hr)) {
            // The allocation may have freed the job's reference list.
            if (b->handle)
                FreeVideoBuffer(b, job);
            // A cleared record has no handle, so a later call tries this buffer again.
            std::memset(b, 0, sizeof *b);
            failure = hr;
        }
        return SUCCEEDED(failure);
    }

    void Write(uint8_t *cpu, uint32_t bytes, Fill fill) const
    {
        // The whole buffer is cleared first, which is all that Fill::Zero needs, and it leaves
        // zeros behind tables shorter than their buffer.
        std::memset(cpu, 0, bytes);
        switch (fill) {
        case Fill::AddressTable: {
            // Eight bytes per macroblock in raster order, the luma word and then the chroma word.
            // Macroblock n therefore sits at byte 8 * n, well inside the 32 bytes per macroblock
            // that AllocGroup reserves.
            uint32_t at = 0;
            for (uint32_t y = 0; y < size.height; y += 16)
                for (uint32_t x = 0; x < size.width; x += 16) {
                    const uint32_t words[2] = {vc1LumaAddressWord(x, y, size.width),
                                               vc1ChromaAddressWord(x, y, size.width)};
                    std::memcpy(cpu + at, words, sizeof words);
                    at += 8;
                }
            break;
        }
        case Fill::Programs:
            vc1FillPrograms(d, cpu, hardware);
            break;
        case Fill::CodeTables:
            vc1FillCodeTables(cpu, hardware);
            break;
        case Fill::StateBlock: {
            const uint32_t words[7] = {0, 0, 1, 0, 255, 255, 255};
            std::memcpy(cpu, words, sizeof words);
            break;
        }
        default:
            break;
        }
    }
};

// The buffers whose size follows the picture's.
void ReleaseSizedBuffers(Vc1Decoder *d)
{
    Vc1WorkBuffers &w = d->work;
    // A buffer whose size depends on the macroblock count or the width belongs here or in the
    // loops below; otherwise Make would keep the old one after a change of size.
    VideoBuffer *sized[] = {&w.threadTable, &w.mbInfo,         &w.mvStore, &w.residualCopy,
                            &w.pictureScratch, &w.mbAddressTable, &w.mbScratch};
    for (VideoBuffer *b : sized)
        if (b->handle) {
            FreeVideoBuffer(b, &d->head.job);
            std::memset(b, 0, sizeof *b);
        }
    for (uint32_t s = 0; s < kVc1RingSlots; s++)
        for (VideoBuffer *b : {&w.mbProperty[s], &w.residualData[s]})
            if (b->handle) {
                FreeVideoBuffer(b, &d->head.job);
                std::memset(b, 0, sizeof *b);
            }
    for (VideoBuffer &b : d->hw.indexD)
        if (b.handle) {
            FreeVideoBuffer(&b, &d->head.job);
            std::memset(&b, 0, sizeof b);
        }
}

void ReleaseJobBuffers(Vc1Decoder *d)
{
    // Room for both buffer structures together; vc1WorkBufferList leaves out whatever does not
    // fit, and such a buffer would not be released here.
    VideoBuffer *all[64];
    const uint32_t n = vc1WorkBufferList(d, all, 64);
    for (uint32_t i = 0; i < n; i++)
        if (all[i]->handle) {
            cilDestroyAllocation(all[i], d->head.cilDevice);
            std::memset(all[i], 0, sizeof *all[i]);
        }
    // No picture has size 0 x 0, so the next AllocGroup takes this as a change and records its
    // size again.
    d->workWidth = d->workHeight = 0;
}

// Runs before a picture's jobs and is cheap when nothing changed, since each Make then returns at
// once. Without usable picture parameters it fails before touching any buffer.
HRESULT AllocGroup(Vc1Decoder *d, bool hardware)
{
    DXVA_PictureParameters p;
    if (!vc1PictureParameters(d, &p))
        return E_INVALIDARG;
    Vc1Maker m{d, hardware, vc1WorkSize(d, p, hardware)};
    // The releases and allocations below are given this job, so its device and buffer type are set
    // first.
    d->head.job.device = d->head.cilDevice;
    d->head.job.bufferType = kVc1JobBufferType;
    if (!d->head.cilDevice->videoKernelTable)
        return E_FAIL;
    if (m.size.width != d->workWidth || m.size.height != d->workHeight) {
        ReleaseSizedBuffers(d);
        d->workWidth = m.size.width;
        d->workHeight = m.size.height;
    }
    const bool vld = d->head.mode == kVc1ModeVld;
    const uint32_t mbs = m.size.mbs;
    Vc1WorkBuffers &w = d->work;
    // The hardware path's reconstruction reads descriptors from 24 on.
    m.Make(&w.jobControl, hardware && vld ? 2 * kVc1JobControlBytes : kVc1JobControlBytes);
    m.Make(&w.constantsA, kVc1ConstantBytes);
    if (vld) {
        m.Make(&w.constantsB, kVc1ConstantBytes);
        // Equals mbw * 192 + 128 rounded up to 256: 120 macroblocks give 23168 bytes, rounded to
        // 23296.
        m.Make(&w.threadTable, (m.size.mbw * 192 + 383) & ~255u);
        m.Make(&w.reconThreadTable, kVc1ThreadTableBytes);
        if (!hardware)
            m.Make(&w.codeTableScratch, kVc1CodeScratchBytes);
    } else {
        m.Make(&w.threadTable, kVc1ThreadTableBytes);
    }
    m.Make(&w.mbInfo, Round(mbs * 64, 256));
    if (vld) {
        for (uint32_t i = 0; i < kVc1Indices; i++) {
            if (!hardware)
                m.Make(&w.bitstream[i], kVc1BitstreamBytes);
            m.Make(&w.indexA[i], kVc1IndexABytes);
            m.Make(&w.indexB[i], hardware ? 2048 : 1024);
            if (hardware) {
                m.Make(&d->hw.indexC[i], kVc1IndexABytes);
                // The count is rounded up to a multiple of 8 before the 28 bytes each: 8160
                // macroblocks give 228480 + 288 = 228768 bytes.
                m.Make(&d->hw.indexD[i], (mbs + 7) / 8 * 8 * 28 + 288);
            }
        }
        for (uint32_t s = 0; s < kVc1RingSlots; s++) {
            if (hardware)
                m.Make(&d->hw.slot960[s], kVc1SlotBytes);
            m.Make(&w.mbProperty[s], (hardware ? mbs + 4 : mbs) * 128);
            if (hardware)
                m.Make(&w.residualData[s], mbs * 1536, Fill::Zero);
            else
                m.Make(&w.residualData[s], Round(mbs * 768, 4096), Fill::Engine);
        }
        m.Make(&w.mvStore, Round(mbs * 128, 256));
        m.Make(&w.codeTables, hardware ? kVc1HwCodeTableBytes : kVc1CodeTableBytes, Fill::CodeTables);
    } else if (!hardware && d->residualCopyFlag) {
        m.Make(&w.residualCopy, mbs * 384);
    }
    // The engine keeps whole macroblocks there: six bytes a pixel of the
    // 16-rounded picture.
    m.Make(&w.pictureScratch, vld && !hardware ? 1024 : Round(m.size.mbw * 16 * ((m.size.height + 15) / 16) * 16 * 6, 256));
    m.Make(&w.mbAddressTable, Round(mbs * 32, 256), Fill::AddressTable);
    m.Make(&w.program, vc1ProgramOffset(d, 0), Fill::Programs);
    m.Make(&w.mbScratch, Round(mbs * 32, 256));
    if (hardware)
        m.Make(&w.vldContext, kVc1HwVldContextBytes);
    else if (vld)
        m.Make(&w.vldContext, kVc1VldContextBytes);
    if (hardware)
        m.Make(&d->hw.stateBlock, kVc1StateBlockBytes, Fill::StateBlock);
    // The only check of the requests above. It also releases buffers that earlier pictures had
    // made.
    if (FAILED(m.failure)) {
        // The intermediate pair is the render target's, not the picture's:
        // it stays for the next picture.
        ReleaseJobBuffers(d);
        return m.failure;
    }
    return S_OK;
}

} // namespace

// Byte offset of pixel (x, y) in a luma plane of 128 x 128 tiles of 16384 bytes. Bits of x and y
// are interleaved below bit 14 and the tile number sits above. For (144, 16) at width 1920, W is
// 15, the tile is 1 and the inner offset 768, so the result is 17152.
uint32_t vc1LumaAddressWord(uint32_t x, uint32_t y, uint32_t width)
{
    const uint32_t W = (width + 127) / 128;
    const uint32_t a = (y & 0x20) | (x & 0x40) | ((y & 0x40) << 1);
    const uint32_t b = (a << 1) | (y & 0x10) | (x & 0x20);
    const uint32_t c = (b << 1) | (x & 0x18);
    return (c << 4) | (((x >> 7) + (y >> 7) * W) << 14);
}

// Takes luma coordinates but gives an offset from the start of the chroma plane. A chroma tile
// spans 256 x 128 luma pixels, so the tile column is x / 256. For (272, 16) at width 1920, Wc is
// 8, the tile is 1 and the inner offset 384, so the result is 16768.
uint32_t vc1ChromaAddressWord(uint32_t x, uint32_t y, uint32_t width)
{
    const uint32_t Wc = (width / 2 + 127) / 128;
    const uint32_t a = (x & 0x80) | (y & 0x40);
    const uint32_t b = (a << 1) | (y & 0x20) | (x & 0x40);
    const uint32_t c = (b << 1) | (y & 0x10) | (x & 0x20);
    const uint32_t e = (c << 1) | (x & 0x10);
    return (e << 3) | (((x >> 8) + (y >> 7) * Wc) << 14);
}

// The parameters hold the size minus one, in macroblocks or in pixels by mode. A width field of
// 119 in macroblocks and one of 1919 in pixels both give 1920. With a height of 1080 pixels, mbw
// is 120 and mbs 120 * 68 = 8160.
Vc1Size vc1WorkSize(const Vc1Decoder *d, const DXVA_PictureParameters &p, bool hardware)
{
    const uint32_t mode = d->head.mode;
    bool macroblocks;
    if (hardware)
        macroblocks = mode == kVc1ModeWmvB || mode == kVc1ModeWmvC;
    else if (mode == kVc1ModeVld)
        macroblocks = !(p.bBidirectionalAveragingMode & 8);
    else
        // Modes 7-10 by the rule their jobs read the picture size with.
        macroblocks = mode == kVc1ModeWmvB || mode == kVc1ModeWmvC;
    Vc1Size s = {};
    s.width = (uint32_t(p.wPicWidthInMBminus1) + 1) * (macroblocks ? 16 : 1);
    s.height = (uint32_t(p.wPicHeightInMBminus1) + 1) * (macroblocks ? 16 : 1);
    s.mbw = (s.width + 15) / 16;
    s.mbs = s.mbw * ((s.height + 15) / 16);
    return s;
}

HRESULT vc1AllocWorkBuffers(Vc1Decoder *d)
{
    return AllocGroup(d, false);
}

HRESULT vc1AllocHwVldBuffers(Vc1Decoder *d)
{
    return AllocGroup(d, true);
}

uint32_t vc1WorkBufferList(Vc1Decoder *d, VideoBuffer **out, uint32_t room)
{
    uint32_t n = 0;
    auto add = [&](VideoBuffer *b, uint32_t count) {
        for (uint32_t i = 0; i < count; i++)
            if (n < room)
                out[n++] = b + i;
    };
    // Both structures are walked as plain arrays of VideoBuffer, so they may hold nothing else,
    // and jobControl and indexC must stay their first members.
    static_assert(sizeof(Vc1WorkBuffers) % sizeof(VideoBuffer) == 0 &&
                  sizeof(Vc1HwBuffers) % sizeof(VideoBuffer) == 0);
    add(&d->work.jobControl, sizeof(Vc1WorkBuffers) / sizeof(VideoBuffer));
    add(&d->hw.indexC[0], sizeof(Vc1HwBuffers) / sizeof(VideoBuffer));
    return n;
}

// The full release: unlike a failed allocation, it also gives up the intermediate surface pair.
void vc1ReleaseWorkBuffers(Vc1Decoder *d)
{
    if (d->adjustPair) {
        resDestroy(d->head.cilDevice, d->adjustPair);
        osFreeMem(d->adjustPair);
        d->adjustPair = nullptr;
    }
    ReleaseJobBuffers(d);
}
