#pragma once
// What the H.264 job builders share: their named job buffers, the slot
// writes and address references, the picture mark and the locks of one
// build.
#include <cstring>

#include "decode/h264/h264_decoder.h"
#include "decode/mpeg2.h"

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


} // namespace h264job
