# Run by CPack on its staging tree before it packs: strips the program of the .comment and .note
# sections that CPack's own strip leaves (as dh_strip does).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/kesmarin-tui")
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
