// Dashes marching round the rim.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 half_size = 0.5 * size;
  vec2 p = local_pos - half_size;
  if (sd_round_box(p, half_size, shape.x) > 0.0) return vec4(0.0);
  float band = max(shape.y, 1.0);
  float edge = inner_edge(p, half_size, band, 2.0);
  if (edge <= 0.001) return vec4(0.0);
  float m = fract(around_of(p, half_size) * max(shape.z, 6.0) - 0.72 * fx_time());
  float dash = smoothstep(0.0, 0.08, m) * (1.0 - smoothstep(0.46, 0.56, m));
  float lit = dash * edge * fx_strength() * 0.92;
  return emit(color.rgb, lit, lit, frag_coord);
}
