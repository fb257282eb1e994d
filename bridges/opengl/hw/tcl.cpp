// The fixed-function transform constants (tcl.h).
#include "hw/tcl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/dirty.h"
#include "context/gl_enums.h"
#include "hw/hw_context.h"

bool __glHwInitTclState(__GlHwTclState *tcl)
{
    std::memset(tcl, 0, sizeof *tcl);
    const float vector[4] = {0.0f, 0.5f, 1.0f, -1.0f};
    __glHwSetTclConstant(tcl, kGlTclConstantVector, vector);
    for (uint32_t &word : tcl->dirty)
        word = 0xFFFFFFFFu;
    // No shader is generated into the cache yet: nothing for the hook to free.
    return __glHwInitVsCache(&tcl->vsCache, kGlVsCacheEntries, nullptr, nullptr);
}

void __glHwTermTclState(__GlHwTclState *tcl)
{
    if (tcl->vsCache.pool)
        __glHwTermVsCache(&tcl->vsCache);
}

void __glHwSetTclConstant(__GlHwTclState *tcl, uint32_t c, const float v[4])
{
    if (c >= kGlTclRegisters)
        return;
    std::memcpy(tcl->constants[c], v, sizeof tcl->constants[c]);
    tcl->dirty[c / 16] |= 1u << (c % 16);
}

namespace
{

// Row r of a GL matrix (its elements are stored column by column).
void TclMatrixRow(const float m[16], uint32_t r, float out[4])
{
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = m[4 * c + r];
}

} // namespace

void __glHwSetModelviewConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlMatrixEntry *top = gc->transform.modelview.top;
    if (!top)
        return;
    float row[4];
    for (uint32_t r = 0; r < 4; ++r) {
        TclMatrixRow(top->matrix.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelview + r, row);
        TclMatrixRow(top->combined.m, r, row);
        __glHwSetTclConstant(tcl, kGlTclModelviewProjection + r, row);
    }
    tcl->derived &= ~1u;
}

namespace
{

void SetTclMaterial(__GlHwTclState *tcl, const __GlMaterial &m, uint32_t first)
{
    __glHwSetTclConstant(tcl, first, m.diffuse);
    __glHwSetTclConstant(tcl, first + 1, m.specular);
    __glHwSetTclConstant(tcl, first + 2, m.emission);
    __glHwSetTclConstant(tcl, first + 3, m.ambient);
    const float shininess[4] = {m.shininess, 0.0f, 0.0f, 0.0f};
    __glHwSetTclConstant(tcl, first + 4, shininess);
}

// c = material ambient x model ambient (xyz), and that plus the emission.
void SetTclSceneColours(__GlHwTclState *tcl, const __GlMaterial &m, const float model[4], uint32_t product,
                     uint32_t scene, bool ambient, bool withEmission)
{
    float p[4] = {m.ambient[0] * model[0], m.ambient[1] * model[1], m.ambient[2] * model[2], 0.0f};
    if (ambient)
        __glHwSetTclConstant(tcl, product, p);
    if (withEmission) {
        const float c[4] = {p[0] + m.emission[0], p[1] + m.emission[1], p[2] + m.emission[2], 0.0f};
        __glHwSetTclConstant(tcl, scene, c);
    }
}

} // namespace

void __glHwSetFrontMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    SetTclMaterial(tcl, gc->lighting.front, kGlTclFrontMaterial);
    tcl->derived |= kGlTclDeriveFrontAmbient | kGlTclDeriveFrontScene | kGlTclDeriveLightProducts;
}

void __glHwSetBackMaterialConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    SetTclMaterial(tcl, gc->lighting.back, kGlTclBackMaterial);
    tcl->derived |= kGlTclDeriveBackAmbient | kGlTclDeriveBackScene | kGlTclDeriveLightProducts;
}

void __glHwSetModelAmbientConstant(__GlHwTclState *tcl, const __GlContext *gc)
{
    __glHwSetTclConstant(tcl, kGlTclModelAmbient, gc->lighting.modelAmbient);
    tcl->derived |= kGlTclDeriveFrontAmbient | kGlTclDeriveFrontScene | kGlTclDeriveBackAmbient |
                    kGlTclDeriveBackScene;
}

