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
