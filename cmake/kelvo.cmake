# Helpers shared by the module CMakeLists files.

# kelvo_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [RESOURCE_LOCK locks...])
# Builds one GoogleTest executable and registers its cases with CTest.
function(kelvo_test name)
  if(NOT KELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kelvo_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# The hardening every Debian package is built with (dpkg-buildflags with
# hardening=+all): on for release builds, which are what gets packaged.
# Benchmark builds stay plain so their figures keep comparing like with like.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KELVO_BUILD_BENCH)
  set(_kelvo_hardening_default ON)
else()
  set(_kelvo_hardening_default OFF)
endif()
option(KELVO_HARDENING "Build with the distribution's hardening flags" ${_kelvo_hardening_default})
if(KELVO_HARDENING)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
                      -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
