// Dashes marching round the rim.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 p, half_size;
  float band, edge;
  if (!in_rim(local_pos, 2.0, p, half_size, band, edge)) return vec4(0.0);
  float m = fract(around_of(p, half_size) * max(shape.z, 6.0) - 0.72 * fx_time());
  float dash = smoothstep(0.0, 0.08, m) * (1.0 - smoothstep(0.46, 0.56, m));
  float lit = dash * edge * fx_strength() * 0.92;
  return emit(color.rgb, lit, lit, frag_coord);
}
