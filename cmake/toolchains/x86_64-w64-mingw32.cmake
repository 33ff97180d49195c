# Cross build for Windows x64 with Debian's MinGW-w64 (the -posix compilers,
# whose threads are what std::thread and std::mutex need). The runtime
# (libgcc, libstdc++, winpthread) is linked statically, so the executables
# need no DLL beyond the system's. Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVA_MINGW_TRIPLE}-windres)

# Libraries and headers only from the MinGW tree: nothing of the build
# machine's /usr/include may reach a Windows compile.
set(CMAKE_FIND_ROOT_PATH /usr/${KOVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wide-character Win32 calls everywhere, no min/max macros, the lean headers,
# and Windows 10 as the oldest system.
set(KOVA_WINDOWS_DEFINES "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00")
set(CMAKE_C_FLAGS_INIT "${KOVA_WINDOWS_DEFINES}")
set(CMAKE_CXX_FLAGS_INIT "${KOVA_WINDOWS_DEFINES}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and the test discovery run Windows programs through Wine.
find_program(KOVA_WINE wine)
if(KOVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVA_WINE})
endif()
