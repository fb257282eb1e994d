// Reading the registry options of a device. The order of the reads is part
// of the behaviour: later defaults and gates test earlier options, and the
// adjustments after the reads test what was read.
#include "options/reg_options.h"
#include "os/os.h"

// Fills a device's option record from one ordered table, then corrects it for the application,
// client and chip. cilReadRegOptions reads the write-back switch, walks kOptionRows through a
// Reader and ends with FixUp; defaults and gates look at the record as filled so far, so a row may
// depend only on rows above it. The count, name and offset functions expose the same table by
// index. cilReadSyncOptions is a separate step that lays eight adapter settings over some of the
// same options. These five print filters are shared by the whole process, so the device read last
// decides them.
uint32_t cilDebugPrintFilter, cilD3DPrintFilter, cilD3D9VidmmPrintFilter, cilD3D10PrintFilter,
    cilCIL2PrintFilter;

namespace
{

// Reads options into their words; with write-back on, a missing option is
// written into the registry with its default.
struct Reader {
    __CilDevice *device;
    // Stays 0 until cilReadRegOptions has read the switch itself; from then on it selects the call
    // that also writes missing options.
    uint32_t writeBack;

    // The default is stored first because the status of the read is ignored: whatever the call
    // does not replace stays at the default. With write-back on, the same word also carries the
    // default into the call.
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
        // With the condition false the registry is not touched in either mode, so a gated option
        // that is missing is not written back.
        if (condition)
            Read(name, word, defaultValue);
    }
    // Through a scratch word: the value is taken only when it differs from
    // the default and is neither reserved value.
    void ReadScratch(const WCHAR *name, uint32_t *word, uint32_t defaultValue)
    {
        // With a default of 1, a registry value of 0 is taken, while either reserved value leaves
        // the 1 in place. Options read by plain Read keep a reserved value, and FixUp has to deal
        // with it where it matters.
        uint32_t scratch;
        Read(name, &scratch, defaultValue);
        *word = defaultValue;
        if (scratch != defaultValue && scratch != kCilOptionBuiltIn && scratch != kCilOptionAppDecides)
            *word = scratch;
    }
    // The buffer must hold kOsStringOptionLength characters. All of it is cleared before the
    // default path is written, so the default is terminated and no older text remains behind it.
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
    // A device without a profile reads as all zero words, so every flag test built on this
    // function comes out clear.
    return in->profile ? profRecordWord(in->profile, index) : 0;
}

// The tests on this word are bits 7 and 22 in FixUp and bit 6 in cilReadSyncOptions.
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

// The same property sits at a different bit for each chip: bit 6 on chip 13, bit 4 on chip 16.
// Both reading functions use it, and both end at a sample count of 0 unless a later rule there
// replaces that.
bool MultisampleUnsupported(const CilOptionInputs *in)
{
    return (in->chipCode == 13 && (ChipFlags(in) & (1u << 6))) ||
           (in->chipCode == 16 && (ChipFlags(in) & (1u << 4)));
}

// Chooses the default of QxGDW_PrefetchTexelNum: 1 when set, 16 otherwise. The bit positions again
// differ by chip, and other chips or a missing profile give 16.
bool SmallPrefetch(const CilOptionInputs *in)
{
    return (in->chipCode == 13 && (ChipFlags(in) & (1u << 3))) ||
           (in->chipCode == 16 && (ChipFlags(in) & (1u << 5)));
}

// Clients outside the three Direct3D codes get 0 whatever their id. Within them the listed ids are
// the exceptions: id 13 gives 0, id 12 gives 1.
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

// What the defaults and the fix-ups read: the record as read so far, the
// device's inputs and its application.
struct OptionEnv {
    // Points at the record being filled, not at a copy, so a computed default or a gate sees the
    // values of the rows already read.
    CilRegOptions *o;
    const CilOptionInputs *in;
    // 0 when there is no profile; no id list here contains 0, so such a device gets no
    // per-application treatment.
    uint32_t id;
    // True when the id equals at least one argument. The cast lets plain int literals be compared
    // with the unsigned id.
    template <typename... Ids> bool IdIs(Ids... ids) const
    {
        return ((id == static_cast<uint32_t>(ids)) || ...);
    }
};

