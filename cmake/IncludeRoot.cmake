# score_recovery_include_root(<target> <folder>)
#
# Includes name a header from the project root ("shared/Logger.h"), yet a target must find only
# its own folder's headers and those of the libraries it links. So no target has the project
# root on its include path: each gets a root of its own in the build tree, holding one link, at
# <folder>'s own place, to the source folder. The root is PUBLIC (INTERFACE for an interface
# library), so a library's headers reach the targets that link it and no others: a header of a
# library higher up, or of one not linked, is not found and the include fails to compile.
function(score_recovery_include_root target folder)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  set(link "${root}/${folder}")
  set(source "${CMAKE_SOURCE_DIR}/${folder}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  set(current "")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
  endif()
  if(NOT current STREQUAL source)
    file(REMOVE "${link}")
    # No copy as a fallback: a copy would go stale as the sources change.
    file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
