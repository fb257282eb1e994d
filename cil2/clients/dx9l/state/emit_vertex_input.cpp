// Vertex input: where each stream's buffer lies and its stride, the index
// buffer, the streams' start offsets, and the vertex-fetch program that
// tells the fetch unit, per vertex-shader input, which stream, offset and
// format to read. Every register here is in block 23.
//
// A slot counts as bound when it holds a resource outside system memory
// with an allocation; an unbound slot gets empty references and no address.
// Range words are computed in 32 bits from the allocation's own size, so a
// stream never reaches past its allocation.
#include "state/emit_support.h"
#include "state/pending_services.h"

namespace
{

constexpr uint32_t kBlock = 23;
constexpr uint32_t kStreamKind = 14, kStreamEndKind = 15, kIndexKind = 16, kIndexEndKind = 17;
constexpr uint32_t kUnmatchedStream = 31;

// Vertex format codes by declaration type; types above 17 are not used.
constexpr uint8_t kFormatCodes[18] = {41, 16, 6, 2, 80, 110, 109, 108, 28, 37, 13, 35, 11, 111, 105, 34, 10, 0};

uint32_t FormatCode(uint32_t type)
{
    return type < sizeof kFormatCodes ? kFormatCodes[type] : 0;
}

// The allocation of a bound buffer, or null.
const CilAllocRecord *BoundBuffer(const HwResource *buffer)
{
    if (!buffer || buffer->record.placement == kPlacementSystem)
        return nullptr;
    return FirstAllocation(buffer);
}

// Base and last byte of one range, with the two references that patch them.
void EmitRange(HardwareDevice *hw, const CilAllocRecord &a, uint32_t kind, uint32_t endKind, uint32_t index,
               uint32_t baseRegister, uint32_t endRegister)
{
    uint32_t *packet = hw->cmdCursor;
    EmitResourceReference(kind, Svc(a), Cm(hw), 0, packet, endKind, index, 0, 1, a.size, 3);
    WriteRegister(hw, kBlock, baseRegister, a.gpuAddress);
    WriteRegister(hw, kBlock, endRegister, a.gpuAddress + a.size - 1);
}

} // namespace

void EmitStreamBuffers(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    for (uint32_t stream = 0; stream < kStreams; stream++) {
        if (!(bits >> stream & 1))
            continue;
        HwResource *buffer = s->streams[stream].buffer;
        const CilAllocRecord *a = BoundBuffer(buffer);
        if (!a) {
            EmptyReference(hw, kStreamKind, hw->cmdCursor, stream);
            EmptyReference(hw, kStreamEndKind, hw->cmdCursor, stream);
            continue;
        }
        EmitRange(hw, *a, kStreamKind, kStreamEndKind, stream, 48 + stream, 88 + stream);
        // Two streams share a stride register; bit 15 of each half enables it.
        const uint32_t half = (s->streams[stream].stride & 0xFFF) | 0x8000;
        const uint32_t shift = (stream & 1) * 16;
        WriteMasked(hw, kBlock, 80 + stream / 2, half << shift, 0xFFFFu << shift);
        if (Chip14(hw))
            resReferenceAllocation(hw->cil, &buffer->record, 0, 0, &hw->cmdCursor);
    }
}

void EmitIndexBuffer(HardwareDevice *hw, uint32_t)
{
    const DeviceStateBlock *s = hw->shadow;
    HwResource *buffer = s->indices.buffer;
    const CilAllocRecord *a = BoundBuffer(buffer);
    if (!a) {
        // An empty range; the index size stays as it was.
        EmptyReference(hw, kIndexKind, hw->cmdCursor, 0);
        EmptyReference(hw, kIndexEndKind, hw->cmdCursor, 0);
        WriteRegister(hw, kBlock, 3, 4096);
        WriteRegister(hw, kBlock, 104, 0);
        return;
    }
    EmitRange(hw, *a, kIndexKind, kIndexEndKind, 0, 3, 104);
    WriteRegister(hw, kBlock, 0, s->indices.stride);
    if (Chip14(hw))
        resReferenceAllocation(hw->cil, &buffer->record, 0, 0, &hw->cmdCursor);
}

void EmitStreamOffsets(HardwareDevice *hw, uint32_t bits)
{
    const DeviceStateBlock *s = hw->shadow;
    for (uint32_t stream = 0; stream < kStreams; stream++) {
        if (!(bits >> stream & 1))
            continue;
        uint32_t offset = s->streams[stream].offset;
        if (stream == 0 && s->draw.offsetMode)
            offset += s->draw.offsetStart;
        WriteRegister(hw, kBlock, stream < 16 ? 64 + stream : 184 + stream - 16, offset);
    }
}

void EmitElementFetch(bool instanced, uint32_t stream, HardwareDevice *hw, uint32_t input, uint32_t type)
{
    const uint32_t word = FormatCode(type) | (instanced ? 0x100 : 0) | (stream >> 4 & 1) << 10 | 0x800 |
                          (stream & 0xF) << 12;
    const uint32_t reg = input < 16 ? 8 + input / 2 : 128 + (input - 16) / 2;
    const uint32_t shift = (input & 1) * 16;
    WriteMasked(hw, kBlock, reg, word << shift, 0xFFFFu << shift);
}