// The multi-GPU resolve policy's defaults, in the order of its options (the
// policy rows of the table), set whether or not the policy options are then read.
enum : uint32_t { kResolvePolicyWords = 21 };
// Writes all kResolvePolicyWords entries of p from one of three sources: fixed values, profile
// word 11 for the Direct3D 10 client, or profile word 9 for other clients. It needs the two
// default-mode options, which is why their rows stand before the policy rows.
void ResolveDefaults(const OptionEnv &e, uint32_t *p)
{
    const CilRegOptions *o = e.o;
    const CilOptionInputs *in = e.in;
    // Indices continue after the ten words 0 to 9 that the loops fill. They must agree with the
    // index given to each Resolved row, the last being 20.
    enum : uint32_t {
        kPreRemoteBlt = 10,
        kBltSrc,
        kBltDstMirror,
        kBltDstInstance,
        kVb,
        kSo,
        kBroadcastSODraw,
        kPreResolveVB,
        kDeferSignal,
        kFakeEventQuery,
        kForceNoFlipContext,
    };
    // Both options must be nonzero; with only one of them set, the profile decides as usual.
    if (o->QxGDW_MultiG_ForceDefaultMode != 0 && o->QxGDW_MultiG_DefaultMode != 0) {
        // Words 0 to 4 are off and words 5 to 9 are on.
        const uint32_t fixed[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
        for (uint32_t i = 0; i < 10; i++)
            p[i] = fixed[i];
        p[kPreRemoteBlt] = 0;
        p[kBltSrc] = 1;
        p[kBltDstMirror] = 1;
        p[kBltDstInstance] = 0;
        p[kVb] = 1;
        p[kSo] = 1;
        p[kBroadcastSODraw] = 0;
        p[kPreResolveVB] = 0;
        p[kDeferSignal] = 0;
        p[kFakeEventQuery] = 0;
        // This application alone also gets words 1 to 4 and the destination-instance word, index
        // 13, switched on.
        if (e.id == 55) {
            for (uint32_t i = 1; i <= 4; i++)
                p[i] = 1;
            p[kBltDstInstance] = 1;
        }
    } else if (in->clientCode == kCilClientD3D10) {
        // For this client bits 2 to 19 and bit 21 are used; bit 20 is passed over. A word of
        // 0x1004 has bits 2 and 12 set, so it turns on p[0] and p[11] and nothing else.
        const uint32_t w = ProfileWord(in, 11);
        for (uint32_t i = 0; i < 9; i++)
            p[i] = Bit(w, 2 + i);
        p[9] = Bit(w, 11);
        // The layout of this word has no bit for this entry: bit 15, which carries it for other
        // clients, is the vertex-buffer entry here.
        p[kPreRemoteBlt] = 0;
        p[kBltSrc] = Bit(w, 12);
        p[kBltDstMirror] = Bit(w, 13);
        p[kBltDstInstance] = Bit(w, 14);
        p[kVb] = Bit(w, 15);
        p[kSo] = Bit(w, 16);
        p[kBroadcastSODraw] = Bit(w, 17);
        p[kPreResolveVB] = Bit(w, 18);
        p[kDeferSignal] = Bit(w, 19);
        p[kFakeEventQuery] = Bit(w, 21);
    } else {
        // Bits 2 to 14 mean the same as in the Direct3D 10 word, but from bit 15 on the layouts
        // part. Swapping the two words would therefore go unnoticed in the first thirteen bits and
        // give wrong values after them.
        const uint32_t w = ProfileWord(in, 9);
        for (uint32_t i = 0; i < 10; i++)
            p[i] = Bit(w, 2 + i);
        p[kBltSrc] = Bit(w, 12);
        p[kBltDstMirror] = Bit(w, 13);
        p[kBltDstInstance] = Bit(w, 14);
        p[kPreRemoteBlt] = Bit(w, 15);
        // Five entries have no bit in this layout and default to off; a registry override can
        // still turn them on.
        p[kVb] = 0;
        p[kSo] = 0;
        p[kBroadcastSODraw] = 0;
        p[kPreResolveVB] = 0;
        p[kDeferSignal] = 0;
        // Bit 17 here, against bit 21 in the Direct3D 10 word.
        p[kFakeEventQuery] = Bit(w, 17);
    }
    // Off whichever branch ran, so only a registry override can turn it on.
    p[kForceNoFlipContext] = 0;
}

// When an option is read at all (otherwise it takes its default).
enum class Gate : uint8_t {
    always,
    gpuLoad,       // the GPU-load display is on
    multiGpu,      // multi-GPU is on
    resolvePolicy, // the registry is to override the resolve policy
    chip16,        // chip 16 only
};
// How the value is taken.
enum class How : uint8_t {
    word,     // read over its default
    scratch,  // taken only when it differs from the default and is neither reserved value
    resolved, // its default is word index of the resolve policy's defaults
    text,     // the dump path string
};

using O = CilRegOptions;
// A plain function pointer, so that the captureless lambdas in the rows convert to it and the
// table can stay constexpr.
typedef uint32_t (*DefaultOf)(const OptionEnv &);

// One option: its value name, its word (a field of the record, or one of the
// process-wide print filters), its default (a constant, or from the inputs),
// when it is read and how.
struct OptionRow {
    const WCHAR *name;
    // Null for the print filters and for the dump path, which are not single words of the record.
    uint32_t O::*field;
    uint32_t *global;
    // For a resolved row this is not a default but the index into the policy words.
    uint32_t value;
    // When not null it takes precedence over the constant; it runs at the moment its row is
    // reached.
    DefaultOf computed;
    Gate gate;
    How how;
};

// A gate only decides whether the registry is asked. The constant is stored in either case.
constexpr OptionRow Word(const WCHAR *name, uint32_t O::*field, uint32_t value, Gate gate = Gate::always)
{
    return {name, field, nullptr, value, nullptr, gate, How::word};
}
// The 0 in the constant's place is never used, because a computed default wins.
constexpr OptionRow WordFrom(const WCHAR *name, uint32_t O::*field, DefaultOf computed,
                             Gate gate = Gate::always)
{
    return {name, field, nullptr, 0, computed, gate, How::word};
}
// Takes no gate, since the scratch path in cilReadRegOptions does not look at one.
constexpr OptionRow Scratch(const WCHAR *name, uint32_t O::*field, uint32_t value)
{
    return {name, field, nullptr, value, nullptr, Gate::always, How::scratch};
}
constexpr OptionRow ScratchFrom(const WCHAR *name, uint32_t O::*field, DefaultOf computed)
{
    return {name, field, nullptr, 0, computed, Gate::always, How::scratch};
}
// All policy rows share one gate, and while it is closed they still receive their entry from
// ResolveDefaults.
constexpr OptionRow Resolved(const WCHAR *name, uint32_t O::*field, uint32_t index)
{
    return {name, field, nullptr, index, nullptr, Gate::resolvePolicy, How::resolved};
}
// Default 0, stored in a process-wide word. Having no field, such a row has no offset in the
// record.
constexpr OptionRow Filter(const WCHAR *name, uint32_t *global)
{
    return {name, nullptr, global, 0, nullptr, Gate::always, How::word};
}
// Carries neither field nor global: the reading loop recognises the kind and writes the path into
// the record directly.
constexpr OptionRow Text(const WCHAR *name)
{
    return {name, nullptr, nullptr, 0, nullptr, Gate::always, How::text};
}

// Every option after the write-back switch, in the order of the reads.
constexpr OptionRow kOptionRows[] = {
    Word(u"QxGDW_FBRender", &O::QxGDW_FBRender, 0),
    Word(u"QxGDW_AgpDisable", &O::QxGDW_AgpDisable, 0),
    Word(u"QxGDW_AgpTexturing", &O::QxGDW_AgpTexturing, 0),
    Word(u"QxGDW_DisableVBRenaming", &O::QxGDW_DisableVBRenaming, 1),
    Word(u"QxGDW_MaxRenameBufNum", &O::QxGDW_MaxRenameBufNum, 10),
    Word(u"QxGDW_UseCPUBlt", &O::QxGDW_UseCPUBlt, 0),
    Word(u"QxGDW_EnableBltFromSysSrc", &O::QxGDW_EnableBltFromSysSrc, 1),
    Word(u"QxGDW_UseCPUClearViews", &O::QxGDW_UseCPUClearViews, 0),
    Word(u"QxGDW_QueuedFrames", &O::QxGDW_QueuedFrames, 3),
    Word(u"QxGDW_ResourceSwapEnable", &O::QxGDW_ResourceSwapEnable, 0),
    Word(u"QxGDW_ForceTextureMultisample", &O::QxGDW_ForceTextureMultisample, 1),
    WordFrom(u"QxGDW_DirectSysmemAccess", &O::QxGDW_DirectSysmemAccess,
             [](const OptionEnv &e) -> uint32_t {
                 // The default is 1 for these two ids only, and not even for them when the
                 // device's inputs rule direct access out.
                 return (e.IdIs(55, 65) && !e.in->disablesDirectSysmem) ? 1u : 0u;
             }),
    Word(u"QxGDW_ConstSystemCache", &O::QxGDW_ConstSystemCache, 1),
    Word(u"QxGDW_SW_Resource_Upload", &O::QxGDW_SW_Resource_Upload, 1),
    Word(u"QxGDW_2D_Resource_Upload", &O::QxGDW_2D_Resource_Upload, 1),
    Word(u"QxGDW_MapOnLock", &O::QxGDW_MapOnLock, 1),
    Word(u"QxGDW_DisableMMIOFlip", &O::QxGDW_DisableMMIOFlip, 0),
    Word(u"QxGDW_AF_Ratio_Count", &O::QxGDW_AF_Ratio_Count, 0),
    Word(u"QxGDW_bCreateShaderOnUserMem", &O::QxGDW_bCreateShaderOnUserMem, 0),
    Word(u"QxGDW_AllocVideoMemoryRightNow", &O::QxGDW_AllocVideoMemoryRightNow, 0),
    Word(u"QxGDW_DumpTimeStamp", &O::QxGDW_DumpTimeStamp, 0),
    Word(u"QxGDW_BridgeTimeStamp", &O::QxGDW_BridgeTimeStamp, 0),
    Word(u"QxGDW_DumpTimeStampForPresentClear", &O::QxGDW_DumpTimeStampForPresentClear, 0),
    Word(u"QxGDW_DumpFrameBase", &O::QxGDW_DumpFrameBase, 0),
    Word(u"QxGDW_MultiCoreEnable", &O::QxGDW_MultiCoreEnable, 1),
    Word(u"VoVID_UzudovAredodiViruzo", &O::VoVID_UzudovAredodiViruzo, 0),
    Word(u"QxGDW_StereoBidirectional", &O::QxGDW_StereoBidirectional, 0),
    Word(u"QxGDW_StereoHistogramEnable", &O::QxGDW_StereoHistogramEnable, 0),
    Word(u"QxGDW_StereoZBufferCount", &O::QxGDW_StereoZBufferCount, 0),
    Word(u"QxGDW_HWHangDumpEnable", &O::QxGDW_HWHangDumpEnable, 0),
    Word(u"QxGDW_HWReset", &O::QxGDW_HWReset, 1),
    Word(u"QxGDW_DMASize", &O::QxGDW_DMASize, 0x800000),
    Word(u"QxGDW_DMAType", &O::QxGDW_DMAType, 4),
    Word(u"QxGDW_DMAOff", &O::QxGDW_DMAOff, 0),
    Word(u"QxGDW_GPULOAD_Enable", &O::QxGDW_GPULOAD_Enable, 0),
    Word(u"QxGDW_GPULOAD_ShowMode", &O::QxGDW_GPULOAD_ShowMode, 0, Gate::gpuLoad),
    Word(u"QxGDW_GPULOAD_GraphType", &O::QxGDW_GPULOAD_GraphType, 0x101),
    Word(u"QxGDW_GPULOAD_Period", &O::QxGDW_GPULOAD_Period, 0),
    Word(u"QxGDW_GPULOAD_IdleColor", &O::QxGDW_GPULOAD_IdleColor, 0xFFFF0000),
    Word(u"QxGDW_GPULOAD_MediumColor", &O::QxGDW_GPULOAD_MediumColor, 0xFFFFFF00),
    Word(u"QxGDW_GPULOAD_HighColor", &O::QxGDW_GPULOAD_HighColor, 0xFF00FF00),
    Word(u"QxGDW_GPULOAD_GraphSize", &O::QxGDW_GPULOAD_GraphSize, 1),
    Word(u"QxGDW_GPULOAD_Position", &O::QxGDW_GPULOAD_Position, 0),
    Word(u"QxGDW_GPULOAD_Rect0_LEFT", &O::QxGDW_GPULOAD_Rect0_LEFT, 0),
    Word(u"QxGDW_GPULOAD_Rect0_TOP", &O::QxGDW_GPULOAD_Rect0_TOP, 0),
    Word(u"QxGDW_GPULOAD_Rect0_RIGHT", &O::QxGDW_GPULOAD_Rect0_RIGHT, 0),
    Word(u"QxGDW_GPULOAD_Rect0_BOTTOM", &O::QxGDW_GPULOAD_Rect0_BOTTOM, 0),
    Word(u"QxGDW_GPULOAD_Rect1_LEFT", &O::QxGDW_GPULOAD_Rect1_LEFT, 0),
    Word(u"QxGDW_GPULOAD_Rect1_TOP", &O::QxGDW_GPULOAD_Rect1_TOP, 0),
    Word(u"QxGDW_GPULOAD_Rect1_RIGHT", &O::QxGDW_GPULOAD_Rect1_RIGHT, 0),
    Word(u"QxGDW_GPULOAD_Rect1_BOTTOM", &O::QxGDW_GPULOAD_Rect1_BOTTOM, 0),
    Word(u"QxGDW_D3D_HWTnLEnable", &O::QxGDW_D3D_HWTnLEnable, 1),
    Word(u"QxGDW_D3D_SWTextureUpload", &O::QxGDW_D3D_SWTextureUpload, 0),
    Word(u"QxGDW_D3D_ForceSWTL", &O::QxGDW_D3D_ForceSWTL, 0),
    Word(u"QxGDW_D3D_AGPVertexBuffer", &O::QxGDW_D3D_AGPVertexBuffer, 0),
    Word(u"QxGDW_D3D_ForceDInAGP", &O::QxGDW_D3D_ForceDInAGP, 0),
    Word(u"QxGDW_D3D_ForceZInAGP", &O::QxGDW_D3D_ForceZInAGP, 0),
    Word(u"QxGDW_D3D_ForceRTTextureInAGP", &O::QxGDW_D3D_ForceRTTextureInAGP, 0),
    Word(u"QxGDW_D3D_MultiSampleCount", &O::QxGDW_D3D_MultiSampleCount, 0x80000000),
    Word(u"QxGDW_D3D_AnisotropicFilter", &O::QxGDW_D3D_AnisotropicFilter, 0x80000000),
    Word(u"QxGDW_D3D_BoxFilterCheck", &O::QxGDW_D3D_BoxFilterCheck, 0),
    Word(u"QxGDW_D3D_TextureCompress", &O::QxGDW_D3D_TextureCompress, 0),
    Word(u"QxGDW_D3D_DeferCreateShader", &O::QxGDW_D3D_DeferCreateShader, 0),
    Word(u"QxGDW_D3D_StaticBranchShaderRecompile", &O::QxGDW_D3D_StaticBranchShaderRecompile, 1),
    Word(u"QxGDW_D3D_TexKillOnAlphaBlend", &O::QxGDW_D3D_TexKillOnAlphaBlend, 0),
    Word(u"QxGDW_D3D_MipmapLOD", &O::QxGDW_D3D_MipmapLOD, 0x40000000),
    Word(u"QxGDW_D3D_ForceZDepth", &O::QxGDW_D3D_ForceZDepth, 0x80000000),
    Word(u"QxGDW_D3D_HWIndexBuffer", &O::QxGDW_D3D_HWIndexBuffer, 1),
    Word(u"QxGDW_D3D_DisableVBSysCache", &O::QxGDW_D3D_DisableVBSysCache, 1),
    Word(u"QxGDW_D3D_ForceVBSysCacheToUserMem", &O::QxGDW_D3D_ForceVBSysCacheToUserMem, 0),
    WordFrom(u"QxGDW_D3D_SwCulling", &O::QxGDW_D3D_SwCulling,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(67, 68, 69) ? 1u : 0u; }),
    WordFrom(u"QxGDW_D3D_EnableTMPBuffer", &O::QxGDW_D3D_EnableTMPBuffer,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(67, 68, 69) ? 1u : 0u; }),
    Word(u"QxGDW_D3D_SwCullingFactor", &O::QxGDW_D3D_SwCullingFactor, 0),
    Word(u"QxGDW_D3D_FastAlphaBlend", &O::QxGDW_D3D_FastAlphaBlend, 1),
    WordFrom(u"QxGDW_D3D_FastAlphaTest", &O::QxGDW_D3D_FastAlphaTest,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(274, 290) ? 1u : 0u; }),
    WordFrom(u"QxGDW_D3D_TimeStampEnable", &O::QxGDW_D3D_TimeStampEnable,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(82) ? 1u : 0u; }),
    Word(u"QxGDW_D3D_UseReservedVidMM", &O::QxGDW_D3D_UseReservedVidMM, 1),
    Word(u"QxGDW_D3D_FastGlowEnable", &O::QxGDW_D3D_FastGlowEnable, 0),
    Word(u"QxDW_Compiler_Opt_L", &O::QxDW_Compiler_Opt_L, 0xFFFFFFFF),
    Word(u"QxDW_Compiler_Opt_H", &O::QxDW_Compiler_Opt_H, 0xFFFFFFFF),
    Word(u"QxGDW_Turnoff_OPT_From_Shader_NO", &O::QxGDW_Turnoff_OPT_From_Shader_NO, 0),
    Word(u"QxGDW_GamePatchFlags_0L", &O::QxGDW_GamePatchFlags_0L, 0),
    Word(u"QxGDW_GamePatchFlags_0H", &O::QxGDW_GamePatchFlags_0H, 0),
    Word(u"QxGDW_GamePatchFlags_1L", &O::QxGDW_GamePatchFlags_1L, 0),
    Word(u"QxGDW_GamePatchFlags_1H", &O::QxGDW_GamePatchFlags_1H, 0),
    Word(u"QxGDW_GamePatchFlags_2L", &O::QxGDW_GamePatchFlags_2L, 0),
    Word(u"QxGDW_GamePatchFlags_2H", &O::QxGDW_GamePatchFlags_2H, 0),
    Word(u"QxGDW_GamePatchDataL", &O::QxGDW_GamePatchDataL, 0),
    Word(u"QxGDW_GamePatchDataH", &O::QxGDW_GamePatchDataH, 0),
    Word(u"QxGDW_OGL_FastTriLinear", &O::QxGDW_OGL_FastTriLinear, 0x40000000),
    Word(u"QxGDW_OGL_AnisotropicFilter", &O::QxGDW_OGL_AnisotropicFilter, 0x80000000),
    Word(u"QxGDW_OGL_PerPixelGamma", &O::QxGDW_OGL_PerPixelGamma, 0x80000000),
    Word(u"QxGDW_OGL_MipmapLOD", &O::QxGDW_OGL_MipmapLOD, 0x40000000),
    Word(u"QxGDW_OGL_Enable2Pass", &O::QxGDW_OGL_Enable2Pass, 0x40000000),
    Word(u"QxGDW_OGL_ForceZDepth", &O::QxGDW_OGL_ForceZDepth, 0x40000000),
    Word(u"QxGDW_OGL_ENABLEHWNULL", &O::QxGDW_OGL_ENABLEHWNULL, 0),
    Word(u"QxGDW_OGL_VSYNC", &O::QxGDW_OGL_VSYNC, 0x80000000),
    Word(u"QxGDW_OGL_USENEWFRONTBUFFER", &O::QxGDW_OGL_USENEWFRONTBUFFER, 1),
    Word(u"QxGDW_OGL_COPYTOFRONTBUFFER", &O::QxGDW_OGL_COPYTOFRONTBUFFER, 1),
    Word(u"QxGDW_OGL_OPTIMIZEDBITMAP", &O::QxGDW_OGL_OPTIMIZEDBITMAP, 0),
    Word(u"QxGDW_OGL_ALPHATESTOPTIMIZATION", &O::QxGDW_OGL_ALPHATESTOPTIMIZATION, 0),
    Word(u"QxGDW_OGL_ENABLEOVERLAY", &O::QxGDW_OGL_ENABLEOVERLAY, 0),
    Word(u"QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE", &O::QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE, 0),
    Word(u"QxGDW_MultiG_Enable", &O::QxGDW_MultiG_Enable, 1),
    Word(u"QxGDW_SurroundingModes", &O::QxGDW_SurroundingModes, 0),
    Word(u"QxGDW_NumberOfSurroundingView", &O::QxGDW_NumberOfSurroundingView, 1),
    Word(u"QxGDW_MultiG_ForceDefaultMode", &O::QxGDW_MultiG_ForceDefaultMode, 0),
    Word(u"QxGDW_MultiG_DefaultMode", &O::QxGDW_MultiG_DefaultMode, 0),
    Word(u"QxGDW_MultiG_SmartCPUSync", &O::QxGDW_MultiG_SmartCPUSync, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_SFRSplitTex", &O::QxGDW_MultiG_SFRSplitTex, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_SFRBltMergeTex", &O::QxGDW_MultiG_SFRBltMergeTex, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_SFRNotSplitMiplevel", &O::QxGDW_MultiG_SFRNotSplitMiplevel, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_SFRAlternateCube", &O::QxGDW_MultiG_SFRAlternateCube, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_AFRRenderTexBoth", &O::QxGDW_MultiG_AFRRenderTexBoth, 0, Gate::multiGpu),
    Word(u"QxGDW_MultiG_AFRBltMergeTex", &O::QxGDW_MultiG_AFRBltMergeTex, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_AFRRenderMipBoth", &O::QxGDW_MultiG_AFRRenderMipBoth, 1, Gate::multiGpu),
    Word(u"QxGDW_MultiG_AFRTripleBuffer", &O::QxGDW_MultiG_AFRTripleBuffer, 1, Gate::multiGpu),
    Word(u"QxGDW_MULTIG_SkipFMerge", &O::QxGDW_MULTIG_SkipFMerge, 0, Gate::multiGpu),
    Word(u"QxGDW_MultiG_TwoPassUpload", &O::QxGDW_MultiG_TwoPassUpload, 0, Gate::multiGpu),
    Word(u"QxGDW_MultiG_ForceSetRegistry", &O::QxGDW_MultiG_ForceSetRegistry, 0, Gate::multiGpu),
    Resolved(u"QxGDW_MULTIG_EnableHwEventSync", &O::QxGDW_MULTIG_EnableHwEventSync, 0),
    Resolved(u"QxGDW_MULTIG_EnParRtClearResolve", &O::QxGDW_MULTIG_EnParRtClearResolve, 1),
    Resolved(u"QxGDW_MULTIG_EnParZSClearResolve", &O::QxGDW_MULTIG_EnParZSClearResolve, 2),
    Resolved(u"QxGDW_MULTIG_EnParRtDrawResolve", &O::QxGDW_MULTIG_EnParRtDrawResolve, 3),
    Resolved(u"QxGDW_MULTIG_EnParZSDrawResolve", &O::QxGDW_MULTIG_EnParZSDrawResolve, 4),
    Resolved(u"QxGDW_MULTIG_EnRtTexResolve", &O::QxGDW_MULTIG_EnRtTexResolve, 5),
    Resolved(u"QxGDW_MULTIG_EnZsTexResolve", &O::QxGDW_MULTIG_EnZsTexResolve, 6),
    Resolved(u"QxGDW_MULTIG_EnLockResolve", &O::QxGDW_MULTIG_EnLockResolve, 7),
    Resolved(u"QxGDW_MULTIG_EnColorFillResolve", &O::QxGDW_MULTIG_EnColorFillResolve, 8),
    Resolved(u"QxGDW_MULTIG_EnDepthFillResolve", &O::QxGDW_MULTIG_EnDepthFillResolve, 9),
    Resolved(u"QxGDW_MULTIG_EnPreRemoteBlt", &O::QxGDW_MULTIG_EnPreRemoteBlt, 10),
    Resolved(u"QxGDW_MULTIG_EnBltSrcResolve", &O::QxGDW_MULTIG_EnBltSrcResolve, 11),
    Resolved(u"QxGDW_MULTIG_EnBltDstMirrorResolve", &O::QxGDW_MULTIG_EnBltDstMirrorResolve, 12),
    Resolved(u"QxGDW_MULTIG_EnBltDstInstanceResolve", &O::QxGDW_MULTIG_EnBltDstInstanceResolve, 13),
    Resolved(u"QxGDW_MULTIG_EnVbResolve", &O::QxGDW_MULTIG_EnVbResolve, 14),
    Resolved(u"QxGDW_MULTIG_EnSoResolve", &O::QxGDW_MULTIG_EnSoResolve, 15),
    Resolved(u"QxGDW_MULTIG_BroadcastSODraw", &O::QxGDW_MULTIG_BroadcastSODraw, 16),
    Resolved(u"QxGDW_MULTIG_PreResolveVB", &O::QxGDW_MULTIG_PreResolveVB, 17),
    Resolved(u"QxGDW_MULTIG_DeferSignal", &O::QxGDW_MULTIG_DeferSignal, 18),
    Resolved(u"QxGDW_MULTIG_FakeEventQuery", &O::QxGDW_MULTIG_FakeEventQuery, 19),
    Resolved(u"QxGDW_MULTIG_ForceNoFlipContext", &O::QxGDW_MULTIG_ForceNoFlipContext, 20),
    Word(u"QxGDW_GDI_PuntGDIControl", &O::QxGDW_GDI_PuntGDIControl, 0),
    Word(u"QxGDW_ForceVSyncOn", &O::QxGDW_ForceVSyncOn, 0x80000000),
    Word(u"QxGDW_VIDEO_SUBPICTYPE", &O::QxGDW_VIDEO_SUBPICTYPE, 1),
    Word(u"QxGDW_VIDEO_DXVATrace", &O::QxGDW_VIDEO_DXVATrace, 0),
    Word(u"QxGDW_CLONEVIEW_ROTATION_SUPPORT", &O::QxGDW_CLONEVIEW_ROTATION_SUPPORT, 0),
    Word(u"QxGDW_VIDEO_DXVADump", &O::QxGDW_VIDEO_DXVADump, 0),
    Word(u"QxGDW_VIDEO_DXVADumpOnPlay", &O::QxGDW_VIDEO_DXVADumpOnPlay, 0),
    WordFrom(u"QxGDW_VIDEO_DecodeRTLockOptimized", &O::QxGDW_VIDEO_DecodeRTLockOptimized,
             [](const OptionEnv &e) -> uint32_t { return e.in->decodeLockQuery == 1 ? 0u : 1u; }),
    Word(u"QxGDW_VIDEO_MPEG2VLDEnable", &O::QxGDW_VIDEO_MPEG2VLDEnable, 0),
    Word(u"QxGDW_VIDEO_MPEG2IDCTEnable", &O::QxGDW_VIDEO_MPEG2IDCTEnable, 1),
    Word(u"QxGDW_VIDEO_MPEG2MOCOMPEnable", &O::QxGDW_VIDEO_MPEG2MOCOMPEnable, 1),
    Word(u"QxGDW_VIDEO_H264VLDEnable", &O::QxGDW_VIDEO_H264VLDEnable, 1),
    Word(u"QxGDW_VIDEO_H264IDCTEnable", &O::QxGDW_VIDEO_H264IDCTEnable, 0),
    Word(u"QxGDW_VIDEO_H264VLDConfigLong", &O::QxGDW_VIDEO_H264VLDConfigLong, 0),
    Word(u"QxGDW_VIDEO_VC1VLDEnable", &O::QxGDW_VIDEO_VC1VLDEnable, 0),
    Word(u"QxGDW_VIDEO_VC1IDCTEnable", &O::QxGDW_VIDEO_VC1IDCTEnable, 1),
    Word(u"QxGDW_VIDEO_VC1MOCOMPEnable", &O::QxGDW_VIDEO_VC1MOCOMPEnable, 1),
    Word(u"QxGDW_VIDEO_SkipDrawOnVPRT", &O::QxGDW_VIDEO_SkipDrawOnVPRT, 0),
    Word(u"QxGDW_VIDEO_UseXRGBWrapVPRT", &O::QxGDW_VIDEO_UseXRGBWrapVPRT, 0),
    Word(u"QxGDW_VIDEO_WrapVPRTNum", &O::QxGDW_VIDEO_WrapVPRTNum, 12),
    Word(u"QxGDW_VIDEO_EnableDrop", &O::QxGDW_VIDEO_EnableDrop, 1),
    Word(u"QxGDW_VIDEO_DropBpsLimit", &O::QxGDW_VIDEO_DropBpsLimit, 30),
    Word(u"QxGDW_VIDEO_DropInterval", &O::QxGDW_VIDEO_DropInterval, 5),
    Word(u"QxGDW_VIDEO_DropResetCnt", &O::QxGDW_VIDEO_DropResetCnt, 30),
    Word(u"QxGDW_VIDEO_MMIOFlipDelayNum", &O::QxGDW_VIDEO_MMIOFlipDelayNum, 4),
    Word(u"QxGDW_VIDEO_SetScissorOnVPRT", &O::QxGDW_VIDEO_SetScissorOnVPRT, 1),
    Word(u"QxGDW_VIDEO_HDTexUploadWithCPU", &O::QxGDW_VIDEO_HDTexUploadWithCPU, 0),
    Word(u"QxGDW_VIDEO_MMIOFlipForVideoProcHD", &O::QxGDW_VIDEO_MMIOFlipForVideoProcHD, 0),
    Word(u"QxGDW_VIDEO_DisableDeinterlacing", &O::QxGDW_VIDEO_DisableDeinterlacing, 0),
    WordFrom(u"QxGDW_VIDEO_ClinkFileEVRWithOverlay", &O::QxGDW_VIDEO_ClinkFileEVRWithOverlay,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(332) ? 0u : 1u; }),
    Word(u"QxGDW_TintoraMode", &O::QxGDW_TintoraMode, 0),
    Word(u"QxGDW_TintoraLevel", &O::QxGDW_TintoraLevel, 0),
    Word(u"QxGDW_VIDEO_EnableBDforXp", &O::QxGDW_VIDEO_EnableBDforXp, 0),
    WordFrom(u"QxGDW_VIDEO_EnableMMIOforFile", &O::QxGDW_VIDEO_EnableMMIOforFile,
             [](const OptionEnv &e) -> uint32_t { return e.in->clientCode == kCilClientD3D9 ? 0u : 1u; }),
    Word(u"QxGDW_VIDEO_SkipOddForOverlay", &O::QxGDW_VIDEO_SkipOddForOverlay, 1),
    Word(u"QxGDW_TintoraColor", &O::QxGDW_TintoraColor, 0x80808080),
    Word(u"QxGDW_TonalAdjustment", &O::QxGDW_TonalAdjustment, 0x1EE11E),
    Word(u"QxGDW_MedianFilter", &O::QxGDW_MedianFilter, 0),
    Word(u"QxGDW_NonlinearScaling", &O::QxGDW_NonlinearScaling, 0),
    Word(u"QxGDW_NonlinearScaleControl", &O::QxGDW_NonlinearScaleControl, 1200),
    Word(u"QxGDW_PERF_ClipAll", &O::QxGDW_PERF_ClipAll, 0),
    Word(u"QxGDW_PERF_ZfareqZnear", &O::QxGDW_PERF_ZfareqZnear, 0),
    Word(u"QxGDW_PERF_OneInstVS", &O::QxGDW_PERF_OneInstVS, 0),
    Word(u"QxGDW_PERF_TexSize1x1", &O::QxGDW_PERF_TexSize1x1, 0),
    Word(u"QxGDW_PERF_TexSizeHalf", &O::QxGDW_PERF_TexSizeHalf, 0),
    Word(u"QxGDW_PERF_TexForceMipEn", &O::QxGDW_PERF_TexForceMipEn, 0),
    Word(u"QxGDW_PERF_TexSizeClamp", &O::QxGDW_PERF_TexSizeClamp, 0),
    Word(u"QxGDW_PERF_Tex32to16", &O::QxGDW_PERF_Tex32to16, 0),
    Word(u"QxGDW_PERF_NoStencil", &O::QxGDW_PERF_NoStencil, 0),
    Word(u"QxGDW_PERF_NoDUpdate", &O::QxGDW_PERF_NoDUpdate, 0),
    Word(u"QxGDW_PERF_NoAlphaTest", &O::QxGDW_PERF_NoAlphaTest, 0),
    Word(u"QxGDW_PERF_NoAlphaBlend", &O::QxGDW_PERF_NoAlphaBlend, 0),
    Word(u"QxGDW_PERF_OneInstPS", &O::QxGDW_PERF_OneInstPS, 0),
    Word(u"QxGDW_PERF_NoDependentRead", &O::QxGDW_PERF_NoDependentRead, 0),
    Word(u"QxGDW_ZL1Enable", &O::QxGDW_ZL1Enable, 1),
    Word(u"QxGDW_ZL2Enable", &O::QxGDW_ZL2Enable, 1),
    Word(u"QxGDW_ForceZL2", &O::QxGDW_ForceZL2, 0),
    Word(u"QxGDW_ZAutoClear", &O::QxGDW_ZAutoClear, 1),
    ScratchFrom(u"QxGDW_DAutoClear", &O::QxGDW_DAutoClear,
                [](const OptionEnv &e) {
                    // Off by default for OpenGL and for the listed ids. As a scratch row, a
                    // reserved value in the registry leaves this choice standing.
                    return (e.in->clientCode == kCilClientOpenGL || e.IdIs(25, 31, 36, 55, 82, 155)) ? 0u
                                                                                                     : 1u;
                }),
    Scratch(u"QxGDW_SAutoClear", &O::QxGDW_SAutoClear, 1u),
    WordFrom(u"QxGDW_TexAutoClear", &O::QxGDW_TexAutoClear,
             [](const OptionEnv &e) -> uint32_t {
                 // The same shape as the depth default but with its own ids, and read as a plain
                 // word, so a reserved value in the registry is kept.
                 return (e.in->clientCode == kCilClientOpenGL || e.IdIs(24, 155, 229, 245)) ? 0u : 1u;
             }),
    WordFrom(
        u"QxGDW_EnableD4TexAutoPath", &O::QxGDW_EnableD4TexAutoPath,
        [](const OptionEnv &e) -> uint32_t { return e.in->chipCode == 16 ? 1u : 0u; }, Gate::chip16),
    WordFrom(u"QxGDW_UseAutoClearForRtPartialClear", &O::QxGDW_UseAutoClearForRtPartialClear,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(62) ? 1u : 0u; }),
    WordFrom(u"QxGDW_ZCompression", &O::QxGDW_ZCompression,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(33) ? 0u : 1u; }),
    Word(u"QxGDW_MsaaSsfOptimization", &O::QxGDW_MsaaSsfOptimization, 1),
    WordFrom(u"QxGDW_XRGBPacking", &O::QxGDW_XRGBPacking,
             [](const OptionEnv &e) -> uint32_t { return e.in->packingCapability & 1u; }),
    Word(u"QxGDW_EnableTAA", &O::QxGDW_EnableTAA, 0),
    Word(u"QxGDW_DisableHWContextSwitch", &O::QxGDW_DisableHWContextSwitch, 0),
    Word(u"QxGDW_ZL2ZL3BothEnable", &O::QxGDW_ZL2ZL3BothEnable, 0x40000000),
    Word(u"QxGDW_ZL2EndPipe", &O::QxGDW_ZL2EndPipe, 0),
    Word(u"QxGDW_ZL1EndPipe", &O::QxGDW_ZL1EndPipe, 0),
    Word(u"QxGDW_EuConfigMask", &O::QxGDW_EuConfigMask, 3),
    Word(u"QxGDW_DynamicEupPowerManagement", &O::QxGDW_DynamicEupPowerManagement, 0),
    WordFrom(u"QxGDW_PrefetchTexelNum", &O::QxGDW_PrefetchTexelNum,
             [](const OptionEnv &e) -> uint32_t { return SmallPrefetch(e.in) ? 1u : 16u; }),
    WordFrom(u"QxGDW_DisableD4SmallTrianglePerfFix", &O::QxGDW_DisableD4SmallTrianglePerfFix,
             [](const OptionEnv &e) -> uint32_t {
                 // Needs both bit 16 of the chip flags and id 8; either one alone gives 0.
                 return ((e.in->chipFlags & (1u << 16)) && e.IdIs(8)) ? 1u : 0u;
             }),
    WordFrom(u"QxGDW_FlushPipePerDraw", &O::QxGDW_FlushPipePerDraw,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(68) ? kCilOptionBuiltIn : 1u; }),
    Word(u"QxGDW_KickOffPerDraw", &O::QxGDW_KickOffPerDraw, 0),
    Word(u"QxGDW_WaitChipIdlePerDraw", &O::QxGDW_WaitChipIdlePerDraw, 0),
    Word(u"QxGDW_CommandBufferSizeDivFactor", &O::QxGDW_CommandBufferSizeDivFactor, 0),
    Word(u"QxGDW_DumpChipImagePerDraw", &O::QxGDW_DumpChipImagePerDraw, 0),
    Text(u"QxGSZ_ChipImage_Command_Dump_Path"),
    Word(u"QxGDW_Dump_Command_Data", &O::QxGDW_Dump_Command_Data, 0),
    Word(u"QxGDW_Dump_Render_Command", &O::QxGDW_Dump_Render_Command, 0),
    Word(u"QxGDW_Dump_Shader_Code", &O::QxGDW_Dump_Shader_Code, 0),
    Word(u"QxGDW_Dump_Resource", &O::QxGDW_Dump_Resource, 0),
    Word(u"QxGDW_DisableD3D", &O::QxGDW_DisableD3D, 0),
    Word(u"QxGDW_DefaultPoolSettings", &O::QxGDW_DefaultPoolSettings, 0),
    Word(u"QxGDW_Allocation_Manager", &O::QxGDW_Allocation_Manager, 1),
    Word(u"QxGDW_Fast_State_Update", &O::QxGDW_Fast_State_Update, 1),
    Word(u"QxGDW_SendPerDrawCounter", &O::QxGDW_SendPerDrawCounter, 0),
    Word(u"QxGDW_ForceTwoThreads", &O::QxGDW_ForceTwoThreads, 0),
    WordFrom(u"QxGDW_ForceIUT2C", &O::QxGDW_ForceIUT2C,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(114, 131) ? 1u : 0u; }),
    Word(u"QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C", &O::QxGDW_Patch_Max_Shader_Inst_Count_For_IUT2C, 80),
    WordFrom(u"QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C", &O::QxGDW_Patch_Min_Shader_Inst_Count_For_IUT2C,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(131) ? 17u : 19u; }),
    WordFrom(u"QxGDW_SRGB_2_PS", &O::QxGDW_SRGB_2_PS,
             [](const OptionEnv &e) -> uint32_t { return SrgbToPixelShader(e.in, e.id); }),
    WordFrom(u"QxGDW_TrySingleThreadRender", &O::QxGDW_TrySingleThreadRender,
             [](const OptionEnv &e) -> uint32_t { return e.IdIs(172) ? 1u : 0u; }),
    Filter(u"QxGDW_DebugPrintFilter", &cilDebugPrintFilter),
    Filter(u"QxGDW_D3DPrintFilter", &cilD3DPrintFilter),
    Filter(u"QxGDW_D3D9VidmmPrintFilter", &cilD3D9VidmmPrintFilter),
    Filter(u"QxGDW_D3D10PrintFilter", &cilD3D10PrintFilter),
    Filter(u"QxGDW_CIL2PrintFilter", &cilCIL2PrintFilter),
    Word(u"QxGDW_AvoidMemoryOverlap", &O::QxGDW_AvoidMemoryOverlap, 0),
    Word(u"QxGDW_D3D_CreateInternalBackBuffer", &O::QxGDW_D3D_CreateInternalBackBuffer, 0),
};

