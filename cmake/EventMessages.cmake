# The message table every program of the Windows build carries (cmake/version.rc.in includes
# it): compiled from cmake/EventMessages.mc by mingw-w64's message compiler into
# <build>/generated, beside the programs' resource scripts. Made at configure time; an edit
# of the .mc file configures again.
string(REGEX REPLACE "windres$" "windmc" _windmc_default "${CMAKE_RC_COMPILER}")
find_program(VANTEO_WINDMC NAMES ${_windmc_default} i686-w64-mingw32-windmc windmc REQUIRED)
set(_mc ${CMAKE_SOURCE_DIR}/cmake/EventMessages.mc)
set(_out ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_out})
# -U: the messages are stored in UTF-16, as the event log reads them.
execute_process(COMMAND ${VANTEO_WINDMC} -U -h ${_out} -r ${_out} ${_mc} RESULT_VARIABLE _result
                ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "windmc failed on ${_mc}: ${_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_mc})
