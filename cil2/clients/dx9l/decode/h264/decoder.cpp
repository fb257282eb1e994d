// The H.264 codec object: its row of the codec operations, the picture
// checks before any job is built (chroma format, references, field
// skipping, the bitrate drop rule), the low-bitrate move from path 6 to
// path 5, the deferred step that finishes a pipeline's pending pictures and
// the release of every buffer the job builders create.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decode/h264/h264_decoder.h"
#include "hw/hw_device.h"
#include "hw/resource.h"
#include "os/os.h"
#include "surface/surface.h"

namespace
{

// The two entry sizes also tell the formats apart, because H264SliceCount has only the byte size
// of the slice control buffer to go by.
constexpr uint32_t kLongEntryBytes = sizeof(DXVA_Slice_H264_Long);
constexpr uint32_t kShortEntryBytes = sizeof(DXVA_Slice_H264_Short);
constexpr uint32_t kEarlyPictures = 240;
// 5,242,880 bytes, compared with the bitstream bytes summed while the picture counter is 0 to 240.
constexpr uint32_t kLowBitrateBytes = 0x500000;
// Held by m_StartedPath until the first path is chosen, so that first choice releases no buffers.
constexpr uint32_t kNoPathYet = 0xFFFFFFFF;

// The cast holds only while the DecodeDevice head sits at the very start of H264Decoder; code here
// reaches the same fields through device and d->head alike.
H264Decoder *AsH264(DecodeDevice *device)
{
    return reinterpret_cast<H264Decoder *>(device);
}

uint32_t ProfileId(const H264Decoder *d)
{
    const __CilDevice *cil = d->head.cilDevice;
    return cil && cil->profile ? cil->profile->appId : 0;
}

uint32_t ChipFamily(const H264Decoder *d)
{
    const __CilDevice *cil = d->head.cilDevice;
    return cil && cil->chip ? cil->chip->chipCode : 0;
}

// The surfaces a picture may name: the target's, at most 64.
uint32_t SurfaceLimit(const H264Decoder *d)
{
    const CilResource *t = d->head.target;
    // Zero makes H264SurfaceState return null for every index, so ExecuteH264 turns the picture
    // away before anything is marked or built.
    if (!t || !t->videoBlock)
        return 0;
    // The target is the record member inside a HwResource, so stepping back by its offset gives
    // the enclosing object and its surface count.
    const auto *owner = reinterpret_cast<const HwResource *>(reinterpret_cast<const uint8_t *>(t) -
                                                             offsetof(HwResource, record));
    return std::min({t->subresourceCount, owner->surfaceCount, kH264MaxSurfaces});
}

// Flags are added to those already set, and frameSkipped is raised for the whole device.
// ExecuteH264 still returns S_OK for pictures marked here, so the failure shows only in these two
// places.
void MarkBad(H264Decoder *d, DecodeStatusEntry *s, uint32_t flags)
{
    s->flags |= flags;
    d->head.frameSkipped = 1;
}

// References the picture uses that lie outside the surfaces: the builders
// index the target with them.
bool BadReference(const H264Decoder *d, const DXVA_PicParams_H264 &pp)
{
    if (pp.wBitFields & DXVA_H264_IntraPicFlag)
        return false;
    const uint32_t surfaces = std::min(SurfaceLimit(d), 32u);
    // RefFrameList has 16 entries, so a larger num_ref_frames must not lengthen the loop.
    const uint32_t frames = std::min<uint32_t>(pp.num_ref_frames, 16);
    for (uint32_t j = 0; j < frames; ++j) {
        const uint8_t entry = pp.RefFrameList[j].bPicEntry;
        if (entry == 0xFF || (entry & 0x7F) < surfaces)
            continue;
        // Each entry owns two bits, one per field: entry 3 uses bits 6 and 7. An out-of-range
        // entry with both bits clear is unused and does not spoil the picture.
        if ((pp.UsedForReferenceFlags >> (2 * j)) & 3)
            return true;
    }
    return false;
}

// List lengths past the list size, and long entries naming surfaces that do
// not exist: nothing a builder may index with.
bool BadLists(const H264Decoder *d, const DXVA_PicParams_H264 &pp, const uint8_t *control, uint32_t count,
              bool shortEntries)
{
    // Lengths are stored minus one, so 15 allows 16 entries and 31 fills the 32 of a RefPicList
    // row.
    const uint32_t most = (pp.wBitFields & DXVA_H264_MbaffFrameFlag) ? 15 : 31;
    if (pp.num_ref_idx_l0_active_minus1 > most || pp.num_ref_idx_l1_active_minus1 > most)
        return true;
    // Short entries carry no lists, which leaves only the picture's default lengths to check.
    if (shortEntries)
        return false;
    const uint32_t surfaces = SurfaceLimit(d);
    for (uint32_t i = 0; i < count; ++i) {
        const auto *e =
            reinterpret_cast<const DXVA_Slice_H264_Long *>(control + uint64_t(i) * kLongEntryBytes);
        // This has to come before the loops below, as the lengths bound how far RefPicList is
        // read.
        if (e->num_ref_idx_l0_active_minus1 > most || e->num_ref_idx_l1_active_minus1 > most)
            return true;
        const uint32_t lengths[2] = {e->num_ref_idx_l0_active_minus1 + 1u,
                                     e->num_ref_idx_l1_active_minus1 + 1u};
        for (uint32_t list = 0; list < 2; ++list)
            for (uint32_t k = 0; k < lengths[list]; ++k) {
                const uint8_t entry = e->RefPicList[list][k].bPicEntry;
                if (entry != 0xFF && (entry & 0x7F) >= surfaces)
                    return true;
            }
    }
    return false;
}

// The bitrate drop rule of profile 324; true when the picture is dropped.
bool DropPicture(H264Decoder *d, const DXVA_PicParams_H264 &pp, DecodeStatusEntry *s)
{
    const CilRegOptions &o = d->head.cilDevice->options;
    // ExecuteH264 calls this before it may select a path, so m_DecodePath is still the one left by
    // earlier pictures.
    if (!o.QxGDW_VIDEO_EnableDrop || d->m_DecodePath != kH264Path1 || ProfileId(d) != 324)
        return false;
    // Field pictures and frames without MBAFF count towards the drop interval too, although the
    // next test keeps them from being dropped.
    d->m_DropCounter += 1;
    if (!(pp.wBitFields & DXVA_H264_MbaffFrameFlag) || (pp.wBitFields & DXVA_H264_field_pic_flag))
        return false;
    const DecodeStatusEntry *first = H264SurfaceState(d, 0);
    const uint32_t rate = first ? first->bitRate : 0;
    // Dropping starts as soon as the rate reaches the limit but ends only after a run of frames
    // below it. With a reset count of 2 and the hold at 0, the hold reads 0, 1, 2, 3 and the
    // fourth such frame switches it off; one frame at the limit restarts the run.
    if (!d->m_DropActive) {
        if (rate >= o.QxGDW_VIDEO_DropBpsLimit)
            d->m_DropActive = 1;
    } else if (rate >= o.QxGDW_VIDEO_DropBpsLimit) {
        d->m_DropHold = 0;
    } else {
        const uint32_t before = d->m_DropHold++;
        if (before > o.QxGDW_VIDEO_DropResetCnt) {
            d->m_DropHold = 0;
            d->m_DropActive = 0;
        }
    }
    // Later pictures may predict from a reference picture, so it is kept, but only after the rate
    // state above has been updated.
    if (pp.wBitFields & DXVA_H264_RefPicFlag)
        return false;
    // With an interval of 4, the counter must reach 5 before a picture is dropped, and each drop
    // starts the count again.
    if (d->m_DropActive == 1 && d->m_DropCounter > o.QxGDW_VIDEO_DropInterval) {
        d->m_DropCounter = 0;
        MarkBad(d, s, kH264Skipped | kH264NotDecoded);
        return true;
    }
    return false;
}

// The low-bitrate rule of path 6: true when the picture was marked.
bool Path6Rule(H264Decoder *d, DecodeStatusEntry *s)
{
    const uint32_t n = d->head.pictureCounter;
    // Pictures with counters 0 to 240 only add to the sum; the decision to leave path 6 is taken
    // on later ones.
    if (n <= kEarlyPictures) {
        uint32_t bytes = 0;
        H264BufferData(d, D3DDDIFMT_BITSTREAMDATA, &bytes);
        // Saturates: a sum that wrapped would read as a low bitrate.
        d->m_EarlyBytes = uint32_t(std::min<uint64_t>(uint64_t(d->m_EarlyBytes) + bytes, 0xFFFFFFFFu));
        d->m_EarlyBytesCopy = d->m_EarlyBytes;
        return false;
    }
    if (d->m_EarlyBytesCopy >= kLowBitrateBytes)
        return false;
    // The check reports failure as 1, which SUCCEEDED would accept as success, so the result is
    // compared with 0. It also sets m_IdrPicture, read just below.
    if (CheckH264FirstSlice(d) != 0) {
        MarkBad(d, s, kH264NotDecoded);
        return true;
    }
    // The move waits for an IDR picture, which refers to no earlier picture. Long slice entries
    // leave m_IdrPicture at 0, so a stream using them stays on path 6.
    if (d->m_IdrPicture) {
        d->m_DecodePath = kH264Path5;
        d->m_StartedPath = kH264Path5;
        if (DecodeStatusEntry *first = H264SurfaceState(d, 0))
            first->flags &= ~kH264SinglePassArray;
        d->head.pictureCounter = 0;
        // The blocks and buffers were made for path 6. The function then returns false, so
        // ExecuteH264 goes on to build this same picture with path 5.
        ReleaseH264Buffers(d);
    }
    return false;
}

// Reads m_DecodePath at the time of the call, so a switch made by Path6Rule takes effect for the
// current picture. H264DeferredStep uses it as well, to finish pending pictures.
HRESULT RunBuilder(H264Decoder *d)
{
    uint32_t picture[256] = {}; // the picture description of paths 4 and 6
    switch (d->m_DecodePath) {
    case kH264Path1:
        return BuildH264Path1Job(d);
    case kH264Path2:
        return BuildH264Path2Job(d);
    case kH264Path4:
        return BuildH264JobPath4(d, picture);
    case kH264Path5:
        return BuildH264Path5Job(d);
    case kH264Path6:
        return BuildH264JobPath6(d, picture);
    case kH264Path7:
        return BuildH264Path7Job(d);
    case kH264Path8:
        return BuildH264Path8Job(d);
    case kH264Path9:
        return BuildH264Path9Job(d);
    default:
        return BuildH264DefaultJob(d);
    }
}

void FreeJobBuffers(H264Decoder *d)
{
    for (VideoBuffer &b : d->m_JobBuffers)
        FreeVideoBuffer(&b, &d->head.job);
    for (auto &array : d->m_JobBufferArrays)
        for (VideoBuffer &b : array)
            FreeVideoBuffer(&b, &d->head.job);
    H264PrepassBuffers &p = d->m_Prepass;
    for (VideoBuffer *b : {&p.params, &p.records, &p.source, &p.destination, &p.aux})
        FreeVideoBuffer(b, &d->head.job);
    // Reset with the buffers so that no count outlives them.
    p.slices = 0;
}

// With clear set, the table entries become null because the decoder lives on and may fill them
// again; DestroyH264Decoder passes false as the decoder itself is going away.
void FreeHeapBlocks(H264Decoder *d, bool clear)
{
    for (void **table : {d->m_PicParamsCopy, d->m_IqMatrixCopy, d->m_RbspCopy, d->m_SliceArray,
                         d->m_WeightTables, d->m_SliceRefRecords})
        for (uint32_t i = 0; i < kH264Slots; ++i) {
            osFreeMem(table[i]);
            if (clear)
                table[i] = nullptr;
        }
}

} // namespace