void __glHwUpdateTclConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const uint32_t f = tcl->derived;
    if (f & kGlTclDeriveModelviewProjection)
        __glHwSetModelviewConstants(tcl, gc);
    const float *model = gc->lighting.modelAmbient;
    SetTclSceneColours(tcl, gc->lighting.front, model, kGlTclFrontAmbientProduct, kGlTclFrontSceneColour,
                    f & kGlTclDeriveFrontAmbient, f & kGlTclDeriveFrontScene);
    SetTclSceneColours(tcl, gc->lighting.back, model, kGlTclBackAmbientProduct, kGlTclBackSceneColour,
                    f & kGlTclDeriveBackAmbient, f & kGlTclDeriveBackScene);
    const __GlMatrixEntry *top = gc->transform.modelview.top;
    if ((f & kGlTclDeriveNormalMatrix) && top && gc->transform.procs.invert) {
        // The matrix procedure gives the inverse transposed: its columns,
        // stored one after the other, are the inverse's rows.
        __GlMatrix inverseTransposed;
        gc->transform.procs.invert(&inverseTransposed, &top->matrix);
        const float *m = inverseTransposed.m;
        float scale = 1.0f;
        if (gc->enables.rescaleNormal) {
            const float sum = m[8] * m[8] + m[9] * m[9] + m[10] * m[10];
            scale = sum > 0.0f ? 1.0f / std::sqrt(sum) : 1.0f;
        }
        for (uint32_t r = 0; r < 3; ++r) {
            const float row[4] = {m[4 * r] * scale, m[4 * r + 1] * scale, m[4 * r + 2] * scale, 0.0f};
            __glHwSetTclConstant(tcl, kGlTclNormalMatrix + r, row);
        }
    }
    tcl->derived = 0;
}

void __glHwValidateTclState(__GlContext *gc)
{
    __GlHwTclState *tcl = &__glHwContextOf(gc)->tcl;
    const __GlDirtyBlock &d = gc->dirty;
    if (d.word[kGlDirtyPrimitive] & 0xFF)
        __glHwSetFogConstants(tcl, gc);
    const uint32_t ms = d.word[kGlDirtyMultisample];
    if (ms & kGlMsModelview) {
        __glHwSetModelviewConstants(tcl, gc);
        tcl->derived |= kGlTclDeriveModelviewProjection | kGlTclDeriveNormalMatrix;
    }
    if (ms & kGlMsProjection)
        tcl->derived |= kGlTclDeriveModelviewProjection;
    const uint32_t shading = d.word[kGlDirtyShading];
    if (shading & kGlShadeModelAmbient)
        __glHwSetModelAmbientConstant(tcl, gc);
    constexpr uint32_t kFront = kGlShadeFrontEmission | kGlShadeFrontSpecular | kGlShadeFrontShininess |
                                kGlShadeFrontAmbient | kGlShadeFrontDiffuse;
    constexpr uint32_t kBack = kGlShadeBackEmission | kGlShadeBackSpecular | kGlShadeBackShininess |
                               kGlShadeBackAmbient | kGlShadeBackDiffuse;
    if (shading & kFront)
        __glHwSetFrontMaterialConstants(tcl, gc);
    if (shading & kBack)
        __glHwSetBackMaterialConstants(tcl, gc);
    if (tcl->derived)
        __glHwUpdateTclConstants(tcl, gc);
}

void __glHwSetFogConstants(__GlHwTclState *tcl, const __GlContext *gc)
{
    const __GlFogState &fog = gc->fog;
    const float range = fog.end - fog.start;
    float v[4];
    v[0] = static_cast<float>(static_cast<double>(fog.density) * 1.4426950216293335);
    v[2] = fog.density;
    if (range == 0.0f) {
        v[1] = 1.0f;
        v[3] = 0.0f;
    } else {
        v[1] = fog.end / range;
        v[3] = 1.0f / range;
    }
    __glHwSetTclConstant(tcl, kGlTclFog, v);
}

