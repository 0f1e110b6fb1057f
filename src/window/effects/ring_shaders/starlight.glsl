// Stars strung along the outline on a faint thread.
float lorentz(float v) { return 1.44 / (v * v + 1.44); }

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 4.0);
  float t = fx_time();
  float reach = 1.15 * band;
  float near_edge = exp(-pow(abs(h.sd) / max(reach, 1.0), 1.8));
  if (near_edge <= 0.004) return vec4(0.0);
  float density = clamp(shape.z, 0.1, 1.0);
  float count = floor(mix(52.0, 160.0, density));
  float P = path_perimeter(h.half_size, shape.x);
  float cell_len = P / count;
  float s = path_along(h.p, h.half_size, shape.x) * count;
  float base = floor(s);
  float coverage = 0.0;
  vec3 tint_sum = vec3(0.0);
  for (int k = -1; k <= 1; ++k) {
    float index = base + float(k);
    float cell = mod(index + count, count);
    float r1 = hash21(vec2(cell, 3.0));
    float r2 = hash21(vec2(cell, 9.0));
    float r3 = hash21(vec2(cell, 17.0));
    float r4 = hash21(vec2(cell, 29.0));
    if (r4 <= 0.34) continue;
    float magnitude = 4.0 * r2 * r2 * r2 + 0.03;
    float t1 = sin(t * (1.1 + 3.6 * r1) + TAU * r3);
    float t2 = sin(t * (0.5 + 1.6 * r3) + 4.7 * r1);
    float bright = magnitude * (1.0 - 0.72 * (0.5 + 0.5 * t1 * (0.6 + 0.4 * t2)));
    vec2 d = vec2((s - (index + 0.18 + 0.64 * r1)) * cell_len, h.sd - (r3 - 0.5) * 1.05 * reach);
    float light = min(bright / max(dot(d, d), 0.25), 1.0);
    if (magnitude > 1.2) {
      light += 0.26 * bright * (lorentz(d.y) * exp2(-0.20 * abs(d.x)) + lorentz(d.x) * exp2(-0.20 * abs(d.y)));
    }
    vec3 tint = mix(vec3(0.72, 0.83, 1.0), vec3(1.0, 0.83, 0.60), fract(7.31 * r1 + 3.17 * r2));
    coverage += light;
    tint_sum += tint * light;
  }
  float thread = 0.30 * exp(-sq(h.sd / max(0.10 * band, 0.9)));
  float lit = (coverage * near_edge + thread) * fx_strength() * 0.92 * h.fade;
  vec3 rgb = mix(color.rgb, tint_sum / max(coverage, 0.0001), clamp(2.6 * coverage, 0.0, 1.0));
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
