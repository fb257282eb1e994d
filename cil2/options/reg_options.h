/*
 * Defines the record that holds a device's tunables and the inputs that decide their values.
 * During device creation the caller gathers chip, OS, client and profile facts into
 * CilOptionInputs and passes them to cilReadRegOptions, which fills a CilRegOptions. Most of that
 * record is a flat run of 32-bit words, which lets a table address an option by name and offset
 * instead of by member. The count, name and offset functions expose that table by index. The print
 * filters live outside the record and are shared by the whole process, so creating another device
 * replaces the values an earlier one set.
 */
#pragma once
// The registry options of a common-layer device: about 240 tunables, each
// with its built-in default, many of them tuned per application. Read once
// while the device is created; afterwards plain words the other areas test.
#include <cstdint>
#include "ntdef.h"
#include "profile/profile_db.h"

// An incomplete type is enough here because the inputs only hold a pointer to the device. Code
// that reaches into the device needs its full definition.
struct __CilDevice;

// Client codes of the front ends.
enum : uint32_t {
    // The two D3D9 codes differ only in the lowest bit, so an equality test against one misses the
    // other. Shifting right by 16 puts them together: 0x90001 and 0x90000 both give 9, while
    // 0xA0000 gives 10.
    kCilClientD3D9 = 0x90001,
    kCilClientD3D9Internal = 0x90000,
    kCilClientD3D10 = 0xA0000,
    kCilClientOpenGL = 0x40000,
    kCilClientOther = 0x20000,
};

// Reserved values of the 3D-quality options.
enum : uint32_t {
    // Both reserved values are single high bits, 31 and 30, far above any plausible count or
    // level. Test for them before using an option as a number, since 0x80000000 would otherwise be
    // taken as 2147483648. The enum is unsigned because that value does not fit a signed 32-bit
    // integer, where it would turn negative.
    kCilOptionAppDecides = 0x80000000,
    kCilOptionBuiltIn = 0x40000000,
};

