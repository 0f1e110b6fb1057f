// Glowing particles drifting upwards inside the card.
float mote_distance(vec2 v, float shape_index, float spin) {
  if (shape_index < 0.5) return length(v);
  float c = cos(spin), s = sin(spin);
  v = vec2(c * v.x + s * v.y, -s * v.x + c * v.y);
  if (shape_index < 1.5) return max(abs(v.x), abs(v.y));
  if (shape_index < 2.5) {
    return 2.0 * max(max(dot(v, vec2(0.0, -1.0)), dot(v, vec2(0.8660254, 0.5))), dot(v, vec2(-0.8660254, 0.5)));
  }
  float angle = atan(v.y, v.x);
  float lobe = 2.0 * abs(fract(5.0 * angle / TAU + 0.5) - 0.5);
  return length(v) / max(mix(1.0, 0.44, lobe), 0.05);
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 half_size = 0.5 * size;
  vec2 p = local_pos - half_size;
  float sd = sd_round_box(p, half_size, shape.x);
  float cut = 1.0 - smoothstep(-2.0, 1.0, sd);
  if (cut <= 0.0) return vec4(0.0);
  float t = fx_time();
  float density = clamp(shape.z, 0.1, 1.0);
  float spacing = mix(82.0, 26.0, density);
  float wobble = clamp(extra.y, 0.0, 1.0);
  float falloff = clamp(extra.z, 0.4, 6.0);
  float core = clamp(extra.w, 0.0, 1.0);
  float mote_size = max(shape.y, 1.0);
  float column = floor(local_pos.x / spacing);
  // No shape reaches past 1.5 radii, and a mote never leaves its column by
  // more than its sway: columns out of reach are skipped (same picture).
  float reach = 0.45 * spacing * wobble + 1.5 * mote_size * 2.3;
  float lit = 0.0;
  for (int dc = -2; dc <= 2; ++dc) {
    float c = column + float(dc);
    if (local_pos.x < (c + 0.18) * spacing - reach || local_pos.x > (c + 0.82) * spacing + reach) continue;
    for (int k = 0; k < 4; ++k) {
      vec2 id = vec2(c, float(k));
      float r1 = hash21(id + 0.5);
      float r2 = hash21(1.37 * id + 7.3);
      float r3 = hash21(2.11 * id + 19.7);
      float r4 = hash21(3.71 * id + 53.1);
      float phase = fract((0.026 + 0.040 * r1) * t + r2);
      float y = size.y * (1.0 - 1.08 * phase);
      float x = (c + 0.18 + 0.64 * r3) * spacing +
                sin(t * (0.20 + 0.42 * r4) + 37.0 * r1) * 0.45 * spacing * wobble * (0.30 + 0.70 * phase);
      float radius = mote_size * (0.6 + 1.7 * r4 * r4);
      float spin = TAU * r2 + (0.10 + 0.22 * r3) * t;
      float dist = mote_distance((local_pos - vec2(x, y)) / radius, extra.x, spin);
      float edge = clamp(1.0 - dist, 0.0, 1.0);
      if (edge <= 0.0) continue;
      float body = pow(edge, falloff);
      float hot = pow(edge, falloff + 8.0) * core * 1.8;
      float magnitude = 0.16 + 0.85 * r3 * r3;
      float birth = smoothstep(0.0, 0.10, phase);
      float death = 1.0 - smoothstep(0.70, 1.0, phase);
      lit += (body + hot) * magnitude * birth * death;
    }
  }
  lit *= fx_strength() * 0.55 * cut * quad_fade(p, size, extra.x);
  if (lit <= 0.0015) return vec4(0.0);
  float alpha = clamp(lit, 0.0, 1.0);
  return emit(mix(color.rgb, vec3(1.0), 0.22), alpha, alpha, frag_coord);
}
