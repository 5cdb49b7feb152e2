# Applied to every target of ours through nb_target_defaults().
function(nb_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                           -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
  endif()
  if(NB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(NB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Not position independent: the undefined-behaviour checks put millions of
  # pointers in the test programs' data, and as a PIE each start relocated
  # every one of them (a third of a second a process, and a third of the
  # file). This build is never shipped, so it gives up nothing the program
  # keeps.
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
endif()