// One word per option, named as the option.
struct CilRegOptions {
    // The write-back switch is the first word, at offset 0, and stands apart from the reader's
    // table, so a walk over the table by index does not meet it. From here to
    // QxGDW_D3D_CreateInternalBackBuffer the record is 239 consecutive 32-bit words with no
    // padding, so the member at position n, counted from 0, lies n * 4 bytes in. Inserting or
    // moving a member shifts every later offset, and code built against the old layout must be
    // rebuilt.
    uint32_t QxGDW_WriteRegOptions;
    uint32_t QxGDW_FBRender;
    uint32_t QxGDW_AgpDisable;
    uint32_t QxGDW_AgpTexturing;
    uint32_t QxGDW_DisableVBRenaming;
    uint32_t QxGDW_MaxRenameBufNum;
    uint32_t QxGDW_UseCPUBlt;
    uint32_t QxGDW_EnableBltFromSysSrc;
    uint32_t QxGDW_UseCPUClearViews;
    uint32_t QxGDW_QueuedFrames;
    uint32_t QxGDW_ResourceSwapEnable;
    uint32_t QxGDW_ForceTextureMultisample;
    uint32_t QxGDW_DirectSysmemAccess;
    uint32_t QxGDW_ConstSystemCache;
    uint32_t QxGDW_SW_Resource_Upload;
    uint32_t QxGDW_2D_Resource_Upload;
    uint32_t QxGDW_MapOnLock;
    uint32_t QxGDW_DisableMMIOFlip;
    uint32_t QxGDW_AF_Ratio_Count;
    uint32_t QxGDW_bCreateShaderOnUserMem;
    uint32_t QxGDW_AllocVideoMemoryRightNow;
    uint32_t QxGDW_DumpTimeStamp;
    uint32_t QxGDW_BridgeTimeStamp;
    uint32_t QxGDW_DumpTimeStampForPresentClear;
    uint32_t QxGDW_DumpFrameBase;
    uint32_t QxGDW_MultiCoreEnable;
    uint32_t VoVID_UzudovAredodiViruzo;
    uint32_t QxGDW_StereoBidirectional;
    uint32_t QxGDW_StereoHistogramEnable;
    uint32_t QxGDW_StereoZBufferCount;
    uint32_t QxGDW_HWHangDumpEnable;
    uint32_t QxGDW_HWReset;
    uint32_t QxGDW_DMASize;
    uint32_t QxGDW_DMAType;
    uint32_t QxGDW_DMAOff;
    uint32_t QxGDW_GPULOAD_Enable;
    uint32_t QxGDW_GPULOAD_ShowMode;
    uint32_t QxGDW_GPULOAD_GraphType;
    uint32_t QxGDW_GPULOAD_Period;
    uint32_t QxGDW_GPULOAD_IdleColor;
    uint32_t QxGDW_GPULOAD_MediumColor;
    uint32_t QxGDW_GPULOAD_HighColor;
    uint32_t QxGDW_GPULOAD_GraphSize;
    uint32_t QxGDW_GPULOAD_Position;
    // The edges follow the left, top, right, bottom order of a Win32 RECT, but these words are
    // unsigned where RECT is signed. A negative edge would read back as a huge number: -1 becomes
    // 0xFFFFFFFF.
    uint32_t QxGDW_GPULOAD_Rect0_LEFT;
    uint32_t QxGDW_GPULOAD_Rect0_TOP;
    uint32_t QxGDW_GPULOAD_Rect0_RIGHT;
    uint32_t QxGDW_GPULOAD_Rect0_BOTTOM;
    uint32_t QxGDW_GPULOAD_Rect1_LEFT;
    uint32_t QxGDW_GPULOAD_Rect1_TOP;
    uint32_t QxGDW_GPULOAD_Rect1_RIGHT;
    uint32_t QxGDW_GPULOAD_Rect1_BOTTOM;
    uint32_t QxGDW_D3D_HWTnLEnable;
    uint32_t QxGDW_D3D_SWTextureUpload;
    uint32_t QxGDW_D3D_ForceSWTL;
    uint32_t QxGDW_D3D_AGPVertexBuffer;
    uint32_t QxGDW_D3D_ForceDInAGP;
    uint32_t QxGDW_D3D_ForceZInAGP;
    uint32_t QxGDW_D3D_ForceRTTextureInAGP;
    uint32_t QxGDW_D3D_MultiSampleCount;
    uint32_t QxGDW_D3D_AnisotropicFilter;
    uint32_t QxGDW_D3D_BoxFilterCheck;
    uint32_t QxGDW_D3D_TextureCompress;
    uint32_t QxGDW_D3D_DeferCreateShader;
    uint32_t QxGDW_D3D_StaticBranchShaderRecompile;
    uint32_t QxGDW_D3D_TexKillOnAlphaBlend;
    uint32_t QxGDW_D3D_MipmapLOD;
    uint32_t QxGDW_D3D_ForceZDepth;
    uint32_t QxGDW_D3D_HWIndexBuffer;
    uint32_t QxGDW_D3D_DisableVBSysCache;
    uint32_t QxGDW_D3D_ForceVBSysCacheToUserMem;
    uint32_t QxGDW_D3D_SwCulling;
    uint32_t QxGDW_D3D_EnableTMPBuffer;
    uint32_t QxGDW_D3D_SwCullingFactor;
    uint32_t QxGDW_D3D_FastAlphaBlend;
    uint32_t QxGDW_D3D_FastAlphaTest;
    uint32_t QxGDW_D3D_TimeStampEnable;
    uint32_t QxGDW_D3D_UseReservedVidMM;
    uint32_t QxGDW_D3D_FastGlowEnable;
    // The L and H options stay two separate 32-bit words, which keeps the rule of one word per
    // option. A single 64-bit member would also upset the layout: this word is at position 79,
    // byte 316, which is not a multiple of 8, so four bytes of padding would appear before it.
    uint32_t QxDW_Compiler_Opt_L;
    uint32_t QxDW_Compiler_Opt_H;
    uint32_t QxGDW_Turnoff_OPT_From_Shader_NO;
    uint32_t QxGDW_GamePatchFlags_0L;
    uint32_t QxGDW_GamePatchFlags_0H;
    uint32_t QxGDW_GamePatchFlags_1L;
    uint32_t QxGDW_GamePatchFlags_1H;
    uint32_t QxGDW_GamePatchFlags_2L;
    uint32_t QxGDW_GamePatchFlags_2H;
    uint32_t QxGDW_GamePatchDataL;
    uint32_t QxGDW_GamePatchDataH;
    uint32_t QxGDW_OGL_FastTriLinear;
    // Separate from QxGDW_D3D_AnisotropicFilter, as are the other options that exist in both a D3D
    // and an OGL form. Changing one leaves the other front end's word untouched.
    uint32_t QxGDW_OGL_AnisotropicFilter;
    uint32_t QxGDW_OGL_PerPixelGamma;
    uint32_t QxGDW_OGL_MipmapLOD;
    uint32_t QxGDW_OGL_Enable2Pass;
    uint32_t QxGDW_OGL_ForceZDepth;
    uint32_t QxGDW_OGL_ENABLEHWNULL;
    uint32_t QxGDW_OGL_VSYNC;
    uint32_t QxGDW_OGL_USENEWFRONTBUFFER;
    uint32_t QxGDW_OGL_COPYTOFRONTBUFFER;
    uint32_t QxGDW_OGL_OPTIMIZEDBITMAP;
    uint32_t QxGDW_OGL_ALPHATESTOPTIMIZATION;
    uint32_t QxGDW_OGL_ENABLEOVERLAY;
    uint32_t QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE;
    uint32_t QxGDW_MultiG_Enable;
    uint32_t QxGDW_SurroundingModes;
    uint32_t QxGDW_NumberOfSurroundingView;
    uint32_t QxGDW_MultiG_ForceDefaultMode;
    uint32_t QxGDW_MultiG_DefaultMode;
    uint32_t QxGDW_MultiG_SmartCPUSync;
    uint32_t QxGDW_MultiG_SFRSplitTex;
    uint32_t QxGDW_MultiG_SFRBltMergeTex;
    uint32_t QxGDW_MultiG_SFRNotSplitMiplevel;
    uint32_t QxGDW_MultiG_SFRAlternateCube;
    uint32_t QxGDW_MultiG_AFRRenderTexBoth;
    uint32_t QxGDW_MultiG_AFRBltMergeTex;
    uint32_t QxGDW_MultiG_AFRRenderMipBoth;
    uint32_t QxGDW_MultiG_AFRTripleBuffer;
    // The prefix is spelled both MultiG and MULTIG in this group. Registry value names ignore
    // case, but C++ member names do not, so copy the spelling exactly when adding code that uses
    // these words.
    uint32_t QxGDW_MULTIG_SkipFMerge;
    uint32_t QxGDW_MultiG_TwoPassUpload;
    uint32_t QxGDW_MultiG_ForceSetRegistry;
    uint32_t QxGDW_MULTIG_EnableHwEventSync;
    uint32_t QxGDW_MULTIG_EnParRtClearResolve;
    uint32_t QxGDW_MULTIG_EnParZSClearResolve;
    uint32_t QxGDW_MULTIG_EnParRtDrawResolve;
    uint32_t QxGDW_MULTIG_EnParZSDrawResolve;
    uint32_t QxGDW_MULTIG_EnRtTexResolve;
    uint32_t QxGDW_MULTIG_EnZsTexResolve;
    uint32_t QxGDW_MULTIG_EnLockResolve;
    uint32_t QxGDW_MULTIG_EnColorFillResolve;
    uint32_t QxGDW_MULTIG_EnDepthFillResolve;
    uint32_t QxGDW_MULTIG_EnPreRemoteBlt;
    uint32_t QxGDW_MULTIG_EnBltSrcResolve;
    uint32_t QxGDW_MULTIG_EnBltDstMirrorResolve;
    uint32_t QxGDW_MULTIG_EnBltDstInstanceResolve;
    uint32_t QxGDW_MULTIG_EnVbResolve;
    uint32_t QxGDW_MULTIG_EnSoResolve;
    uint32_t QxGDW_MULTIG_BroadcastSODraw;
    uint32_t QxGDW_MULTIG_PreResolveVB;
    uint32_t QxGDW_MULTIG_DeferSignal;
    uint32_t QxGDW_MULTIG_FakeEventQuery;
    uint32_t QxGDW_MULTIG_ForceNoFlipContext;
    uint32_t QxGDW_GDI_PuntGDIControl;
    uint32_t QxGDW_ForceVSyncOn;
    uint32_t QxGDW_VIDEO_SUBPICTYPE;
    uint32_t QxGDW_VIDEO_DXVATrace;
    uint32_t QxGDW_CLONEVIEW_ROTATION_SUPPORT;
    uint32_t QxGDW_VIDEO_DXVADump;
    uint32_t QxGDW_VIDEO_DXVADumpOnPlay;
    uint32_t QxGDW_VIDEO_DecodeRTLockOptimized;
    uint32_t QxGDW_VIDEO_MPEG2VLDEnable;
    uint32_t QxGDW_VIDEO_MPEG2IDCTEnable;
    uint32_t QxGDW_VIDEO_MPEG2MOCOMPEnable;
    uint32_t QxGDW_VIDEO_H264VLDEnable;
    uint32_t QxGDW_VIDEO_H264IDCTEnable;
    uint32_t QxGDW_VIDEO_H264VLDConfigLong;
    uint32_t QxGDW_VIDEO_VC1VLDEnable;
    uint32_t QxGDW_VIDEO_VC1IDCTEnable;
    uint32_t QxGDW_VIDEO_VC1MOCOMPEnable;
    uint32_t QxGDW_VIDEO_SkipDrawOnVPRT;
    uint32_t QxGDW_VIDEO_UseXRGBWrapVPRT;
    uint32_t QxGDW_VIDEO_WrapVPRTNum;
    uint32_t QxGDW_VIDEO_EnableDrop;
    uint32_t QxGDW_VIDEO_DropBpsLimit;
    uint32_t QxGDW_VIDEO_DropInterval;
    uint32_t QxGDW_VIDEO_DropResetCnt;
    uint32_t QxGDW_VIDEO_MMIOFlipDelayNum;
    uint32_t QxGDW_VIDEO_SetScissorOnVPRT;
    uint32_t QxGDW_VIDEO_HDTexUploadWithCPU;
    uint32_t QxGDW_VIDEO_MMIOFlipForVideoProcHD;
    uint32_t QxGDW_VIDEO_DisableDeinterlacing;
    uint32_t QxGDW_VIDEO_ClinkFileEVRWithOverlay;
    uint32_t QxGDW_TintoraMode;
    uint32_t QxGDW_TintoraLevel;
    uint32_t QxGDW_VIDEO_EnableBDforXp;
    uint32_t QxGDW_VIDEO_EnableMMIOforFile;
    uint32_t QxGDW_VIDEO_SkipOddForOverlay;
    // Related options are not always adjacent: three video options separate this word from
    // QxGDW_TintoraLevel. Do not copy or clear a feature's options as one block by assuming that
    // they are contiguous.
    uint32_t QxGDW_TintoraColor;
    uint32_t QxGDW_TonalAdjustment;
    uint32_t QxGDW_MedianFilter;
    uint32_t QxGDW_NonlinearScaling;
    uint32_t QxGDW_NonlinearScaleControl;
    uint32_t QxGDW_PERF_ClipAll;
    uint32_t QxGDW_PERF_ZfareqZnear;
    uint32_t QxGDW_PERF_OneInstVS;
    uint32_t QxGDW_PERF_TexSize1x1;
    uint32_t QxGDW_PERF_TexSizeHalf;
    uint32_t QxGDW_PERF_TexForceMipEn;
    uint32_t QxGDW_PERF_TexSizeClamp;
    uint32_t QxGDW_PERF_Tex32to16;
    uint32_t QxGDW_PERF_NoStencil;
    uint32_t QxGDW_PERF_NoDUpdate;
    uint32_t QxGDW_PERF_NoAlphaTest;
    uint32_t QxGDW_PERF_NoAlphaBlend;
    uint32_t QxGDW_PERF_OneInstPS;
    uint32_t QxGDW_PERF_NoDependentRead;
    uint32_t QxGDW_ZL1Enable;
    uint32_t QxGDW_ZL2Enable;
    uint32_t QxGDW_ForceZL2;
    uint32_t QxGDW_ZAutoClear;
    uint32_t QxGDW_DAutoClear;
    uint32_t QxGDW_SAutoClear;
    uint32_t QxGDW_TexAutoClear;
    uint32_t QxGDW_EnableD4TexAutoPath;
    uint32_t QxGDW_UseAutoClearForRtPartialClear;
    uint32_t QxGDW_ZCompression;
    uint32_t QxGDW_MsaaSsfOptimization;
    uint32_t QxGDW_XRGBPacking;
    uint32_t QxGDW_EnableTAA;
    uint32_t QxGDW_DisableHWContextSwitch;
    uint32_t QxGDW_ZL2ZL3BothEnable;
    uint32_t QxGDW_ZL2EndPipe;
    uint32_t QxGDW_ZL1EndPipe;
    uint32_t QxGDW_EuConfigMask;
    uint32_t QxGDW_DynamicEupPowerManagement;
    uint32_t QxGDW_PrefetchTexelNum;
    uint32_t QxGDW_DisableD4SmallTrianglePerfFix;
    uint32_t QxGDW_FlushPipePerDraw;
    uint32_t QxGDW_KickOffPerDraw;
    uint32_t QxGDW_WaitChipIdlePerDraw;
    uint32_t QxGDW_CommandBufferSizeDivFactor;
    uint32_t QxGDW_DumpChipImagePerDraw;
    uint32_t QxGDW_Dump_Command_Data;
    uint32_t QxGDW_Dump_Render_Command;
    uint32_t QxGDW_Dump_Shader_Code;
    uint32_t QxGDW_Dump_Resource;
    uint32_t QxGDW_DisableD3D;
    uint32_t QxGDW_DefaultPoolSettings;
    uint32_t QxGDW_Allocation_Manager;
    uint32_t QxGDW_Fast_State_Update;
    uint32_t QxGDW_SendPerDrawCounter;
    uint32_t QxGDW_ForceTwoThreads;
    uint32_t QxGDW_ForceIUT2C;
    // The maximum comes before the minimum here, so a positional initialiser or a copy by position
    // must keep that order.
    uint32_t QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C;
    uint32_t QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C;
    uint32_t QxGDW_SRGB_2_PS;
    uint32_t QxGDW_TrySingleThreadRender;
    uint32_t QxGDW_AvoidMemoryOverlap;
    uint32_t QxGDW_D3D_CreateInternalBackBuffer;
    // The one member that is text rather than a 32-bit word, so code that treats options as words
    // must handle it separately. It holds narrow characters, at most 259 plus the terminator. It
    // starts at byte 956, and because 260 is a multiple of 4 the settings array follows at byte
    // 1216 without padding.
    char QxGSZ_ChipImage_Command_Dump_Path[260];
    // The eight adapter settings (ids 0, 1, 2, 3, 7, 10, 11, 13).
    uint32_t adapterSettings[8];
};

