// The stage-linkage block: the 940-byte block of register packets that
// routes the vertex side's outputs to the pixel shader's inputs. Its
// template is written once per device; the builder fills a copy per
// distinct linkage key; a draw whose block differs from the one emitted
// last writes only the packets that changed.
//
// The builder's contract with the engine: linkage position k is fed by the
// vertex output register of byte k of the routing map; component c of it
// takes the source component (or the constant) its control word selects and
// lands in the pixel input component its routing field names (bits 0-3,
// counted from 16 when the word has bit 30); every pixel input is fed by the
// output with its usage and index, or reads its kind's default. A position
// whose components all read 1.0 with bit 1 set arrives as the pixel's 1/w:
// that is how the divisor inputs of the pixel shader are fed. The clip and
// cull distances of the vertex side take the first positions, the special
// outputs (point size, the index output) positions after the inputs.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "compiler/core/decl.h"
#include "shader/shader.h"
#include "shader/shader_private.h"

namespace
{

// The template's packets in order: header and initial words.
struct TemplatePacket {
    uint32_t header;
    uint32_t values; // value dwords (masked: pairs)
    uint32_t mask;   // masked packets: the mask of every pair
};
constexpr TemplatePacket kTemplate[] = {
    {0x25072928, 8, 0},          {0x25002921, 2, 0x3F00000},  {0x25072A58, 8, 0},
    {0x25002A54, 1, 0},          {0x25002A51, 2, 0x3F00000},  {0x251F2C38, 32, 0},
    {0x251F2CB8, 32, 0},         {0x25002D38, 1, 0},          {0x25002D3D, 2, 0xFC},
    {0x25000E81, 2, 0x23FBFF},   {0x25000E85, 2, 0x60000000}, {0x25000E98, 1, 0},
    {0x25030EB0, 4, 0},          {0x25001020, 1, 0},          {0x25001004, 1, 0},
    {0x25001009, 2, 0xFFFFFFFE}, {0x25011028, 2, 0},          {0x2500100D, 2, 0x5FE7FFF},
    {0x25001001, 2, 0x3FE01FFE}, {0x25002001, 2, 0x1402FFF},  {0x251F2004, 32, 0},
    {0x25002401, 2, 0x58FFFFF},  {0x250F2404, 16, 0},         {0x25004449, 2, 0x1FFFE},
    {0x250F4409, 32, 0xFFFF3FFF}, {0x250F4750, 16, 0},
};
constexpr uint32_t TemplateDwords()
{
    uint32_t n = 0;
    for (const TemplatePacket &p : kTemplate)
        n += 1 + p.values;
    return n;
}
static_assert(TemplateDwords() == kCilLinkageDwords, "the template fills the block");
// The first value dword of the template's packet with a header.
constexpr uint32_t FirstValue(uint32_t header)
{
    uint32_t n = 0;
    for (const TemplatePacket &p : kTemplate) {
        if (p.header == header)
            return n + 1;
        n += 1 + p.values;
    }
    return 0;
}
// The per-resource texture words: coordinate words (9.01), the sampling
// pairs (17.02) and the coordinate source codes (17.D4).
constexpr uint32_t kCoordinateWords = FirstValue(0x250F2404);
constexpr uint32_t kSamplingPairs = FirstValue(0x250F4409);
constexpr uint32_t kCoordinateSources = FirstValue(0x250F4750);
constexpr uint32_t kTextureDeclarations = 16;
static_assert(kCoordinateWords == 166 && kSamplingPairs == 186 && kCoordinateSources == 219);

// Value dwords of the packets the builder fills.
constexpr uint32_t kRoutedCount = kLinkOutputCount;  // 10.48 bits 20-25
constexpr uint32_t kPositionCountsA = 98;            // 3.A0 value
constexpr uint32_t kPositionCountsB = 124;           // 4.00 value
constexpr uint32_t kPositionMaskA = 104;             // 3.A6
constexpr uint32_t kPositionMaskC = 113;             // 4.01
constexpr uint32_t kClipWord = 101;                  // 3.A1 value
constexpr uint32_t kSpecialOutputWord = 121;         // 4.03 value
constexpr uint32_t kTextureCountShift = 12;
constexpr uint32_t kTextureExtra = 24, kTextureExtraChip16 = 48; // 17.12
constexpr uint32_t kPatchFetches = 0x20000 | 0x80000;            // pixel variant patch flags
constexpr uint32_t kLinkGeometryRuns = 13;     // 10.96, 8 words
constexpr uint32_t kGeometryRegisterWord = 22; // 10.95
constexpr uint32_t kGeometryCountWord = 24;    // 10.94 value
constexpr uint32_t kGeometryRoundedWord = 95;  // 11.4F value

// The usages of the vertex side's special outputs and of the pixel
// shader's divisor inputs (1/w at the centre, the centroid, per sample).
constexpr uint32_t kUsagePointSize = 4, kUsageIndexA = 22, kUsageIndexB = 23;
constexpr uint32_t kUsageDivisor = 32;
// The factor input of a pixel variant's colour fade: linked as the others.
constexpr uint32_t kUsageColourFactor = 37;
constexpr uint32_t kControlPerspective = 0x2;
// The pixel special input (the primitive ID, which the engine makes);
// model-4 generic values, and constant-interpolated ones, which take the
// first vertex's value.
constexpr uint32_t kUsagePrimitiveId = 26;
constexpr uint32_t kUsageGeneric = 27, kUsageConstant = 28;
constexpr uint32_t kControlConstant = 0x1;

// Usages above it (and the position) are the special inputs.
constexpr uint32_t kLastOrdinaryUsage = 13;
// Key flag bits the builder reads (word 7).
constexpr uint32_t kKeyTwoSided = 0x4;
constexpr uint32_t kKeyPointSprites = 0x20, kKeyPoints = 0x40;
constexpr uint32_t kGeometryPoints = 1; // the geometry shader's primitive byte
constexpr uint32_t kProfileOpaqueColour = 137;
// Control-word bits of the positions past the linked ones.
constexpr uint32_t kControlUnlinked = 1u << 16 | 1u;

// Default kinds and their constant selectors: 1 (0, 0, 0, 1), 2 (1, 1, 1,
// 1), 3 (0, 0, 0, 0).
enum : uint32_t { kKindTexture = 1, kKindColour = 2, kKindOther = 3 };
constexpr uint32_t kSelectZero = 4, kSelectOne = 5;

uint32_t PacketDwords(uint32_t header)
{
    if (header == 0)
        return 2;
    const uint32_t count = (header >> 16 & 0xFF) + 1;
    return count * (1u << (header & 3)) + 1;
}

const ScOutputDeclBlock *OutputsOf(__CilShaderVariant *v)
{
    return scOutputOutputBlock(&v->output, scShaderKind(v->context));
}
const ScInputDeclBlock *InputsOf(__CilShaderVariant *v)
{
    return scOutputInputBlock(&v->output, scShaderKind(v->context));
}

__CilShaderVariant *VariantOf(__CilShader *shader)
{
    return shader ? cilCurrentVariant(&reinterpret_cast<CilShaderBody *>(shader)->context) : nullptr;
}

uint32_t UsageIndex(const ScIoComponent &c)
{
    return c.flags >> SC_IOC_USAGE_INDEX_SHIFT & 0x3F;
}

// The register word (register x 4 + component) that component c of an
// output slot is written in, or -1. Geometry outputs are whole registers:
// component 0's number names the register, every present component its lane.
int32_t SourceWord(const ScIoSlot &slot, uint32_t c, bool whole)
{
    if (!whole)
        return cilComponentUsed(slot.c[c]) ? slot.c[c].hwNumber : -1;
    if (!(slot.c[c].flags & SC_IOC_PRESENT) || slot.c[0].hwNumber < 0 || slot.c[0].hwNumber >= 64)
        return -1;
    return 4 * slot.c[0].hwNumber + int32_t(c);
}

// The kind of the components of a found output that it does not write.
uint32_t ComponentKind(const ScIoSlot *source, bool whole)
{
    uint32_t usage = SC_USAGE_NONE;
    for (uint32_t c = 0; c < 4; c++)
        if (SourceWord(*source, c, whole) >= 0) {
            usage = source->c[c].usage;
            break;
        }
    return usage == SC_USAGE_TEXCOORD ? kKindTexture : usage == SC_USAGE_COLOR ? kKindOther : kKindColour;
}

struct Linker {
    uint32_t *block;
    const ScOutputDeclBlock *outputs;
    bool whole; // the vertex side is a geometry shader
    uint32_t positions = 0;
    int32_t positionOf[SC_OUTPUT_SLOTS] = {}; // the first position each output slot feeds, or -1