const DecodeCodecOps kDecodeH264Ops = {CreateH264Decoder, DestroyH264Decoder, DecodeSharedSetRenderTarget,
                                       H264DeferredStep, ExecuteH264};

// Returns a pointer into the player's buffer rather than a copy, or null when the data is too
// small for the structure. A larger buffer is accepted.
const DXVA_PicParams_H264 *H264PictureParams(const H264Decoder *d)
{
    uint32_t size = 0;
    const uint8_t *data = H264BufferData(d, D3DDDIFMT_PICTUREPARAMSDATA, &size);
    return data && size >= sizeof(DXVA_PicParams_H264) ? reinterpret_cast<const DXVA_PicParams_H264 *>(data)
                                                       : nullptr;
}

const uint8_t *H264BufferData(const H264Decoder *d, uint32_t type, uint32_t *size)
{
    *size = 0;
    if (type < kDecodeFirstType || type > kDecodeLastType)
        return nullptr;
    // The range check above must come first, since the type becomes an index here: type 149 is
    // slot 0.
    const DecodeBufferSlot &slot = d->head.buffers[type - 149];
    // The size stays 0 on this path, so callers that look only at the size see an empty buffer.
    if (!slot.cpuBase)
        return nullptr;
    *size = slot.dataSize;
    return slot.cpuBase + slot.dataOffset;
}

