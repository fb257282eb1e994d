/*
 * Holds data layouts and constants with no functions, so the whole contract is field order, width
 * and packing. A decoder's life runs through the records in order: capability queries, a create
 * call that returns hDecode, then for a frame a render target, a begin, one or more executes and
 * an end, tied together by that handle. An execute points at buffer descriptors, whose type value
 * tells which packed bitstream record the bytes hold. Video processors and overlays follow the
 * same pattern of create, handle, use. Some size assertions count a pointer or handle as four
 * bytes, so the header compiles for 32-bit targets only.
 */
#pragma once
// The DXVA parts of the Direct3D 9 user-mode DDI: the decode-device argument
// records, the private-data records of the extension call, the capability
// query inputs and answers, and the bitstream records a player puts into
// the compressed buffers. Our own declarations of the published layouts.
#include <cstddef>
#include <cstdint>

#include "d3dumddi_device.h"
#include "ntdef.h"
#include "windef.h"

// Compressed-buffer types (D3DDDIFORMAT values).
enum : UINT {
    // These values go into CompressedBufferType of a buffer descriptor and select how the buffer's
    // bytes are read. For example, 150 announces a picture-parameters record and 155 an array of
    // slice records.
    D3DDDIFMT_PICTUREPARAMSDATA = 150,
    D3DDDIFMT_MACROBLOCKDATA = 151,
    D3DDDIFMT_RESIDUALDIFFERENCEDATA = 152,
    D3DDDIFMT_DEBLOCKINGDATA = 153,
    D3DDDIFMT_INVERSEQUANTIZATIONDATA = 154,
    D3DDDIFMT_SLICECONTROLDATA = 155,
    D3DDDIFMT_BITSTREAMDATA = 156,
    D3DDDIFMT_MOTIONVECTORBUFFER = 157,
    D3DDDIFMT_FILMGRAINBUFFER = 158,
};

// A rate is kept as a fraction so that broadcast rates stay exact: 30000 over 1001 is 29.97 per
// second, which no integer could hold. Test Denominator for zero before dividing.
typedef struct _DXVADDI_FREQUENCY {
    UINT Numerator;
    UINT Denominator;
} DXVADDI_FREQUENCY;

// Four words, two 8-byte fractions and two more words make the 40 bytes. It has no pointer, so the
// size does not depend on the target, and it can be embedded by value in the creation records.
typedef struct _DXVADDI_VIDEODESC {
    UINT SampleWidth;
    UINT SampleHeight;
    UINT Format; // D3DDDIFORMAT
    UINT SampleFormat; // DXVADDI_EXTENDEDFORMAT
    DXVADDI_FREQUENCY InputSampleFreq;
    DXVADDI_FREQUENCY OutputFrameFreq;
    UINT UABProtectionLevel;
    UINT Reserved;
} DXVADDI_VIDEODESC;
static_assert(sizeof(DXVADDI_VIDEODESC) == 40);

// Three 16-byte GUIDs, twelve words and two half-words give 48 + 48 + 4 = 100 bytes, with no
// padding. The player picks one of the configurations the driver listed and passes it back at
// creation, so both sides must agree on every offset.
typedef struct _DXVADDI_CONFIGPICTUREDECODE {
    GUID guidConfigBitstreamEncryption;
    GUID guidConfigMBcontrolEncryption;
    GUID guidConfigResidDiffEncryption;
    // For H.264 this value decides the slice record in the slice-control buffer: 1 means the long
    // form, 2 the short form. Reading with the wrong one gives a wrong stride, 864 bytes against
    // 10.
    UINT ConfigBitstreamRaw;
    UINT ConfigMBcontrolRasterOrder;
    UINT ConfigResidDiffHost;
    UINT ConfigSpatialResid8;
    UINT ConfigResid8Subtraction;
    UINT ConfigSpatialHost8or9Clipping;
    UINT ConfigSpatialResidInterleaved;
    UINT ConfigIntraResidUnsigned;
    UINT ConfigResidDiffAccelerator;
    UINT ConfigHostInverseScan;
    UINT ConfigSpecificIDCT;
    UINT Config4GroupedCoefs;
    USHORT ConfigMinRenderTargetBuffCount;
    USHORT ConfigDecoderSpecific;
} DXVADDI_CONFIGPICTUREDECODE;
static_assert(sizeof(DXVADDI_CONFIGPICTUREDECODE) == 100);