namespace
{

// How many components a widening step over an element of this type adds,
// and whether it may follow the fetch type so far; 0: it may not.
uint32_t WideningStep(uint32_t fetchType, uint32_t elementType)
{
    const bool floats = fetchType <= kDeclFloat3;
    if (floats && elementType <= kDeclFloat3)
        return elementType + 1;
    if (fetchType == kDeclShort2 && elementType == kDeclShort2)
        return 1;
    return 0;
}

bool SameUsage(const HwInputComponent &a, const HwInputComponent &b)
{
    return a.usage == b.usage && a.usageIndex == b.usageIndex;
}

// The first element of the declaration with the component's usage, or -1.
int32_t FindElement(const HwVertexDecl *decl, const HwInputComponent &component)
{
    for (uint32_t e = 0; e < decl->elementCount; e++)
        if (decl->elements[e].usage == component.usage && decl->elements[e].usageIndex == component.usageIndex)
            return int32_t(e);
    return -1;
}

// Past component c and every following one that continues it with its usage.
uint32_t SkipContinued(const HwInputComponent *components, uint32_t c)
{
    const uint32_t first = c++;
    while (c < 4 && components[c].continued && SameUsage(components[c], components[first]))
        c++;
    return c;
}

struct FetchInput {
    uint32_t stream, offset, type;
    bool matched;
};

// Reads input i's components from c on into one fetch; advances c.
FetchInput FetchOneElement(const HardwareDevice *hw, const HwVertexDecl *decl, const HwInputComponent *comp,
                           uint32_t *c)
{
    const int32_t found = FindElement(decl, comp[*c]);
    if (found < 0) {
        *c = hw->interfaceVersion < 9 ? 4 : SkipContinued(comp, *c);
        const HwVertexElement &first = decl->elements[0];
        return {first.stream, 0, first.type, false};
    }
    uint32_t e = uint32_t(found);
    uint32_t type = decl->elements[e].type;
    if (hw->interfaceVersion < 9) {
        *c = 4;
    } else {
        *c = SkipContinued(comp, *c);
        // Continued components of another usage: the next elements widen the fetch.
        while (*c < 4 && comp[*c].continued) {
            const uint32_t step = e + 1 < decl->elementCount ? WideningStep(type, decl->elements[e + 1].type) : 0;
            if (step == 0 || *c + step > 4) {
                // The element is fetched alone; the continued components are passed.
                while (*c < 4 && comp[*c].continued)
                    ++*c;
                break;
            }
            e++;
            type += step;
            *c += step;
        }
    }
    const HwVertexElement &element = decl->elements[e];
    return {element.stream, element.offset, type, true};
}

} // namespace

HRESULT BuildVertexFetchProgram(HardwareDevice *hw, int32_t index)
{
    HwFetchEntry *entry = static_cast<HwFetchEntry *>(hashItem(hw->fetchCache, index));
    const DeviceStateBlock *s = hw->shadow;
    const HwShaderProgram *program = s->vertexShader;
    const HwVertexDecl *decl = s->declaration;
    const bool instancing = hw->st.drawKind == 1;
    uint32_t *start = hw->cmdCursor;
    uint32_t fetched = 0; // inputs 0-15 whose fetch word this program writes
    entry->inputStreams = 0;
    if (program && decl && decl->elementCount && decl->elements) {
        for (uint32_t i = 0; i < 32; i++) {
            if (!(program->inputMask >> i & 1))
                continue;
            const HwInputComponent *comp = program->inputComponents[i];
            for (uint32_t c = 0; c < 4;) {
                if (!comp[c].used) {
                    c++;
                    continue;
                }
                const FetchInput in = FetchOneElement(hw, decl, comp, &c);
                const uint32_t stream = in.matched ? in.stream : kUnmatchedStream;
                const bool instanced = in.matched && in.stream < 32 && (hw->st.instancedStreams >> in.stream & 1) &&
                                       instancing;
                EmitElementFetch(instanced, stream, hw, i, in.type);
                WriteRegister(hw, kBlock, 16 + i, in.offset);
                WriteRegister(hw, kBlock, 32 + i, 1);
                if (i < 16) {
                    entry->inputStreams = (entry->inputStreams & ~(uint64_t(0xF) << (4 * i))) |
                                          uint64_t(in.stream & 0xF) << (4 * i);
                    fetched |= 1u << i;
                }
            }
        }
    }
    // The fetch words of the inputs this program does not read are cleared,
    // so the inputs of an earlier, larger program are not fetched with it.
    for (uint32_t reg = 0; reg < 8; reg++) {
        const uint32_t mask = (fetched >> (2 * reg) & 1 ? 0 : 0xFFFFu) | (fetched >> (2 * reg + 1) & 1 ? 0 : 0xFFFF0000u);
        if (mask)
            WriteMasked(hw, kBlock, 8 + reg, 0, mask);
    }

    const uint32_t dwords = uint32_t(hw->cmdCursor - start);
    osFreeMem(entry->program);
    entry->program = nullptr;
    entry->dwords = 0;
    void *copy = nullptr;
    if (osAllocMem(dwords * 4, kTagLongLived, &copy) != kOsOk)
        return E_OUTOFMEMORY;
    std::memcpy(copy, start, dwords * 4);
    entry->program = static_cast<uint32_t *>(copy);
    entry->dwords = dwords;
    return S_OK;
}
