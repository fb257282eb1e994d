// Test-only: wraps an SM4 token stream in the container a Direct3D 10
// runtime hands its drivers (header, checksum, input and output signatures,
// the shader chunk), so that a peer that reads containers compiles the same
// tokens as the compiler. Every signature element is a four-component float
// "TEXCOORD" with the register as its semantic index.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> dxbcContainer(const std::vector<uint32_t> &tokens, uint32_t inputs, uint32_t outputs);
// The container's checksum over bytes 20 to the end (MD5 rounds with the
// container's own padding), into the 16 bytes at offset 4.
void dxbcSetChecksum(std::vector<uint8_t> *container);
