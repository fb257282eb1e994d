// The bitstream pre-pass job: its buffers, parameter block, per-slice
// records and the unit-3 request.
#include <cstring>

#include "decode/h264/h264_decoder.h"
#include "decode/h264/prepass.h"
#include "decode/mpeg2.h"
#include "decode/video_request.h"

namespace
{

// Passed to KernelBytes for the size of the upload buffer and to EnsureJobBuffer as the number of
// the program that goes with it.
constexpr uint32_t kPrepassProgram = 163;

// One slice's placement: 'location' and 'bytes' are its range in the bitstream, 'destination' and
// 'size' the offset and length written to its record. 'bytes' never reaches the record; it serves
// the range checks only.
struct PrepassSlice {
    uint32_t location, bytes, destination, size;
};

// 'word' counts 32-bit words, so word 360 lands at byte 1440. The copy goes through memcpy because
// the block is addressed as bytes.
void PutPrepassWord(uint8_t *block, uint32_t word, uint32_t value)
{
    std::memcpy(block + 4 * word, &value, 4);
}

// Where each slice comes from and goes; false for a slice the layout
// cannot place.
bool PlacePrepassSlices(uint32_t layout, const uint8_t *entries, uint32_t stride, uint32_t count,
                        uint32_t bitstreamBytes, PrepassSlice *out)
{
    // The end of the slice before, so that slices must come in ascending order without overlap.
    // The sums are 64-bit, because two 32-bit fields of an entry could wrap and pass the range
    // test.
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = entries + uint64_t(i) * stride;
        PrepassSlice &s = out[i];
        uint64_t destination, size;
        // This layout holds a byte offset and a byte count in its first 8 bytes. Both are rounded
        // up to 64 for the output: location 100 with 200 bytes gives destination 128 and size 256.
        if (layout == kH264PrepassH264Slices) {
            std::memcpy(&s.location, e, 4);
            std::memcpy(&s.bytes, e + 4, 4);
            destination = (uint64_t(s.location) + 63) & ~uint64_t(63);
            size = (uint64_t(s.bytes) + 63) & ~uint64_t(63);
        } else {
            // This layout holds a size in bits at byte 4 and the location at byte 8. With 1001
            // bits at location 10, 'bytes' is 126, the destination 9 and the size 125 - 1 = 124.
            uint32_t bits;
            std::memcpy(&bits, e + 4, 4);
            std::memcpy(&s.location, e + 8, 4);
            // The destination starts a byte early and the size leaves the
            // last byte out: neither may fall below zero.
            if (s.location == 0 || bits < 16)
                return false;
            s.bytes = (bits + 7) / 8;
            destination = s.location - 1;
            size = bits / 8 - 1;
        }
        // Slices may touch (location equal to previousEnd) but not go back. The output range needs
        // its own test, since rounding up to 64 can carry it past the end of the input range.
        if (uint64_t(s.location) + s.bytes > bitstreamBytes || s.location < previousEnd ||
            destination + size > kH264PrepassBufferBytes)
            return false;
        previousEnd = uint64_t(s.location) + s.bytes;
        s.destination = uint32_t(destination);
        s.size = uint32_t(size);
    }
    return true;
}

} // namespace

