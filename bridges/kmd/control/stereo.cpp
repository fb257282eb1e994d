// Utility function 0x304D: the stereo settings a settings utility reads and
// writes (registry options the user-mode drivers read at device creation),
// and the adjust requests that nudge a running stereo application through
// the adjust word of the adapter's shared buffer, which the Direct3D front
// ends poll and clear.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/user_buffers.h"

#include <cstring>

namespace
{

constexpr ULONG kSettingList = 0, kSettingFloat = 1, kSettingInteger = 2;
constexpr ULONG kStereoOn = 12, kStereoOff = 13;
constexpr ULONG kDisplayTypeDefault = 14;
constexpr ULONG kAdjustRequest = 0xFFFFFFFE;
constexpr ULONG kDirectionUp = 0x3F800000;   // +1.0f
constexpr ULONG kDirectionDown = 0xBF800000; // -1.0f
// Fixed answers of the per-application shapes: no application records.
constexpr ULONG kAddApplicationInput = 2564;
constexpr ULONG kStereoNameSlotBytes = 2560;

const ULONG kOnOffChoices[] = {kStereoOn, kStereoOff};
const ULONG kDisplayTypeChoices[] = {14, 15, 16, 17};

struct StereoSetting {
    PCWSTR Option;
    ULONG Type;
    ULONG Default;
    const ULONG *Choices;
    ULONG ChoiceCount;
};

const StereoSetting kSettings[] = {
    {u"VoVID_UzudovAredodiViruzo", kSettingList, kStereoOff, kOnOffChoices, 2},
    {u"QxGDW_StereoDisplayType", kSettingList, kDisplayTypeDefault, kDisplayTypeChoices, 4},
    {u"QxGDW_StereoSeparateMaxX", kSettingFloat, 0x3E99999A, nullptr, 0},   // 0.3
    {u"QxGDW_StereoDepthStart", kSettingFloat, 0x3F000000, nullptr, 0},     // 0.5
    {u"QxGDW_StereoDepthStart_Min", kSettingFloat, 0x00000000, nullptr, 0}, // 0.0
    {u"QxGDW_StereoDepthStart_Max", kSettingFloat, 0x3F7D70A4, nullptr, 0}, // 0.99
    {u"QxGDW_StereoDepthEnd", kSettingFloat, 0x3F800000, nullptr, 0},       // 1.0
    {u"QxGDW_StereoDepthEnd_Min", kSettingFloat, 0x3C23D70A, nullptr, 0},   // 0.01
    {u"QxGDW_StereoDepthEnd_Max", kSettingFloat, 0x3F800000, nullptr, 0},   // 1.0
    {u"QxGDW_StereoExperienceIndex", kSettingInteger, 8, nullptr, 0},
};
constexpr ULONG kSettingCount = sizeof(kSettings) / sizeof(kSettings[0]);

// Adjust-word bits: the toggle, then an up/down pair per adjustable setting.
constexpr ULONG kAdjustToggle = 0x1;
struct AdjustPair {
    ULONG Setting, Up, Down;
};
const AdjustPair kAdjustPairs[] = {{2, 0x4, 0x8}, {3, 0x10, 0x20}, {6, 0x40, 0x80}};

const StereoSetting *Setting(ULONG number)
{
    return number < kSettingCount ? &kSettings[number] : nullptr;
}

ULONG StereoInputWord(const QxgmUtilPacket *packet, ULONG index)
{
    ULONG word;
    memcpy(&word, static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer)) + index * 4, 4);
    return word;
}

VOID StereoAnswer(QxgmUtilPacket *packet, const ULONG *words, ULONG count)
{
    if (count)
        memcpy(QxgmWordAddress(packet->OutputBuffer), words, count * 4);
    packet->OutputSize = count * 4;
}

ULONG CurrentValue(QxgmAdapter *adapter, ULONG number)
{
    const StereoSetting &setting = kSettings[number];
    ULONG value = setting.Default;
    const bool present = QxgmGetRegistryDword(adapter, setting.Option, &value) == 0;
    if (number == 0)
        return present && value == kStereoOn ? kStereoOn : kStereoOff;
    if (number == 1)
        return value == 15 || value == 16 || value == 17 ? value : kDisplayTypeDefault;
    return value;
}

// Sets and clears bits of the adjust word in one interlocked step: the
// consumers clear bits of the same word concurrently.
VOID UpdateAdjustWord(QxgmAdapter *adapter, ULONG set, ULONG clear)
{
    if (!adapter->ClockShared)
        return;
    volatile LONG *word =
        reinterpret_cast<volatile LONG *>(&adapter->ClockShared[QXGM_CLOCK_SHARED_STEREO_ADJUST]);
    LONG old = *word;
    for (;;) {
        const LONG desired = static_cast<LONG>((static_cast<ULONG>(old) & ~clear) | set);
        const LONG seen = InterlockedCompareExchange(word, desired, old);
        if (seen == old)
            return;
        old = seen;
    }
}