// The status entry lies at the start of the surface's own block inside the target's videoBlock.
// Null means the index is not below SurfaceLimit, and callers have to test for it.
DecodeStatusEntry *H264SurfaceState(const H264Decoder *d, uint32_t index)
{
    if (index >= SurfaceLimit(d))
        return nullptr;
    return reinterpret_cast<DecodeStatusEntry *>(d->head.target->videoBlock +
                                                 uint64_t(index) * kResVideoBlockBytes);
}

// A size that is not a multiple of the long entry means short entries: 1728 bytes are two long
// entries of 864, while 30 bytes are three short ones of 10. An empty buffer gives 0 and reports
// long entries.
uint32_t H264SliceCount(const H264Decoder *d, bool *shortEntries)
{
    uint32_t size = 0;
    H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &size);
    *shortEntries = size % kLongEntryBytes != 0;
    return size / (*shortEntries ? kShortEntryBytes : kLongEntryBytes);
}

HRESULT CreateH264Decoder(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args)
{
    H264Decoder *d = AsH264(device);
    // No surface index equals -1, so the first field picture cannot be taken for a second field.
    d->head.lastFieldSurface = -1;
    d->m_StartedPath = kNoPathYet;
    const HRESULT status = DecodeDeviceCreate(device, hw, args);
    if (SUCCEEDED(status) && (device->mode == kDecodeH264VldNoFgt || device->mode == kDecodeH264VldFgt)) {
        uint32_t aes = 0;
        osReadOption(device->cilDevice, 0, u"QxGDW_VIDEO_H264HwAesPath", &aes);
        device->hwBitstreamPath = aes ? 1 : 0;
    }
    return status;
}

