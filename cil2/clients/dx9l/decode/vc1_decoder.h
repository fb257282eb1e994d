#pragma once
// The VC-1 codec object: the decode device's head followed by the picture
// ring of the bitstream mode, the intermediate surface pair that holds
// adjusted copies of reference pictures, the work buffers and programs of
// the engine jobs, and the reference-adjustment state.
//
// Modes 7-10 send macroblock control records with residuals; each picture
// is one reconstruction job followed by its post passes (overlap smoothing,
// loop filter, the copy into the deblocked picture). Mode 11 stages the
// bitstream for the pipelined jobs of the bitstream path.
//
// Input policy: the picture parameters, macroblock records, residuals,
// deblocking data and slice records are the player's. Every surface index
// the engine would follow is checked against the target, the picture must
// fit the target's surfaces, and every macroblock record names a
// macroblock of the picture and residuals inside the residual buffer; a
// refused picture is marked not decoded and answers E_INVALIDARG with
// nothing submitted.
#include <cstddef>
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "decode/decode_device.h"
#include "decode/vc1_header_result.h"
#include "video/job/video_job.h"

inline constexpr uint32_t kVc1RingSlots = 8;
inline constexpr uint32_t kVc1Indices = 4;

// The job buffers of the first group, in the order they are made.
struct Vc1WorkBuffers {
    VideoBuffer jobControl;
    VideoBuffer constantsA;
    VideoBuffer constantsB;
    VideoBuffer threadTable;
    VideoBuffer reconThreadTable;
    VideoBuffer codeTableScratch;
    VideoBuffer mbInfo;
    VideoBuffer bitstream[kVc1Indices];
    VideoBuffer indexA[kVc1Indices];
    VideoBuffer indexB[kVc1Indices];
    VideoBuffer mbProperty[kVc1RingSlots];
    VideoBuffer residualData[kVc1RingSlots];
    VideoBuffer mvStore;
    VideoBuffer codeTables;
    VideoBuffer residualCopy;
    VideoBuffer pictureScratch;
    VideoBuffer mbAddressTable;
    VideoBuffer program;
    VideoBuffer mbScratch;
    VideoBuffer vldContext;
};

// The hardware bitstream path's buffers of the second group.
struct Vc1HwBuffers {
    VideoBuffer indexC[kVc1Indices];
    VideoBuffer indexD[kVc1Indices];
    VideoBuffer slot960[kVc1RingSlots];
    VideoBuffer stateBlock;
};

struct Vc1Decoder {
    DecodeDevice head;
    DXVA_PictureParameters *stagedParams[kVc1RingSlots];
    CilResource *adjustPair; // two surfaces of the target's size, null when it could not be made
    uint8_t *stagedBitstream[kVc1RingSlots];
    DXVA_SliceInfo *stagedSlices[kVc1RingSlots];
    Vc1HeaderResult *stagedHeader[kVc1RingSlots];
    uint32_t stagedSliceCount[kVc1RingSlots];
    uint32_t stagedMbCount[kVc1RingSlots];
    uint32_t stagedBitstreamBytes[kVc1RingSlots];
    Vc1WorkBuffers work;
    uint32_t refDistance;
    int32_t currentAdjustSlot, otherAdjustSlot;
    int32_t lastAnchor;
    int32_t adjustSlotPicture[2];
    int32_t m_DecodePath;
    uint32_t mbScratchStride;
    uint32_t residualCopyFlag;
    VideoBuffer *bitstreamInUse[kVc1Indices];
    Vc1HwBuffers hw;
    // The picture size the size-dependent buffers were made for.
    uint32_t workWidth, workHeight;
    // The compressed-buffer types of the current execute call.
    uint32_t executeMask;
    // Bytes of each slot's picture-parameter copy and entries its slice copy holds.
    uint32_t stagedParamBytes[kVc1RingSlots];
    uint32_t stagedSliceRoom[kVc1RingSlots];
};
static_assert(sizeof(Vc1Decoder) <= 8832, "the VC-1 object fits its family's size");

