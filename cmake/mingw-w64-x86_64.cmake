# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEMO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEMO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEMO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEMO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEMO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the C and C++ runtimes and winpthread into the executable: only Windows' own DLLs remain.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# nlohmann-json is header-only, but Debian's package config points at /usr/include, which would
# put glibc's headers in front of MinGW's. A small config of our own exposes only the
# nlohmann/ directory to the cross compiler.
set(VEMO_HOST_JSON_INCLUDE /usr/include/nlohmann)
set(VEMO_HOST_JSON_CONFIG /usr/share/cmake/nlohmann_json)
if(EXISTS ${VEMO_HOST_JSON_INCLUDE}/json.hpp AND EXISTS ${VEMO_HOST_JSON_CONFIG})
  set(vemo_json_shim ${CMAKE_BINARY_DIR}/mingw-deps/nlohmann_json)
  if(NOT EXISTS ${vemo_json_shim}/nlohmann_jsonConfig.cmake)
    file(MAKE_DIRECTORY ${vemo_json_shim}/include)
    file(CREATE_LINK ${VEMO_HOST_JSON_INCLUDE} ${vemo_json_shim}/include/nlohmann SYMBOLIC)
    file(COPY ${VEMO_HOST_JSON_CONFIG}/nlohmann_jsonConfigVersion.cmake DESTINATION ${vemo_json_shim})
    file(WRITE ${vemo_json_shim}/nlohmann_jsonConfig.cmake
      "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
      "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
      "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
      "    INTERFACE_INCLUDE_DIRECTORIES \"\${CMAKE_CURRENT_LIST_DIR}/include\")\n"
      "endif()\n")
  endif()
  set(nlohmann_json_DIR ${vemo_json_shim} CACHE PATH "nlohmann_json config for the cross build")
endif()
