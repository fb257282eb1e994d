// The eight user-adjustable adapter settings and the field codes of the
// database's settings word.
#include "profile/profile_table.h"

namespace
{

const uint32_t kIds[kProfSettingCount] = {0, 1, 2, 3, 7, 10, 11, 13};
const uint32_t kDefaults[kProfSettingCount] = {1, 1, 1, 1, 2, 2, 3, 3};

// Field code -> setting value; kLeave keeps what the value was.
constexpr uint32_t kLeave = 0xFFFFFFFF;
const uint32_t kTwoBitOnOff[4] = {0, 1, 3, 2};
const uint32_t kThreeBitLevel[8] = {0, 1, 3, 4, 5, 6, 7, kLeave};
const uint32_t kTwoBitSwitch[4] = {0, 3, 2, kLeave};
const uint32_t kThreeBitMode[8] = {0, 3, 9, 10, 11, 12, kLeave, kLeave};

struct Field {
    uint32_t shift;
    uint32_t mask;
    const uint32_t *codes;
};

// In setting order 0, 1, 2, 3, 7, 10, 11, 13.
const Field kFields[kProfSettingCount] = {
    {1, 3, kTwoBitOnOff},   {3, 3, kTwoBitOnOff},   {5, 7, kThreeBitLevel}, {8, 7, kThreeBitLevel},
    {11, 3, kTwoBitSwitch}, {13, 3, kTwoBitSwitch}, {15, 3, kTwoBitSwitch}, {17, 7, kThreeBitMode},
};

uint32_t SettingsWord(const uint8_t *data, uint32_t dataLength)
{
    return profDataWord(data, dataLength, 1);
}

uint32_t IsListed(const uint8_t *data, uint32_t dataLength)
{
    return data != nullptr && (SettingsWord(data, dataLength) & 1) != 0;
}

void Decode(const uint8_t *data, uint32_t dataLength, uint32_t *values)
{
    const uint32_t word = SettingsWord(data, dataLength);
    for (uint32_t i = 0; i < kProfSettingCount; i++) {
        const Field &f = kFields[i];
        const uint32_t value = f.codes[(word >> f.shift) & f.mask];
        if (value != kLeave)
            values[i] = value;
    }
}

} // namespace

const __CilSettingDescriptor kProfAdapterSettings = {
    kProfSettingCount, kIds, kDefaults, kProfUserFileKind, IsListed, Decode,
};
