# Warnings for every target of the project; any warning is a build failure.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wformat=2 -Wundef -Wcast-align -Werror)
