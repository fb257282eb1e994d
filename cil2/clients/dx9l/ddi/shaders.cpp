// The shader entries: a per-device cache that shares one compiled shader
// among all creations of the same token stream (a hit compares the whole
// stream, so two streams with the same CRC-32 and length stay two
// shaders), compilation deferred to the first use, and specialisation on
// boolean constants, which resolves every if on a boolean before compiling
// and keeps one variant per combination the shader tests.
//
// Input policy: token streams are walked only inside the byte size the
// runtime gave and to the rewrite state's nesting depth; a deeper nesting or
// a stream without its end token is E_INVALIDARG with nothing cached.
// Handles are accepted only when the live-object registry lists them.
#include <cstring>

#include "cm/cm.h"
#include "ddi/draw_path.h"
#include "hw/token_walker.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "util/crc32.h"
#include "util/hash_table.h"

namespace
{

constexpr uint32_t kOpIf = 40, kOpIfc = 41, kOpElse = 42, kOpEndif = 43;
constexpr uint32_t kRegisterBoolConstant = 14;
constexpr uint32_t kModifierNot = 13;
constexpr uint32_t kMaxNesting = sizeof(ShaderRewriteState::levelResolved) / 4;

struct ShaderCacheEntry {
    void *object;
    uint32_t crc, length;
};
static_assert(sizeof(ShaderCacheEntry) == 12 || sizeof(void *) != 4, "the caches' entries are 12 bytes");

HwWord ShaderWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

bool Specialising(const D3D9Device *device)
{
    return device->options && device->options->QxGDW_D3D_StaticBranchShaderRecompile;
}

bool Deferring(const D3D9Device *device)
{
    return device->options && device->options->QxGDW_D3D_DeferCreateShader;
}

__CilHashTable *Cache(D3D9Device *device, bool pixel)
{
    return device->shaderCaches[pixel ? 1 : 0];
}

ShaderRecord *LiveRecord(D3D9Device *device, const void *handle)
{
    if (!drvIsLive(handle, kLiveShaderRecord))
        return nullptr;
    auto *record = static_cast<ShaderRecord *>(const_cast<void *>(handle));
    return record->owner == device ? record : nullptr;
}

DeferredShader *LiveDeferred(D3D9Device *device, const void *handle)
{
    if (!drvIsLive(handle, kLiveDeferredShader))
        return nullptr;
    auto *deferred = static_cast<DeferredShader *>(const_cast<void *>(handle));
    return deferred->owner == device ? deferred : nullptr;
}

// Creates one hardware shader; a failed creation's object is deleted.
HRESULT HwCreate(D3D9Device *device, bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE marker, HANDLE *out)
{
    HRESULT status;
    HANDLE handle = nullptr;
    if (pixel) {
        D3DDDIARG_CREATEPIXELSHADER arg = {bytes, nullptr};
        status = hwCall(device->hw, kHwCreatePixelShader, ShaderWord(&arg), ShaderWord(tokens));
        handle = arg.ShaderHandle;
    } else {
        D3DDDIARG_CREATEVERTEXSHADERFUNC arg = {bytes, marker};
        status = hwCall(device->hw, kHwCreateVertexShader, ShaderWord(&arg), ShaderWord(tokens));
        handle = arg.ShaderHandle == marker ? nullptr : arg.ShaderHandle;
    }
    if (FAILED(status)) {
        if (handle && d3d9HwShader(device, handle, pixel))
            hwCall(device->hw, pixel ? kHwDeletePixelShader : kHwDeleteVertexShaderFunc, ShaderWord(handle));
        *out = nullptr;
        return status;
    }
    *out = handle;
    return status;
}

void HwDelete(D3D9Device *device, bool pixel, HANDLE handle)
{
    if (handle)
        hwCall(device->hw, pixel ? kHwDeletePixelShader : kHwDeleteVertexShaderFunc, ShaderWord(handle));
}

void MarkGlow(D3D9Device *device, HANDLE handle, bool marked)
{
    if (HwShaderObject *object = marked ? d3d9HwShader(device, handle, true) : nullptr)
        object->glowMark = 1;
}

// ---- The boolean if walk and rewrite ------------------------------------------------

struct CollectContext {
    uint32_t used;
};

HRESULT CollectInspect(void *user, const ShaderInstruction *ins)
{
    auto *c = static_cast<CollectContext *>(user);
    if (ins->opcode == kOpIf && ins->sourceCount && ins->sources[0].type == kRegisterBoolConstant &&
        ins->sources[0].number < 32)
        c->used |= 1u << ins->sources[0].number;
    return S_OK;
}

struct RewriteContext {
    ShaderRewriteState *state;
    uint32_t key;
    bool bad;
};

uint32_t Copy(const uint32_t *first, uint32_t dwords, uint32_t *out, uint32_t room)
{
    if (dwords <= room)
        std::memcpy(out, first, dwords * 4);
    return dwords; // more than room fails the walk
}

uint32_t RewriteInstruction(void *context, const uint32_t *first, uint32_t dwords, uint32_t *out, uint32_t room,
                            const ShaderInstruction *ins)
{
    auto *c = static_cast<RewriteContext *>(context);
    ShaderRewriteState &s = *c->state;
    const bool copy = !s.skipping;
    switch (ins->opcode) {
    case kOpIf:
    case kOpIfc: {
        if (s.open >= kMaxNesting) {
            c->bad = true;
            return 0;
        }
        const bool onBoolean =
            ins->opcode == kOpIf && ins->sourceCount && ins->sources[0].type == kRegisterBoolConstant;
        s.levelResolved[s.open++] = onBoolean;
        if (!onBoolean) {
            s.resolved++;
            return copy ? Copy(first, dwords, out, room) : 0;
        }
        if (!s.skipping) {
            s.resolved++;
            const uint32_t number = ins->sources[0].number;
            const bool value = number < 32 && (c->key >> number & 1);
            const bool negated = ins->sources[0].modifier == kModifierNot;
            if (negated ? value : !value)
                s.skipping = 1;
        }
        return 0;
    }
    case kOpElse:
        if (!s.open) {
            c->bad = true;
            return 0;
        }
        if (s.levelResolved[s.open - 1]) {
            if (s.open == s.resolved)
                s.skipping ^= 1;
            return 0;
        }
        return copy ? Copy(first, dwords, out, room) : 0;
    case kOpEndif:
        if (!s.open) {
            c->bad = true;
            return 0;
        }
        if (s.levelResolved[s.open - 1]) {
            if (s.open == s.resolved) {
                s.resolved--;
                s.skipping = 0;
            }
            s.open--;
            return 0;
        }
        s.resolved--;
        s.open--;
        return copy ? Copy(first, dwords, out, room) : 0;
    case kShaderOpDefb:
        if (ins->hasDest && ins->dest.type == kRegisterBoolConstant && ins->dest.number < 32) {
            const uint32_t bit = 1u << ins->dest.number;
            c->key = ins->values[0] ? c->key | bit : c->key & ~bit;
        }
        return Copy(first, dwords, out, room);
    default:
        return copy ? Copy(first, dwords, out, room) : 0;
    }
}

// ---- Records and variants -------------------------------------------------------------

HRESULT CreateVariant(D3D9Device *device, ShaderRecord *record, uint32_t key, HANDLE *out)
{
    record->rewrite = {};
    uint32_t dwords = 0;
    *out = nullptr;
    HRESULT status = ResolveBoolIfs(&record->rewrite, key, record->tokens, record->size, record->output, &dwords);
    if (FAILED(status))
        return status;
    status = HwCreate(device, record->pixel, record->output, dwords * 4, nullptr, out);
    MarkGlow(device, *out, record->glowMark);
    return status;
}

void DeleteVariants(D3D9Device *device, ShaderRecord *record, int32_t keep)
{
    __CilHashTable *t = record->variants;
    for (uint32_t i = 0; t && i < t->capacity; i++) {
        if (t->nodes[i].next < 0 || int32_t(i) == keep)
            continue;
        HwDelete(device, record->pixel, *static_cast<HANDLE *>(hashItem(t, int32_t(i))));
        hashRemove(t, int32_t(i));
    }
}

// The hardware shader of a record for a boolean key, made on first use.
// A full table keeps only key 0's variant and starts filling again.
HANDLE VariantOf(D3D9Device *device, ShaderRecord *record, uint32_t key)
{
    if (record->plain)
        return record->plainShader;
    int32_t index = -1;
    uint32_t found = hashLookup(record->variants, &key, &index);
    if (found == kHashFull) {
        const uint32_t zero = 0;
        int32_t first = -1;
        hashLookup(record->variants, &zero, &first);
        DeleteVariants(device, record, first);
        found = hashLookup(record->variants, &key, &index);
    }
    if (found == kHashFound)
        return *static_cast<HANDLE *>(hashItem(record->variants, index));
    if (found != kHashAdded)
        return nullptr;
    HANDLE shader = nullptr;
    CreateVariant(device, record, key, &shader); // a failed variant binds what the method produced
    *static_cast<HANDLE *>(hashItem(record->variants, index)) = shader;
    return shader;
}

void FreeRecord(D3D9Device *device, ShaderRecord *record)
{
    if (record->plain) {
        HwDelete(device, record->pixel, record->plainShader);
    } else {
        DeleteVariants(device, record, -1);
        hashDestroy(record->variants);
    }
    D3D9CurrentShaders &cur = device->currentShaders;
    if (cur.vertex == record)
        cur.vertex = nullptr, cur.vertexKey = 0;
    if (cur.pixel == record)
        cur.pixel = nullptr, cur.pixelKey = 0;
    drvUnlistLive(&record->live);
    osFreeMem(record);
}

HRESULT CreateSpecializedShader(D3D9Device *device, bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE marker,
                                void **out)
{
    uint32_t used = 0;
    HRESULT status = CollectBoolIfs(tokens, bytes, &used);
    if (FAILED(status))
        return status;
    const bool plain = used == 0;
    const uint64_t total = sizeof(ShaderRecord) + (plain ? 0 : 2ull * bytes);
    void *block = nullptr;
    if (total > 0xFFFFFFFFull || osAllocMem(uint32_t(total), kTagLongLived, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    auto *record = static_cast<ShaderRecord *>(block);
    record->usedBooleans = used;
    record->size = bytes;
    record->pixel = pixel;
    record->owner = device;
    record->glowMark = pixel && crc32Compute(bytes, tokens) == kGlowTokenCrc;
    record->slot = -1;
    drvListLive(&record->live, record, kLiveShaderRecord);
    if (plain) {
        record->plain = 1;
        status = HwCreate(device, pixel, tokens, bytes, marker, &record->plainShader);
        MarkGlow(device, record->plainShader, record->glowMark);
    } else {
        record->tokens = reinterpret_cast<uint32_t *>(record + 1);
        record->output = record->tokens + bytes / 4;
        std::memcpy(record->tokens, tokens, bytes);
        const HashCreateParams params = {4, 4, 1024, 1, kHashReportFull};
        record->variants = hashCreate(&params);
        int32_t index = -1;
        const uint32_t zero = 0;
        if (!record->variants || hashLookup(record->variants, &zero, &index) != kHashAdded) {
            status = E_OUTOFMEMORY;
        } else {
            HANDLE shader = nullptr;
            status = CreateVariant(device, record, 0, &shader);
            *static_cast<HANDLE *>(hashItem(record->variants, index)) = shader;
        }
    }
    if (FAILED(status)) {
        FreeRecord(device, record);
        return status;
    }
    *out = record;
    return status;
}

// The cache words of a handle object: a record's or a hardware shader's.
struct CacheWords {
    uint32_t *references;
    int32_t *slot;
};
bool CacheWordsOf(D3D9Device *device, void *object, bool pixel, CacheWords *words)
{
    if (ShaderRecord *record = LiveRecord(device, object)) {
        *words = {&record->references, &record->slot};
        return true;
    }
    if (HwShaderObject *shader = d3d9HwShader(device, object, pixel)) {
        *words = {&shader->cacheReferences, &shader->cacheSlot};
        return true;
    }
    return false;
}

// Deletes a handle object whatever its reference count.
void DestroyObject(D3D9Device *device, void *object, bool pixel)
{
    if (ShaderRecord *record = LiveRecord(device, object))
        FreeRecord(device, record);
    else if (d3d9HwShader(device, object, pixel))
        HwDelete(device, pixel, object);
}

bool BoundVertexShaderGenerated(D3D9Device *device)
{
    const HwShaderObject *object = d3d9HwShader(device, device->state.vertexShader, false);
    return object && object->generated;
}

HRESULT CreateEntry(D3D9Device *device, bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE *handle)
{
    if (!tokens)
        return E_INVALIDARG;
    if (Deferring(device)) {
        if (bytes < 8 || bytes % 4)
            return E_INVALIDARG;
        void *block = nullptr;
        if (osAllocMem(uint32_t(sizeof(DeferredShader) + bytes), kTagGeneral, &block) != kOsOk || !block)
            return E_OUTOFMEMORY;
        auto *deferred = static_cast<DeferredShader *>(block);
        deferred->size = bytes;
        deferred->tokens = reinterpret_cast<uint32_t *>(deferred + 1);
        deferred->pixel = pixel;
        deferred->owner = device;
        std::memcpy(deferred->tokens, tokens, bytes);
        drvListLive(&deferred->live, deferred, kLiveDeferredShader);
        *handle = deferred;
        return S_OK;
    }
    HANDLE object = *handle;
    const HRESULT status = CreateCachedShader(device, pixel, tokens, bytes, &object);
    if (FAILED(status))
        return status;
    *handle = object;
    if (HwShaderObject *shader = pixel ? d3d9HwShader(device, object, true) : nullptr)
        MarkGlow(device, object, shader->tokenCrc == kGlowTokenCrc);
    return status;
}

// The object a handle stands for: a deferred shader is created on first use.
HRESULT Resolve(D3D9Device *device, HANDLE handle, bool pixel, void **object)
{
    *object = handle;
    DeferredShader *deferred = LiveDeferred(device, handle);
    if (!deferred)
        return S_OK;
    if (!deferred->created) {
        HANDLE created = nullptr;
        const HRESULT status = CreateCachedShader(device, pixel, deferred->tokens, deferred->size, &created);
        if (FAILED(status))
            return status;
        deferred->created = 1;
        deferred->object = created;
        if (pixel) {
            HwShaderObject *shader = d3d9HwShader(device, created, true);
            MarkGlow(device, created, shader && shader->tokenCrc == kGlowTokenCrc);
        }
    }
    *object = deferred->object;
    return S_OK;
}

void FreeDeferred(DeferredShader *deferred)
{
    drvUnlistLive(&deferred->live);
    osFreeMem(deferred);
}

// Drops one cache reference of a handle object; the last one removes the
// entry and deletes the object (a current pixel shader is replaced by the
// default one first, the default itself by none).
void ReleaseObject(D3D9Device *device, void *object, bool pixel)
{
    CacheWords words;
    if (!CacheWordsOf(device, object, pixel, &words))
        return;
    if (*words.references > 1) {
        --*words.references;
        return;
    }
    if (*words.slot >= 0)
        hashRemove(Cache(device, pixel), *words.slot);
    *words.slot = -1;
    *words.references = 0;
    cmFlushAll(&device->cm);
    if (pixel) {
        D3D9CurrentShaders &cur = device->currentShaders;
        const bool current =
            cur.pixel == object || (!cur.pixel && device->state.pixelShader == static_cast<HwShaderProgram *>(object));
        if (current && object != device->defaultPixelShader) {
            d3d9BindPixelShader(device, nullptr);
        } else if (current) {
            cur.pixel = nullptr;
            cur.pixelKey = 0;
            hwCall(device->hw, kHwSetPixelShader, 0);
        }
    }
    DestroyObject(device, object, pixel);
}

HRESULT DeleteEntry(HANDLE hDevice, HANDLE handle, bool pixel)
{
    if (!d3d9IsLiveDevice(hDevice))
        return S_OK;
    auto *device = static_cast<D3D9Device *>(hDevice);
    void *object = handle;
    if (DeferredShader *deferred = LiveDeferred(device, handle)) {
        // The runtime's handle is gone either way: the deferred record goes
        // now, the shared object only when its last reference does.
        object = deferred->created ? deferred->object : nullptr;
        FreeDeferred(deferred);
        if (!object)
            return S_OK;
    }
    ReleaseObject(device, object, pixel);
    return S_OK;
}

} // namespace

HRESULT CollectBoolIfs(const uint32_t *tokens, uint32_t bytes, uint32_t *usedMask)
{
    CollectContext c = {0};
    const HRESULT status = shaderWalkTokens(tokens, bytes, &c, CollectInspect, false, nullptr, nullptr, nullptr, nullptr);
    *usedMask = c.used;
    return status;
}

HRESULT ResolveBoolIfs(ShaderRewriteState *state, uint32_t key, const uint32_t *tokens, uint32_t bytes,
                       uint32_t *output, uint32_t *outputDwords)
{
    RewriteContext c = {state, key, false};
    uint32_t dwords = bytes / 4;
    const HRESULT status =
        shaderWalkTokens(tokens, bytes, nullptr, nullptr, true, output, &dwords, RewriteInstruction, &c);
    if (FAILED(status))
        return status == E_OUTOFMEMORY ? E_INVALIDARG : status;
    if (c.bad || state->open)
        return E_INVALIDARG;
    *outputDwords = dwords;
    return S_OK;
}

HwShaderObject *d3d9HwShader(D3D9Device *device, HANDLE handle, bool pixel)
{
    return device->hw ? hwLiveObject<HwShaderObject>(device->hw, handle, pixel ? kLivePixelShader : kLiveVertexShader)
                      : nullptr;
}

HwShaderObject *d3d9ShaderOfHandle(D3D9Device *device, HANDLE handle, bool pixel)
{
    void *object = handle;
    if (DeferredShader *deferred = LiveDeferred(device, handle))
        object = deferred->created ? deferred->object : nullptr;
    if (ShaderRecord *record = LiveRecord(device, object)) {
        if (record->plain) {
            object = record->plainShader;
        } else {
            const uint32_t zero = 0;
            int32_t index = -1;
            object = hashLookup(record->variants, &zero, &index) == kHashFound
                         ? *static_cast<HANDLE *>(hashItem(record->variants, index))
                         : nullptr;
        }
    }
    return d3d9HwShader(device, object, pixel);
}

HRESULT CreateCachedShader(D3D9Device *device, bool pixel, const uint32_t *tokens, uint32_t bytes, HANDLE *handle)
{
    if (!tokens || bytes < 8 || bytes % 4)
        return E_INVALIDARG;
    __CilHashTable *cache = Cache(device, pixel);
    int32_t slot = -1;
    const uint32_t found = hashInsert(cache, tokens, bytes, &slot);
    if (found == kHashFound) {
        auto *entry = static_cast<ShaderCacheEntry *>(hashItem(cache, slot));
        CacheWords words;
        if (!CacheWordsOf(device, entry->object, pixel, &words))
            return E_FAIL;
        ++*words.references;
        *handle = entry->object;
        return S_OK;
    }
    if (found != kHashAdded)
        return E_OUTOFMEMORY;
    void *object = nullptr;
    HRESULT status;
    if (Specialising(device)) {
        status = CreateSpecializedShader(device, pixel, tokens, bytes, *handle, &object);
    } else {
        HANDLE shader = nullptr;
        status = HwCreate(device, pixel, tokens, bytes, *handle, &shader);
        object = shader;
    }
    CacheWords words;
    if (FAILED(status) || !object || !CacheWordsOf(device, object, pixel, &words)) {
        hashRemove(cache, slot);
        if (SUCCEEDED(status) && object)
            DestroyObject(device, object, pixel);
        return FAILED(status) ? status : E_FAIL;
    }
    static_cast<ShaderCacheEntry *>(hashItem(cache, slot))->object = object;
    *words.references = 1;
    *words.slot = slot;
    *handle = object;
    return status;
}

HRESULT SelectShaderVariants(D3D9Device *device)
{
    if (!Specialising(device))
        return S_OK;
    D3D9CurrentShaders &cur = device->currentShaders;
    HRESULT result = S_OK;
    if (ShaderRecord *vs = cur.vertex; vs && !vs->plain && !BoundVertexShaderGenerated(device)) {
        const uint32_t key = device->state.vertexConstants.boolPacked & vs->usedBooleans;
        if (key != cur.vertexKey) {
            HANDLE shader = VariantOf(device, vs, key);
            cur.vertexKey = key;
            result = hwCall(device->hw, kHwSetVertexShader, ShaderWord(shader));
        }
    }
    if (ShaderRecord *ps = cur.pixel; ps && !ps->plain) {
        const uint32_t key = device->state.pixelConstants.boolPacked & ps->usedBooleans;
        if (key != cur.pixelKey) {
            HANDLE shader = VariantOf(device, ps, key);
            cur.pixelKey = key;
            result = hwCall(device->hw, kHwSetPixelShader, ShaderWord(shader));
        }
    }
    return result;
}

bool d3d9PixelShaderGlowMarked(const D3D9Device *device)
{
    const HwShaderObject *object =
        d3d9HwShader(const_cast<D3D9Device *>(device), device->state.pixelShader, true);
    return object && object->glowMark;
}

HRESULT d3d9BindPixelShader(D3D9Device *device, HANDLE handle)
{
    void *object = handle ? handle : device->defaultPixelShader;
    D3D9CurrentShaders &cur = device->currentShaders;
    device->resyncMask |= kResyncTarget;
    ShaderRecord *record = LiveRecord(device, object);
    if (!record) {
        cur.pixel = nullptr;
        cur.pixelKey = 0;
        return hwCall(device->hw, kHwSetPixelShader, ShaderWord(object));
    }
    if (cur.pixel == record)
        return S_OK;
    cur.pixel = record;
    cur.pixelKey = 0;
    return hwCall(device->hw, kHwSetPixelShader, ShaderWord(VariantOf(device, record, 0)));
}

HRESULT APIENTRY d3d9CreateVertexShaderFunc(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERFUNC *arg, const UINT *tokens)
{
    if (!arg)
        return E_INVALIDARG;
    return CreateEntry(static_cast<D3D9Device *>(hDevice), false, tokens, arg->Size, &arg->ShaderHandle);
}

HRESULT APIENTRY d3d9CreatePixelShader(HANDLE hDevice, D3DDDIARG_CREATEPIXELSHADER *arg, const UINT *tokens)
{
    if (!arg)
        return E_INVALIDARG;
    arg->ShaderHandle = nullptr;
    return CreateEntry(static_cast<D3D9Device *>(hDevice), true, tokens, arg->CodeSize, &arg->ShaderHandle);
}

HRESULT APIENTRY d3d9DeleteVertexShaderFunc(HANDLE hDevice, HANDLE handle)
{
    return DeleteEntry(hDevice, handle, false);
}

HRESULT APIENTRY d3d9DeletePixelShader(HANDLE hDevice, HANDLE handle)
{
    return DeleteEntry(hDevice, handle, true);
}

HRESULT APIENTRY d3d9SetVertexShaderFunc(HANDLE hDevice, HANDLE handle)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    if (!handle)
        return S_OK;
    void *object = nullptr;
    const HRESULT status = Resolve(device, handle, false, &object);
    if (FAILED(status))
        return status;
    D3D9CurrentShaders &cur = device->currentShaders;
    ShaderRecord *record = LiveRecord(device, object);
    if (!record) {
        cur.vertex = nullptr;
        cur.vertexKey = 0;
        return hwCall(device->hw, kHwSetVertexShader, ShaderWord(object));
    }
    if (cur.vertex == record && !BoundVertexShaderGenerated(device))
        return S_OK;
    cur.vertex = record;
    cur.vertexKey = 0;
    return hwCall(device->hw, kHwSetVertexShader, ShaderWord(VariantOf(device, record, 0)));
}

HRESULT APIENTRY d3d9SetPixelShader(HANDLE hDevice, HANDLE handle)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    void *object = nullptr;
    const HRESULT status = Resolve(device, handle, true, &object);
    if (FAILED(status))
        return status;
    return d3d9BindPixelShader(device, object);
}

