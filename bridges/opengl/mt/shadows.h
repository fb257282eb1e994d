#pragma once
// The client-side shadows of a queue: the stubs that keep them, the queries
// answered from them, and the conversions of a shadowed value into the
// query's type.
#include <cstdint>

struct __MtQueue;

// Shadows the GL may have changed without a stub seeing it (a list run, an
// attribute pop, a call recorded into a list): their queries sync.
inline constexpr uint32_t kMtShadowViewport = 1u << 0, kMtShadowScissorBox = 1u << 1,
                          kMtShadowClearColor = 1u << 2, kMtShadowWriteMask = 1u << 3,
                          kMtShadowClamp = 1u << 4, kMtShadowLighting = 1u << 5, kMtShadowFog = 1u << 6,
                          kMtShadowDither = 1u << 7, kMtShadowScissorTest = 1u << 8,
                          kMtShadowFramebuffer = 1u << 9, kMtShadowAll = (1u << 10) - 1;

// Value kinds: the queries' destinations (1, 2, 3, 4) and the shadows'
// sources (3 integer, 4 boolean byte, 5 colour float, 1 float).
inline constexpr uint32_t kMtFloat = 1, kMtDouble = 2, kMtInteger = 3, kMtBoolean = 4, kMtColorFloat = 5;

// The shadow update of a queued call, made as its stub writes the record.
void __mtShadowCall(__MtQueue *queue, uint32_t slot, const uint8_t *args);
// True when the pname was answered from the shadows into params.
bool __mtGetShadowState(const __MtQueue *queue, uint32_t pname, void *params, uint32_t kind);
void __mtConvertValues(void *destination, uint32_t count, const void *source, uint32_t destinationKind,
                       uint32_t sourceKind);
// Drains the queue unless it is in sync.
void __mtSyncIfPending(__MtQueue *queue);
