# The offline GLSL checker the shader build steps run.
find_program(WENDRIX_GLSLANG glslangValidator)
if(NOT WENDRIX_GLSLANG)
  message(FATAL_ERROR "glslangValidator not found: run scripts/setup (package glslang-tools)")
endif()
