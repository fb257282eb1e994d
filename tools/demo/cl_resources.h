#pragma once
// The demonstration's common-layer resources section: a tiled texture, a
// 4x multisampled render target with its companion and a depth buffer with
// its stencil plane created through the kernel driver, each allocation's
// kind, size and segment printed, the target's storage reallocated in its
// surface slot, and everything destroyed.
void DemonstrateCommonLayerResources();