    // One linked position: routing, control word and, unless it is the
    // other face's colour, the routing fields of the input's components;
    // 'extra' bits join the control word. The position, or -1 when all 32
    // are taken.
    int32_t Link(const ScIoSlot &input, int32_t outputSlot, uint32_t kind, bool fields = true, uint32_t extra = 0)
    {
        if (positions >= 32)
            return -1;
        const uint32_t k = positions++;
        const ScIoSlot *source =
            outputSlot >= 0 && uint32_t(outputSlot) < SC_OUTPUT_SLOTS ? outputs->slots[outputSlot] : nullptr;
        uint32_t control = 0;
        uint32_t reg = 0;
        bool regKnown = false;
        static const uint32_t kDefaults[4][4] = {{0, 0, 0, 0},
                                                 {kSelectZero, kSelectZero, kSelectZero, kSelectOne},
                                                 {kSelectOne, kSelectOne, kSelectOne, kSelectOne},
                                                 {kSelectZero, kSelectZero, kSelectZero, kSelectZero}};
        for (uint32_t c = 0; c < 4; c++) {
            uint32_t select = kDefaults[kind][c];
            const int32_t written = source ? SourceWord(*source, c, whole) : -1;
            // A component the found output does not write reads its
            // usage's default: texture coordinates (0, 0, 0, 1), colours
            // 0, the others 1.
            if (source && written < 0)
                select = kDefaults[ComponentKind(source, whole)][c];
            if (written >= 0) {
                const uint32_t word = uint32_t(written);
                if (!regKnown) {
                    reg = word / 4;
                    regKnown = true;
                }
                // A component in another register than the position's reads
                // the default: one register feeds one position.
                if (word / 4 == reg)
                    select = word & 3;
            }
            control |= select << (2 + 3 * c);
        }
        // The interpolation flags are the input's first component's.
        uint16_t flags = 0;
        for (uint32_t c = 0; c < 4 && !flags; c++)
            flags = cilComponentUsed(input.c[c]) ? input.c[c].flags : 0;
        control |= (flags & SC_IOC_PERSPECTIVE ? 1u : 0) << 1 | (flags & SC_IOC_CENTROID ? 1u : 0) << 14 |
                   (flags & SC_IOC_PER_SAMPLE ? 1u : 0) << 17 | extra;
        block[kLinkControlWords + k] = control;
        if (source && positionOf[outputSlot] < 0)
            positionOf[outputSlot] = int32_t(k);
        uint32_t &map = block[kLinkOutputMap + k / 4];
        map = (map & ~(0xFFu << 8 * (k % 4))) | (reg & 0xFF) << 8 * (k % 4);
        // Each pixel input component receives the position's component.
        for (uint32_t c = 0; c < 4 && fields; c++) {
            if (!cilComponentUsed(input.c[c]))
                continue;
            const uint32_t target = uint32_t(input.c[c].hwNumber);
            cilPackSlotField(0, block, k, c, target & 15);
            if (target >= 16)
                block[kLinkPixelRouting + k] |= 1u << 30;
        }
        block[kPositionMaskA] |= 1u << k;
        block[kPositionMaskC] |= 1u << k;
        return int32_t(k);
    }
};

// The vertex side's output slot and component of a special usage, from the
// compiler's place word (bit 0 present, byte 1 the slot), or false.
// A geometry shader's outputs copy the vertex shader's: its point size is
// the one its output block names.
bool SpecialOutput(const ScContext *x, const ScOutputDeclBlock *outputs, bool whole, uint32_t usage,
                   uint32_t *slot, uint32_t *component)
{
    uint32_t s = x->encodeTables.outputPlaces[usage] >> 8 & 0xFF;
    bool placed = x->encodeTables.outputPlaces[usage] & 1;
    if (whole) {
        s = outputs->pointSizeSlot;
        placed = usage == kUsagePointSize && outputs->pointSizePresent;
    }
    if (!placed || s >= SC_OUTPUT_SLOTS || !(outputs->mask >> s & 1) || !outputs->slots[s])
        return false;
    for (uint32_t c = 0; c < 4; c++)
        if (SourceWord(*outputs->slots[s], c, whole) >= 0 && outputs->slots[s]->c[c].usage == usage) {
            *slot = s;
            *component = c;
            return true;
        }
    return false;
}

// The default kind of an unfed input of a usage. An unfed colour reads
// (0, 0, 0, 1) for a pixel shader of models 1.2-2.0 behind a vertex shader
// above model 1.0 when the key asks for it (flag bit 1 without bit 0),
// except under the application profile that always takes (1, 1, 1, 1).
uint32_t DefaultKind(uint32_t usage, uint32_t flags, const ScContext *vertex, const ScContext *pixel,
                     const __CilDevice *device)
{
    if (usage != SC_USAGE_COLOR)
        return usage == SC_USAGE_TEXCOORD ? kKindTexture : kKindOther;
    const bool profile = device && device->profile && device->profile->appId == kProfileOpaqueColour;
    const bool textureLike = !(flags & 1) && (flags & 2) && vertex && vertex->version > 0xFFFE0100u &&
                             pixel->version >= 0xFFFF0102u && pixel->version <= 0xFFFF0201u;
    return textureLike && !profile ? kKindTexture : kKindColour;
}

// Model-4 linkage matches values numbered by their register (generic
// values, constant-interpolated ones, clip and cull distances) by that
// index alone, whatever the usages on the two sides.
bool NumberedByRegister(uint32_t usage)
{
    return usage == kUsageGeneric || usage == kUsageConstant || usage == kCilUsageClip ||
           usage == kCilUsageCull;
}

int32_t FindOutputByRegister(const ScOutputDeclBlock *outputs, uint32_t index)
{
    for (uint32_t s = 0; outputs && s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (outputs->mask >> s & 1) ? outputs->slots[s] : nullptr;
        for (uint32_t c = 0; slot && c < 4; c++)
            if ((slot->c[c].flags & SC_IOC_PRESENT) && NumberedByRegister(slot->c[c].usage) &&
                UsageIndex(slot->c[c]) == index)
                return int32_t(s);
    }
    return -1;
}

uint32_t ShaderModel(const ScContext *x)
{
    return x ? x->version >> 8 & 0xFF : 0;
}

int32_t FindOutput(const ScOutputDeclBlock *outputs, uint32_t usage, uint32_t index)
{
    ULONG slot = 0, component = 0;
    if (!outputs || !scFindDeclByUsage(outputs, &slot, &component, usage, index))
        return -1;
    return int32_t(slot);
}

// The sample type field of a declaration's sampling word, by its type word.
uint32_t SampleTypeCode(uint32_t typeWord)
{
    switch (typeWord) {
    case 0x80131F10: // biased
        return 1;
    case 0x80131F20: // explicit level
        return 3;
    case 0x80131F50: // compared
        return 2;
    default: // plain and load
        return 0;
    }
}

// The texture words of the pixel shader's resource declarations (its
// declared resource slots in slot order) whose coordinates the compile
// takes straight from an input that a linked position feeds: the source
// component of each coordinate and of the projection divisor (shared with
// the previous declaration when equal; not on chip 14, whose coordinate
// words are no-ops), which coordinates read their default, and the
// sampling word (offsets, type, sampler, slot, projection). Below pixel
// shader 1.4 the variant's key says which stages project (word 4) and by
// which component (word 3, 4 bits per stage: component + 1; 0 leaves the
// sample's own w).
void LinkTextureDeclarations(uint32_t *block, const __CilShaderVariant *variant,
                             const ScInputDeclBlock *inputs, uint32_t positions, bool chip14, bool sprites)
{
    const ScContext *pixel = variant->context;
    const bool keyProjects = pixel->version < 0xFFFF0104u;
    uint32_t projectedStages = 0, divisors = 0;
    std::memcpy(&divisors, variant->key + 12, 4);
    std::memcpy(&projectedStages, variant->key + 16, 4);
    uint32_t declaration = 0, words = 0;
    uint32_t previous = 0, previousPosition = ~0u;
    for (uint32_t r = 0; r < 128 && declaration < kTextureDeclarations; r++) {
        if (!(pixel->encodeTables.resourceMask[r / 32] >> (r % 32) & 1))
            continue;
        const uint32_t d = declaration++;
        const ScDirectSample *sample = nullptr;
        for (uint32_t i = 0; i < pixel->directSampleCount && i < SC_DIRECT_SAMPLES && !sample; i++)
            if (pixel->directSamples[i].resource == r)
                sample = &pixel->directSamples[i];
        const ScIoSlot *input =
            sample && sample->inputReg < SC_INPUT_SLOTS && (inputs->mask >> sample->inputReg & 1)
                ? inputs->slots[sample->inputReg]
                : nullptr;
        if (!input)
            continue;
        const uint32_t divisorField = r < 8 ? divisors >> 4 * r & 0xF : 0;
        const bool projected =
            keyProjects ? r < 8 && (projectedStages >> r & 1) : (sample->flags & SC_DS_PROJECTED) != 0;
        const uint32_t divisor =
            keyProjects && divisorField ? (divisorField - 1) & 3 : sample->swizzle[3] & 3;
        const uint32_t coordinates = std::min<uint32_t>(sample->coordCount, 3);
        // Coordinates x, y, z and the divisor: the component each is read
        // from and the position that feeds them (one position per input).
        uint32_t word = 0, sources = 0;
        int32_t position = -1;
        for (uint32_t j = 0; j < 4; j++) {
            const bool wanted = j < 3 ? j < coordinates : projected;
            const uint32_t c = j < 3 ? sample->swizzle[j] & 3 : divisor;
            int32_t at = -1;
            for (uint32_t k = 0; wanted && cilComponentUsed(input->c[c]) && k < positions && at < 0; k++) {
                const uint32_t fields = block[kLinkPixelRouting + k];
                const uint32_t field = fields >> 8 * c & 0x3F;
                const uint32_t target = (field & 0xF) + 16 * (fields >> 30 & 1);
                if ((field & 0x20) && target == uint32_t(input->c[c].hwNumber))
                    at = int32_t(k);
            }
            if (at < 0) {
                sources |= 1u << 2 * j; // reads the default
                continue;
            }
            position = at;
            word |= (uint32_t(input->c[c].hwNumber) & 3) << (1 + 2 * j);
        }
        if (position < 0)
            continue; // no coordinate comes from a linked position
        word |= (projected ? 1u << 9 : 0) | (sample->flags & SC_DS_CENTROID ? 1u << 11 : 0);
        if (!chip14) {
            // A declaration reading as the previous one shares its word.
            if (!(words && word == previous && uint32_t(position) == previousPosition) &&
                words < kTextureDeclarations) {
                if (words)
                    block[kCoordinateWords + words - 1] &= ~(1u << 12);
                block[kCoordinateWords + words++] = word | 1u << 12;
            }
            previous = word;
            previousPosition = uint32_t(position);
        }
        block[kCoordinateSources + d] = sources;
        uint32_t &sampling = block[kSamplingPairs + 2 * d];
        sampling = (sampling & 0xC000) | (sample->offsets[0] & 0xF) | (sample->offsets[1] & 0xF) << 4 |
                   (sample->offsets[2] & 0xF) << 8 | SampleTypeCode(sample->opcode) << 12 |
                   (sample->sampler & 0x7F) << 17 | (r & 0xF) << 24 | (projected ? 1u << 28 : 0) |
                   (!sprites && (sample->flags & SC_DS_TEXCOORD) ? 1u << 29 : 0) | (word >> 11 & 1) << 30;
    }
}

} // namespace

