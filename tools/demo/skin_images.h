#pragma once
// The demonstration's images section: skin pictures (a background, a
// button strip, a palette picture) decoded by the toolkit's own PNG decoder
// beside libpng, and one drawn in a window, the screen saved as a PNG.
void DemonstrateImages();
