#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
for p in g++-12 g++-multilib cmake ninja-build qemu-user libgtest-dev libgtest-dev:i386 \
         libbenchmark-dev:i386 libpng-dev:i386 libsquish-dev:i386 libcapstone-dev:i386 libfreetype-dev:i386 glslang-dev:i386 fonts-dejavu-core clang-14 libclang-rt-14-dev lld openssl \
         python3 golang-1.19-src ccache vkd3d-compiler khronos-api; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
