// The two-picture H.264 pipeline's kernels as this engine models them:
// stage 1 (unit 0) is the three-picture pipeline's entropy stage, which
// also notes each slice's first macroblock under the picture's record
// buffer; stage 2 (unit 3) writes the picture stage 1 kept for that buffer
// (group 1's first record, dword 0) into the target of its constants
// 0xB20-0xB34, loop-filtered by the slice entries of dword 12; the
// deblocking job (unit 3, groups 5 and 6) only checks that its picture's
// stage job ran first. Anything the models cannot follow faults the job.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "sim/video_engine.h"

namespace simhw
{

bool RunH264PipelineEntropy(VideoThread &thread);
bool WriteH264PipelineResult(VideoThread &thread, uint32_t key, uint32_t entries, uint32_t slices);

namespace
{

// Per record buffer: the first macroblocks of the slices stage 1 decoded.
std::map<uint32_t, std::set<uint32_t>> &Path19Slices()
{
    static std::map<uint32_t, std::set<uint32_t>> store;
    return store;
}

// Record buffers whose picture stage 2 wrote and no deblocking job took yet.
std::set<uint32_t> &Path19Written()
{
    static std::set<uint32_t> written;
    return written;
}

bool Path19Const(VideoThread &t, uint32_t offset, uint32_t *value)
{
    const VideoUnitRun &u = t.Unit();
    if (offset / 256 >= u.pages)
        return false;
    return t.ReadWord(uint64_t(u.pageAddress[offset / 256]) + offset % 256, value);
}

} // namespace

bool RunH264Path19Entropy(VideoThread &t)
{
    uint32_t r[8];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    const uint32_t key = r[0] - r[6] * 256;
    if (t.Index() == 0)
        Path19Slices()[key].clear();
    if (!RunH264PipelineEntropy(t))
        return false;
    Path19Slices()[key].insert(r[6]);
    return true;
}

bool RunH264Path19Recon(VideoThread &t)
{
    if (t.Index() != 0)
        return true;
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[1] != 0)
        return false; // fields and MBAFF frames are not modelled
    // Stage 1 dequantised with the flat matrix: the picture's 4x4 lists must be flat.
    for (uint32_t i = 0; i < 96; ++i) {
        uint32_t w = 0;
        if (!Path19Const(t, 0xD80 + 4 * i, &w) || w != 16)
            return false;
    }
    auto it = Path19Slices().find(r[0]);
    if (it == Path19Slices().end() || it->second.empty())
        return false; // a stage 2 without its stage-1 result
    const uint32_t slices = uint32_t(it->second.size());
    Path19Slices().erase(it);
    if (!WriteH264PipelineResult(t, r[0], r[12], slices))
        return false;
    Path19Written().insert(r[0]);
    return true;
}

bool RunH264Path19Deblock(VideoThread &t)
{
    uint32_t key = 0;
    if (!t.ReadWord(t.RecordAddress(), &key))
        return false;
    const bool written = Path19Written().count(key) != 0;
    if (t.Index() + 1 == t.Unit().threads)
        Path19Written().erase(key);
    return written; // before its picture's stage job it faults
}

} // namespace simhw