// Three of the gates test an option read by an earlier row, so moving the enabling row below the
// rows it gates would make them test a word not read yet.
bool GateOpen(Gate gate, const OptionEnv &e)
{
    switch (gate) {
    case Gate::gpuLoad:
        return e.o->QxGDW_GPULOAD_Enable != 0;
    case Gate::multiGpu:
        return e.o->QxGDW_MultiG_Enable != 0;
    case Gate::resolvePolicy:
        // The option tested here is itself gated by multi-GPU with default 0. Turning multi-GPU
        // off therefore closes the policy rows too, and they keep the defaults of ResolveDefaults.
        return e.o->QxGDW_MultiG_ForceSetRegistry != 0;
    case Gate::chip16:
        return e.in->chipCode == 16;
    case Gate::always:
        break;
    }
    return true;
}

// The adjustments of values read: per application, per client and chip, and
// values out of range.
void FixUp(const OptionEnv &e)
{
    // A zero from the registry means the default again, so neither this count nor the number of
    // queued frames below can be set to 0.
    if (e.o->QxGDW_MaxRenameBufNum == 0)
        e.o->QxGDW_MaxRenameBufNum = 10;
    if (e.o->QxGDW_QueuedFrames == 0)
        e.o->QxGDW_QueuedFrames = 3;
    // Reduces the word to a flag: 12 in the registry becomes 1, and any other value, 1 included,
    // becomes 0. The test for deferred shader creation further down relies on the reduced form.
    e.o->VoVID_UzudovAredodiViruzo = e.o->VoVID_UzudovAredodiViruzo == 12 ? 1 : 0;
    if (e.IdIs(55) || e.in->osVersion >= 0x601)
        e.o->VoVID_UzudovAredodiViruzo = 0;
    // Like the other per-application settings below, this overrides a value found in the registry
    // and not just the default.
    if (e.IdIs(92) && e.in->clientCode == kCilClientD3D9)
        e.o->QxGDW_D3D_HWTnLEnable = 0;
    if (e.in->clientCode == kCilClientOther || e.in->clientCode == kCilClientD3D9Internal)
        e.o->QxGDW_D3D_MultiSampleCount = kCilOptionAppDecides;
    // Comes after the client rule above so that it wins: a client set to let the application
    // decide still ends at 0 on such a chip.
    if (MultisampleUnsupported(e.in))
        e.o->QxGDW_D3D_MultiSampleCount = 0;
    if (ProfileFlags(e.in) & (1u << 22))
        e.o->QxGDW_D3D_AnisotropicFilter = kCilOptionAppDecides;
    if (e.IdIs(76, 104, 195, 274))
        e.o->QxGDW_D3D_BoxFilterCheck = 1;
    if (e.IdIs(179, 223, 443))
        e.o->QxGDW_D3D_TextureCompress = 1;
    // Applies only while the flag reduced above is 0, so it must stay after that step.
    if (e.IdIs(112, 279) && e.o->VoVID_UzudovAredodiViruzo == 0)
        e.o->QxGDW_D3D_DeferCreateShader = 1;
    if (e.IdIs(276))
        e.o->QxGDW_D3D_StaticBranchShaderRecompile = 0;
    if (e.IdIs(55))
        e.o->QxGDW_D3D_TexKillOnAlphaBlend = 1;
    // The option survives only for the Direct3D 9 client, outside simulator mode and for ids other
    // than these three. In the remaining cases a 1 from the registry is cleared.
    if (e.IdIs(55, 61, 338) || e.in->clientCode != kCilClientD3D9 || e.in->simulatorMode)
        e.o->QxGDW_D3D_UseReservedVidMM = 0;
    if (e.IdIs(161))
        e.o->QxGDW_D3D_FastGlowEnable = 1;
    if (e.IdIs(227))
        e.o->QxGDW_OGL_ALPHATESTOPTIMIZATION = 1;
    if (e.IdIs(74))
        e.o->QxGDW_OGL_ENABLEOVERLAY = 1;
    if (e.IdIs(131, 232))
        e.o->QxGDW_OGL_IMMRESIDENTUPLOADTEXTURE = 1;
    // 12 is the default, so a 12 written in the registry is treated like a missing option and
    // becomes 8 here. Other values are kept for all clients and ids.
    if (e.o->QxGDW_VIDEO_WrapVPRTNum == 12 && (e.in->clientCode != kCilClientD3D9 || e.IdIs(324)))
        e.o->QxGDW_VIDEO_WrapVPRTNum = 8;
    if (e.IdIs(143))
        e.o->QxGDW_ZL1Enable = 0;
    // This row is read as a plain word, so the reserved values arrive here and are turned into the
    // default; the depth and stencil counterparts drop them while reading.
    if (e.o->QxGDW_ZAutoClear == kCilOptionBuiltIn || e.o->QxGDW_ZAutoClear == kCilOptionAppDecides)
        e.o->QxGDW_ZAutoClear = 1;
    if (ProfileFlags(e.in) & (1u << 7))
        e.o->QxGDW_ZCompression = 0;
    // Ids 80 and 229 lose the option under any client, 113 and 136 only under Direct3D 10.
    if (e.IdIs(80, 229) || (e.IdIs(113, 136) && e.in->clientCode == kCilClientD3D10))
        e.o->QxGDW_MsaaSsfOptimization = 0;
    // The capability bit is both the default and an upper limit: the registry can turn packing off
    // where it is present, but cannot turn it on where it is missing.
    if ((e.in->packingCapability & 1u) == 0)
        e.o->QxGDW_XRGBPacking = 0;
    // Writes out through the inputs: the record is const, but the word it points to is not. A word
    // holding 0 is left alone and only a nonzero one is replaced by the option, so this has to run
    // after the option has been read.
    if (e.in->prefetchWord != nullptr && *e.in->prefetchWord != 0)
        *e.in->prefetchWord = e.o->QxGDW_PrefetchTexelNum;
    // Sets 1 for this id even when the registry said otherwise; for id 68, by contrast, the
    // special value is only a default.
    if (e.IdIs(42))
        e.o->QxGDW_FlushPipePerDraw = 1;
    // Two single ids and the closed range 47 to 54.
    if (e.IdIs(9, 59) || (e.id >= 47 && e.id <= 54))
        e.o->QxGDW_KickOffPerDraw = 1;
    // Steps in only when no factor was set. For id 70 on chip 13, clocks of 550 and 700 give 4
    // because one is below 600, while 600 and 600 leave the 0.
    if (e.o->QxGDW_CommandBufferSizeDivFactor == 0 && e.IdIs(70) &&
        (e.in->chipCode == 13 || e.in->chipCode == 16) &&
        (e.in->memoryClock < 600 || e.in->engineClock < 600))
        e.o->QxGDW_CommandBufferSizeDivFactor = 4;
    // Must come before the allocation-manager test, which looks for a nonzero setting: a registry
    // value of 5 becomes 0 here and so does not switch the manager off.
    if (e.o->QxGDW_DefaultPoolSettings > 2)
        e.o->QxGDW_DefaultPoolSettings = 0;
    // Any one of these conditions turns the manager off, even against a 1 in the registry, and
    // nothing after this turns it on again.
    if (e.in->gpuCount > 1 || e.o->QxGDW_DefaultPoolSettings != 0 || e.in->simulatorMode ||
        e.IdIs(28, 80, 107, 108, 111, 112, 145))
        e.o->QxGDW_Allocation_Manager = 0;
    if (e.IdIs(69))
        e.o->QxGDW_Fast_State_Update = 0;
    // Ids 67, 68 and 69 have software culling on by default, so they arrive here with the cache
    // allowed unless the registry sets culling to 0 and leaves software transform off.
    if (e.o->QxGDW_D3D_ForceSWTL != 0 || e.o->QxGDW_D3D_SwCulling != 0)
        e.o->QxGDW_D3D_DisableVBSysCache = 0;
}

} // namespace

