# The border effect programs ship inside the program: at build time every
# effect is joined after the shared prelude, checked offline with
# glslangValidator (a broken program fails the build here, not in a user's
# window) and embedded as text in the window layer.
include(${CMAKE_CURRENT_LIST_DIR}/Glslang.cmake)
set(_ring_dir ${CMAKE_SOURCE_DIR}/src/window/effects/ring_shaders)
set(WENDRIX_RING_EFFECTS rotate metal electric dash trace shimmer flame aurora scan neon prism
  ripple ember starlight tide motes)
set(_ring_inputs ${_ring_dir}/prelude.glsl)
foreach(e ${WENDRIX_RING_EFFECTS})
  list(APPEND _ring_inputs ${_ring_dir}/${e}.glsl)
endforeach()
set(WENDRIX_RING_SHADERS_CPP ${CMAKE_BINARY_DIR}/ring_shaders.cpp)
string(REPLACE ";" "," _ring_names "${WENDRIX_RING_EFFECTS}")
add_custom_command(
  OUTPUT ${WENDRIX_RING_SHADERS_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${_ring_dir} -DNAMES=${_ring_names} -DOUT=${WENDRIX_RING_SHADERS_CPP}
          -DWORK=${CMAKE_BINARY_DIR}/ring_shaders -DGLSLANG=${WENDRIX_GLSLANG}
          -P ${CMAKE_SOURCE_DIR}/cmake/RingShadersEmbed.cmake
  DEPENDS ${_ring_inputs} ${CMAKE_SOURCE_DIR}/cmake/RingShadersEmbed.cmake
          ${CMAKE_SOURCE_DIR}/cmake/ShaderEmbed.cmake
  COMMENT "Checking and embedding the border effect programs"
  VERBATIM)
target_sources(wendrix_window PRIVATE ${WENDRIX_RING_SHADERS_CPP})
