# 32-bit Windows with MinGW-w64: the DOV_URUZA.dll that a host ships.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DDOV_WINDOWS_DEPS_PREFIX=...
set(DOV_MINGW_TARGET i686-w64-mingw32)
set(DOV_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
