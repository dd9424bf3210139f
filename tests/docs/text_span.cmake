# text_span(<text> <begin> <end> <what> <out-var>): the part of <text> from the first <begin> up to
# the first <end> after it (to the end of <text> when there is none), into <out-var>; the script
# fails, naming <what>, when <text> holds no <begin>.
function(text_span text begin end what out)
  string(FIND "${text}" "${begin}" _begin)
  if(_begin EQUAL -1)
    message(FATAL_ERROR "${what} holds no \"${begin}\"")
  endif()
  string(SUBSTRING "${text}" ${_begin} -1 _rest)
  string(FIND "${_rest}" "${end}" _end)
  string(SUBSTRING "${_rest}" 0 ${_end} _rest)
  set(${out} "${_rest}" PARENT_SCOPE)
endfunction()
