# Toolchain file for the board: 32-bit big-endian PowerPC Linux, built with
# Debian's powerpc-linux-gnu cross compiler (`scripts/setup board` installs
# it; `make board` and `make check-board` use this file).
#
#   cmake -G Ninja -S . -B build-board -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/powerpc-linux-gnu.cmake
#
# Test programs run under qemu-ppc-static (ctest and the tests' discovery use
# CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from its source for the
# target; Boost and Loki, header-only, come from the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(MOLVANE_CROSS_TRIPLE powerpc-linux-gnu)
set(MOLVANE_CROSS_SYSROOT /usr/${MOLVANE_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER ${MOLVANE_CROSS_TRIPLE}-g++)
# GoogleTest's project enables C too.
set(CMAKE_C_COMPILER ${MOLVANE_CROSS_TRIPLE}-gcc)

# Libraries and headers from the target's folder only; programs (python3 for
# the ASN.1 generator) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${MOLVANE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc-static -L ${MOLVANE_CROSS_SYSROOT})

# GoogleTest's source (Debian's googletest package), built for the target.
set(MOLVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder, built with the tree")

# Boost and Loki are header-only and the same on every target: a folder that
# links to the build machine's copies, and to nothing else of /usr/include.
set(MOLVANE_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(lib boost loki)
  if(NOT EXISTS ${MOLVANE_HOST_HEADERS}/${lib})
    file(MAKE_DIRECTORY ${MOLVANE_HOST_HEADERS})
    file(CREATE_LINK /usr/include/${lib} ${MOLVANE_HOST_HEADERS}/${lib} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${MOLVANE_HOST_HEADERS}")
