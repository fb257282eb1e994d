// The stereo settings: read from the option store when a stereo device is
// set up, written back when it goes, and stepped by the adjustment requests
// the kernel driver sets in the shared block.
#include <bit>
#include <cmath>

#include "device/hw_device10.h"
#include "os/os.h"
#include "stereo/stereo.h"
#include "windows.h"

namespace
{

// A DWORD option holding a float's bits; a missing value leaves 0.0.
float ReadFloat(__CilDevice *cil, const WCHAR *name)
{
    uint32_t bits = 0;
    if (osReadOption(cil, 0, name, &bits) != 0)
        return 0.0f;
    return std::bit_cast<float>(bits);
}

void WriteFloat(__CilDevice *cil, const WCHAR *name, float value)
{
    uint32_t bits = std::bit_cast<uint32_t>(value);
    osWriteOptionValue(cil, 1, name, sizeof bits, &bits);
}

enum : uint32_t {
    kToggle = 1u << 0,
    kEyeUp = 1u << 2,
    kEyeDown = 1u << 3,
    kStartUp = 1u << 4,
    kStartDown = 1u << 5,
    kEndUp = 1u << 6,
    kEndDown = 1u << 7,
};

// Consumes one request bit: cleared with an atomic and-not, since the
// kernel driver sets the others in the same word meanwhile.
bool Take(volatile uint32_t *word, uint32_t bit)
{
    if (!(__atomic_load_n(word, __ATOMIC_ACQUIRE) & bit))
        return false;
    __atomic_fetch_and(word, ~bit, __ATOMIC_ACQ_REL);
    return true;
}

} // namespace

void LoadStereoSettings(Device10 *device)
{
    __CilDevice *cil = device->hw->cil;
    StereoState &s = device->stereo;
    s.depthStart = ReadFloat(cil, u"QxGDW_StereoDepthStart");
    s.depthEnd = ReadFloat(cil, u"QxGDW_StereoDepthEnd");
    s.eyeDistance = ReadFloat(cil, u"QxGDW_StereoSeparateMaxX") / 10.0f;
}

void SaveStereoSettings(Device10 *device)
{
    __CilDevice *cil = device->hw->cil;
    const StereoState &s = device->stereo;
    WriteFloat(cil, u"QxGDW_StereoDepthStart", s.depthStart);
    WriteFloat(cil, u"QxGDW_StereoDepthEnd", s.depthEnd);
    WriteFloat(cil, u"QxGDW_StereoSeparateMaxX", s.eyeDistance * 10.0f);
}

void StereoApplyAdjustments(Device10 *device)
{
    if (!device->sharedBlock)
        return;
    volatile uint32_t *word = &device->sharedBlock->HotKeyFlags;
    StereoState &s = device->stereo;
    // The steps in double precision from the single-precision constants.
    const double eyeStep = double(0.005f), eyeLimit = double(0.1f), depthStep = double(0.01f);
    double eye = s.eyeDistance, start = s.depthStart, end = s.depthEnd;
    if (Take(word, kToggle))
        s.toggle ^= 1;
    if (Take(word, kEyeUp)) {
        eye += eyeStep;
        if (eye > eyeLimit)
            eye = eyeLimit;
        s.lastChange = GetTickCount();
    } else if (Take(word, kEyeDown)) {
        eye -= eyeStep;
        if (eye < 0.0)
            eye = 0.0;
        s.lastChange = GetTickCount();
    }
    if (Take(word, kStartUp)) {
        start += depthStep;
        if (!(start < end))
            start = end - depthStep;
        s.lastChange = GetTickCount();
    } else if (Take(word, kStartDown)) {
        start -= depthStep;
        if (start < 0.0)
            start = 0.0;
        s.lastChange = GetTickCount();
    }
    if (Take(word, kEndUp)) {
        end += depthStep;
        if (end > 1.0)
            end = 1.0;
        s.lastChange = GetTickCount();
    } else if (Take(word, kEndDown)) {
        if (!(start < end - depthStep))
            end = start + depthStep;
        else
            end -= depthStep;
        s.lastChange = GetTickCount();
    }
    s.depthStart = float(start);
    s.eyeDistance = float(eye);
    s.depthEnd = float(end);
}
