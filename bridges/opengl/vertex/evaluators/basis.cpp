// The Bernstein basis by its recurrence, with and without derivatives, the
// grid parameter rule, and the evaluation of one- and two-dimensional maps
// over the packed control points. Everything is single precision; the basis
// of a direction is computed once per point and order and shared by the
// maps of that point through the caller's cache.
#include "vertex/evaluators/evaluators.h"

void __glBernsteinBasis(int32_t order, float t, float *b)
{
    if (order <= 1) {
        b[0] = 1.0f;
        return;
    }
    const float s = 1.0f - t;
    b[0] = s;
    b[1] = t;
    for (int32_t degree = 2; degree < order; degree++) {
        float carry = 0.0f;
        for (int32_t j = 0; j < degree; j++) {
            const float old = b[j];
            b[j] = s * old + carry;
            carry = t * old;
        }
        b[degree] = carry;
    }
}

void __glBernsteinBasisDeriv(int32_t order, float t, float *b, float *d)
{
    if (order <= 1) {
        b[0] = 1.0f;
        d[0] = 0.0f;
        return;
    }
    if (order == 2) {
        b[0] = 1.0f - t;
        b[1] = t;
        d[0] = -1.0f;
        d[1] = 1.0f;
        return;
    }
    // The basis one order lower gives the derivatives; one more step of the
    // recurrence raises it to the order.
    __glBernsteinBasis(order - 1, t, b);
    d[0] = -b[0];
    for (int32_t j = 1; j < order - 1; j++)
        d[j] = b[j - 1] - b[j];
    d[order - 1] = b[order - 2];
    const float s = 1.0f - t;
    float carry = 0.0f;
    for (int32_t j = 0; j < order - 1; j++) {
        const float old = b[j];
        b[j] = s * old + carry;
        carry = t * old;
    }
    b[order - 1] = carry;
}

float __glEvalGridParameter(float u1, float u2, int32_t count, int64_t i)
{
    if (i == count)
        return u2;
    const float step = (u2 - u1) / float(count);
    return u1 + float(i) * step;
}

namespace gl_eval_basis
{

// The values (and with 'derivs' the derivatives) of one direction for the
// parameter and order, from the cache when it holds them.
const float *Basis(float param, int32_t order, bool derivs, float &cachedParam, int32_t &cachedOrder,
                   uint8_t &cachedDerivs, float *basis, float *deriv)
{
    const bool held = cachedOrder == order && cachedParam == param && (!derivs || cachedDerivs);
    if (!held) {
        if (derivs)
            __glBernsteinBasisDeriv(order, param, basis, deriv);
        else
            __glBernsteinBasis(order, param, basis);
        cachedParam = param;
        cachedOrder = order;
        cachedDerivs = derivs;
    }
    return basis;
}

// sum over i of bu[i] x (sum over j of bv[j] x P[i][j][c]), for each c;
// the component count fixed for each loop.
template <int32_t K>
void CombineK(const float *points, int32_t uOrder, int32_t vOrder, const float *bu, const float *bv, float *out)
{
    float sum[K] = {};
    for (int32_t i = 0; i < uOrder; i++) {
        float row[K] = {};
        const float *p = points + size_t(i) * size_t(vOrder) * K;
        for (int32_t j = 0; j < vOrder; j++, p += K)
            for (int32_t c = 0; c < K; c++)
                row[c] += bv[j] * p[c];
        for (int32_t c = 0; c < K; c++)
            sum[c] += bu[i] * row[c];
    }
    for (int32_t c = 0; c < K; c++)
        out[c] = sum[c];
}
void Combine(const float *points, int32_t k, int32_t uOrder, int32_t vOrder, const float *bu, const float *bv,
             float *out)
{
    switch (k) {
    case 1:
        return CombineK<1>(points, uOrder, vOrder, bu, bv, out);
    case 2:
        return CombineK<2>(points, uOrder, vOrder, bu, bv, out);
    case 3:
        return CombineK<3>(points, uOrder, vOrder, bu, bv, out);
    default:
        return CombineK<4>(points, uOrder, vOrder, bu, bv, out);
    }
}

} // namespace gl_eval_basis

bool __glEvalMap1(const __GlEval1Map *map, const float *points, float u, __GlEvalBasisCache *cache, float *out)
{
    if (map->u1 == map->u2)
        return false;
    const float t = (u - map->u1) / (map->u2 - map->u1);
    const float *b = gl_eval_basis::Basis(t, map->order, false, cache->s, cache->sOrder, cache->sDerivs,
                                          cache->sBasis, cache->sDeriv);
    for (int32_t c = 0; c < map->k; c++) {
        float sum = 0.0f;
        for (int32_t j = 0; j < map->order; j++)
            sum += b[j] * points[size_t(j) * size_t(map->k) + size_t(c)];
        out[c] = sum;
    }
    return true;
}

bool __glEvalMap2(const __GlEval2Map *map, const float *points, float u, float v, __GlEvalBasisCache *cache,
                  float *out)
{
    if (map->u1 == map->u2 || map->v1 == map->v2)
        return false;
    const float s = (u - map->u1) / (map->u2 - map->u1), t = (v - map->v1) / (map->v2 - map->v1);
    const float *bu = gl_eval_basis::Basis(s, map->uOrder, false, cache->s, cache->sOrder, cache->sDerivs,
                                           cache->sBasis, cache->sDeriv);
    const float *bv = gl_eval_basis::Basis(t, map->vOrder, false, cache->t, cache->tOrder, cache->tDerivs,
                                           cache->tBasis, cache->tDeriv);
    gl_eval_basis::Combine(points, map->k, map->uOrder, map->vOrder, bu, bv, out);
    return true;
}

bool __glEvalMap2Deriv(const __GlEval2Map *map, const float *points, float u, float v, __GlEvalBasisCache *cache,
                       float *out, float *du, float *dv)
{
    if (map->u1 == map->u2 || map->v1 == map->v2)
        return false;
    const float s = (u - map->u1) / (map->u2 - map->u1), t = (v - map->v1) / (map->v2 - map->v1);
    const float *bu = gl_eval_basis::Basis(s, map->uOrder, true, cache->s, cache->sOrder, cache->sDerivs,
                                           cache->sBasis, cache->sDeriv);
    const float *bv = gl_eval_basis::Basis(t, map->vOrder, true, cache->t, cache->tOrder, cache->tDerivs,
                                           cache->tBasis, cache->tDeriv);
    gl_eval_basis::Combine(points, map->k, map->uOrder, map->vOrder, bu, bv, out);
    gl_eval_basis::Combine(points, map->k, map->uOrder, map->vOrder, cache->sDeriv, bv, du);
    gl_eval_basis::Combine(points, map->k, map->uOrder, map->vOrder, bu, cache->tDeriv, dv);
    return true;
}
