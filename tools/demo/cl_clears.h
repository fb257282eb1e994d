#pragma once
// The demonstration's common-layer clears section: a 256 x 256 target
// cleared whole (the slice state recorded), partly through its tag memory
// (the tag bytes read back), by the CPU (pixels read back) and prepared for
// a draw (the fast-clear registers the engine received).
void DemonstrateCommonLayerClears();
