# Steps shared by the build-time shader scripts (run with cmake -P).

# Compiles the joined program files offline; a broken program fails the build.
function(check_glsl what glslang)
  execute_process(COMMAND ${glslang} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} do not compile:\n${out}")
  endif()
endfunction()

# The text as a C initialiser list of bytes, zero-terminated.
function(as_bytes var text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${var} "${hex}0x00" PARENT_SCOPE)
endfunction()

# Writes the generated source, touching it only when it changed.
function(write_if_changed out text)
  file(WRITE ${out}.tmp "${text}")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
endfunction()
