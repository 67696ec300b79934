# Cross build for 64-bit ARM (arm64) with Debian's cross compiler. The target's libraries are the
# multiarch packages (:arm64) in /usr/lib/aarch64-linux-gnu; built programs run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RUMA7_TRIPLET aarch64-linux-gnu)
set(RUMA7_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
