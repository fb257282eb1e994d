// The probe kernel: each thread writes its index at the address dword 0 of
// its thread record names.
#include "video_models.h"

namespace simhw
{

bool RunVideoProbe(VideoThread &thread)
{
    uint32_t target = 0;
    if (!thread.ReadWord(thread.RecordAddress(), &target))
        return false;
    return thread.WriteWord(target, thread.Index());
}

} // namespace simhw
