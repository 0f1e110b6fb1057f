// Water lapping inwards from the outline: a swell of whole-lap wave trains,
// chop on its heaps, foam where it breaks.
vec2 train(float x, float t, float cycles, float speed, float amplitude, float P) {
  float k = TAU * cycles / max(P, 1.0);
  float phase = k * x - speed * t;
  return vec2(amplitude * sin(phase), amplitude * k * cos(phase));
}

vec3 trio(float n) {
  float m = max(n, 2.0);
  return vec3(m, 2.0 * m + 1.0, 3.0 * m + 1.0);
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 half_size = 0.5 * size;
  vec2 p = local_pos - half_size;
  float sd = sd_round_box(p, half_size, shape.x);
  if (sd > 0.0) return vec4(0.0);
  float band = max(shape.y, 6.0);
  float depth = -sd;
  if (depth > 1.6 * band) return vec4(0.0);
  float t = fx_time();
  float P = path_perimeter(half_size, shape.x);
  float along = path_along(p, half_size, shape.x);
  float x = along * P;
  float f = clamp(shape.z, 0.0, 1.0);

  vec3 sw = trio(floor(P / 460.0));
  vec2 swell = train(x, t, sw.x, 0.46, 0.335 * band, P) + train(x, t, sw.y, -0.63, 0.135 * band, P) +
               train(x, t, sw.z, 1.02, 0.055 * band, P);
  float span = max(0.525 * band, 0.001);
  float u = clamp(0.5 + 0.5 * swell.x / span, 0.0, 1.0);
  float heap = mix(u, u * u, 0.55);
  float heap_slope = (0.225 + 0.55 * u) * swell.y / span;
  vec3 ps = trio(floor(P / 520.0));
  float sea = clamp(0.42 + 0.36 * (sin(TAU * ps.x * x / P + 0.17 * t) + 0.8 * sin(TAU * ps.y * x / P - 0.11 * t) +
                                   0.6 * sin(TAU * ps.z * x / P + 0.23 * t)),
                    0.0, 1.0);
  float on = 0.08 + 0.92 * smoothstep(0.34, 0.72, heap) * smoothstep(0.30, 0.75, sea);
  float c = max(floor(P / 110.0), 6.0);
  vec2 chop = train(x, t, c, 1.1, 0.130 * band * on, P) + train(x, t, 2.0 * c + 1.0, -1.7, 0.070 * band * on, P) +
              train(x, t, 4.0 * c + 1.0, 2.4, 0.032 * band * (0.30 + 0.70 * on), P);
  float waterline = band * (0.24 + heap) + chop.x;
  float swell_slope = band * heap_slope;
  float slope = swell_slope + chop.y;
  float sub = waterline - depth;
  float water = smoothstep(-1.1, 1.1, sub);
  float sink = clamp(sub / max(band, 1.0), 0.0, 1.0);
  float face = clamp(0.5 + 2.4 * swell_slope, 0.0, 1.0);
  float rim = exp(-sq((sub - 1.0) / 1.7));

  float r = P / TAU;
  float a1 = TAU * along + 0.055 * t;
  float streak = fbm3d(vec3(vec2(cos(a1), sin(a1)) * r / 110.0, 0.16 * sub + 0.13 * t), 3);
  float flow = clamp(3.0 * (streak - 0.5) + 0.5, 0.0, 1.0);
  float play = 0.62 + 0.76 * flow;
  float sn = clamp(sub / max(band, 1.0), 0.0, 1.4);
  float ridge = 1.0 - abs(2.0 * fract(sn * (1.1 + 1.5 * sn) + 0.28 * t + 2.4 * flow) - 1.0);
  float ranks = smoothstep(0.45, 0.95, ridge) * smoothstep(0.28, 0.62, flow) * smoothstep(0.10, 0.32, sn);
  float sparkle = exp(-sq((sub - 1.8) / 2.6)) * smoothstep(0.52, 0.86, flow) * clamp(0.22 + 1.7 * abs(slope), 0.0, 1.0);
  float breaking = smoothstep(0.36, 0.70, heap) * smoothstep(0.20, 0.60, sea) *
                   (0.35 + 0.65 * smoothstep(0.12, 0.34, abs(slope)));
  float lip = exp(-sq((sub - 0.10 * band) / max(0.17 * band, 1.8)));
  float wash = exp(-sq((sub - 0.22 * band) / max(0.36 * band, 3.6))) * breaking * f;
  float a2 = TAU * along + 0.15 * t;
  float churn_raw = fbm3d(vec3(vec2(cos(a2), sin(a2)) * r / 4.6, 0.40 * sub - 1.6 * t), 3);
  float churn = clamp(1.9 * (churn_raw - 0.5) + 0.5, 0.0, 1.0);
  float foam = f * lip * breaking * smoothstep(0.34 - 0.10 * f, 0.74, churn + 0.30 * breaking);
  float glitter = exp(-sq((sub - 0.16 * band) / max(0.32 * band, 3.2))) * smoothstep(0.56, 0.74, churn_raw) *
                  smoothstep(0.15, 0.62, sea) * smoothstep(0.22, 0.60, flow);

  vec3 sky = mix(color.rgb, vec3(0.66, 0.88, 0.96), 0.22);
  vec3 rgb = mix(sky, 0.55 * color.rgb, smoothstep(0.0, 0.40, sn));
  rgb *= (0.82 + 0.28 * face) * mix(play, 1.0, 0.45 * sink) * (1.0 + 0.22 * ranks);
  rgb += vec3(0.74, 0.90, 1.0) * (0.55 * sparkle + 0.75 * glitter + 0.03 * ranks + 0.08 * rim);
  rgb = mix(rgb, 1.16 * sky, clamp(0.60 * wash, 0.0, 0.62));
  rgb = mix(rgb, vec3(0.88, 0.96, 1.0), clamp(1.6 * foam, 0.0, 0.85));
  float lit = (water * (0.72 + 0.10 * face + 0.10 * rim + 0.10 * ranks + 0.20 * sparkle + 0.38 * glitter) +
               0.26 * wash + foam) *
              fx_strength() * 0.9;
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
