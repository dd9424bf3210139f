# A step of install_consumer.cmake (included after the kit is installed into ${P}): the README's
# C program, the first C block of its section "In C (pkg-config)", taken from README.md itself so
# that the two cannot drift apart, is built against the installed prefix as the README builds a
# C program (pkg-config's KYVO_VireonTools_Sim, as C11 with warnings as errors) and run on the
# simulation build: it must print the line the README shows for it, figure for figure.
#   Uses: README WORK CC, _san_flags, _c_flags and _libdir of install_consumer.cmake, and run().

file(READ ${README} _readme)
string(FIND "${_readme}" "\n### In C (pkg-config)" _rc_at)
if(_rc_at EQUAL -1)
  message(FATAL_ERROR "README.md has no \"### In C (pkg-config)\" section")
endif()
string(SUBSTRING "${_readme}" ${_rc_at} -1 _rc_section)
string(FIND "${_rc_section}" "\n## " _rc_next)
string(SUBSTRING "${_rc_section}" 0 ${_rc_next} _rc_section)
string(FIND "${_rc_section}" "\n```c\n" _rc_begin)
if(_rc_begin EQUAL -1)
  message(FATAL_ERROR "the README's C section has no C block")
endif()
math(EXPR _rc_begin "${_rc_begin} + 6")
string(SUBSTRING "${_rc_section}" ${_rc_begin} -1 _rc_program)
string(FIND "${_rc_program}" "\n```" _rc_end)
string(SUBSTRING "${_rc_program}" 0 ${_rc_end} _rc_program)
string(APPEND _rc_program "\n")

# The line the section says the program prints.
if(NOT _rc_section MATCHES "the[ \n]+program[ \n]+prints\n\n```text\n([^\n]*)\n```")
  message(FATAL_ERROR "the README's C section does not say what its program prints")
endif()
set(_rc_line "${CMAKE_MATCH_1}")

set(_rc_dir ${WORK}/readme_c)
file(MAKE_DIRECTORY ${_rc_dir})
file(WRITE ${_rc_dir}/readme_c.c "${_rc_program}")
run("README's C program built" DIR ${_rc_dir} COMMAND ${CC} -std=c11 -Wall -Wextra -Werror ${_san_flags} readme_c.c
  ${_c_flags} -lm -Wl,-rpath,${_libdir} -o readme_c)
run("README's C program runs" DIR ${_rc_dir} COMMAND ${_rc_dir}/readme_c)
message(STATUS "${RUN_OUTPUT}")
string(FIND "${RUN_OUTPUT}" "${_rc_line}\n" _rc_found)
if(_rc_found EQUAL -1)
  message(FATAL_ERROR "the README's C program printed something else than the README shows:\n"
    "README:  ${_rc_line}\nprinted: ${RUN_OUTPUT}")
endif()
