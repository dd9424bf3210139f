# Warnings and sanitizers applied to every target of the project.
add_compile_options(-Wall -Wextra)
if(KYVO_SANITIZE)
  string(REPLACE "," ";" _kyvo_san_list "${KYVO_SANITIZE}")
  foreach(_s IN LISTS _kyvo_san_list)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
    if(_s STREQUAL "undefined")
      # GCC leaves float-to-integer overflow out of "undefined"; conversions are a known risk here.
      add_compile_options(-fsanitize=float-cast-overflow)
      add_link_options(-fsanitize=float-cast-overflow)
    endif()
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # clang links a C program with the sanitizers' C runtime only; the kit's libraries are C++,
  # and the C++ runtime's checks need the C++ library.
  add_link_options("$<$<LINK_LANG_AND_ID:C,Clang>:-fsanitize-link-c++-runtime;-lstdc++>")
  add_compile_definitions(KYVO_SANITIZED=1)
endif()