uint32_t __glHwTexGenCode(const uint32_t mode[4], const bool enabled[4])
{
    auto codeOf = [](uint32_t m) -> uint32_t {
        switch (m) {
        case gl::GL_OBJECT_LINEAR:
            return 1;
        case gl::GL_EYE_LINEAR:
            return 2;
        case gl::GL_SPHERE_MAP:
            return 3;
        case gl::GL_REFLECTION_MAP:
            return 4;
        case gl::GL_NORMAL_MAP:
            return 5;
        default:
            return 0;
        }
    };
    uint32_t code = 0;
    for (uint32_t c = 0; c < 3; ++c)
        if (enabled[c])
            code |= codeOf(mode[c]) << (3 * c);
    const uint32_t q = enabled[3] ? codeOf(mode[3]) : 0;
    if (q == 1 || q == 2)
        code |= q << 9;
    return code;
}

void __glHwSetTexGenKeyCode(uint32_t key[kGlTclKeyWords], uint32_t unit, uint32_t code)
{
    // Key words are counted from 1.
    auto put = [key](uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
        const uint32_t mask = ((1u << bits) - 1) << shift;
        key[word - 1] = (key[word - 1] & ~mask) | ((value << shift) & mask);
    };
    code &= 0x7FF;
    switch (unit) {
    case 0:
        put(2, 16, 11, code);
        break;
    case 1:
        put(4, 0, 11, code);
        break;
    case 2:
        put(4, 11, 11, code);
        break;
    case 3:
        put(4, 22, 10, code);
        put(6, 11, 1, code >> 10);
        break;
    case 4:
        put(5, 0, 11, code);
        break;
    case 5:
        put(5, 11, 11, code);
        break;
    case 6:
        put(5, 22, 10, code);
        put(6, 12, 1, code >> 10);
        break;
    case 7:
        put(6, 0, 11, code);
        break;
    default:
        break;
    }
}

float __glHwInverseSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const uint32_t estimate = 0x5F375A00u - (bits >> 1);
    float y0;
    std::memcpy(&y0, &estimate, 4);
    const float t = y0 * (x * y0);
    const float l = 3.0f - t;
    return (12.0f - l * (t * l)) * (l * (y0 * 0.0625f));
}

void __glHwLightHalfVector(const float position[3], float direction[3], float half[3])
{
    float d[3] = {position[0], position[1], position[2]};
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(a > 0.0f)) {
        direction[0] = direction[1] = direction[2] = 0.0f;
        half[0] = half[1] = 0.0f;
        half[2] = 1.0f;
        return;
    }
    if (a != 1.0f) {
        const float s = __glHwInverseSqrt(a);
        d[0] *= s, d[1] *= s, d[2] *= s;
    }
    direction[0] = d[0], direction[1] = d[1], direction[2] = d[2];
    const float g = d[2] + 1.0f;
    const float h = 2.0f * g;
    if (!(h > 0.0f)) {
        half[0] = half[1] = half[2] = 0.0f;
    } else if (h == 1.0f) {
        half[0] = d[0], half[1] = d[1], half[2] = g;
    } else {
        const float s = __glHwInverseSqrt(h);
        half[0] = d[0] * s, half[1] = d[1] * s, half[2] = g * s;
    }
}

void __glHwCopyTclGroup(const __GlHwTclState *tcl, uint32_t group, float out[64])
{
    if (group >= kGlTclRegisters / 16) {
        std::memset(out, 0, 64 * sizeof(float));
        return;
    }
    std::memcpy(out, tcl->constants[16 * group], 64 * sizeof(float));
}

