# Runs in cpack once the packages are made, before they are copied out.
#
# CPack's generator writes one Version into every package, has no Multi-Arch
# field, and declares an Installed-Size that counts a symbolic link as the
# file it leads to and no directories. Each package is unpacked and built
# again with dpkg-deb, its contents unchanged, with the fields of
# CPACK_BRISEL_DEB_FIELDS (package|version|multi-arch) and the installed
# size counted as dpkg-gencontrol counts it: each file rounded up to whole
# KiB, each directory and symbolic link 1 KiB.
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finish")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Package: ([^\n]+)")
    message(FATAL_ERROR "${deb}: no Package field")
  endif()
  set(package "${CMAKE_MATCH_2}")
  set(fields "")
  foreach(entry IN LISTS CPACK_BRISEL_DEB_FIELDS)
    if(entry MATCHES "^${package}\\|")
      string(REPLACE "|" ";" fields "${entry}")
    endif()
  endforeach()
  if(NOT fields)
    message(FATAL_ERROR "${deb}: no fields for package ${package}")
  endif()
  list(GET fields 1 version)
  list(GET fields 2 multiarch)

  set(size 1)  # the root folder
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR size "${size} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  string(REGEX REPLACE "(^|\n)Version: [^\n]*" "\\1Version: ${version}" control "${control}")
  string(REGEX REPLACE "(^|\n)Installed-Size: [^\n]*" "\\1Installed-Size: ${size}" control "${control}")
  if(multiarch)
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*)" "\\1\\2\nMulti-Arch: ${multiarch}" control "${control}")
  endif()
  string(REGEX REPLACE "\n+$" "\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "${package} ${version}: Installed-Size ${size}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
