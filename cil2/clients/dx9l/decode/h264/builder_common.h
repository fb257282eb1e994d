#pragma once
// What the H.264 job builders share: their named job buffers, the slot
// writes and address references, the picture mark and the locks of one
// build.
#include <cstring>

#include "decode/h264/h264_decoder.h"
#include "decode/mpeg2.h"
#include "mm/mm.h"

namespace h264job
{

inline VideoBuffer *Buf(H264Decoder *d, H264BufferArray a, uint32_t i = 0)
{
    return &d->m_JobBufferArrays[a][i];
}

inline VideoBuffer *One(H264Decoder *d, H264SingleBuffer b)
{
    return &d->m_JobBuffers[b];
}

inline void Put(uint8_t *cpu, uint32_t offset, uint32_t value)
{
    std::memcpy(cpu + offset, &value, 4);
}

// A reference of kind 75 whose slot first holds 'value'.
inline void Ref(H264Decoder *d, VideoBuffer *holder, uint8_t *cpu, uint32_t offset, VideoBuffer *target,
         uint32_t targetOffset, uint32_t value = 0, uint32_t kind = kVideoReferenceKind)
{
    Put(cpu, offset, value);
    AddVideoJobReference(&d->head.job, target, targetOffset, kind, holder, offset, cpu + offset);
}

inline void MarkBad(H264Decoder *d, const DXVA_PicParams_H264 *pp)
{
    if (pp)
        if (DecodeStatusEntry *s = H264SurfaceState(d, pp->CurrPic.bPicEntry & 0x7F))
            s->flags |= kH264NotDecoded;
    d->head.frameSkipped = 1;
}

// Re-creates a buffer made smaller than 'size'.
inline void Grow(H264Decoder *d, VideoBuffer *b, uint32_t size)
{
    if (b->handle && b->size < size)
        FreeJobBuffer(&d->head, b);
}

inline HRESULT Make(H264Decoder *d, VideoBuffer *b, uint32_t size)
{
    Grow(d, b, size);
    return EnsureJobBuffer(&d->head, b, size);
}

// The locks of one build, released on every way out.
struct JobLocks {
    H264Decoder *d;
    VideoBuffer *buffer[16] = {};
    uint32_t count = 0;
    bool ok = true;
    uint8_t *Lock(VideoBuffer *b)
    {
        void *cpu = nullptr;
        LockVideoBuffer(b, &cpu, &d->head.job, 1);
        if (!cpu) {
            ok = false;
            return nullptr;
        }
        buffer[count++] = b;
        return static_cast<uint8_t *>(cpu);
    }
    void Release()
    {
        for (uint32_t i = 0; i < count; ++i)
            UnlockVideoBuffer(&d->head.job, buffer[i]);
        count = 0;
    }
    ~JobLocks() { Release(); }
};


// The player's slice entries copied into the build's own array (the writer
// rewrites them); false when the slice-control buffer is missing or short.
inline bool CopySliceEntries(H264Decoder *d, DXVA_Slice_H264_Long *slices, uint32_t n, bool shortEntries)
{
    std::memset(slices, 0, n * kH264SliceEntryBytes);
    if (shortEntries)
        return true;
    uint32_t controlSize = 0;
    const uint8_t *control = H264BufferData(d, D3DDDIFMT_SLICECONTROLDATA, &controlSize);
    if (!control || controlSize < n * kH264SliceEntryBytes)
        return false;
    std::memcpy(slices, control, n * kH264SliceEntryBytes);
    return true;
}

// The slice-data writer over the bitstream buffer, read through a read-only
// lock when it has an allocation of its own, else through its CPU address.
// *read is false when the buffer has neither; *written is the writer's answer.
inline HRESULT WriteSliceDataFromBitstream(H264Decoder *d, uint8_t *engine, DXVA_Slice_H264_Long *slices, uint32_t n,
                                           bool *read, HRESULT *written)
{
    const DecodeBufferSlot &bs = d->head.buffers[D3DDDIFMT_BITSTREAMDATA - 149];
    __CmDevice *cm = d->head.cilDevice->cm;
    const bool ownAllocation = bs.surface && bs.surface->allocRecords && bs.surface->allocRecordCount &&
                               bs.surface->allocRecords[0].handle && cm;
    const uint8_t *source = !ownAllocation && bs.cpuBase ? bs.cpuBase + bs.dataOffset : nullptr;
    __MmLockRequest lock = {};
    if (ownAllocation) {
        lock.record = reinterpret_cast<__SvcAllocation *>(uintptr_t(bs.surface->allocRecords[0].handle));
        lock.flags = kMmLockEntire | kMmLockReadOnly;
        const HRESULT hr = mmLock(cm, &lock);
        if (FAILED(hr))
            return hr;
        if (lock.cpu)
            source = static_cast<const uint8_t *>(lock.cpu) + bs.dataOffset;
    }
    *read = source != nullptr;
    *written = source ? WriteH264SliceData(d, source, bs.dataSize, engine, slices, n) : S_OK;
    if (ownAllocation) {
        const __MmUnlockRequest unlock = {1, &lock.record};
        mmUnlock(&unlock, cm);
    }
    return S_OK;
}

} // namespace h264job