bool __glHwInitVsCache(__GlHwVsCache *cache, uint32_t capacity, __GlHwVsCacheFree freeShader, void *context)
{
    std::memset(cache, 0, sizeof *cache);
    if (capacity == 0 || capacity > kGlVsCacheEntries)
        return false;
    cache->pool = static_cast<uint8_t *>(std::calloc(capacity, kGlVsCacheEntryBytes));
    if (!cache->pool)
        return false;
    cache->capacity = capacity;
    cache->freeShader = freeShader;
    cache->freeContext = context;
    for (uint32_t i = capacity; i-- > 0;) {
        auto *entry = reinterpret_cast<__GlHwVsCacheEntry *>(cache->pool + size_t(i) * kGlVsCacheEntryBytes);
        entry->older = cache->free;
        cache->free = entry;
    }
    return true;
}

void __glHwTermVsCache(__GlHwVsCache *cache)
{
    while (cache->newest)
        __glHwEvictVsCacheEntry(cache, cache->newest);
    std::free(cache->pool);
    std::memset(cache, 0, sizeof *cache);
}

uint8_t __glHwVsCacheBucket(const uint32_t key[kGlTclKeyWords])
{
    uint32_t x = 0;
    for (uint32_t k = 0; k < kGlTclKeyWords; ++k)
        x ^= key[k];
    x ^= x >> 16;
    x ^= x >> 8;
    return static_cast<uint8_t>(x);
}

namespace
{

void VsCacheUnring(__GlHwVsCache *cache, __GlHwVsCacheEntry *e)
{
    if (e->newer == e) {
        cache->newest = nullptr;
    } else {
        e->newer->older = e->older;
        e->older->newer = e->newer;
        if (cache->newest == e)
            cache->newest = e->older;
    }
    e->newer = e->older = nullptr;
}

void VsCacheFront(__GlHwVsCache *cache, __GlHwVsCacheEntry *e)
{
    __GlHwVsCacheEntry *head = cache->newest;
    if (!head) {
        e->newer = e->older = e;
    } else {
        // The head's 'newer' is the oldest: the new head goes between them.
        e->older = head;
        e->newer = head->newer;
        head->newer->older = e;
        head->newer = e;
    }
    cache->newest = e;
}

bool VsCacheSameKey(const uint32_t *a, const uint32_t *b)
{
    uint32_t diff = 0;
    for (uint32_t k = 0; k < kGlTclKeyWords; ++k)
        diff |= a[k] ^ b[k];
    return diff == 0;
}

} // namespace

__GlHwVsCacheEntry *__glHwFindVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords])
{
    for (__GlHwVsCacheEntry *e = cache->buckets[__glHwVsCacheBucket(key)]; e; e = e->bucketNext)
        if (VsCacheSameKey(e->key, key)) {
            if (cache->newest != e) {
                VsCacheUnring(cache, e);
                VsCacheFront(cache, e);
            }
            return e;
        }
    return nullptr;
}

void __glHwEvictVsCacheEntry(__GlHwVsCache *cache, __GlHwVsCacheEntry *entry)
{
    if (!entry || !entry->live)
        return;
    for (__GlHwVsCacheEntry **at = &cache->buckets[entry->bucket]; *at; at = &(*at)->bucketNext)
        if (*at == entry) {
            *at = entry->bucketNext;
            break;
        }
    VsCacheUnring(cache, entry);
    if (entry->shader && cache->freeShader)
        cache->freeShader(cache->freeContext, entry->shader);
    std::memset(entry, 0, sizeof *entry);
    entry->older = cache->free;
    cache->free = entry;
    cache->live--;
}

__GlHwVsCacheEntry *__glHwAddVsCacheEntry(__GlHwVsCache *cache, const uint32_t key[kGlTclKeyWords])
{
    if (!cache->pool)
        return nullptr;
    if (!cache->free && cache->newest) {
        cache->evictions++;
        __glHwEvictVsCacheEntry(cache, cache->newest->newer); // the least recently used
    }
    __GlHwVsCacheEntry *e = cache->free;
    if (!e)
        return nullptr;
    cache->free = e->older;
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->key, key, sizeof e->key);
    e->bucket = __glHwVsCacheBucket(key);
    e->bucketNext = cache->buckets[e->bucket];
    cache->buckets[e->bucket] = e;
    e->live = 1;
    VsCacheFront(cache, e);
    cache->live++;
    return e;
}
