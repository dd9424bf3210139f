# The README's programs and what the README says they print, for the checks that build and run
# them (readme_c_program.cmake, readme_quick_start.cmake).
#
# readme_block(<heading> <language> <section-var> <program-var>): the text of the README's
# section that starts with the line <heading> (up to the next "## " heading) into <section-var>,
# and its first ```<language> block, with a closing newline, into <program-var>. The README's
# programs are taken from README.md itself so that the two cannot drift apart.
#   Uses: README of install_consumer.cmake.
function(readme_block heading language section_var program_var)
  file(READ ${README} _readme)
  string(FIND "${_readme}" "\n${heading}\n" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "README.md has no \"${heading}\" section")
  endif()
  math(EXPR _at "${_at} + 1")
  string(SUBSTRING "${_readme}" ${_at} -1 _section)
  string(FIND "${_section}" "\n## " _next)
  string(SUBSTRING "${_section}" 0 ${_next} _section)
  string(FIND "${_section}" "\n```${language}\n" _begin)
  if(_begin EQUAL -1)
    message(FATAL_ERROR "the README's section \"${heading}\" has no ${language} block")
  endif()
  string(LENGTH "\n```${language}\n" _fence)
  math(EXPR _begin "${_begin} + ${_fence}")
  string(SUBSTRING "${_section}" ${_begin} -1 _program)
  string(FIND "${_program}" "\n```" _end)
  string(SUBSTRING "${_program}" 0 ${_end} _program)
  set(${section_var} "${_section}" PARENT_SCOPE)
  set(${program_var} "${_program}\n" PARENT_SCOPE)
endfunction()

# readme_printed_line(<what> <section> <says> <line-var>): the line the README's <section> shows
# a program printing, the one line of the ```text block right after the words <says> (a space
# between them stands for any run of spaces and line breaks), into <line-var>. <what> names the
# program in the failure.
function(readme_printed_line what section says line_var)
  string(REPLACE " " "[ \n]+" _says "${says}")
  if(NOT section MATCHES "${_says}\n\n```text\n([^\n]*)\n```")
    message(FATAL_ERROR "the README does not say what ${what} prints (no text block after \"${says}\")")
  endif()
  set(${line_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# readme_expect_printed(<what> <dir> <program> <line> [ATTEMPTS <n>]): runs <program> in <dir>
# and fails unless it printed the whole line <line>, the line the README shows for it. With
# ATTEMPTS, a run that printed something else is run again, up to <n> runs in all, each other
# output shown: for a program whose figures need its enable feed to hold, which a machine that
# holds the feeding thread back some 200 ms lapses (the device then reports neutral).
#   Uses: run() of install_consumer.cmake.
function(readme_expect_printed what dir program line)
  cmake_parse_arguments(E "" "ATTEMPTS" "" ${ARGN})
  if(NOT E_ATTEMPTS)
    set(E_ATTEMPTS 1)
  endif()
  foreach(_attempt RANGE 1 ${E_ATTEMPTS})
    run("${what} runs" DIR ${dir} COMMAND ${program})
    message(STATUS "${RUN_OUTPUT}")
    string(FIND "${RUN_OUTPUT}" "${line}\n" _found)
    if(NOT _found EQUAL -1)
      return()
    endif()
    if(_attempt LESS E_ATTEMPTS)
      message(STATUS "${what} printed something else than the README shows (run ${_attempt} of "
        "${E_ATTEMPTS}): run again")
    endif()
  endforeach()
  message(FATAL_ERROR "${what} printed something else than the README shows:\n"
    "README:  ${line}\nprinted: ${RUN_OUTPUT}")
endfunction()
