# Runs in cpack once the components are staged, before the packages are made.
#
# The component descriptions start with their own summary line: no common
# summary is put in front of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

# Each package's Depends is computed with dpkg-shlibdeps over its ELF files.
# Libraries of the runtime package being built are found in its staging tree
# and mapped to it by the shlibs lines that it ships; the runtime package
# itself does not depend on itself.
find_program(SHLIBDEPS dpkg-shlibdeps REQUIRED)

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
set(runtime_libdir "${staging}/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_BRISEL_DEB_LIBDIR}")
if(NOT IS_DIRECTORY "${runtime_libdir}")
  message(FATAL_ERROR "runtime libraries not staged in ${runtime_libdir}")
endif()
# dpkg-shlibdeps reads debian/control of its working folder (empty will do).
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(WRITE "${work}/debian/control" "")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${staging}/${component}/*")
  set(elf_files "")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "${file}")
    endif()
  endforeach()
  if(NOT elf_files)
    continue()
  endif()
  set(exclude "")
  if(component STREQUAL "runtime")
    set(exclude -x${CPACK_BRISEL_DEB_RUNTIME_PACKAGE})
  endif()
  execute_process(
    COMMAND "${SHLIBDEPS}" -O -L${CPACK_BRISEL_DEB_SHLIBS} -l${runtime_libdir} ${exclude} ${elf_files}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps failed for ${component}:\n${errors}")
  endif()
  string(REGEX MATCH "shlibs:Depends=([^\n]*)" found "${output}")
  string(TOUPPER "${component}" upper)
  set(depends "${CMAKE_MATCH_1}")
  if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
    string(PREPEND depends "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}, ")
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
  message(STATUS "${component}: Depends: ${depends}")
endforeach()
file(REMOVE_RECURSE "${work}")
