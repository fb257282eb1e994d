#pragma once
// The video colour section: the colour page in a host window on a board
// whose overlay carries a YUV video, brightness moved by keys, with the
// overlay packet, qxkmd's stored overlay brightness and the driver option
// QxGDW_OverlayBrightness before and after; the page saved as a PNG.
void DemonstrateVideoColour();
// Video command 6 records a YUV format on overlay unit 0 (as the Direct3D 9
// driver does), so the page sees video playing.
void RecordYuvOverlay();
