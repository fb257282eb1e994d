// The three compile routines of the back end (vertex, geometry, pixel):
// each builds one shader object of the common layer with a one-variant
// table keyed by the stage's current key, compiles the token stream into
// it, places the code and binds the code allocation. Program ids are
// process-wide per kind.
#include <windows.h>

#include <cstring>

#include "cm/cm.h"
#include "compiler/entry/compiler.h"
#include "device/device.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "mm/mm.h"
#include "util/hash_table.h"

namespace
{

// The next program id of each kind: vertex from 1, geometry from 4, pixel from 1.
LONG volatile g_vertexProgramIds = 1;
LONG volatile g_geometryProgramIds = 4;
LONG volatile g_pixelProgramIds = 1;

constexpr uint32_t kRelaxedChip = 16;
constexpr uint32_t kRelaxedProfiles[2] = {128, 227};
constexpr uint32_t kStrictTargetFormat = 7;
constexpr uint32_t kProgramCodeKind = 21;
constexpr uint32_t kCodeBytesPerSlots = 256, kSlotsPerBlock = 16;

// Everything that differs between the three compile routines sits in this row, so Upload is
// written once. The key length is in 32-bit words and is used times four: 23 words give the vertex
// stage a 92-byte key.
struct StageKind {
    uint32_t stage;     // the core's shader-type word
    uint32_t binding;   // the hardware context's stage record
    uint32_t keyWords;  // of the stage's current key
    LONG volatile *ids;
};
const StageKind kVertexKind = {kCilStageVertex, kGlHwStageVertex, 23, &g_vertexProgramIds};
const StageKind kGeometryKind = {kCilStageGeometry, kGlHwStageGeometry, 13, &g_geometryProgramIds};
const StageKind kPixelKind = {kCilStagePixel, kGlHwStagePixel, 33, &g_pixelProgramIds};

// The stage's current key as the hardware context keeps it.
const uint8_t *CurrentKey(const __GlHwContext *hw, uint32_t binding)
{
    // The binding may point at a key held elsewhere. When that pointer is null, the copy embedded
    // in the binding is the current key.
    const __CilStageBinding &b = hw->compiler.stages[binding];
    return b.key ? b.key : b.keyCopy;
}

bool RelaxedPixelCompileApplies(const __GlHwContext *hw)
{
    const __CilDevice &cil = hw->device.cil;
    // Without a known chip there is nothing to compare, so the strict compile is kept.
    if (!cil.chip || cil.chip->chipCode == kRelaxedChip)
        return false;
    const __GlAppWorkarounds *w = hw->device.workarounds;
    // A profile attached to the workarounds takes precedence over the device's own. With neither
    // present the id is 0, which matches no entry of kRelaxedProfiles and so ends in false.
    const __CilAppProfile *record = w && w->profile ? w->profile : cil.profile;
    const uint32_t profile = record ? record->appId : 0;
    if (profile != kRelaxedProfiles[0] && profile != kRelaxedProfiles[1])
        return false;
    return hw->shaderState.renderTargetFormat != kStrictTargetFormat;
}

const StageKind &KindOf(uint32_t stage)
{
    // Any stage word other than pixel or geometry falls through to the vertex row.
    return stage == kCilStagePixel ? kPixelKind : stage == kCilStageGeometry ? kGeometryKind : kVertexKind;
}

bool Upload(__GlHwContext *hw, const StageKind &kind, const uint32_t *tokens, uint32_t count, __CilShader **out)
{
    // The id is taken before anything can fail, so a failed upload still uses one up and the ids
    // of live programs may have gaps.
    const uint32_t id = __glHwTakeProgramId(kind.stage);
    *out = nullptr;
    auto *body = static_cast<CilShaderBody *>(hw->os.allocateArray(nullptr, 1, sizeof(CilShaderBody)));
    if (!body)
        return false;
    // The failure path depends on this fill: __glHwReleaseProgram tests variants and
    // context->options for null to tell how far the build got.
    std::memset(body, 0, sizeof *body);
    __CilShader *shader = &body->shader;
    __CilDevice *device = &hw->device.cil;
    shader->context = &body->context;
    shader->stage = kind.stage;
    shader->keyLength = kind.keyWords * 4;
    shader->currentVariant = -1;
    HashCreateParams params = {};
    params.itemSize = sizeof(__CilShaderVariant);
    params.keyLength = kind.keyWords * 4;
    params.bucketCount = 1;
    params.initialCapacity = 4;
    params.flags = kHashReportFull;
    shader->variants = hashCreate(&params);
    int32_t index = -1;
    const uint8_t *key = CurrentKey(hw, kind.binding);
    // The table is new and empty, so the key has to come back as added. Any other result counts as
    // failure and leaves entry null, which skips the compile.
    bool ok = shader->variants && hashLookup(shader->variants, key, &index) == kHashAdded;
    __CilShaderVariant *entry = ok ? static_cast<__CilShaderVariant *>(hashItem(shader->variants, index)) : nullptr;
    if (entry) {
        std::memcpy(entry->key, key, kind.keyWords * 4);
        ScCompileArgs args = {};
        args.options = &hw->compiler.options;
        args.tokens = reinterpret_cast<const ULONG *>(tokens);
        args.tokenCount = count;
        // The compiler writes straight into the table's item; code and codeSize are then copied
        // from that output into the entry's own fields.
        args.output = &entry->output;
        HRESULT status;
        if (kind.stage == kCilStagePixel) {
            // Switched on once, it stays on for the context.
            if (RelaxedPixelCompileApplies(hw))
                device->options.QxGDW_ForceIUT2C = 1;
            // Pixel programs go through the common layer with the shader and device, so the option
            // set above can take effect; the other stages call the compiler directly with the
            // body's context.
            status = cilCompileShaderVariant(shader, device, &args);
        } else {
            status = scCompile(&args, &body->context);
        }
        ok = SUCCEEDED(status);
        if (ok) {
            entry->context = &body->context;
            entry->code = entry->output.code;
            entry->codeSize = entry->output.codeSize;
            shader->serial = id;
            entry->identity[0] = 0;
            entry->identity[1] = id;
            // The steps run in this order and the first failure stops the rest. Serial and
            // identity are filled in beforehand, so each step sees them.
            ok = SUCCEEDED(cilComputeShaderRegUsage(shader)) &&
                 SUCCEEDED(cilUploadShader(device, &body->context, nullptr)) &&
                 SUCCEEDED(cilBuildShaderRegs(shader, device)) &&
                 SUCCEEDED(cilPrepareProgramCode(device, shader));
        }
    }
    if (!ok) {
        // Nothing half-built is handed out: the caller sees no program.
        __glHwReleaseProgram(hw, shader);
        return false;
    }
    // Whatever the build steps selected is dropped again, so the caller receives the shader with
    // no current variant.
    shader->currentVariant = -1;
    *out = shader;
    return true;
}

} // namespace

