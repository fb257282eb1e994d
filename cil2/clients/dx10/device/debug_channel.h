#pragma once
// The debug channel of the blend factor: a factor whose components 2 and 3
// carry this project's signature is no blend factor but names a debug
// command record; SetBlendState hands it here and leaves the bound blend
// state, factor and sample mask as they were.
//
// Input policy: the record lies in the application's memory at the address
// component 0's bits give; it is followed only after a probe of its whole
// span, and this platform gives none, so no record is read and no command
// runs (the factor is still swallowed). Component 1 out of the integer
// range is no match.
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