struct _D3DDDIARG_CREATEDECODEDEVICE {
    const GUID *pGuid;
    DXVADDI_VIDEODESC VideoDesc;
    const DXVADDI_CONFIGPICTUREDECODE *pConfig;
    // The driver writes its own decoder handle here, and the later decode records carry it back as
    // hDecode.
    HANDLE hDecode; // out
};

struct _D3DDDIARG_SETDECODERENDERTARGET {
    HANDLE hDecode;
    HANDLE hRenderTarget; // the driver's resource
    UINT SubResourceIndex;
};

struct _D3DDDIARG_DECODEBEGINFRAME {
    HANDLE hDecode;
    VOID *pPVPSetKey;
    UINT PVPSetKeySize;
};

struct _D3DDDIARG_DECODEENDFRAME {
    HANDLE hDecode;
    VOID **pHandleComplete;
};

// Describes one compressed buffer of an execute call. The payload is the DataSize bytes starting
// at DataOffset, so check the sum of the two against the buffer's size without letting it wrap in
// 32 bits. This record lies outside the packed region and has natural alignment.
typedef struct _DXVADDI_DECODEBUFFERDESC {
    HANDLE hBuffer; // the driver's resource, or a CPU address with BufferIndex
    UINT CompressedBufferType;
    UINT BufferIndex;
    UINT DataOffset;
    UINT DataSize;
    UINT FirstMBaddress;
    UINT NumMBsInBuffer;
    UINT Width;
    UINT Height;
    UINT Stride;
    UINT ReservedBits;
    VOID *pCipherCounter;
} DXVADDI_DECODEBUFFERDESC;

// pCompressedBuffers points to NumCompBuffers descriptors in a row. Find a buffer by its
// CompressedBufferType and not by its place in the array, since nothing in the record fixes an
// order.
struct _D3DDDIARG_DECODEEXECUTE {
    HANDLE hDecode;
    UINT NumCompBuffers;
    DXVADDI_DECODEBUFFERDESC *pCompressedBuffers;
};

typedef struct _DXVADDI_PRIVATEDATA {
    VOID *pData;
    UINT DataSize;
} DXVADDI_PRIVATEDATA;

typedef struct _DXVADDI_PRIVATEBUFFER {
    HANDLE hResource;
    UINT SubResourceIndex;
    UINT DataOffset;
    UINT DataSize;
} DXVADDI_PRIVATEBUFFER;

// Function selects the operation, and it alone gives meaning to the private input and output
// blocks. The buffer array is separate from them and has NumBuffers elements.
struct _D3DDDIARG_DECODEEXTENSIONEXECUTE {
    HANDLE hDecode;
    UINT Function;
    DXVADDI_PRIVATEDATA *pPrivateInput;
    DXVADDI_PRIVATEDATA *pPrivateOutput;
    UINT NumBuffers;
    DXVADDI_PRIVATEBUFFER *pBuffers;
};

// The function that asks for the decoder's own handle.
enum : UINT { DXVA2_DECODE_GET_DRIVER_HANDLE = 0x725 };

// ---- Capability queries ------------------------------------------------------------

enum : UINT {
    // From 14 to 27 the queries come in pairs: the even value asks for a count, the next odd value
    // for that many entries. The two answers must agree, because the caller sizes its array from
    // the first. The pairing does not hold after 27, where 31 is a count and 32 its list. The
    // values 33 and 40 are not declared here, so keep the explicit numbers when adding entries.
    D3DDDICAPS_GETDECODEGUIDCOUNT = 14,
    D3DDDICAPS_GETDECODEGUIDS = 15,
    D3DDDICAPS_GETDECODERTFORMATCOUNT = 16,
    D3DDDICAPS_GETDECODERTFORMATS = 17,
    D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT = 18,
    D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO = 19,
    D3DDDICAPS_GETDECODECONFIGURATIONCOUNT = 20,
    D3DDDICAPS_GETDECODECONFIGURATIONS = 21,
    D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT = 22,
    D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS = 23,
    D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT = 24,
    D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS = 25,
    D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT = 26,
    D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS = 27,
    D3DDDICAPS_GETVIDEOPROCESSORCAPS = 28,
    D3DDDICAPS_GETPROCAMPRANGE = 29,
    D3DDDICAPS_FILTERPROPERTYRANGE = 30,
    D3DDDICAPS_GETEXTENSIONGUIDCOUNT = 31,
    D3DDDICAPS_GETEXTENSIONGUIDS = 32,
    D3DDDICAPS_GETGAMMARAMPCAPS = 34,
    D3DDDICAPS_CHECKOVERLAYSUPPORT = 35,
    D3DDDICAPS_DXVAHD_GETVPDEVCAPS = 36,
    D3DDDICAPS_DXVAHD_GETVPOUTPUTFORMATS = 37,
    D3DDDICAPS_DXVAHD_GETVPINPUTFORMATS = 38,
    D3DDDICAPS_DXVAHD_GETVPCAPS = 39,
    D3DDDICAPS_DXVAHD_GETVPFILTERRANGE = 41,
};

