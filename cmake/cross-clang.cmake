# Cross-builds with clang for ZP_CROSS_TRIPLE against Debian's cross
# libraries and binutils (libc6-dev-<arch>-cross, libstdc++-12-dev-<arch>-cross,
# binutils-<triple>, all under /usr/<triple>), and against the libraries that
# scripts/cross_sysroot.sh builds from Debian's sources into
# build/sysroot/<ZP_CROSS_NAME>. Programs run under qemu-user: CTest puts
# ZP_CROSS_EMULATOR before each test program, with the cross C library as the
# emulated machine's root and the sysroot's libraries on its library path.
#
# Expects ZP_CROSS_TRIPLE, ZP_CROSS_PROCESSOR, ZP_CROSS_NAME and
# ZP_CROSS_QEMU (the emulator and its options) from the file that includes it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZP_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZP_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZP_CROSS_TRIPLE})
set(CMAKE_AR /usr/bin/${ZP_CROSS_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${ZP_CROSS_TRIPLE}-ranlib)
set(CMAKE_STRIP /usr/bin/${ZP_CROSS_TRIPLE}-strip)

set(ZP_CROSS_LIBC /usr/${ZP_CROSS_TRIPLE})
get_filename_component(ZP_CROSS_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${ZP_CROSS_NAME}
  ABSOLUTE)

# Without -B and -L clang takes the host's multilib start files and
# libraries (/usr/lib32) for a 32-bit target.
set(_zp_cross_flags "-B${ZP_CROSS_LIBC}/lib ${ZP_CROSS_EXTRA_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${_zp_cross_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_zp_cross_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-L${ZP_CROSS_LIBC}/lib")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${ZP_CROSS_SYSROOT} ${ZP_CROSS_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ZP_CROSS_SYSROOT}/lib/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR ${ZP_CROSS_QEMU} -L ${ZP_CROSS_LIBC}
  -E LD_LIBRARY_PATH=${ZP_CROSS_SYSROOT}/lib)
