// The adapter's mode mutex, as the display side, the private I/O control
// dispatcher and the DPCs take it.
#include "core/adapter.h"
#include "display/display.h"

BOOLEAN QxgmAcquireModeMutex(QxgmAdapter *adapter, BOOLEAN wait)
{
    PRKMUTEX mutex = adapter ? adapter->ModeMutex : nullptr;
    if (!mutex)
        return TRUE; // no display work can run before bring-up creates it
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, wait ? nullptr : &zero) ==
                   STATUS_SUCCESS
               ? TRUE
               : FALSE;
}

VOID QxgmReleaseModeMutex(QxgmAdapter *adapter)
{
    if (adapter && adapter->ModeMutex)
        KeReleaseMutex(adapter->ModeMutex, FALSE);
}