void cilPackSlotField(uint32_t flag, uint32_t *block, uint32_t word, uint32_t lane, uint32_t value)
{
    uint32_t &w = block[kLinkPixelRouting + word];
    const uint32_t shift = 8 * (lane & 3);
    w = (w & ~(0x1Fu << shift)) | ((value & 0xF) | (flag & 1) << 4 | 0x20) << shift;
}

void cilPackStreamSlot(uint32_t *block, uint32_t component, uint32_t lane, uint32_t word, uint32_t reg)
{
    uint32_t &w = block[kLinkStreamRouting + word];
    const uint32_t shift = 8 * (lane & 3);
    w = (w & ~(0x3Fu << shift)) | ((component & 3) | (reg & 0xF) << 2 | 0x80) << shift;
}

void cilPackRunTable(uint32_t count, const uint32_t *values, uint32_t *words)
{
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < count && bytes < 32;) {
        uint32_t run = 1;
        while (i + run < count && run < 4 && (values[i + run] & 3) != 0 &&
               values[i + run] == values[i + run - 1] + 1)
            run++;
        const uint32_t byte = (values[i] & 0x3F) | (run - 1) << 6;
        words[bytes / 4] = (words[bytes / 4] & ~(0xFFu << 8 * (bytes % 4))) | byte << 8 * (bytes % 4);
        bytes++;
        i += run;
    }
}