HRESULT CreateInternalPixelShader(D3D9Device *device, const uint32_t *tokens, uint32_t bytes, HANDLE *shader)
{
    *shader = nullptr;
    return CreateCachedShader(device, true, tokens, bytes, shader);
}

void DeleteDefaultPixelShader(D3D9Device *device)
{
    if (void *object = device->defaultPixelShader; object && device->hw && Cache(device, true))
        ReleaseObject(device, object, true);
    device->defaultPixelShader = nullptr;
}

void ReleaseShaderCaches(D3D9Device *device)
{
    // Deferred records the runtime never deleted go with their device.
    while (const void *left = drvFindLive(
               kLiveDeferredShader,
               [](const void *handle, const void *owner) {
                   return static_cast<const DeferredShader *>(handle)->owner == owner;
               },
               device))
        FreeDeferred(static_cast<DeferredShader *>(const_cast<void *>(left)));
    for (uint32_t k = 0; k < 2; k++) {
        __CilHashTable *t = device->shaderCaches[k];
        for (uint32_t i = 0; t && i < t->capacity; i++)
            if (t->nodes[i].next >= 0)
                DestroyObject(device, static_cast<ShaderCacheEntry *>(hashItem(t, int32_t(i)))->object, k == 1);
    }
    device->currentShaders = {};
}
