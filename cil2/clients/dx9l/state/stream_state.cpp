// Vertex input: the index buffer, the 16 vertex streams with their
// frequencies and the vertex declaration. Each binding keeps the buffer's
// binding word and one binding reference per binding; a binding to user
// memory holds no buffer, so the old buffer's reference is given back.
#include "state/setter_support.h"

namespace
{

// Binds the vertex inputs by writing the shadow state block and recording in the tracking state
// what the next draw must look at again. The buffer setters give back the old binding first, then
// take the new one, then overwrite the slot. Binding a buffer and binding user memory exclude each
// other, as each clears what the other stored. Without a shadow block every setter answers S_OK
// and changes nothing. Change bits go up even where a later comparison finds the value unchanged.
constexpr uint32_t kSystemMemory = 1;
constexpr uint32_t kFrequencyIndexed = 0x40000000, kFrequencyInstanced = 0x80000000;

// Unbinds the index buffer (its binding word and reference).
void ReleaseIndexBuffer(DeviceStateBlock *s)
{
    // Leaves the slot pointing at the old buffer, so the caller must overwrite it before
    // returning, or the next release would give the same reference back twice.
    if (HwResource *old = s->indices.buffer) {
        old->record.bindingWords[kResBindIndices] = 0;
        BindReference(old, false);
    }
}

// Unbinds stream s's buffer.
void ReleaseStream(DeviceStateBlock *s, uint32_t stream)
{
    if (HwResource *old = s->streams[stream].buffer) {
        // Clears this stream's bit alone, because one buffer can feed several streams: bound to 0
        // and 2 (word 5), releasing stream 2 leaves 1.
        old->record.bindingWords[kResBindStreams] &= ~(1u << stream);
        BindReference(old, false);
    }
}

} // namespace

HRESULT HwSetIndices_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_SETINDICES>(a);
    HwResource *buffer = static_cast<HwResource *>(arg->hIndexBuffer);
    // After a user-memory binding the stored buffer is null, so unbinding with an equal stride
    // would look redundant; the pointer test lets it through to clear the user pointer.
    if (buffer == s->indices.buffer && arg->Stride == s->indices.stride && !s->indices.userPointer)
        return S_OK;
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangeIndices;
    // Must come before the new binding: when the same buffer returns with another stride,
    // releasing later would wipe the word just set.
    ReleaseIndexBuffer(s);
    if (buffer) {
        uint32_t &word = buffer->record.bindingWords[kResBindIndices];
        if (word == 0)
            st.drawFlags.indexBufferBound = 1;
        word = 1;
        if (buffer->record.placement != kSystemMemory)
            MarkStateDirty(hw, StateMark(SG_INDEX_BUFFER));
        // Any stride other than 4 selects 5.
        st.indexFormat = arg->Stride == 4 ? 6 : 5;
        BindReference(buffer, true);
    }
    s->indices.buffer = buffer;
    s->indices.stride = arg->Stride;
    s->indices.userPointer = nullptr;
    return S_OK;
}

// Takes the stride in a and the pointer in b; a null pointer leaves the current index binding
// untouched.
HRESULT HwSetIndicesUm_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const void *pointer = Record<const void>(b);
    if (!s || !pointer)
        return S_OK;
    hw->st.changeMask |= kChangeIndices;
    ReleaseIndexBuffer(s);
    s->indices.buffer = nullptr;
    s->indices.stride = uint32_t(a);
    s->indices.userPointer = pointer;
    return S_OK;
}

