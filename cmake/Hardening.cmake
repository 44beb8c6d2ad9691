# Hardening of the optimised builds (the default preset, and so the Debian
# packages): the flags Debian builds its packages with at
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, that is fortified C library calls
# (_FORTIFY_SOURCE=2), -fstack-protector-strong, format checks and read-only
# relocations with immediate binding (-z relro -z now), plus stack clash and
# control-flow protection. Programs are position independent by the
# compiler's default. The sanitizer and fuzz presets build without them:
# fortified calls need an optimised build.
#
# The flags come from dpkg-buildflags where it is installed (it honours the
# builder's DEB_*FLAGS_APPEND and buildflags.conf); otherwise the same values
# as Debian 12 gives them. The optimisation and debug information levels stay
# the build type's, and the reproducible-build flags are left out: they would
# rewrite the source paths in the debug information of a developer's build.
if(NOT BRISEL_HARDENING)
  return()
endif()

find_program(BRISEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(BRISEL_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
              ${BRISEL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
    set(hardening_${kind} ${flags})
  endforeach()
else()
  set(hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()
list(APPEND hardening_CXXFLAGS -fstack-clash-protection -fcf-protection)
list(JOIN hardening_CPPFLAGS " " shown_compile)
list(JOIN hardening_CXXFLAGS " " shown_cxx)
list(JOIN hardening_LDFLAGS " " shown_link)
message(STATUS "Hardening: compile ${shown_compile} ${shown_cxx}; link ${shown_link}")

# C and C++ are built with the same flags. Only optimised configurations get
# them, so that a plain Debug build of this tree stays warning-free.
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
add_compile_options("$<${optimised}:${hardening_CPPFLAGS};${hardening_CXXFLAGS}>")
add_link_options("$<${optimised}:${hardening_LDFLAGS}>")
unset(optimised)
