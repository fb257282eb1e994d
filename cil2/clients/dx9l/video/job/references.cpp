// The job's references: recorded while the builders write their buffers,
// resolved while the holders are locked, emitted as inline-data packets the
// kernel driver patches at submission.
#include <cstring>

#include "cm/cm.h"
#include "video/job/job_private.h"

namespace
{

using namespace videojob;

// Carries a job's references from recording to the command stream. AddVideoJobReference stores
// where each value will come from, ResolveVideoJobReferences replaces that address with the value
// itself, and EmitVideoJobReferences writes the packets between engine fences and waits, then
// empties the list for the next job. The order matters, because the 'source' field is an address
// before resolving and data after it.
constexpr uint32_t kVideoReferencePacket = 0x41440001; // inline data of two dwords
constexpr uint32_t kVideoWaitC = 0x18040000, kVideoWaitB = 0x18000100;
constexpr uint32_t kVideoEngine7 = 7, kVideoEngine8 = 8, kVideoEngine11 = 11;




// The fence words of engine 8 on chips other than 14: block 2, value 8.
void VideoFenceEngine8(__CilDevice *device, uint32_t **at)
{
    Put(at, 0x55000008);
    Put(at, 8);
    Put(at, 0x55200004 | (2u & 31) << 16);
    Put(at, 8);
    // The fence is now in the stream, so bit 8 (0x100) leaves the pending mask. The third word
    // above works out as 0x55220004.
    device->fences.pendingFenceMask &= ~(1u << kVideoEngine8);
}

void VideoWaitOn(__CilDevice *device, uint32_t engine, uint32_t word, uint32_t **at)
{
    // Chip 14 ignores 'word' and leaves the wait to engEmitFlushC14; on other chips the wait is
    // this single word and the engine's pending bit is cleared here.
    if (Chip14(device)) {
        engEmitFlushC14(engine, device, at);
        return;
    }
    Put(at, word);
    device->fences.pendingWaitMask &= ~(1u << engine);
}

} // namespace

void AddVideoJobReference(VideoJob *job, VideoBuffer *target, uint32_t targetOffset, uint32_t targetKind,
                          VideoBuffer *holder, uint32_t holderOffset, void *source)
{
    // A full list counts on without storing: the job is then refused whole.
    if (job->references && job->referenceCount < kVideoJobMaxReferences) {
        VideoJobReference &r = job->references[job->referenceCount];
        r.target = target;
        r.holder = holder;
        r.targetOffset = targetOffset;
        r.holderOffset = holderOffset;
        r.targetKind = targetKind;
        r.holderKind = kVideoReferenceKind;
        r.source = uint32_t(uintptr_t(source));
    }
    // The count stops at one above the maximum, which marks the overflow without ever wrapping;
    // EmitVideoJobReferences then writes no reference packets.
    if (job->referenceCount <= kVideoJobMaxReferences)
        job->referenceCount++;
}

void ResolveVideoJobReferences(VideoJob *job)
{
    if (!job->references)
        return;
    const uint32_t count = job->referenceCount < kVideoJobMaxReferences ? job->referenceCount
                                                                          : kVideoJobMaxReferences;
    for (uint32_t i = 0; i < count; i++) {
        VideoJobReference &r = job->references[i];
        uint32_t slot[2] = {0, 0};
        // Reads two dwords through the recorded address, so the memory must still be mapped. Run
        // this once per recording: a second pass would take the resolved value for an address.
        if (r.source)
            std::memcpy(slot, reinterpret_cast<const void *>(uintptr_t(r.source)), sizeof slot);
        r.source = r.targetKind == kVideoReferenceKind ? 0 : slot[0];
        r.sourceHigh = slot[1];
    }
}

uint32_t VideoJobEmissionDwords(const VideoJob *job)
{
    const uint32_t count = job->referenceCount < kVideoJobMaxReferences ? job->referenceCount
                                                                          : kVideoJobMaxReferences;
    // Three references need 3 * 4 + 5 = 17 dwords on chip 14 and 3 * 4 + 11 = 23 elsewhere. Any
    // word added to the fences or waits in EmitVideoJobReferences must be added here too.
    const uint32_t syncs = Chip14(job->device) ? 5 : 11;
    return count * 4 + syncs;
}

uint32_t EmitVideoJobReferences(VideoJob *job, uint32_t **cursor)
{
    // Without a cursor this only answers a size and leaves the list alone: 28 dwords for three
    // references, 0 for none.
    if (!cursor)
        return job->referenceCount ? job->referenceCount * 4 + 16 : 0;
    __CilDevice *device = job->device;
    const bool c14 = Chip14(device);
    if (c14)
        engEmitFenceC14(device, kVideoEngine7, cursor);
    else
        engEmitFence(device, kVideoEngine7, cursor);
    VideoWaitOn(device, kVideoEngine7, kVideoWaitC, cursor);
    VideoWaitOn(device, kVideoEngine11, kVideoWaitB, cursor);
    const uint32_t count = job->references && job->referenceCount <= kVideoJobMaxReferences ? job->referenceCount : 0;
    for (uint32_t i = 0; i < count; i++) {
        const VideoJobReference &r = job->references[i];
        uint32_t *packet = *cursor;
        if (device->cm) {
            // Both entries are tied to the packet's start, so they are added before Put moves the
            // cursor. Their last arguments, 1 and 2, match the packet dwords that hold the
            // holder's address and the low source word.
            AddAllocationListEntry(kVideoReferenceKind, device->cm, packet, Svc(r.holder), 0, 1, r.holderOffset, 1);
            AddAllocationListEntry(r.targetKind, device->cm, packet, Svc(r.target), 0, 1, r.targetOffset, 2);
        }
        Put(cursor, kVideoReferencePacket);
        Put(cursor, r.holder->gpuAddress + r.holderOffset);
        Put(cursor, r.source);
        Put(cursor, r.sourceHigh);
    }
    if (c14)
        engEmitFenceC14(device, kVideoEngine8, cursor);
    else
        VideoFenceEngine8(device, cursor);
    VideoWaitOn(device, kVideoEngine8, kVideoWaitC, cursor);
    job->referenceCount = 0;
    return 0;
}