HRESULT cilMapGeometryInputs(const ScContext *geometry, const ScOutputDeclBlock *vertexOutputs, uint32_t *block)
{
    // Input register i of the geometry shader is the i-th output the vertex
    // shader writes, in slot order, whole.
    uint32_t values[4 * SC_OUTPUT_SLOTS] = {};
    uint32_t n = 0;
    for (uint32_t s = 0; vertexOutputs && s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (vertexOutputs->mask >> s & 1) ? vertexOutputs->slots[s] : nullptr;
        int32_t word = -1;
        for (uint32_t c = 0; slot && c < 4 && word < 0; c++)
            word = SourceWord(*slot, c, false);
        bool present = false;
        for (uint32_t c = 0; slot && c < 4; c++)
            present = present || (slot->c[c].flags & SC_IOC_PRESENT);
        if (!present)
            continue;
        // The run table's 6-bit values name registers 0-15 only.
        if (word < 0 || word >= 64)
            return E_FAIL;
        for (uint32_t c = 0; c < 4; c++)
            values[n++] = (uint32_t(word) & ~3u) + c;
    }
    for (uint32_t w = 0; w < 8; w++)
        block[kLinkGeometryRuns + w] = 0;
    cilPackRunTable(n, values, block + kLinkGeometryRuns);
    const uint32_t multiplier = geometry && geometry->inputSizeScale ? geometry->inputSizeScale : 1;
    const uint32_t registers = n ? (n + 3) / 4 : 1;
    block[kGeometryCountWord] = (block[kGeometryCountWord] & ~0x3F00000u) | (n & 0x3F) << 20;
    block[kGeometryRegisterWord] = (block[kGeometryRegisterWord] & ~0x7FFu) | (registers * multiplier & 0x7FF);
    block[kGeometryRoundedWord] = (block[kGeometryRoundedWord] & ~0xFCu) | ((n + 3) & ~3u & 0xFC);
    return S_OK;
}