// What the options depend on, taken from the device being created.
struct CilOptionInputs {
    __CilDevice *device; // for the option reads
    uint32_t clientCode;
    // The codes rise with the version, so an ordered comparison works: 0x601 >= 0x600 holds for
    // Windows 7.
    uint32_t osVersion;             // 0x600 Vista, 0x601 Windows 7
    // Check for null before reading any per-application tuning; without a profile there is nothing
    // to take it from.
    const __CilAppProfile *profile; // may be null: no application
    // The listed codes are decimal and skip 15. A test such as >= 14 takes in both 14 and 16.
    uint32_t chipCode;              // 13, 14 or 16
    uint32_t chipFlags;             // the chip record's flags
    uint32_t memoryClock, engineClock;
    // Holds an answer obtained beforehand, so the query has to be made before this record is
    // handed to the reader.
    uint32_t decodeLockQuery;      // the kernel's answer to query {2, 2}
    uint32_t packingCapability;    // per-chip block
    // Points into the per-chip block instead of holding a copy, so the block must stay alive
    // during the read. The const on the inputs record does not extend to the word it points at,
    // which stays writable. Check for null before any access.
    uint32_t *prefetchWord;        // per-chip block, may be null
    // The sense is negative: nonzero means off, so a zeroed inputs record does not disable the
    // access.
    uint32_t disablesDirectSysmem; // the device ID turns direct system-memory access off
    uint32_t gpuCount;
    uint32_t simulatorMode;
};

