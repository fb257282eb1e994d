// The handle check of the DDI entries, the listing of the objects the
// runtime is handed, the resource creation serial and the colour unpacking
// of the configuration display.
#include "ddi/handles.h"

#include <cstring>

namespace
{

constexpr Ddi10KindInfo kKinds[kObjectKindEnd] = {
    {0, 0},
    {kResource10Tag, offsetof(Resource10, tag)},
    {kCommandListTag, offsetof(CommandList10, tag)},
    {kRenderTargetView10Tag, offsetof(View10, tag)},
    {kDepthStencilView10Tag, offsetof(View10, tag)},
    {kShaderResourceView10Tag, offsetof(View10, tag)},
    {kUnorderedAccessView10Tag, offsetof(View10, tag)},
    {kShader10Tag, offsetof(Shader10, tag)},
    {kBlendState10Tag, offsetof(BlendState10, tag)},
    {kDepthStencilState10Tag, offsetof(DepthStencilState10, tag)},
    {kRasterizerState10Tag, offsetof(RasterizerState10, tag)},
    {kElementLayout10Tag, offsetof(ElementLayout10, tag)},
    {kSampler10Tag, offsetof(Sampler10, tag)},
};

uint32_t gResourceSerial;

uint32_t *TagWord(void *handle, const Ddi10KindInfo &info)
{
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(handle) + info.tagOffset);
}

} // namespace

Ddi10KindInfo d3d10KindInfo(uint32_t kind)
{
    return kind > 0 && kind < kObjectKindEnd ? kKinds[kind] : Ddi10KindInfo{0, 0};
}

uint32_t d3d10TakeResourceSerial()
{
    return gResourceSerial++;
}

void UnpackColorToFloat4(uint32_t packed, float out[4])
{
    out[0] = float((packed >> 16) & 0xFF) / 255.0f;
    out[1] = float((packed >> 8) & 0xFF) / 255.0f;
    out[2] = float(packed & 0xFF) / 255.0f;
    out[3] = float(packed >> 24) / 255.0f;
}

void *d3d10FindObject(const Device10 *device, const void *handle, uint32_t kind)
{
    const Ddi10KindInfo info = d3d10KindInfo(kind);
    if (!handle || !info.tag || !drvSetHas(&device->objects, handle, kind))
        return nullptr;
    void *object = const_cast<void *>(handle);
    uint32_t tag;
    std::memcpy(&tag, TagWord(object, info), sizeof tag);
    return tag == info.tag ? object : nullptr;
}

bool d3d10AcceptObject(Device10 *device, const void *handle, uint32_t kind)
{
    if (d3d10FindObject(device, handle, kind))
        return true;
    ReportDeviceError(device, E_INVALIDARG);
    return false;
}

bool d3d10AcceptBinding(Device10 *device, const void *handle, uint32_t kind)
{
    return !handle || d3d10AcceptObject(device, handle, kind);
}

bool d3d10AcceptCreation(Device10 *device, const void *handle)
{
    if (handle)
        return true;
    ReportDeviceError(device, E_INVALIDARG);
    return false;
}

bool d3d10ListObject(Device10 *device, void *handle, uint32_t kind)
{
    const Ddi10KindInfo info = d3d10KindInfo(kind);
    if (!handle || !info.tag || !drvSetInsert(&device->objects, handle, kind))
        return false;
    std::memcpy(TagWord(handle, info), &info.tag, sizeof info.tag);
    return true;
}

void d3d10UnlistObject(Device10 *device, void *handle, uint32_t kind)
{
    if (!d3d10FindObject(device, handle, kind))
        return;
    const uint32_t zero = 0;
    std::memcpy(TagWord(handle, d3d10KindInfo(kind)), &zero, sizeof zero);
    drvSetRemove(&device->objects, handle);
}
