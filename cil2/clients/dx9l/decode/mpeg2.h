#pragma once
// The MPEG-2 and MPEG-4 codec objects: the decode device's head followed by
// the job buffers of their video-engine passes. Modes 1 and 2 (and MPEG-4's
// 4 and 5) send macroblock control records with spatial residuals and run
// one reconstruction pass; MPEG-2 mode 3 sends the bitstream with its slice
// records and runs a parsing pass in front of the reconstruction.
//
// Input policy: the picture parameters, macroblock records, residuals,
// slice records, quantiser matrices and the bitstream are the player's.
// Every index, size and position the engine would follow is checked before
// a job is built; a refused picture is marked not decoded in its surface's
// status entry and answers E_INVALIDARG with nothing submitted.
#include <cstdint>

#include "d3dumddi_dxva.h"
#include "decode/decode_device.h"

// The buffers of the reconstruction pass both families share.
struct ReconBuffers {
    uint32_t maxMacroblocks;
    VideoBuffer reconConstants;
    VideoBuffer mbRecords;
    VideoBuffer surfaceStates;
    VideoBuffer mbControl;
    VideoBuffer reconProgram;
    // The residuals staged for the engine when the player's residual
    // buffer has no allocation of its own (a CPU address or system memory).
    VideoBuffer residualCopy;
};

struct Mpeg2Decoder {
    DecodeDevice head;
    uint16_t *qmatrix; // 4 x 64 entries in raster order (mode 3)
    uint32_t maxSlices;
    ReconBuffers recon;
    VideoBuffer vldConstants;
    VideoBuffer sliceRecords;
    VideoBuffer vldProgram;
    VideoBuffer bitstream;
    VideoBuffer mbStateA, mbStateB;
    VideoBuffer sliceState;
};
static_assert(sizeof(Mpeg2Decoder) <= 5000, "the MPEG-2 object fits its family's size");

struct Mpeg4Decoder {
    DecodeDevice head;
    ReconBuffers recon;
    VideoBuffer mbWork;
    VideoBuffer mbTable;
};
static_assert(sizeof(Mpeg4Decoder) <= 5144, "the MPEG-4 object fits its family's size");

inline constexpr uint32_t kMpeg2QmatrixBytes = 512;
inline constexpr uint32_t kMpeg2BitstreamBytes = 0x180000;
inline constexpr uint32_t kReconConstantBytes = 4096;
// The six 16-byte descriptors fill 96 bytes; the engine's surface page
// reads 256 from its start, so the buffer holds a whole page.
inline constexpr uint32_t kSurfaceStateBytes = 256;
// The programs of the kernel file.
inline constexpr uint32_t kMpeg2ReconProgram = 22, kMpeg2ReconProgramC14 = 27;
inline constexpr uint32_t kMpeg2VldReconProgram = 23, kMpeg2VldReconProgramC14 = 28;
inline constexpr uint32_t kMpeg2VldProgram = 24, kMpeg2VldProgramC14 = 29;
inline constexpr uint32_t kMpeg4ReconProgram = 30;
// Status bits of a target surface.
inline constexpr uint32_t kDecodeStatusDecoded = 0x20000000;

// The compressed-buffer slots by type.
inline constexpr uint32_t kSlotPicParams = 1, kSlotMacroblocks = 2, kSlotResidual = 3, kSlotQmatrix = 5,
                          kSlotSlices = 6, kSlotBitstream = 7;

// ---- Shared by the builders ---------------------------------------------------------

// What every picture of modes 1-5 needs: the parameters copied out of the
// player's buffer and the picture's geometry.
struct PictureGeometry {
    uint32_t columns, rows; // in macroblocks (rows of one field for a field picture)
    uint32_t width, height; // Wp, Hp in pixels (a field picture's frame height)
    uint32_t chromaOffset;  // C: the chroma plane in the target's allocation
    uint32_t decoded, forward, backward;
    bool field;
};

// The picture parameters of the last buffer (E_INVALIDARG when none came
// or the buffer is short), copied.
HRESULT ReadPictureParameters(const DecodeDevice *device, DXVA_PictureParameters *out);
// Geometry and reference indices (32 or more: the picture itself);
// E_INVALIDARG when an index is outside the target or the picture is
// larger than the target's surfaces.
HRESULT PictureGeometryOf(const DecodeDevice *device, const DXVA_PictureParameters &p, PictureGeometry *g);
// The target's status entry of surface 'index' (null when none), and the
// refusal: the surface marked not decoded, E_INVALIDARG.
DecodeStatusEntry *TargetStatus(const DecodeDevice *device, uint32_t index);
HRESULT RefusePicture(const DecodeDevice *device, uint32_t index);
// The surface allocation of target surface 'index'.
VideoBuffer *TargetSurface(const DecodeDevice *device, uint32_t index);
// Surfaces of the target.
uint32_t TargetSurfaceCount(const DecodeDevice *device);
// 13, 14 and 16 run the decode passes.
bool DecodeChipRunsPasses(const DecodeDevice *device);

// Allocates 'buffer' when missing; with 'program' >= 0 fills it once with
// that kernel; with 'zero' clears it. Negative on failure.
HRESULT EnsureJobBuffer(DecodeDevice *device, VideoBuffer *buffer, uint32_t size, int program = -1,
                        bool zero = false);
// Size of kernel 'program' (0 when the table lacks it).
uint32_t KernelBytes(const DecodeDevice *device, uint32_t program);
void FreeJobBuffer(DecodeDevice *device, VideoBuffer *buffer);

// The six descriptors: forward luma, backward luma, forward chroma,
// backward chroma, current luma, current chroma, each with its address
// reference; 'w', 'h' give the sizes of word 1.
void WriteSurfaceDescriptors(DecodeDevice *device, VideoBuffer *holder, uint8_t *cpu,
                             const PictureGeometry &g, uint32_t w, uint32_t h);

// The reconstruction pass of modes 1 and 2 (MPEG-4: 4 and 5).
HRESULT BuildReconJob(DecodeDevice *device, ReconBuffers *recon, bool mpeg4);
// The VLD pass of mode 3.
HRESULT BuildMpeg2VldJob(Mpeg2Decoder *decoder);

// The picture check of mode 3: true when the slices describe the picture.
bool Mpeg2CheckSlices(const DXVA_PictureParameters &p, const DXVA_SliceInfo *slices, uint32_t count,
                      const uint8_t *bitstream, uint32_t bitstreamBytes, uint32_t targetColumns,
                      uint32_t targetRows);

// The codecs' operations.
HRESULT Mpeg2DecoderCreate(DecodeDevice *device, HardwareDevice *hw, D3DDDIARG_CREATEDECODEDEVICE *args);
HRESULT Mpeg2DecoderDestroy(DecodeDevice *device);
HRESULT Mpeg2DecoderExecute(DecodeDevice *device, uint32_t mask);
HRESULT Mpeg4DecoderDestroy(DecodeDevice *device);
HRESULT Mpeg4DecoderExecute(DecodeDevice *device, uint32_t mask);
