# What both ARM toolchain files share; they set CMAKE_SYSTEM_PROCESSOR, RUMA7_TRIPLET and
# RUMA7_QEMU first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${RUMA7_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RUMA7_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RUMA7_TRIPLET})

# Libraries and headers: the cross C library, then the target's multiarch directories (found
# through CMAKE_LIBRARY_ARCHITECTURE under /usr); never the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${RUMA7_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RUMA7_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs run under qemu with the target's own loader and C library, those of the multiarch
# packages (:armhf, :arm64) in /lib: the cross C library in /usr/<triplet> is of another build,
# and its loader with the multiarch C library crashes or hangs in the first thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RUMA7_QEMU} -L /)
