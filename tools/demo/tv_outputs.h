#pragma once
// The TV section: a board with a TV on the video BIOS's TV encoder and an
// HDMI monitor; the TV's standard, contraction and position as the
// video-parameters request reports them, a change to PAL with the flicker
// filter on and a move of the picture with the encoder calls they made, and
// an HDMI custom mode added and stored; and an HDTV whose mode set computes
// the shrink window of its format.
#include <cstdint>
#include <vector>

#include "qxbios/tv_encoder.h"

// Loads qxkmd over a board with a CRT (with crtEdid), a TV on the TV
// encoder and an HDMI monitor, all three connected; the board's index, or a
// negative one when the load failed.
int LoadTvBoard(const std::vector<uint8_t> &rom, const simbios::TvEncoderState &encoder,
                const std::vector<uint8_t> &crtEdid);

void DemonstrateTvOutputs(const std::vector<uint8_t> &rom);
void DemonstrateHdtvShrink(const std::vector<uint8_t> &rom);
