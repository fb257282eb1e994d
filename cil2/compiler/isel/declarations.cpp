// Declarations and constant definitions: what they declare is recorded in
// the context and the work record (declaration slots, sampler words, the
// texture-fetch table, constant banks, the constant table and its maps); only
// the primitive-ID input of geometry shaders emits EU instructions. The
// front-end scan translates the declarations once before selection and
// selection translates them again, so every record is written the same way
// twice: flags are ORed, counters guarded, constant registers reused.
#include "compiler/core/const_table.h"
#include "compiler/core/registers.h"
#include "compiler/core/work_tables.h"
#include "compiler/isel/isel.h"
#include "compiler/isel/translate.h"

#include <cstring>

namespace
{

ScIoComponent *slotComponent(ScContext *ctx, bool input, ULONG slot, ULONG c)
{
    if (slot >= (input ? SC_INPUT_SLOTS : SC_OUTPUT_SLOTS))
        return nullptr;
    ScIoSlot *s = input ? ctx->inputs.slots[slot] : ctx->outputs.slots[slot];
    return s != nullptr ? &s->c[c & 3] : nullptr;
}

void setUsageIndex(ScIoComponent *comp, ULONG index)
{
    comp->flags = static_cast<USHORT>((comp->flags & ((1u << SC_IOC_USAGE_INDEX_SHIFT) - 1)) |
                                      ((index & 0x3F) << SC_IOC_USAGE_INDEX_SHIFT));
}

// A texture-coordinate output of usage index i in slot: the sampler-flag
// entry counts each component once. The record has eight entries: higher
// indices are not recorded.
void recordTexCoordOutput(ScContext *ctx, ULONG usageIndex, ULONG slot, ULONG c)
{
    ScWork *w = ctx->work;
    w->workFlags |= SC_WF_TEXCOORD_OUTPUTS;
    if (usageIndex >= sizeof(w->samplerFlags) / sizeof(w->samplerFlags[0]))
        return;
    ULONG e = w->samplerFlags[usageIndex];
    e = (e & 0xFFu) | 1u | (slot & 0xFF) << 8;
    const ULONG bit = 2u << c;
    if (!(e & bit)) {
        const ULONG count = ((e >> 5) & 7) + 1;
        e = (e & ~0xE0u) | bit | (count & 7) << 5;
    }
    w->samplerFlags[usageIndex] = static_cast<USHORT>(e);
}

// One declared component: declared, interpolated and perspective-correct,
// the usage and its index, an input's centroid bit.
void declareComponent(ScIoComponent *comp, ULONG usage, ULONG index, bool input, ULONG centroid)
{
    comp->flags |= SC_IOC_DECLARED | SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE;
    if (input && centroid)
        comp->flags |= SC_IOC_CENTROID;
    setUsageIndex(comp, index);
    comp->usage = usage;
}

bool pixel(const ScContext *ctx)
{
    return scShaderKind(ctx) == SC_KIND_PIXEL;
}

// The limit a definition's register number must stay below, or ~0 for a
// kind without one.
ULONG constantLimit(const ScContext *ctx, ULONG opcode)
{
    const ScOptions *o = ctx->options;
    switch (scShaderKind(ctx)) {
    case SC_KIND_PIXEL:
        return opcode == IL_OP_DEFB ? o->psBoolConstCount
               : opcode == 48       ? o->psIntConstCount
                                    : o->psFloatConstCount;
    case SC_KIND_VERTEX:
        return opcode == IL_OP_DEFB ? o->vsBoolConstCount
               : opcode == 48       ? o->vsIntConstCount
                                    : o->vsFloatConstCount;
    default:
        return opcode == 81 ? o->gsFloatConstCount : ~0u;
    }
}

float clampUnit(float f)
{
    if (!(f >= -1.0f))
        return f != f ? 0.0f : -1.0f;
    return f > 1.0f ? 1.0f : f;
}

} // namespace