uint32_t cilRouteStreamOutput(const CilStreamOutputDesc *desc, int32_t *indices, const ScOutputDeclBlock *outputs,
                              uint32_t wholeRegisters, uint32_t first, uint32_t *block)
{
    uint32_t next = first;
    uint32_t counter[4] = {};
    const uint32_t entries = desc && desc->entries ? std::min(desc->entryCount, kCilStreamOutputEntries) : 0;
    for (uint32_t i = 0; i < entries; i++) {
        const CilStreamOutputEntry &e = desc->entries[i];
        if (e.stream > 3)
            continue;
        const uint32_t mask = e.mask & 0xF;
        const ScIoSlot *slot = e.slot >= 0 && e.slot < int32_t(SC_OUTPUT_SLOTS) && outputs &&
                                       (outputs->mask >> e.slot & 1)
                                   ? outputs->slots[e.slot]
                                   : nullptr;
        for (uint32_t c = 0; c < 4; c++) {
            if (!(mask >> c & 1))
                continue;
            const int32_t word = slot ? SourceWord(*slot, c, wholeRegisters != 0) : -1;
            if (word >= 0 && indices[e.slot] < 0 && next < 32) {
                indices[e.slot] = int32_t(next++);
                uint32_t &map = block[kLinkOutputMap + indices[e.slot] / 4];
                const uint32_t shift = 8 * (indices[e.slot] % 4);
                map = (map & ~(0xFFu << shift)) | (uint32_t(word) / 4 & 0xFF) << shift;
            }
            if (word >= 0 && indices[e.slot] >= 0) {
                const uint32_t n = counter[e.stream];
                cilPackStreamSlot(block, n % 4, uint32_t(word) & 3, uint32_t(indices[e.slot]),
                                  desc->registerPacked ? n / 4 : e.stream);
            }
            counter[e.stream]++;
        }
    }
    return next;
}

void cilInitDefault3DState(__CilLinkageRecord *linkage, __CilDevice *device)
{
    uint32_t *at = linkage->templateBlock;
    const bool chip14 = cilDeviceChipCode(device) == kCilChip14;
    for (const TemplatePacket &p : kTemplate) {
        const bool gap = chip14 && (p.header == 0x25002401 || p.header == 0x250F2404);
        *at++ = gap ? 0 : p.header;
        const bool masked = p.header & 1;
        for (uint32_t i = 0; i < p.values; i++)
            *at++ = !gap && masked && (i & 1) ? p.mask : 0;
    }
    uint32_t *block = linkage->templateBlock;
    block[kLinkSpecialInput] &= ~0x8000u;
    block[115] = 0xFFFFFFFE; // 4.02 value
    uint32_t &flags = linkage->key[kCilLinkageKeyFlags];
    if (device->clientCode == kCilClientOpenGL) {
        flags = (flags & ~0x16Cu) | 0x203;
        for (uint32_t w : {0u, 2u, 4u, 6u})
            linkage->key[w] = 0;
        linkage->key[8] = 0;
        linkage->key[9] = 0xFFFF;
    } else {
        flags = (flags & ~0x1EDu) | 0x202;
    }
    if (PerChipFlags(device) & 2)
        flags &= ~0x10u;
    linkage->lastEmitted = -1;
}