HRESULT ReleaseH264Buffers(H264Decoder *d)
{
    FreeHeapBlocks(d, true);
    FreeJobBuffers(d);
    return S_OK;
}

// The base device is destroyed last because freeing the job buffers needs head.job and destroying
// the companion needs cilDevice.
HRESULT DestroyH264Decoder(DecodeDevice *device)
{
    H264Decoder *d = AsH264(device);
    FreeHeapBlocks(d, false);
    FreeJobBuffers(d);
    if (d->m_Companion) {
        resDestroy(device->cilDevice, d->m_Companion);
        osFreeMem(d->m_Companion);
        d->m_Companion = nullptr;
    }
    return DecodeDeviceDestroy(device);
}

HRESULT H264DeferredStep(DecodeDevice *device)
{
    H264Decoder *d = AsH264(device);
    const uint32_t path = d->m_DecodePath;
    // These two paths keep their pictures in pipeline slots and have their own drain, so the
    // pending count below does not apply to them.
    if (path == kH264Path4 || path == kH264Path6)
        return H264DrainStagePipeline(d);
    if ((path != kH264Path1 && path != kH264Path5 && path != kH264Path7 && path != kH264Path8 &&
         path != kH264Path9) ||
        !d->m_PendingPictures)
        return S_OK;
    d->m_DeferredRun = 1;
    HRESULT status = S_OK;
    // A failed build does not end the loop, so the pending count reaches zero in every case; the
    // status returned is that of the last build. With two pending pictures the builder runs twice.
    do {
        status = RunBuilder(d);
        d->m_PendingPictures -= 1;
        d->head.pictureCounter += 1;
    } while (d->m_PendingPictures);
    d->m_DeferredRun = 0;
    // A counter of 0 makes the next ExecuteH264 select the decode path again.
    d->head.pictureCounter = 0;
    return status;
}

