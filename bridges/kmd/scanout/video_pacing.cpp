// The video flip-pacing DPC: once per vertical sync of the video IGA it
// shows the queued frames at the content's frame rate (a 3-2 rhythm for 24
// frames on 60 Hz), repeating when a due frame is not ready yet and
// catching up when the queue runs full; once a second it derives the
// content rate from the frames queued in that second.
#include "command/video.h"
#include "core/adapter.h"
#include "scanout/scanout.h"

namespace
{

// The overlay address registers of the two overlay engines.
constexpr ULONG kOverlayAddress[2] = {0x81BC, 0x81D0};

struct Pacing {
    QxgmAdapter *adapter;
    QxgmVideoState &video;
    ULONG capacity;

    ULONG Queued() const
    {
        return (video.WriteIndex % capacity + capacity - video.ReadIndex % capacity) % capacity;
    }
    // The oldest frame, once the GPU has finished drawing it.
    bool Showable() const
    {
        if (!Queued())
            return false;
        const QxgmVideoFrame &frame = video.Queue[video.ReadIndex % capacity];
        return static_cast<LONG>(adapter->Submission.ReportedFence - frame.Fence) >= 0;
    }
    bool NearlyFull() const { return Queued() + 2 >= capacity; }
    VOID Show()
    {
        const ULONG read = video.ReadIndex % capacity;
        QxgmWriteRegisterAt(adapter, kOverlayAddress[video.OverlayEngine & 1],
                            video.Queue[read].SurfaceAddress);
        video.Queue[read] = {};
        video.ReadIndex = (read + 1) % capacity;
    }
};

ULONG RateOf(ULONG framesInASecond)
{
    return framesInASecond <= 26 ? 24 : framesInASecond <= 34 ? 30 : framesInASecond < 55 ? 50 : 60;
}

} // namespace

VOID NTAPI QxgmVideoPacingDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *adapter = static_cast<QxgmAdapter *>(context);
    if (!adapter)
        return;
    QxgmVideoState &video = adapter->Video;
    const KIRQL old = QxgmLockVideoQueue(adapter);
    const ULONG capacity =
        video.Capacity < QXGM_VIDEO_QUEUE_ENTRIES ? video.Capacity : QXGM_VIDEO_QUEUE_ENTRIES;
    const ULONG syncsASecond = video.RefreshX100 / 100;
    // No queue or no refresh to pace against: nothing to do.
    if (!capacity || !syncsASecond) {
        QxgmUnlockVideoQueue(adapter, old);
        return;
    }
    Pacing p{adapter, video, capacity};
    const ULONG write = video.WriteIndex % capacity;
    video.QueuedThisSecond += (write + capacity - video.LastWriteIndex % capacity) % capacity;
    video.LastWriteIndex = write;

    if (video.Repeat) {
        const bool exact60 = video.ContentRate == 60 && video.RefreshX100 == 6000;
        if (p.Showable() && (!exact60 || p.NearlyFull()))
            p.Show();
        video.Repeat = FALSE;
    } else if (p.Showable() && video.Queue[video.ReadIndex % capacity].Flag) {
        p.Show();
    }

    const ULONGLONG due = static_cast<ULONGLONG>(video.ContentRate) * video.VsyncCount * 100;
    if (due >= static_cast<ULONGLONG>(video.RefreshX100) * video.ShownFrames) {
        if (p.Showable())
            p.Show();
        else
            video.Repeat = TRUE;
        video.ShownFrames++;
    } else if (p.Queued() > video.ArmThreshold && p.NearlyFull() && p.Showable()) {
        p.Show();
    }

    video.VsyncCount++;
    if (video.VsyncCount % syncsASecond == 0) {
        if (!video.RateLocked) {
            const ULONG rate = RateOf(video.QueuedThisSecond);
            if (rate != video.ContentRate) {
                video.ContentRate = rate;
                video.VsyncCount = video.ShownFrames = 0;
            }
        }
        video.QueuedThisSecond = 0;
    }
    if (video.VsyncCount && video.VsyncCount % video.RefreshX100 == 0)
        video.VsyncCount = video.ShownFrames = 0;
    QxgmUnlockVideoQueue(adapter, old);
}
