# Runs the Windows build's tests under Wine: a private prefix inside the build folder (32-bit for the i686
# build, 64-bit for the x86_64 test build), an Xvfb on a free display and a pre-warmed wineserver, set up
# and torn down by ctest fixtures around every Windows test.
set(Q_HARNESS ${CMAKE_BINARY_DIR}/harness)
if(Q_WIN64)
  set(Q_WINE_ARCH win64)
else()
  set(Q_WINE_ARCH win32)
endif()
foreach(f wine-env.sh wine-loaders.sh wine-run wine-setup wine-cleanup)
  configure_file(${CMAKE_SOURCE_DIR}/tests/harness/${f} ${Q_HARNESS}/${f} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${Q_HARNESS}/wine-run)

add_test(NAME wine_setup COMMAND ${Q_HARNESS}/wine-setup)
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300)
add_test(NAME wine_cleanup COMMAND ${Q_HARNESS}/wine-cleanup)
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 120)
