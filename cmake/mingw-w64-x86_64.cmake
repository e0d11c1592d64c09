# Cross-build for 64-bit Windows with Debian's mingw-w64.
# QUOLM_MINGW_THREADS: "win32" (no threading runtime: the kill-switch DLL, which must not import
# a pthread DLL) or "posix" (std::thread and std::mutex: the program's libraries).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT QUOLM_MINGW_THREADS)
  set(QUOLM_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${QUOLM_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${QUOLM_MINGW_THREADS})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# The header-only libraries (Asio, nlohmann-json, fmt, tl-expected) are the same files on every
# platform. Expose just those headers to the cross compiler, never the host's whole /usr/include.
set(QUOLM_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cross-include CACHE INTERNAL "")
file(MAKE_DIRECTORY ${QUOLM_CROSS_INCLUDE_DIR})
foreach(entry asio asio.hpp nlohmann fmt tl)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${QUOLM_CROSS_INCLUDE_DIR}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QUOLM_CROSS_INCLUDE_DIR}/${entry} SYMBOLIC)
  endif()
endforeach()
