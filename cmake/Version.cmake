# Packs the project version the way a Windows version resource holds it:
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

# A program of the suite: its entry point linked with the shared library and, in the
# Windows build, a version resource naming it by its display name.
function(vanteo_program name display_name)
  set(sources ${CMAKE_SOURCE_DIR}/${name}/${name}.cpp)
  if(WIN32)
    set(VANTEO_RC_DESCRIPTION "${display_name}")
    set(VANTEO_RC_INTERNAL_NAME "${name}")
    set(VANTEO_RC_FILE_NAME "${name}.exe")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/${name}.rc @ONLY)
    list(APPEND sources ${CMAKE_BINARY_DIR}/generated/${name}.rc)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vanteo)
endfunction()
