// Waves travelling inwards from the outline.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 half_size = 0.5 * size;
  vec2 p = local_pos - half_size;
  float sd = sd_round_box(p, half_size, shape.x);
  if (sd > 0.0) return vec4(0.0);
  float band = max(shape.y, 6.0);
  float depth = -sd;
  if (depth > 2.4 * band) return vec4(0.0);
  float fade = sq(1.0 - depth / (2.4 * band));
  float spacing = clamp(shape.z, 0.15, 1.0);
  float wavelength = max(1.35 * band * spacing, 4.0);
  float crest = pow(0.5 + 0.5 * cos(TAU * (depth / wavelength - 0.30 * fx_time())), 3.2);
  float rim = 0.45 * exp(-sq(depth / max(0.16 * band, 1.0)));
  float lit = (crest * fade + rim) * fx_strength() * 0.85;
  return emit(mix(color.rgb, vec3(1.0), 0.30 * crest), lit, min(lit, 1.0), frag_coord);
}
