# Cross build for 32-bit ARM (armhf) with Debian's cross compiler. The target's libraries are the
# multiarch packages (:armhf) in /usr/lib/arm-linux-gnueabihf; built programs run under qemu.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RUMA7_TRIPLET arm-linux-gnueabihf)
set(RUMA7_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
