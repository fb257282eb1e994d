// Paths of other areas the copies reach, named until they are built: each
// says so once in the debug output and answers that it did nothing.
#include <windows.h>

#include "copy/copy_private.h"

namespace
{

void SayPendingCopyPathOnce(bool &said, const char *line)
{
    if (!said)
        OutputDebugStringA(line);
    said = true;
}

} // namespace

HRESULT cilBlt(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: cilBlt (not built yet)\n");
    return E_NOTIMPL;
}

bool resCanCopyTiled(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

bool resCanCopyRowsLinear(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

HRESULT resCopy(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resCopy (not built yet)\n");
    return E_NOTIMPL;
}
