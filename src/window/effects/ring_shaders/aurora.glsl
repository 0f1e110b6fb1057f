// A curtain hanging inwards from the outline in the palette's colours.
vec3 ramp(float x) {
  float s = clamp(x, 0.0, 1.0) * 2.0;
  if (s < 1.0) return mix(palette[0].rgb, palette[1].rgb, s);
  return mix(palette[1].rgb, palette[2].rgb, s - 1.0);
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 6.0);
  float t = fx_time();
  float turn = TAU * path_along(h.p, h.half_size, shape.x);
  float veil = 0.5 + 0.5 * (0.52 * sin(turn + 0.42 * t) + 0.30 * sin(2.0 * turn - 0.27 * t) +
                            0.18 * sin(3.0 * turn + 0.17 * t));
  float hue = 0.5 + 0.5 * sin(2.0 * turn + 0.23 * t + 2.1 * veil);
  float spread = clamp(shape.z, 0.1, 1.0);
  float thickness = min(band * (0.45 + 1.5 * veil * spread), 0.42 * min(h.half_size.x, h.half_size.y));
  float reach = max(h.sd < 0.0 ? thickness : 0.40 * thickness, 1.0);
  float curtain = exp(-pow(abs(h.sd) / reach, 1.7));
  float rim = 0.55 * exp(-sq(h.sd / max(0.11 * band, 0.8)));
  float lit = (curtain * (0.34 + 0.66 * veil) + rim) * fx_strength() * 0.62 * h.fade;
  return emit(mix(ramp(hue), color.rgb, 0.34), lit, min(lit, 1.0), frag_coord);
}
