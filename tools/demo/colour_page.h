#pragma once
// The video colour section: the colour page in a host window on a board
// whose overlay carries a YUV video, brightness moved by keys, with the
// overlay packet, qxkmd's stored overlay brightness and the driver option
// QxGDW_OverlayBrightness before and after; the page saved as a PNG.
void DemonstrateVideoColour();
