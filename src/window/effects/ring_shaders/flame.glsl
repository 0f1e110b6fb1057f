// Fire licking outwards from the outline, noise wrapped on a cylinder so
// the flames close round the element without a seam.
vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 3.0);
  float t = fx_time();
  float outward = max(h.sd, 0.0);
  float inward = max(-h.sd, 0.0);
  float from_edge = outward + 2.6 * inward;
  // Outward normal: the corner direction on the rounded parts, else the
  // nearer side.
  float r = max(min(shape.x, min(h.half_size.x, h.half_size.y)), 0.0);
  vec2 q = abs(h.p) - (h.half_size - r);
  vec2 sgn = vec2(h.p.x < 0.0 ? -1.0 : 1.0, h.p.y < 0.0 ? -1.0 : 1.0);
  vec2 n;
  if (q.x > 0.0 && q.y > 0.0) n = normalize(q) * sgn;
  else if (q.x > q.y) n = vec2(sgn.x, 0.0);
  else n = vec2(0.0, sgn.y);
  float buoyancy = 0.5 - 0.5 * n.y;
  float turbulence = clamp(shape.z, 0.05, 1.0);
  float reach = band * (1.05 + 2.3 * turbulence) * (0.78 + 0.22 * buoyancy);
  float fuel = clamp(1.0 - from_edge / max(reach, 1.0), 0.0, 1.0);
  if (fuel <= 0.004) return vec4(0.0);
  float P = path_perimeter(h.half_size, shape.x);
  float along = path_along(h.p, h.half_size, shape.x);
  float scale = 0.028 + 0.016 * turbulence;
  float R = max(2.3 * P * scale / TAU, 0.75);
  vec2 tangent = vec2(-n.y, n.x);  // clockwise on screen
  float upward = -tangent.y;
  float angle = (along * P - 0.55 * outward * upward + 6.0 * fuel * sin(0.019 * along * P + 0.6 * t)) * TAU / P;
  float height = (h.sd - (30.0 * t + 22.0 * fuel * fuel)) * scale;
  vec2 drift = vec2(0.42, 0.31) * t;
  vec3 pt = vec3(R * cos(angle) + drift.x, R * sin(angle) + drift.y, height);
  float churn = (fbm3d(pt * 1.6 + vec3(0.0, -0.7 * t, 1.3 * t), 2) - 0.5) * (0.7 + 1.5 * turbulence);
  angle += 1.1 * churn / R;
  height += 0.7 * churn;
  pt = vec3(R * cos(angle) + drift.x, R * sin(angle) + drift.y, height);
  float noise = fbm3d(pt, 3);
  float lick = clamp(noise * (0.62 + 0.72 * fuel), 0.0, 1.0);
  float body = 1.0 - pow(1.0 - lick * lick * lick, 2.6);
  float f = clamp(pow(fuel, 0.9) * body * 1.3, 0.0, 1.0);
  vec3 rgb = 1.5 * vec3(f, f * f * f, pow(f, 9.0));
  float smoke = (1.0 - noise) * (1.0 - fuel) * (1.0 - fuel) * turbulence * 0.30;
  rgb += vec3(0.16, 0.14, 0.14) * smoke;
  rgb = mix(rgb, color.rgb, 0.30 * (1.0 - f));
  float lit = clamp(f + 0.55 * smoke, 0.0, 1.0) * fx_strength() * 0.95 * h.fade;
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