// Runs before h264BuildBitstreamJob, which refuses to work without the handles and the record room
// set up here. The first failure skips the remaining steps and is returned; buffers obtained
// before it stay with the decoder.
HRESULT h264PrepareBitstreamJob(H264Decoder *d, uint32_t layout, uint32_t slices)
{
    DecodeDevice *device = &d->head;
    VideoJob *job = &device->job;
    job->device = device->cilDevice;
    job->bufferType = layout == kH264PrepassH264Slices ? kVideoBufferH264 : kVideoBufferVc1;
    // A size of zero means there is no program to upload, so the call ends before it requests a
    // buffer.
    if (!KernelBytes(device, kPrepassProgram))
        return E_FAIL;
    HRESULT hr = EnsureJobBuffer(device, &device->h264Upload, KernelBytes(device, kPrepassProgram),
                                 int(kPrepassProgram));
    // Only the record buffer depends on the slice count. It is dropped when too small and made
    // again below: with room for 8 and a call for 20, it is freed and recreated for 20.
    H264PrepassBuffers &b = d->m_Prepass;
    if (SUCCEEDED(hr) && b.records.handle && slices > b.slices)
        FreeJobBuffer(device, &b.records);
    if (SUCCEEDED(hr) && !b.records.handle) {
        // The room never shrinks: when the buffer has to be made again, an earlier larger count
        // still applies. The count is stored only once the buffer exists, because
        // h264BuildBitstreamJob tests its own count against it.
        const uint32_t room = slices > b.slices ? slices : b.slices;
        hr = EnsureJobBuffer(device, &b.records, (room ? room : 1) * kH264PrepassRecordBytes);
        if (SUCCEEDED(hr))
            b.slices = room;
    }
    if (SUCCEEDED(hr))
        hr = EnsureJobBuffer(device, &b.params, kH264PrepassParamBytes);
    if (SUCCEEDED(hr))
        hr = EnsureJobBuffer(device, &b.source, kH264PrepassBufferBytes);
    if (SUCCEEDED(hr))
        hr = EnsureJobBuffer(device, &b.destination, kH264PrepassBufferBytes);
    if (SUCCEEDED(hr))
        hr = EnsureJobBuffer(device, &b.aux, kH264PrepassAuxBytes);
    return hr;
}

