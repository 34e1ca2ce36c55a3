# Cross compiler for the Windows build: mingw-w64, posix-thread variant. The product is 32-bit
# (i686) because the Firebird client libraries it loads, the ones the point-of-sale
# installation ships beside its own programs, are 32-bit.
#
# VANTEO_WINDOWS_ARCH: i686 (the product), x86_64, or auto: i686 where this machine can run
# 32-bit programs (Wine's 32-bit side, for the tests), else x86_64. Some virtual machines
# cannot run 32-bit code at all; there the tests of the same code run 64-bit.
if(NOT DEFINED VANTEO_WINDOWS_ARCH OR VANTEO_WINDOWS_ARCH STREQUAL "")
  set(VANTEO_WINDOWS_ARCH i686)
endif()
if(VANTEO_WINDOWS_ARCH STREQUAL "auto")
  execute_process(COMMAND /usr/lib/wine/wine --version RESULT_VARIABLE _wine32 OUTPUT_QUIET ERROR_QUIET)
  if(_wine32 EQUAL 0)
    set(VANTEO_WINDOWS_ARCH i686)
  else()
    message(WARNING "This machine cannot run 32-bit programs (Wine's 32-bit side): the Windows "
                    "test build is 64-bit here. The product (windows-product) stays 32-bit.")
    set(VANTEO_WINDOWS_ARCH x86_64)
  endif()
endif()
set(VANTEO_WINDOWS_ARCH ${VANTEO_WINDOWS_ARCH} CACHE STRING "Width of the Windows build: i686, x86_64 or auto" FORCE)
if(VANTEO_WINDOWS_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
elseif(VANTEO_WINDOWS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
else()
  message(FATAL_ERROR "VANTEO_WINDOWS_ARCH must be i686, x86_64 or auto, not ${VANTEO_WINDOWS_ARCH}")
endif()
set(CMAKE_SYSTEM_NAME Windows)
# try_compile projects see the same width.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTEO_WINDOWS_ARCH)
set(CMAKE_C_COMPILER ${VANTEO_WINDOWS_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTEO_WINDOWS_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${VANTEO_WINDOWS_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTEO_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests of this build run as Windows programs under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
