#pragma once
// The slice walks of the MPEG-2 VLD pass over slices Mpeg2CheckSlices
// accepted.
#include <cstdint>

#include "d3dumddi_dxva.h"

// Flags the slices that do not follow their predecessor: the good count.
uint32_t Mpeg2MarkBadSlices(const DXVA_SliceInfo *slices, uint32_t count, uint8_t *bad);
// One 64-byte record per good slice.
void Mpeg2WriteSliceRecords(const DXVA_SliceInfo *slices, uint32_t count, const uint8_t *bad,
                            uint32_t columns, uint32_t bitstreamBytes, uint8_t *records);
// One 64-byte record per macroblock of the good slices, 'lanes' slices at a
// time: the record count.
uint32_t Mpeg2WriteSchedule(const DXVA_SliceInfo *slices, uint32_t count, const uint8_t *bad,
                            uint32_t columns, uint32_t lanes, uint8_t *records);
