// The MPEG-2 codec object: creation with the quantiser matrices of mode 3,
// the execute step per mode, destruction of its job buffers; and what the
// MPEG-2 and MPEG-4 builders share (the picture parameters and geometry,
// the target's surfaces and status entries, the job buffers and the
// surface descriptors).
#include <cstring>
#include <initializer_list>

#include "d3dumddi_dxva.h"
#include "decode/mpeg2.h"
#include "hw/resource.h"

namespace
{

constexpr uint32_t kMpeg2ModeMoComp = 1, kMpeg2ModeIdct = 2, kMpeg2ModeVld = 3;
constexpr uint32_t kLumaDescriptor = 0x17200000, kChromaDescriptor = 0x17400000, kDescriptorWord2 = 0x4000;
constexpr uint32_t kSurfaceKind = 26;

// Rounds up to a multiple of 128: 720 becomes 768, and 768 stays 768.
uint32_t RoundUp128(uint32_t v)
{
    return (v + 127) & ~127u;
}

} // namespace

// Needs a buffer seen in this frame, a CPU address and at least one whole structure. The caller
// gets a private copy, so what it checks and what it uses afterwards are the same values.
HRESULT ReadPictureParameters(const DecodeDevice *device, DXVA_PictureParameters *out)
{
    const DecodeBufferSlot &s = device->buffers[kSlotPicParams];
    if (!device->picParamsSeen || !s.cpuBase || s.dataSize < sizeof(DXVA_PictureParameters))
        return E_INVALIDARG;
    std::memcpy(out, s.cpuBase + s.dataOffset, sizeof *out);
    return S_OK;
}

uint32_t TargetSurfaceCount(const DecodeDevice *device)
{
    if (!device->target || !device->target->allocRecords)
        return 0;
    // The target points at the record member inside an HwResource, so stepping back by that
    // member's offset reaches the enclosing object and its surface count.
    const auto *resource = reinterpret_cast<const HwResource *>(
        reinterpret_cast<const uint8_t *>(device->target) - offsetof(HwResource, record));
    // The smallest of the three counts wins, so an index below the result is valid for the
    // surfaces, the subresources and the allocation records alike.
    uint32_t n = resource->surfaceCount;
    if (n > device->target->subresourceCount)
        n = device->target->subresourceCount;
    if (n > device->target->allocRecordCount)
        n = device->target->allocRecordCount;
    return n;
}

// Entries lie kResVideoBlockBytes apart in the target's video block. Null covers no target, no
// block and an index out of range, so callers may pass an unchecked picture index.
DecodeStatusEntry *TargetStatus(const DecodeDevice *device, uint32_t index)
{
    CilResource *t = device->target;
    if (!t || !t->videoBlock || index >= t->subresourceCount)
        return nullptr;
    return reinterpret_cast<DecodeStatusEntry *>(t->videoBlock + uint64_t(index) * kResVideoBlockBytes);
}

// Meant to be returned directly by a caller that gives up. An index without a status entry still
// gives E_INVALIDARG; only the mark is skipped.
HRESULT RefusePicture(const DecodeDevice *device, uint32_t index)
{
    if (DecodeStatusEntry *e = TargetStatus(device, index))
        e->flags |= kDecodeStatusNotDecoded;
    return E_INVALIDARG;
}

// Checks nothing: the target must exist and the index be below TargetSurfaceCount, which
// PictureGeometryOf establishes for the decoded and both reference surfaces.
VideoBuffer *TargetSurface(const DecodeDevice *device, uint32_t index)
{
    return &device->target->allocRecords[index];
}

bool DecodeChipRunsPasses(const DecodeDevice *device)
{
    const uint32_t chip = cilDeviceChipCode(device->cilDevice);
    return chip == kCilChip13 || chip == kCilChip14 || chip == kCilChip16;
}

