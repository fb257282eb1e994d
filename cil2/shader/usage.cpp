// What a compiled shader tells the front end about its constants and
// samplers: the usage words that decide which constant registers are
// uploaded at draw time, the sampler fields of a pixel or vertex shader,
// and the allocations of the further constant banks.
//
// The compiler's constant table is read as groups of 16 registers with two
// 64-bit masks of four bits per register: the first marks the components a
// shader reads (its used mask), the second the components whose value the
// shader defines itself (its value mask). Behind the G groups of ordinary
// constants a Direct3D 9 table holds the three groups of the special lists:
// boolean, integer and immediate constants, in the order of the context's
// three register maps.
#include <cstring>

#include "cm/cm.h"
#include "compiler/core/const_table.h"
#include "mm/mm.h"
#include "shader/shader.h"
#include "shader/shader_private.h"
#include "upload/upload.h"

namespace
{

constexpr uint32_t kBankKind = 22;
constexpr uint32_t kBankRequestFlags = 2;
constexpr uint32_t kBankUsed = 0x1, kBankMapped = 0x4;
constexpr uint32_t kBankImmediate = 0x8; // how the compiler marks the immediate bank
constexpr uint32_t kModel4ImmediateBank = 15;

bool IsModel4(const ScContext *x)
{
    return (x->version >> 8 & 0xFF) >= 4;
}

// Ordinary constant groups in the context's table.
uint32_t OrdinaryGroups(const ScContext *x)
{
    uint32_t groups = (x->constantsUsed + 15u) / 16u;
    return groups > SC_CONST_SEARCH_GROUPS ? SC_CONST_SEARCH_GROUPS : groups;
}

uint32_t Nibble(const ULONG mask[2], uint32_t reg)
{
    return mask[(reg & 15) / 8] >> 4 * (reg & 7) & 0xF;
}

void SetBit(uint32_t *words, uint32_t bit)
{
    words[bit / 32] |= 1u << (bit % 32);
}

const ScConstGroup *Group(const ScContext *x, uint32_t g)
{
    return reinterpret_cast<const ScConstGroup *>(x->constTable) + g;
}

// One special list: its 16 registers, their group G + k in the table.
void SpecialList(const ScContext *x, uint32_t groups, uint32_t k, const LONG *list, uint32_t *usage)
{
    const uint32_t w = 18 + 14 * k;
    const ScConstGroup *special = Group(x, groups + k);
    for (uint32_t i = 0; i < 16; i++)
        if (Nibble(special->usedMask, i) && !Nibble(special->valueMask, i))
            usage[w + 1] |= 1u << i;
    for (uint32_t i = 0; i < 16; i++) {
        const LONG entry = list[i];
        if (entry < 0 || uint32_t(entry) >= groups * 16)
            continue;
        const uint32_t c = uint32_t(entry);
        const ScConstGroup *g = Group(x, c / 16);
        if (!Nibble(g->usedMask, c))
            continue;
        if (Nibble(g->valueMask, c)) {
            usage[w] |= 1u << i;
            usage[w + 12] |= 1u << (c / 16);
        } else {
            usage[w + 2] |= 1u << i;
            usage[w + 13] |= 1u << (c / 16);
            SetBit(usage + w + 4, c);
        }
    }
    usage[w + 1] &= ~usage[w + 2];
}

void SamplerFields(__CilShader *shader, const ScContext *x)
{
    std::memset(shader->samplerMap, 0xFF, sizeof shader->samplerMap);
    std::memset(shader->samplerUsers, 0, sizeof shader->samplerUsers);
    std::memset(shader->declaredSlots, 0, sizeof shader->declaredSlots);
    // The resource declarations in slot order; each slot takes the next
    // compact index. The compiler keeps no sampler entries flagged 0x4000,
    // so the last word stays clear.
    uint32_t next = 0, d = 0;
    for (uint32_t slot = 0; slot < 128; slot++) {
        if (!(x->encodeTables.resourceMask[slot / 32] >> (slot % 32) & 1))
            continue;
        SetBit(shader->declaredSlots, slot);
        if (shader->samplerMap[slot] == 0xFF && next < 16)
            shader->samplerMap[slot] = uint8_t(next++);
        if (shader->samplerMap[slot] != 0xFF && d < 16)
            shader->samplerUsers[shader->samplerMap[slot]] |= uint16_t(1u << d);
        d++;
    }
}

} // namespace

