#pragma once
// Answers to the graphics kernel's adapter-information queries.
#include <ntdef.h>
#include "hardware/hw_state.h"

#if defined(DXGKDDI_INTERFACE_VERSION)
// The DDI: types 0, 1, 2 and the hybrid manager's private type 255.
NTSTATUS NTAPI DxgkDdiQueryAdapterInfo(const HANDLE hAdapter, PCDXGKARG_QUERYADAPTERINFO pQueryAdapterInfo);
#endif

// Type 0: the private adapter record. At least 180 bytes; the linked-adapter
// word is written only into an exactly 180-byte buffer.
NTSTATUS QxgmFillUmdAdapterInfo(const QxgmHardware *hw, ULONG osVersion, ULONG linksInChain,
                                ULONG sharedWord10, void *buffer, ULONG size);

// Size of segment 2 in bytes (also the aperture commit limit).
ULONGLONG QxgmApertureSegmentBytes(const QxgmHardware *hw, ULONG reservedPages);

// Bytes of the segment with this identifier as the segment query reports
// it (the local, aperture and invisible identifiers the query handed out);
// 0 for an identifier the adapter has no segment of.
ULONGLONG QxgmSegmentBytes(const QxgmHardware *hw, ULONG segmentId);

// Largest allocation-list slot identifier the driver reports.
ULONG QxgmMaxAllocationListSlotId();
