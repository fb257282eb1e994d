// The reconstruction pass of the macroblock modes (MPEG-2 modes 1 and 2,
// MPEG-4 modes 4 and 5): the parameter block, the surface descriptors, the
// macroblock groups the engine's threads take, the copy of the macroblock
// records and the unit-3 request.
#include <bit>
#include <cstring>

#include "d3dumddi_dxva.h"
#include "decode/mpeg2.h"
#include "decode/video_request.h"

namespace
{

// Each group entry must hold a whole MPEG-2 record of up to 32 bytes plus two words.
constexpr uint32_t kReconGroupBytes = 64;
constexpr uint32_t kMpeg2Groups = 64, kMpeg4Groups = 16;
constexpr uint32_t kMpeg4WorkBytesPerMacroblock = 4096, kMpeg4TableBytes = 0x10000;
constexpr uint32_t kReconRequestConstants = 256, kReconDescriptors = 6;

// The first words of a macroblock control record.
struct MacroblockHead {
    uint16_t address;
    uint16_t type;
    uint32_t skipsAndLocation; // bits 0-23 the residual location in dwords
    uint16_t pattern;          // bit 11 - i: block i carries residuals
    uint16_t overflow;
};
// The shortest record is 16 bytes, so copying this head never reads beyond its own record.
static_assert(sizeof(MacroblockHead) == 12);
// The type's host-residual bit; without it the blocks are coefficient
// entries of 4 bytes for the engine's IDCT.
constexpr uint16_t kHostResidualType = 0x400;
constexpr uint32_t kCoefficientEntryBytes = 4;

// 'word' counts dwords, not bytes; the parameter block has 1024 of them.
void PutReconWord(uint8_t *cpu, uint32_t word, uint32_t value)
{
    std::memcpy(cpu + 4 * word, &value, 4);
}

// A word that takes an address through the job: the recorded address as a
// placeholder, the reference patching it.
void PutReconAddress(DecodeDevice *device, VideoBuffer *holder, uint8_t *cpu, uint32_t word,
                     VideoBuffer *target, uint32_t offset)
{
    PutReconWord(cpu, word, target->gpuAddress + offset);
    AddVideoJobReference(&device->job, target, offset, kVideoReferenceKind, holder, 4 * word, cpu + 4 * word);
}

// Every record the engine will read names a macroblock of the picture and
// residuals inside the residual buffer.
bool ReconRecordsFit(const uint8_t *records, uint32_t count, uint32_t recordBytes, uint32_t macroblocks,
                     uint32_t residualBytes, uint32_t blockBytes)
{
    // Location 0x100 with pattern 0xFC0 and 128-byte host blocks means 1024 + 6 x 128 = 1792
    // bytes, so a residual buffer of 1791 bytes fails. Mask 0xFC0 keeps bits 11 to 6, the six
    // blocks of a macroblock.
    for (uint32_t i = 0; i < count; i++) {
        MacroblockHead h;
        std::memcpy(&h, records + uint64_t(i) * recordBytes, sizeof h);
        if (h.address >= macroblocks)
            return false;
        // A block of host residuals has its fixed size; a block of
        // coefficients at least its one last entry.
        const uint64_t blocks = std::popcount(uint32_t(h.pattern) & 0xFC0u);
        const uint64_t perBlock = (h.type & kHostResidualType) ? blockBytes : kCoefficientEntryBytes;
        if (uint64_t(h.skipsAndLocation & 0xFFFFFF) * 4 + blocks * perBlock > residualBytes)
            return false;
    }
    return true;
}

// Rewrites the address in place: with 45 columns, 100 becomes row 2, column 10, stored as 522. It
// must run once per record, since a second pass would treat 522 as a linear address.
void ToRowColumn(uint8_t *record, uint32_t columns)
{
    uint16_t a;
    std::memcpy(&a, record, 2);
    a = uint16_t((a / columns) * 256 + a % columns);
    std::memcpy(record, &a, 2);
}

// The buffers of the pass, grown with the picture.
HRESULT SetUpReconBuffers(DecodeDevice *device, ReconBuffers *r, uint32_t macroblocks, bool mpeg4,
                          uint32_t residualCopyBytes)
{
    // Set before the first allocation, because the job is passed to the allocator.
    device->job.bufferType = mpeg4 ? kVideoBufferMpeg4 : kVideoBufferMpeg2;
    // Valid only for an MPEG-4 object; the uses below are all guarded by 'mpeg4'.
    auto *m4 = reinterpret_cast<Mpeg4Decoder *>(device);
    HRESULT hr = EnsureJobBuffer(device, &r->reconConstants, kReconConstantBytes);
    if (FAILED(hr))
        return hr;
    // Capacity only grows. The buffers sized by macroblock count are dropped so that the calls
    // below allocate them at the new size; the fixed-size ones are kept.
    if (macroblocks > r->maxMacroblocks) {
        r->maxMacroblocks = macroblocks;
        FreeJobBuffer(device, &r->mbRecords);
        FreeJobBuffer(device, &r->mbControl);
        if (mpeg4)
            FreeJobBuffer(device, &m4->mbWork);
    }
    // Sized for the longest record of the family, so a switch between intra and predicted pictures
    // needs no new buffer.
    const uint32_t controlBytes = r->maxMacroblocks * (mpeg4 ? 64 : 32);
    const uint32_t chip = cilDeviceChipCode(device->cilDevice);
    // Chip 14 has its own MPEG-2 program, while MPEG-4 uses one for all chips. The program is
    // loaded only when its buffer is first allocated.
    const int program = mpeg4 ? int(kMpeg4ReconProgram)
                              : int(chip == kCilChip14 ? kMpeg2ReconProgramC14 : kMpeg2ReconProgram);
    if (FAILED(hr = EnsureJobBuffer(device, &r->mbRecords, r->maxMacroblocks * kReconGroupBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &r->mbControl, controlBytes)) ||
        FAILED(hr = EnsureJobBuffer(device, &r->surfaceStates, kSurfaceStateBytes)) ||
        FAILED(
            hr = EnsureJobBuffer(device, &r->reconProgram, KernelBytes(device, uint32_t(program)), program)))
        return hr;
    if (mpeg4 && (FAILED(hr = EnsureJobBuffer(device, &m4->mbWork,
                                              r->maxMacroblocks * kMpeg4WorkBytesPerMacroblock)) ||
                  FAILED(hr = EnsureJobBuffer(device, &m4->mbTable, kMpeg4TableBytes))))
        return hr;
    if (residualCopyBytes) {
        // EnsureJobBuffer would keep a buffer that is too small, so it is freed first. Sizes round
        // up to 4096: 5000 bytes take 8192.
        if (r->residualCopy.handle && r->residualCopy.size < residualCopyBytes)
            FreeJobBuffer(device, &r->residualCopy);
        if (FAILED(hr = EnsureJobBuffer(device, &r->residualCopy, (residualCopyBytes + 4095) & ~4095u)))
            return hr;
    }
    return S_OK;
}

// The residuals as the engine reads them: the player's allocation, or the
// staged copy.
VideoBuffer *ResidualAllocation(const DecodeBufferSlot &s)
{
    // Any missing link means the engine has no allocation to read from, and null sends the caller
    // to the staged copy.
    if (!s.surface || !s.surface->allocRecords || !s.surface->allocRecordCount ||
        !s.surface->allocRecords[0].handle)
        return nullptr;
    return &s.surface->allocRecords[0];
}

} // namespace