// Input of types 19: the decoder and its video description.
typedef struct _DXVADDI_DECODEINPUT {
    const GUID *pGuid;
    const DXVADDI_VIDEODESC *pVideoDesc;
} DXVADDI_DECODEINPUT;

// One answer entry for a compressed-buffer type: the size and pool to create such a buffer with.
// The list answer is a plain array with a 16-byte stride.
typedef struct _DXVADDI_DECODEBUFFERINFO {
    UINT CompressedBufferType;
    UINT CreationWidth;
    UINT CreationHeight;
    UINT CreationPool; // D3DDDI_POOL
} DXVADDI_DECODEBUFFERINFO;
static_assert(sizeof(DXVADDI_DECODEBUFFERINFO) == 16);

// ---- Bitstream records -------------------------------------------------------------

#pragma pack(push, 1)
typedef struct _DXVA_PictureParameters {
    // Byte packing is in force from this record up to the matching pop after the H.264 matrices.
    // Players write these bytes straight into buffers, so compiler padding would shift the fields
    // or change an array's stride.
    USHORT wDecodedPictureIndex;
    USHORT wDeblockedPictureIndex;
    USHORT wForwardRefPictureIndex;
    USHORT wBackwardRefPictureIndex;
    // Sizes are stored less one, so a picture 720 samples wide with 16-sample macroblocks has 45
    // of them and stores 44. Add one before using the value as a count.
    USHORT wPicWidthInMBminus1;
    USHORT wPicHeightInMBminus1;
    UCHAR bMacroblockWidthMinus1;
    UCHAR bMacroblockHeightMinus1;
    UCHAR bBlockWidthMinus1;
    UCHAR bBlockHeightMinus1;
    UCHAR bBPPminus1;
    UCHAR bPicStructure;
    UCHAR bSecondField;
    UCHAR bPicIntra;
    UCHAR bPicBackwardPrediction;
    UCHAR bBidirectionalAveragingMode;
    UCHAR bMVprecisionAndChromaRelation;
    UCHAR bChromaFormat;
    UCHAR bPicScanFixed;
    UCHAR bPicScanMethod;
    UCHAR bPicReadbackRequests;
    UCHAR bRcontrol;
    UCHAR bPicSpatialResid8;
    UCHAR bPicOverflowBlocks;
    UCHAR bPicExtrapolation;
    UCHAR bPicDeblocked;
    UCHAR bPicDeblockConfined;
    UCHAR bPic4MVallowed;
    UCHAR bPicOBMC;
    UCHAR bPicBinPB;
    UCHAR bMV_RPS;
    UCHAR bReservedBits;
    USHORT wBitstreamFcodes;
    USHORT wBitstreamPCEelements;
    UCHAR bBitstreamConcealmentNeed;
    UCHAR bBitstreamConcealmentMethod;
} DXVA_PictureParameters;
static_assert(sizeof(DXVA_PictureParameters) == 44);

// Packing matters here: the fields end at byte 22, and natural alignment would round the record up
// to 24. The second slice would then be read from byte 24 instead of 22.
typedef struct _DXVA_SliceInfo {
    USHORT wHorizontalPosition;
    USHORT wVerticalPosition;
    // This length is in bits, while dwSliceDataLocation is a byte offset into the bitstream
    // buffer. A slice of 100 bytes stores 800 here.
    UINT dwSliceBitsInBuffer;
    UINT dwSliceDataLocation;
    UCHAR bStartCodeBitOffset;
    UCHAR bReservedBits;
    USHORT wMBbitOffset;
    USHORT wNumberMBsInSlice;
    USHORT wQuantizerScaleCode;
    USHORT wBadSliceChopping;
} DXVA_SliceInfo;
static_assert(sizeof(DXVA_SliceInfo) == 22);