int iselTranslateDcl(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const IlDest &d = instr->dst[0];
    const ULONG token = instr->src[0].imm[0];
    const ULONG usage = token & 0xF;
    ULONG index = (token >> 16) & 0xF;
    ULONG mask = iselMajor(ctx) < 3 ? 0xFu : d.writeMask & 0xF;
    const ULONG centroid = (d.resultMod >> 2) & 1;
    bool input = true;
    ULONG slot = d.reg, slotUsage = usage, inputCentroid = centroid;
    switch (d.type) {
    case IL_REG_INPUT:
        if (pixel(ctx) && usage == SC_USAGE_COLOR)
            inputCentroid = 1;
        break;
    case 3: // texture register of a pixel shader: texture coordinate n
        if (!pixel(ctx))
            return 1;
        slot = d.reg + 2;
        slotUsage = SC_USAGE_TEXCOORD;
        index = d.reg;
        break;
    case 4: // rasteriser output
    case 6: // texture-coordinate output
        input = false;
        break;
    case 5: // attribute output
        input = false;
        slot = d.reg + 3;
        break;
    case 10: // sampler
        if (d.reg >= 16)
            return 0;
        ctx->samplerTypes[d.reg] = (token >> 27) & 0xF;
        return 1;
    case 17: // position and face
        slot = d.reg + 10;
        slotUsage = d.reg == 1 ? 29u : SC_USAGE_POSITION;
        if (d.reg == 1)
            mask = 1;
        break;
    case 21:
        break;
    default:
        return 1;
    }
    if (slot >= (input ? SC_INPUT_SLOTS : SC_OUTPUT_SLOTS))
        return 0;
    for (ULONG k = 0; k < 4; ++k) {
        if (!(mask & (1u << k)))
            continue;
        ScIoComponent *comp = slotComponent(ctx, input, slot, k);
        if (comp == nullptr)
            continue;
        declareComponent(comp, slotUsage, index, input, inputCentroid);
        if (!input && slotUsage == SC_USAGE_TEXCOORD)
            recordTexCoordOutput(ctx, index, slot, k);
    }
    return 1;
}

int iselTranslateDef(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG r = instr->dst[0].reg;
    if (r >= SC_CONST_SEARCH_GROUPS * 16u)
        return 0; // the client's limit may lie past the table
    ULONG values[4];
    memcpy(values, instr->src[0].imm, sizeof(values));
    if (pixel(ctx) && iselMajor(ctx) == 1)
        for (ULONG &v : values) {
            float f;
            memcpy(&f, &v, 4);
            f = clampUnit(f);
            memcpy(&v, &f, 4);
        }
    scDefineConstReg(ctx, values, r);
    ctx->constTable->groups[r >> 4].defMask[(r >> 3) & 1] |= 0xFu << (4 * (r & 7));
    return 1;
}

// DEFB (boolean map, registers 288 on) and DEFI (integer map, 304 on).
int iselTranslateDefIntBool(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const bool boolean = instr->opcode == IL_OP_DEFB;
    const ULONG n = instr->dst[0].reg & 15;
    LONG *map = boolean ? ctx->boolConstMap : ctx->intConstMap;
    const ULONG *values = instr->src[0].imm;
    // A second translation of the same definition keeps its register.
    LONG b = map[n] >= 0 ? map[n] : scFindFreeConstReg(ctx);
    if (b >= 0) {
        const ULONG r = static_cast<ULONG>(b);
        ScConstGroup &g = ctx->constTable->groups[r >> 4];
        const ULONG bits = 0xFu << (4 * (r & 7));
        if (!(g.usedMask[(r >> 3) & 1] & bits)) {
            g.usedMask[(r >> 3) & 1] |= bits;
            ++ctx->constRegsTaken;
        }
        scDefineConstReg(ctx, values, r);
        map[n] = b;
    }
    const ULONG group = boolean ? 18 : 19;
    scDefineConstReg(ctx, values, group * 16 + n);
    ctx->constTable->groups[group].groupFlags |= SC_CGROUP_RESERVED;
    ctx->constantsInUse = 1;
    return 1;
}

int ilCheckConstantDefinition(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    if (instr->opcode == 81 && instr->dst[0].type != IL_REG_CONST)
        return 0;
    return instr->dst[0].reg < constantLimit(ctx, instr->opcode);
}

