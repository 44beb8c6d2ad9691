# Fails when a C or C++ file that git tracks does not follow .clang-format.
# Arguments: -DCLANG_FORMAT=<clang-format> -DGIT=<git> -DSOURCE_DIR=<repository root>
execute_process(COMMAND "${GIT}" ls-files -- "*.c" "*.cpp" "*.h" "*.hpp" "*.cc"
                WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
endif()
string(REGEX MATCHALL "[^\n]+" files "${listing}")
set(present "")
foreach(file IN LISTS files)
  if(EXISTS "${SOURCE_DIR}/${file}")
    list(APPEND present "${file}")
  endif()
endforeach()
if(NOT present)
  message(FATAL_ERROR "no tracked C or C++ files found in ${SOURCE_DIR}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${present}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE unformatted ERROR_VARIABLE report)
if(unformatted)
  message(FATAL_ERROR "files that do not follow .clang-format (run clang-format -i on them):\n${report}")
endif()
