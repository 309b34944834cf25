# Helpers that every folder uses to declare its targets. One place decides how tests, programs, tools,
# benchmarks and fuzz targets are built and registered, so the folders stay short.
#
#   q_warnings                        INTERFACE target: -Wall -Wextra -Werror for our own code
#   q_add_test(name SOURCES.. LIBS.. [LABELS..] [WINE_USER nobody] [TIMEOUT s])
#                                     GoogleTest executable; native: one ctest test per case;
#                                     windows: one ctest test per executable, run under Wine
#   q_add_program(name [GUI] SOURCES.. LIBS..)
#                                     a shipped Windows program (only in the windows build); checked for
#                                     being a 32-bit PE GUI program importing only system DLLs
#   q_add_tool(name SOURCES.. LIBS..) a command-line release tool (both builds)
#   q_add_benchmark(name SOURCES.. LIBS..)  Google Benchmark executable (native build only; not a test)
#   q_add_fuzzer(name SOURCES.. LIBS.. [SEEDS dir])
#                                     libFuzzer target, built by the clang sub-build, run for a bounded
#                                     time by the native test command (label "fuzz")
#   q_require_parts(part..)           stops the configuration when Q_PARTS leaves out a src/ folder that the
#                                     calling folder links

add_library(q_warnings INTERFACE)
target_compile_options(q_warnings INTERFACE -Wall -Wextra -Werror)
if(Q_WINDOWS)
  target_compile_definitions(q_warnings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

if(Q_FUZZ_BUILD)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(all_fuzzers)
endif()

set(Q_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test command")

function(q_require_parts)
  if(NOT Q_PARTS)
    return()
  endif()
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(part IN LISTS ARGN)
    if(NOT part IN_LIST Q_PARTS)
      message(FATAL_ERROR "${here} needs src/${part}: add ${part} to Q_PARTS")
    endif()
  endforeach()
endfunction()

function(q_add_test name)
  cmake_parse_arguments(A "" "WINE_USER;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dep::gtest_main q_warnings)
  if(Q_FUZZ_BUILD)
    # The fuzz sub-build only builds its fuzz targets; the target exists so folders may configure it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(Q_WINDOWS)
    if(A_WINE_USER)
      add_test(NAME ${name} COMMAND ${CMAKE_BINARY_DIR}/harness/wine-run --user ${A_WINE_USER} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS "windows;${A_LABELS}"
      TIMEOUT ${A_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Scenarios drive real programs on the one display and in the one prefix: single-instance programs
    # (install.exe, Uninstall.exe), the demo's installation folder and screenshots of the whole screen
    # must not overlap. A scenario run as another user has its own prefix and wineserver.
    if("e2e" IN_LIST A_LABELS AND NOT A_WINE_USER)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(${name} PROPERTIES LABELS "native;${A_LABELS}" TIMEOUT ${A_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(q_add_program name)
  cmake_parse_arguments(A "GUI" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_WINDOWS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} q_warnings)
  if(A_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  # Shipped programs carry no symbol tables (they run from a CD or a share).
  target_link_options(${name} PRIVATE $<$<CONFIG:Release>:-s>)
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY Q_SHIPPED_PROGRAMS ${name})
endfunction()

function(q_add_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} q_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(Q_FUZZ_BUILD)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY Q_TOOLS ${name})
endfunction()

function(q_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_NATIVE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dep::benchmark q_warnings)
  if(Q_FUZZ_BUILD)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY Q_BENCHMARKS ${name})
endfunction()

function(q_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(Q_FUZZ_BUILD)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    add_dependencies(all_fuzzers ${name})
  elseif(Q_NATIVE AND Q_CLANG)
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(seeds "")
    if(A_SEEDS)
      set(seeds ${A_SEEDS})
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
        ${CMAKE_SOURCE_DIR}/tests/harness/run-fuzzer ${CMAKE_BINARY_DIR}/fuzz/fuzzers/${name} ${corpus}
        ${Q_FUZZ_SECONDS} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS "native;fuzz" TIMEOUT 900)
  endif()
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(q_finish)
  if(Q_FUZZ_BUILD)
    return()
  endif()
  if(Q_WINDOWS)
    get_property(programs GLOBAL PROPERTY Q_SHIPPED_PROGRAMS)
    set(files "")
    foreach(p IN LISTS programs)
      list(APPEND files $<TARGET_FILE:${p}>)
    endforeach()
    if(Q_WIN64)
      set(pe_arch x86-64)
    else()
      set(pe_arch i386)
    endif()
    add_test(NAME windows_programs_are_static_gui_pe
      COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/check-pe --arch ${pe_arch} ${files})
    set_tests_properties(windows_programs_are_static_gui_pe PROPERTIES LABELS "windows")
    # Lists the programs of this build (used by the demo command).
    string(REPLACE ";" "\n" plist "${programs}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "$<JOIN:${files},\n>\n")
  endif()
  if(Q_NATIVE AND Q_CLANG)
    string(REPLACE ";" "|" parts "${Q_PARTS}")
    include(ExternalProject)
    ExternalProject_Add(fuzzers
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
      CMAKE_GENERATOR Ninja
      LIST_SEPARATOR |
      CMAKE_ARGS -DCMAKE_C_COMPILER=${Q_CLANG_C} -DCMAKE_CXX_COMPILER=${Q_CLANG} -DQ_FUZZ_BUILD=ON
                 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ_PARTS=${parts}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target all_fuzzers
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
  endif()
endfunction()

option(Q_FUZZ "Build the fuzz targets with clang when it is present" ON)
if(Q_NATIVE AND NOT Q_FUZZ_BUILD AND Q_FUZZ)
  find_program(Q_CLANG clang++)
  find_program(Q_CLANG_C clang)
  if(Q_CLANG AND Q_CLANG_C)
    message(STATUS "clang found: fuzz targets are built in ${CMAKE_BINARY_DIR}/fuzz")
  else()
    set(Q_CLANG "")
  endif()
endif()