// Both pointers must be valid, while the profile inside the inputs may be null. Earlier contents
// of the options read here do not matter, as each row stores its default before asking the
// registry.
void cilReadRegOptions(CilRegOptions *o, const CilOptionInputs *in)
{
    // The environment keeps the pointer to the record, so it need not be rebuilt as the rows fill
    // it.
    const OptionEnv e{o, in, in->profile ? in->profile->appId : 0};
    Reader r{in->device, 0};
    o->QxGDW_WriteRegOptions = 0;
    // Read directly rather than through the Reader, so the switch itself is never written into the
    // registry. A failed read or a value of 0 leaves write-back off.
    if (osReadOption(in->device, 0, u"QxGDW_WriteRegOptions", &o->QxGDW_WriteRegOptions) == kOsOk &&
        o->QxGDW_WriteRegOptions != 0)
        r.writeBack = 1;
    for (const OptionRow &row : kOptionRows) {
        if (row.how == How::text) {
            r.ReadString(row.name, o->QxGSZ_ChipImage_Command_Dump_Path);
            continue;
        }
        // A row that reaches this point has either a field or a global; the dump path, which has
        // neither, has already been handled.
        uint32_t *word = row.field != nullptr ? &(o->*row.field) : row.global;
        // Computed before the gate is looked at, because an option whose gate is closed still
        // takes this value.
        uint32_t value = row.computed != nullptr ? row.computed(e) : row.value;
        if (row.how == How::resolved) {
            uint32_t policy[kResolvePolicyWords];
            // Built anew for each policy row. No policy row changes the two options or the inputs
            // it depends on, so all 21 rows see the same set of defaults.
            ResolveDefaults(e, policy);
            value = policy[row.value];
        }
        // Scratch rows skip the gate test, which fits because their builders set Gate::always.
        if (row.how == How::scratch)
            r.ReadScratch(row.name, word, value);
        else
            r.ReadIf(GateOpen(row.gate, e), row.name, word, value);
    }
    // Runs once the whole table is read, since some adjustments reach across it: the vertex-buffer
    // cache option is corrected from the culling option, whose row comes later.
    FixUp(e);
}

