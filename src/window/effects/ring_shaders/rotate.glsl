// A beam running round the rim.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 half_size = 0.5 * size;
  vec2 p = local_pos - half_size;
  if (sd_round_box(p, half_size, shape.x) > 0.0) return vec4(0.0);
  float band = max(shape.y, 1.0);
  float edge = inner_edge(p, half_size, band, 2.2);
  if (edge <= 0.001) return vec4(0.0);
  float head = fract(around_of(p, half_size) - 0.18 * fx_time());
  float d = min(head, 1.0 - head);
  float w = max(shape.z, 0.04);
  float lit = (exp(-d * d / (2.0 * w * w)) + 0.32 * exp(-d * d / (2.0 * (2.4 * w) * (2.4 * w)))) * edge *
              fx_strength() * 0.85;
  return emit(color.rgb, lit, lit, frag_coord);
}
