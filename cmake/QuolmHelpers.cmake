# Shared build helpers: warnings, sanitizers, dependency targets, test registration.
include_guard(GLOBAL)

add_library(quolm_warnings INTERFACE)
target_compile_options(quolm_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  $<$<BOOL:${QUOLM_WERROR}>:-Werror>)
if(QUOLM_SANITIZE)
  target_compile_options(quolm_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quolm_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(QUOLM_TEST_OVERRIDES)
  target_compile_definitions(quolm_warnings INTERFACE QUOLM_TEST_OVERRIDES=1)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_compile_definitions(quolm_warnings INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# Header-only libraries. The cross-build sees them through a folder of links (see the toolchain file).
add_library(quolm_header_deps INTERFACE)
target_compile_definitions(quolm_header_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# fmt: the system's compiled library where there is one; compiled into each file that uses it
# only in the cross-build, which has none. Header-only, its formatting code takes a third or more
# of the compile time of each of the many files that include it.
if(CMAKE_CROSSCOMPILING)
  target_compile_definitions(quolm_header_deps INTERFACE FMT_HEADER_ONLY)
else()
  find_package(fmt REQUIRED)
  target_link_libraries(quolm_header_deps INTERFACE fmt::fmt)
endif()
if(QUOLM_CROSS_INCLUDE_DIR)
  target_include_directories(quolm_header_deps SYSTEM INTERFACE ${QUOLM_CROSS_INCLUDE_DIR})
endif()
target_link_libraries(quolm_header_deps INTERFACE Threads::Threads)

# quolm_add_test(NAME <name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [WRAPPER cmd...])
# One process per test; labels: unit, integration, gui, e2e.
function(quolm_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)  # room for a 2-core sanitizer run
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main quolm_warnings)
  if(T_WRAPPER)
    # Discovery and every test run go through the wrapper (e.g. a keyring or display session).
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${T_WRAPPER}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_NAME}.")
endfunction()