// Brings bit 0 of sliceFormat and m_IdrPicture up to date from the first slice. Returns 0 when the
// start code was found or the entries are long, and 1 when there is no usable data or no start
// code.
HRESULT CheckH264FirstSlice(H264Decoder *d)
{
    bool shortEntries = false;
    const uint32_t count = H264SliceCount(d, &shortEntries);
    if (!shortEntries) {
        d->head.sliceFormat &= ~1u;
        d->m_IdrPicture = 0;
        return 0;
    }
    d->head.sliceFormat |= 1;
    uint32_t controlSize = 0, size = 0;
    const uint8_t *control = H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &controlSize);
    const uint8_t *data = H264BufferData(d, D3DDDIFMT_BITSTREAMDATA, &size);
    if (!count || !control || !data)
        return 1;
    DXVA_Slice_H264_Short first;
    std::memcpy(&first, control, sizeof first);
    uint64_t at = first.BSNALunitDataLocation;
    // The same rule as in PrepareH264SliceData: data that opens with a start code although the
    // first location is not 0 means the slices begin at byte 0.
    if (at != 0 && size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        at = 0;
    // The scan stays inside the buffer: a start code needs four bytes.
    while (at + 4 <= size && data[at] == 0 && data[at + 1] == 0) {
        if (data[at + 2] == 1) {
            // The low five bits of the NAL header byte are the unit type, and 5 is an IDR slice:
            // 0x65 & 0x1F is 5.
            d->m_IdrPicture = (data[at + 3] & 0x1F) == 5 ? 1 : 0;
            return 0;
        }
        if (data[at + 2] != 0)
            break;
        // Skips one leading zero: for 00 00 00 01 65 the start code is found at the second byte.
        ++at;
    }
    return 1;
}

