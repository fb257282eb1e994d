// The six bit-vector problems of the middle passes: transfer, meet and
// initial value of each. A transfer computes a neighbour's outgoing set from
// its solution and local sets and combines it into D with the problem's meet.
#include "compiler/core/defuse.h"
#include "compiler/core/passes.h"

void scDfTransfer0(ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] |= (r->c[i] & ~r->b[i]) | (r->a[i] & r->b[i]);
}

void scDfTransfer1(ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= (r->c[i] & r->a[i]) | r->b[i];
}

void scDfTransfer2(ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] |= (r->c[i] & ~r->b[i]) | ~r->a[i];
}

void scDfTransfer3(ULONG *d, const ScDfBlock *x, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= (r->c[i] & ~r->a[i]) | x->b[i];
}

void scDfTransfer4(ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= (r->c[i] & ~r->a[i]) | r->b[i];
}

void scDfTransfer5(ULONG *d, const ScDfBlock *, const ScDfBlock *r, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= (r->c[i] | r->a[i]) & ~r->b[i];
}

void scDfMeetUnion(ULONG *d, const ULONG *s, const ScDfBlock *, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] |= s[i];
}

void scDfMeetIntersect(ULONG *d, const ULONG *s, const ScDfBlock *, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= s[i];
}

void scDfMeetIntersectMasked(ULONG *d, const ULONG *s, const ScDfBlock *x, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] &= x->b[i] | s[i];
}

void scDfInitZero(ULONG *d, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] = 0;
}

void scDfInitOnes(ULONG *d, ULONG n)
{
    for (ULONG i = 0; i < n; ++i)
        d[i] = ~0u;
}

namespace
{
// Reaching and live definitions; anticipability, non-availability, delay and
// isolation of partial-redundancy elimination; available copies.
constexpr ScDfProblem kProblems[SC_DF_PROBLEMS] = {
    {0, scDfTransfer0, scDfMeetUnion, scDfInitZero},
    {1, scDfTransfer1, scDfMeetIntersect, scDfInitOnes},
    {2, scDfTransfer2, scDfMeetUnion, scDfInitZero},
    {3, scDfTransfer3, scDfMeetIntersectMasked, scDfInitOnes},
    {4, scDfTransfer4, scDfMeetIntersect, scDfInitOnes},
    {5, scDfTransfer5, scDfMeetIntersect, scDfInitOnes},
};
constexpr bool numberedByPosition()
{
    for (LONG i = 0; i < SC_DF_PROBLEMS; ++i)
        if (kProblems[i].number != i)
            return false;
    return true;
}
static_assert(numberedByPosition(), "every problem sits at its own number");
} // namespace

const void *scDataFlowProblems()
{
    return kProblems;
}
