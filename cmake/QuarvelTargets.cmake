# Helpers that every folder uses to declare its targets. One place decides how tests, programs, tools,
# benchmarks and fuzz targets are built and registered, so the folders stay short.
#
#   q_warnings                        INTERFACE target: -Wall -Wextra -Werror for our own code
#   q_add_test(name SOURCES.. LIBS.. [LABELS..] [WINE_USER nobody] [TIMEOUT s])
#                                     GoogleTest executable; native: one ctest test per case;
#                                     windows: one ctest test per executable, run under Wine
#   q_add_program(name [GUI] LEVEL asInvoker|highestAvailable|requireAdministrator DPI_AWARE true|false
#                 DESCRIPTION text [OWN_VERSION] [SAMPLE] SOURCES.. LIBS..)
#                                     a shipped Windows program (only in the windows build) with its
#                                     application manifest and version resource (cmake/program/README.md),
#                                     DLLs that are not KnownDLLs loaded on first use from the system folder;
#                                     checked for being a 32-bit PE GUI program that imports only KnownDLLs
#                                     and carries both resources. OWN_VERSION: the sources bring their own
#                                     version resource (the demo product). SAMPLE: built for the checker's
#                                     own tests, not shipped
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
  # WINCOMMCTRLAPI empty: the common controls' functions are called through their thunks, which the programs
  # need for delayed loading (cmake/program/check-delay-thunks).
  target_compile_definitions(q_warnings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
    WINCOMMCTRLAPI=)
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

# A program may import directly only the DLLs that Windows loads from the system folder whatever the
# program's folder holds (the KnownDLLs of every Windows from Vista on; the one list is in
# tests/harness/check-pe, which checks it). Every other system DLL a program uses is linked for delayed
# loading, so that nothing is loaded from the program's folder before its entry restricts the search.
# Import library name -> DLL, for those other system DLLs.
set(Q_DELAY_LOAD_DLLS version=VERSION.dll comctl32=COMCTL32.dll uxtheme=UxTheme.dll winmm=WINMM.dll
  iphlpapi=IPHLPAPI.DLL userenv=USERENV.dll netapi32=NETAPI32.dll mpr=MPR.dll secur32=Secur32.dll
  crypt32=CRYPT32.dll bcrypt=bcrypt.dll winspool=WINSPOOL.DRV msimg32=MSIMG32.dll wsock32=WSOCK32.dll
  dbghelp=dbghelp.dll)