int iselTranslateDclResource(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG r = instr->dst[0].reg;
    if (r >= SC_TEX_FETCH_ENTRIES || ctx->texFetch == nullptr)
        return 0;
    ScTexFetchEntry &e = ctx->texFetch[r];
    const ULONG x = instr->src[0].imm[0], z = instr->src[0].imm[2];
    e.dimension = static_cast<USHORT>((e.dimension & ~0x10FFu) | (x & 0xF) | (z & 0xF) << 4);
    return 1;
}

int iselTranslateDclConstantBuffer(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG s = instr->dst[0].slot, size = instr->dst[0].reg;
    if (s >= SC_CONST_BANKS_SM4 || s >= ctx->constBankCount || ctx->constBanks == nullptr || size > 0xFFFF)
        return 0;
    ScConstBank &b = ctx->constBanks[s];
    b.flags = (b.flags & ~0x9u) | 0x2u | (instr->src[0].imm[0] & 1) << 3;
    b.count = static_cast<USHORT>(size);
    return 1;
}

int iselTranslateDclSampler(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const ULONG r = instr->dst[0].reg;
    if (r >= 16)
        return 0;
    ctx->samplingWords[r] = instr->src[0].imm[0];
    return 1;
}

int iselTranslateDclGsWord(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    static const UCHAR kVertices[8] = {0, 1, 2, 3, 0, 0, 4, 6};
    const ULONG x = instr->src[0].imm[0];
    ULONG &g = ctx->gsPrimitiveInfo;
    switch (instr->opcode) {
    case 220: // output topology
        g = (g & ~0x3F0000u) | (x & 0x3F) << 16;
        break;
    case 221: // input primitive
        g = (g & ~0xFC00000u) | (x & 0x3F) << 22;
        ctx->inputSizeScale = x < 8 ? kVertices[x] : 0;
        break;
    default: // maximum output vertex count
        g = (g & ~0xFFFFu) | (x & 0xFFFF);
        break;
    }
    return 1;
}

namespace
{

// Interpolated, centroid, perspective and per-sample bits per SM4 mode.
const USHORT kInterpolation[8] = {
    0,
    0,
    SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE,
    SC_IOC_INTERPOLATED | SC_IOC_CENTROID | SC_IOC_PERSPECTIVE,
    SC_IOC_INTERPOLATED,
    SC_IOC_INTERPOLATED | SC_IOC_CENTROID,
    SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE | SC_IOC_PER_SAMPLE,
    SC_IOC_INTERPOLATED | SC_IOC_PER_SAMPLE,
};

ULONG systemValueUsage(ULONG name)
{
    static const UCHAR kNames[11] = {27, 0, 20, 21, 22, 23, 25, 26, 24, 29, 35};
    if (name < 11)
        return kNames[name];
    if (name == 256)
        return SC_USAGE_POINT_SIZE;
    if (name == 257)
        return 33;
    if (name >= 258 && name <= 261)
        return SC_USAGE_COLOR;
    return 27;
}

// Special register 8 (the primitive ID) into input register r of vertices 0-2.
int copyPrimitiveId(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    for (ULONG v = 0; v < 3; ++v) {
        IlInstr m = *instr;
        m.opcode = IL_OP_MOV;
        m.operandFlags = IL_OPF_DEST | IL_OPF_SRC(0);
        m.pred.flags = 0;
        m.pred2.flags = 0;
        m.dst[0].slot = v;
        m.dst[0].resultMod = 0;
        m.dst[0].shift = 0;
        ilSetSourceOperand(&m.src[0], 0, IL_REG_SPECIAL, 0, 8, 0, 0, 0, 0);
        m.src[0].flags = 0;
        m.src[0].modHigh = 0;
        if (!iselTranslateMov(ctx, &m, cursor))
            return 0;
    }
    return 1;
}

} // namespace

