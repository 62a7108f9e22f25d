# Gathers a medium's runtime folder: run by the build as `cmake -P` (see CMakeLists.txt here).
#   PROGRAM      the installer ELF, copied to bin/setup (its run path is $ORIGIN/../lib); STRIP the
#                tool that takes its debug information off
#   PLUGIN_ROOT  Qt's plugin folder; PLUGINS the plugin files below it, as TYPE/FILE
#   HOST_LIST    the host list: every soname on it comes from the host, the rest is bundled
#   FONTS        font files copied to fonts/; EXTRAS files copied to bin/ (lists joined with "|")
#   OUT          the runtime folder, made anew in OUT.part and then put in place
cmake_minimum_required(VERSION 3.25)
foreach(list_var PLUGINS FONTS EXTRAS)
  string(REPLACE "|" ";" ${list_var} "${${list_var}}")
endforeach()

file(STRINGS "${HOST_LIST}" host_lines)
set(host_regexes)
set(host_names)
foreach(line IN LISTS host_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  list(APPEND host_names "${line}")
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${line}")
  list(APPEND host_regexes "^${escaped}$")
endforeach()

set(part "${OUT}.part")
file(REMOVE_RECURSE "${part}")
file(MAKE_DIRECTORY "${part}/bin" "${part}/lib" "${part}/fonts")

set(plugin_files)
foreach(plugin IN LISTS PLUGINS)
  set(source "${PLUGIN_ROOT}/${plugin}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "The runtime needs the Qt plugin ${source}, which is not installed")
  endif()
  get_filename_component(type "${plugin}" DIRECTORY)
  get_filename_component(name "${plugin}" NAME)
  file(MAKE_DIRECTORY "${part}/plugins/${type}")
  file(COPY_FILE "${source}" "${part}/plugins/${type}/${name}")
  list(APPEND plugin_files "${source}")
endforeach()

# Host libraries are left out before they are searched, so what only they need (their own
# dependencies) stays on the host with them.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${PROGRAM}"
  MODULES ${plugin_files}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES ${host_regexes})
if(unresolved)
  message(FATAL_ERROR "The runtime cannot be gathered: not found on the build machine: ${unresolved}")
endif()
foreach(library IN LISTS resolved)
  get_filename_component(name "${library}" NAME)
  file(COPY_FILE "${library}" "${part}/lib/${name}")
endforeach()

file(COPY_FILE "${PROGRAM}" "${part}/bin/setup")
# Without its debug information (nine tenths of the file): a disc reads a few MB a second. The
# symbols stay, so a report of the sanitizer build still names the functions.
execute_process(COMMAND "${STRIP}" --strip-debug "${part}/bin/setup" RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "Cannot strip the debug information from ${part}/bin/setup with ${STRIP}")
endif()
file(CHMOD "${part}/bin/setup" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
foreach(extra IN LISTS EXTRAS)
  if(NOT extra STREQUAL "")
    file(COPY "${extra}" DESTINATION "${part}/bin")
  endif()
endforeach()
foreach(font IN LISTS FONTS)
  get_filename_component(name "${font}" NAME)
  file(COPY_FILE "${font}" "${part}/fonts/${name}")
endforeach()

# The plugin folder relative to this file; the installer reads it (Qt itself would look beside
# the program, which is the loader when the launcher starts it through the loader).
file(WRITE "${part}/qt.conf" "[Paths]\nPrefix = .\nPlugins = plugins\n")

file(REMOVE_RECURSE "${OUT}")
file(RENAME "${part}" "${OUT}")
list(LENGTH resolved count)
message(STATUS "Runtime in ${OUT}: ${count} bundled libraries; from the host: ${host_names}")