// Counts the table rows, including the print filters and the dump path. The write-back switch is
// not a row and is not counted.
uint32_t cilRegOptionCount()
{
    return static_cast<uint32_t>(sizeof(kOptionRows) / sizeof(kOptionRows[0]));
}

// Indices follow the order of the reads, so inserting a row shifts the index of those after it. An
// index past the end gives null, which lets a caller walk the list without the count.
const WCHAR *cilRegOptionName(uint32_t index)
{
    return index < cilRegOptionCount() ? kOptionRows[index].name : nullptr;
}

// Gives the byte offset of an option inside CilRegOptions, or -1 for an index past the end and for
// the print filters, which live outside the record. 0 is a valid offset, so callers must compare
// with -1.
int32_t cilRegOptionOffset(uint32_t index)
{
    if (index >= cilRegOptionCount())
        return -1;
    // Only addresses inside this object are used, never its values. It is needed because a pointer
    // to member has to be applied to an object before a distance in bytes can be taken.
    static const CilRegOptions probe{};
    const OptionRow &row = kOptionRows[index];
    const char *at = row.how == How::text   ? probe.QxGSZ_ChipImage_Command_Dump_Path
                     : row.field != nullptr ? reinterpret_cast<const char *>(&(probe.*row.field))
                                            : nullptr;
    return at != nullptr ? static_cast<int32_t>(at - reinterpret_cast<const char *>(&probe)) : -1;
}

