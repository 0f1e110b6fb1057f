// A crackling line around the outline.
float layer(vec2 p, int octaves) {
  float sum = 0.0, amp = 0.52, norm = 0.0;
  for (int i = 0; i < 10; ++i) {
    if (i >= octaves) break;
    sum += amp * value_noise(p);
    norm += amp;
    amp *= 0.5;
    p *= 2.07;
  }
  return 2.0 * sum / max(norm, 0.0001) - 1.0;
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 3.0);
  float t = fx_time();
  float detail = clamp(extra.y, 0.15, 1.0);
  int octaves = int(3.0 + 7.0 * detail);
  float freq = 2.4 + 6.2 * detail;
  vec2 s = h.p / h.half_size;
  float theta = atan(s.y, s.x);
  vec2 ring = vec2(cos(theta), sin(theta)) * freq;
  float A = layer(ring + vec2(0.0, 0.33) * t, octaves);
  float B = layer(ring + vec2(0.27, 0.0) * t + 5.2, octaves);
  float C = layer(ring * 1.85 + vec2(-0.41, 0.19) * t + 11.4, octaves);
  float D = layer(h.p * (0.028 + 0.02 * detail) + vec2(0.11, -0.16) * t, octaves);
  float turbulence = 0.34 * (A + B) + 0.16 * (C + D);
  float filament = 0.6 * C + 0.22 * A;
  float chaos = max(shape.z, 0.05);
  float scale = (10.0 + 32.0 * chaos) * (0.75 + 0.45 * detail);
  float d1 = abs(h.sd - turbulence * scale);
  float d2 = abs(h.sd - (0.62 * turbulence + 0.55 * filament) * 0.88 * scale);
  float core_w = max(0.16 * band, 1.0);
  float mid_w = max(0.55 * band, 2.4);
  float halo_w = max(2.2 * band, 10.0);
  float core = exp(-sq(d1 / core_w));
  float flicker = 0.84 + 0.16 * value_noise(vec2(7.0 * theta + 3.2 * t, 2.5 * t));
  float lit = (core + 0.5 * exp(-sq(d2 / (1.15 * core_w))) + 0.55 * exp(-sq(d1 / mid_w)) +
               0.32 * exp(-sq(d1 / halo_w)) + 0.14 * exp(-sq(d1 / (1.7 * halo_w)))) *
              flicker * fx_strength() * 0.95 * h.fade;
  vec3 rgb = mix(0.7 * color.rgb, vec3(1.0), 0.62 * core);
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