uint32_t __glHwTakeProgramId(uint32_t stage)
{
    // InterlockedIncrement returns the new value, so subtracting one gives the id this call
    // reserved: the first vertex call moves the counter from 1 to 2 and returns 1. Concurrent
    // callers get different ids.
    return uint32_t(InterlockedIncrement(KindOf(stage).ids) - 1);
}

bool __glHwUploadProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount, __CilShader **out)
{
    return Upload(hw, kVertexKind, tokens, tokenCount, out);
}

bool __glHwUploadGeometryProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount,
                                 __CilShader **out)
{
    return Upload(hw, kGeometryKind, tokens, tokenCount, out);
}

bool __glHwUploadPixelProgram(__GlHwContext *hw, const uint32_t *tokens, uint32_t tokenCount, __CilShader **out)
{
    return Upload(hw, kPixelKind, tokens, tokenCount, out);
}

void __glHwReleaseProgram(__GlHwContext *hw, __CilShader *shader)
{
    if (!shader)
        return;
    // This comes before the table check because the check looks at what the common layer left
    // behind, and before the free because both still read the object.
    cilDeleteShader(shader, &hw->device.cil);
    // An object that never reached the compiler keeps its variant table.
    if (shader->variants && shader->context && !shader->context->options) {
        hashDestroy(shader->variants);
        shader->variants = nullptr;
    }
    hw->os.free(nullptr, shader);
}

bool __glHwRelaxedPixelCompile(const __GlHwContext *hw)
{
    return hw->device.cil.options.QxGDW_ForceIUT2C != 0;
}

HRESULT cilPrepareProgramCode(__CilDevice *device, __CilShader *shader)
{
    __CilShaderVariant *v = shader->context ? cilCurrentVariant(shader->context) : nullptr;
    if (!v || !v->codeSize)
        return E_INVALIDARG;
    __CmDevice *head = device->cm;
    // The mask belongs to the shared command device, so every exit below this point has to put the
    // saved value back.
    const uint32_t savedMask = head->targetMask;
    // One bit per GPU, with a count of 0 treated as 1: two GPUs give (1 << 2) - 1 = 3.
    const uint32_t allGpus = (1u << (device->gpuCount ? device->gpuCount : 1)) - 1;
    head->targetMask = allGpus;
    // A variant that already has its allocation skips to the bind, so calling again does not
    // allocate twice.
    if (!v->codeAllocation.handle) {
        const uint32_t slots = v->codeSize / 8;
        __CilAllocRequest request = {};
        // Rounded up to whole blocks: a codeSize of 200 gives 25 slots, (25 + 15) / 16 = 2 blocks
        // and a request of 512 bytes.
        request.size = (slots + kSlotsPerBlock - 1) / kSlotsPerBlock * kCodeBytesPerSlots;
        request.flags = 6;
        request.allocKind = kProgramCodeKind;
        request.target = &v->codeAllocation;
        const HRESULT status = cilCreateAllocation(&request, device);
        if (FAILED(status)) {
            head->targetMask = savedMask;
            return status;
        }
    }
    uint32_t *start = nullptr;
    __CmSpaceRequest space = {};
    space.count = cilShaderCodeBindDwords(v->codeSize);
    space.writePointer = &start;
    // If no command space is available, the allocation made above stays with the variant and a
    // later call finds it there.
    if (FAILED(cmGetSpace(head, &space)) || !start) {
        head->targetMask = savedMask;
        return E_FAIL;
    }
    uint32_t *at = start;
    const uint32_t index = shader->stage == kCilStagePixel ? kCilCodeIndexPixel : kCilCodeIndexOther;
    cilEmitShaderCodeBind(device, index, &v->codeAllocation, v->codeSize, 0, &at);
    // The commit covers what was really emitted, measured by how far the emitter moved the cursor,
    // not the count reserved.
    cmCommit(head, 0, uint32_t(at - start));
    head->targetMask = savedMask;
    return S_OK;
}
