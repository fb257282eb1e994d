#pragma once
// The state tail's emitters (emit_tail.cpp): what the last step of a
// draw's validation writes, and the vertex-fetch defaults.
struct HardwareDevice10;

// Whether the bound targets ask for the compression mode's enable form.
bool TargetCompressionWanted(HardwareDevice10 *hw);
void EmitTargetCompressionMode(HardwareDevice10 *hw);
void EmitStencilModeFixup(HardwareDevice10 *hw);
void RedirtyAfterStencilFixup(HardwareDevice10 *hw);
void EmitWideTargetFixup(HardwareDevice10 *hw);
void EmitWireframeMultisampleFixup(HardwareDevice10 *hw);
void EmitBlendFormatFixup(HardwareDevice10 *hw);
void EmitVertexFetchDefaults(HardwareDevice10 *hw);
