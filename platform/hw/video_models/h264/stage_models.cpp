// The two CABAC decode stages of the H.264 programs, as far as this engine
// models them: it does not entropy-decode CABAC. What it keeps is the
// hand-over between the stages, read only from job memory.
//
// Stage 1 (unit 0) reads its thread record (dword 0 the address of the
// slice's first macroblock record, 3 bits 24-31 the slice's index in its
// picture, 5 bit 30 the MBAFF flag, 6 the slice's first macroblock, 12 the
// slice data's address, 14 its bytes) and the unit's constants dword 4 (the
// macroblocks a row) and 7 (the picture's last macroblock). It reads the
// slice data and keeps the slice as a result of the picture whose
// macroblock records begin at dword 0 less the slice's first macroblock
// times 256 (times two for MBAFF); a slice index seen again starts a new
// picture there.
//
// Stage 2 (unit 3) reads its row threads' records. A first-group record
// (dword 2 = 1: dword 0 the picture's macroblock records, 4 the last
// macroblock of the rows it serves, 6 the first slice's first macroblock,
// 7 bits 4-7 the thread, bits 8-15 the threads of the group, 12 the
// picture's slice entries) needs the picture's stage-1 result with a slice
// starting at dword 6 and a first slice entry that names that macroblock
// and holds slice bytes; the group's last thread consumes the result, so a
// picture is reconstructed once. A thread whose last macroblock lies below
// the first is an empty group. The other groups' records (dword 2 = 2)
// carry no modelled work. Reconstruction into the target is not modelled.
#include <cstring>
#include <map>
#include <vector>

#include "video_models.h"

namespace simhw
{

namespace
{

constexpr uint32_t kStageMostSliceBytes = 1u << 21;
constexpr uint32_t kStageEntryBytes = 864;

struct StageSlice {
    uint32_t index, firstMb;
};
struct StageResult {
    std::vector<StageSlice> slices;
};

std::map<uint32_t, StageResult> &StageStore()
{
    static std::map<uint32_t, StageResult> store;
    return store;
}

bool StageConst(VideoThread &t, uint32_t offset, uint32_t *value)
{
    const VideoUnitRun &u = t.Unit();
    if (offset / 256 >= u.pages)
        return false;
    return t.ReadWord(uint64_t(u.pageAddress[offset / 256]) + offset % 256, value);
}

} // namespace

bool RunH264StageEntropy(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    uint32_t columns = 0, lastMb = 0;
    if (!StageConst(t, 16, &columns) || !StageConst(t, 28, &lastMb) || columns == 0)
        return false;
    const uint32_t mbaff2 = (r[5] >> 30) & 1 ? 2 : 1, first = r[6], index = r[3] >> 24;
    if (uint64_t(first) * mbaff2 > lastMb || r[14] > kStageMostSliceBytes)
        return false;
    std::vector<uint8_t> data(r[14]);
    if (!data.empty() && !t.Read(r[12], data.data(), uint32_t(data.size())))
        return false;
    StageResult &result = StageStore()[r[0] - first * mbaff2 * 256];
    for (const StageSlice &s : result.slices)
        if (s.index == index) {
            result.slices.clear(); // the region's next picture
            break;
        }
    result.slices.push_back({index, first * mbaff2});
    return true;
}

bool RunH264StageRecon(VideoThread &t)
{
    uint32_t r[16];
    if (!t.Read(t.RecordAddress(), r, sizeof r))
        return false;
    if (r[2] != 1)
        return true; // the second and third groups
    const uint32_t i = (r[7] >> 4) & 15, groups = (r[7] >> 8) & 0xFF;
    if (groups == 0 || i >= groups)
        return false;
    auto it = StageStore().find(r[0]);
    if (it == StageStore().end() || it->second.slices.empty())
        return false; // a stage without its stage-1 result
    bool named = false;
    for (const StageSlice &s : it->second.slices)
        named = named || s.firstMb == r[6];
    if (!named)
        return false; // the first slice is not the stage-1 picture's
    if (r[4] >= r[6]) {
        uint8_t entry[kStageEntryBytes];
        if (!t.Read(r[12], entry, sizeof entry))
            return false;
        uint32_t bytes = 0;
        uint16_t firstMb = 0;
        std::memcpy(&bytes, entry + 4, 4);
        std::memcpy(&firstMb, entry + 10, 2);
        const uint32_t mbaff2 = r[1] == 1 ? 2 : 1;
        if (bytes == 0 || firstMb * mbaff2 != r[6])
            return false; // a ring set not yet written
    }
    if (i + 1 == groups)
        StageStore().erase(it);
    return true;
}

} // namespace simhw
