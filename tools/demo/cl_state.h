#pragma once
// The demonstration's common-layer draw-time state section: a texture's
// descriptor through the engine's texture unit, its upload into a stage's
// descriptor table, and a counter group sampled and read back.
void DemonstrateCommonLayerState();