// A 720 x 576 field picture has 45 columns and 18 rows; its height is 18 x 32 = 576, the full
// frame, and the chroma offset is 640 x 768 = 491520. The fields of g are filled before the
// checks, so they are usable only when this returns S_OK.
HRESULT PictureGeometryOf(const DecodeDevice *device, const DXVA_PictureParameters &p, PictureGeometry *g)
{
    g->columns = uint32_t(p.wPicWidthInMBminus1) + 1;
    g->rows = uint32_t(p.wPicHeightInMBminus1) + 1;
    g->field = p.bPicStructure != 3;
    g->width = g->columns * 16;
    g->height = g->rows * (g->field ? 32 : 16);
    // Unsigned arithmetic may wrap here for absurd sizes; the limit of 256 columns and rows below
    // refuses those before the offset is used.
    g->chromaOffset = RoundUp128(g->height) * RoundUp128(g->width);
    g->decoded = p.wDecodedPictureIndex;
    // An absent reference becomes the picture itself, so the descriptors written later still name
    // an existing surface.
    g->forward = p.wForwardRefPictureIndex >= 32 ? g->decoded : p.wForwardRefPictureIndex;
    g->backward = p.wBackwardRefPictureIndex >= 32 ? g->decoded : p.wBackwardRefPictureIndex;
    // Macroblock positions travel as row x 256 + column in 16 bits.
    if (g->columns > 256 || g->rows > 256)
        return E_INVALIDARG;
    // Without a target the count is 0 and every index fails, which is why the target can be
    // dereferenced below.
    const uint32_t surfaces = TargetSurfaceCount(device);
    if (g->decoded >= surfaces || g->forward >= surfaces || g->backward >= surfaces)
        return E_INVALIDARG;
    // The engine writes the whole picture: it must fit the target's surfaces.
    const CilResource *t = device->target;
    // The target's size is rounded up to whole macroblocks: 68 rows make 1088 lines, which a
    // target 1080 lines high accepts.
    if (g->width > ((t->width + 15) & ~15u) || g->height > ((t->height + 15) & ~15u))
        return E_INVALIDARG;
    // Luma fills C bytes of 128 x 128 tiles; chroma rows of 256-byte tiles
    // 64 rows high follow it.
    const uint64_t chromaBytes = uint64_t((g->width / 2 + 127) >> 7) * ((g->height / 2 + 63) / 64) * 16384;
    // For 720 x 576 the chroma takes 3 x 5 tiles of 16384 bytes, 245760, so each surface needs
    // 737280 bytes. The sum is 64-bit and cannot wrap.
    for (uint32_t i : {g->decoded, g->forward, g->backward})
        if (!TargetSurface(device, i)->handle ||
            g->chromaOffset + chromaBytes > TargetSurface(device, i)->size)
            return E_INVALIDARG;
    return S_OK;
}

uint32_t KernelBytes(const DecodeDevice *device, uint32_t program)
{
    const VideoKernelTable *table = device->cilDevice->videoKernelTable;
    return table && program < kVideoKernelCount ? table->length[program] : 0;
}

// An existing buffer is returned as it is, whatever size or program is asked for; a caller that
// needs a larger one must call FreeJobBuffer first. A kernel takes precedence over 'zero', and
// with neither the contents are not initialised here.
HRESULT EnsureJobBuffer(DecodeDevice *device, VideoBuffer *buffer, uint32_t size, int program, bool zero)
{
    if (buffer->handle)
        return S_OK;
    VideoJob *job = &device->job;
    const VideoKernelTable *table = device->cilDevice->videoKernelTable;
    if (program >= 0 && (!table || !table->length[program]))
        return E_FAIL;
    HRESULT hr = AllocVideoBuffer(buffer, job, size);
    if (FAILED(hr))
        return hr;
    if (program >= 0 || zero) {
        void *cpu = nullptr;
        LockVideoBuffer(buffer, &cpu, job, 1);
        if (!cpu) {
            // Without this the unfilled buffer would keep its handle, and the next call would take
            // it for a ready one.
            FreeJobBuffer(device, buffer);
            return E_FAIL;
        }
        if (program >= 0)
            std::memcpy(cpu, table->code[program], table->length[program]);
        else
            std::memset(cpu, 0, size);
        UnlockVideoBuffer(job, buffer);
    }
    return S_OK;
}

void FreeJobBuffer(DecodeDevice *device, VideoBuffer *buffer)
{
    FreeVideoBuffer(buffer, &device->job);
    // Clearing the record resets the handle, which makes the next EnsureJobBuffer allocate again.
    std::memset(buffer, 0, sizeof *buffer);
}

// 'cpu' must be the mapping of 'holder' and stay mapped until the references are resolved, since
// each reference keeps a pointer to the descriptor it patches.
void WriteSurfaceDescriptors(DecodeDevice *device, VideoBuffer *holder, uint8_t *cpu,
                             const PictureGeometry &g, uint32_t w, uint32_t h)
{
    const struct {
        uint32_t surface;
        bool chroma;
    } order[6] = {{g.forward, false}, {g.backward, false}, {g.forward, true},
                  {g.backward, true}, {g.decoded, false},  {g.decoded, true}};
    for (uint32_t i = 0; i < 6; i++) {
        const bool chroma = order[i].chroma;
        VideoBuffer *surface = TargetSurface(device, order[i].surface);
        const uint32_t offset = chroma ? g.chromaOffset : 0;
        uint32_t words[4];
        // The chroma offset is a product of two multiples of 128, hence of 16384, so the shift
        // loses nothing: 491520 gives 30.
        words[0] = chroma ? kChromaDescriptor | (g.chromaOffset >> 14) : kLumaDescriptor;
        // Width sits in the low half and height in the high half. For 720 x 576 luma gets 180 and
        // 576, chroma 360 and 288.
        words[1] = chroma ? (w >> 1) | ((h >> 1) << 16) : (w >> 2) | (h << 16);
        words[2] = kDescriptorWord2;
        words[3] = 0;
        std::memcpy(cpu + 16 * i, words, sizeof words);
        AddVideoJobReference(&device->job, surface, offset, kSurfaceKind, holder, 16 * i, cpu + 16 * i);
    }
}

