# Shared part of the MinGW-w64 toolchain files: DOV_MINGW_TARGET and DOV_MINGW_PROCESSOR are set
# by the including file.
#
# The Windows dependencies (static OpenSSL libcrypto and Crypto++, built by
# scripts/build_windows_deps.sh) are found under DOV_WINDOWS_DEPS_PREFIX (a CMake setting or the
# environment variable of that name); libraries, headers and pkg-config files are looked up only
# there and in the compiler's own sysroot, never on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${DOV_MINGW_PROCESSOR})

# The -posix compilers: their C++ runtime has std::thread, std::mutex and std::atomic.
set(CMAKE_C_COMPILER ${DOV_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOV_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${DOV_MINGW_TARGET}-windres)
set(CMAKE_AR ${DOV_MINGW_TARGET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DOV_MINGW_TARGET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${DOV_MINGW_TARGET}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${DOV_MINGW_TARGET}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${DOV_MINGW_TARGET}-dlltool CACHE FILEPATH "")

if(NOT DOV_WINDOWS_DEPS_PREFIX AND DEFINED ENV{DOV_WINDOWS_DEPS_PREFIX})
  set(DOV_WINDOWS_DEPS_PREFIX "$ENV{DOV_WINDOWS_DEPS_PREFIX}")
endif()
# try_compile projects read this file again; they get the prefix passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOV_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${DOV_MINGW_TARGET} ${DOV_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only (they carry absolute prefixes).
set(ENV{PKG_CONFIG_LIBDIR} "${DOV_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(OPENSSL_USE_STATIC_LIBS TRUE)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked in, so the DLL and the test
# programs import Windows system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