// Macroblock control records of the motion-compensation and IDCT
// configurations: intra pictures 16 bytes, others 32 with four vectors.
// dwMB_SNL holds the data location (in 4-byte units) in bits 0-23 and the
// count of skipped macroblocks after this one in bits 24-31.
typedef struct _DXVA_MVvalue {
    SHORT horz, vert;
} DXVA_MVvalue;
static_assert(sizeof(DXVA_MVvalue) == 4);

typedef struct _DXVA_MBctrl_I_HostResidDiff_1 {
    USHORT wMBaddress;
    USHORT wMBtype;
    // For example, 0x02000010 gives location 0x10, which is byte 64 of the residual data, and two
    // skipped macroblocks after this one. Mask off the top byte before multiplying by four.
    UINT dwMB_SNL;
    USHORT wPatternCode;
    USHORT wPC_Overflow;
    UINT dwReservedBits2;
} DXVA_MBctrl_I_HostResidDiff_1;
static_assert(sizeof(DXVA_MBctrl_I_HostResidDiff_1) == 16);

// Has the same first ten bytes as the host-residual form. The last six hold a coefficient count
// for each of the six blocks of a 4:2:0 macroblock, four luma and two chroma. A count tells how
// many 4-byte coefficient records to take for that block.
typedef struct _DXVA_MBctrl_I_OffHostIDCT_1 {
    USHORT wMBaddress;
    USHORT wMBtype;
    UINT dwMB_SNL;
    USHORT wPatternCode;
    UCHAR bNumCoef[6];
} DXVA_MBctrl_I_OffHostIDCT_1;
static_assert(sizeof(DXVA_MBctrl_I_OffHostIDCT_1) == 16);

// The first 16 bytes match the intra host-residual record, and the four vectors add 16 more. The
// two sizes are different strides, so settle which form a buffer holds before indexing into it.
typedef struct _DXVA_MBctrl_P_HostResidDiff_1 {
    USHORT wMBaddress;
    USHORT wMBtype;
    UINT dwMB_SNL;
    USHORT wPatternCode;
    USHORT wPC_Overflow;
    UINT dwReservedBits2;
    DXVA_MVvalue MVector[4];
} DXVA_MBctrl_P_HostResidDiff_1;
static_assert(sizeof(DXVA_MBctrl_P_HostResidDiff_1) == 32);

typedef struct _DXVA_MBctrl_P_OffHostIDCT_1 {
    USHORT wMBaddress;
    USHORT wMBtype;
    UINT dwMB_SNL;
    USHORT wPatternCode;
    UCHAR bNumCoef[6];
    DXVA_MVvalue MVector[4];
} DXVA_MBctrl_P_OffHostIDCT_1;
static_assert(sizeof(DXVA_MBctrl_P_OffHostIDCT_1) == 32);

// One coefficient for the accelerator's IDCT: bit 0 of the index word marks
// the block's last coefficient, bits 1-6 its position in the scan.
typedef struct _DXVA_TCoefSingle {
    // A last coefficient at scan position 5 is stored as 5 * 2 + 1 = 11. Shift right by one to get
    // the position and test bit 0 for the end of the block.
    USHORT wIndexWithEOB;
    SHORT TCoefValue;
} DXVA_TCoefSingle;
static_assert(sizeof(DXVA_TCoefSingle) == 4);

// bNewQmatrix[i] tells whether Qmatrix[i] carries a new matrix. When it is zero, the matrix loaded
// earlier stays in use, so a decoder has to keep its matrices between pictures. The size is 4 + 4
// * 64 * 2 = 516 bytes.
typedef struct _DXVA_QmatrixData {
    UCHAR bNewQmatrix[4];
    USHORT Qmatrix[4][64];
} DXVA_QmatrixData;
static_assert(sizeof(DXVA_QmatrixData) == 516);
// ---- H.264 records -----------------------------------------------------------------

