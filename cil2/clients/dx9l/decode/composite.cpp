// The video composite pass's choices: the pass kind from the request's
// flags and the two sides' layouts, the rectangles rounded to the chroma
// sampling, the ProcAmp constant table and the one triangle.
#include "decode/composite.h"

#include <cmath>
#include <cstring>

#include "cm/cm.h"
#include "hw/hw_device.h"
#include "mm/mm.h"

namespace
{

constexpr float kCompositePi = 3.14159265358979323846f;
constexpr uint32_t kVideoConstantBytes = 4096;
constexpr uint32_t kVideoConstantKind = 3, kVideoConstantFlags = 2;
constexpr uint32_t kSlotPacket = 0x250734B0, kSlotReferenceKind = 0x22;

__SvcAllocation *SvcOf(const CilAllocRecord *record)
{
    return reinterpret_cast<__SvcAllocation *>(static_cast<uintptr_t>(record->handle));
}

void ReleaseVideoConstants(__CilDevice *device)
{
    if (device->videoConstants.handle)
        cilDestroyAllocation(&device->videoConstants, device);
    std::memset(&device->videoConstants, 0, sizeof device->videoConstants);
}

HRESULT EnsureVideoConstants(__CilDevice *device)
{
    if (device->videoConstants.handle)
        return S_OK;
    __CilAllocRequest request = {};
    request.size = kVideoConstantBytes;
    request.flags = kVideoConstantFlags;
    request.allocKind = kVideoConstantKind;
    request.target = &device->videoConstants;
    const HRESULT hr = cilCreateAllocation(&request, device);
    if (FAILED(hr)) {
        std::memset(&device->videoConstants, 0, sizeof device->videoConstants);
        return hr;
    }
    device->releaseVideoState = ReleaseVideoConstants;
    return S_OK;
}

int32_t RoundDown(int32_t v, int32_t m)
{
    return v >= 0 ? v / m * m : -((-v + m - 1) / m * m);
}
int32_t RoundUp(int32_t v, int32_t m)
{
    return -RoundDown(-v, m);
}

} // namespace

CompositeChoice ChooseCompositeKind(uint16_t flagsA, uint16_t flagsB, const CompositeSide &source,
                                    const CompositeSide &destination)
{
    CompositeChoice c = {kCompositeCopy, false, false, false};
    const uint32_t s = source.formatFlags, d = destination.formatFlags;
    const bool sPlanar = s & kCompositePlanarYuv, dPlanar = d & kCompositePlanarYuv;
    const bool sPacked = s & kCompositePacked422, dPacked = d & kCompositePacked422;
    if (flagsB & 1) {
        c.kind = kCompositeKind2;
    } else if ((sPlanar && !dPlanar) || (sPacked && !dPacked)) {
        c.kind = kCompositeConvert;
        c.secondTable = flagsB & 0x10;
    } else if (((sPlanar && dPlanar) || (sPacked && dPacked)) &&
               (source.formatCode != destination.formatCode || ((s ^ d) & kCompositeColourStandard))) {
        c.kind = kCompositeConvert;
        c.formatChange = true;
    } else if (flagsB & 0x20) {
        c.kind = kCompositeProcAmp;
        c.procAmpFromRequest = true;
    } else if (flagsB & 0x02) {
        c.kind = kCompositeProcAmp;
    } else if (flagsA & 1) {
        c.kind = kCompositeTopField;
    } else if (flagsA & 2) {
        c.kind = kCompositeBottomField;
    } else if (dPacked && !sPacked) {
        c.kind = kCompositeNothing;
    }
    return c;
}

void RoundCompositeRect(int32_t rect[4], uint32_t formatFlags)
{
    if (formatFlags & kComposite420) {
        rect[0] = RoundDown(rect[0], 4);
        rect[2] = RoundUp(rect[2], 4);
        const int32_t low = rect[1] < rect[3] ? rect[1] : rect[3],
                      high = rect[1] < rect[3] ? rect[3] : rect[1];
        const bool ordered = rect[1] <= rect[3];
        rect[ordered ? 1 : 3] = RoundDown(low, 4);
        rect[ordered ? 3 : 1] = RoundUp(high, 4);
    } else if (formatFlags & kCompositePacked422) {
        rect[0] = RoundDown(rect[0], 2);
        rect[2] = RoundUp(rect[2], 2);
    }
}

void ProcAmpConstants(float brightness, float contrast, float hue, float saturation, float out[16])
{
    const float start[16] = {0.5f, 0.0625f, 0.5f, 1.0f};
    for (uint32_t i = 0; i < 16; i++)
        out[i] = start[i];
    const float h = hue * kCompositePi / 180.0f, c = contrast, s = saturation;
    const float cs = std::cos(h), sn = std::sin(h);
    out[4] = cs * c * s;
    out[6] = s * c * sn;
    out[7] = 0.5f;
    out[9] = c;
    out[11] = (brightness + 16.0f) / 256.0f;
    out[12] = -sn * s * c;
    out[14] = cs * c * s;
    out[15] = 0.5f;
}

void TintoraProcAmp(uint32_t option, float *brightness, float *contrast, float *hue, float *saturation)
{
    const float b0 = float(option & 0xFF), b1 = float((option >> 8) & 0xFF),
                b2 = float((option >> 16) & 0xFF), b3 = float(option >> 24);
    *hue = b0 * 180.0f / 128.0f - 180.0f;
    *saturation = b1 / 128.0f;
    *brightness = ((b2 - 68.0f) * 400.0f) / 120.0f - 200.0f;
    *contrast = b3 / 128.0f;
}

void CompositeTriangle(const int32_t destination[4], const int32_t source[4], uint32_t sourceWidth,
                       uint32_t sourceHeight, CompositeVertex out[3])
{
    const auto corner = [](const int32_t r[4], uint32_t k, float *x, float *y) {
        *x = float(k == 1 ? 2 * r[2] - r[0] : r[0]);
        *y = float(k == 2 ? 2 * r[3] - r[1] : r[1]);
    };
    for (uint32_t k = 0; k < 3; k++) {
        corner(destination, k, &out[k].x, &out[k].y);
        corner(source, k, &out[k].u, &out[k].v);
        out[k].u /= float(sourceWidth ? sourceWidth : 1);
        out[k].v /= float(sourceHeight ? sourceHeight : 1);
    }
}

HRESULT BindVideoConstantSlots(__CilDevice *device)
{
    if (!device || !device->cm)
        return E_INVALIDARG;
    HRESULT hr = EnsureVideoConstants(device);
    if (FAILED(hr))
        return hr;
    __CmDevice *head = device->cm;
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = 1 + kVideoConstantSlots;
    space.writePointer = &start;
    if (FAILED(cmGetSpace(head, &space)) || !start)
        return E_FAIL;
    // One write of the eight slot registers, each slot's address patched.
    start[0] = kSlotPacket;
    const CilAllocRecord *slots = &device->videoConstants;
    for (uint32_t k = 0; k < kVideoConstantSlots; k++) {
        AddAllocationListEntry(kSlotReferenceKind, head, start, SvcOf(slots), 0, 0,
                               kVideoConstantSlotBytes * k, 1 + k);
        start[1 + k] = slots->gpuAddress + kVideoConstantSlotBytes * k;
    }
    cmCommit(head, 0, 1 + kVideoConstantSlots);
    return cilFlushAllGpus(device);
}

HRESULT RunVideoCompositePass(__CilDevice *, VideoCompositeRequest *)
{
    QX_NOT_BUILT("RunVideoCompositePass");
    return E_NOTIMPL;
}
