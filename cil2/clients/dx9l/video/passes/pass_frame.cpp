// The frame every video-engine pass is written in: the device's pass
// buffers with their offset tables and kernels, the locks and references of
// one pass, its launch on unit 3, and the whole-surface copy.
#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "upload/upload.h"
#include "video/job/kernel_requests.h"
#include "video/passes/video_passes.h"

namespace
{

// Kind given to the references of surface descriptors; the address words in the constants use
// kVideoReferenceKind instead.
constexpr uint32_t kReferencesKindSurface = 26;
constexpr uint32_t kPassChip12 = 12;

// Rounds up to a multiple of 16: 720 stays 720 and 722 becomes 736.
uint32_t PassAlign16(uint32_t v)
{
    return (v + 15) & ~15u;
}

// Division rounded up, for a d other than zero: 720 pixels in 64-pixel tiles make 12.
uint32_t PassCeil(uint32_t v, uint32_t d)
{
    return (v + d - 1) / d;
}

// Allocates a buffer and fills it through a lock when it has none yet.
template <typename Fill>
HRESULT MakePassBufferFilled(VideoProcessDevice *d, VideoBuffer *b, uint32_t size, Fill fill)
{
    // A handle means the contents are already in place, so the fill runs once per allocation. A
    // buffer whose contents depend on the frame size must be freed before it can be filled anew.
    if (b->handle)
        return S_OK;
    const HRESULT hr = AllocVideoBuffer(b, &d->job, size);
    if (FAILED(hr))
        return hr;
    void *cpu = nullptr;
    LockVideoBuffer(b, &cpu, &d->job, 0);
    if (cpu) {
        fill(static_cast<uint8_t *>(cpu));
        UnlockVideoBuffer(&d->job, b);
    }
    return S_OK;
}

HRESULT MakePassBuffer(VideoProcessDevice *d, VideoBuffer *b, uint32_t size)
{
    // An existing buffer is kept whatever its size, so a caller that needs another size has to
    // free it first.
    return b->handle ? S_OK : AllocVideoBuffer(b, &d->job, size);
}

void PutPassWord(uint8_t *at, uint32_t value)
{
    // A copy of bytes puts no alignment demand on the address.
    std::memcpy(at, &value, 4);
}

} // namespace

// Turns a kernel number into an index into the device's buffers. The result 0 stands for a kernel
// that is not in the list, and EndVideoPass then abandons the pass.
uint32_t PassKernelBuffer(uint32_t kernel)
{
    for (uint32_t i = 0; i < kPassKernelBuffers; ++i)
        if (kPassKernelOf[i] == kernel)
            return kPassFirstKernelBuffer + i;
    return 0;
}

// The record buffer is sized for the largest pass of a frame. 720x576 gives 1,620 macroblocks,
// 360, 252, 36 and 192, so 1,620; a 16x16 frame gives 192 from the fixed last entry, which is the
// least this returns.
uint32_t VideoPassMaxRecords(uint32_t width, uint32_t height)
{
    const uint32_t w = PassAlign16(width), h = PassAlign16(height);
    const uint32_t macroblocks = (w / 16) * (h / 16), columns = PassCeil(w, 8);
    // One per macroblock (layout conversions, enhancement, a deinterlacing
    // stage), four per 8-pixel column (luma and chroma halves), one per
    // 8-row strip and two per column, one per 16-row strip, and 24 groups
    // of four quadrants in two series at most.
    const uint32_t counts[] = {macroblocks, 4 * columns, h / 8 + 2 * columns, h / 16, 2 * 4 * 24};
    uint32_t most = 0;
    for (uint32_t c : counts)
        most = c > most ? c : most;
    return most;
}

// Rounding up to 256 bytes can leave room for a few more records than the maximum; BeginVideoPass
// takes the capacity from the buffer's size for that reason.
uint32_t PassThreadBytes(uint32_t width, uint32_t height)
{
    const uint32_t records = VideoPassMaxRecords(width, height);
    return (records * kPassRecordBytes + 255) & ~255u;
}

// Sixteen bytes per macroblock are four offsets, one for each 8x8 block. Both sides must already
// be multiples of 16, since the divisions drop a remainder. 720x576 needs 25,920 bytes and gets
// 26,112.
uint32_t PassBlockTableBytes(uint32_t width, uint32_t height)
{
    return ((width / 16) * (height / 16) * 16 + 255) & ~255u;
}

// The fill writes 8 bytes per macroblock and 16 more at the end, which fits in the 32 per
// macroblock reserved here even for a single one: 24 bytes of 256.
uint32_t PassMacroblockTableBytes(uint32_t width, uint32_t height)
{
    return ((width / 16) * (height / 16) * 32 + 259) & ~255u;
}

