// DxgkDdiUpdateActiveVidPnPresentPath: a committed path's new gamma ramp
// (default, 256 x 3 16-bit values, or the DXGI scale/offset and curve)
// becomes a gamma request for the IGA that shows the path's target.
#include <cstring>

#include "core/adapter.h"
#include "display/devices/device_model.h"
#include "display/display.h"
#include "display/outputs/gamma.h"
#include "display/vidpn/vidpn.h"
#include "services/services.h"

namespace
{

// Turns the gamma ramp of a present path into a gamma set request. The DDI entry owns a zeroed
// request buffer, PgApplyRamp validates the ramp and fills the buffer, and QxgmHandleGammaRequest
// receives it before the entry frees it. A default ramp bypasses the request and reloads the
// source's settings instead. The float helpers work on raw bits or clamped values, and PgApplyRamp
// calls them only while the floating-point state is saved.
constexpr ULONG kPgGammaCaps = 0x100000;
constexpr ULONG kPgPostEnter = 48, kPgPostLeave = 49;
// The DXGI scale/offset registers (scale in the high half, offset in the
// low half) of red, green and blue, per IGA.
constexpr ULONG kPgScaleOffset[2][3] = {{0x8180, 0x81B4, 0x81C4}, {0x81A0, 0x81A4, 0x81E8}};

// memcpy takes the bits without the aliasing violation that reading the float through a ULONG
// pointer would be.
ULONG PgFloatBits(float f)
{
    ULONG bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// A scale of 1.0 (half 0x3C00) with an offset of 0 gives 0x3C000000.
ULONG PgScaleOffset(float scale, float offset)
{
    return static_cast<ULONG>(QxgmFloatToHalf(PgFloatBits(scale))) << 16 | QxgmFloatToHalf(PgFloatBits(offset));
}

// Expects request zeroed and QXGM_GAMMA_SET_REQUEST_SIZE bytes long. Each refusal returns before a
// register or ActivatedCaps changes.
NTSTATUS PgApplyRamp(QxgmAdapter *adapter, const D3DKMDT_VIDPN_PRESENT_PATH &path, PULONG request)
{
    const ULONG source = path.VidPnSourceId;
    const D3DKMDT_GAMMA_RAMP &ramp = path.GammaRamp;
    // Keeps the index into ModeSet.sources in range; a path with another source is accepted with
    // nothing done.
    if (source >= QXGM_SOURCE_COUNT)
        return STATUS_SUCCESS;
    QxgmHardware &hw = adapter->Hw;
    const QxgmDisplayState &display = adapter->Display;
    const bool eightBit = display.ModeSet.sources[source].mode.bitsPerPixel == 8;
    if (ramp.Type == D3DDDI_GAMMARAMP_DEFAULT) {
        if (!(hw.DisplayCaps & kPgGammaCaps) || eightBit)
            return STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED;
        hw.ActivatedCaps |= kPgGammaCaps;
        QxgmLoadGammaSettings(adapter, source);
        QxgmProgramGamma(adapter, source);
        return STATUS_SUCCESS;
    }
    // Other ramp types report success and change nothing.
    if (ramp.Type != D3DDDI_GAMMARAMP_RGB256x3x16 && ramp.Type != D3DDDI_GAMMARAMP_DXGI_1)
        return STATUS_SUCCESS;
    const ULONG device = QxgmAcpiIdToDeviceBit(adapter, path.VidPnTargetId);
    if (!(hw.DisplayCaps & kPgGammaCaps) || eightBit || !(display.DisplayDevices & device))
        return STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED;
    // The size is checked per type because the ramp is read through typed pointers below; a short
    // buffer would be read past its end.
    const SIZE_T needed = ramp.Type == D3DDDI_GAMMARAMP_RGB256x3x16 ? sizeof(D3DDDI_GAMMA_RAMP_RGB256x3x16)
                                                                     : sizeof(D3DDDI_GAMMA_RAMP_DXGI_1);
    if (!ramp.Data.pRaw || ramp.DataSize < needed)
        return STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED;
    // Banks count from 1: a device on IgaDevices[1] gives 2, anything else 1, so bank - 1 indexes
    // kPgScaleOffset.
    const ULONG bank = (display.IgaDevices[1] & device) ? 2 : 1;
    ULONG *table = request + 5;
    ULONG depth = 2;
    if (ramp.Type == D3DDDI_GAMMARAMP_RGB256x3x16) {
        const D3DDDI_GAMMA_RAMP_RGB256x3x16 &rgb = *ramp.Data.pRgb256x3x16;
        const bool bytes = hw.AdapterFlags & 0x80;
        // Keeps the top 8 or 10 bits of each channel: a red of 0xFFFF becomes 0xFF0000 in the byte
        // layout and 0x3FF00000 in the ten-bit one. The depth below must match the layout chosen
        // here.
        for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++)
            table[i] = bytes ? static_cast<ULONG>(rgb.Red[i] >> 8) << 16 | (rgb.Green[i] >> 8) << 8 | rgb.Blue[i] >> 8
                             : static_cast<ULONG>(rgb.Red[i] >> 6) << 20 | (rgb.Green[i] >> 6) << 10 |
                                   rgb.Blue[i] >> 6;
        depth = bytes ? 2 : 4;
    }
    // The floating-point state is saved before anything is changed: a
    // failed save refuses with the hardware untouched.
    KFLOATING_SAVE save = {};
    const bool dxgi1 = ramp.Type == D3DDDI_GAMMARAMP_DXGI_1;
    // Kernel code must not use floating point without this save. No return may come between here
    // and the restore.
    if (dxgi1 && !NT_SUCCESS(KeSaveFloatingPointState(&save)))
        return STATUS_GRAPHICS_GAMMA_RAMP_NOT_SUPPORTED;
    // The first ramp on an adapter activates the capability and programs the source's gamma before
    // the new table is sent.
    if (!(hw.ActivatedCaps & kPgGammaCaps)) {
        hw.ActivatedCaps |= kPgGammaCaps;
        QxgmProgramGamma(adapter, source);
    }
    if (dxgi1) {
        const D3DDDI_GAMMA_RAMP_DXGI_1 &dxgi = *ramp.Data.pDxgi1;
        const ULONG *regs = kPgScaleOffset[bank - 1];
        QxgmWriteRegisterAt(adapter, regs[0], PgScaleOffset(dxgi.Scale.Red, dxgi.Offset.Red));
        QxgmWriteRegisterAt(adapter, regs[1], PgScaleOffset(dxgi.Scale.Green, dxgi.Offset.Green));
        QxgmWriteRegisterAt(adapter, regs[2], PgScaleOffset(dxgi.Scale.Blue, dxgi.Offset.Blue));
        // The 1,025 points span the whole input range: entry i takes the
        // point nearest i x 1024 / 255.
        constexpr ULONG kLast = QXGM_GAMMA_ENTRIES - 1;
        constexpr ULONG kCurveLast = sizeof dxgi.GammaCurve / sizeof dxgi.GammaCurve[0] - 1;
        for (ULONG i = 0; i < QXGM_GAMMA_ENTRIES; i++) {
            // Adding kLast / 2 rounds to nearest: i = 1 gives 1151 / 255 = 4, and i = 255 gives
            // 1024, the last point.
            const D3DDDI_DXGI_RGB &p = dxgi.GammaCurve[(i * kCurveLast + kLast / 2) / kLast];
            table[i] = QxgmFloatToByte(p.Red) << 16 | QxgmFloatToByte(p.Green) << 8 | QxgmFloatToByte(p.Blue);
        }
        KeRestoreFloatingPointState(&save);
    }
    // Word 1 keeps the zero from the caller's memset. The 256 table entries fill words 5 to 260,
    // clear of the depth in word 518.
    request[0] = 4;
    request[2] = 0xFFFFFFFF;
    request[3] = 0;
    request[4] = bank;
    request[518] = depth;
    QxgmHandleGammaRequest(adapter, source, request, QXGM_GAMMA_SET_REQUEST_SIZE, nullptr, 0);
    return STATUS_SUCCESS;
}

} // namespace

