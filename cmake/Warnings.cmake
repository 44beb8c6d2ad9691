# Warnings for every target of the project; any warning is a build failure.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wformat=2 -Wundef -Wcast-align -Werror)

# GCC 12 reports out-of-bounds copies inside inlined standard containers at
# -O3 that cannot happen (its bugs 105651, 105329 and kin). They stay visible
# as warnings there, but do not fail an optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overflow
                      -Wno-error=stringop-overread)
endif()

# Range checks written for every width of size_t (count > SIZE_MAX / n) are
# always false where size_t is 64 bits wide; clang says so, and they stay.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-tautological-constant-out-of-range-compare)
endif()