// A picture entry: the surface index in bits 0-6, bit 7 the associated flag
// (the bottom field for CurrPic and the list entries, long-term for
// RefFrameList); 0xFF is no picture.
typedef struct _DXVA_PicEntry_H264 {
    // 0x83 is surface 3 with the flag set. Compare with 0xFF before masking, because 0xFF & 0x7F
    // would look like surface 127.
    UCHAR bPicEntry;
} DXVA_PicEntry_H264;

// Bits of wBitFields, least significant first.
enum : USHORT {
    DXVA_H264_field_pic_flag = 0x0001,
    DXVA_H264_MbaffFrameFlag = 0x0002,
    DXVA_H264_residual_colour_transform_flag = 0x0004,
    DXVA_H264_sp_for_switch_flag = 0x0008,
    // This is a shift count and not a mask, unlike its neighbours. Read the field as (wBitFields
    // >> 4) & 3; 4:2:0 video has the value 1 and so contributes 0x0010. The weighted_bipred_idc
    // shift below works the same way with bits 9 and 10.
    DXVA_H264_chroma_format_idc_shift = 4, // two bits
    DXVA_H264_RefPicFlag = 0x0040,
    DXVA_H264_constrained_intra_pred_flag = 0x0080,
    DXVA_H264_weighted_pred_flag = 0x0100,
    DXVA_H264_weighted_bipred_idc_shift = 9, // two bits
    DXVA_H264_MbsConsecutiveFlag = 0x0800,
    DXVA_H264_frame_mbs_only_flag = 0x1000,
    DXVA_H264_transform_8x8_mode_flag = 0x2000,
    DXVA_H264_MinLumaBipredSize8x8Flag = 0x4000,
    DXVA_H264_IntraPicFlag = 0x8000,
};

// Parameters for one H.264 picture, gathered from its sequence, picture and slice headers. Names
// ending in minus1, minus4, minus8 or minus26 hold the value less that amount, so a 1920x1088
// frame stores 119 and 67 macroblocks.
typedef struct _DXVA_PicParams_H264 {
    USHORT wFrameWidthInMbsMinus1;
    USHORT wFrameHeightInMbsMinus1;
    DXVA_PicEntry_H264 CurrPic;
    UCHAR num_ref_frames;
    USHORT wBitFields;
    UCHAR bit_depth_luma_minus8;
    UCHAR bit_depth_chroma_minus8;
    USHORT Reserved16Bits;
    UINT StatusReportFeedbackNumber;
    // Slot i here pairs with slot i of FieldOrderCntList and FrameNumList and with the flag bits
    // for i in the two reference masks. Reordering or compacting this list alone would attach the
    // wrong order counts to a surface.
    DXVA_PicEntry_H264 RefFrameList[16];
    INT CurrFieldOrderCnt[2];
    // Index 0 is the top field's order count and index 1 the bottom field's, here and in the
    // second dimension of FieldOrderCntList.
    INT FieldOrderCntList[16][2];
    CHAR pic_init_qs_minus26;
    CHAR chroma_qp_index_offset;
    CHAR second_chroma_qp_index_offset;
    UCHAR ContinuationFlag;
    CHAR pic_init_qp_minus26;
    UCHAR num_ref_idx_l0_active_minus1;
    UCHAR num_ref_idx_l1_active_minus1;
    UCHAR Reserved8BitsA;
    USHORT FrameNumList[16];
    // Two bits per slot of RefFrameList: bit 2i for the top field and bit 2i + 1 for the bottom. A
    // whole frame in slot 3 sets bits 6 and 7, which is 0xC0. Sixteen slots fill the 32 bits
    // exactly.
    UINT UsedForReferenceFlags;
    // One bit per slot of RefFrameList, marking frames that were inferred from a gap in frame_num
    // and have no decoded picture behind them.
    USHORT NonExistingFrameFlags;
    USHORT frame_num;
    UCHAR log2_max_frame_num_minus4;
    UCHAR pic_order_cnt_type;
    UCHAR log2_max_pic_order_cnt_lsb_minus4;
    UCHAR delta_pic_order_always_zero_flag;
    UCHAR direct_8x8_inference_flag;
    UCHAR entropy_coding_mode_flag;
    UCHAR pic_order_present_flag;
    UCHAR num_slice_groups_minus1;
    UCHAR slice_group_map_type;
    UCHAR deblocking_filter_control_present_flag;
    UCHAR redundant_pic_cnt_present_flag;
    UCHAR Reserved8BitsB;
    USHORT slice_group_change_rate_minus1;
    // Four bits per map unit, so 810 bytes cover 1620 units, the macroblocks of a 720x576 frame
    // (45 * 36).
    UCHAR SliceGroupMap[810];
} DXVA_PicParams_H264;
static_assert(sizeof(DXVA_PicParams_H264) == 1040);
// The total size alone would not reveal two mistakes that cancel out, such as swapped fields, so
// offsets at the start, middle and end are pinned as well.
static_assert(offsetof(DXVA_PicParams_H264, RefFrameList) == 16 &&
              offsetof(DXVA_PicParams_H264, UsedForReferenceFlags) == 208 &&
              offsetof(DXVA_PicParams_H264, entropy_coding_mode_flag) == 221);

