#pragma once
// DES decryption (electronic-codebook mode) of what clients send through the
// command channel: single DES under an 8-byte key, two-key triple DES
// (decrypt K1, encrypt K2, decrypt K1) under a longer one.
#include <cstdint>

// Decrypts 'length' bytes rounded up to whole 8-byte blocks from 'input'
// into 'output' (both must hold the rounded length). The key is the first
// min(16, keyLength) bytes of 'key', zero-padded to 16; a key length under
// 9 selects single DES. False for a null pointer or a length that is not
// in 1..0x7FFFFFF8 (nothing written then).
bool DesDecryptBlocks(uint8_t *output, const uint8_t *key, const uint8_t *input, uint32_t length,
                      uint32_t keyLength);
