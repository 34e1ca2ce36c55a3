# The Windows programs are the same bytes whoever builds them, wherever and whenever: no build
# folder, time stamp or host name inside. Whoever holds the signing key can rebuild a tagged
# commit and compare before signing (the test command's release check does, with release.sh --check). Kept
# out of the toolchain file so that it holds for any mingw-w64 target width.
if(WIN32)
  # __FILE__ (assertions), macro expansions and any debug information name files relative to the
  # checkout and the build folder, not by their absolute paths. Not for the resource compiler.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
  # Nor the time of the build: __DATE__, __TIME__ and __TIMESTAMP__ are errors (-Werror).
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wdate-time>")
  # The PE header's link time stamp is left zero (mingw ld puts the link time there by default).
  add_link_options(-Wl,--no-insert-timestamp)
  # Archives without member dates, owners or modes, whatever the archiver's default.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()
endif()
