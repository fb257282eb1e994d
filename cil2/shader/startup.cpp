// The start-up stream of a hardware device: the 225-dword start-up block
// with its option-dependent words, the base registers of each shader stage
// (descriptor and constant windows patched with the stages' allocations)
// and the closing word.
#include "shader/startup.h"

#include "cm/cm.h"
#include "options/reg_options.h"
#include "profile/profile_db.h"
#include "shader/shader_private.h"

namespace
{

// The device's command words, by their index in its table.
enum : uint32_t {
    kCmdStage = 18, // 0x54002001 on chip 14, else 0x54002401
    kCmd1408 = 21,
    kCmd1804 = 22,
    kCmd1803 = 24,
    kCmd1808 = 25,
    kCmd1C04 = 26,
    kCmd1C03 = 28,
};

uint32_t Command(const __CilDevice *device, uint32_t index)
{
    return index < device->regDefaultCount ? device->regDefaults[index] : 0;
}

__SvcAllocation *SvcOf(const CilAllocRecord &record)
{
    return reinterpret_cast<__SvcAllocation *>(uintptr_t(record.handle));
}

bool IsD3D9(const __CilDevice *device)
{
    return device->clientCode == kCilClientD3D9 || device->clientCode == kCilClientD3D9Internal;
}
bool IsD3D10OrGL(const __CilDevice *device)
{
    return device->clientCode == kCilClientD3D10 || device->clientCode == kCilClientOpenGL;
}

uint32_t ProfileFlags(const __CilDevice *device, uint32_t word)
{
    return device->profile ? profRecordWord(device->profile, word) : 0;
}
uint32_t AppId(const __CilDevice *device)
{
    return device->profile ? device->profile->appId : 0;
}

// Four 2-bit fields of the execution-unit configuration, nibble k of the
// mask each.
uint32_t EuFields(uint32_t mask, bool enables)
{
    uint32_t value = 0;
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t nibble = mask >> 4 * k & 0xF;
        uint32_t field;
        if (enables)
            field = nibble == 0 ? 2 : nibble != 4 ? 1 : 0;
        else if (nibble == 0)
            field = k == 0 ? 0 : k == 1 ? 1 : 2;
        else
            field = nibble - 1;
        value |= (field & 3) << 2 * k;
    }
    return value;
}

uint32_t ScratchGranule(const __CilDevice *device)
{
    const uint32_t id = AppId(device);
    if ((ProfileFlags(device, 1) & 0x10) || (ProfileFlags(device, 2) & 0x4))
        return id == 69 ? 128 : id == 341 ? 2048 : 512;
    return id == 69 ? 128 : 512;
}

uint32_t SamplerControl(const __CilDevice *device)
{
    uint32_t v = 0x08140000 + (IsD3D10OrGL(device) ? 0 : 1);
    if (device->clientCode == kCilClientD3D10)
        v |= 1u << 9;
    v = (v & ~0xF8u) | (device->options.QxGDW_AF_Ratio_Count & 0x1F) << 3;
    const uint32_t flags = ProfileFlags(device, 1);
    if (flags & 0x1000) {
        // Bit 10 with bit 11, bits 14-15 with bits 16-17.
        const uint32_t b10 = v >> 10 & 1, b11 = v >> 11 & 1, low = v >> 14 & 3, high = v >> 16 & 3;
        v = (v & ~(0x3u << 10 | 0xFu << 14)) | b10 << 11 | b11 << 10 | low << 16 | high << 14;
    }
    if (flags & 0x2000)
        v = (v & ~(1u << 15 | 1u << 17)) | 0x14C00;
    return v;
}

void Reg(uint32_t *&at, uint32_t block, uint32_t reg, uint32_t value)
{
    *at++ = cilPacketHeader(block, reg, 1, false);
    *at++ = value;
}

} // namespace

