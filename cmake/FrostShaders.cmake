# The frosted-glass compositor's programs ship inside the program: checked
# offline with glslangValidator at build time (a broken program fails the
# build here) and embedded as text in the window layer.
include(${CMAKE_CURRENT_LIST_DIR}/Glslang.cmake)
set(_frost_dir ${CMAKE_SOURCE_DIR}/src/window/frost/shaders)
set(_frost_inputs)
foreach(f prelude.glsl frost.vert gradient.vert gradient.frag blur.frag composite.frag)
  list(APPEND _frost_inputs ${_frost_dir}/${f})
endforeach()
set(WENDRIX_FROST_SHADERS_CPP ${CMAKE_BINARY_DIR}/frost_shaders.cpp)
add_custom_command(
  OUTPUT ${WENDRIX_FROST_SHADERS_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${_frost_dir} -DOUT=${WENDRIX_FROST_SHADERS_CPP}
          -DWORK=${CMAKE_BINARY_DIR}/frost_shaders -DGLSLANG=${WENDRIX_GLSLANG}
          -P ${CMAKE_SOURCE_DIR}/cmake/FrostShadersEmbed.cmake
  DEPENDS ${_frost_inputs} ${CMAKE_SOURCE_DIR}/cmake/FrostShadersEmbed.cmake
          ${CMAKE_SOURCE_DIR}/cmake/ShaderEmbed.cmake
  COMMENT "Checking and embedding the frost compositor programs"
  VERBATIM)
target_sources(wendrix_window PRIVATE ${WENDRIX_FROST_SHADERS_CPP})
