// Patch handlers this driver does not build yet: a variant whose mask asks
// for one fails to build (E_NOTIMPL) rather than drawing without the patch.
#include "compiler/variant/patch.h"

HRESULT scPatchVertexPrecompute(const ScPatchCall &)
{
    return E_NOTIMPL;
}
