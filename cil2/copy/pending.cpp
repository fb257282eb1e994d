// Paths of other areas the copies reach, named until they are built: each
// says so once in the debug output and answers that it did nothing.
#include <windows.h>

#include "copy/copy_private.h"

namespace
{

// Answers for five copy paths. Each predicate returns false, so a caller that asks first, as
// resCopySubresource does for the tiled and linear-row paths, goes on to its next choice. The copy
// functions ignore their arguments, report through the helper and return E_NOTIMPL.
void SayPendingCopyPathOnce(bool &said, const char *line)
{
    if (!said)
        OutputDebugStringA(line);
    said = true;
}

} // namespace

bool resCanCopySysmemStaged(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

bool resCanUploadInline(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

bool resCanCopyTiled(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

bool resCanReadBack2D(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

bool resCanCopyRowsLinear(const CilBltArgs *, const __CilDevice *)
{
    return false;
}

HRESULT resCopySysmemStaged(__CilDevice *, const CilBltArgs *)
{
    // The flag is a local static that lasts as long as the process: this function keeps its own,
    // apart from the other paths', and later calls stay silent for every device.
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resCopySysmemStaged (not built yet)\n");
    // A failure code, so a caller testing with FAILED does not take the copy as done.
    return E_NOTIMPL;
}

HRESULT resUploadInlineRows(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resUploadInlineRows (not built yet)\n");
    return E_NOTIMPL;
}

HRESULT resUploadLinearToTiled(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resUploadLinearToTiled (not built yet)\n");
    return E_NOTIMPL;
}

HRESULT resReadBack2D(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resReadBack2D (not built yet)\n");
    return E_NOTIMPL;
}

HRESULT resCopyRowsLinear(__CilDevice *, const CilBltArgs *)
{
    static bool said = false;
    SayPendingCopyPathOnce(said, "QxCil: resCopyRowsLinear (not built yet)\n");
    return E_NOTIMPL;
}