// Copies the bitstream, fills the parameter block and one record per slice, then hands the job to
// BuildVideoBlit. Arguments and slice placement are settled before the job's references are reset
// or a buffer is locked, so a refused call leaves the job as it was.
HRESULT h264BuildBitstreamJob(H264Decoder *d, uint32_t layout, const uint8_t *entries, uint32_t stride,
                              uint32_t count, const uint8_t *bitstream, uint32_t bitstreamBytes,
                              uint32_t flag)
{
    DecodeDevice *device = &d->head;
    H264PrepassBuffers &b = d->m_Prepass;
    // The bytes PlacePrepassSlices reads from an entry: up to byte 8 in the H.264 layout, up to
    // byte 12 in the other. A smaller stride would make it read past the last entry.
    const uint32_t least = layout == kH264PrepassH264Slices ? 8 : 12;
    if (!count || !entries || stride < least || !bitstream || bitstreamBytes > kH264PrepassBufferBytes ||
        count > b.slices || !b.records.handle || !b.params.handle || !b.source.handle ||
        !b.destination.handle || !device->h264Upload.handle)
        return E_INVALIDARG;
    void *heap = nullptr;
    if (osAllocMem(uint64_t(count) * sizeof(PrepassSlice), kVideoJobTag, &heap) != kOsOk || !heap)
        return E_OUTOFMEMORY;
    auto *slices = static_cast<PrepassSlice *>(heap);
    if (!PlacePrepassSlices(layout, entries, stride, count, bitstreamBytes, slices)) {
        osFreeMem(heap);
        return E_INVALIDARG;
    }

    VideoJob *job = &device->job;
    if (FAILED(EnsureVideoJobReferences(job))) {
        osFreeMem(heap);
        return E_OUTOFMEMORY;
    }
    // Starts an empty reference list, so the job carries only the references added from here on.
    job->referenceCount = 0;
    void *paramsCpu = nullptr, *recordsCpu = nullptr, *sourceCpu = nullptr;
    LockVideoBuffer(&b.params, &paramsCpu, job, 1);
    LockVideoBuffer(&b.records, &recordsCpu, job, 1);
    LockVideoBuffer(&b.source, &sourceCpu, job, 1);
    // Shared by the failure path and the normal end. Each buffer is released only if its lock gave
    // a pointer, so a partly failed set of locks unwinds correctly.
    const auto unlock = [&] {
        if (paramsCpu)
            UnlockVideoBuffer(job, &b.params);
        if (recordsCpu)
            UnlockVideoBuffer(job, &b.records);
        if (sourceCpu)
            UnlockVideoBuffer(job, &b.source);
    };
    if (!paramsCpu || !recordsCpu || !sourceCpu) {
        unlock();
        osFreeMem(heap);
        return E_FAIL;
    }
    // The whole bitstream is copied unchanged, so a slice's location is also its offset from the
    // source buffer's address. The size was checked against the buffer at the top.
    std::memcpy(sourceCpu, bitstream, bitstreamBytes);

    // The parameter block.
    auto *params = static_cast<uint8_t *>(paramsCpu);
    std::memset(params, 0, kH264PrepassParamBytes);
    // Word ranges with both ends included, each filled with one value. They do not overlap, so
    // their order is free, and words outside them keep the zero of the memset. A new range must
    // stay clear of words 360 to 363, which are set below.
    const struct {
        uint32_t first, last, value;
    } runs[] = {{40, 43, 0},
                {44, 47, 1},
                {52, 55, 3},
                {80, 83, 255},
                {368, 368, 0x56002813},
                {369, 369, 0x10A0A},
                {372, 372, 0xA00},
                {373, 373, 4},
                {396, 399, flag},
                {400, 400, 0xEDCBA980},
                {401, 401, 0xFEDCBA98},
                {402, 402, 0xEDCBA987},
                {404, 407, 0xFFFFFF},
                {408, 411, 0x30000},
                {412, 415, 0xFFFFFF00},
                {416, 419, 0x3000000},
                {420, 420, 0xEDCBA980},
                {421, 421, 0xDCBA9810},
                {422, 422, 0xCBA98210},
                {424, 424, 0xEDCBA987},
                {425, 425, 0xDCBA9876},
                {426, 426, 0xCBA98765},
                {428, 428, 0xFF},
                {429, 429, 0xFFFF},
                {430, 430, 0xFFFFFF}};
    for (const auto &r : runs)
        for (uint32_t w = r.first; w <= r.last; w++)
            PutPrepassWord(params, w, r.value);
    // Four consecutive words take the same destination address. Each needs its own reference, at
    // its byte offset in the block, so that it can be resolved separately.
    for (uint32_t w = 360; w < 364; w++) {
        PutPrepassWord(params, w, b.destination.gpuAddress);
        AddVideoJobReference(job, &b.destination, 0, kVideoReferenceKind, &b.params, 4 * w, params + 4 * w);
    }

    // One record per slice.
    auto *records = static_cast<uint8_t *>(recordsCpu);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *r = records + kH264PrepassRecordBytes * i;
        std::memset(r, 0, kH264PrepassRecordBytes);
        // The first 13 words (52 bytes) of the record; the rest stays zero. Word 0 is the source
        // address and word 3 the destination address, which is why the second reference below sits
        // at byte 12. 'flag' becomes 0 or 1 here, while the parameter block takes it as passed.
        const uint32_t words[13] = {b.source.gpuAddress + slices[i].location,
                                    1,
                                    flag ? 1u : 0u,
                                    b.destination.gpuAddress + slices[i].destination,
                                    slices[i].size,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    i};
        std::memcpy(r, words, sizeof words);
        AddVideoJobReference(job, &b.source, slices[i].location, kVideoReferenceKind, &b.records,
                             kH264PrepassRecordBytes * i, r);
        AddVideoJobReference(job, &b.destination, slices[i].destination, kVideoReferenceKind, &b.records,
                             kH264PrepassRecordBytes * i + 12, r + 12);
    }
    // The records now hold all placements, so the heap array can go. The references are resolved
    // before the unlock because they carry pointers into the mapped buffers.
    osFreeMem(heap);
    ResolveVideoJobReferences(job);
    unlock();

    VideoBlitArgs a = {};
    a.job = job;
    VideoUnitRequest unit = {};
    unit.controlWord = 0x204;
    // The constants are counted in units of 16 bytes, the threads as one per slice record.
    unit.constCount = kH264PrepassParamBytes / 16;
    unit.threadCount = count;
    unit.chipValue = 64;
    unit.constants = &b.params;
    unit.threads = &b.records;
    unit.program = &device->h264Upload;
    SetVideoUnitRequest(&a, 3, unit);
    SetVideoDispatch(&a, 0, count, 6);
    const HRESULT hr = BuildVideoBlit(device->cilDevice, &a);
    if (FAILED(hr))
        job->referenceCount = 0;
    return S_OK;
}
