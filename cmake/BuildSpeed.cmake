# Ways to build the same code in less time. None of them is required: each
# falls back to the plain build where its tool is missing.

# Compile each library's and each test program's sources in batches of one
# translation unit, so the heavy headers (fmt, spdlog, GoogleTest, GLib) are
# parsed once a batch instead of once a file. Off by default so that the plain
# per-file build (Release, scripts/run) stays the one developers see first;
# scripts/test turns it on.
option(NB_UNITY "Compile sources in batches (unity build)" OFF)
set(NB_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

# Files whose file-local names (anonymous namespace helpers and constants)
# also stand in another file of the same target, or that define macros other
# files would see, compile on their own: in one batch they would collide, or,
# worse, a call could silently pick the other file's overload.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/unity-apart.txt" nb_unity_apart_lines)
# file(STRINGS) does not make the list a configure input: without this, an
# edit to it leaves an existing build's batches as they were.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/unity-apart.txt")
set(NB_UNITY_APART "")
foreach(line IN LISTS nb_unity_apart_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND NB_UNITY_APART "${PROJECT_SOURCE_DIR}/${line}")
  endif()
endforeach()

# Source properties belong to a directory, so the call stands in the folder
# that adds the target.
function(nb_unity target)
  if(NOT NB_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NB_UNITY_BATCH})
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(src IN_LIST NB_UNITY_APART)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A faster linker where one is installed: the test programs are large (debug
# information of every layer), and the default linker spends minutes on them.
option(NB_FAST_LINKER "Link with mold or lld when present" ON)
if(NB_FAST_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(NB_MOLD mold)
  find_program(NB_LLD ld.lld)
  if(NB_MOLD AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
    add_link_options(-fuse-ld=mold)
  elseif(NB_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  # Unlike the default linker, these two mix the compiler's start-up and
  # cold code in with the rest, file by file. Every static initializer then
  # sits in another part of the program, and each one run at start maps the
  # pages around it: kept apart, the program maps some MiB less for good.
  if((NB_MOLD AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1) OR NB_LLD)
    add_link_options(LINKER:-z,keep-text-section-prefix)
  endif()
endif()