int iselTranslateDclIo(ScContext *ctx, IlInstr *instr, EuInstr **cursor)
{
    const IlDest &d = instr->dst[0];
    const ULONG op = instr->opcode, x = instr->src[0].imm[0], name = instr->src[0].imm[1];
    ULONG r = d.reg, slot = r, usage = 27, index = 0;
    USHORT interpolation = SC_IOC_INTERPOLATED | SC_IOC_PERSPECTIVE;
    bool input = true;
    const bool opengl = ctx->options->clientCode == SC_CLIENT_OPENGL;
    auto named = [&]() {
        usage = systemValueUsage(name);
        if (opengl && usage == SC_USAGE_COLOR && name >= 258 && name <= 261)
            index = name - 258;
    };
    // Instance IDs become constant-interpolated values, and they and the
    // clip and cull distances take the register number as their index.
    auto numberedByRegister = [&]() {
        if (usage == 24)
            usage = 28;
        if (usage != 28 && usage != 20 && usage != 21)
            return false;
        index = r;
        return true;
    };
    switch (op) {
    case 223: // DCL_INPUT
        index = r;
        if (d.type == IL_REG_PRIMITIVE_ID) {
            // The primitive-ID byte pair: present, and its register.
            ctx->work->isel.primitiveIdWord = 1u | (r & 0xFF) << 8;
            return 1;
        }
        break;
    case 224: // DCL_INPUT_SGV
    case 225: // DCL_INPUT_SIV
        named();
        if (usage == 26) {
            ULONG &word = ctx->work->isel.primitiveIdWord;
            word = (word & ~0xFFu) | ((r * 2 + 1) & 0xFF);
            // The copies exist only once there is an EU list: at selection.
            if (cursor != nullptr && *cursor != nullptr && !copyPrimitiveId(ctx, instr, cursor))
                return 0;
        }
        break;
    case 226: // DCL_INPUT_PS
        interpolation = kInterpolation[x & 7];
        index = r;
        if (x == 1)
            usage = 28;
        break;
    case 227: // DCL_INPUT_PS_SGV
    case 228: // DCL_INPUT_PS_SIV
        interpolation = kInterpolation[x & 7];
        named();
        numberedByRegister();
        if (usage == 35)
            ctx->declFlags |= 0x800u;
        break;
    case 229: // DCL_OUTPUT
        input = false;
        if (d.type == IL_REG_COVERAGE_MASK) {
            slot = 7;
            usage = 34;
        } else if (d.type == IL_REG_DEPTHOUT) {
            slot = 8;
            usage = SC_USAGE_DEPTH;
        } else {
            index = r;
        }
        break;
    case 230: // DCL_OUTPUT_SGV
    case 231: // DCL_OUTPUT_SIV
        input = false;
        named();
        if (numberedByRegister() && usage != 28 && ctx->output != nullptr)
            ctx->output->clipCullWritten = 1;
        break;
    default: // DCL_GLOBAL_FLAGS and the like: nothing declared
        return 1;
    }
    if (slot >= (input ? SC_INPUT_SLOTS : SC_OUTPUT_SLOTS))
        return 0;
    for (ULONG k = 0; k < 4; ++k) {
        if (!(d.writeMask & (1u << k)))
            continue;
        ScIoComponent *comp = slotComponent(ctx, input, slot, k);
        if (comp == nullptr)
            continue;
        comp->flags |= SC_IOC_DECLARED;
        comp->usage = usage;
        setUsageIndex(comp, index);
        if (!input) {
            comp->flags |= SC_IOC_INTERPOLATED;
            continue;
        }
        comp->flags &= ~SC_IOC_PERSPECTIVE;
        comp->flags |= interpolation;
        if ((interpolation & SC_IOC_PER_SAMPLE) && !(ctx->declFlags & 0x1000u))
            ctx->declFlags |= 0x1000u;
    }
    return 1;
}

