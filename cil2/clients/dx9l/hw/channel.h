#pragma once
// The private command channel: a resource of the private kind 'QxGP' whose
// lock hands the client a 4,096-byte command buffer; Unlock runs the command
// written there (information, copies between client memory and the target
// surface a Blt named, the key, and pixel shaders, optionally encrypted).
//
// Input policy: the command buffer and everything it points at is client
// memory. Lengths, pitches, boxes and handles are checked before use; a
// refused command is E_INVALIDARG in the buffer's result word with the
// channel, its target and the device's shaders as they were.
#include <cstddef>
#include <cstdint>

#include "hw/resource.h"
#include "ntdef.h"

struct HardwareDevice;
struct _D3DDDIARG_CREATERESOURCE;
struct _D3DDDIARG_LOCK;

inline constexpr uint32_t kChannelBufferBytes = 4096;
inline constexpr uint32_t kChannelWidth = 61, kChannelHeight = 31;
inline constexpr uint32_t kChannelInfoBytes = 69;           // bytes per information entry
inline constexpr uint32_t kChannelMaxKeyBytes = 16;
inline constexpr uint32_t kChannelMaxEncryptedBytes = 1u << 20;

// The command buffer's first words.
struct ChannelCommand {
    uint32_t command; // 0-5
    HRESULT result;   // written by the driver
    void *parameters; // the command's parameter block in client memory
};

// A memory surface in client memory.
struct ChannelMemorySurface {
    void *data;
    uint32_t format; // D3DDDIFORMAT
    uint32_t width, height, depth;
    uint32_t rowPitch, slicePitch;
};

struct ChannelInfoParams {
    uint32_t count;
    uint32_t size;  // out
    uint32_t *info; // out: three words
};
struct ChannelCopyParams {
    const ChannelMemorySurface *surface;
    uint32_t upload; // non-zero: client memory to the target
    const int32_t *srcBox;
    const int32_t *dstBox;
    uint32_t noReadBack;
};
struct ChannelKeyParams {
    uint32_t length;
    const uint8_t *key;
};
struct ChannelShaderParams {
    uint32_t length;
    HANDLE handle; // out
    const uint32_t *tokens;
};
#if defined(__i386__)
static_assert(sizeof(ChannelCommand) == 12 && sizeof(ChannelMemorySurface) == 28 &&
                  sizeof(ChannelInfoParams) == 12 && sizeof(ChannelCopyParams) == 20 &&
                  sizeof(ChannelKeyParams) == 8 && sizeof(ChannelShaderParams) == 12,
              "the channel's records are client words");
#endif

// Bytes per element of a memory-surface format; 0 for an unsupported one.
uint32_t FormatBytesPerElement(uint32_t d3dFormat);

HRESULT CreateCommandChannel(_D3DDDIARG_CREATERESOURCE *create);
HRESULT LockCommandChannel(HwResource *channel, _D3DDDIARG_LOCK *lock);
// Runs the command in the buffer; its result goes to the buffer.
void ExecuteChannelCommand(HardwareDevice *hw, HwResource *channel);
// Blt with the channel as source: the destination becomes the target.
void SetChannelTarget(HwResource *channel, HwResource *target);
void DestroyCommandChannel(HwResource *channel);
// A resource being destroyed stops being any channel's target.
void ForgetChannelTarget(HwResource *resource);
