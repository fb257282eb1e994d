// The client's escape to the kernel driver and the restart check of the
// draw paths that keep state in the current command buffer.
#include "cm/cm.h"

HRESULT SendEscape(const __CilEscapeRequest *request)
{
    const __CmDevice *head = request ? request->head : nullptr;
    if (!head || !head->callbacks || !head->callbacks->pfnEscapeCb)
        return E_FAIL;
    D3DDDICB_ESCAPE escape = {};
    escape.hDevice = head->hDevice;
    escape.Flags.HardwareAccess = request->flags & 1;
    escape.pPrivateDriverData = request->record;
    escape.PrivateDriverDataSize = request->size;
    // A context index names that context's handle; none once it is gone.
    escape.hContext = request->gpuIndex < head->contextCount && head->contexts[request->gpuIndex]
                          ? head->contexts[request->gpuIndex]->hContext
                          : nullptr;
    return head->callbacks->pfnEscapeCb(head->hAdapter, &escape);
}

uint32_t cmCheckBufferRestart(__CmDevice *head, uint32_t dwords)
{
    __CmContext *context = cmCurrentContext(head);
    if (!context)
        return 1;
    // A new batch header since the last check: what was written before is
    // in a buffer already submitted.
    const uint32_t restarted = context->reemit[0];
    context->reemit[0] = 0;
    return restarted || context->remaining < dwords + 1 ? 1 : 0;
}