// Checks come first, then the session figures, then buffers, locking, filling, address resolution,
// unlocking and submission. A picture refused by the checks therefore leaves the job and its
// buffers untouched.
HRESULT BuildReconJob(DecodeDevice *device, ReconBuffers *r, bool mpeg4)
{
    DXVA_PictureParameters p;
    if (FAILED(ReadPictureParameters(device, &p)))
        return E_INVALIDARG;
    PictureGeometry g;
    if (FAILED(PictureGeometryOf(device, p, &g)))
        return RefusePicture(device, p.wDecodedPictureIndex);
    const DecodeBufferSlot &mb = device->buffers[kSlotMacroblocks];
    const DecodeBufferSlot &res = device->buffers[kSlotResidual];
    if (!mb.cpuBase || !res.cpuBase)
        return RefusePicture(device, g.decoded);

    // Intra records carry no motion vectors and take 16 bytes; the others take the family's full
    // record length.
    const uint32_t recordBytes = p.bPicIntra ? 16 : (mpeg4 ? 64 : 32);
    const uint32_t pictureMacroblocks = g.columns * (mpeg4 && g.field ? 2 * g.rows : g.rows);
    // Limits the count to whole records in the buffer. A 720 x 576 MPEG-2 frame has 1620
    // macroblocks, and 51840 bytes of 32-byte records supply them all.
    uint32_t count = pictureMacroblocks;
    if (count > mb.dataSize / recordBytes)
        count = mb.dataSize / recordBytes;
    const uint32_t maxMacroblocks = count > r->maxMacroblocks ? count : r->maxMacroblocks;
    const uint8_t *records = mb.cpuBase + mb.dataOffset;
    // A block is 64 samples, of one byte each with 8-bit residuals and otherwise two.
    const uint32_t blockBytes = p.bPicSpatialResid8 ? 64 : 128;
    // The whole data size is copied into mbControl later, not just the counted records, so it must
    // fit the capacity that buffer will have after growing.
    if (uint64_t(mb.dataSize) > uint64_t(maxMacroblocks) * (mpeg4 ? 64 : 32) ||
        !ReconRecordsFit(records, count, recordBytes, pictureMacroblocks, res.dataSize, blockBytes))
        return RefusePicture(device, g.decoded);

    device->decodedPicture = g.decoded;
    device->pictureStructure = p.bPicStructure;
    // Counts in fields: a frame picture adds two.
    device->rateFrames += g.field ? 1 : 2;
    device->frameRate = g.field ? 60 : 48;
    // An empty picture still counts above but submits nothing. The return also protects the group
    // arithmetic below, where a count of 0 would make perGroup 0 and divide by it.
    if (count == 0)
        return S_OK;

    VideoJob *job = &device->job;
    job->device = device->cilDevice;
    if (FAILED(EnsureVideoJobReferences(job)))
        return E_OUTOFMEMORY;
    // Starts an empty reference list; the entries added below belong to this job alone.
    job->referenceCount = 0;
    VideoBuffer *residual = ResidualAllocation(res);
    uint32_t residualOffset = res.dataOffset;
    // A residual allocation of the player's own asks for no staging, hence 0. Empty data asks for
    // 4 bytes, so that a buffer still exists for the parameter block to point to.
    if (FAILED(SetUpReconBuffers(device, r, count, mpeg4, residual ? 0 : (res.dataSize ? res.dataSize : 4))))
        return E_FAIL;
    if (!residual) {
        residual = &r->residualCopy;
        // The copy below starts at the data itself, so the player's offset no longer applies.
        residualOffset = 0;
    }

    uint8_t *constants = nullptr, *groups = nullptr, *surfaces = nullptr, *control = nullptr,
            *staged = nullptr;
    // The two arrays run in parallel: cpus[i] receives the mapping of locked[i]. The last slot is
    // null when no copy is staged and is skipped throughout.
    VideoBuffer *locked[5] = {&r->reconConstants, &r->mbRecords, &r->surfaceStates, &r->mbControl,
                              residual == &r->residualCopy ? residual : nullptr};
    uint8_t **cpus[5] = {&constants, &groups, &surfaces, &control, &staged};
    bool lockFailed = false;
    for (uint32_t i = 0; i < 5; i++) {
        if (!locked[i])
            continue;
        void *cpu = nullptr;
        LockVideoBuffer(locked[i], &cpu, job, 1);
        *cpus[i] = static_cast<uint8_t *>(cpu);
        // The loop goes on after a failure; unlockAll then releases exactly those buffers that
        // were mapped.
        lockFailed |= !cpu;
    }
    auto unlockAll = [&] {
        for (uint32_t i = 0; i < 5; i++)
            if (locked[i] && *cpus[i])
                UnlockVideoBuffer(job, locked[i]);
    };
    if (lockFailed) {
        unlockAll();
        job->referenceCount = 0;
        return E_FAIL;
    }
    if (staged)
        std::memcpy(staged, res.cpuBase + res.dataOffset, res.dataSize);

    // The parameter block (its fixed image is all zeros but for these words).
    std::memset(constants, 0, kReconConstantBytes);
    VideoBuffer *holder = &r->reconConstants;
    VideoBuffer *current = TargetSurface(device, g.decoded);
    PutReconAddress(device, holder, constants, 0, residual, residualOffset);
    // The parameters start at byte 4, which is word 1, and must end before word 12 at byte 48,
    // which is written next.
    std::memcpy(constants + 4, &p, sizeof p);
    PutReconAddress(device, holder, constants, 12, current, 0);
    // Luma width in tiles of 128 bytes: 720 gives 6. Word 19 does the same for half the width and
    // gives 3.
    PutReconWord(constants, 15, (g.width + 127) >> 7);
    PutReconAddress(device, holder, constants, 16, current, g.chromaOffset);
    PutReconWord(constants, 19, (g.width / 2 + 127) >> 7);
    PutReconWord(constants, 20, g.columns);
    PutReconAddress(device, holder, constants, 22, &r->mbControl, 0);
    PutReconWord(constants, 23, recordBytes);
    if (mpeg4) {
        auto *m4 = reinterpret_cast<Mpeg4Decoder *>(device);
        PutReconAddress(device, holder, constants, 280, &m4->mbWork, 0);
        PutReconAddress(device, holder, constants, 281, &m4->mbTable, 0);
        for (uint32_t w = 284; w < 288; w++)
            PutReconWord(constants, w, p.bRcontrol);
    }

    // MPEG-4 descriptors describe the whole target, MPEG-2 ones the coded picture.
    const uint32_t descW = mpeg4 ? device->target->width : g.width;
    const uint32_t descH = mpeg4 ? device->target->height : g.height;
    WriteSurfaceDescriptors(device, &r->surfaceStates, surfaces, g, descW, descH);

    // The engine's copy of the records; the player's buffer is left as it came.
    std::memcpy(control, records, mb.dataSize);
    const uint32_t maxGroups = mpeg4 ? kMpeg4Groups : kMpeg2Groups;
    // Both divisions round up. For 1620 MPEG-2 records perGroup is 26 and there are 63 groups; the
    // last starts at record 1612 and holds 8. MPEG-4 gets 16 groups of up to 102.
    const uint32_t perGroup = (count + maxGroups - 1) / maxGroups;
    const uint32_t groupCount = (count + perGroup - 1) / perGroup;
    // MPEG-4 converts every record's address here; MPEG-2 converts just the first record of each
    // group in the loop below.
    if (mpeg4)
        for (uint32_t i = 0; i < count; i++)
            ToRowColumn(control + uint64_t(i) * recordBytes, g.columns);
    for (uint32_t k = 0; k < groupCount; k++) {
        uint8_t *out = groups + kReconGroupBytes * k;
        std::memset(out, 0, kReconGroupBytes);
        const uint32_t first = k * perGroup;
        const uint32_t n = count - first < perGroup ? count - first : perGroup;
        const uint32_t offset = first * recordBytes;
        if (mpeg4) {
            // The MPEG-4 entry leaves its first 32 bytes zero and then gives byte offset, record
            // count, first record and group number.
            const uint32_t words[4] = {offset, n, first, k};
            std::memcpy(out + 32, words, sizeof words);
            continue;
        }
        // The conversion has to precede the copy, so that the group entry and the control buffer
        // hold the same row and column form.
        ToRowColumn(control + offset, g.columns);
        std::memcpy(out, control + offset, recordBytes);
        const uint32_t words[2] = {offset, n};
        std::memcpy(out + recordBytes, words, sizeof words);
    }
    // Must come before unlocking: the references hold CPU pointers into the mapped buffers, and
    // resolving them patches the address words there.
    ResolveVideoJobReferences(job);
    unlockAll();

    VideoBlitArgs a = {};
    a.job = job;
    VideoUnitRequest unit = {};
    unit.controlWord = mpeg4 ? 0x103 : 0x30F;
    unit.constCount = kReconRequestConstants;
    // One thread per group entry, so this must equal the number of entries written to mbRecords.
    unit.threadCount = groupCount;
    unit.surfaceCount = kReconDescriptors;
    unit.chipValue = mpeg4 ? 64 : 32;
    unit.constants = &r->reconConstants;
    unit.threads = &r->mbRecords;
    unit.control = &r->surfaceStates;
    unit.program = &r->reconProgram;
    SetVideoUnitRequest(&a, 3, unit);
    SetVideoDispatch(&a, 0, groupCount, 5);
    const HRESULT hr = BuildVideoBlit(device->cilDevice, &a);
    // A job that was not built must not keep references to the surfaces and buffers named above.
    if (FAILED(hr))
        job->referenceCount = 0;
    return hr;
}
