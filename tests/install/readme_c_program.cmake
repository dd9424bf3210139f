# A step of install_consumer.cmake (included after the kit is installed into ${P}): the README's
# C program, the first C block of its section "In C (pkg-config)" (readme_block.cmake), is built
# against the installed prefix as the README builds a C program (pkg-config's
# KYVO_VireonTools_Sim, as C11 with warnings as errors) and run on the
# simulation build: it must print the line the README shows for it, figure for figure.
#   Uses: readme_block(), readme_printed_line() and readme_expect_printed() (readme_block.cmake),
#   WORK CC, _san_flags, _c_flags and _libdir of install_consumer.cmake, and run().

readme_block("### In C (pkg-config)" c _rc_section _rc_program)

# The line the section says the program prints.
readme_printed_line("the README's C program" "${_rc_section}" "the program prints" _rc_line)

set(_rc_dir ${WORK}/readme_c)
file(MAKE_DIRECTORY ${_rc_dir})
file(WRITE ${_rc_dir}/readme_c.c "${_rc_program}")
run("README's C program built" DIR ${_rc_dir} COMMAND ${CC} -std=c11 -Wall -Wextra -Werror ${_c_san_flags} readme_c.c
  ${_c_flags} -lm -Wl,-rpath,${_libdir} -o readme_c)
readme_expect_printed("README's C program" ${_rc_dir} ${_rc_dir}/readme_c "${_rc_line}" ATTEMPTS 2)
