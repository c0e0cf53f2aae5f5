# RF_CORE_ONLY: the core that needs no Qt (platform, config, db, and the run's folders) and the tests that need
# neither Qt nor a database (platform, config). This is what the Windows build checks
# (cmake/mingw-w64.cmake, scripts/test-windows), where neither Qt nor a Firebird client library
# is at hand.

include(${PROJECT_SOURCE_DIR}/cmake/Firebird.cmake)

add_subdirectory(platform)
add_subdirectory(config)
add_subdirectory(db)
add_subdirectory(normalize)
add_subdirectory(statements)
add_subdirectory(catalog)
add_subdirectory(sheet)
add_subdirectory(run)

if(WIN32)
  # Static libraries are never linked on their own. A DLL made of all of the core's libraries
  # must resolve every symbol they use, fbclient.dll's through its import library.
  set(link_check "${CMAKE_BINARY_DIR}/firebird/link_check.cpp")
  file(CONFIGURE OUTPUT "${link_check}" CONTENT "// Empty: the DLL is the core's libraries, whole.\n")
  add_library(rfd_core_link_check SHARED "${link_check}")
  target_link_libraries(rfd_core_link_check PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:rfd_run> $<TARGET_FILE:rfd_catalog> $<TARGET_FILE:rfd_statements>
    $<TARGET_FILE:rfd_sheet> $<TARGET_FILE:rfd_db> -Wl,--no-whole-archive rfd_run)
endif()

include(CTest)
if(BUILD_TESTING)
  if(CMAKE_CROSSCOMPILING)
    # Debian's GoogleTest library is a Linux one: build it from its sources for the target.
    set(RF_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source folder")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${RF_GTEST_SOURCE_DIR}" googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  add_subdirectory(tests/platform)
  add_subdirectory(tests/config)
  add_subdirectory(tests/normalize)
endif()
