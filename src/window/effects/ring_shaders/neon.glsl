// A steady glass tube with a bloom.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 3.0);
  float t = fx_time();
  float core = exp(-sq(h.sd / max(0.17 * band, 1.0)));
  float glass = 0.55 * exp(-sq(h.sd / max(0.42 * band, 2.4)));
  float bloom = 0.30 * exp(-sq(h.sd / max(1.25 * band, 7.0)));
  float flicker = 0.93 + 0.07 * value_noise(vec2(2.3 * t, 0.0));
  float breath = 0.90 + 0.10 * sin(0.55 * t);
  float lit = (core + glass + bloom) * flicker * breath * fx_strength() * 0.88 * h.fade;
  return emit(mix(color.rgb, vec3(1.0), 0.78 * core), lit, min(lit, 1.0), frag_coord);
}
