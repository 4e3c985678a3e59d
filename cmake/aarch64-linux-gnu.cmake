# The arm64 release, cross-built on an amd64 Debian machine with Debian's cross
# compiler (g++-aarch64-linux-gnu) and the arm64 builds of our libraries
# (scripts/install-deps --arm64 installs both):
#
#   cmake -S . -B build/release-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
#
# The libraries are Debian's :arm64 packages, installed beside the amd64 ones
# (dpkg multiarch) into /usr/lib/aarch64-linux-gnu. libcjose-dev and
# libevent-dev cannot be installed for two architectures at once; their arm64
# packages are unpacked into build/arm64-packages instead
# (ORVANE_ARM64_PACKAGES chooses another place).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT ORVANE_ARM64_PACKAGES)
  set(ORVANE_ARM64_PACKAGES ${CMAKE_CURRENT_LIST_DIR}/../build/arm64-packages)
endif()
get_filename_component(ORVANE_ARM64_PACKAGES ${ORVANE_ARM64_PACKAGES} ABSOLUTE)
# try_compile runs this file again in a project of its own: pass the place on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_ARM64_PACKAGES)

# pkg-config reads the arm64 .pc files only (scripts/install-deps rewrote the
# unpacked ones to point into ORVANE_ARM64_PACKAGES).
set(ENV{PKG_CONFIG_LIBDIR}
    "${ORVANE_ARM64_PACKAGES}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The build runs programs of its own (embed_gzip compresses the release notes):
# built for arm64 too, they run under qemu's user emulation; their loader and
# libc are those of Debian's libc6:arm64 in /lib/ld-linux-aarch64.so.1.
find_program(ORVANE_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU_AARCH64})