// ---- The MPEG-2 object ---------------------------------------------------------------

HRESULT Mpeg2DecoderCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args)
{
    // Modes other than 3 need only the shared creation. If the matrix allocation below fails, the
    // caller runs destroy, which undoes the shared part.
    const HRESULT hr = DecodeDeviceCreate(device, hw, args);
    if (FAILED(hr) || device->mode != kMpeg2ModeVld)
        return hr;
    auto *d = reinterpret_cast<Mpeg2Decoder *>(device);
    void *block = nullptr;
    if (osAllocMem(kMpeg2QmatrixBytes, kVideoJobTag, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    d->qmatrix = static_cast<uint16_t *>(block);
    return hr;
}

HRESULT Mpeg2DecoderDestroy(DecodeDevice *device)
{
    auto *d = reinterpret_cast<Mpeg2Decoder *>(device);
    osFreeMem(d->qmatrix);
    d->qmatrix = nullptr;
    // Lists every VideoBuffer of the object; a new member must be added here or its allocation
    // outlives the decoder. The shared destroy comes last because freeing the buffers still uses
    // the device's job.
    for (VideoBuffer *b :
         {&d->recon.reconConstants, &d->recon.mbRecords, &d->recon.surfaceStates, &d->recon.mbControl,
          &d->recon.reconProgram, &d->recon.residualCopy, &d->vldConstants, &d->sliceRecords, &d->vldProgram,
          &d->bitstream, &d->mbStateA, &d->mbStateB, &d->sliceState})
        FreeJobBuffer(device, b);
    return DecodeDeviceDestroy(device);
}

HRESULT Mpeg2DecoderExecute(DecodeDevice *device, uint32_t mask)
{
    auto *d = reinterpret_cast<Mpeg2Decoder *>(device);
    DXVA_PictureParameters p;
    if (FAILED(ReadPictureParameters(device, &p)))
        return E_INVALIDARG;
    VideoSessionRecord &session = device->session;
    if (p.bPicStructure != 3) {
        device->fieldPairs = 2;
        session.stream[2] = 2;
    } else {
        session.stream[2] = 0;
    }
    // The mark is set before any job is built; a builder that refuses the picture adds the
    // not-decoded mark through RefusePicture.
    if (DecodeStatusEntry *e = TargetStatus(device, p.wDecodedPictureIndex))
        e->flags |= kDecodeStatusDecoded;

    const uint32_t mode = device->mode;
    // The family also holds mode 24, which can be created but has no picture decoding, so it ends
    // here.
    if (mode != kMpeg2ModeMoComp && mode != kMpeg2ModeIdct && mode != kMpeg2ModeVld)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (mode == kMpeg2ModeVld) {
        // The job is built only when this call brought the bitstream and the chip runs the passes.
        // Otherwise hr stays S_OK and just the session figures change.
        if ((mask & kDecodeMaskBitstream) && DecodeChipRunsPasses(device))
            hr = BuildMpeg2VldJob(d);
        session.stream[1] = 0;
        session.stream[0] = 2;
        session.stream[6] = device->buffers[kSlotSlices].dataSize / sizeof(DXVA_SliceInfo);
        return hr;
    }
    if ((mask & kDecodeMaskResidual) && DecodeChipRunsPasses(device))
        hr = BuildReconJob(device, &d->recon, false);
    session.stream[1] = 0;
    // stream[0] tells the modes apart: 0 for mode 1, 1 for mode 2 and 2 for mode 3. It is written
    // even when the build failed.
    session.stream[0] = mode == kMpeg2ModeIdct ? 1 : 0;
    return hr;
}

const DecodeCodecOps kDecodeMpeg2Ops = {Mpeg2DecoderCreate, Mpeg2DecoderDestroy, DecodeSharedSetRenderTarget,
                                        DecodeNoDeferredStep, Mpeg2DecoderExecute};