// Rebiases the exponent from 127 to 15 and drops the low 13 mantissa bits: 0.5 (0x3F000000)
// becomes 0x3800.
USHORT QxgmFloatToHalf(ULONG bits)
{
    const USHORT sign = static_cast<USHORT>((bits >> 16) & 0x8000);
    const ULONG exponent = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
    // Bit 0x200 keeps a NaN a NaN even when its payload sits wholly in the 13 dropped bits;
    // without it the result would read as infinity.
    if (exponent == 0xFF)
        return static_cast<USHORT>(sign | 0x7C00 | (mantissa ? 0x200 | (mantissa >> 13) : 0));
    // Finite values too large for a half clamp to 65504 (0x7BFF) instead of turning into infinity.
    if ((bits & 0x7FFFFFFF) > 0x477FE000) // above 65504
        return static_cast<USHORT>(sign | 0x7BFF);
    if (exponent >= 113) // 2^-14 and up
        return static_cast<USHORT>(sign | (exponent - 112) << 10 | mantissa >> 13);
    if (exponent < 90) // below 2^-37
        return sign;
    // Subnormal halves count in steps of 2^-24: 2^-15 has exponent 112, so the shift is 14 and the
    // result 0x200. Exponents from 90 can shift by up to 36, and a 32-bit shift of 32 or more is
    // undefined, hence the test.
    const ULONG shift = 126 - exponent;
    return static_cast<USHORT>(sign | (shift < 32 ? (mantissa | 0x800000) >> shift : 0));
}

ULONG QxgmFloatToByte(float value)
{
    // A NaN fails both comparisons: it gives 0.
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    // Truncates, so 0.5 gives 127; the checks above keep the product inside 0 to 255.
    return static_cast<ULONG>(value * 255.0f);
}

NTSTATUS APIENTRY DxgkDdiUpdateActiveVidPnPresentPath(const HANDLE hAdapter,
                                                      const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH *args)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    QxgmPostCode(adapter, kPgPostEnter);
    auto *request = static_cast<PULONG>(QxgmAllocatePool(0, QXGM_GAMMA_SET_REQUEST_SIZE, QXGM_POOL_TAG));
    if (!request) {
        QxgmPostCode(adapter, kPgPostLeave);
        return STATUS_NO_MEMORY;
    }
    std::memset(request, 0, QXGM_GAMMA_SET_REQUEST_SIZE);
    // PgApplyRamp has many early returns, so the buffer is freed here and not there.
    const NTSTATUS status = PgApplyRamp(adapter, args->VidPnPresentPathInfo, request);
    QxgmPostCode(adapter, kPgPostLeave);
    QxgmFreePool(request);
    return status;
}