void cilBuildStartupBlock(__CilDevice *device, uint32_t **cursor)
{
    engEmitSyncPoint(device, cursor);
    uint32_t *&at = *cursor;
    uint32_t *const start = at;
    const bool d3d9 = IsD3D9(device), other = IsD3D10OrGL(device);
    const bool chip14 = cilDeviceChipCode(device) == kCilChip14;
    const bool switching = device->options.QxGDW_DisableHWContextSwitch == 0;
    Reg(at, 0, 0x00, 0x3C | (device->clientCode == kCilClientD3D10 ? 1 : 0));
    Reg(at, 23, 0x04, 0);
    Reg(at, 3, 0xA0, 1u << 10 | 1u << 18 | (d3d9 ? 1u << 22 : 0) | (chip14 && d3d9 ? 1u << 30 : 0));
    Reg(at, 3, 0xA2, 0x7F000000);
    Reg(at, 3, 0xA5, switching ? 64 : 0);
    Reg(at, 3, 0xBC, 0x1FFF1FFF);
    Reg(at, 4, 0x02, 1);
    Reg(at, 4, 0x03, 1u << 15 | (other ? 0 : 1u << 28) | (switching ? 1u << 31 : 0));
    Reg(at, 4, 0x07, 0);
    Reg(at, 5, 0x00, 0x6 | (other ? 1u << 14 : 0) | (switching ? 1u << 5 : 0));
    *at++ = cilPacketHeader(6, 0x00, 2, false);
    *at++ = 0;
    *at++ = d3d9 ? 0xFFFF : 1;
    *at++ = cilPacketHeader(6, 0x02, 3, false);
    *at++ = 0x010002AA;
    *at++ = 0x403DF504;
    *at++ = 0x01F53C01;
    *at++ = Command(device, kCmd1408);
    *at++ = Command(device, kCmd1803);
    Reg(at, 6, 0x09, 0);
    Reg(at, 6, 0x06, 0x1FF3FEE7);
    *at++ = Command(device, kCmd1804);
    Reg(at, 7, 0x00, 0xC2000);
    *at++ = Command(device, kCmd1808);
    *at++ = Command(device, kCmd1C03);
    Reg(at, 7, 0x0E, 0);
    Reg(at, 7, 0x0F, 0x1FF7FEE3);
    *at++ = Command(device, kCmd1C04);
    Reg(at, 8, 0x00, d3d9 ? 1u << 20 : 0);
    Reg(at, 10, 0x44, 1u << 31);
    Reg(at, 10, 0x45, 0);
    Reg(at, 10, 0x53, 63u << 16);
    Reg(at, 10, 0x6C, 0x80000000);
    Reg(at, 10, 0x9F, 0xFFu << 16);
    Reg(at, 10, 0xB8, 0x80000000);
    *at++ = cilPacketHeader(10, 0xB9, 9, false);
    for (uint32_t i = 0; i < 9; i++)
        *at++ = 0xE4E4E4E4;
    const uint32_t eu = device->options.QxGDW_EuConfigMask;
    Reg(at, 10, 0xE0, EuFields(eu, false));
    Reg(at, 10, 0xE2, EuFields(eu, true));
    Reg(at, 10, 0xE7, ScratchGranule(device));
    Reg(at, 11, 0x00, 1u << 31);
    Reg(at, 10, 0xEE, 0x55000000);
    Reg(at, 10, 0xEF, 0x1FFF1110 | (device->options.QxGDW_DynamicEupPowerManagement ? 1u << 31 : 0));
    Reg(at, 13, 0x00, 1u << 31);
    Reg(at, 13, 0x0F, 63u << 16);
    Reg(at, 13, 0x28, 0x80000000);
    *at++ = cilPacketHeader(17, 0x00, 2, false);
    *at++ = 0x12410000;
    *at++ = SamplerControl(device);
    Reg(at, 17, 0x12, 0x18);
    Reg(at, 18, 0x20, other ? 1u << 2 : 0);
    // Block 19's table, or as many no-op words where the chip has none.
    if (PerChipFlags(device) & 8) {
        const uint32_t *table = cilBlock19Table(ProfileFlags(device, 1) & 0x20000 ? 0 : 1);
        *at++ = cilPacketHeader(19, 0x00, 128, false);
        for (uint32_t i = 0; i < 128; i++)
            *at++ = table[i];
    } else {
        for (uint32_t i = 0; i < 129; i++)
            *at++ = 0;
    }
    Reg(at, 22, 0x82, 0);
    if (chip14) {
        Reg(at, 29, 0x20, 1u << 10 | 1u << 13);
    } else {
        *at++ = 0;
        *at++ = 0;
    }
    (void)start;
    assert(uint32_t(at - start) == kCilStartupBlockDwords);
}

