#pragma once
// The demonstration's block-codec section: the codec's 64 x 64 test image
// and its DXT1, DXT5 and two-channel round trips side by side in
// "texcodec.png", with each format's RMS error beside the peer's.
void DemonstrateTexcodec();