int iselTranslateDclIndexRange(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    const IlDest &d = instr->dst[0];
    const bool output = d.type == IL_REG_SM4_OUTPUT;
    const ULONG first = d.reg, n = instr->src[0].imm[0];
    const ULONG slots = output ? SC_OUTPUT_SLOTS : SC_INPUT_SLOTS;
    if (n == 0 || first >= slots || n > slots - first)
        return 0;
    ScSelection &sel = ctx->work->isel;
    const ULONG b = output ? 1 : 0;
    ctx->declFlags |= output ? 0x10000u : 0x8000u;
    if (output)
        ctx->declFlags |= 0x80u;
    const ULONG last = first + n - 1;
    if (!sel.rangeDeclared[b]) {
        sel.rangeLow[b] = static_cast<UCHAR>(first);
        sel.rangeHigh[b] = static_cast<UCHAR>(last);
        sel.rangeDeclared[b] = 1;
    } else {
        sel.rangeLow[b] = static_cast<UCHAR>(first < sel.rangeLow[b] ? first : sel.rangeLow[b]);
        sel.rangeHigh[b] = static_cast<UCHAR>(last > sel.rangeHigh[b] ? last : sel.rangeHigh[b]);
    }
    const ULONG low = sel.rangeLow[b], high = sel.rangeHigh[b];
    ScIoSlot **table = output ? ctx->outputs.slots : ctx->inputs.slots;
    for (ULONG r = low; r <= high; ++r) {
        ScIoSlot *s = table[r];
        if (s == nullptr)
            continue;
        // An undeclared register of the range is declared as its first one.
        if (!(s->c[0].flags & SC_IOC_DECLARED) && table[low] != nullptr && r != low) {
            *s = *table[low];
            for (ScIoComponent &comp : s->c)
                setUsageIndex(&comp, r);
        }
        for (ScIoComponent &comp : s->c)
            comp.flags |= SC_IOC_PRESENT;
    }
    return 1;
}

int iselTranslateDclIndexableTemp(ScContext *ctx, IlInstr *instr, EuInstr **)
{
    ScWork *w = ctx->work;
    ScSelection &sel = w->isel;
    const ULONG n = instr->dst[0].slot, size = instr->dst[0].reg;
    if (n >= SC_INDEXABLE_ARRAYS || size == 0 || size > SC_INDEXABLE_REGISTERS - sel.arrayCursor)
        return 0;
    ScGrowList &list = w->arrays;
    ScArrayRecord *records = static_cast<ScArrayRecord *>(list.data);
    // Declared once: a second translation finds its record.
    for (ULONG i = 0; i < list.used; ++i)
        if (records[i].words[1] == n)
            return 1;
    if (records == nullptr || list.used >= list.capacity)
        return scSelectionFail(ctx, E_OUTOFMEMORY);
    ScArrayRecord &a = records[list.used];
    a = ScArrayRecord{};
    a.words[1] = n;
    a.words[2] = size;
    if (!(sel.dynamicIndexArrays[n / 32] & (1u << (n % 32)))) {
        // Read and written only at fixed indices: temporaries above the
        // program's own, below the compiler's fresh ones.
        const ULONG base = w->declaredTemps + sel.arrayCursor;
        if (base > SC_REG_FRESH_TEMP_FIRST || size > SC_REG_FRESH_TEMP_FIRST - base)
            return scSelectionFail(ctx, E_NOTIMPL);
        a.words[0] = 0x2u;
        a.words[3] = base;
        sel.arrayCursor += size;
    } else if ((ctx->options->optH & 0x100000u) && size <= sel.registerBudget && !scIsGeometry(ctx)) {
        a.words[0] = 0x4u | 0x2u | 0x8u;
        sel.registerBudget -= size;
        a.words[4] = sel.registerArrays++;
    } else {
        // Indexed at run time: scratch memory, from the running total (every
        // access moves one component, in whole-register code too).
        if (size > SC_ARRAY_MEMORY_MAX - sel.arrayMemory)
            return scSelectionFail(ctx, E_NOTIMPL);
        a.words[0] = 0x4u;
        a.words[5] = sel.arrayMemory;
        sel.arrayMemory += size;
    }
    // The list grows for the next declaration; a failed growth fails the compile.
    const HRESULT hr = scCommitArrayRecord(ctx);
    return hr == S_OK ? 1 : scSelectionFail(ctx, hr);
}
