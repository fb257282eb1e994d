// The settings' user ranges and defaults and the conversion of the four
// colour values to the driver's units: linear for hue, saturation and
// contrast, two-piece through the default for brightness; the way back
// picks the nearest user value, so a value read from the driver lands on a
// slider position.
#include <cstdlib>

#include "video_colour.h"

const VideoColorRow kVideoColorRows[VC_SETTING_COUNT] = {
    {0, 255, 128, -180, 180, 0, true},  {0, 255, 128, 0, 20000, 10000, true},
    {0, 255, 128, 0, 10000, 750, true}, {0, 255, 128, 0, 20000, 10000, true},
    {10, 200, 100, 0, 0, 0, false},     {0, 60, 30, 0, 0, 0, false},
    {195, 255, 225, 0, 0, 0, false},    {195, 255, 225, 0, 0, 0, false},
};

VideoColorSettings DefaultVideoColorSettings()
{
    VideoColorSettings s;
    for (int i = 0; i < VC_SETTING_COUNT; i++)
        s[i] = kVideoColorRows[i].userDefault;
    return s;
}

bool InUserRange(int index, int32_t value)
{
    return index >= 0 && index < VC_SETTING_COUNT && value >= kVideoColorRows[index].userMin &&
           value <= kVideoColorRows[index].userMax;
}

bool AllVideoColorDefaults(const VideoColorSettings &s, bool countGamma)
{
    for (int i = 0; i < VC_SETTING_COUNT; i++)
        if ((i != VC_GAMMA || countGamma) && s[i] != kVideoColorRows[i].userDefault)
            return false;
    return true;
}

void GuardStoredRanges(VideoColorSettings *s)
{
    for (int i = VC_HUE; i <= VC_GAMMA; i++)
        if (!InUserRange(i, (*s)[i]))
            (*s)[i] = kVideoColorRows[i].userDefault;
}

int32_t UserToDriver(int index, int32_t user)
{
    const VideoColorRow &r = kVideoColorRows[index];
    if (index == VC_BRIGHTNESS) {
        if (user > r.userDefault)
            return r.driverDefault + (user - r.userDefault) * (r.driverMax - r.driverDefault) /
                                         (r.userMax - r.userDefault);
        return user * r.driverDefault / r.userDefault;
    }
    return r.driverMin + (user - r.userMin) * (r.driverMax - r.driverMin) / (r.userMax - r.userMin);
}

int32_t DriverToUser(int index, int32_t driver)
{
    const VideoColorRow &r = kVideoColorRows[index];
    if (driver == r.driverDefault)
        return r.userDefault;
    // The table rises strictly, so the nearest forward value is the inverse.
    int32_t best = r.userMin;
    int64_t bestDistance = INT64_MAX;
    for (int32_t u = r.userMin; u <= r.userMax; u++) {
        const int64_t distance = std::llabs(int64_t(UserToDriver(index, u)) - driver);
        if (distance < bestDistance) {
            best = u;
            bestDistance = distance;
        }
    }
    return best;
}

DriverColour ToDriverColour(const VideoColorSettings &s, bool gammaSupported)
{
    if (AllVideoColorDefaults(s, gammaSupported))
        return {kVideoColorRows[VC_BRIGHTNESS].driverDefault, kVideoColorRows[VC_CONTRAST].driverDefault,
                kVideoColorRows[VC_HUE].driverDefault, kVideoColorRows[VC_SATURATION].driverDefault};
    return {UserToDriver(VC_BRIGHTNESS, s.brightness), UserToDriver(VC_CONTRAST, s.contrast),
            UserToDriver(VC_HUE, s.hue), UserToDriver(VC_SATURATION, s.saturation)};
}