inline constexpr int32_t kVc1NoPicture = 255;
inline constexpr int32_t kVc1PathUnsettled = 3, kVc1PathPairs = 1, kVc1PathQuads = 2;
inline constexpr uint32_t kVc1ModeWmvB = 7, kVc1ModeWmvC = 8, kVc1ModeVc1B = 9, kVc1ModeVc1C = 10,
                          kVc1ModeVld = 11;
inline constexpr uint32_t kVc1JobBufferType = 77;
inline constexpr uint32_t kVc1AdjustFormat = 95;

// Status bits of a target surface.
enum : uint32_t {
    kVc1StatusRangeReduced = 1u << 0,
    kVc1StatusInterlaced = 1u << 9,
    kVc1StatusPending = 1u << 10,
    kVc1StatusAdjusted = 1u << 19,
    kVc1StatusDecoded = 1u << 29,
    kVc1StatusSkipped = 1u << 30,
};

// The compressed-buffer slots the decoder reads.
inline constexpr uint32_t kVc1SlotPicParams = 1, kVc1SlotMacroblocks = 2, kVc1SlotResidual = 3,
                          kVc1SlotDeblocking = 4, kVc1SlotSlices = 6, kVc1SlotBitstream = 7;
enum : uint32_t {
    kVc1MaskDeblocking = 1u << 4,
};

// Program regions of the program buffer.
inline constexpr uint32_t kVc1RegionCount = 19;
inline constexpr uint32_t kVc1RegionOrder[kVc1RegionCount] = {6,  7,  8,  9,  3,  4,  5,  10, 11, 12,
                                                              13, 14, 15, 16, 17, 18, 19, 20, 21};
// The program of a region on chip family 13, 14 or 16 as the work-buffer
// allocator places it (hardware: the hardware-path allocator), -1 for none.
int32_t vc1RegionProgram(uint32_t region, uint32_t chip, bool hardware);
// Byte offset of a region in the program buffer; any other id gives the
// size of all regions.
uint32_t vc1ProgramOffset(const Vc1Decoder *d, uint32_t region);
// Fills the program buffer (locked at 'cpu', vc1ProgramOffset(0) bytes).
void vc1FillPrograms(const Vc1Decoder *d, uint8_t *cpu, bool hardware);

// Code tables: byte offsets and sizes of the engine's decode trees.
struct Vc1CodeTableLayout {
    uint32_t offset, count, bytes; // 'count' tables of 'bytes' each
};
inline constexpr uint32_t kVc1CodeTableBytes = 17664, kVc1HwCodeTableBytes = 20224;
extern const Vc1CodeTableLayout kVc1CodeTableLayout[8];
extern const Vc1CodeTableLayout kVc1HwCodeTableLayout[5];
// Fills the code tables (the hardware form with its extra tables).
void vc1FillCodeTables(uint8_t *cpu, bool hardware);

// The picture size in pixels the work buffers are made for.
struct Vc1Size {
    uint32_t width, height, mbw, mbs;
};
// The macroblock address table's two words for the macroblock at (x, y).
uint32_t vc1LumaAddressWord(uint32_t x, uint32_t y, uint32_t width);
uint32_t vc1ChromaAddressWord(uint32_t x, uint32_t y, uint32_t width);

// The current picture parameters (false when none came or the buffer is short).
bool vc1PictureParameters(const Vc1Decoder *d, DXVA_PictureParameters *p);
// The decode mode's picture size for the work buffers.
Vc1Size vc1WorkSize(const Vc1Decoder *d, const DXVA_PictureParameters &p, bool hardware);

HRESULT vc1AllocWorkBuffers(Vc1Decoder *d);
HRESULT vc1AllocHwVldBuffers(Vc1Decoder *d);
void vc1ReleaseWorkBuffers(Vc1Decoder *d);
// Every work buffer in one list (both groups), for release and tests.
uint32_t vc1WorkBufferList(Vc1Decoder *d, VideoBuffer **out, uint32_t room);

HRESULT vc1CopyToDeblockedPicture(Vc1Decoder *d);
int32_t vc1FindAdjustSlot(const Vc1Decoder *d, int32_t picture);

