# brisel_install_pkg_config(TEMPLATE DESTINATION COMPONENT)
#
# Installs the pkg-config file made from TEMPLATE (NAME.pc.in) as NAME.pc in
# DESTINATION. Its @PC_PREFIX@ becomes the installation's own prefix, written
# at install time: /usr in the Debian packages, the staging folder in a staged
# install, whatever --prefix names otherwise. pkg-config knows /usr/include
# and the multiarch library folder as system folders and leaves them out of
# the flags it prints. Every other @VARIABLE@ is filled in at configure time.
function(brisel_install_pkg_config template destination component)
  get_filename_component(name "${template}" NAME_WLE)
  set(configured "${CMAKE_CURRENT_BINARY_DIR}/${name}.in")
  set(PC_PREFIX "@PC_PREFIX@")
  configure_file("${template}" "${configured}" @ONLY)
  install(CODE "
    string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${installed}\")
    configure_file(\"${configured}\" \"\${installed}\" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")"
    COMPONENT ${component})
endfunction()
