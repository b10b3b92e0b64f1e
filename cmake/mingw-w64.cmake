# Cross build of echoforge.exe for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# and, for the ZIP, a build without the tests, which runs nothing under wine:
#   cmake -S . -B build-winzip -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DECHOFORGE_TESTS=OFF
# The posix-threads compiler: GoogleTest needs std::thread and std::mutex,
# which the win32-threads one lacks. Everything is linked statically, so the
# .exe needs no MinGW DLL beside it. The tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(WINE NAMES wine64 wine PATHS /usr/lib/wine)  # wine64 itself: Debian's wrapper adds notices
if(WINE)
  # Through a wrapper that keeps wine's address space from a layout in which
  # it cannot start a program, and says so when a start fails all the same.
  get_filename_component(wine_run ${CMAKE_CURRENT_LIST_DIR}/../tests/wine_run.py ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run} ${WINE})
endif()
