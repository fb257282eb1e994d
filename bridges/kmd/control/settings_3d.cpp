// Utility function 0x303D: the user-adjustable 3D options, the multi-GPU
// and surround mode and the GPU-load graph a settings utility reads and
// writes. Every value is an option under the adapter's driver key that the
// user-mode drivers read when a device is created, so a change reaches the
// devices created afterwards. The application-profile sub-codes go to the
// profile store whole.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"
#include "display/devices/device_model.h"

#include <cstring>

namespace
{

constexpr ULONG kFlagDirect3D = 0x1, kFlagOpenGL = 0x2;
constexpr ULONG kApplicationDecides = 0x80000000, kDriverBuiltIn = 0x40000000;
constexpr ULONG kFirstProfileCode = 71, kLastProfileCode = 82;
constexpr ULONG kSurroundToggle = 0x400;
constexpr ULONG kSurroundBit = 0x400;

// Kinds of control the get sub-codes answer in output word 0.
constexpr ULONG kKindSwitch = 1, kKindVSync = 2, kKindRange = 5, kKindList = 6;

// The utility's keys, the options behind them and their defaults: the
// Direct3D rows, then the OpenGL rows.
struct SettingRow {
    PCSTR Key;
    PCWSTR Option;
    ULONG Default;
};
const SettingRow kDirect3DRows[] = {
    {"FORCE_VSYNC_ON", u"QxGDW_ForceVSyncOn", kApplicationDecides},
    {"D_AUTOCLEAR", u"QxGDW_DAutoClear", kDriverBuiltIn},
    {"Z_AUTOCLEAR", u"QxGDW_ZAutoClear", kDriverBuiltIn},
    {"D3D_MULTISAMPLECOUNT", u"QxGDW_D3D_MultiSampleCount", kApplicationDecides},
    {"D3D_ANISOTROPICFILTER", u"QxGDW_D3D_AnisotropicFilter", kApplicationDecides},
    {"D3D_MIPMAPLOD", u"QxGDW_D3D_MipmapLOD", kDriverBuiltIn},
    {"D3D_FORCEZDEPTH", u"QxGDW_D3D_ForceZDepth", kApplicationDecides},
};
const SettingRow kOpenGLRows[] = {
    {"OGL_VSYNC", u"QxGDW_OGL_VSYNC", kApplicationDecides},
    {"OGL_MIPMAPLOD", u"QxGDW_OGL_MipmapLOD", kDriverBuiltIn},
    {"OGL_ANISOTROPICFILTER", u"QxGDW_OGL_AnisotropicFilter", kApplicationDecides},
};

template <ULONG N> constexpr ULONG Count(const SettingRow (&)[N])
{
    return N;
}

const SettingRow *FindRow(const SettingRow *rows, ULONG count, PCSTR key)
{
    for (ULONG i = 0; i < count; i++)
        if (strcmp(rows[i].Key, key) == 0)
            return &rows[i];
    return nullptr;
}

// One get/set pair of a 3D setting: the keys of its Direct3D and OpenGL
// rows (null where the API has none), the kind and the fixed words of the
// answer. Settings without an OpenGL row answer for the Direct3D flag only,
// and their set writes without looking at the flags.
struct SettingCode {
    ULONG Get;
    PCSTR Direct3DKey;
    PCSTR OpenGLKey;
    ULONG Kind;
    ULONG Words; // words answered: kind, value and the fixed ones
    ULONG Fixed[2];
    bool FixedBeforeFlagTest;
};
const SettingCode kSettingCodes[] = {
    {10, "FORCE_VSYNC_ON", "OGL_VSYNC", kKindVSync, 2, {0, 0}, false},
    {14, "D_AUTOCLEAR", nullptr, kKindSwitch, 2, {0, 0}, false},
    {16, "Z_AUTOCLEAR", nullptr, kKindSwitch, 2, {0, 0}, false},
    {22, "D3D_MULTISAMPLECOUNT", nullptr, kKindList, 3, {0x80000045, 0}, false},
    {24, "D3D_ANISOTROPICFILTER", "OGL_ANISOTROPICFILTER", kKindList, 3, {0x80007FFF, 0}, true},
    {30, "D3D_MIPMAPLOD", "OGL_MIPMAPLOD", kKindRange, 4, {0, 8}, false},
    {32, "D3D_FORCEZDEPTH", nullptr, kKindList, 3, {0x80000007, 0}, false},
};

const SettingCode *FindSettingCode(ULONG subCode)
{
    for (const SettingCode &code : kSettingCodes)
        if (subCode == code.Get || subCode == code.Get + 1)
            return &code;
    return nullptr;
}

// The row a setting code means for the flags: the Direct3D one for bit 0,
// else the OpenGL one for bit 1; null for neither (or an API without the
// setting).
const SettingRow *RowFor(const SettingCode &code, ULONG flags)
{
    if (flags & kFlagDirect3D)
        return FindRow(kDirect3DRows, Count(kDirect3DRows), code.Direct3DKey);
    if ((flags & kFlagOpenGL) && code.OpenGLKey)
        return FindRow(kOpenGLRows, Count(kOpenGLRows), code.OpenGLKey);
    return nullptr;
}

ULONG Settings3dInputWord(const QxgmUtilPacket *packet, ULONG index)
{
    ULONG word;
    memcpy(&word, static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer)) + index * 4, 4);
    return word;
}

