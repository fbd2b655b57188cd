# As i386.cmake, with clang: the fuzz targets in the 32-bit layout (libFuzzer
# and the sanitizers' i386 runtimes come with libclang-rt-14-dev).
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