// The surface layout of a picture: plane sizes and tile columns.
struct Vc1Layout {
    uint32_t width16, height16, mbw, rows;
    uint32_t L, W, Wc;
    bool field;
};
Vc1Layout vc1LayoutOf(uint32_t width, uint32_t height, const DXVA_PictureParameters &p);
// A 16-byte surface descriptor of a luma or chroma plane.
void vc1SurfaceDescriptor(uint32_t *words, bool chroma, uint32_t address, uint32_t width16, uint32_t height16);

// The target surface or the intermediate surface that holds picture i's
// adjusted copy when its status says so.
VideoBuffer *vc1SourceSurface(Vc1Decoder *d, uint32_t index, const Vc1Layout &l);
VideoBuffer *vc1TargetSurface(const Vc1Decoder *d, uint32_t index);
VideoBuffer *vc1AdjustSurface(const Vc1Decoder *d, int32_t slot);
// The intermediate pair exists and each of its surfaces holds a picture of
// this layout (the pair is made for the first target).
bool vc1PairHolds(const Vc1Decoder *d, const Vc1Layout &l);
DecodeStatusEntry *vc1Status(const Vc1Decoder *d, uint32_t index);
uint32_t vc1ChipValue(const Vc1Decoder *d);

// A constant word holding a buffer's address through the job.
void vc1PutAddress(Vc1Decoder *d, VideoBuffer *holder, uint8_t *cpu, uint32_t word, VideoBuffer *target,
                   uint32_t offset);
inline void vc1PutWord(uint8_t *cpu, uint32_t word, uint32_t value)
{
    __builtin_memcpy(cpu + 4 * word, &value, 4);
}

// The deblocking data of the current call, null when none came.
const uint8_t *vc1DeblockingData(const Vc1Decoder *d, uint32_t *bytes);

// The residual job's CPU work on its own: the records expanded for the
// picture 'p' (the records written), and constant buffer A filled at 'cpu'
// with the residuals at 'residual' + 'offset'.
uint32_t vc1ExpandMacroblockRecords(const Vc1Decoder *d, const DXVA_PictureParameters &p, const uint8_t *records,
                                    uint32_t n, uint8_t *out);
void vc1FillResidualConstants(Vc1Decoder *d, const DXVA_PictureParameters &p, uint8_t *cpu, VideoBuffer *residual,
                              uint32_t offset);

// The jobs and passes.
HRESULT vc1BuildResidualJob(Vc1Decoder *d);
HRESULT vc1BuildReferenceAdjustPass(Vc1Decoder *d);
HRESULT vc1BuildLoopFilterPass(Vc1Decoder *d, const uint32_t options[4]);
HRESULT vc1BuildOverlapPass(Vc1Decoder *d);
HRESULT vc1BuildDeblockPass(Vc1Decoder *d);
// The intensity-compensation words of one (LUMSCALE, LUMSHIFT) pair; false
// for the identity.
bool vc1IntensityWords(uint32_t lumScale, uint32_t lumShift, bool scaleOne, uint32_t *scale, uint32_t *shift);
// Copies the slices' data without emulation prevention bytes: S_OK, or
// E_INVALIDARG (nothing written) when a slice's location is out of order
// or outside the data.
HRESULT vc1RemoveEmulationBytes(const uint8_t *source, uint8_t *destination, uint32_t dataSize,
                                const DXVA_SliceInfo *slices, uint32_t sliceCount);

// The operations.
HRESULT Vc1DecoderCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args);
HRESULT Vc1DecoderDestroy(DecodeDevice *device);
HRESULT Vc1DecoderSetRenderTarget(DecodeDevice *device, const D3DDDIARG_SETDECODERENDERTARGET *args);
HRESULT Vc1DecoderDeferredStep(DecodeDevice *device);
HRESULT Vc1DecoderExecute(DecodeDevice *device, uint32_t mask);
// The bitstream mode's staging and deferred jobs.
HRESULT vc1StageBitstreamPicture(Vc1Decoder *d);
HRESULT vc1DeferredGroupJobs(Vc1Decoder *d);

// ---- The bitstream path ----------------------------------------------------------------

