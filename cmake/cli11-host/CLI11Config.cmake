# CLI11 is headers only, so the host's copy serves a cross build. It is seen
# through a folder holding nothing but its headers: the rest of /usr/include
# must stay out of a Windows build.
if(NOT TARGET CLI11::CLI11)
  set(_cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${_cli11_include})
  if(NOT EXISTS ${_cli11_include}/CLI)
    file(CREATE_LINK /usr/include/CLI ${_cli11_include}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cli11_include})
endif()
set(CLI11_FOUND TRUE)
