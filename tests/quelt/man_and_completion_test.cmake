# Installs quelt's man page and bash completion from the build tree into a
# fresh prefix, then checks that the page renders with its NAME section, that
# the completion file makes a completion for quelt, and that its replies are
# right (completion_test.bash, with the built quelt for the key ids).
# -DBUILD_DIR= -DPREFIX= -DMANDIR= -DDATADIR= (the GNUInstallDirs folders) -DQUELT= -DCOMPLETION_TEST=
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component quelt_docs
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install of quelt_docs failed: ${installed}")
endif()

set(page ${PREFIX}/${MANDIR}/man1/quelt.1)
set(completion ${PREFIX}/${DATADIR}/bash-completion/completions/quelt)
foreach(file ${page} ${completion})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# man if there is one, else groff; without either the page must at least be roff.
find_program(MAN man)
find_program(GROFF groff)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPAGER=cat MANWIDTH=80 ${MAN} -l ${page}
                  OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE rendered)
elseif(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 ${page}
                  OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE rendered)
else()
  file(READ ${page} shown)
  set(rendered 0)
  string(REGEX REPLACE "\\.SH \"?NAME\"?" "NAME" shown "${shown}")
endif()
if(NOT rendered EQUAL 0 OR NOT shown MATCHES "NAME" OR NOT shown MATCHES "quelt - keep short texts")
  message(FATAL_ERROR "the man page does not render with its NAME section (${rendered}): ${warnings}\n${shown}")
endif()

execute_process(COMMAND bash -c "source \"$0\" && complete -p quelt" ${completion}
                OUTPUT_VARIABLE registered RESULT_VARIABLE sourced)
if(NOT sourced EQUAL 0 OR NOT registered MATCHES "complete -F _quelt quelt")
  message(FATAL_ERROR "the completion file makes no completion for quelt (${sourced}): ${registered}")
endif()

execute_process(COMMAND bash ${COMPLETION_TEST} ${completion} ${QUELT} ${PREFIX}/completion-work
                OUTPUT_VARIABLE replies ERROR_VARIABLE replies RESULT_VARIABLE completed)
if(NOT completed EQUAL 0)
  message(FATAL_ERROR "the completion gives wrong replies (${completed}):\n${replies}")
endif()
