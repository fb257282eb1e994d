#pragma once
// The video colour tests' board: a started adapter of one chip whose
// identity record qxkmd answers itself, with or without the
// colour-enhancement escape; video command 6 records a source's format as
// the Direct3D 9 driver does.
#include <cstdint>

namespace videoboard
{

// Boots and answers; the adapter's index, or -1.
int Boot(uint16_t deviceId, bool colourEntry);
// The answers again (after a test removed them): the colour-enhancement
// escape refused unless 'colourEntry'; the identity stays qxkmd's.
void Answer(bool colourEntry);
// An identity record of another device answered in qxkmd's place (a chip
// the page does not serve).
void AnswerForeignIdentity(uint16_t deviceId);
void RecordVideoFormat(uint32_t source, uint32_t format);
// A driver option under the adapter's key, 0xDEAD when absent.
uint32_t DriverOption(int index, const char *name);
// The overlay colour qxkmd keeps for a unit (sub-function 3).
void StoredOverlay(uint32_t unit, uint32_t out[4]);
// The tests' common end: the escape channel and the model reset, the board
// shut down cleanly when it was booted, and the simulators reset.
void ShutDown(bool booted);

} // namespace videoboard