# Delay-load import libraries with the names of the toolchain's import libraries, in a folder that only
# the programs search first: "-lversion" of any library a program links then resolves to the delayed form.
# Made from the toolchain's own import library (its exported names), so they always match it.
function(q_make_delay_load_libs)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(Q_MINGW_NM ${triplet}-nm REQUIRED)
  find_program(Q_MINGW_DLLTOOL ${triplet}-dlltool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  if(triplet MATCHES "^i686")
    set(prefix "__imp__")
    set(kill_at -k)
  else()
    set(prefix "__imp_")
    set(kill_at "")
  endif()
  foreach(pair IN LISTS Q_DELAY_LOAD_DLLS)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 lib)
    list(GET pair 1 dll)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${lib}.a OUTPUT_VARIABLE implib
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${implib}")
      continue()
    endif()
    set(out ${dir}/lib${lib}.a)
    if(EXISTS ${out} AND NOT ${implib} IS_NEWER_THAN ${out})
      continue()
    endif()
    execute_process(COMMAND ${Q_MINGW_NM} ${implib} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    string(REGEX MATCHALL " I ${prefix}[^\n]+" names "${symbols}")
    set(def "LIBRARY ${dll}\nEXPORTS\n")
    foreach(n IN LISTS names)
      string(REPLACE " I ${prefix}" "" n "${n}")
      string(APPEND def "${n}\n")
    endforeach()
    file(WRITE ${dir}/${lib}.def "${def}")
    execute_process(COMMAND ${Q_MINGW_DLLTOOL} ${kill_at} --input-def ${dir}/${lib}.def --output-delaylib ${out}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not make the delay-load library for ${dll}: ${err}")
    endif()
  endforeach()
  set(Q_DELAY_LIB_DIR ${dir} PARENT_SCOPE)
endfunction()
# The PE architecture of this build as objdump names it (tests/harness/check-pe --arch).
if(Q_WIN64)
  set(Q_PE_ARCH x86-64)
else()
  set(Q_PE_ARCH i386)
endif()
if(Q_WINDOWS AND NOT Q_FUZZ_BUILD)
  q_make_delay_load_libs()
  set(Q_DELAY_LIB_DIR ${Q_DELAY_LIB_DIR} CACHE INTERNAL "")
endif()

function(q_add_program name)
  cmake_parse_arguments(A "GUI;OWN_VERSION;SAMPLE" "OUTPUT_NAME;LEVEL;DPI_AWARE;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_WINDOWS)
    return()
  endif()
  if(NOT A_LEVEL MATCHES "^(asInvoker|highestAvailable|requireAdministrator)$")
    message(FATAL_ERROR "q_add_program(${name}): LEVEL asInvoker, highestAvailable or requireAdministrator")
  endif()
  if(NOT A_DPI_AWARE MATCHES "^(true|false)$" OR NOT A_DESCRIPTION)
    message(FATAL_ERROR "q_add_program(${name}): DPI_AWARE true|false and DESCRIPTION are required")
  endif()
  set(file_base ${name})
  if(A_OUTPUT_NAME)
    set(file_base ${A_OUTPUT_NAME})
  endif()
  # The application manifest and the version resource, from templates in cmake/program/.
  set(Q_PROG_FILE ${file_base}.exe)
  set(Q_PROG_INTERNAL ${file_base})
  set(Q_PROG_LEVEL ${A_LEVEL})
  set(Q_PROG_DPI_AWARE ${A_DPI_AWARE})
  set(Q_PROG_DESCRIPTION "${A_DESCRIPTION}")
  set(Q_PROG_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
  set(Q_COMPANY "Morvane")
  set(Q_PRODUCT "Quarvel")
  set(Q_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(Q_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(Q_PROG_VERSIONINFO "")
  if(NOT A_OWN_VERSION)
    file(READ ${CMAKE_SOURCE_DIR}/cmake/program/versioninfo.rc.in Q_PROG_VERSIONINFO)
    string(CONFIGURE "${Q_PROG_VERSIONINFO}" Q_PROG_VERSIONINFO @ONLY)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/program/program.manifest.in ${Q_PROG_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/program/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_program.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_program.rc PROPERTIES OBJECT_DEPENDS ${Q_PROG_MANIFEST})
  add_executable(${name} ${A_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/${name}_program.rc)
  target_link_libraries(${name} PRIVATE ${A_LIBS} q_warnings)
  target_link_directories(${name} PRIVATE ${Q_DELAY_LIB_DIR})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  target_link_options(${name} PRIVATE -Wl,-Map,${map})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/program/check-delay-thunks ${map} $<TARGET_FILE_NAME:${name}>)
  if(A_GUI)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  # Shipped programs carry no symbol tables (they run from a CD or a share).
  target_link_options(${name} PRIVATE $<$<CONFIG:Release>:-s>)
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_SAMPLE)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pe-samples)
    return()
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY Q_SHIPPED_PROGRAMS ${name})
  set_property(GLOBAL APPEND PROPERTY Q_SHIPPED_LEVELS ${A_LEVEL})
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
    get_property(levels GLOBAL PROPERTY Q_SHIPPED_LEVELS)
    set(files "")
    set(checked "")
    foreach(p level IN ZIP_LISTS programs levels)
      list(APPEND files $<TARGET_FILE:${p}>)
      list(APPEND checked $<TARGET_FILE:${p}>=${level})
    endforeach()
    add_test(NAME windows_programs_are_static_gui_pe
      COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/check-pe --arch ${Q_PE_ARCH} ${checked})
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
