#pragma once
// GL calls of the back end's internal draws: through the dispatch table in
// force for execution (the list-compile table never records them).
#include "context/context.h"
#include "context/dispatch.h"

template <typename F> inline F __glCall(__GlContext *gc, uint32_t slot)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(__glCurrentDispatch(gc)[slot]));
}