VOID SetOutputWord(QxgmUtilPacket *packet, ULONG index, ULONG value)
{
    memcpy(static_cast<UCHAR *>(QxgmWordAddress(packet->OutputBuffer)) + index * 4, &value, 4);
}

VOID Settings3dAnswer(QxgmUtilPacket *packet, const ULONG *words, ULONG count)
{
    memcpy(QxgmWordAddress(packet->OutputBuffer), words, count * 4);
}

bool WriteOption(QxgmAdapter *adapter, PCWSTR option, ULONG value)
{
    return NT_SUCCESS(QxgmSetRegistryParameter(adapter, option, &value, sizeof value));
}

NTSTATUS WriteStatus(bool written)
{
    return written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Input bytes a sub-code reads and output bytes it answers, tested before
// any read.
struct Settings3dNeeds {
    ULONG Input, Output;
};
bool NeedsOf(ULONG subCode, Settings3dNeeds *needs)
{
    if (const SettingCode *code = FindSettingCode(subCode)) {
        *needs = subCode == code->Get ? Settings3dNeeds{8, code->Words * 4} : Settings3dNeeds{12, 0};
        return true;
    }
    switch (subCode) {
    case 0:
        *needs = {4, 16};
        return true;
    case 1:
        *needs = {8, 12};
        return true;
    case 4:
    case 102:
    case 104:
        *needs = {8, 0};
        return true;
    case 20:
        *needs = {8, 8};
        return true;
    case 100:
    case 106:
        *needs = {subCode == 100 ? 4u : 8u, 4};
        return true;
    case 101:
    case 103:
    case 105:
        *needs = {4, 8};
        return true;
    case 107:
        *needs = {16, 0};
        return true;
    default:
        return false;
    }
}

NTSTATUS GetSetting(QxgmAdapter *adapter, QxgmUtilPacket *packet, const SettingCode &code, ULONG flags)
{
    if (code.FixedBeforeFlagTest) {
        SetOutputWord(packet, 0, code.Kind);
        SetOutputWord(packet, 2, code.Fixed[0]);
    }
    const SettingRow *row = RowFor(code, flags);
    if (!row)
        return STATUS_UNSUCCESSFUL;
    ULONG value = row->Default;
    QxgmGetRegistryDword(adapter, row->Option, &value);
    const ULONG words[4] = {code.Kind, value, code.Fixed[0], code.Fixed[1]};
    Settings3dAnswer(packet, words, code.Words);
    return STATUS_SUCCESS;
}

NTSTATUS SetSetting(QxgmAdapter *adapter, const QxgmUtilPacket *packet, const SettingCode &code, ULONG flags)
{
    // A setting only Direct3D has is written whatever the flags say.
    const SettingRow *row = code.OpenGLKey ? RowFor(code, flags) : RowFor(code, kFlagDirect3D);
    if (!row)
        return STATUS_UNSUCCESSFUL;
    return WriteStatus(WriteOption(adapter, row->Option, Settings3dInputWord(packet, 2)));
}

VOID RestoreDefaults(QxgmAdapter *adapter, ULONG flags)
{
    const SettingRow *rows = nullptr;
    ULONG count = 0;
    if (flags & kFlagDirect3D) {
        rows = kDirect3DRows;
        count = Count(kDirect3DRows);
    } else if (flags & kFlagOpenGL) {
        rows = kOpenGLRows;
        count = Count(kOpenGLRows);
    }
    for (ULONG i = 0; i < count; i++)
        WriteOption(adapter, rows[i].Option, rows[i].Default);
}

// The started adapters of the adapter's chain, first to last.
QxgmAdapter *ChainStart(QxgmAdapter *adapter)
{
    return adapter->ChainFirst ? adapter->ChainFirst : adapter;
}

QxgmAdapter *FirstMemberWithRole(QxgmAdapter *adapter, bool lead)
{
    for (QxgmAdapter *member = ChainStart(adapter); member; member = member->ChainNext)
        if ((member->LeadLink != FALSE) == lead)
            return member;
    return nullptr;
}

// The member of the adapter's link chain with that link index, or null.
QxgmAdapter *LinkedMember(QxgmAdapter *adapter, ULONG linkIndex)
{
    QxgmAdapter *member = QxgmFindLinkedAdapter(adapter, linkIndex);
    return member && member->LinkIndex == linkIndex ? member : nullptr;
}

bool MultiGpuAvailable(QxgmAdapter *adapter)
{
    bool slowVoltage = false;
    ULONG members = 0;
    for (QxgmAdapter *member = ChainStart(adapter); member; member = member->ChainNext) {
        members++;
        if (member->Power.Voltage.Kind == 4)
            slowVoltage = true;
    }
    ULONG inUtility = 1;
    if (QxgmGetRegistryDword(adapter, u"QxGDW_MultiG_Enable_In_Utility", &inUtility) != 0)
        inUtility = 1;
    QxgmControl(adapter)->MultiGpuInUtility = inUtility;

    if (adapter->LinksInChain >= 2)
        return true;
    if (!inUtility || !adapter->PeerCopyWorks || slowVoltage || members < 2)
        return false;
    const QxgmHardware &first = ChainStart(adapter)->Hw;
    if (first.ChipFamily != 13 && first.ChipFamily != 16)
        return false;
    for (QxgmAdapter *member = ChainStart(adapter); member; member = member->ChainNext) {
        const QxgmHardware &hw = member->Hw;
        if (hw.ChipFamily != first.ChipFamily || hw.Identity.DeviceId != first.Identity.DeviceId ||
            hw.Identity.RevisionId != first.Identity.RevisionId)
            return false;
    }
    return true;
}

ULONG MultiGpuAvailability(QxgmAdapter *adapter)
{
    if (!MultiGpuAvailable(adapter) || QxgmOsVersion(adapter) >= 0x601)
        return 2;
    ULONG answer = 0x11;
    QxgmAdapter *partner =
        adapter->LinksInChain > 1 ? LinkedMember(adapter, 1) : FirstMemberWithRole(adapter, false);
    if (partner && QxgmCountBits(adapter->Display.DisplayDevices) == 2 &&
        QxgmCountBits(partner->Display.DisplayDevices) >= 1)
        answer |= kSurroundBit;
    return answer;
}

bool SurroundActive(const QxgmAdapter *adapter, ULONG *views)
{
    *views = adapter->Display.Modes.surroundViews;
    return adapter->Display.Modes.surroundEnabled != 0;
}

// Surround on (one view spread over three) or, with three views active,
// off; written to both adapters of the pair, the first failed write ending
// the toggle.
NTSTATUS ToggleSurround(QxgmAdapter *adapter)
{
    ULONG views;
    const bool threeViews = SurroundActive(adapter, &views) && views == 3;
    const ULONG modes = threeViews ? 0 : 1, count = threeViews ? 1 : 3;
    QxgmAdapter *pair[2];
    if (adapter->LinksInChain > 1) {
        pair[0] = LinkedMember(adapter, 0);
        pair[1] = LinkedMember(adapter, 1);
    } else {
        pair[0] = FirstMemberWithRole(adapter, true);
        pair[1] = FirstMemberWithRole(adapter, false);
    }
    if (!pair[0] || !pair[1])
        return STATUS_UNSUCCESSFUL;
    for (QxgmAdapter *member : pair)
        if (!WriteOption(member, u"QxGDW_SurroundingModes", modes) ||
            !WriteOption(member, u"QxGDW_NumberOfSurroundingView", count))
            return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS SetMultiGpuMode(QxgmAdapter *adapter, ULONG mode)
{
    if (mode == 0)
        return STATUS_UNSUCCESSFUL;
    if (mode == kSurroundToggle)
        return ToggleSurround(adapter);
    return WriteStatus(WriteOption(adapter, u"QxGDW_DEFAULT_MULTIG_MODE", mode));
}

ULONG GpuLoadGraph(QxgmAdapter *adapter)
{
    static const ULONG kPositionBits[] = {0x10, 0x20, 0x40, 0x80};
    static const ULONG kSizeBits[] = {0x100, 0x200, 0x400};
    ULONG flags = 0, position = ~0u, size = ~0u;
    QxgmGetRegistryDword(adapter, u"QxGDW_GPULOAD_Enable", &flags);
    QxgmGetRegistryDword(adapter, u"QxGDW_GPULOAD_Position", &position);
    QxgmGetRegistryDword(adapter, u"QxGDW_GPULOAD_GraphSize", &size);
    if (position < 4)
        flags |= kPositionBits[position];
    if (size < 3)
        flags |= kSizeBits[size];
    return flags;
}

// Enable, then the position and size the utility's choice bits select;
// every write is made, any failure fails the request.
NTSTATUS SetGpuLoadGraph(QxgmAdapter *adapter, ULONG enable, ULONG positionChoice, ULONG sizeChoice)
{
    bool written = WriteOption(adapter, u"QxGDW_GPULOAD_Enable", enable);
    if (enable == 0)
        return WriteStatus(written);
    struct Choice {
        ULONG Bit, Value;
    };
    static const Choice kPositions[] = {{0x10, 0}, {0x40, 1}, {0x400, 2}, {0x1000, 3}};
    static const Choice kSizes[] = {{0x10, 0}, {0x20, 1}, {0x40, 2}};
    for (const Choice &c : kPositions)
        if (c.Bit == positionChoice)
            written = WriteOption(adapter, u"QxGDW_GPULOAD_Position", c.Value) && written;
    for (const Choice &c : kSizes)
        if (c.Bit == sizeChoice)
            written = WriteOption(adapter, u"QxGDW_GPULOAD_GraphSize", c.Value) && written;
    return WriteStatus(written);
}

} // namespace

NTSTATUS Qxgm3DSettingsEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < 4)
        return STATUS_INVALID_PARAMETER;
    const ULONG subCode = Settings3dInputWord(packet, 0);
    if (subCode >= kFirstProfileCode && subCode <= kLastProfileCode)
        return QxgmProfileEscape(adapter, packet);
    Settings3dNeeds needs;
    if (!NeedsOf(subCode, &needs) || packet->InputSize < needs.Input)
        return STATUS_INVALID_PARAMETER;
    if (packet->OutputSize < needs.Output)
        return STATUS_BUFFER_TOO_SMALL;
    const ULONG flags = needs.Input >= 8 ? Settings3dInputWord(packet, 1) : 0;

    if (const SettingCode *code = FindSettingCode(subCode))
        return subCode == code->Get ? GetSetting(adapter, packet, *code, flags)
                                    : SetSetting(adapter, packet, *code, flags);

    switch (subCode) {
    case 0: {
        static const ULONG kVersion[] = {0x8003, 1, 1, 3};
        Settings3dAnswer(packet, kVersion, 4);
        packet->OutputSize = sizeof kVersion;
        return STATUS_SUCCESS;
    }
    case 1: {
        static const ULONG kDirect3DMasks[] = {0x95, 0x50C, 0};
        static const ULONG kOpenGLMasks[] = {5, 0x400, 0};
        const ULONG *masks =
            flags & kFlagDirect3D ? kDirect3DMasks : (flags & kFlagOpenGL ? kOpenGLMasks : nullptr);
        if (!masks)
            return STATUS_UNSUCCESSFUL;
        Settings3dAnswer(packet, masks, 3);
        packet->OutputSize = sizeof kDirect3DMasks;
        return STATUS_SUCCESS;
    }
    case 4:
        RestoreDefaults(adapter, flags);
        return STATUS_SUCCESS;
    case 20:
        SetOutputWord(packet, 0, kKindList);
        if (!(flags & kFlagDirect3D))
            return STATUS_UNSUCCESSFUL;
        SetOutputWord(packet, 1, 1);
        return STATUS_SUCCESS;
    case 100:
        SetOutputWord(packet, 0, MultiGpuAvailability(adapter));
        return STATUS_SUCCESS;
    case 101: {
        if (adapter->LinksInChain <= 1)
            return STATUS_SUCCESS;
        SetOutputWord(packet, 0, 16);
        ULONG mode, views;
        if (QxgmGetRegistryDword(adapter, u"QxGDW_DEFAULT_MULTIG_MODE", &mode) == 0) {
            if (SurroundActive(adapter, &views) && views > 2)
                mode |= kSurroundBit;
            SetOutputWord(packet, 1, mode);
        }
        return STATUS_SUCCESS;
    }
    case 102:
        return SetMultiGpuMode(adapter, flags);
    case 103: {
        ULONG output;
        if (QxgmGetRegistryDword(adapter, u"QxGDW_DEFAULT_MULTIG_OUTPUT", &output) != 0)
            return STATUS_UNSUCCESSFUL;
        const ULONG words[] = {2, output};
        Settings3dAnswer(packet, words, 2);
        return STATUS_SUCCESS;
    }
    case 104:
        // Only the two outputs there are; a larger choice is ignored.
        return flags <= 1 ? WriteStatus(WriteOption(adapter, u"QxGDW_DEFAULT_MULTIG_OUTPUT", flags))
                          : STATUS_SUCCESS;
    case 105: {
        static const ULONG kFixed[] = {0x1451, 0x70};
        Settings3dAnswer(packet, kFixed, 2);
        return STATUS_SUCCESS;
    }
    case 106:
        SetOutputWord(packet, 0, GpuLoadGraph(adapter));
        return STATUS_SUCCESS;
    case 107:
        return SetGpuLoadGraph(adapter, flags, Settings3dInputWord(packet, 2),
                               Settings3dInputWord(packet, 3));
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
