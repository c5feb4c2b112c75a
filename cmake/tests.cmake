# The status a test program with the pg main ends with when the machine lacks
# what the whole program needs (tests/support/include/zizo/testing/program_needs.hpp):
# its CTest tests take it as SKIP_RETURN_CODE and report it skipped.
set(ZIZO_CANNOT_RUN_HERE 77)

# zizo_add_tests(<prefix> <folder> LIBS <libraries>...)
#
# One test program per folder of tests, so a new test file needs no CMake edit
# and the number of programs stays small:
#   <folder>/*_test.cpp          -> <prefix>-test            (pure, fast)
#   <folder>/*_pgtest.cpp        -> <prefix>-pgtest          (own PostgreSQL cluster, label pg)
#   <folder>/<area>/*_test.cpp   -> <prefix>-<area>-test, and the same for _pgtest
# ZIZO_TEST_DIR names the program's own folder, for files kept beside its tests
# (golden tables).
function(zizo_add_tests prefix folder)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS LIST_DIRECTORIES false
       RELATIVE "${folder}" "${folder}/*_test.cpp" "${folder}/*_pgtest.cpp")
  set(groups "")
  foreach(rel IN LISTS all_tests)
    string(REGEX MATCH "^[^/]+/" area "${rel}")
    string(REPLACE "/" "" area "${area}")
    if(rel MATCHES "_pgtest\\.cpp$")
      set(kind pgtest)
    else()
      set(kind test)
    endif()
    if(area)
      set(group "${prefix}-${area}-${kind}")
    else()
      set(group "${prefix}-${kind}")
    endif()
    list(APPEND groups "${group}")
    list(APPEND "sources_${group}" "${folder}/${rel}")
    set("kind_${group}" "${kind}")
    if(area)
      set("dir_${group}" "${folder}/${area}")
    else()
      set("dir_${group}" "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS groups)
    add_executable(${group} ${sources_${group}})
    target_link_libraries(${group} PRIVATE ${T_LIBS} GTest::gmock)
    target_compile_definitions(${group} PRIVATE ZIZO_TEST_DIR="${dir_${group}}")
    zizo_test_code(${group})
    zizo_precompile_test(${group})
    zizo_unity(${group})
    if(kind_${group} STREQUAL "pgtest")
      target_link_libraries(${group} PRIVATE zizo-pgtest-main)
      add_test(NAME ${group} COMMAND ${group})
      set_tests_properties(${group} PROPERTIES LABELS pg TIMEOUT 600 SKIP_RETURN_CODE ${ZIZO_CANNOT_RUN_HERE})
    else()
      target_link_libraries(${group} PRIVATE GTest::gtest_main)
      add_test(NAME ${group} COMMAND ${group})
      set_tests_properties(${group} PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# zizo_shard_test(<test> <count>)
#
# Runs a long test program as <count> CTest tests, each with its share of the
# program's tests (GoogleTest's own sharding), so they run side by side and no
# one of them nears its time limit. The program's own test takes shard 0.
function(zizo_shard_test test count)
  get_test_property(${test} LABELS labels)
  get_test_property(${test} TIMEOUT timeout)
  get_test_property(${test} SKIP_RETURN_CODE skip_code)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=0")
  math(EXPR last "${count} - 1")
  foreach(index RANGE 1 ${last})
    add_test(NAME ${test}-shard${index} COMMAND ${test})
    if(skip_code)
      set_tests_properties(${test}-shard${index} PROPERTIES SKIP_RETURN_CODE ${skip_code})
    endif()
    set_tests_properties(${test}-shard${index} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
