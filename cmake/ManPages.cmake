# Manual pages are written in scdoc and turned into roff at build time.
#   brisel_add_man_page(SOURCE docs/man/orvo.1.scd COMPONENT tools)
# builds <name>.<section> (the source's name without .scd) into the build
# folder and installs it gzip-compressed under man<section>.
include(GNUInstallDirs)
find_program(BRISEL_SCDOC NAMES scdoc REQUIRED)
find_program(BRISEL_GZIP NAMES gzip REQUIRED)

function(brisel_add_man_page)
  cmake_parse_arguments(PARSE_ARGV 0 MAN "" "SOURCE;COMPONENT" "")
  get_filename_component(page "${MAN_SOURCE}" NAME_WLE)  # orvo.1
  string(REGEX MATCH "[0-9]$" section "${page}")
  if(NOT section)
    message(FATAL_ERROR "man page source ${MAN_SOURCE} must be named NAME.SECTION.scd")
  endif()
  set(source "${PROJECT_SOURCE_DIR}/${MAN_SOURCE}")
  set(roff "${PROJECT_BINARY_DIR}/man/${page}")
  add_custom_command(OUTPUT "${roff}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
    COMMAND ${BRISEL_SCDOC} < "${source}" > "${roff}"
    COMMAND ${BRISEL_GZIP} -9nfk "${roff}"
    DEPENDS "${source}"
    COMMENT "Manual page ${page}"
    VERBATIM)
  string(REPLACE "." "_" target "man_${page}")
  add_custom_target(${target} ALL DEPENDS "${roff}.gz")
  install(FILES "${roff}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${MAN_COMPONENT})
endfunction()
