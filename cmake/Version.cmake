# The suite's version: the project's, or the one a release names (scripts/release.sh --version
# gives VANTEO_VERSION), so that the programs of a release carry the number it is published as.
set(VANTEO_VERSION "" CACHE STRING "The suite's version A.B.C.D of a release (each part 0-65535); empty: the project's")
if(NOT VANTEO_VERSION STREQUAL "")
  set(_parts "")
  set(_number "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
  if(VANTEO_VERSION MATCHES "^${_number}\\.${_number}\\.${_number}\\.${_number}$")
    string(REPLACE "." ";" _parts "${VANTEO_VERSION}")
  endif()
  foreach(_part ${_parts})
    if(_part GREATER 65535)
      set(_parts "")
    endif()
  endforeach()
  if(_parts STREQUAL "")
    message(FATAL_ERROR "VANTEO_VERSION must be four numbers A.B.C.D of 0 to 65535 without leading zeros "
                        "(it is '${VANTEO_VERSION}')")
  endif()
  set(PROJECT_VERSION ${VANTEO_VERSION})
  list(GET _parts 0 PROJECT_VERSION_MAJOR)
  list(GET _parts 1 PROJECT_VERSION_MINOR)
  list(GET _parts 2 PROJECT_VERSION_PATCH)
  list(GET _parts 3 PROJECT_VERSION_TWEAK)
endif()

# Packs the version the way a Windows version resource holds it:
# major, minor, patch and build in 16 bits each, most significant first.
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    set(PROJECT_VERSION_${part} 0)
  endif()
endforeach()
math(EXPR _hi "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR _lo "(${PROJECT_VERSION_PATCH} << 16) | ${PROJECT_VERSION_TWEAK}" OUTPUT_FORMAT HEXADECIMAL)
string(REPLACE "0x" "" _hi "${_hi}")
string(REPLACE "0x" "" _lo "${_lo}")
string(LENGTH "${_lo}" _len)
while(_len LESS 8)
  set(_lo "0${_lo}")
  string(LENGTH "${_lo}" _len)
endwhile()
set(VANTEO_VERSION_PACKED "0x${_hi}${_lo}")
set(VANTEO_VERSION_TEXT
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
set(VANTEO_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
# The services' resources carry the message their events are shown with; a plain console
# program sets this empty before it makes its resource.
set(VANTEO_RC_EVENT_MESSAGES "#include \"EventMessages.rc\"")

# The version resource of a Windows program of the suite, naming it by its display name.
function(vanteo_version_resource target name display_name)
  if(WIN32)
    set(VANTEO_RC_DESCRIPTION "${display_name}")
    set(VANTEO_RC_INTERNAL_NAME "${name}")
    set(VANTEO_RC_FILE_NAME "${name}.exe")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/${name}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${name}.rc)
  endif()
endfunction()

# A program of the suite: its entry point linked with the shared library and, in the
# Windows build, a version resource naming it by its display name.
function(vanteo_program name display_name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/${name}/${name}.cpp)
  vanteo_version_resource(${name} ${name} "${display_name}")
  target_link_libraries(${name} PRIVATE vanteo)
endfunction()
