#pragma once
// Helpers the command manager's units share.
#include "cm/cm.h"

struct QxgmEscapeRecord;

// A 40-byte class/code escape through the front end, naming the context of
// the GPU index; E_FAIL without an escape function.
// Frees the context's deferred records; stops at the first failure unless all.
void cmFreeDeferred(__CmContext *context, bool all);
HRESULT cmEscape(__CmDevice *head, uint32_t gpuIndex, QxgmEscapeRecord *record);
// Runs the hook; S_OK without one.
HRESULT cmHook(__CmDevice *head, uint32_t kind, uint32_t *count, uint32_t *pointer);
