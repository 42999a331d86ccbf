# kelvos_module(<folder> DEPS <libs...>): the library kelvos_<folder> from
# every .cc file of the folder except programs (*_main.cc). A folder without
# sources yet gives an interface library, so later work only adds files.
function(kelvos_module folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_main\\.cc$")
  if(sources)
    add_library(kelvos_${folder} STATIC ${sources})
    target_link_libraries(kelvos_${folder} PUBLIC ${ARG_DEPS})
  else()
    add_library(kelvos_${folder} INTERFACE)
    target_link_libraries(kelvos_${folder} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelvos_program(<name> <source> [TEST_TOOL] DEPS <libs...>): an installed
# executable; a TEST_TOOL only with KELVOS_INSTALL_TEST_TOOLS.
function(kelvos_program name source)
  cmake_parse_arguments(ARG "TEST_TOOL" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(NOT ARG_TEST_TOOL OR KELVOS_INSTALL_TEST_TOOLS)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# kelvos_tests(<folder> DEPS <libs...>): one test binary from tests/<folder>/*_test.cc,
# each test registered with CTest on its own (every test runs in its own
# process, so the modules' process-wide state starts fresh).
function(kelvos_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} kelvos_testsupport GTest::gmock GTest::gtest_main)
  # GCC 12's string header gives a false -Wrestrict for "literal" + string at
  # -O3 (the tests' case tables build texts that way); the product code is
  # written without it and keeps the warning.
  target_compile_options(${folder}_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KELVOS_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()
