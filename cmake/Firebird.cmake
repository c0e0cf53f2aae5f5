# The Firebird client library as the target Firebird::fbclient.

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Cross-compiled for Windows: fbclient.dll, linked through an import library made from its one
  # entry point; the interface headers are the same on every system. Only these headers are
  # copied to a folder of their own, so that no other Linux header can reach a Windows compile.
  set(RF_FIREBIRD_HEADERS /usr/include CACHE PATH "Folder holding firebird/Interface.h and ibase.h")
  set(fb_include "${CMAKE_BINARY_DIR}/firebird/include")
  file(COPY "${RF_FIREBIRD_HEADERS}/firebird" DESTINATION "${fb_include}")
  file(COPY "${RF_FIREBIRD_HEADERS}/ibase.h" "${RF_FIREBIRD_HEADERS}/iberror.h" DESTINATION "${fb_include}")

  set(fb_implib "${CMAKE_BINARY_DIR}/firebird/libfbclient.dll.a")
  add_custom_command(OUTPUT "${fb_implib}"
    COMMAND ${CMAKE_DLLTOOL} -d "${PROJECT_SOURCE_DIR}/cmake/fbclient.def" -D fbclient.dll -l "${fb_implib}"
    DEPENDS "${PROJECT_SOURCE_DIR}/cmake/fbclient.def"
    COMMENT "Import library for fbclient.dll")
  add_custom_target(fbclient_implib DEPENDS "${fb_implib}")

  add_library(Firebird::fbclient UNKNOWN IMPORTED)
  set_target_properties(Firebird::fbclient PROPERTIES
    IMPORTED_LOCATION "${fb_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${fb_include}")
  add_dependencies(Firebird::fbclient fbclient_implib)
else()
  find_library(FBCLIENT_LIBRARY NAMES fbclient fbclient_ms REQUIRED)
  find_path(FIREBIRD_INCLUDE_DIR firebird/Interface.h REQUIRED)
  add_library(Firebird::fbclient UNKNOWN IMPORTED)
  set_target_properties(Firebird::fbclient PROPERTIES
    IMPORTED_LOCATION "${FBCLIENT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FIREBIRD_INCLUDE_DIR}")
endif()

