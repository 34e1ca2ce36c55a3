# The addresses of the maker's two web services, by environment (Vanteo.ini, [GENERAL]
# Environment: 0 is Debug, 1 Release), each absolute and without a trailing "/". Debug goes to
# the stand-in web services (tools/WebServicesStandIn) on their default loopback port, so a
# development configuration talks to them out of the box. The Release pair are placeholders
# that never resolve: a packager sets them.
set(VANTEO_WEB_STANDIN_PORT 18480 CACHE STRING "Default loopback port of the stand-in web services")
set(VANTEO_CATALOGUE_URL_DEBUG "http://127.0.0.1:${VANTEO_WEB_STANDIN_PORT}"
    CACHE STRING "Update catalogue base address, Debug environment")
set(VANTEO_CATALOGUE_URL_RELEASE "https://catalogue.vanteo.invalid"
    CACHE STRING "Update catalogue base address, Release environment (HTTPS)")
set(VANTEO_MONITORING_URL_DEBUG "http://127.0.0.1:${VANTEO_WEB_STANDIN_PORT}"
    CACHE STRING "Monitoring service base address, Debug environment")
set(VANTEO_MONITORING_URL_RELEASE "http://monitoring.vanteo.invalid"
    CACHE STRING "Monitoring service base address, Release environment")
foreach(setting VANTEO_CATALOGUE_URL_DEBUG VANTEO_CATALOGUE_URL_RELEASE VANTEO_MONITORING_URL_DEBUG
                VANTEO_MONITORING_URL_RELEASE)
  if(NOT "${${setting}}" MATCHES "^https?://[^/\"\\\\ ]+(/[^\"\\\\ ]*[^/\"\\\\ ])?$")
    message(FATAL_ERROR "${setting} must be an absolute http:// or https:// address without a trailing /, "
                        "blanks or quotes (it is '${${setting}}')")
  endif()
endforeach()
# The catalogue names the executables an installation will run: it is only read over TLS.
if(NOT VANTEO_CATALOGUE_URL_RELEASE MATCHES "^https://")
  message(FATAL_ERROR "VANTEO_CATALOGUE_URL_RELEASE must be an https:// address (it is "
                      "'${VANTEO_CATALOGUE_URL_RELEASE}')")
endif()
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/sources/Vanteo.Utils.Http.cpp
  PROPERTIES COMPILE_DEFINITIONS
             "VANTEO_CATALOGUE_URL_DEBUG=\"${VANTEO_CATALOGUE_URL_DEBUG}\";VANTEO_CATALOGUE_URL_RELEASE=\"${VANTEO_CATALOGUE_URL_RELEASE}\";VANTEO_MONITORING_URL_DEBUG=\"${VANTEO_MONITORING_URL_DEBUG}\";VANTEO_MONITORING_URL_RELEASE=\"${VANTEO_MONITORING_URL_RELEASE}\"")