HRESULT cilEmitStageBaseRegs(__CilStageBinding *b, __CilDevice *device, uint32_t **cursor)
{
    uint32_t block, windows, enable, constants, constantsTail, id;
    switch (b->type) {
    case kCilStageVertex:
        block = 10, windows = 0x78, enable = 0x64, constants = 0x55, constantsTail = 0x90, id = 19;
        break;
    case kCilStageGeometry:
        block = 10, windows = 0xC4, enable = 0xB0, constants = 0xA1, constantsTail = 0xDC, id = 25;
        break;
    case kCilStagePixel:
        block = 13, windows = 0x2C, enable = 0x20, constants = 0x11, constantsTail = 0x44, id = 34;
        break;
    default:
        return E_INVALIDARG;
    }
    uint32_t *&at = *cursor;
    __CmDevice *head = device->cm;
    if (b->type == kCilStagePixel && cilDeviceChipCode(device) == kCilChip14)
        *at++ = Command(device, kCmdStage);
    // Eight descriptor windows of 256 bytes, each word patched.
    const CilAllocRecord &descriptors = b->allocations[kCilBindingDescriptors];
    uint32_t *packet = at;
    *at++ = cilPacketHeader(block, windows, 8, false);
    for (uint32_t k = 0; k < 8; k++) {
        if (descriptors.handle && head)
            AddAllocationListEntry(id, head, packet, SvcOf(descriptors), k, 0, 256 * k, 1 + k);
        *at++ = descriptors.gpuAddress + 256 * k;
    }
    *at++ = cilPacketHeader(block, enable, 1, true);
    *at++ = 255;
    *at++ = 0xFFFF;
    if (!IsD3D9(device))
        return S_OK;
    // The integer, boolean and last constant windows of the constant
    // allocation.
    const CilAllocRecord &table = b->allocations[kCilBindingConstants];
    packet = at;
    *at++ = cilPacketHeader(block, constants, 3, false);
    for (uint32_t k = 1; k <= 3; k++) {
        if (table.handle && head)
            AddAllocationListEntry(id + 3, head, packet, SvcOf(table), k, 0, b->constantOffsets[k], k);
        *at++ = table.gpuAddress + b->constantOffsets[k];
    }
    *at++ = cilPacketHeader(block, constantsTail, 2, false);
    *at++ = 0;
    *at++ = 0;
    const uint32_t writes[3][3] = {
        {enable, 0xFF0000, 0xFFFF0000}, {enable + 1, 15, 0xFFFF}, {enable + 1, 0xF0000, 0xFFFF0000}};
    for (const auto &w : writes) {
        *at++ = cilPacketHeader(block, w[0], 1, true);
        *at++ = w[1];
        *at++ = w[2];
    }
    return S_OK;
}

HRESULT cilEmitStartupState(__CilDevice *device, __CilStageBinding *vertex, __CilStageBinding *geometry,
                            __CilStageBinding *pixel, uint32_t **cursor)
{
    if (!cursor || !*cursor)
        return E_FAIL;
    cilBuildStartupBlock(device, cursor);
    for (__CilStageBinding *b : {vertex, geometry, pixel}) {
        const HRESULT status = b ? cilEmitStageBaseRegs(b, device, cursor) : E_INVALIDARG;
        if (FAILED(status))
            return status;
    }
    *(*cursor)++ = kCilStartupClose;
    return S_OK;
}