// The short form leaves the slice header for the decoder to parse. Its 10 bytes are also the start
// of the long form. Natural alignment would pad it to 12 and break the array: with packing, four
// slices take 40 bytes.
typedef struct _DXVA_Slice_H264_Short {
    UINT BSNALunitDataLocation;
    UINT SliceBytesInBuffer;
    USHORT wBadSliceChopping;
} DXVA_Slice_H264_Short;
static_assert(sizeof(DXVA_Slice_H264_Short) == 10);

// The long form adds the slice header already parsed by the player, with reference lists and
// weights expanded.
typedef struct _DXVA_Slice_H264_Long {
    UINT BSNALunitDataLocation;
    UINT SliceBytesInBuffer;
    USHORT wBadSliceChopping;
    USHORT first_mb_in_slice;
    USHORT NumMbsForSlice;
    USHORT BitOffsetToSliceData;
    UCHAR slice_type;
    UCHAR luma_log2_weight_denom;
    UCHAR chroma_log2_weight_denom;
    UCHAR num_ref_idx_l0_active_minus1;
    UCHAR num_ref_idx_l1_active_minus1;
    CHAR slice_alpha_c0_offset_div2;
    CHAR slice_beta_offset_div2;
    UCHAR Reserved8Bits;
    // The first index is the reference list, 0 or 1. There are 32 entries because field decoding
    // can refer to both fields of 16 frames separately.
    DXVA_PicEntry_H264 RefPicList[2][32];
    // Indexed by list, reference entry, component (Y, Cb, Cr), then 0 for the weight and 1 for the
    // offset. Weights are scaled by the log2 denominators above: with a denominator of 5, a weight
    // of 32 means one.
    SHORT Weights[2][32][3][2];
    CHAR slice_qs_delta;
    CHAR slice_qp_delta;
    UCHAR redundant_pic_cnt;
    UCHAR direct_spatial_mv_pred_flag;
    UCHAR cabac_init_idc;
    UCHAR disable_deblocking_filter_idc;
    USHORT slice_id;
} DXVA_Slice_H264_Long;
static_assert(sizeof(DXVA_Slice_H264_Long) == 864);
static_assert(offsetof(DXVA_Slice_H264_Long, RefPicList) == 24 && offsetof(DXVA_Slice_H264_Long, slice_id) == 862);

// Six 4x4 lists and two 8x8 lists of bytes: 6 * 16 + 2 * 64 = 224.
typedef struct _DXVA_Qmatrix_H264 {
    UCHAR bScalingLists4x4[6][16];
    UCHAR bScalingLists8x8[2][64];
} DXVA_Qmatrix_H264;
static_assert(sizeof(DXVA_Qmatrix_H264) == 224);
#pragma pack(pop)

// The overlay check's refusals.
#define D3DERR_UNSUPPORTEDOVERLAY ((HRESULT)0x8876087BL)
// The top bit is set, so the cast gives a negative HRESULT and the FAILED macro recognises it.
#define D3DERR_UNSUPPORTEDOVERLAYFORMAT ((HRESULT)0x8876087CL)

// ---- Video processing, overlay and DXVA-HD arguments ----------------------------------
// The records whose handles the hardware device's forwarding methods read;
// the blit arguments (VideoProcessBlt, VideoProcessBltHD, the end of a
// video-process frame) begin with the processor's handle.