uint32_t *cilEmitChangedPackets(uint32_t dwords, const uint32_t *newBlock, const uint32_t *oldBlock,
                                uint32_t *cursor)
{
    uint32_t at = 0;
    while (at < dwords) {
        const uint32_t header = newBlock[at];
        // A packet that would run past the block ends it: only its own dwords go.
        const uint32_t length = std::min(PacketDwords(header), dwords - at);
        const uint32_t count = (header >> 16 & 0xFF) + 1;
        const uint32_t step = 1u << (header & 3);
        uint32_t last = 0; // last differing dword, the header counted 0
        for (uint32_t i = 1; i < length; i++)
            if (newBlock[at + i] != oldBlock[at + i])
                last = i;
        if (oldBlock[at] != header || (last && (header == 0 || count < 8 || length < PacketDwords(header)))) {
            std::memcpy(cursor, newBlock + at, length * 4);
            cursor += length;
        } else if (last) {
            // Trimmed after the last differing register, whole registers only.
            const uint32_t registers = (last - 1) / step + 1;
            *cursor++ = (header & ~0xFF0000u) | (registers - 1) << 16;
            std::memcpy(cursor, newBlock + at + 1, registers * step * 4);
            cursor += registers * step;
        }
        at += length;
    }
    return cursor;
}

