#pragma once
// Executive: pool memory and callback objects.
#include "ntdef.h"
#include "nt/nt_status.h"

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    DontUseThisType = 3,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolCacheAlignedMustS = 6,
    MaxPoolType = 7,
} POOL_TYPE;

// A pool tag is four bytes as they lie in memory: 'Q','x',0,0 is 0x00007851.
constexpr ULONG PoolTagFromBytes(char a, char b, char c, char d)
{
    return static_cast<ULONG>(static_cast<UCHAR>(a)) | static_cast<ULONG>(static_cast<UCHAR>(b)) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(c)) << 16 | static_cast<ULONG>(static_cast<UCHAR>(d)) << 24;
}

typedef struct _OBJECT_ATTRIBUTES OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef struct _CALLBACK_OBJECT *PCALLBACK_OBJECT;
typedef VOID(NTAPI *PCALLBACK_FUNCTION)(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);

extern "C" {

// New blocks are filled with a pattern, never zeroed: code that forgets to
// zero what it allocates sees garbage here too. Paged pool above APC_LEVEL
// stops the machine. Freeing a pointer that is not a live block (a double
// free, a stray pointer, null) stops the machine, and so does freeing a
// block in which a DPC is still queued or a timer still set.
NTSYSAPI PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
NTSYSAPI PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes); // tag "None"
// A non-zero Tag must match the block's tag.
NTSYSAPI VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag);
NTSYSAPI VOID NTAPI ExFreePool(PVOID P);

// Callback objects. "\Callback\PowerState" exists from boot; others are
// made by ExCreateCallback with Create TRUE. Each successful create hands
// out one reference, released by ObDereferenceObject.
NTSYSAPI NTSTATUS NTAPI ExCreateCallback(PCALLBACK_OBJECT *CallbackObject,
                                         POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                                         BOOLEAN AllowMultipleCallbacks);
// Returns the registration handle, or null (a second registration on an
// object that does not allow several).
NTSYSAPI PVOID NTAPI ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                                        PVOID CallbackContext);
NTSYSAPI VOID NTAPI ExUnregisterCallback(PVOID CallbackRegistration);
NTSYSAPI VOID NTAPI ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);

} // extern "C"
