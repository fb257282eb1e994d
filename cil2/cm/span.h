#pragma once
// The command span of a client's command writer: the reservation it holds in
// the current context (the context's spin word held from begin to end), the
// cursor it writes at, and where direct writing began.
//
// cmSpanEnd commits what lies between the span's start and its cursor. A
// cursor that left the reservation (past its end, or before its start) is an
// overrun: logged under the writer's name, no more than the reservation
// committed, E_FAIL. Either way the span is closed afterwards; ending a span
// that was never begun is E_FAIL and commits nothing.
#include <cstdint>

#include "cm/cm.h"

struct __CmSpan {
    uint32_t *cmdBegin;   // start of the open reservation, null when none is open
    uint32_t *cmdCursor;  // where the next dword goes
    uint32_t *cmdDirect;  // where direct writing began
    uint32_t cmdReserved; // dwords of the open reservation
};

inline HRESULT cmSpanBegin(__CmDevice *head, __CmSpan *span, uint32_t dwords)
{
    uint32_t *at = nullptr;
    const HRESULT status = cmBeginWrite(head, dwords, &at);
    if (FAILED(status))
        return status;
    span->cmdBegin = span->cmdCursor = at;
    span->cmdReserved = dwords;
    return status;
}

inline HRESULT cmSpanEnd(__CmDevice *head, __CmSpan *span, const char *writer)
{
    if (!span->cmdBegin)
        return E_FAIL;
    const HRESULT status = cmEndWrite(head, span->cmdBegin, span->cmdCursor, span->cmdReserved, writer);
    span->cmdBegin = span->cmdCursor = nullptr;
    span->cmdReserved = 0;
    return status;
}

// Direct writing: no reservation; the cursor starts where the context's
// side buffer does.
inline HRESULT cmSpanBeginDirect(__CmDevice *head, __CmSpan *span)
{
    uint32_t *at = nullptr;
    const HRESULT status = cmBeginDirectWrite(head, &at);
    if (FAILED(status))
        return status;
    span->cmdDirect = span->cmdCursor = at;
    return S_OK;
}
