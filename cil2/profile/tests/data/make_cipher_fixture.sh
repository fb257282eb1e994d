#!/usr/bin/env bash
# Regenerates cipher_reference.txt: a random AES-256 key and plain blocks,
# enciphered by openssl (ECB, no padding) as the independent reference the
# decipher test checks against. Run on the host; the tests only read the file.
set -euo pipefail
cd "$(dirname "$0")"
key=$(openssl rand -hex 32)
plain=$(openssl rand -hex 48)
cipher=$(echo -n "$plain" | xxd -r -p | openssl enc -aes-256-ecb -nopad -K "$key" | xxd -p | tr -d '\n')
{
  echo "# openssl enc -aes-256-ecb -nopad -K <key> on the plain bytes"
  echo "key $key"
  echo "plain $plain"
  echo "cipher $cipher"
} > cipher_reference.txt