struct _D3DDDIARG_CREATEVIDEOPROCESSDEVICE {
    const GUID *pVideoProcGuid;
    DXVADDI_VIDEODESC VideoDesc;
    UINT RenderTargetFormat; // D3DDDIFORMAT
    UINT MaxSubStreams;
    // Written by the driver. The render-target and blit records below pass it back as their first
    // field.
    HANDLE hVideoProcess; // out
};

// The video-process blit: the target time and rectangle, the background,
// the ProcAmp values (16.16 fixed point) and the samples (the video sample
// or samples first, then the sub-streams).
typedef struct _DXVADDI_FIXED32 {
    // Both views share the same four bytes, and the halves line up with ll on a little-endian
    // machine. 1.5 is Value 1 with Fraction 0x8000, so ll is 0x00018000. Fraction always adds:
    // -0.5 is Value -1 with Fraction 0x8000, and ll / 65536 gives the right number for both signs.
    union {
        struct {
            USHORT Fraction;
            SHORT Value;
        };
        LONG ll;
    };
} DXVADDI_FIXED32;
static_assert(sizeof(DXVADDI_FIXED32) == 4);

typedef struct _DXVADDI_PROCAMPVALUES {
    DXVADDI_FIXED32 Brightness;
    DXVADDI_FIXED32 Contrast;
    DXVADDI_FIXED32 Hue;
    DXVADDI_FIXED32 Saturation;
} DXVADDI_PROCAMPVALUES;

typedef struct _DXVADDI_AYUVSAMPLE16 {
    USHORT Cr;
    USHORT Cb;
    USHORT Y;
    USHORT Alpha;
} DXVADDI_AYUVSAMPLE16;

// The byte order makes a little-endian word of alpha, Y, Cb, Cr from the top down; opaque video
// black is 0xFF108080.
typedef struct _DXVADDI_AYUVSAMPLE8 {
    UCHAR Cr;
    UCHAR Cb;
    UCHAR Y;
    UCHAR Alpha;
} DXVADDI_AYUVSAMPLE8;

// Bits 0-7 the sample format, 15-17 the transfer matrix.
typedef UINT DXVADDI_EXTENDEDFORMAT;

typedef struct _DXVADDI_FILTERVALUES {
    DXVADDI_FIXED32 Level;
    DXVADDI_FIXED32 Threshold;
    DXVADDI_FIXED32 Radius;
} DXVADDI_FILTERVALUES;

typedef struct _DXVADDI_VIDEOSAMPLE {
    int64_t Start;
    int64_t End;
    DXVADDI_EXTENDEDFORMAT SampleFormat;
    UINT SampleFlags;
    HANDLE SrcResource;
    UINT SrcSubResourceIndex;
    RECT SrcRect;
    RECT DstRect;
    // Sixteen colours are enough for sub-streams with 4-bit palette indices.
    DXVADDI_AYUVSAMPLE8 Pal[16];
    DXVADDI_FIXED32 PlanarAlpha;
} DXVADDI_VIDEOSAMPLE;

typedef struct _DXVADDI_SIZE {
    LONG cx;
    LONG cy;
} DXVADDI_SIZE;

struct _D3DDDIARG_VIDEOPROCESSBLT {
    HANDLE hVideoProcess;
    int64_t TargetFrame;
    RECT TargetRect;
    DXVADDI_SIZE ConstrictionSize;
    UINT StreamingFlags;
    DXVADDI_AYUVSAMPLE16 BackgroundColor;
    DXVADDI_EXTENDEDFORMAT DestFormat;
    UINT DestFlags;
    DXVADDI_PROCAMPVALUES ProcAmpValues;
    DXVADDI_FIXED32 Alpha;
    DXVADDI_FILTERVALUES NoiseFilterLuma;
    DXVADDI_FILTERVALUES NoiseFilterChroma;
    DXVADDI_FILTERVALUES DetailFilterLuma;
    DXVADDI_FILTERVALUES DetailFilterChroma;
    // Points to NumSrcSurfaces samples, and that count includes the sub-streams: one video sample
    // with two sub-streams gives 3.
    const DXVADDI_VIDEOSAMPLE *pSrcSurfaces;
    UINT NumSrcSurfaces;
};

struct _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET {
    HANDLE hVideoProcess;
    HANDLE hRenderTarget;
    UINT SubResourceIndex;
};

