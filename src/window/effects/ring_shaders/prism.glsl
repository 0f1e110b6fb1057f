// A band of the palette's colours running round the outline.
vec3 wrapped_ramp(float x) {
  float s = fract(x) * 3.0;
  if (s < 1.0) return mix(palette[0].rgb, palette[1].rgb, s);
  if (s < 2.0) return mix(palette[1].rgb, palette[2].rgb, s - 1.0);
  return mix(palette[2].rgb, palette[0].rgb, s - 2.0);
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 3.0);
  float profile = exp(-sq(h.sd / max(0.22 * band, 1.1))) + 0.44 * exp(-sq(h.sd / max(0.95 * band, 5.0)));
  float run = path_along(h.p, h.half_size, shape.x) - 0.055 * fx_time();
  float sheen = 0.86 + 0.14 * sin(2.0 * TAU * run);
  float lit = profile * sheen * fx_strength() * 0.82 * h.fade;
  vec3 rgb = mix(wrapped_ramp(run), color.rgb, clamp(shape.z, 0.0, 1.0));
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