// Makes whatever buffers are still missing, so BeginVideoPass can call it for each pass at little
// cost. It stops at the first failure and keeps what it made until then; a later call carries on
// from there.
HRESULT PrepareVideoPassBuffers(VideoProcessDevice *d, uint32_t width, uint32_t height)
{
    VideoJob *job = &d->job;
    job->device = d->cilDevice;
    const uint32_t w = PassAlign16(width), h = PassAlign16(height);
    // Buffer 11 of a device that converted YV12 holds that kernel.
    if (!d->passWidth)
        FreeVideoBuffer(&d->buffers[PassKernelBuffer(2)], job);
    // The records and both offset tables depend on the aligned size. Freeing them makes the steps
    // below build them again, while a change inside the same alignment, such as 710x570 to
    // 720x576, keeps them.
    if (w != d->passWidth || h != d->passHeight) {
        d->passWidth = w;
        d->passHeight = h;
        for (uint32_t i : {kPassThreads, kPassBlockTable16, kPassMacroblockTable})
            FreeVideoBuffer(&d->buffers[i], job);
    }
    job->bufferType = kVideoBufferProcessing;
    // The sum starts again on each call and also counts buffers that are kept, so it is the total
    // of the set and not what this call allocated.
    d->jobSize = kPassConstantBytes;
    HRESULT hr = MakePassBuffer(d, &d->buffers[kPassConstants], kPassConstantBytes);
    if (FAILED(hr))
        return hr;
    d->jobSize += kPassSurfaceBytes;
    if (FAILED(hr = MakePassBuffer(d, &d->buffers[kPassSurfaces], kPassSurfaceBytes)))
        return hr;
    const uint32_t threads = PassThreadBytes(w, h);
    d->jobSize += threads;
    if (FAILED(hr = MakePassBuffer(d, &d->buffers[kPassThreads], threads)))
        return hr;
    const uint32_t blocks = PassBlockTableBytes(w, h);
    d->jobSize += blocks;
    // One word per 8x8 block, row by row. At a width of 720 a row has 90 entries, so the block at
    // (8, 16) is entry 2 * 90 + 1 = 181.
    hr = MakePassBufferFilled(d, &d->buffers[kPassBlockTable16], blocks, [w, h](uint8_t *cpu) {
        uint32_t n = 0;
        for (uint32_t y = 0; y < h; y += 8)
            for (uint32_t x = 0; x < w; x += 8)
                PutPassWord(cpu + 4 * n++, TileL16(x, y, w));
    });
    if (FAILED(hr))
        return hr;
    const uint32_t macroblocks = PassMacroblockTableBytes(w, h);
    d->jobSize += macroblocks;
    // Pairs of a luma and a chroma offset, column by column, unlike the block table. In a frame
    // 576 high a column has 36 pairs, so the macroblock at (16, 192) is pair 36 + 12 = 48.
    hr = MakePassBufferFilled(d, &d->buffers[kPassMacroblockTable], macroblocks, [w, h](uint8_t *cpu) {
        uint32_t n = 0, chroma = 0;
        for (uint32_t x = 0; x < w; x += 16)
            for (uint32_t y = 0; y < h; y += 16) {
                chroma = TileUV(x / 2, y / 2, w / 2);
                PutPassWord(cpu + 4 * n++, TileL8(x, y, w));
                PutPassWord(cpu + 4 * n++, chroma);
            }
        // The last chroma offset is repeated four times, so a read just past the final pair still
        // finds a valid offset.
        for (uint32_t i = 0; i < 4; ++i)
            PutPassWord(cpu + 4 * n++, chroma);
    });
    if (FAILED(hr))
        return hr;
    // Without a kernel table the buffers alone count as success; BeginVideoPass tests for the
    // table itself.
    const VideoKernelTable *table = d->cilDevice ? d->cilDevice->videoKernelTable : nullptr;
    if (!table)
        return S_OK;
    for (uint32_t i = 0; i < kPassKernelBuffers; ++i) {
        const uint32_t k = kPassKernelOf[i];
        const uint32_t length = table->length[k];
        d->jobSize += length;
        // A kernel the table lacks leaves its buffer without a handle, and only the passes that
        // need it are abandoned at their end.
        if (!length || !table->code[k])
            continue;
        hr = MakePassBufferFilled(d, &d->buffers[kPassFirstKernelBuffer + i], length,
                        [table, k, length](uint8_t *cpu) { std::memcpy(cpu, table->code[k], length); });
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Copies through the command stream from one allocation to another. The size is the smaller of
// what the two hold from their sub-resource's start, so neither is overrun.
HRESULT CopyVideoSubresource(VideoProcessDevice *d, CilResource *source, uint32_t s, CilResource *target, uint32_t t)
{
    uint32_t from = 0, to = 0;
    VideoBuffer *src = SubresourceAllocation(source, s, &from), *dst = SubresourceAllocation(target, t, &to);
    __CilDevice *cil = d->cilDevice;
    if (!src || !dst || !cil || !cil->cm)
        return E_INVALIDARG;
    // The whole frame as its allocation holds it (a tiled video frame
    // spans more than the common layer's plane), never past the target's.
    const uint64_t bytes = SubresourceBytes(source, s) < SubresourceBytes(target, t) ? SubresourceBytes(source, s)
                                                                                    : SubresourceBytes(target, t);
    // Space is reserved for the dword count UploadInlineDwords gives; the commit below takes only
    // as many as the upload really wrote, measured by how far the write pointer moved.
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = UploadInlineDwords(uint32_t(bytes));
    space.writePointer = &start;
    if (FAILED(cmGetSpace(cil->cm, &space)) || !start)
        return E_FAIL;
    CilUploadRequest copy = {};
    copy.destination = dst;
    copy.destinationOffset = to;
    copy.source = src;
    copy.sourceOffset = from;
    copy.size = uint32_t(bytes);
    copy.flags &= ~0x1FFu;
    uint32_t *at = start;
    cilUploadInline(cil, &at, &copy);
    cmCommit(cil->cm, 0, uint32_t(at - start));
    // The copy is flushed to the GPUs here, so the caller need not submit it.
    cilFlushAllGpus(cil);
    return S_OK;
}

// ---- Geometry -------------------------------------------------------------------------------

VideoBuffer *SubresourceAllocation(CilResource *surface, uint32_t index, uint32_t *offset)
{
    *offset = 0;
    // A null result means there is no memory to address, and the offset is then 0. Callers test
    // the pointer, because 0 is also a valid offset.
    if (!surface || index >= surface->subresourceCount || !surface->subresources)
        return nullptr;
    const CilSubresource &sub = surface->subresources[index];
    // Every frame of a decode-target array has an allocation of its own.
    const uint32_t record = surface->usage & kResUsageDecodeTarget
                                ? index
                                : (sub.stateWord & kSubStateAllocMask) >> kSubStateAllocShift;
    // The record number can come from the state word, so it is checked against the array before
    // use.
    if (record >= surface->allocRecordCount || !surface->allocRecords[record].handle)
        return nullptr;
    *offset = sub.slices ? sub.slices[0].offset : 0;
    // The pointer leads into the surface's own record array; the surface keeps ownership.
    return &surface->allocRecords[record];
}

// Counts from the sub-resource's start to the end of its allocation, including whatever else lies
// behind it there. The comparison comes before the subtraction so that an offset past the end
// gives 0 and does not wrap.
uint64_t SubresourceBytes(CilResource *surface, uint32_t index)
{
    uint32_t offset = 0;
    const VideoBuffer *b = SubresourceAllocation(surface, index, &offset);
    return b && b->size > offset ? b->size - offset : 0;
}

// A 576-line frame has 288 chroma rows, which take 5 rows of tiles; the last one is only partly
// used but counted whole.
uint64_t TiledNv12Bytes(uint32_t width, uint32_t height)
{
    // The chroma plane's rows of tiles: 64 chroma rows each.
    const uint64_t chromaRows = (uint64_t(height) / 2 + 63) / 64;
    return uint64_t(LumaSize(width, height)) + chromaRows * ChromaRowStep(width);
}

uint64_t TiledL16Bytes(uint32_t width, uint32_t height)
{
    return (uint64_t(height) + 63) / 64 * LumaRowStep(width);
}

// Whole tiles of 64x64 pixels in both directions: 720x576 takes 9 rows of 12 tiles, 108 in all.
uint64_t TiledL32Bytes(uint32_t width, uint32_t height)
{
    return (uint64_t(height) + 63) / 64 * PassCeil(width, 64) * uint64_t(videotile::kTileBytes);
}

// ---- One pass --------------------------------------------------------------------------------

HRESULT BeginVideoPass(VideoPass *pass, VideoProcessDevice *d, uint32_t width, uint32_t height, bool surfaces,
                       uint32_t records)
{
    *pass = {};
    // Set before anything can fail, because AbandonVideoPass reaches the job through it.
    pass->device = d;
    VideoJob *job = &d->job;
    job->device = d->cilDevice;
    if (!job->references && SUCCEEDED(EnsureVideoJobReferences(job)))
        job->referenceCount = 0;
    PrepareVideoPassBuffers(d, width, height);
    if (!job->references || !d->cilDevice || !d->cilDevice->videoKernelTable)
        return E_FAIL;
    VideoBuffer *threads = &d->buffers[kPassThreads];
    if (!threads->handle)
        return E_FAIL;
    // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK before it writes. Nothing is
    // locked yet at this point. The product is taken in 64 bits so that a huge count cannot wrap
    // into range.
    if (uint64_t(records) * kPassRecordBytes > threads->size)
        return S_FALSE;
    void *cpu = nullptr;
    LockVideoBuffer(&d->buffers[kPassConstants], &cpu, job, 1);
    pass->constants = static_cast<uint32_t *>(cpu);
    if (surfaces) {
        // Cleared before each lock, so a lock that maps nothing cannot leave the previous buffer's
        // address behind.
        cpu = nullptr;
        LockVideoBuffer(&d->buffers[kPassSurfaces], &cpu, job, 1);
        pass->surfaces = static_cast<uint8_t *>(cpu);
    }
    cpu = nullptr;
    LockVideoBuffer(threads, &cpu, job, 1);
    pass->threads = static_cast<uint32_t *>(cpu);
    pass->capacity = threads->size / kPassRecordBytes;
    // Some locks may have succeeded; AbandonVideoPass releases just those whose pointer is set.
    if (!pass->constants || !pass->threads || (surfaces && !pass->surfaces)) {
        AbandonVideoPass(pass);
        return E_FAIL;
    }
    return S_OK;
}

// A dword past the constant buffer is dropped silently, which lets PassWords run over the end
// without harm.
void PassWord(VideoPass *pass, uint32_t dword, uint32_t value)
{
    if (dword < kPassConstantBytes / 4)
        pass->constants[dword] = value;
}

void PassWords(VideoPass *pass, uint32_t dword, uint32_t count, uint32_t value)
{
    for (uint32_t i = 0; i < count; ++i)
        PassWord(pass, dword + i, value);
}

// Writes the offset and registers a reference to the same dword, so the job can later turn it into
// an address. A surface without an allocation leaves 0 and no reference.
void PassAddress(VideoPass *pass, uint32_t dword, CilResource *surface, uint32_t index, uint32_t offset)
{
    uint32_t start = 0;
    VideoBuffer *target = SubresourceAllocation(surface, index, &start);
    if (!target || dword >= kPassConstantBytes / 4) {
        PassWord(pass, dword, 0);
        return;
    }
    VideoProcessDevice *d = pass->device;
    AddVideoJobReference(&d->job, target, start + offset, kVideoReferenceKind, &d->buffers[kPassConstants],
                         4 * dword, &pass->constants[dword]);
    pass->constants[dword] = start + offset;
}

// As PassAddress, but for one of the device's own buffers. The caller must pass a buffer that
// exists and a dword inside the constants, as neither is checked here.
void PassBufferAddress(VideoPass *pass, uint32_t dword, uint32_t buffer, uint32_t offset)
{
    VideoProcessDevice *d = pass->device;
    AddVideoJobReference(&d->job, &d->buffers[buffer], offset, kVideoReferenceKind, &d->buffers[kPassConstants],
                         4 * dword, &pass->constants[dword]);
    pass->constants[dword] = offset;
}

// Hands out the next 16-dword record, cleared, so a pass sets only the words it needs. Once the
// buffer is full the caller gets the scratch record: its writes land nowhere and the launch does
// not count it.
uint32_t *PassRecord(VideoPass *pass)
{
    if (pass->records >= pass->capacity) {
        std::memset(pass->scratch, 0, sizeof pass->scratch);
        return pass->scratch;
    }
    uint32_t *r = pass->threads + 16 * pass->records++;
    std::memset(r, 0, kPassRecordBytes);
    return r;
}

// Writes only to the template; addresses come later in PassCommitDescriptors. For 720x576 the luma
// size word is 576 and 180, four pixels to an element, and the chroma one 288 and 360. The chroma
// word 0 also carries the luma plane's size in units of 16 KB.
void PassDescriptor(VideoPass *, uint8_t *templ, uint32_t entry, CilResource *, uint32_t, bool chroma,
                    uint32_t width, uint32_t height)
{
    if (entry >= 6)
        return;
    uint32_t words[4] = {};
    if (chroma) {
        words[0] = 0x07400000u | (LumaSize(width, height) >> 14);
        words[1] = (height / 2) << 16 | (width / 2);
    } else {
        words[0] = 0x07200000u;
        words[1] = height << 16 | (width / 4);
    }
    std::memcpy(templ + 16 * entry, words, sizeof words);
}

// Needs a pass begun with surfaces, since it writes into that lock. All six 16-byte entries are
// copied, but an entry without a surface gets no reference.
void PassCommitDescriptors(VideoPass *pass, const uint8_t *templ, CilResource *const *surfaces,
                           const uint32_t *indexes)
{
    VideoProcessDevice *d = pass->device;
    std::memcpy(pass->surfaces, templ, 96);
    for (uint32_t e = 0; e < 6; ++e) {
        uint32_t start = 0;
        VideoBuffer *target = surfaces[e] ? SubresourceAllocation(surfaces[e], indexes[e], &start) : nullptr;
        if (!target)
            continue;
        // A chroma plane's descriptor addresses the plane itself.
        uint32_t word0 = 0;
        std::memcpy(&word0, templ + 16 * e, 4);
        // Reverses the packing of PassDescriptor: a low field of 30 becomes 30 * 16,384 = 491,520
        // bytes, the start of the chroma plane.
        const uint32_t plane = (word0 & 0xFFF00000u) == 0x07400000u ? (word0 & 0xFFFFF) << 14 : 0;
        AddVideoJobReference(&d->job, target, start + plane, kReferencesKindSurface, &d->buffers[kPassSurfaces],
                             16 * e, pass->surfaces + 16 * e);
    }
}

// Also takes back the job's references, which would otherwise go into the next pass. The pointers
// are cleared so that a second call unlocks nothing.
void AbandonVideoPass(VideoPass *pass)
{
    VideoProcessDevice *d = pass->device;
    if (pass->surfaces)
        UnlockVideoBuffer(&d->job, &d->buffers[kPassSurfaces]);
    if (pass->constants)
        UnlockVideoBuffer(&d->job, &d->buffers[kPassConstants]);
    if (pass->threads)
        UnlockVideoBuffer(&d->job, &d->buffers[kPassThreads]);
    pass->surfaces = nullptr;
    pass->constants = nullptr;
    pass->threads = nullptr;
    d->job.referenceCount = 0;
}

void EndVideoPass(VideoPass *pass, const PassLaunch &launch)
{
    VideoProcessDevice *d = pass->device;
    VideoJob *job = &d->job;
    const uint32_t records = pass->records;
    // An explicit buffer index wins over the kernel number; 0 means look it up.
    const uint32_t buffer = launch.kernelBufferIndex ? launch.kernelBufferIndex : PassKernelBuffer(launch.kernel);
    if (!records || !buffer || !d->buffers[buffer].handle) {
        AbandonVideoPass(pass);
        return;
    }
    // The references hold addresses inside the mapped constants and descriptors, so they are
    // resolved before the unlocks take those mappings away.
    ResolveVideoJobReferences(job);
    UnlockVideoBuffer(job, &d->buffers[kPassSurfaces]);
    UnlockVideoBuffer(job, &d->buffers[kPassConstants]);
    UnlockVideoBuffer(job, &d->buffers[kPassThreads]);
    pass->surfaces = nullptr;
    pass->constants = nullptr;
    pass->threads = nullptr;

    const uint32_t chip = cilDeviceChipCode(d->cilDevice);
    VideoBlitArgs a = {};
    // Bit 3 selects unit 3, which is why all per-unit arrays below are filled at index 3.
    a.unitMask = 8;
    a.slotMask[3] = launch.slotMask ? launch.slotMask : chip == kPassChip12 ? 1855 : 783;
    a.job = job;
    // The value to wait for is the number of records launched, the same as the thread count.
    a.waitValue[0] = records;
    a.waitRegister[0] = launch.waitRegister;
    a.constCount[3] = kPassConstantBytes / 16;
    a.threadCount[3] = records;
    a.surfaceCount[3] = launch.descriptors;
    a.unitControl[3] = chip == kPassChip12 ? launch.control.chip12
                       : chip == kCilChip13 ? launch.control.chip13
                                            : launch.control.other;
    a.constBuffer[3] = &d->buffers[kPassConstants];
    a.threadBuffer[3] = &d->buffers[kPassThreads];
    a.surfaceBuffer[3] = &d->buffers[kPassSurfaces];
    a.programBuffer[3] = &d->buffers[buffer];
    // A blit that could not be built leaves its references in the job; they are dropped so the
    // next pass starts without them.
    if (FAILED(BuildVideoBlit(d->cilDevice, &a)))
        job->referenceCount = 0;
}
