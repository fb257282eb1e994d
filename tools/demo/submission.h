#pragma once
// The demonstration's submission section: one command buffer submitted on
// its own family-14 board and its fence completed.
#include <cstdint>
#include <vector>

#include <ntdef.h>

void DemonstrateSubmission(const std::vector<uint8_t> &rom);
// Adds and starts a family-14 board with its command engine (simulator
// mode); answers its index (-1: none) and the start's status in *status.
int StartFamily14Board(const std::vector<uint8_t> &rom, const char *section, NTSTATUS *status);