HRESULT HwSetStreamSource_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_SETSTREAMSOURCE>(a);
    if (!s)
        return S_OK;
    // Checked before the stream number serves as shift count and array index.
    if (arg->Stream >= kStreams)
        return E_INVALIDARG;
    const uint32_t stream = arg->Stream;
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangeStreams;
    ReleaseStream(s, stream);
    HwResource *buffer = static_cast<HwResource *>(arg->hVertexBuffer);
    if (buffer) {
        uint32_t &word = buffer->record.bindingWords[kResBindStreams];
        if (word == 0)
            st.drawFlags.streamsBound = uint16_t(st.drawFlags.streamsBound | 1u << stream);
        word |= 1u << stream;
        if (buffer->record.placement != kSystemMemory)
            MarkStateDirty(hw, SG_STREAM_BUFFERS, stream);
        BindReference(buffer, true);
    }
    D3D9Stream &slot = s->streams[stream];
    // Compared before the slot is overwritten. An unbind stores its offset too, so a later bind is
    // measured against that value.
    if (arg->Offset != slot.offset)
        MarkStateDirty(hw, SG_STREAM_OFFSETS, stream);
    slot.buffer = buffer;
    slot.offset = arg->Offset;
    slot.stride = arg->Stride;
    slot.userPointer = nullptr;
    return S_OK;
}

HRESULT HwSetStreamSourceUm_(HardwareDevice *hw, HwWord a, HwWord b, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_SETSTREAMSOURCEUM>(a);
    if (!s)
        return S_OK;
    if (arg->Stream >= kStreams)
        return E_INVALIDARG;
    const uint32_t stream = arg->Stream;
    hw->st.changeMask |= kChangeStreams;
    ReleaseStream(s, stream);
    D3D9Stream &slot = s->streams[stream];
    // User memory has offset 0, so only a non-zero offset left by a buffer needs emitting again.
    if (slot.offset != 0)
        MarkStateDirty(hw, SG_STREAM_OFFSETS, stream);
    slot.buffer = nullptr;
    slot.offset = 0;
    slot.stride = arg->Stride;
    slot.userPointer = Record<const void>(b);
    return S_OK;
}

HRESULT HwSetStreamSourceFreq_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_SETSTREAMSOURCEFREQ>(a);
    if (!s)
        return S_OK;
    if (arg->Stream >= kStreams)
        return E_INVALIDARG;
    const uint32_t stream = arg->Stream, value = arg->Divider;
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangeStreams;
    // Stream 0 sets the instance count: 0x40000003 gives 3, while a value without bit 30, such as
    // 1, gives 1.
    if (stream == 0)
        s->draw.instanceCount = value & kFrequencyIndexed ? value & 0x3FFFFFFF : 1;
    uint32_t &stored = s->streams[stream].frequency;
    if (value == stored)
        return S_OK;
    // Only a flip of bit 31 alters the layout: 1 to 0x80000001 does, 0x80000001 to 0x80000002
    // merely stores the new value.
    if ((value ^ stored) & kFrequencyInstanced) {
        SetBit(st.instancedStreams, 1u << stream, value & kFrequencyInstanced);
        st.layoutChange |= 1u << stream;
    }
    stored = value;
    return S_OK;
}

HRESULT HwSetVertexShaderDecl_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    HwVertexDecl *declaration = Record<HwVertexDecl>(a);
    HwStateTracking &st = hw->st;
    st.changeMask |= kChangeDeclaration;
    const uint32_t id = declaration ? declaration->id : 0;
    // Compares ids, not pointers; with no declaration stored the shortcut is skipped, whatever the
    // key holds.
    if (s->declaration && id == st.fetchKey[1])
        return S_OK;
    const auto transformed = [](const HwVertexDecl *d) { return d && (d->flags & kDeclPositionTransformed); };
    // Clipping, the depth range and the viewport registers (their rotated
    // pre-transformed form) depend on the flag.
    if (transformed(s->declaration) != transformed(declaration)) {
        MarkStateDirty(hw, StateMark(SG_CLIP_ENABLE));
        MarkStateDirty(hw, StateMark(SG_Z_RANGE));
        MarkStateDirty(hw, StateMark(SG_VIEWPORT));
    }
    s->declaration = declaration;
    st.layoutChange |= kLayoutDeclaration;
    st.fetchKey[1] = id;
    return S_OK;
}
