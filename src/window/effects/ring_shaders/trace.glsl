// Pulses running along the outline, the whole path faintly lit.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 3.0);
  float profile = exp(-sq(h.sd / max(0.15 * band, 0.9))) + 0.42 * exp(-sq(h.sd / max(0.62 * band, 3.5)));
  float along = path_along(h.p, h.half_size, shape.x);
  float count = max(floor(extra.y + 0.5), 1.0);
  float trail = clamp(shape.z, 0.06, 0.7);
  float behind = fract((fract(0.14 * fx_time()) - along) * count);
  float head = exp(-sq(behind / max(0.13 * trail, 0.004)));
  float tail = exp(-behind / trail);
  float travel = 0.14 + tail + 1.25 * head;
  float lit = profile * travel * fx_strength() * 0.9 * h.fade;
  return emit(mix(color.rgb, vec3(1.0), 0.72 * head), lit, min(lit, 1.0), frag_coord);
}
