// The write window of the clients' command writers: a reservation of the
// current context's command buffer and the commit of what the writer put in
// it, never more than was reserved.
#include <cstdio>

#include "cm/cm.h"
#include "windows.h"

HRESULT cmBeginWrite(__CmDevice *head, uint32_t dwords, uint32_t **begin)
{
    uint32_t *at = nullptr;
    __CmSpaceRequest request = {};
    request.count = dwords;
    request.writePointer = &at;
    const HRESULT status = cmGetSpace(head, &request);
    if (SUCCEEDED(status))
        *begin = at;
    return status;
}

HRESULT cmBeginDirectWrite(__CmDevice *head, uint32_t **begin)
{
    uint32_t *at = nullptr;
    __CmSpaceRequest request = {};
    request.count = uint32_t(-1);
    request.writePointer = &at;
    const HRESULT status = cmBeginDirect(head, &request);
    if (SUCCEEDED(status))
        *begin = at;
    return status;
}

HRESULT cmEndWrite(__CmDevice *head, const uint32_t *begin, const uint32_t *cursor, uint32_t reserved,
                   const char *writer)
{
    if (cursor < begin || uint32_t(cursor - begin) > reserved) {
        char line[112];
        std::snprintf(line, sizeof line, "%s: command overrun: cursor %d dwords from a reservation of %u\n",
                      writer, int(cursor - begin), reserved);
        OutputDebugStringA(line);
        cmCommit(head, 0, cursor < begin ? 0 : reserved);
        return E_FAIL;
    }
    cmCommit(head, 0, uint32_t(cursor - begin));
    return S_OK;
}