// Process-wide print filters: the values of the device created last.
extern uint32_t cilDebugPrintFilter, cilD3DPrintFilter, cilD3D9VidmmPrintFilter, cilD3D10PrintFilter,
    cilCIL2PrintFilter;

// The caller owns both records. Nothing is returned, so a caller gets no status from the call and
// finds the results in the options record. The effect is not confined to that record, because the
// print filters are process-wide.
void cilReadRegOptions(CilRegOptions *options, const CilOptionInputs *inputs);
// The options the reader's table lists after the write-back switch, in read
// order: each one's value name, and the offset of its word in the record (-1
// for a process-wide print filter).
uint32_t cilRegOptionCount();
// The same index passed to cilRegOptionOffset describes the same option, so a walk from 0 up to,
// but not including, cilRegOptionCount() can pair each name with its word. The name is a wide
// string and is read-only for the caller.
const WCHAR *cilRegOptionName(uint32_t index);
// The result is signed so that -1 can mark an entry with no word in the record. Test for a
// negative value before adding it to a record's address, or the access would fall in front of the
// record. Print filters have to be reached through their global variables instead.
int32_t cilRegOptionOffset(uint32_t index);
// Folds the eight adapter settings (or the built-in ones when null) into the
// settings words and the options they drive.
void cilReadSyncOptions(const uint32_t *settings, CilRegOptions *options, const CilOptionInputs *inputs);
