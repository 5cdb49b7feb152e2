# How a test program's tests are spread over processes.
#
# A process per test costs about a second before the test runs (loading a
# program of several hundred megabytes with the sanitizers, their exit scans),
# which was most of the suite's time. So each program runs in a few shards
# (GoogleTest's GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX), each one ctest entry,
# and only the tests listed in tests/<layer>/processes.txt get processes of
# their own: those that leave or need process-wide state, and the long ones,
# so that the entries stay even and each one stays far from its time-out.
#
# processes.txt, one entry a line, "#" starts a comment:
#   <gtest filter>            one process runs what the filter selects
#   <gtest filter> <N>        N processes share what the filter selects
#
# NB_TEST_PER_PROCESS=ON gives every test a process of its own again (the
# slow way, for hunting a test that disturbs another).
option(NB_TEST_PER_PROCESS "One ctest entry and process per test" OFF)

function(nb_add_test_processes layer target shards)
  if(NB_TEST_PER_PROCESS)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${layer})
    return()
  endif()
  set(list_file "${CMAKE_CURRENT_SOURCE_DIR}/${layer}/processes.txt")
  set(own "")
  if(EXISTS "${list_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
    file(STRINGS "${list_file}" lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(NOT line)
        continue()
      endif()
      separate_arguments(fields UNIX_COMMAND "${line}")
      list(GET fields 0 filter)
      list(LENGTH fields n)
      set(count 1)
      if(n GREATER 1)
        list(GET fields 1 count)
      endif()
      list(APPEND own "${filter}")
      string(REGEX REPLACE "[^A-Za-z0-9_]+" "_" stem "${filter}")
      string(REGEX REPLACE "_+$" "" stem "${stem}")
      nb_add_test_shards(${layer} ${target} "${layer}.${stem}" "${filter}" ${count} 100)
    endforeach()
  endif()
  # Everything else, shared among the program's own shards.
  list(JOIN own ":" excluded)
  if(excluded)
    set(rest "-${excluded}")
  else()
    set(rest "*")
  endif()
  nb_add_test_shards(${layer} ${target} "${layer}.shard" "${rest}" ${shards} 50)
endfunction()

function(nb_add_test_shards layer target name filter count cost)
  foreach(index RANGE 1 ${count})
    math(EXPR zero_based "${index} - 1")
    set(entry "${name}")
    if(count GREATER 1)
      set(entry "${name}.${index}of${count}")
    endif()
    add_test(NAME "${entry}" COMMAND ${target} "--gtest_filter=${filter}")
    set_tests_properties("${entry}" PROPERTIES
      LABELS ${layer} TIMEOUT 300 COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${zero_based}")
  endforeach()
endfunction()
