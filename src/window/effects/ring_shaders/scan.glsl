// A horizontal line sweeping the card from top to bottom over a resting
// graticule.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 p, half_size;
  float band, edge;
  if (!in_rim(local_pos, 2.1, p, half_size, band, edge)) return vec4(0.0);
  float time = fx_time();
  float travel = fract(0.11 * time);
  float overshoot = 0.16 * half_size.y + 2.0 * band;
  float line_y = mix(-half_size.y - overshoot, half_size.y + overshoot, travel);
  float entry = smoothstep(0.0, 0.13, travel) * (1.0 - smoothstep(0.87, 1.0, travel));
  float wake = clamp(shape.z, 0.05, 1.0);
  float a = p.y - line_y;
  float beam = exp(-sq(a / max(1.4 * band, 3.0)));
  float halo = 0.45 * exp(-sq(a / max(4.0 * band, 12.0)));
  float tail = a < 0.0 ? 0.5 * exp(a / max(0.55 * half_size.y * wake, 4.0)) : 0.0;
  float graticule = 0.38 + 0.09 * sin(0.22 * p.y);
  float lit = ((beam + halo + tail) * entry + graticule) * edge * fx_strength() * 1.05;
  return emit(mix(color.rgb, vec3(1.0), 0.55 * beam * entry), lit, lit, frag_coord);
}
