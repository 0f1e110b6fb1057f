// Foil sweeping along the rim with a specular glint.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 p, half_size;
  float band, edge;
  if (!in_rim(local_pos, 1.9, p, half_size, band, edge)) return vec4(0.0);
  float time = fx_time();
  float along = path_along(p, half_size, shape.x);
  float sweep = 0.5 + 0.5 * sin(TAU * (along - 0.22 * time));
  float foil = pow(sweep, 3.4);
  float spec = pow(max(sin(TAU * (4.0 * along + 0.286 * time)), 0.0), 16.0);
  float lit = (0.16 + 0.72 * foil + 0.28 * spec) * edge * fx_strength() * 0.84;
  return emit(mix(color.rgb, vec3(1.0), 0.35 * spec), lit, lit, frag_coord);
}
