# Settings shared by the clang fuzz projects under tests/*/fuzz: C++20, the source root as
# QUOLM_ROOT (and PROJECT_SOURCE_DIR, as the libraries' own CMake files expect), the Linux
# platform files, and libFuzzer with the address and undefined-behaviour sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

get_filename_component(QUOLM_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(QUOLM_WINDOWS OFF)
set(QUOLM_PLATFORM_DIR linux)
set(PROJECT_SOURCE_DIR ${QUOLM_ROOT})
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(QuolmHelpers)
# The one owner of a file descriptor, which readers here stand on too.
add_subdirectory(${QUOLM_ROOT}/platform/fd platform_fd)

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# The framework as the fuzz targets see it: its parsers (JSON layer, Base64) and header-only
# parts. The rest of it is GCC-only code (coroutines in this Asio) that clang 14 does not build.
add_library(quolm_framework_parsers STATIC
  ${QUOLM_ROOT}/framework/json/node.cpp
  ${QUOLM_ROOT}/framework/json/read.cpp
  ${QUOLM_ROOT}/framework/json/write.cpp
  ${QUOLM_ROOT}/framework/base64.cpp)
target_include_directories(quolm_framework_parsers PUBLIC ${QUOLM_ROOT})
target_link_libraries(quolm_framework_parsers PUBLIC quolm_header_deps)
add_library(quolm_framework INTERFACE)
target_link_libraries(quolm_framework INTERFACE quolm_framework_parsers)
