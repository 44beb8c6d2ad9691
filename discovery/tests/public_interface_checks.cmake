# Checks of the public interface itself.

# The public header must compile as C and as C++ on its own, as an API caller
# includes it (no library build definitions). Part of the default build, so a
# header that stops compiling in either language breaks the build.
add_library(orvo_header_c_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/header_c_check.c)
set_target_properties(orvo_header_c_check PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(orvo_header_c_check PRIVATE ${PROJECT_SOURCE_DIR}/discovery/include
                                                       ${PROJECT_SOURCE_DIR}/platform/include)
add_library(orvo_header_cxx_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/header_cxx_check.cpp)
target_include_directories(orvo_header_cxx_check PRIVATE ${PROJECT_SOURCE_DIR}/discovery/include
                                                         ${PROJECT_SOURCE_DIR}/platform/include)

# liborvo.so exports exactly the names of its version script and has a SONAME.
find_program(ORVO_NM NAMES nm REQUIRED)
find_program(ORVO_READELF NAMES readelf REQUIRED)
add_test(NAME orvo_exported_symbols
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:orvo>
                 -DVERSION_SCRIPT=${PROJECT_SOURCE_DIR}/discovery/orvo.map
                 -DNM=${ORVO_NM} -DREADELF=${ORVO_READELF}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
set_tests_properties(orvo_exported_symbols PROPERTIES LABELS discovery)