uint32_t cilRegUseMask(uint32_t reg, const ScContext *context)
{
    if (!context->constTable || reg >= OrdinaryGroups(context) * 16)
        return 0;
    return Group(context, reg / 16)->usedMask[(reg % 16) / 8] & 0xFu << 4 * (reg % 8);
}

uint32_t cilRegDefMask(uint32_t reg, const ScContext *context)
{
    if (!context->constTable || reg >= OrdinaryGroups(context) * 16)
        return 0;
    return Group(context, reg / 16)->valueMask[(reg % 16) / 8] & 0xFu << 4 * (reg % 8);
}

HRESULT cilComputeShaderRegUsage(__CilShader *shader)
{
    const ScContext *x = &reinterpret_cast<CilShaderBody *>(shader)->context;
    uint32_t *usage = shader->usage;
    std::memset(usage, 0, 64 * sizeof *usage); // word 64 is the front end's
    const uint32_t groups = OrdinaryGroups(x);
    if (x->constTable) {
        for (uint32_t g = 0; g < groups; g++) {
            const ScConstGroup *group = Group(x, g);
            if (IsModel4(x) && !group->usedMask[0] && !group->usedMask[1])
                continue;
            for (uint32_t r = 0; r < 16; r++) {
                const uint32_t reg = g * 16 + r;
                if (!Nibble(group->usedMask, r))
                    continue;
                if (Nibble(group->valueMask, r)) {
                    SetBit(usage, reg);
                    if (!IsModel4(x))
                        usage[16] |= 1u << g;
                }
            }
        }
    }
    if (IsModel4(x)) {
        for (uint32_t k = 0; k < 16; k++)
            if (usage[k / 2] >> 16 * (k % 2) & 0xFFFF)
                usage[16] |= 1u << k;
        for (uint32_t i = 0; x->constBanks && i < x->constBankCount && i < SC_CONST_BANKS_SM4; i++) {
            const ScConstBank &bank = x->constBanks[i];
            if (bank.flags & kBankUsed)
                usage[18] |= 1u << i;
            if ((bank.flags & kBankMapped) || bank.rangeCount)
                usage[19] |= 1u << i;
        }
    } else if (x->constTable) {
        const LONG *lists[3] = {x->boolConstMap, x->intConstMap, x->icbConstMap};
        for (uint32_t g = 0; g < groups; g++) {
            const ScConstGroup *group = Group(x, g);
            for (uint32_t r = 0; r < 16; r++) {
                const uint32_t reg = g * 16 + r;
                if (!Nibble(group->usedMask, r) || Nibble(group->valueMask, r))
                    continue;
                bool special = false;
                for (const LONG *list : lists)
                    for (uint32_t i = 0; i < 16; i++)
                        special = special || list[i] == LONG(reg);
                if (special)
                    continue;
                SetBit(usage + 8, reg);
                usage[17] |= 1u << g;
            }
        }
        for (uint32_t k = 0; k < 3; k++)
            SpecialList(x, groups, k, lists[k], usage);
        usage[60] = usage[16] | usage[30] | usage[44] | usage[58];
    }
    // A vertex program's texture reads name their slots as a pixel
    // program's do: the vertex stage uploads the descriptors of the slots
    // it declares.
    if (scShaderKind(x) == kCilStagePixel || scShaderKind(x) == kCilStageVertex)
        SamplerFields(shader, x);
    return S_OK;
}