inline constexpr uint32_t kVc1StagedBitstreamBytes = 0x180000;
inline constexpr uint32_t kVc1ReconThreadTableBytes = 522240;
inline constexpr uint32_t kVc1FixedBlockWords = 400;
inline constexpr uint32_t kVc1VldParamWords = 232;

// The 1,600-byte block both passes' constants begin with.
const uint32_t *vc1FixedBlock();
// The residual job's fixed constant words, written at 'cpu' as word 0 of
// that layout (words 21-25, 27-103, 108-111, 116-127, 132-167).
void vc1PutResidualFixedWords(uint8_t *cpu);

// The driver's tables of the bitplane path's parameter block: a coding
// set's AC table in the engine format of the families other than 13
// (family13: the family-13 format), a CBP table of family 13, the 32-word
// and 8-word tables of a coding set, the two 8-word tables of a TRANSDCTAB
// value and the 8-word table of an MVTAB value.
const uint8_t *vc1AcTable(uint32_t set, bool family13, uint32_t *bytes);
inline constexpr uint32_t kVc1Family13CbpBytes = 416;
const uint8_t *vc1Family13CbpTable(uint32_t index);
const uint32_t *vc1SetWords32(uint32_t set);
const uint32_t *vc1SetWords8(uint32_t set);
const uint32_t *vc1DcWords8(uint32_t transDcTab, uint32_t which);
const uint32_t *vc1MvWords8(uint32_t mvTab);
// The coding sets of a picture's header result.
void vc1CodingSets(const Vc1HeaderResult &r, uint32_t *intra, uint32_t *inter);
// The BFRACTION index's scale factor (0 for the two special codes).
uint32_t vc1BFractionScale(uint32_t index);

// One engine request being built: its record and the buffers locked for it.
struct Vc1Request {
    VideoBlitArgs a;
    VideoBuffer *locked[16];
    uint32_t lockedCount;
    bool failed;
};
uint8_t *vc1LockFor(Vc1Decoder *d, Vc1Request *r, VideoBuffer *b);
// The bitplane bytes into byte 2 of each 128-byte property record.
void vc1FillPropertyBytes(uint8_t *records, const uint8_t *planes, uint32_t macroblocks);
// Resolves the references, unlocks every buffer and submits (E_FAIL when a
// lock failed or nothing runs).
HRESULT vc1SubmitRequest(Vc1Decoder *d, Vc1Request *r);

// The software path's VLD pass of the pictures in 'slots' (buffer index p
// = position in the list); false when nothing was written (every picture
// skipped).
bool vc1AppendSwVldPass(Vc1Decoder *d, Vc1Request *r, const uint32_t *slots, uint32_t count);
// The group's total slice count against what the thread table holds.
uint32_t vc1SliceRecordRoom(const Vc1Decoder *d);

// How a reconstruction pass is built: the pictures' slots earliest first,
// the default descriptors, the second unit parameter and word 400.
struct Vc1ReconForm {
    uint32_t slots[kVc1Indices];
    uint32_t count;
    uint32_t defaults;
    uint32_t surfaceCount;
    bool chromaOffsetWord;
    bool family16; // path 2's form with the later pictures' setup on unit 2
};
// false when the pass does not fit its thread table (nothing added).
bool vc1AppendSwReconPass(Vc1Decoder *d, Vc1Request *r, const Vc1ReconForm &form);

HRESULT vc1ExecuteVldPairs(Vc1Decoder *d);
HRESULT vc1ExecuteVldQuads(Vc1Decoder *d);
HRESULT vc1BuildSwSingleJob(Vc1Decoder *d, uint32_t picture);
HRESULT vc1BuildSwGroupJob(Vc1Decoder *d, uint32_t pictures);

// The hardware bitstream path: chip family 14 with the device's flag on.
bool vc1HardwarePath(const Vc1Decoder *d);
HRESULT vc1StageHwPicture(Vc1Decoder *d);
HRESULT vc1StageHwPictureQuad(Vc1Decoder *d);
HRESULT vc1BuildHwSingleJob(Vc1Decoder *d, uint32_t picture);
HRESULT vc1BuildHwGroupJob(Vc1Decoder *d, uint32_t pictures);
