# A step of install_consumer.cmake (included after the kit is installed into ${P}): the README's
# C program, the first C block of its section "In C (pkg-config)" (readme_block.cmake), is built
# against the installed prefix as the README builds a C program (pkg-config's
# KYVO_VireonTools_Sim, as C11 with warnings as errors) and run on the
# simulation build: it must print the line the README shows for it, figure for figure.
#   Uses: readme_block(), WORK CC, _san_flags, _c_flags and _libdir of install_consumer.cmake, and run().

readme_block("### In C (pkg-config)" c _rc_section _rc_program)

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
