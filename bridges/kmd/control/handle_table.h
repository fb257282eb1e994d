#pragma once
// Requests that hand kernel objects to a caller and take them back later
// (pages with their MDL, aperture mappings, mapped buffers). The caller only
// ever sees an opaque handle from the adapter's table, and only a live handle
// of the calling process is accepted back.
#include "control/control_core.h"

// Handle words carry this mark in their top byte, so that 0 is never one.
constexpr ULONG QXGM_CONTROL_HANDLE_MARK = 0x51000000;

// The dispatcher has checked the record sizes; each answers a Win32 code.
ULONG QxgmCallerPagesAllocate(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG maxPages);
ULONG QxgmCallerPagesFree(QxgmAdapter *adapter, QxgmPrivateRequest *request);
ULONG QxgmCallerApertureMap(QxgmAdapter *adapter, QxgmPrivateRequest *request);
ULONG QxgmCallerApertureUnmap(QxgmAdapter *adapter, QxgmPrivateRequest *request);
ULONG QxgmCallerBufferMap(QxgmAdapter *adapter, QxgmPrivateRequest *request, ULONG *information);
ULONG QxgmCallerBufferUnmap(QxgmAdapter *adapter, QxgmPrivateRequest *request);

// Releases whatever callers still hold (adapter teardown), or what one
// process held (its exit; a null process: every process).
VOID QxgmReleaseControlHandles(QxgmAdapter *adapter);
VOID QxgmReleaseProcessHandles(QxgmAdapter *adapter, HANDLE processId);
