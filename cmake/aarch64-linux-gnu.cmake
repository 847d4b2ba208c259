# Cross build for 64-bit ARM with Debian's aarch64-linux-gnu tool chain and the arm64 packages
# of the libraries (libssl-dev:arm64, zlib1g-dev:arm64):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Programs built for the target, the unit tests among them, run under qemu's user-mode
# emulator, called by name: the host need not have registered it with binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries only from the target's directories; headers also from /usr/include, where the
# header-only libraries (Boost, nlohmann-json) and the architecture-neutral headers live.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# FindOpenSSL and FindZLIB take pkg-config's hints, which must name the arm64 archives.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Every program of the build is static (the unit tests too), so qemu needs no library path:
# with one (-L), qemu would also re-root the paths the tests open and mount.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
