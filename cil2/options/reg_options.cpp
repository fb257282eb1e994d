// Reading the registry options of a device. The order of the reads is part
// of the behaviour: later defaults and adjustments test earlier options.
#include "options/reg_options.h"
#include "os/os.h"

uint32_t cilDebugPrintFilter, cilD3DPrintFilter, cilD3D9VidmmPrintFilter, cilD3D10PrintFilter,
    cilCIL2PrintFilter;

namespace
{

// Reads options into their words; with write-back on, a missing option is
// written into the registry with its default.
struct Reader {
    __CilDevice *device;
    uint32_t writeBack;

    void Read(const WCHAR *name, uint32_t *word, uint32_t defaultValue)
    {
        *word = defaultValue;
        if (writeBack)
            osReadOptionDefault(device, 1, 1, name, word);
        else
            osReadOption(device, 0, name, word);
    }
    // Stores the default, and reads only when the condition holds.
    void ReadIf(bool condition, const WCHAR *name, uint32_t *word, uint32_t defaultValue)
    {
        *word = defaultValue;
        if (condition)
            Read(name, word, defaultValue);
    }
    // Through a scratch word: the value is taken only when it differs from
    // the default and is neither reserved value.
    void ReadScratch(const WCHAR *name, uint32_t *word, uint32_t defaultValue)
    {
        uint32_t scratch;
        Read(name, &scratch, defaultValue);
        *word = defaultValue;
        if (scratch != defaultValue && scratch != kCilOptionBuiltIn && scratch != kCilOptionAppDecides)
            *word = scratch;
    }
    void ReadString(const WCHAR *name, char *text)
    {
        for (uint32_t i = 0; i < kOsStringOptionLength; i++)
            text[i] = 0;
        text[0] = 'c';
        text[1] = ':';
        text[2] = '\\';
        if (writeBack)
            osReadOptionDefault(device, 1, 1, name, text);
        else
            osReadOption(device, 0, name, text);
    }
};

uint32_t ProfileWord(const CilOptionInputs *in, uint32_t index)
{
    return in->profile ? profRecordWord(in->profile, index) : 0;
}

uint32_t ProfileFlags(const CilOptionInputs *in)
{
    return ProfileWord(in, 1);
}

// The low word of the device's chip family's 64-bit flag word (words 3, 5
// and 7 of the profile data for chips 13, 16 and 14).
uint32_t ChipFlags(const CilOptionInputs *in)
{
    switch (in->chipCode) {
    case 13:
        return ProfileWord(in, 3);
    case 16:
        return ProfileWord(in, 5);
    case 14:
        return ProfileWord(in, 7);
    default:
        return 0;
    }
}

bool MultisampleUnsupported(const CilOptionInputs *in)
{
    return (in->chipCode == 13 && (ChipFlags(in) & (1u << 6))) ||
           (in->chipCode == 16 && (ChipFlags(in) & (1u << 4)));
}

bool SmallPrefetch(const CilOptionInputs *in)
{
    return (in->chipCode == 13 && (ChipFlags(in) & (1u << 3))) ||
           (in->chipCode == 16 && (ChipFlags(in) & (1u << 5)));
}

uint32_t SrgbToPixelShader(const CilOptionInputs *in, uint32_t id)
{
    if (in->clientCode != kCilClientD3D9Internal && in->clientCode != kCilClientD3D9 &&
        in->clientCode != kCilClientD3D10)
        return 0;
    return (id == 11 || id == 13 || id == 14 || id == 15 || id == 27) ? 0 : 1;
}

uint32_t Bit(uint32_t word, uint32_t bit)
{
    return (word >> bit) & 1;
}

// Defaults of the multi-GPU resolve policy, set whether or not the policy
// options are then read.
void SetResolveDefaults(CilRegOptions *o, const CilOptionInputs *in, uint32_t id)
{
    uint32_t *const policy[] = {
        &o->QxGDW_MULTIG_EnableHwEventSync,   &o->QxGDW_MULTIG_EnParRtClearResolve,
        &o->QxGDW_MULTIG_EnParZSClearResolve, &o->QxGDW_MULTIG_EnParRtDrawResolve,
        &o->QxGDW_MULTIG_EnParZSDrawResolve,  &o->QxGDW_MULTIG_EnRtTexResolve,
        &o->QxGDW_MULTIG_EnZsTexResolve,      &o->QxGDW_MULTIG_EnLockResolve,
        &o->QxGDW_MULTIG_EnColorFillResolve,  &o->QxGDW_MULTIG_EnDepthFillResolve,
    };
    if (o->QxGDW_MultiG_ForceDefaultMode != 0 && o->QxGDW_MultiG_DefaultMode != 0) {
        const uint32_t fixed[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        for (uint32_t i = 0; i < 10; i++)
            *policy[i] = fixed[i];
        o->QxGDW_MULTIG_EnPreRemoteBlt = 0;
        o->QxGDW_MULTIG_EnBltSrcResolve = 1;
        o->QxGDW_MULTIG_EnBltDstMirrorResolve = 1;
        o->QxGDW_MULTIG_EnBltDstInstanceResolve = 0;
        o->QxGDW_MULTIG_EnVbResolve = 1;
        o->QxGDW_MULTIG_EnSoResolve = 1;
        o->QxGDW_MULTIG_BroadcastSODraw = 0;
        o->QxGDW_MULTIG_PreResolveVB = 0;
        o->QxGDW_MULTIG_DeferSignal = 0;
        o->QxGDW_MULTIG_FakeEventQuery = 0;
        if (id == 55) {
            for (uint32_t i = 1; i <= 4; i++)
                *policy[i] = 1;
            o->QxGDW_MULTIG_EnBltDstInstanceResolve = 1;
        }
    } else if (in->clientCode == kCilClientD3D10) {
        const uint32_t w = ProfileWord(in, 11);
        for (uint32_t i = 0; i < 9; i++)
            *policy[i] = Bit(w, 2 + i);
        o->QxGDW_MULTIG_EnDepthFillResolve = Bit(w, 11);
        o->QxGDW_MULTIG_EnPreRemoteBlt = 0;
        o->QxGDW_MULTIG_EnBltSrcResolve = Bit(w, 12);
        o->QxGDW_MULTIG_EnBltDstMirrorResolve = Bit(w, 13);
        o->QxGDW_MULTIG_EnBltDstInstanceResolve = Bit(w, 14);
        o->QxGDW_MULTIG_EnVbResolve = Bit(w, 15);
        o->QxGDW_MULTIG_EnSoResolve = Bit(w, 16);
        o->QxGDW_MULTIG_BroadcastSODraw = Bit(w, 17);
        o->QxGDW_MULTIG_PreResolveVB = Bit(w, 18);
        o->QxGDW_MULTIG_DeferSignal = Bit(w, 19);
        o->QxGDW_MULTIG_FakeEventQuery = Bit(w, 21);
    } else {
        const uint32_t w = ProfileWord(in, 9);
        for (uint32_t i = 0; i < 10; i++)
            *policy[i] = Bit(w, 2 + i);
        o->QxGDW_MULTIG_EnBltSrcResolve = Bit(w, 12);
        o->QxGDW_MULTIG_EnBltDstMirrorResolve = Bit(w, 13);
        o->QxGDW_MULTIG_EnBltDstInstanceResolve = Bit(w, 14);
        o->QxGDW_MULTIG_EnPreRemoteBlt = Bit(w, 15);
        o->QxGDW_MULTIG_EnVbResolve = 0;
        o->QxGDW_MULTIG_EnSoResolve = 0;
        o->QxGDW_MULTIG_BroadcastSODraw = 0;
        o->QxGDW_MULTIG_PreResolveVB = 0;
        o->QxGDW_MULTIG_DeferSignal = 0;
        o->QxGDW_MULTIG_FakeEventQuery = Bit(w, 17);
    }
    o->QxGDW_MULTIG_ForceNoFlipContext = 0;
}

} // namespace

void cilReadRegOptions(CilRegOptions *o, const CilOptionInputs *in)
{
    const uint32_t id = in->profile ? in->profile->appId : 0;
    auto IdIs = [id](auto... ids) { return ((id == static_cast<uint32_t>(ids)) || ...); };

    Reader r{in->device, 0};
    o->QxGDW_WriteRegOptions = 0;
    if (osReadOption(in->device, 0, u"QxGDW_WriteRegOptions", &o->QxGDW_WriteRegOptions) == kOsOk &&
        o->QxGDW_WriteRegOptions != 0)
        r.writeBack = 1;

    r.Read(u"QxGDW_FBRender", &o->QxGDW_FBRender, 0);
    r.Read(u"QxGDW_AgpDisable", &o->QxGDW_AgpDisable, 0);
    r.Read(u"QxGDW_AgpTexturing", &o->QxGDW_AgpTexturing, 0);
    r.Read(u"QxGDW_DisableVBRenaming", &o->QxGDW_DisableVBRenaming, 1);
    r.Read(u"QxGDW_MaxRenameBufNum", &o->QxGDW_MaxRenameBufNum, 10);
    if (o->QxGDW_MaxRenameBufNum == 0)
        o->QxGDW_MaxRenameBufNum = 10;
    r.Read(u"QxGDW_UseCPUBlt", &o->QxGDW_UseCPUBlt, 0);
    r.Read(u"QxGDW_EnableBltFromSysSrc", &o->QxGDW_EnableBltFromSysSrc, 1);
    r.Read(u"QxGDW_UseCPUClearViews", &o->QxGDW_UseCPUClearViews, 0);
    r.Read(u"QxGDW_QueuedFrames", &o->QxGDW_QueuedFrames, 3);
    if (o->QxGDW_QueuedFrames == 0)
        o->QxGDW_QueuedFrames = 3;
    r.Read(u"QxGDW_ResourceSwapEnable", &o->QxGDW_ResourceSwapEnable, 0);
    r.Read(u"QxGDW_ForceTextureMultisample", &o->QxGDW_ForceTextureMultisample, 1);
    r.Read(u"QxGDW_DirectSysmemAccess", &o->QxGDW_DirectSysmemAccess,
           (IdIs(55, 65) && !in->disablesDirectSysmem) ? 1u : 0u);
    r.Read(u"QxGDW_ConstSystemCache", &o->QxGDW_ConstSystemCache, 1);
    r.Read(u"QxGDW_SW_Resource_Upload", &o->QxGDW_SW_Resource_Upload, 1);
    r.Read(u"QxGDW_2D_Resource_Upload", &o->QxGDW_2D_Resource_Upload, 1);
    r.Read(u"QxGDW_MapOnLock", &o->QxGDW_MapOnLock, 1);
    r.Read(u"QxGDW_DisableMMIOFlip", &o->QxGDW_DisableMMIOFlip, 0);
    r.Read(u"QxGDW_AF_Ratio_Count", &o->QxGDW_AF_Ratio_Count, 0);
    r.Read(u"QxGDW_bCreateShaderOnUserMem", &o->QxGDW_bCreateShaderOnUserMem, 0);
    r.Read(u"QxGDW_AllocVideoMemoryRightNow", &o->QxGDW_AllocVideoMemoryRightNow, 0);
    r.Read(u"QxGDW_DumpTimeStamp", &o->QxGDW_DumpTimeStamp, 0);
    r.Read(u"QxGDW_BridgeTimeStamp", &o->QxGDW_BridgeTimeStamp, 0);
    r.Read(u"QxGDW_DumpTimeStampForPresentClear", &o->QxGDW_DumpTimeStampForPresentClear, 0);
    r.Read(u"QxGDW_DumpFrameBase", &o->QxGDW_DumpFrameBase, 0);
    r.Read(u"QxGDW_MultiCoreEnable", &o->QxGDW_MultiCoreEnable, 1);
    r.Read(u"VoVID_UzudovAredodiViruzo", &o->VoVID_UzudovAredodiViruzo, 0);
    o->VoVID_UzudovAredodiViruzo = o->VoVID_UzudovAredodiViruzo == 12 ? 1 : 0;
    if (IdIs(55) || in->osVersion >= 0x601)
        o->VoVID_UzudovAredodiViruzo = 0;
    r.Read(u"QxGDW_StereoBidirectional", &o->QxGDW_StereoBidirectional, 0);
    r.Read(u"QxGDW_StereoHistogramEnable", &o->QxGDW_StereoHistogramEnable, 0);
    r.Read(u"QxGDW_StereoZBufferCount", &o->QxGDW_StereoZBufferCount, 0);
    r.Read(u"QxGDW_HWHangDumpEnable", &o->QxGDW_HWHangDumpEnable, 0);
    r.Read(u"QxGDW_HWReset", &o->QxGDW_HWReset, 1);
    r.Read(u"QxGDW_DMASize", &o->QxGDW_DMASize, 0x800000);
    r.Read(u"QxGDW_DMAType", &o->QxGDW_DMAType, 4);
    r.Read(u"QxGDW_DMAOff", &o->QxGDW_DMAOff, 0);
    r.Read(u"QxGDW_GPULOAD_Enable", &o->QxGDW_GPULOAD_Enable, 0);
    r.ReadIf(o->QxGDW_GPULOAD_Enable != 0, u"QxGDW_GPULOAD_ShowMode", &o->QxGDW_GPULOAD_ShowMode, 0);
    r.Read(u"QxGDW_GPULOAD_GraphType", &o->QxGDW_GPULOAD_GraphType, 0x101);
    r.Read(u"QxGDW_GPULOAD_Period", &o->QxGDW_GPULOAD_Period, 0);
    r.Read(u"QxGDW_GPULOAD_IdleColor", &o->QxGDW_GPULOAD_IdleColor, 0xFFFF0000);
    r.Read(u"QxGDW_GPULOAD_MediumColor", &o->QxGDW_GPULOAD_MediumColor, 0xFFFFFF00);
    r.Read(u"QxGDW_GPULOAD_HighColor", &o->QxGDW_GPULOAD_HighColor, 0xFF00FF00);
    r.Read(u"QxGDW_GPULOAD_GraphSize", &o->QxGDW_GPULOAD_GraphSize, 1);
    r.Read(u"QxGDW_GPULOAD_Position", &o->QxGDW_GPULOAD_Position, 0);
    r.Read(u"QxGDW_GPULOAD_Rect0_LEFT", &o->QxGDW_GPULOAD_Rect0_LEFT, 0);
    r.Read(u"QxGDW_GPULOAD_Rect0_TOP", &o->QxGDW_GPULOAD_Rect0_TOP, 0);
    r.Read(u"QxGDW_GPULOAD_Rect0_RIGHT", &o->QxGDW_GPULOAD_Rect0_RIGHT, 0);
    r.Read(u"QxGDW_GPULOAD_Rect0_BOTTOM", &o->QxGDW_GPULOAD_Rect0_BOTTOM, 0);
    r.Read(u"QxGDW_GPULOAD_Rect1_LEFT", &o->QxGDW_GPULOAD_Rect1_LEFT, 0);
    r.Read(u"QxGDW_GPULOAD_Rect1_TOP", &o->QxGDW_GPULOAD_Rect1_TOP, 0);
    r.Read(u"QxGDW_GPULOAD_Rect1_RIGHT", &o->QxGDW_GPULOAD_Rect1_RIGHT, 0);
    r.Read(u"QxGDW_GPULOAD_Rect1_BOTTOM", &o->QxGDW_GPULOAD_Rect1_BOTTOM, 0);
    r.Read(u"QxGDW_D3D_HWTnLEnable", &o->QxGDW_D3D_HWTnLEnable, 1);
    if (IdIs(92) && in->clientCode == kCilClientD3D9)
        o->QxGDW_D3D_HWTnLEnable = 0;
    r.Read(u"QxGDW_D3D_SWTextureUpload", &o->QxGDW_D3D_SWTextureUpload, 0);
    r.Read(u"QxGDW_D3D_ForceSWTL", &o->QxGDW_D3D_ForceSWTL, 0);
    r.Read(u"QxGDW_D3D_AGPVertexBuffer", &o->QxGDW_D3D_AGPVertexBuffer, 0);
    r.Read(u"QxGDW_D3D_ForceDInAGP", &o->QxGDW_D3D_ForceDInAGP, 0);
    r.Read(u"QxGDW_D3D_ForceZInAGP", &o->QxGDW_D3D_ForceZInAGP, 0);
    r.Read(u"QxGDW_D3D_ForceRTTextureInAGP", &o->QxGDW_D3D_ForceRTTextureInAGP, 0);
    r.Read(u"QxGDW_D3D_MultiSampleCount", &o->QxGDW_D3D_MultiSampleCount, 0x80000000);
    if (in->clientCode == kCilClientOther || in->clientCode == kCilClientD3D9Internal)
        o->QxGDW_D3D_MultiSampleCount = kCilOptionAppDecides;
    if (MultisampleUnsupported(in))
        o->QxGDW_D3D_MultiSampleCount = 0;
    r.Read(u"QxGDW_D3D_AnisotropicFilter", &o->QxGDW_D3D_AnisotropicFilter, 0x80000000);
    if (ProfileFlags(in) & (1u << 22))
        o->QxGDW_D3D_AnisotropicFilter = kCilOptionAppDecides;
    r.Read(u"QxGDW_D3D_BoxFilterCheck", &o->QxGDW_D3D_BoxFilterCheck, 0);
    if (IdIs(76, 104, 195, 274))
        o->QxGDW_D3D_BoxFilterCheck = 1;
    r.Read(u"QxGDW_D3D_TextureCompress", &o->QxGDW_D3D_TextureCompress, 0);
    if (IdIs(179, 223, 443))
        o->QxGDW_D3D_TextureCompress = 1;
    r.Read(u"QxGDW_D3D_DeferCreateShader", &o->QxGDW_D3D_DeferCreateShader, 0);
    if (IdIs(112, 279) && o->VoVID_UzudovAredodiViruzo == 0)
        o->QxGDW_D3D_DeferCreateShader = 1;
    r.Read(u"QxGDW_D3D_StaticBranchShaderRecompile", &o->QxGDW_D3D_StaticBranchShaderRecompile, 1);
    if (IdIs(276))
        o->QxGDW_D3D_StaticBranchShaderRecompile = 0;
    r.Read(u"QxGDW_D3D_TexKillOnAlphaBlend", &o->QxGDW_D3D_TexKillOnAlphaBlend, 0);
    if (IdIs(55))
        o->QxGDW_D3D_TexKillOnAlphaBlend = 1;
    r.Read(u"QxGDW_D3D_MipmapLOD", &o->QxGDW_D3D_MipmapLOD, 0x40000000);
    r.Read(u"QxGDW_D3D_ForceZDepth", &o->QxGDW_D3D_ForceZDepth, 0x80000000);
    r.Read(u"QxGDW_D3D_HWIndexBuffer", &o->QxGDW_D3D_HWIndexBuffer, 1);
    r.Read(u"QxGDW_D3D_DisableVBSysCache", &o->QxGDW_D3D_DisableVBSysCache, 1);
    r.Read(u"QxGDW_D3D_ForceVBSysCacheToUserMem", &o->QxGDW_D3D_ForceVBSysCacheToUserMem, 0);
    r.Read(u"QxGDW_D3D_SwCulling", &o->QxGDW_D3D_SwCulling, IdIs(67, 68, 69) ? 1u : 0u);
    r.Read(u"QxGDW_D3D_EnableTMPBuffer", &o->QxGDW_D3D_EnableTMPBuffer, IdIs(67, 68, 69) ? 1u : 0u);
    r.Read(u"QxGDW_D3D_SwCullingFactor", &o->QxGDW_D3D_SwCullingFactor, 0);
    r.Read(u"QxGDW_D3D_FastAlphaBlend", &o->QxGDW_D3D_FastAlphaBlend, 1);
    r.Read(u"QxGDW_D3D_FastAlphaTest", &o->QxGDW_D3D_FastAlphaTest, IdIs(274, 290) ? 1u : 0u);
    r.Read(u"QxGDW_D3D_TimeStampEnable", &o->QxGDW_D3D_TimeStampEnable, IdIs(82) ? 1u : 0u);
    r.Read(u"QxGDW_D3D_UseReservedVidMM", &o->QxGDW_D3D_UseReservedVidMM, 1);
    if (IdIs(55, 61, 338) || in->clientCode != kCilClientD3D9 || in->simulatorMode)
        o->QxGDW_D3D_UseReservedVidMM = 0;
    r.Read(u"QxGDW_D3D_FastGlowEnable", &o->QxGDW_D3D_FastGlowEnable, 0);
    if (IdIs(161))
        o->QxGDW_D3D_FastGlowEnable = 1;
    r.Read(u"QxDW_Compiler_Opt_L", &o->QxDW_Compiler_Opt_L, 0xFFFFFFFF);
    r.Read(u"QxDW_Compiler_Opt_H", &o->QxDW_Compiler_Opt_H, 0xFFFFFFFF);
    r.Read(u"QxGDW_Turnoff_OPT_From_Shader_NO", &o->QxGDW_Turnoff_OPT_From_Shader_NO, 0);
    r.Read(u"QxGDW_GamePatchFlags_0L", &o->QxGDW_GamePatchFlags_0L, 0);
    r.Read(u"QxGDW_GamePatchFlags_0H", &o->QxGDW_GamePatchFlags_0H, 0);
    r.Read(u"QxGDW_GamePatchFlags_1L", &o->QxGDW_GamePatchFlags_1L, 0);
    r.Read(u"QxGDW_GamePatchFlags_1H", &o->QxGDW_GamePatchFlags_1H, 0);
    r.Read(u"QxGDW_GamePatchFlags_2L", &o->QxGDW_GamePatchFlags_2L, 0);
    r.Read(u"QxGDW_GamePatchFlags_2H", &o->QxGDW_GamePatchFlags_2H, 0);
    r.Read(u"QxGDW_GamePatchDataL", &o->QxGDW_GamePatchDataL, 0);
    r.Read(u"QxGDW_GamePatchDataH", &o->QxGDW_GamePatchDataH, 0);
    r.Read(u"QxGDW_OGL_FastTriLinear", &o->QxGDW_OGL_FastTriLinear, 0x40000000);
    r.Read(u"QxGDW_OGL_AnisotropicFilter", &o->QxGDW_OGL_AnisotropicFilter, 0x80000000);
    r.Read(u"QxGDW_OGL_PerPixelGamma", &o->QxGDW_OGL_PerPixelGamma, 0x80000000);
    r.Read(u"QxGDW_OGL_MipmapLOD", &o->QxGDW_OGL_MipmapLOD, 0x40000000);
    r.Read(u"QxGDW_OGL_Enable2Pass", &o->QxGDW_OGL_Enable2Pass, 0x40000000);
    r.Read(u"QxGDW_OGL_ForceZDepth", &o->QxGDW_OGL_ForceZDepth, 0x40000000);
    r.Read(u"QxGDW_OGL_ENABLEHWNULL", &o->QxGDW_OGL_ENABLEHWNULL, 0);
    r.Read(u"QxGDW_OGL_VSYNC", &o->QxGDW_OGL_VSYNC, 0x80000000);
    r.Read(u"QxGDW_OGL_USENEWFRONTBUFFER", &o->QxGDW_OGL_USENEWFRONTBUFFER, 1);
    r.Read(u"QxGDW_OGL_COPYTOFRONTBUFFER", &o->QxGDW_OGL_COPYTOFRONTBUFFER, 1);
    r.Read(u"QxGDW_OGL_OPTIMIZEDBITMAP", &o->QxGDW_OGL_OPTIMIZEDBITMAP, 0);
    r.Read(u"QxGDW_OGL_ALPHATESTOPTIMIZATION", &o->QxGDW_OGL_ALPHATESTOPTIMIZATION, 0);
    if (IdIs(227))
        o->QxGDW_OGL_ALPHATESTOPTIMIZATION = 1;
    r.Read(u"QxGDW_OGL_ENABLEOVERLAY", &o->QxGDW_OGL_ENABLEOVERLAY, 0);
    if (IdIs(74))
        o->QxGDW_OGL_ENABLEOVERLAY = 1;
    r.Read(u"QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE", &o->QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE, 0);
    if (IdIs(131, 232))
        o->QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE = 1;
    r.Read(u"QxGDW_MultiG_Enable", &o->QxGDW_MultiG_Enable, 1);
    r.Read(u"QxGDW_SurroundingModes", &o->QxGDW_SurroundingModes, 0);
    r.Read(u"QxGDW_NumberOfSurroundingView", &o->QxGDW_NumberOfSurroundingView, 1);
    r.Read(u"QxGDW_MultiG_ForceDefaultMode", &o->QxGDW_MultiG_ForceDefaultMode, 0);
    r.Read(u"QxGDW_MultiG_DefaultMode", &o->QxGDW_MultiG_DefaultMode, 0);
    SetResolveDefaults(o, in, id);
    // The multi-GPU options, read only with multi-GPU on; otherwise each keeps its default.
    const struct {
        const WCHAR *name;
        uint32_t *word;
        uint32_t defaultValue;
    } multiGpu[] = {
        {u"QxGDW_MultiG_SmartCPUSync", &o->QxGDW_MultiG_SmartCPUSync, 1},
        {u"QxGDW_MultiG_SFRSplitTex", &o->QxGDW_MultiG_SFRSplitTex, 1},
        {u"QxGDW_MultiG_SFRBltMergeTex", &o->QxGDW_MultiG_SFRBltMergeTex, 1},
        {u"QxGDW_MultiG_SFRNotSplitMiplevel", &o->QxGDW_MultiG_SFRNotSplitMiplevel, 1},
        {u"QxGDW_MultiG_SFRAlternateCube", &o->QxGDW_MultiG_SFRAlternateCube, 1},
        {u"QxGDW_MultiG_AFRRenderTexBoth", &o->QxGDW_MultiG_AFRRenderTexBoth, 0},
        {u"QxGDW_MultiG_AFRBltMergeTex", &o->QxGDW_MultiG_AFRBltMergeTex, 1},
        {u"QxGDW_MultiG_AFRRenderMipBoth", &o->QxGDW_MultiG_AFRRenderMipBoth, 1},
        {u"QxGDW_MultiG_AFRTripleBuffer", &o->QxGDW_MultiG_AFRTripleBuffer, 1},
        {u"QxGDW_MULTIG_SkipFMerge", &o->QxGDW_MULTIG_SkipFMerge, 0},
        {u"QxGDW_MultiG_TwoPassUpload", &o->QxGDW_MultiG_TwoPassUpload, 0},
        {u"QxGDW_MultiG_ForceSetRegistry", &o->QxGDW_MultiG_ForceSetRegistry, 0},
    };
    for (const auto &option : multiGpu)
        r.ReadIf(o->QxGDW_MultiG_Enable != 0, option.name, option.word, option.defaultValue);
    // The resolve policy: its defaults stand unless the registry is to override them.
    const struct {
        const WCHAR *name;
        uint32_t *word;
    } policy[] = {
        {u"QxGDW_MULTIG_EnableHwEventSync", &o->QxGDW_MULTIG_EnableHwEventSync},
        {u"QxGDW_MULTIG_EnParRtClearResolve", &o->QxGDW_MULTIG_EnParRtClearResolve},
        {u"QxGDW_MULTIG_EnParZSClearResolve", &o->QxGDW_MULTIG_EnParZSClearResolve},
        {u"QxGDW_MULTIG_EnParRtDrawResolve", &o->QxGDW_MULTIG_EnParRtDrawResolve},
        {u"QxGDW_MULTIG_EnParZSDrawResolve", &o->QxGDW_MULTIG_EnParZSDrawResolve},
        {u"QxGDW_MULTIG_EnRtTexResolve", &o->QxGDW_MULTIG_EnRtTexResolve},
        {u"QxGDW_MULTIG_EnZsTexResolve", &o->QxGDW_MULTIG_EnZsTexResolve},
        {u"QxGDW_MULTIG_EnLockResolve", &o->QxGDW_MULTIG_EnLockResolve},
        {u"QxGDW_MULTIG_EnColorFillResolve", &o->QxGDW_MULTIG_EnColorFillResolve},
        {u"QxGDW_MULTIG_EnDepthFillResolve", &o->QxGDW_MULTIG_EnDepthFillResolve},
        {u"QxGDW_MULTIG_EnPreRemoteBlt", &o->QxGDW_MULTIG_EnPreRemoteBlt},
        {u"QxGDW_MULTIG_EnBltSrcResolve", &o->QxGDW_MULTIG_EnBltSrcResolve},
        {u"QxGDW_MULTIG_EnBltDstMirrorResolve", &o->QxGDW_MULTIG_EnBltDstMirrorResolve},
        {u"QxGDW_MULTIG_EnBltDstInstanceResolve", &o->QxGDW_MULTIG_EnBltDstInstanceResolve},
        {u"QxGDW_MULTIG_EnVbResolve", &o->QxGDW_MULTIG_EnVbResolve},
        {u"QxGDW_MULTIG_EnSoResolve", &o->QxGDW_MULTIG_EnSoResolve},
        {u"QxGDW_MULTIG_BroadcastSODraw", &o->QxGDW_MULTIG_BroadcastSODraw},
        {u"QxGDW_MULTIG_PreResolveVB", &o->QxGDW_MULTIG_PreResolveVB},
        {u"QxGDW_MULTIG_DeferSignal", &o->QxGDW_MULTIG_DeferSignal},
        {u"QxGDW_MULTIG_FakeEventQuery", &o->QxGDW_MULTIG_FakeEventQuery},
        {u"QxGDW_MULTIG_ForceNoFlipContext", &o->QxGDW_MULTIG_ForceNoFlipContext},
    };
    for (const auto &option : policy)
        r.ReadIf(o->QxGDW_MultiG_ForceSetRegistry != 0, option.name, option.word, *option.word);
    r.Read(u"QxGDW_GDI_PuntGDIControl", &o->QxGDW_GDI_PuntGDIControl, 0);
    r.Read(u"QxGDW_ForceVSyncOn", &o->QxGDW_ForceVSyncOn, 0x80000000);
    r.Read(u"QxGDW_VIDEO_SUBPICTYPE", &o->QxGDW_VIDEO_SUBPICTYPE, 1);
    r.Read(u"QxGDW_VIDEO_DXVATrace", &o->QxGDW_VIDEO_DXVATrace, 0);
    r.Read(u"QxGDW_CLONEVIEW_ROTATION_SUPPORT", &o->QxGDW_CLONEVIEW_ROTATION_SUPPORT, 0);
    r.Read(u"QxGDW_VIDEO_DXVADump", &o->QxGDW_VIDEO_DXVADump, 0);
    r.Read(u"QxGDW_VIDEO_DXVADumpOnPlay", &o->QxGDW_VIDEO_DXVADumpOnPlay, 0);
    r.Read(u"QxGDW_VIDEO_DecodeRTLockOptimized", &o->QxGDW_VIDEO_DecodeRTLockOptimized,
           in->decodeLockQuery == 1 ? 0u : 1u);
    r.Read(u"QxGDW_VIDEO_MPEG2VLDEnable", &o->QxGDW_VIDEO_MPEG2VLDEnable, 0);
    r.Read(u"QxGDW_VIDEO_MPEG2IDCTEnable", &o->QxGDW_VIDEO_MPEG2IDCTEnable, 1);
    r.Read(u"QxGDW_VIDEO_MPEG2MOCOMPEnable", &o->QxGDW_VIDEO_MPEG2MOCOMPEnable, 1);
    r.Read(u"QxGDW_VIDEO_H264VLDEnable", &o->QxGDW_VIDEO_H264VLDEnable, 1);
    r.Read(u"QxGDW_VIDEO_H264IDCTEnable", &o->QxGDW_VIDEO_H264IDCTEnable, 0);
    r.Read(u"QxGDW_VIDEO_H264VLDConfigLong", &o->QxGDW_VIDEO_H264VLDConfigLong, 0);
    r.Read(u"QxGDW_VIDEO_VC1VLDEnable", &o->QxGDW_VIDEO_VC1VLDEnable, 0);
    r.Read(u"QxGDW_VIDEO_VC1IDCTEnable", &o->QxGDW_VIDEO_VC1IDCTEnable, 1);
    r.Read(u"QxGDW_VIDEO_VC1MOCOMPEnable", &o->QxGDW_VIDEO_VC1MOCOMPEnable, 1);
    r.Read(u"QxGDW_VIDEO_SkipDrawOnVPRT", &o->QxGDW_VIDEO_SkipDrawOnVPRT, 0);
    r.Read(u"QxGDW_VIDEO_UseXRGBWrapVPRT", &o->QxGDW_VIDEO_UseXRGBWrapVPRT, 0);
    r.Read(u"QxGDW_VIDEO_WrapVPRTNum", &o->QxGDW_VIDEO_WrapVPRTNum, 12);
    if (o->QxGDW_VIDEO_WrapVPRTNum == 12 && (in->clientCode != kCilClientD3D9 || IdIs(324)))
        o->QxGDW_VIDEO_WrapVPRTNum = 8;
    r.Read(u"QxGDW_VIDEO_EnableDrop", &o->QxGDW_VIDEO_EnableDrop, 1);
    r.Read(u"QxGDW_VIDEO_DropBpsLimit", &o->QxGDW_VIDEO_DropBpsLimit, 30);
    r.Read(u"QxGDW_VIDEO_DropInterval", &o->QxGDW_VIDEO_DropInterval, 5);
    r.Read(u"QxGDW_VIDEO_DropResetCnt", &o->QxGDW_VIDEO_DropResetCnt, 30);
    r.Read(u"QxGDW_VIDEO_MMIOFlipDelayNum", &o->QxGDW_VIDEO_MMIOFlipDelayNum, 4);
    r.Read(u"QxGDW_VIDEO_SetScissorOnVPRT", &o->QxGDW_VIDEO_SetScissorOnVPRT, 1);
    r.Read(u"QxGDW_VIDEO_HDTexUploadWithCPU", &o->QxGDW_VIDEO_HDTexUploadWithCPU, 0);
    r.Read(u"QxGDW_VIDEO_MMIOFlipForVideoProcHD", &o->QxGDW_VIDEO_MMIOFlipForVideoProcHD, 0);
    r.Read(u"QxGDW_VIDEO_DisableDeinterlacing", &o->QxGDW_VIDEO_DisableDeinterlacing, 0);
    r.Read(u"QxGDW_VIDEO_ClinkFileEVRWithOverlay", &o->QxGDW_VIDEO_ClinkFileEVRWithOverlay,
           IdIs(332) ? 0u : 1u);
    r.Read(u"QxGDW_TintoraMode", &o->QxGDW_TintoraMode, 0);
    r.Read(u"QxGDW_TintoraLevel", &o->QxGDW_TintoraLevel, 0);
    r.Read(u"QxGDW_VIDEO_EnableBDforXp", &o->QxGDW_VIDEO_EnableBDforXp, 0);
    r.Read(u"QxGDW_VIDEO_EnableMMIOforFile", &o->QxGDW_VIDEO_EnableMMIOforFile,
           in->clientCode == kCilClientD3D9 ? 0u : 1u);
    r.Read(u"QxGDW_VIDEO_SkipOddForOverlay", &o->QxGDW_VIDEO_SkipOddForOverlay, 1);
    r.Read(u"QxGDW_TintoraColor", &o->QxGDW_TintoraColor, 0x80808080);
    r.Read(u"QxGDW_TonalAdjustment", &o->QxGDW_TonalAdjustment, 0x1EE11E);
    r.Read(u"QxGDW_MedianFilter", &o->QxGDW_MedianFilter, 0);
    r.Read(u"QxGDW_NonlinearScaling", &o->QxGDW_NonlinearScaling, 0);
    r.Read(u"QxGDW_NonlinearScaleControl", &o->QxGDW_NonlinearScaleControl, 1200);
    r.Read(u"QxGDW_PERF_ClipAll", &o->QxGDW_PERF_ClipAll, 0);
    r.Read(u"QxGDW_PERF_ZfareqZnear", &o->QxGDW_PERF_ZfareqZnear, 0);
    r.Read(u"QxGDW_PERF_OneInstVS", &o->QxGDW_PERF_OneInstVS, 0);
    r.Read(u"QxGDW_PERF_TexSize1x1", &o->QxGDW_PERF_TexSize1x1, 0);
    r.Read(u"QxGDW_PERF_TexSizeHalf", &o->QxGDW_PERF_TexSizeHalf, 0);
    r.Read(u"QxGDW_PERF_TexForceMipEn", &o->QxGDW_PERF_TexForceMipEn, 0);
    r.Read(u"QxGDW_PERF_TexSizeClamp", &o->QxGDW_PERF_TexSizeClamp, 0);
    r.Read(u"QxGDW_PERF_Tex32to16", &o->QxGDW_PERF_Tex32to16, 0);
    r.Read(u"QxGDW_PERF_NoStencil", &o->QxGDW_PERF_NoStencil, 0);
    r.Read(u"QxGDW_PERF_NoDUpdate", &o->QxGDW_PERF_NoDUpdate, 0);
    r.Read(u"QxGDW_PERF_NoAlphaTest", &o->QxGDW_PERF_NoAlphaTest, 0);
    r.Read(u"QxGDW_PERF_NoAlphaBlend", &o->QxGDW_PERF_NoAlphaBlend, 0);
    r.Read(u"QxGDW_PERF_OneInstPS", &o->QxGDW_PERF_OneInstPS, 0);
    r.Read(u"QxGDW_PERF_NoDependentRead", &o->QxGDW_PERF_NoDependentRead, 0);
    r.Read(u"QxGDW_ZL1Enable", &o->QxGDW_ZL1Enable, 1);
    if (IdIs(143))
        o->QxGDW_ZL1Enable = 0;
    r.Read(u"QxGDW_ZL2Enable", &o->QxGDW_ZL2Enable, 1);
    r.Read(u"QxGDW_ForceZL2", &o->QxGDW_ForceZL2, 0);
    r.Read(u"QxGDW_ZAutoClear", &o->QxGDW_ZAutoClear, 1);
    if (o->QxGDW_ZAutoClear == kCilOptionBuiltIn || o->QxGDW_ZAutoClear == kCilOptionAppDecides)
        o->QxGDW_ZAutoClear = 1;
    r.ReadScratch(u"QxGDW_DAutoClear", &o->QxGDW_DAutoClear,
                  (in->clientCode == kCilClientOpenGL || IdIs(25, 31, 36, 55, 82, 155)) ? 0u : 1u);
    r.ReadScratch(u"QxGDW_SAutoClear", &o->QxGDW_SAutoClear, 1u);
    r.Read(u"QxGDW_TexAutoClear", &o->QxGDW_TexAutoClear,
           (in->clientCode == kCilClientOpenGL || IdIs(24, 155, 229, 245)) ? 0u : 1u);
    r.ReadIf(in->chipCode == 16, u"QxGDW_EnableD4TexAutoPath", &o->QxGDW_EnableD4TexAutoPath,
             in->chipCode == 16 ? 1u : 0u);
    r.Read(u"QxGDW_UseAutoClearForRtPartialClear", &o->QxGDW_UseAutoClearForRtPartialClear,
           IdIs(62) ? 1u : 0u);
    r.Read(u"QxGDW_ZCompression", &o->QxGDW_ZCompression, IdIs(33) ? 0u : 1u);
    if (ProfileFlags(in) & (1u << 7))
        o->QxGDW_ZCompression = 0;
    r.Read(u"QxGDW_MsaaSsfOptimization", &o->QxGDW_MsaaSsfOptimization, 1);
    if (IdIs(80, 229) || (IdIs(113, 136) && in->clientCode == kCilClientD3D10))
        o->QxGDW_MsaaSsfOptimization = 0;
    r.Read(u"QxGDW_XRGBPacking", &o->QxGDW_XRGBPacking, in->packingCapability & 1u);
    if ((in->packingCapability & 1u) == 0)
        o->QxGDW_XRGBPacking = 0;
    r.Read(u"QxGDW_EnableTAA", &o->QxGDW_EnableTAA, 0);
    r.Read(u"QxGDW_DisableHWContextSwitch", &o->QxGDW_DisableHWContextSwitch, 0);
    r.Read(u"QxGDW_ZL2ZL3BothEnable", &o->QxGDW_ZL2ZL3BothEnable, 0x40000000);
    r.Read(u"QxGDW_ZL2EndPipe", &o->QxGDW_ZL2EndPipe, 0);
    r.Read(u"QxGDW_ZL1EndPipe", &o->QxGDW_ZL1EndPipe, 0);
    r.Read(u"QxGDW_EuConfigMask", &o->QxGDW_EuConfigMask, 3);
    r.Read(u"QxGDW_DynamicEupPowerManagement", &o->QxGDW_DynamicEupPowerManagement, 0);
    r.Read(u"QxGDW_PrefetchTexelNum", &o->QxGDW_PrefetchTexelNum, SmallPrefetch(in) ? 1u : 16u);
    if (in->prefetchWord != nullptr && *in->prefetchWord != 0)
        *in->prefetchWord = o->QxGDW_PrefetchTexelNum;
    r.Read(u"QxGDW_DisableD4SmallTrianglePerfFix", &o->QxGDW_DisableD4SmallTrianglePerfFix,
           ((in->chipFlags & (1u << 16)) && IdIs(8)) ? 1u : 0u);
    r.Read(u"QxGDW_FlushPipePerDraw", &o->QxGDW_FlushPipePerDraw, IdIs(68) ? kCilOptionBuiltIn : 1u);
    if (IdIs(42))
        o->QxGDW_FlushPipePerDraw = 1;
    r.Read(u"QxGDW_KickOffPerDraw", &o->QxGDW_KickOffPerDraw, 0);
    if (IdIs(9, 59) || (id >= 47 && id <= 54))
        o->QxGDW_KickOffPerDraw = 1;
    r.Read(u"QxGDW_WaitChipIdlePerDraw", &o->QxGDW_WaitChipIdlePerDraw, 0);
    r.Read(u"QxGDW_CommandBufferSizeDivFactor", &o->QxGDW_CommandBufferSizeDivFactor, 0);
    if (o->QxGDW_CommandBufferSizeDivFactor == 0 && IdIs(70) && (in->chipCode == 13 || in->chipCode == 16) &&
        (in->memoryClock < 600 || in->engineClock < 600))
        o->QxGDW_CommandBufferSizeDivFactor = 4;
    r.Read(u"QxGDW_DumpChipImagePerDraw", &o->QxGDW_DumpChipImagePerDraw, 0);
    r.ReadString(u"QxGSZ_ChipImage_Command_Dump_Path", o->QxGSZ_ChipImage_Command_Dump_Path);
    r.Read(u"QxGDW_Dump_Command_Data", &o->QxGDW_Dump_Command_Data, 0);
    r.Read(u"QxGDW_Dump_Render_Command", &o->QxGDW_Dump_Render_Command, 0);
    r.Read(u"QxGDW_Dump_Shader_Code", &o->QxGDW_Dump_Shader_Code, 0);
    r.Read(u"QxGDW_Dump_Resource", &o->QxGDW_Dump_Resource, 0);
    r.Read(u"QxGDW_DisableD3D", &o->QxGDW_DisableD3D, 0);
    r.Read(u"QxGDW_DefaultPoolSettings", &o->QxGDW_DefaultPoolSettings, 0);
    if (o->QxGDW_DefaultPoolSettings > 2)
        o->QxGDW_DefaultPoolSettings = 0;
    r.Read(u"QxGDW_Allocation_Manager", &o->QxGDW_Allocation_Manager, 1);
    if (in->gpuCount > 1 || o->QxGDW_DefaultPoolSettings != 0 || in->simulatorMode ||
        IdIs(28, 80, 107, 108, 111, 112, 145))
        o->QxGDW_Allocation_Manager = 0;
    r.Read(u"QxGDW_Fast_State_Update", &o->QxGDW_Fast_State_Update, 1);
    if (IdIs(69))
        o->QxGDW_Fast_State_Update = 0;
    r.Read(u"QxGDW_SendPerDrawCounter", &o->QxGDW_SendPerDrawCounter, 0);
    r.Read(u"QxGDW_ForceTwoThreads", &o->QxGDW_ForceTwoThreads, 0);
    r.Read(u"QxGDW_ForceIUT2C", &o->QxGDW_ForceIUT2C, IdIs(114, 131) ? 1u : 0u);
    r.Read(u"QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C", &o->QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C,
           80);
    r.Read(u"QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C", &o->QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C,
           IdIs(131) ? 17u : 19u);
    r.Read(u"QxGDW_SRGB_2_PS", &o->QxGDW_SRGB_2_PS, SrgbToPixelShader(in, id));
    r.Read(u"QxGDW_TrySingleThreadRender", &o->QxGDW_TrySingleThreadRender, IdIs(172) ? 1u : 0u);
    r.Read(u"QxGDW_DebugPrintFilter", &cilDebugPrintFilter, 0);
    r.Read(u"QxGDW_D3DPrintFilter", &cilD3DPrintFilter, 0);
    r.Read(u"QxGDW_D3D9VidmmPrintFilter", &cilD3D9VidmmPrintFilter, 0);
    r.Read(u"QxGDW_D3D10PrintFilter", &cilD3D10PrintFilter, 0);
    r.Read(u"QxGDW_CIL2PrintFilter", &cilCIL2PrintFilter, 0);
    r.Read(u"QxGDW_AvoidMemoryOverlap", &o->QxGDW_AvoidMemoryOverlap, 0);
    if (o->QxGDW_D3D_ForceSWTL != 0 || o->QxGDW_D3D_SwCulling != 0)
        o->QxGDW_D3D_DisableVBSysCache = 0;
    r.Read(u"QxGDW_D3D_CreateInternalBackBuffer", &o->QxGDW_D3D_CreateInternalBackBuffer, 0);
}

void cilReadSyncOptions(const uint32_t *settings, CilRegOptions *o, const CilOptionInputs *in)
{
    static const uint32_t kBuiltIn[8] = {1, 1, 1, 1, 2, 2, 3, 3};
    for (uint32_t i = 0; i < 8; i++)
        o->adapterSettings[i] = kBuiltIn[i];
    if (settings == nullptr)
        return;
    uint32_t *s = o->adapterSettings;
    for (uint32_t i = 0; i < 8; i++)
        s[i] = settings[i];

    uint32_t value;
    const WCHAR *vsyncName = in->clientCode == kCilClientOpenGL ? u"QxGDW_OGL_VSYNC" : u"QxGDW_ForceVSyncOn";
    if (osReadOption(in->device, 0, vsyncName, &value) == kOsOk)
        s[0] = value != 0 ? 2 : 3;
    if (osReadOption(in->device, 0, u"QxGDW_MultiCoreEnable", &value) == kOsOk)
        s[1] = value != 0 ? 2 : 3;
    if (MultisampleUnsupported(in))
        s[2] = 3;
    if (ProfileFlags(in) & (1u << 6))
        s[2] = 1;
    if (in->profile && in->profile->appId == 295 && in->clientCode == kCilClientD3D10)
        s[2] = 3;

    const uint32_t onOff[4] = {0, kCilOptionAppDecides, 1, 0}; // by setting value 1, 2, 3
    if (s[0] >= 1 && s[0] <= 3)
        o->QxGDW_ForceVSyncOn = o->QxGDW_OGL_VSYNC = onOff[s[0]];
    if (s[1] >= 1 && s[1] <= 3)
        o->QxGDW_MultiCoreEnable = onOff[s[1]];
    switch (s[2]) {
    case 1:
        o->QxGDW_D3D_MultiSampleCount = kCilOptionAppDecides;
        break;
    case 3:
        o->QxGDW_D3D_MultiSampleCount = 0;
        break;
    case 4:
        o->QxGDW_D3D_MultiSampleCount = 2;
        break;
    case 5:
        o->QxGDW_D3D_MultiSampleCount = 4;
        break;
    case 6:
        o->QxGDW_D3D_MultiSampleCount = 8;
        break;
    default:
        break;
    }
    switch (s[3]) {
    case 1:
        o->QxGDW_D3D_AnisotropicFilter = o->QxGDW_OGL_AnisotropicFilter = kCilOptionAppDecides;
        break;
    case 3:
        o->QxGDW_D3D_AnisotropicFilter = o->QxGDW_OGL_AnisotropicFilter = 0;
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        o->QxGDW_OGL_AnisotropicFilter = 2u << (s[3] - 4);
        o->QxGDW_D3D_AnisotropicFilter = 1;
        break;
    default:
        break;
    }
}
