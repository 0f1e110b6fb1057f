// A beam running round the rim.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 p, half_size;
  float band, edge;
  if (!in_rim(local_pos, 2.2, p, half_size, band, edge)) return vec4(0.0);
  float head = fract(around_of(p, half_size) - 0.18 * fx_time());
  float d = min(head, 1.0 - head);
  float w = max(shape.z, 0.04);
  float lit = (exp(-d * d / (2.0 * w * w)) + 0.32 * exp(-d * d / (2.0 * (2.4 * w) * (2.4 * w)))) * edge *
              fx_strength() * 0.85;
  return emit(color.rgb, lit, lit, frag_coord);
}