HRESULT cilCreateConstBank(uint32_t index, ScContext *context, __CilDevice *device)
{
    __CilShader *shader = cilShaderOfContext(context);
    if (!shader || !context->constBanks || index >= context->constBankCount || index >= SC_CONST_BANKS_SM4)
        return E_OUTOFMEMORY;
    CilAllocRecord &record = shader->bankAllocations[index];
    if (record.handle)
        return S_OK;
    const uint32_t count = context->constBanks[index].count;
    if (count == 0)
        return S_OK; // nothing to hold
    __CilAllocRequest request = {};
    request.size = count * 16;
    request.flags = kBankRequestFlags;
    request.allocKind = kBankKind;
    request.target = &record;
    return FAILED(cilCreateAllocation(&request, device)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT cilCreateShaderConstBanks(ScContext *context, __CilDevice *device)
{
    if (!context->constBanks)
        return S_OK;
    if (!IsModel4(context)) {
        // Bank 0 is the stage's constant allocation; a bank that cannot be
        // made leaves its constants unplaced, not the shader.
        for (uint32_t i = 1; i < 4 && i < context->constBankCount; i++)
            if (context->constBanks[i].flags & kBankUsed)
                cilCreateConstBank(i, context, device);
        return S_OK;
    }
    // The immediate bank's values live in the compile's work record, which
    // is gone by now: the bank is made, and its values come with the
    // constant upload.
    if (kModel4ImmediateBank < context->constBankCount && (context->constBanks[kModel4ImmediateBank].flags & (kBankUsed | kBankImmediate)))
        cilCreateConstBank(kModel4ImmediateBank, context, device);
    return S_OK;
}

void cilDestroyConstBanks(__CilShader *shader, __CilDevice *device)
{
    for (CilAllocRecord &record : shader->bankAllocations)
        if (record.handle)
            cilDestroyAllocation(&record, device);
}

// The literal pages: each group with literal registers (usage word 16), its
// runs of literal registers (the group's half of words 0-7), from the
// group's values in the constant table. Without the caller's write position
// every GPU is the target and one reservation holds every run.
HRESULT cilEmitStreamState(__CilDevice *device, const __CilShader *owner, const CilUploadRequest *request,
                           uint32_t **cursor)
{
    if (!device || !device->cm || !owner || !request)
        return E_INVALIDARG;
    // The base compilation's table, which the usage words were taken from.
    const ScContext *x = &reinterpret_cast<const CilShaderBody *>(owner)->context;
    if (!x->constTable)
        return S_OK;
    const uint32_t groups = OrdinaryGroups(x);
    const uint32_t slots = owner->usage[16] & ((1u << groups) - 1);
    if (!slots)
        return S_OK;
    uint32_t chunkCount = 0;
    for (uint32_t g = 0; g < groups; g++)
        if (slots >> g & 1)
            chunkCount += uint32_t(__builtin_popcount(owner->usage[g / 2] >> 16 * (g % 2) & 0xFFFF));
    __CmDevice *head = device->cm;
    const uint32_t savedMask = head->targetMask;
    uint32_t *start = nullptr, *at = nullptr, **position = cursor;
    if (!cursor) {
        if (device->gpuCount > 1)
            head->targetMask = (1u << device->gpuCount) - 1;
        __CmSpaceRequest space = {};
        space.count = chunkCount * 50 + 128;
        space.writePointer = &start;
        if (FAILED(cmGetSpace(head, &space)) || !start) {
            head->targetMask = savedMask;
            return E_FAIL;
        }
        at = start;
        position = &at;
    }
    HRESULT status = S_OK;
    for (uint32_t g = 0; g < groups && SUCCEEDED(status); g++) {
        if (!(slots >> g & 1))
            continue;
        const uint32_t chunks = owner->usage[g / 2] >> 16 * (g % 2) & 0xFFFF;
        const ScConstGroup *group = Group(x, g);
        for (uint32_t i = 0; i < 16 && SUCCEEDED(status);) {
            if (!(chunks >> i & 1)) {
                i++;
                continue;
            }
            uint32_t run = 1;
            while (i + run < 16 && (chunks >> (i + run) & 1))
                run++;
            CilUploadRequest piece = *request;
            piece.destinationOffset = request->destinationOffset + 256 * g + 16 * i;
            piece.cpuSource = group->values + 4 * i;
            piece.size = 16 * run;
            status = cilUploadInline(device, position, &piece);
            i += run;
        }
    }
    if (!cursor) {
        cmCommit(head, 0, uint32_t(at - start));
        head->targetMask = savedMask;
    }
    return status;
}
