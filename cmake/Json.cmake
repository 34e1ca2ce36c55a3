# nlohmann/json reads JSON in both builds: header-only, the distribution's package. The
# Windows build takes the same header, so only its own folder goes on the include path
# (through a link in the build tree), never the host's whole /usr/include.
find_path(VANTEO_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "Folder holding nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
if(NOT VANTEO_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp was not found: run scripts/setup.sh (package nlohmann-json3-dev) "
                      "or set VANTEO_NLOHMANN_JSON_INCLUDE_DIR to the folder that holds nlohmann/json.hpp")
endif()
set(_vanteo_json_include ${CMAKE_BINARY_DIR}/thirdparty/include)
file(MAKE_DIRECTORY ${_vanteo_json_include})
file(CREATE_LINK ${VANTEO_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${_vanteo_json_include}/nlohmann SYMBOLIC)
add_library(vanteo_json INTERFACE)
target_include_directories(vanteo_json SYSTEM INTERFACE ${_vanteo_json_include})