NTSTATUS Adjust(QxgmAdapter *adapter, ULONG number, ULONG direction)
{
    if (number == 0) {
        UpdateAdjustWord(adapter, kAdjustToggle, 0);
        return STATUS_SUCCESS;
    }
    for (const AdjustPair &pair : kAdjustPairs) {
        if (pair.Setting != number)
            continue;
        if (direction == kDirectionUp)
            UpdateAdjustWord(adapter, pair.Up, pair.Down);
        else if (direction == kDirectionDown)
            UpdateAdjustWord(adapter, pair.Down, pair.Up);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// Input and output sizes a sub-code needs before it reads or answers.
struct StereoNeeds {
    ULONG Input, Output;
};
StereoNeeds NeedsOf(ULONG subCode)
{
    switch (subCode) {
    case 0:
    case 7:
    case 8:
        return {4, 4};
    case 1:
    case 2:
        return {8, 4};
    case 3:
    case 10:
    case 11:
        return {8, 0};
    case 4:
    case 5:
        return {12, 4};
    case 6:
        return {16, 0};
    case 9:
        return {kAddApplicationInput, 4};
    default:
        return {4, 0};
    }
}

} // namespace

NTSTATUS QxgmStereoEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < 4)
        return STATUS_INVALID_PARAMETER;
    const ULONG subCode = StereoInputWord(packet, 0);
    const StereoNeeds needs = NeedsOf(subCode);
    if (packet->InputSize < needs.Input)
        return STATUS_INVALID_PARAMETER;
    if (packet->OutputSize < needs.Output)
        return STATUS_BUFFER_TOO_SMALL;

    switch (subCode) {
    case 0:
    case 7: {
        const ULONG one = 1;
        StereoAnswer(packet, &one, 1);
        return STATUS_SUCCESS;
    }
    case 1:
    case 2:
    case 3: {
        const StereoSetting *setting = Setting(StereoInputWord(packet, 1));
        if (!setting)
            return STATUS_INVALID_PARAMETER;
        if (subCode == 3) {
            if (packet->OutputSize / 4 < setting->ChoiceCount)
                return STATUS_BUFFER_TOO_SMALL;
            StereoAnswer(packet, setting->Choices, setting->ChoiceCount);
            return STATUS_SUCCESS;
        }
        const ULONG value = subCode == 1 ? setting->Type : setting->ChoiceCount;
        StereoAnswer(packet, &value, 1);
        return STATUS_SUCCESS;
    }
    case 4:
    case 5: {
        const ULONG number = StereoInputWord(packet, 2);
        const StereoSetting *setting = Setting(number);
        if (!setting) {
            if (subCode == 4) {
                const ULONG none = 0xFFFFFFFF;
                StereoAnswer(packet, &none, 1);
            }
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG value = subCode == 4 ? setting->Default : CurrentValue(adapter, number);
        StereoAnswer(packet, &value, 1);
        return STATUS_SUCCESS;
    }
    case 6: {
        const ULONG mode = StereoInputWord(packet, 1), number = StereoInputWord(packet, 2),
                    value = StereoInputWord(packet, 3);
        NTSTATUS status;
        if (mode == kAdjustRequest) {
            status = Adjust(adapter, number, value);
        } else {
            const StereoSetting *setting = Setting(number);
            status = setting && NT_SUCCESS(QxgmSetRegistryParameter(adapter, setting->Option, &value, 4))
                         ? STATUS_SUCCESS
                         : STATUS_INVALID_PARAMETER;
        }
        packet->OutputSize = 0;
        return status;
    }
    case 8: {
        const ULONG none = 0xFFFFFFFF;
        StereoAnswer(packet, &none, 1);
        return STATUS_SUCCESS;
    }
    case 9: {
        const ULONG zero = 0;
        StereoAnswer(packet, &zero, 1);
        return STATUS_SUCCESS;
    }
    case 10:
        packet->OutputSize = 0;
        return STATUS_SUCCESS;
    case 11: {
        // n ids follow the count; both tests are made without overflow.
        const ULONG count = StereoInputWord(packet, 1);
        if (count > (packet->InputSize - 8) / 4)
            return STATUS_INVALID_PARAMETER;
        if (count > packet->OutputSize / kStereoNameSlotBytes)
            return STATUS_BUFFER_TOO_SMALL;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