HRESULT ExecuteH264(DecodeDevice *device, uint32_t mask)
{
    H264Decoder *d = AsH264(device);
    const DXVA_PicParams_H264 *params = H264PictureParams(d);
    if (!params)
        return E_INVALIDARG;
    DXVA_PicParams_H264 pp;
    std::memcpy(&pp, params, sizeof pp); // one reading of the player's buffer
    // The low seven bits are the surface index; the top bit, read further down, marks a bottom
    // field.
    const uint32_t current = pp.CurrPic.bPicEntry & 0x7F;
    DecodeStatusEntry *s = H264SurfaceState(d, current);
    if (!s) {
        // No surface to mark: the picture names one the target lacks.
        device->frameSkipped = 1;
        return E_INVALIDARG;
    }
    const bool field = pp.wBitFields & DXVA_H264_field_pic_flag;
    const bool mbaff = pp.wBitFields & DXVA_H264_MbaffFrameFlag;
    VideoSessionRecord &session = device->session;
    if (field) {
        session.stream[2] = 2;
        device->fieldPairs = 1;
    } else {
        session.stream[2] = mbaff ? 3 : 0;
    }
    session.stream[1] = pp.entropy_coding_mode_flag == 1 ? 4 : 5;
    // A skip mark left by an earlier picture on this surface is cleared first; the checks below
    // may set it again.
    s->flags = (s->flags | kH264Handed) & ~kH264Skipped;

    if (mask & (kDecodeMaskBitstream | kDecodeMaskResidual)) {
        device->secondField = 0;
        if (field) {
            // Two field pictures in a row on one surface form a pair. The comparison must precede
            // the update of lastFieldSurface, or every field would match itself.
            device->secondField = int32_t(current) == device->lastFieldSurface && device->pictureCounter > 0;
            device->lastFieldSurface = int32_t(current);
        } else {
            // A frame picture in between breaks the pairing.
            device->lastFieldSurface = -1;
        }
        bool shortEntries = false;
        const uint32_t count = H264SliceCount(d, &shortEntries);
        // Only 4:2:0 pictures (chroma_format_idc 1) with at least one slice go further.
        if (((pp.wBitFields >> DXVA_H264_chroma_format_idc_shift) & 3) != 1 || count == 0) {
            MarkBad(d, s, kH264NotDecoded);
            return S_OK;
        }
        if (BadReference(d, pp)) {
            MarkBad(d, s, kH264NotDecoded | kH264Skipped);
            return S_OK;
        }
        const bool bottom = pp.CurrPic.bPicEntry & 0x80;
        // Only non-reference fields may be skipped, as other pictures can depend on the rest.
        // Parity 2 skips bottom fields and 1 skips top fields.
        if (field && !(pp.wBitFields & DXVA_H264_RefPicFlag) &&
            ((device->skipFieldParity == 2 && bottom) || (device->skipFieldParity == 1 && !bottom))) {
            MarkBad(d, s, kH264Skipped);
            return S_OK;
        }
        if (DropPicture(d, pp, s))
            return S_OK;
    }

    if (device->mode != kDecodeH264VldNoFgt && device->mode != kDecodeH264VldFgt)
        return E_INVALIDARG;
    // A call with residual data alone has gone through the picture checks by now and builds no
    // job.
    if (!(mask & kDecodeMaskBitstream))
        return S_OK;

    bool shortEntries = false;
    const uint32_t count = H264SliceCount(d, &shortEntries);
    device->sliceFormat = (device->sliceFormat & ~1u) | (shortEntries ? 1 : 0);
    // The path may change only while the counter is 0; later pictures keep the one selected then,
    // apart from the switch in Path6Rule.
    if (device->pictureCounter == 0) {
        const uint32_t before = d->m_DecodePath;
        SelectH264DecodePath(d);
        // Slot blocks and job buffers are sized by the path that made them.
        if (d->m_StartedPath != kNoPathYet && d->m_DecodePath != before)
            ReleaseH264Buffers(d);
        d->m_StartedPath = d->m_DecodePath;
    }
    if (d->m_DecodePath == kH264Path6 && ChipFamily(d) == 16 && Path6Rule(d, s))
        return S_OK;

    uint32_t controlSize = 0;
    const uint8_t *control = H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &controlSize);
    // The builders index with these lengths and surfaces, so the check has to come before
    // RunBuilder.
    if (BadLists(d, pp, control, count, shortEntries)) {
        MarkBad(d, s, kH264NotDecoded);
        return S_OK;
    }
    const HRESULT status = RunBuilder(d);
    // Written whatever the builder returned; its status is passed on unchanged.
    session.stream[0] = 2;
    session.stream[6] = count;
    return status;
}
