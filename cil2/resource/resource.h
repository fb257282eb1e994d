#pragma once
// The resource record's size rules and carving, the multisample decision at
// creation and the masked element copy: the resource code that reads the
// device record. It sits above the freestanding format library.
//
// Sizes come from applications: every size is computed in 64 bits, and a
// description whose record does not fit 32 bits is refused with E_INVALIDARG,
// never wrapped into a small block. An opened resource's layout word comes
// from another process: it is checked before anything is sized from it.
#include <cstdint>
#include "ntdef.h"
#include "resource/record.h"

struct __CilDevice;

// Bytes of the record block for a description (openCount above 1: the opened
// form, below). It first decides the description's multisample state
// (resChooseMultisample), which may change layout 0x2 and state 0x1000000 and
// 0x2000000. S_OK, or E_INVALIDARG when the record would not fit 32 bits.
HRESULT resGetRecordSize(__CilDevice *device, CilResourceDesc *desc, uint32_t *size);

// Carves the block of a record whose header is filled: recomputes the size
// from the header, refuses a block smaller than that (args->recordBlockSize),
// zeroes the body, stores recordSize and sets every internal pointer, then
// allocates the video block of video surfaces. E_OUTOFMEMORY when the block
// is too small, the carve does not end at the size or the video block cannot
// be had; E_INVALIDARG for a header whose size does not fit 32 bits. Opened
// records (args->openCount above 1) are carved as resCarveOpenRecord does.
HRESULT resCarveRecord(__CilDevice *device, CilCreateArgs *args);

// The same for an opened shared resource with more than one allocation: the
// side parts come from the layout word in the first opened allocation's
// private data. The word is refused (E_INVALIDARG) before anything is sized
// when it carries undefined bits, names parts the resource cannot hold, or
// names more allocations than were opened. A stencil-plane bit sets usage
// 0x4 in the description (and in the carved header).
HRESULT resGetOpenRecordSize(__CilDevice *device, CilResourceDesc *desc, uint32_t *size);
HRESULT resCarveOpenRecord(__CilDevice *device, CilCreateArgs *args);

// Decides the multisample state of a description at creation from the
// device's forced multisample setting and its application profile; with an
// output the two words {sample count, quality} the front end should use.
void resChooseMultisample(const __CilDevice *device, uint32_t kind, CilResourceDesc *desc, uint32_t *output);

// Copies one element channel by channel: inside each channel the destination
// takes (source AND source mask AND destination mask) and keeps its other
// bits. An element has four channels of a quarter of its bits (a 96-bit
// element is read as 128 bits without the fourth channel, and only its 12
// bytes are touched). The element of each side is at address + offset; a
// side whose split flag is set spreads its channels over the split-alpha
// block that holds that offset (256-byte blocks on chip code 14, 128-byte
// blocks of two halves on the others). Element sizes other than 8, 16, 32,
// 64, 96 and 128 bits are not copied.
void fmtCopyElementMasked(const __CilDevice *device, uint8_t *destination, uint32_t bitsPerElement,
                          uint32_t destinationOffset, const uint32_t destinationMasks[4],
                          uint32_t destinationSplit, const uint8_t *source, uint32_t sourceOffset,
                          const uint32_t sourceMasks[4], uint32_t sourceSplit);
