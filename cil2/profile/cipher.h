#pragma once
// Block decipherment of the application-profile databases: the AES-256 block
// cipher run as the equivalent inverse cipher, one 16-byte block at a time.
// The decryption key schedule is never built into the driver; it is derived
// from the key the configuration supplies.
#include <cstdint>

// 15 round keys of 16 bytes in the equivalent-inverse-cipher form: round keys
// 0 and 14 as the cipher expands them, round keys 1 to 13 passed through the
// inverse column mix.
struct CilProfileKeySchedule {
    uint8_t roundKey[15][16];
};
static_assert(sizeof(CilProfileKeySchedule) == 240, "decryption key schedule is 240 bytes");

// Expands a 256-bit key into the decryption key schedule.
void profExpandDecryptKey(const uint8_t key[32], CilProfileKeySchedule *schedule);

// Expands the key written as 64 hexadecimal digits (text[0] to text[63]);
// false, with nothing expanded, when any of them is not one.
bool profExpandKeyText(const char text[64], CilProfileKeySchedule *schedule);

// Clears key material so that no copy outlives its use.
void profWipe(volatile void *bytes, uint32_t count);

// Deciphers one 16-byte block in place.
void profDecryptBlock(const CilProfileKeySchedule *schedule, uint8_t block[16]);