// Embedded by value in both the create and the update record, so a field added here moves whatever
// follows it in those.
typedef struct _D3DDDI_OVERLAYINFO {
    HANDLE hResource;
    UINT SubResourceIndex;
    RECT DstRect;
    RECT SrcRect;
    UINT DstColorKeyLow;
    UINT DstColorKeyHigh;
    UINT SrcColorKeyLow;
    UINT SrcColorKeyHigh;
    UINT Flags; // 1 destination key, 2 destination key range, 4 source key, 8 source key range
} D3DDDI_OVERLAYINFO;
static_assert(sizeof(D3DDDI_OVERLAYINFO) == 60);

struct _D3DDDIARG_CREATEOVERLAY {
    UINT VidPnSourceId;
    D3DDDI_OVERLAYINFO OverlayInfo;
    HANDLE hOverlay; // out
};

struct _D3DDDIARG_UPDATEOVERLAY {
    HANDLE hOverlay;
    D3DDDI_OVERLAYINFO OverlayInfo;
};
static_assert(sizeof(_D3DDDIARG_UPDATEOVERLAY) == 64);

// Changes the surface shown and carries no rectangles or colour keys; those go through the update
// record.
struct _D3DDDIARG_FLIPOVERLAY {
    HANDLE hOverlay;
    HANDLE hSource;
    UINT SourceIndex;
    UINT Reserved;
};

struct _D3DDDIARG_DESTROYOVERLAY {
    HANDLE hOverlay;
};

struct _D3DDDIARG_GETCAPTUREALLOCATIONHANDLE {
    HANDLE hResource;
    UINT hAllocation; // out: the resource's first allocation
};

struct _D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR {
    const GUID *pVPGuid;
    HANDLE hVideoProcessor; // out
};

// State decides what pData points to. Compare DataSize with the size expected for that state
// before reading through the pointer.
struct _D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE {
    HANDLE hVideoProcessor;
    UINT State;
    UINT DataSize;
    const void *pData;
};

struct _D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE {
    HANDLE hVideoProcessor;
    UINT StreamNumber;
    UINT State;
    UINT DataSize;
    const void *pData;
};

// One input surface of a DXVA-HD blit.
typedef struct _DXVAHDDDI_SURFACE {
    HANDLE hResource;
    UINT SubResourceIndex;
} DXVAHDDDI_SURFACE;

// One stream of a DXVA-HD blit: enable flag, output index, input frame or
// field, the past and future frame counts and surfaces, the input surface.
typedef struct _DXVAHDDDI_STREAM_DATA {
    BOOL Enable;
    UINT OutputIndex;
    UINT InputFrameOrField;
    UINT PastFrames;
    UINT FutureFrames;
    // Has PastFrames elements, just as pFutureSurfaces has FutureFrames. With a count of zero
    // there is nothing to read, so go by the count before touching the pointer.
    const DXVAHDDDI_SURFACE *pPastSurfaces;
    DXVAHDDDI_SURFACE InputSurface;
    const DXVAHDDDI_SURFACE *pFutureSurfaces;
} DXVAHDDDI_STREAM_DATA;

struct _D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD {
    HANDLE hVideoProcessor;
    HANDLE hOutputResource;
    UINT OutputSubResourceIndex;
    UINT OutputFrame;
    UINT StreamCount;
    // Points to StreamCount entries; an entry's own Enable flag tells whether that stream takes
    // part.
    const DXVAHDDDI_STREAM_DATA *pStreams;
};

// A private state as the processor keeps it: GUID, data size, data pointer.
typedef struct _DXVAHDDDI_PRIVATE_STATE {
    // The GUID takes 16 bytes, the size 4 and the pointer 4, which makes 24 with 32-bit pointers.
    // DataSize is the length of the block behind pData and not of this record.
    GUID Guid;
    UINT DataSize;
    void *pData;
} DXVAHDDDI_PRIVATE_STATE;
static_assert(sizeof(DXVAHDDDI_PRIVATE_STATE) == 24);

// The caller's buffer receives the 24-byte private state.
struct _D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE {
    HANDLE hVideoProcessor;
    UINT DataSize;
    void *pData;
};

// Differs from the blit-wide query by StreamNumber, which moves DataSize and pData four bytes
// further, so the two records can't share one cast.
struct _D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE {
    HANDLE hVideoProcessor;
    UINT StreamNumber;
    UINT DataSize;
    void *pData;
};
