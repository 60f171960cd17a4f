# 64-bit Windows with MinGW-w64: the build that runs under Wine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake -DDOV_WINDOWS_DEPS_PREFIX=...
set(DOV_MINGW_TARGET x86_64-w64-mingw32)
set(DOV_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
