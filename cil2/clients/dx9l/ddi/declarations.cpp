// Vertex declarations, shared through a per-device cache keyed by their
// element arrays, and the generated vs_1_1 pass-through shaders of
// declarations with pre-transformed positions: one per fixed-function key
// (point-list drawing, fog, the texture-coordinate index of each stage),
// chosen before every draw.
//
// Input policy: element arrays are the runtime's; their byte length is
// formed in 64 bits and the hardware device checks the elements before the
// cache keeps anything. A generated shader never reads more than eight
// texture coordinates nor more input registers than vs_1_1 has.
#include <cstring>
#include <initializer_list>

#include "cm/cm.h"
#include "ddi/draw_path.h"
#include "os/os.h"
#include "util/hash_table.h"

namespace
{

constexpr uint32_t kDeclUsagePSize = 4, kDeclUsageTexCoord = 5, kDeclUsagePositionT = 9, kDeclUsageColor = 10, kDeclUsageFog = 11;
constexpr uint32_t kFlagPositionT = 0x4, kFlagPSize = 0x20, kFlagColor0 = 0x40, kFlagColor1 = 0x80;
constexpr uint32_t kMaxCoordinates = 8;
constexpr uint32_t kMaxInputRegisters = 16; // vs_1_1
// Each nibble names the coordinate set its stage reads, lowest nibble first: stage 0 reads set 0,
// and stage 7 reads set 7.
constexpr uint32_t kIdentityStages = 0x76543210;
constexpr uint32_t kMaxElements = 65;

// An item of the declaration cache, shaderCaches[2]. CreateDeclCached reserves the slot first and
// fills in object only once the hardware device has accepted the elements.
struct DeclarationCacheEntry {
    void *object;
    uint32_t crc, length;
};

HwWord DeclarationWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// Components of a declaration type (FLOAT1 ... FLOAT16_4).
uint32_t Components(uint32_t type)
{
    static constexpr uint8_t kComponents[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4};
    // A type past the table counts as four components. The result is therefore 1 to 4, and result
    // minus one fits the two-bit field that d3d9GenerationFlags packs it into.
    return type < sizeof kComponents ? kComponents[type] : 4;
}

// Builds the tokens in a temporary block, hands them to the hardware device and stores the
// resulting object in *out. *out is cleared first and stays null on any failure, so callers can
// ignore the status and pass a hash item directly.
HRESULT CreateGeneratedShader(D3D9Device *device, uint32_t key0, uint32_t key1, uint32_t flags, uint32_t fog,
                              HANDLE *out)
{
    *out = nullptr;
    void *block = nullptr;
    if (osAllocMem(kGeneratedShaderBytes, kTagLongLived, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    auto *tokens = static_cast<uint32_t *>(block);
    const uint32_t dwords = BuildGeneratedShader(key0, key1, flags, fog, tokens, kGeneratedShaderBytes / 4);
    HRESULT status = E_INVALIDARG;
    if (dwords) {
        D3DDDIARG_CREATEVERTEXSHADERFUNC arg = {dwords * 4, reinterpret_cast<HANDLE>(uintptr_t(kGeneratedShaderMarker))};
        status = hwCall(device->hw, kHwCreateVertexShader, DeclarationWord(&arg), DeclarationWord(tokens));
        // The object is looked up even after a failed call, because the call may have left one
        // behind; it is then deleted instead of being returned.
        HwShaderObject *object = d3d9HwShader(device, arg.ShaderHandle, false);
        if (FAILED(status) && object)
            hwCall(device->hw, kHwDeleteVertexShaderFunc, DeclarationWord(object));
        else if (object) {
            object->generated = 1;
            *out = object;
        }
    }
    osFreeMem(block);
    return status;
}

// Deletes the generated shaders of a declaration, all but entry 'keep'.
void DeleteGenerated(D3D9Device *device, HwDeclObject *decl, int32_t keep)
{
    // A node with a negative next is an unused slot. Passing -1 as keep matches no slot and
    // empties the table; a null table is skipped by the loop condition.
    __CilHashTable *t = decl->generatedVariants;
    for (uint32_t i = 0; t && i < t->capacity; i++) {
        if (t->nodes[i].next < 0 || int32_t(i) == keep)
            continue;
        HANDLE shader = *static_cast<HANDLE *>(hashItem(t, int32_t(i)));
        if (shader)
            hwCall(device->hw, kHwDeleteVertexShaderFunc, DeclarationWord(shader));
        // The declaration's current shader must not outlive its object, or SelectGeneratedShader
        // would bind a deleted handle.
        if (decl->generatedShader == shader)
            decl->generatedShader = nullptr;
        hashRemove(t, int32_t(i));
    }
}

// The generated shaders go before the table, which holds the only full list of their handles, and
// the declaration object goes last because it owns the table pointer.
void DestroyDecl(D3D9Device *device, HwDeclObject *decl)
{
    DeleteGenerated(device, decl, -1);
    hashDestroy(decl->generatedVariants);
    decl->generatedVariants = nullptr;
    hwCall(device->hw, kHwDestroyVertexDecl, DeclarationWord(decl));
}

HRESULT StartGenerated(D3D9Device *device, HwDeclObject *decl)
{
    // The starting key stands for no point list, no fog and identity stages. It must match the
    // arguments of the first shader below, since SelectGeneratedShader compares it with the
    // device's key to decide whether generatedShader still fits.
    decl->generatedKey[0] = 0;
    decl->generatedKey[1] = kIdentityStages;
    // This table reports that it is full instead of growing, and SelectGeneratedShader answers by
    // evicting variants.
    const HashCreateParams params = {4, 8, 32, 8, kHashReportFull};
    decl->generatedVariants = hashCreate(&params);
    int32_t index = -1;
    // A failure here can leave the table allocated; the caller's DestroyDecl releases it.
    if (!decl->generatedVariants || hashLookup(decl->generatedVariants, decl->generatedKey, &index) != kHashAdded)
        return E_OUTOFMEMORY;
    HANDLE shader = nullptr;
    // Failure to build the first shader is not reported: the entry and generatedShader are then
    // null, and the declaration is still created.
    CreateGeneratedShader(device, 0, kIdentityStages, decl->generationFlags, decl->fogWord, &shader);
    *static_cast<HANDLE *>(hashItem(decl->generatedVariants, index)) = shader;
    decl->generatedShader = shader;
    return S_OK;
}

} // namespace

// Packs what the generator needs into one word: presence bits below bit 8, the coordinate count
// from bit 8, and two bits per coordinate set from bit 16 holding its component count minus one. A
// transformed position with FLOAT2 in set 0 and FLOAT3 in set 1 gives 0x4 + 0x200 + 0x10000 +
// 0x80000 = 0x90204.
void d3d9GenerationFlags(const HwVertexElement *elements, uint32_t count, uint32_t *flags, uint32_t *fogWord)
{
    uint32_t f = 0, coordinates = 0;
    *fogWord = 0;
    for (uint32_t i = 0; i < count; i++) {
        const HwVertexElement &e = elements[i];
        switch (e.usage) {
        case kDeclUsagePositionT:
            f |= kFlagPositionT;
            break;
        case kDeclUsagePSize:
            f |= kFlagPSize;
            break;
        case kDeclUsageColor:
            if (e.usageIndex == 0)
                f |= kFlagColor0;
            else if (e.usageIndex == 1)
                f |= kFlagColor1;
            break;
        case kDeclUsageFog:
            *fogWord = 1;
            break;
        case kDeclUsageTexCoord:
            if (e.usageIndex < kMaxCoordinates) {
                // The count is the highest index plus one, not the number of elements, so sets 0
                // and 3 alone give 4. The sets between them are declared as well, with a component
                // field of zero.
                if (e.usageIndex + 1u > coordinates)
                    coordinates = e.usageIndex + 1u;
                f |= (Components(e.type) - 1) << (16 + 2 * e.usageIndex);
            }
            break;
        default:
            break;
        }
    }
    *flags = f | coordinates << 8;
}

// Returns the number of dwords written, or 0 without writing anything when the inputs or the
// capacity do not fit.
uint32_t BuildGeneratedShader(uint32_t key0, uint32_t key1, uint32_t flags, uint32_t fogWord, uint32_t *tokens,
                              uint32_t capacity)
{
    const bool pointList = key0 & 1, fogOn = key0 & 2;
    const bool psize = flags & kFlagPSize, color0 = flags & kFlagColor0, color1 = flags & kFlagColor1;
    const bool fog = fogWord & 1;
    uint32_t coordinates = flags >> 8 & 0xF;
    if (coordinates > kMaxCoordinates)
        coordinates = kMaxCoordinates;
    // The most this can reach is 1 + 1 + 1 + 1 + 8 + 1 = 13, for which the capacity test below
    // asks for 1 + 12 + 39 + 4 + 15 + 24 + 1 = 96 dwords.
    const uint32_t inputs = 1 + psize + color0 + color1 + coordinates + fog;
    if (inputs > kMaxInputRegisters)
        return 0;
    // The largest stream: version, two definitions, every declaration, the
    // moves and the end token.
    if (capacity < 1 + 12 + 3 * inputs + 4 + 3 * 5 + 3 * kMaxCoordinates + 1)
        return 0;

    uint32_t n = 0;
    // There is no bounds check here; the capacity test above must cover every instruction emitted
    // below and has to grow with them.
    const auto put = [&](std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            tokens[n++] = w;
    };
    put({0xFFFE0101});
    // The condition mirrors the branch further down that reads this constant for fog, so c0 is
    // defined exactly when it is used.
    if (!color1 && !fog && fogOn)
        put({0x05000051, 0xA0000000, 0x00000000, 0x3F000000, 0x3F800000, 0xBF800000});
    put({0x05000051, 0xA0000001, 0x00000000, 0x00000000, 0x00000000, 0x0A4FB11F});

    // Input registers are handed out in declaration order without gaps. With position, one colour
    // and two coordinate sets, they are 0, 1, 2 and 3.
    uint32_t next = 0;
    const uint32_t position = next++;
    put({0x0200001F, 0x80000009, 0x900F0000 | position});
    uint32_t psizeRegister = 0, color0Register = 0, color1Register = 0, fogRegister = 0;
    uint32_t coordinateRegister[kMaxCoordinates] = {};
    if (psize) {
        psizeRegister = next++;
        put({0x0200001F, 0x80000004, 0x900F0000 | psizeRegister});
    }
    if (color0) {
        color0Register = next++;
        put({0x0200001F, 0x8000000A, 0x900F0000 | color0Register});
    }
    if (color1) {
        color1Register = next++;
        put({0x0200001F, 0x8001000A, 0x900F0000 | color1Register});
    }
    for (uint32_t i = 0; i < coordinates; i++) {
        coordinateRegister[i] = next++;
        put({0x0200001F, 0x80000005 | i << 16, 0x900F0000 | coordinateRegister[i]});
    }
    if (fog) {
        fogRegister = next++;
        put({0x0200001F, 0x8000000B, 0x900F0000 | fogRegister});
    }

    // Adding c1 leaves x, y and z unchanged and alters only w, by the constant's last component.
    put({0x00000002, 0xC00F0000, 0x90E40000 | position, 0xA0E40001});
    if (pointList && psize)
        put({0x00000001, 0xC0010002, 0x90000000 | psizeRegister});
    if (color0)
        put({0x00000001, 0xD00F0000, 0x90E40000 | color0Register});
    // Fog has one source at most: the vertex's own fog input if there is one, otherwise the last
    // component of the second colour, otherwise the constant when the key turns fog on.
    if (color1) {
        put({0x00000001, 0xD00F0001, 0x90E40000 | color1Register});
        if (!fog)
            put({0x00000001, 0xC0010001, 0x90FF0000 | color1Register});
    } else if (fogOn && !fog) {
        put({0x00000001, 0xC0010001, 0xA0000000});
    }
    if (fog)
        put({0x00000001, 0xC0010001, 0x90000000 | fogRegister});
    for (uint32_t stage = 0; stage < kMaxCoordinates; stage++) {
        // The nibble picks the input set, while the output register is the stage number. With two
        // sets and the identity key, stages 0 and 1 are written and the other six are skipped.
        const uint32_t t = key1 >> 4 * stage & 0xF;
        if (t >= coordinates)
            continue;
        // The write mask covers just the components the element supplies: a FLOAT2 set has field
        // 1, hence 2 components and mask 3.
        const uint32_t components = (flags >> (16 + 2 * t) & 3) + 1;
        const uint32_t mask = (1u << components) - 1;
        put({0x00000001, 0xE0000000 | mask << 16 | stage, 0x90E40000 | coordinateRegister[t]});
    }
    put({0x0000FFFF});
    return n;
}

HwDeclObject *d3d9HwDecl(D3D9Device *device, HANDLE handle)
{
    return device->hw ? hwLiveObject<HwDeclObject>(device->hw, handle, kLiveVertexDecl) : nullptr;
}

HRESULT CreateDeclCached(D3D9Device *device, D3DDDIARG_CREATEVERTEXSHADERDECL *arg, const D3DDDIVERTEXELEMENT *elements)
{
    // The element limit also keeps the byte count below small enough not to wrap.
    if (!arg || !elements || arg->NumVertexElements == 0 || arg->NumVertexElements > kMaxElements)
        return E_INVALIDARG;
    __CilHashTable *cache = device->shaderCaches[2];
    const uint32_t bytes = arg->NumVertexElements * uint32_t(sizeof *elements);
    int32_t slot = -1;
    // The key is the raw bytes of the array, so two arrays share a declaration only if they match
    // byte for byte, order included. Each sharer receives the same handle and must release it
    // once.
    const uint32_t found = hashInsert(cache, elements, bytes, &slot);
    if (found == kHashFound) {
        auto *decl = static_cast<HwDeclObject *>(static_cast<DeclarationCacheEntry *>(hashItem(cache, slot))->object);
        decl->cacheReferences++;
        arg->ShaderHandle = decl;
        return S_OK;
    }
    if (found != kHashAdded)
        return E_OUTOFMEMORY;
    // The call works on a copy, which leaves the caller's record untouched if creation fails.
    D3DDDIARG_CREATEVERTEXSHADERDECL copy = *arg;
    copy.ShaderHandle = nullptr;
    const HRESULT status = hwCall(device->hw, kHwCreateVertexDecl, DeclarationWord(&copy), DeclarationWord(elements));
    HwDeclObject *decl = SUCCEEDED(status) ? d3d9HwDecl(device, copy.ShaderHandle) : nullptr;
    // The reserved slot has to be given back here, or a later request with the same elements would
    // find an entry without an object.
    if (!decl) {
        hashRemove(cache, slot);
        return FAILED(status) ? status : E_FAIL;
    }
    static_cast<DeclarationCacheEntry *>(hashItem(cache, slot))->object = decl;
    decl->cacheReferences = 1;
    decl->cacheSlot = slot;
    d3d9GenerationFlags(decl->elements, decl->decl.elementCount, &decl->generationFlags, &decl->fogWord);
    // Only declarations with a transformed position get a variant table; for the others
    // generatedVariants is not set up here. On failure the slot is removed before the object it
    // refers to is destroyed.
    if ((decl->generationFlags & kFlagPositionT) && FAILED(StartGenerated(device, decl))) {
        hashRemove(cache, slot);
        DestroyDecl(device, decl);
        return E_OUTOFMEMORY;
    }
    arg->ShaderHandle = decl;
    return S_OK;
}

HRESULT ReleaseDecl(D3D9Device *device, HANDLE handle)
{
    HwDeclObject *decl = d3d9HwDecl(device, handle);
    if (!decl)
        return S_OK;
    if (decl->cacheReferences > 1) {
        decl->cacheReferences--;
        return S_OK;
    }
    // Zero is a valid slot number, so the reference count is tested too: a zero count means the
    // declaration holds no cache entry to remove.
    if (decl->cacheSlot >= 0 && decl->cacheReferences)
        hashRemove(device->shaderCaches[2], decl->cacheSlot);
    // Queued commands are submitted while the declaration and its shaders still exist.
    cmFlushAll(&device->cm);
    DestroyDecl(device, decl);
    return S_OK;
}

void SelectGeneratedShader(D3D9Device *device, uint32_t primitiveType)
{
    D3D9FixedFunctionKey &k = device->ffKey;
    // Primitive type 1 is the point list. If word0 is 3 and a triangle list is drawn, it becomes 2
    // and the key is marked dirty.
    const uint32_t point = primitiveType == 1;
    if (point != (k.word0 & 1)) {
        k.word0 = (k.word0 & ~1u) | point;
        k.dirty = 1;
    }
    const HwVertexDecl *current = device->state.declaration;
    // Returning here leaves dirty set, so the next draw with a transformed position still
    // re-evaluates its shader.
    if (!current || !(current->flags & kDeclPositionTransformed))
        return;
    HwDeclObject *decl = d3d9HwDecl(device, const_cast<HwVertexDecl *>(current));
    if (!decl || !decl->generatedVariants)
        return;
    const bool sameKey = decl->generatedKey[0] == k.word0 && decl->generatedKey[1] == k.word1;
    // Nothing changed since this declaration's shader was bound.
    if (!k.dirty && sameKey && device->state.vertexShader == static_cast<void *>(decl->generatedShader))
        return;
    k.dirty = 0;
    // With an unchanged key only the binding is renewed, for instance after the application bound
    // another vertex shader in between.
    if (!sameKey) {
        const uint32_t key[2] = {k.word0, k.word1};
        int32_t index = -1;
        uint32_t found = hashLookup(decl->generatedVariants, key, &index);
        // Every variant except slot 0 is dropped to make room, and the lookup is then repeated
        // because the first one reserved nothing.
        if (found == kHashFull) {
            DeleteGenerated(device, decl, 0);
            found = hashLookup(decl->generatedVariants, key, &index);
        }
        if (found != kHashFound && found != kHashAdded)
            return;
        decl->generatedKey[0] = k.word0;
        decl->generatedKey[1] = k.word1;
        HANDLE *entry = static_cast<HANDLE *>(hashItem(decl->generatedVariants, index));
        if (found == kHashAdded)
            CreateGeneratedShader(device, k.word0, k.word1, decl->generationFlags, decl->fogWord, entry);
        decl->generatedShader = *entry;
    }
    hwCall(device->hw, kHwSetVertexShader, DeclarationWord(decl->generatedShader));
}

// Destroys each cached declaration whatever its reference count, and leaves the entries in place
// with dangling pointers. The table must be destroyed right after, as DestroyDeviceCore does.
void ReleaseDeclCache(D3D9Device *device)
{
    __CilHashTable *t = device->shaderCaches[2];
    for (uint32_t i = 0; t && i < t->capacity; i++)
        if (t->nodes[i].next >= 0)
            DestroyDecl(device, static_cast<HwDeclObject *>(static_cast<DeclarationCacheEntry *>(hashItem(t, int32_t(i)))->object));
}

HRESULT APIENTRY d3d9CreateVertexShaderDecl(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERDECL *arg,
                                            const D3DDDIVERTEXELEMENT *elements)
{
    return CreateDeclCached(static_cast<D3D9Device *>(hDevice), arg, elements);
}

HRESULT APIENTRY d3d9DeleteVertexShaderDecl(HANDLE hDevice, HANDLE handle)
{
    if (!d3d9IsLiveDevice(hDevice))
        return S_OK;
    return ReleaseDecl(static_cast<D3D9Device *>(hDevice), handle);
}
