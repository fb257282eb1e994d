#pragma once
// GL calls of the back end's internal draws: through the dispatch table in
// force for execution (the list-compile table never records them).
#include "context/context.h"
#include "context/dispatch.h"

template <typename F> inline F __glCall(__GlContext *gc, uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[slot]));
}

// The modelview and projection matrices, kept aside while an internal draw
// draws with identities (a push could overflow the application's stacks).
struct __GlHwInternalMatrices {
    uint32_t mode;
    float modelview[16], projection[16];
};
void __glHwLoadInternalIdentities(__GlContext *gc, __GlHwInternalMatrices *m);
void __glHwRestoreInternalMatrices(__GlContext *gc, const __GlHwInternalMatrices &m);