// Lays the adapter settings over an option record. Setting 0 drives vertical sync, 1 multi-core, 2
// multisampling and 3 anisotropic filtering; the other four are only stored. Registry and profile
// may first replace some of the settings, then each of the four is translated into option words. A
// non-null settings pointer must give eight words.
void cilReadSyncOptions(const uint32_t *settings, CilRegOptions *o, const CilOptionInputs *in)
{
    static const uint32_t kBuiltIn[8] = {1, 1, 1, 1, 2, 2, 3, 3};
    for (uint32_t i = 0; i < 8; i++)
        o->adapterSettings[i] = kBuiltIn[i];
    // Without settings the record keeps the built-in numbers and no option is touched; the
    // registry and the profile are not consulted either.
    if (settings == nullptr)
        return;
    // An alias of the record's own array, so the replacements made below also stay visible in
    // adapterSettings.
    uint32_t *s = o->adapterSettings;
    for (uint32_t i = 0; i < 8; i++)
        s[i] = settings[i];

    uint32_t value;
    // The OpenGL client is steered by its own registry name, yet the result is later written to
    // both vertical-sync options.
    const WCHAR *vsyncName = in->clientCode == kCilClientOpenGL ? u"QxGDW_OGL_VSYNC" : u"QxGDW_ForceVSyncOn";
    // A value found in the registry beats the adapter setting: nonzero becomes setting 2, which
    // means on below, and zero becomes 3, which means off. If the read fails, the setting passed
    // in stands.
    if (osReadOption(in->device, 0, vsyncName, &value) == kOsOk)
        s[0] = value != 0 ? 2 : 3;
    if (osReadOption(in->device, 0, u"QxGDW_MultiCoreEnable", &value) == kOsOk)
        s[1] = value != 0 ? 2 : 3;
    // The three multisample rules run in rising priority, each replacing the one before. A chip
    // without support gives 3, profile flag bit 6 then gives 1, and id 295 under Direct3D 10 has
    // the last word with 3.
    if (MultisampleUnsupported(in))
        s[2] = 3;
    if (ProfileFlags(in) & (1u << 6))
        s[2] = 1;
    if (in->profile && in->profile->appId == 295 && in->clientCode == kCilClientD3D10)
        s[2] = 3;

    // Entry 0 is a filler so that the setting can index the array directly; the range checks below
    // keep it from being used.
    const uint32_t onOff[4] = {0, kCilOptionAppDecides, 1, 0}; // by setting value 1, 2, 3
    // The check guards the array as well as the meaning: a setting of 0 or above 3 leaves both
    // options as they were. With setting 2, both become 1.
    if (s[0] >= 1 && s[0] <= 3)
        o->QxGDW_ForceVSyncOn = o->QxGDW_OGL_VSYNC = onOff[s[0]];
    if (s[1] >= 1 && s[1] <= 3)
        o->QxGDW_MultiCoreEnable = onOff[s[1]];
    // Settings 4, 5 and 6 give 2, 4 and 8 samples, and 3 turns multisampling off. Setting 2 and
    // unlisted values keep the count already in the record.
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
    // Settings 1 and 3 treat both APIs alike; 2 and values above 7 change nothing.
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
        // Settings 4 to 7 give 2, 4, 8 and 16: for 6 the shift is 2u << 2 = 8. The subtraction
        // relies on the case labels starting at 4.
        o->QxGDW_OGL_AnisotropicFilter = 2u << (s[3] - 4);
        // The Direct3D option receives only a 1 for all four settings; the ratio itself goes to
        // the OpenGL option alone.
        o->QxGDW_D3D_AnisotropicFilter = 1;
        break;
    default:
        break;
    }
}
