#pragma once
// The debug channel of the blend factor: a factor whose components 2 and 3
// carry this project's signature is no blend factor but names a debug
// command record; SetBlendState hands it here and leaves the bound blend
// state, factor and sample mask as they were.
//
// The commands: "RDE_ILA" (an analyser word and its data word), "TRIG" (a
// trigger word of one to four dwords) and "DUMP" (a dump word and the
// address in the device's 40,960-byte dump allocation, made at the first).
//
// Input policy: the record lies in the application's memory at the address
// component 0's bits give (i386 only: elsewhere a float holds no pointer);
// it is copied after a probe of its whole span, and refused when it cannot
// be read or its name does not end within its 64 bytes. A dump offset whose
// 4 bytes pass the allocation's end names no address (word 1 is 0, no
// reference). A dump word whose bits spell another packet of its family (a
// counter sample or write, a register store, the kernel's state address) is
// written only when its address gives that packet's reach inside the dump
// allocation (never for the state address): E_INVALIDARG and nothing
// written otherwise. Component 1 out of the integer range is no match.
#include <cstdint>

#include "device/hw_device10.h"

// The signature, shared with the debug tool.
inline constexpr int32_t kDebugSignatureInteger = 0x5158;
inline constexpr float kDebugSignatureFirst = 0.318309873f;
inline constexpr float kDebugSignatureSecond = 2.71828175f;
inline constexpr float kDebugSignatureTolerance = 1e-8f;

// The record's size: version, the 64-byte name, parameters A-H.
inline constexpr uint32_t kDebugRecordBytes = 100;

// Components 2 and 3 within the tolerance of the signature's constants.
bool IsDebugBlendFactor(HardwareDevice10 *hw, const float *factor);
// Runs the record's command when component 1 matches the signature's
// integer; S_OK when nothing was to be done.
HRESULT RunDebugCommand(HardwareDevice10 *hw, const float *factor);
// The dump allocation goes with the device.
void DestroyDebugDump(HardwareDevice10 *hw);