HRESULT cilBuildStageLinkage(const CilLinkageBuild *build, __CilDevice *device)
{
    uint32_t *block = build->block;
    __CilShaderVariant *vertex = VariantOf(build->geometry ? build->geometry : build->vertex);
    __CilShaderVariant *pixel = VariantOf(build->pixel);
    if (!block || !vertex || !pixel)
        return S_OK;
    const ScOutputDeclBlock *outputs = OutputsOf(vertex);
    const ScInputDeclBlock *inputs = InputsOf(pixel);
    if (!outputs || !inputs)
        return S_OK;
    const uint32_t flags = build->key ? build->key[kCilLinkageKeyFlags] : 0;
    // A geometry shader takes the vertex shader's outputs as its inputs and
    // feeds the pixel shader from its own.
    if (build->geometry) {
        __CilShaderVariant *source = VariantOf(build->vertex);
        if (!source || !OutputsOf(source))
            return E_FAIL;
        const HRESULT status = cilMapGeometryInputs(vertex->context, OutputsOf(source), block);
        if (FAILED(status))
            return status;
    }
    const bool whole = build->geometry != nullptr;
    // Chip 14 draws point sprites from a texture coordinate 0 of its own:
    // the vertex side's goes, and a declaration of four components in the
    // first free output slot takes its place, unless the vertex side writes
    // one that stays (sprites off, or the OpenGL client). The shader's own
    // declarations stay as they are; the build links a copy.
    ScOutputDeclBlock spriteOutputs;
    ScIoSlot spriteCoordinate = {};
    const bool points = whole ? (vertex->context->gsPrimitiveInfo & 0x3F) == kGeometryPoints : (flags & kKeyPoints);
    if (cilDeviceChipCode(device) == kCilChip14 && points) {
        const int32_t written = FindOutput(outputs, SC_USAGE_TEXCOORD, 0);
        if (written < 0 || ((flags & kKeyPointSprites) && device->clientCode != kCilClientOpenGL)) {
            spriteOutputs = *outputs;
            if (written >= 0)
                spriteOutputs.mask &= ~(1ull << written);
            uint32_t freeSlot = 0;
            while (freeSlot < SC_OUTPUT_SLOTS && (spriteOutputs.mask >> freeSlot & 1))
                freeSlot++;
            if (freeSlot < SC_OUTPUT_SLOTS) {
                for (uint32_t k = 0; k < 4; k++) {
                    ScIoComponent &c = spriteCoordinate.c[k];
                    c.flags = SC_IOC_PRESENT;
                    c.usage = SC_USAGE_TEXCOORD;
                    c.link[0] = c.link[1] = 0xFFFF;
                    c.hwNumber = whole ? (k == 0 ? int32_t(freeSlot) : -1) : int32_t(4 * freeSlot + k);
                    c.moveIndex = -1;
                }
                spriteOutputs.slots[freeSlot] = &spriteCoordinate;
                spriteOutputs.mask |= 1ull << freeSlot;
            }
            outputs = &spriteOutputs;
        }
    }
    Linker link{block, outputs, whole};
    std::fill(std::begin(link.positionOf), std::end(link.positionOf), -1);
    const ScIoSlot unread = {};
    uint32_t linkedOutputs = 0; // vertex output slots that feed a position

    // Clip and cull distances take the first positions; the clip words say
    // how many declarations were linked.
    uint32_t clipLinked = 0;
    for (uint32_t s = 0; cilWritesClipDistances(vertex->output) && s < SC_OUTPUT_SLOTS; s++) {
        const ScIoSlot *slot = (outputs->mask >> s & 1) ? outputs->slots[s] : nullptr;
        bool clip = false;
        for (uint32_t c = 0; slot && c < 4; c++)
            clip = clip || (SourceWord(*slot, c, link.whole) >= 0 &&
                            (slot->c[c].usage == kCilUsageClip || slot->c[c].usage == kCilUsageCull));
        if (clip && link.Link(unread, int32_t(s), kKindOther, false) >= 0) {
            linkedOutputs |= 1u << s;
            clipLinked++;
        }
    }
    if (clipLinked) {
        block[kPositionCountsA] |= 1u << 21;
        block[kClipWord] |= 1u << 29 | (clipLinked > 1 ? 1u << 30 : 0);
    }

    // Model-4 linkage when the vertex or the pixel shader is of model 4 (the
    // OpenGL client: both): values numbered by their register are matched
    // by it. A geometry stage between them passes on the vertex shader's
    // usages.
    const bool opengl = device->clientCode == kCilClientOpenGL;
    const __CilShaderVariant *vertexShader = VariantOf(build->vertex);
    const bool vertexModel4 = vertexShader && ShaderModel(vertexShader->context) >= 4;
    const bool pixelModel4 = ShaderModel(pixel->context) >= 4;
    const bool model4 = opengl ? vertexModel4 && pixelModel4 : vertexModel4 || pixelModel4;
    uint32_t backColours = 0, frontColours = 0;
    const ScContext *vertexContext = vertexShader ? vertexShader->context : nullptr;
    auto LinkInput = [&](const ScIoSlot &input, uint32_t usage, uint32_t index) {
        const bool byIndex = model4 && NumberedByRegister(usage);
        if (!byIndex &&
            (usage == SC_USAGE_POSITION || (usage > kLastOrdinaryUsage && usage != kUsageColourFactor)))
            return; // the special inputs take their own positions
        const int32_t found =
            byIndex ? FindOutputByRegister(outputs, index) : FindOutput(outputs, usage, index);
        const uint32_t position = link.positions;
        const uint32_t kind =
            found >= 0 ? kKindOther : DefaultKind(usage, flags, vertexContext, pixel->context, device);
        link.Link(input, found, kind, true, usage == kUsageConstant ? kControlConstant : 0);
        if (found >= 0)
            linkedOutputs |= 1u << found;
        if (usage == SC_USAGE_COLOR && (flags & kKeyTwoSided) && index < 4) {
            // Two-sided colour: the colour of the other face in the next position.
            (index < 2 ? frontColours : backColours) |= 1u << position;
            const uint32_t other = index < 2 ? index + 2 : index - 2;
            const int32_t back = FindOutput(outputs, SC_USAGE_COLOR, other);
            (other < 2 ? frontColours : backColours) |= 1u << link.positions;
            link.Link(input, back, kKindColour, false);
        }
    };
    for (uint32_t s = 0; s < SC_INPUT_SLOTS && s < inputs->slotCount + 0u; s++) {
        const ScIoSlot *slot = (inputs->mask >> s & 1) ? inputs->slots[s] : nullptr;
        // A register may hold several inputs, each of its own usage and
        // index in its own components: each is linked on its own, its
        // components fed from the same components of its output.
        uint32_t taken = 0;
        for (uint32_t first = 0; slot && first < 4; first++) {
            if ((taken >> first & 1) || !cilComponentUsed(slot->c[first]) ||
                slot->c[first].usage == SC_USAGE_NONE)
                continue;
            const uint32_t usage = slot->c[first].usage, index = UsageIndex(slot->c[first]);
            ScIoSlot input = {};
            for (uint32_t c = 0; c < 4; c++) {
                const ScIoComponent &ic = slot->c[c];
                const bool same = ic.usage == usage && UsageIndex(ic) == index;
                // A component without a usage goes with the register's first input.
                if (cilComponentUsed(ic) && !(taken >> c & 1) &&
                    (same || (ic.usage == SC_USAGE_NONE && !taken))) {
                    input.c[c] = ic;
                    taken |= 1u << c;
                }
            }
            LinkInput(input, usage, index);
        }
    }

    // The divisor inputs: a position of constant 1.0 interpolated with
    // perspective, which the engine delivers as 1/w.
    for (uint32_t s = 0; s < SC_INPUT_SLOTS; s++) {
        const ScIoSlot *slot = (inputs->mask >> s & 1) ? inputs->slots[s] : nullptr;
        bool divisor = false;
        for (uint32_t c = 0; slot && c < 4; c++)
            divisor = divisor || (cilComponentUsed(slot->c[c]) && slot->c[c].usage == kUsageDivisor);
        if (!divisor)
            continue;
        ScIoSlot fed = {};
        for (uint32_t c = 0; c < 4; c++)
            if (cilComponentUsed(slot->c[c]) && slot->c[c].usage == kUsageDivisor)
                fed.c[c] = slot->c[c];
        link.Link(fed, -1, kKindColour, true, kControlPerspective);
    }

    // The vertex side's special outputs, each in a position of its own
    // unless a pixel input links it already.
    uint32_t specials = 0;
    const ScContext *vx = vertex->context;
    uint32_t special = 0, component = 0;
    if (SpecialOutput(vx, outputs, link.whole, kUsagePointSize, &special, &component) && !(linkedOutputs >> special & 1)) {
        const int32_t k = link.Link(unread, int32_t(special), kKindOther, false);
        if (k >= 0) {
            uint32_t &word = block[kSpecialOutputWord];
            word = (word & ~0x1FE0000u) | component << 17 | uint32_t(k) << 19 | 1u << 24;
            linkedOutputs |= 1u << special;
            specials++;
        }
    }
    bool index = SpecialOutput(vx, outputs, link.whole, kUsageIndexA, &special, &component);
    const uint32_t indexUsage = index ? kUsageIndexA : kUsageIndexB;
    if (!index)
        index = SpecialOutput(vx, outputs, link.whole, kUsageIndexB, &special, &component);
    if (index && !(linkedOutputs >> special & 1)) {
        const int32_t k = link.Link(unread, int32_t(special), kKindOther, false);
        if (k >= 0) {
            uint32_t &a0 = block[kPositionCountsA];
            a0 = (a0 & ~0x3F800u) | ((4 * uint32_t(k) + component) & 0x7F) << 11;
            // The position fills bits 23-27; bit 28 marks an output other
            // than usage 23.
            uint32_t &b0 = block[kPositionCountsB];
            b0 = (b0 & ~0x3FE00000u) | component << 21 | uint32_t(k) << 23 | 1u << 29 |
                 (indexUsage == kUsageIndexB ? 0 : 1u << 28);
            linkedOutputs |= 1u << special;
            specials++;
        }
    }

    // The pixel shader's special input (the primitive ID): a position of
    // its own whose component the engine fills, named by reg 11.4E, and the
    // input's register word in the low byte of reg 4.03.
    const uint32_t place = pixel->context->encodeTables.inputPlaces[kUsagePrimitiveId];
    const uint32_t inputSlot = place >> 8, inputComponent = (place & 0xFF) >> 1;
    const bool placed = (place & 1) && inputSlot < SC_INPUT_SLOTS && (inputs->mask >> inputSlot & 1);
    const ScIoSlot *specialInput = placed ? inputs->slots[inputSlot] : nullptr;
    if (specialInput && inputComponent < 4 && cilComponentUsed(specialInput->c[inputComponent])) {
        ScIoSlot fed = {};
        fed.c[inputComponent] = specialInput->c[inputComponent];
        const int32_t k = link.Link(fed, -1, kKindOther, true, kControlConstant);
        if (k >= 0) {
            uint32_t &word = block[kLinkSpecialInput];
            word = (word & ~0x7F40u) | 1u << 15 | ((4 * uint32_t(k) + inputComponent) & 0x7F) << 8 |
                   (opengl ? 1u << 6 : 0);
            uint32_t &low = block[kSpecialOutputWord];
            low = (low & ~0xFFu) | (uint32_t(fed.c[inputComponent].hwNumber) & 0x7F) | 0x80;
            specials++;
        }
    }

    const uint32_t n = link.positions;
    const uint32_t counted = n - specials;
    if (n)
        block[kLinkPixelRouting + n - 1] |= 1u << 31;
    for (uint32_t k = n; k < 32; k++)
        block[kLinkControlWords + k] = kControlUnlinked;
    // Outputs that only the stream output takes are routed after the positions.
    const uint32_t routed =
        build->streamOutput ? cilRouteStreamOutput(build->streamOutput, link.positionOf, outputs, link.whole, n, block) : n;
    block[kRoutedCount] = (block[kRoutedCount] & ~0x3F00000u) | (routed & 0x3F) << 20;
    block[kPositionCountsA] = (block[kPositionCountsA] & ~0x3FFu) | (counted & 0x1F) | (counted & 0x1F) << 5;
    block[kPositionCountsB] = (block[kPositionCountsB] & ~0x1F00u) | (counted & 0x1F) << 8;
    block[kLinkBackColours] = backColours;
    block[kLinkBackColours + 1] = frontColours;
    LinkTextureDeclarations(block, pixel, inputs, n, cilDeviceChipCode(device) == kCilChip14,
                            outputs == &spriteOutputs);
    const uint32_t resources = uint32_t(__builtin_popcount(pixel->context->encodeTables.resourceMask[0])) +
                               uint32_t(__builtin_popcount(pixel->context->encodeTables.resourceMask[1]));
    // The chip's texture extra when a bound stage samples a resource or the
    // pixel variant's patches fetch.
    bool samples = (pixel->patchFlags & kPatchFetches) != 0;
    const __CilShaderVariant *sides[3] = {vertexShader, VariantOf(build->geometry), pixel};
    for (const __CilShaderVariant *side : sides)
        for (uint32_t w = 0; side && w < 4; w++)
            samples = samples || side->context->sampledResources[w] != 0;
    const uint32_t chip = cilDeviceChipCode(device);
    const uint32_t extra = !samples                                   ? 0
                           : chip == kCilChip16                       ? kTextureExtraChip16
                           : chip == kCilChip13 || chip == kCilChip14 ? kTextureExtra
                                                                      : 0;
    block[kLinkTextureCounts] =
        (block[kLinkTextureCounts] & ~0x1FFFEu) | (resources & 0x1F) << kTextureCountShift | extra;
    return S_OK;
}
