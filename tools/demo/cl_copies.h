#pragma once
// The demonstration's common-layer copies section: a 256 x 256
// system-memory image uploaded into two tiled textures, one by the tiled
// upload and one by the staged 2D copy (each path printed), both read back
// with equal checksums, and a buffer copied through the upload ring.
void DemonstrateCommonLayerCopies();
