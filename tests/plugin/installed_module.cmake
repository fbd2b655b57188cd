# Installs the build into a fresh prefix and has the bare host load the
# module from there: what the install puts in the plugin's folder is all
# the module needs besides the system's libraries.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
get_filename_component(folder ${PREFIX}/${MODULE} DIRECTORY)
file(GLOB shipped RELATIVE ${folder} ${folder}/*)
message(STATUS "installed beside the module: ${shipped}")
execute_process(COMMAND ${BARE_HOST} ${PREFIX}/${MODULE} registration RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the bare host could not use the installed module (status ${status})")
endif()
