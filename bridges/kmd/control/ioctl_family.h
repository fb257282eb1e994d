#pragma once
// What the three private I/O control families (display options, device
// attributes, TV) share: a bounded view of the request's buffers and the
// answer written to both status places. Every read past the input answers
// 0 and every write outside the output is dropped, so a handler that
// checked its sizes cannot step outside the caller's buffers either.
#include "control/control_core.h"

#include <cstring>

struct QxgmIoctlCall {
    QxgmAdapter *Adapter;
    QxgmPrivateRequest *Request;
    ULONG View;

    ULONG Code() const { return Request->IoControlCode; }
    ULONG InSize() const { return Request->InputBuffer ? Request->InputBufferLength : 0; }
    ULONG OutSize() const { return Request->OutputBuffer ? Request->OutputBufferLength : 0; }
    bool HasIn(ULONG bytes) const { return InSize() >= bytes; }
    bool HasOut(ULONG bytes) const { return OutSize() >= bytes; }
    // Input dword i; 0 past the input.
    ULONG In(ULONG i) const
    {
        if (4 * static_cast<ULONGLONG>(i) + 4 > InSize())
            return 0;
        ULONG value;
        memcpy(&value, static_cast<const UCHAR *>(Request->InputBuffer) + 4 * i, 4);
        return value;
    }
    const UCHAR *InBytes() const { return static_cast<const UCHAR *>(Request->InputBuffer); }
    PUCHAR OutBytes() const { return static_cast<PUCHAR>(Request->OutputBuffer); }
    // Output dword i, written only when it lies inside the output.
    void Out(ULONG i, ULONG value) const
    {
        if (4 * static_cast<ULONGLONG>(i) + 4 <= OutSize())
            memcpy(OutBytes() + 4 * i, &value, 4);
    }
    void Out16(ULONG i, USHORT value) const
    {
        if (2 * static_cast<ULONGLONG>(i) + 2 <= OutSize())
            memcpy(OutBytes() + 2 * i, &value, 2);
    }
    void SetInformation(ULONG bytes) const { Request->StatusBlock->Information = bytes; }
    ULONG Information() const { return Request->StatusBlock->Information; }
};

// The family's status into the caller's word and the request's block.
inline VOID QxgmFamilyAnswer(QxgmIoctlCall &call, ULONG *status, ULONG value)
{
    *status = value;
    call.Request->StatusBlock->Status = value;
}

// The single device of a request in the utility encoding, in the driver's;
// 0 for no device or more than one.
inline ULONG QxgmOneDevice(QxgmAdapter *adapter, ULONG utility)
{
    const ULONG bits = QxgmUtilityBitsToDeviceBits(adapter, utility);
    return QxgmCountBits(bits) == 1 ? bits : 0;
}

// Shared by the families: the view's source mode, its refresh in hertz.
inline QxgmSourceMode &QxgmViewMode(QxgmAdapter *adapter, ULONG view)
{
    return adapter->Display.ModeSet.sources[view < QXGM_SOURCE_COUNT ? view : 0].mode;
}

// The notification-event requests 0x232CA8 and 0x232CFC-0x232D0C; FALSE for
// other codes.
BOOLEAN QxgmNotifyEventRequest(QxgmIoctlCall &call, ULONG *status);
