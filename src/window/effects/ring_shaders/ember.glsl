// Sparks rising past the outline over glowing coals.
void lattice(vec2 p, float spacing, float seed, float weight, float near_edge, float t,
             inout vec3 colour_sum, inout float coverage) {
  vec2 q = p / spacing;
  vec2 c = floor(q);
  for (int k = -1; k <= 1; ++k) {
    vec2 id = c + vec2(0.0, float(k));
    float r1 = hash21(id + seed);
    float r2 = hash21(1.7 * id + seed + 13.0);
    float r3 = hash21(2.9 * id + seed + 41.0);
    float burn = pow(near_edge, 1.2 + 3.0 * r3);
    float alive = smoothstep(0.0, 0.16, burn);
    vec2 centre = id + vec2(0.26 + 0.48 * r1 + 0.12 * sin(t * (0.8 + 1.3 * r3) + 24.0 * r1), 0.24 + 0.52 * r2);
    vec2 rel = q - centre;
    float rx = 0.028 + 0.032 * r2;
    float tail = 0.16 + 0.30 * r1;
    float w = rel.y > 0.0 ? rel.y / tail : rel.y / (0.45 * rx);
    float window = clamp(1.0 - 0.6 * abs(rel.y), 0.0, 1.0);
    float body = exp(-(sq(rel.x / rx) + sq(rel.y / (1.7 * rx)))) +
                 0.70 * window * window * exp(-(sq(rel.x / rx) + abs(w)));
    float s1 = sin(t * (7.0 + 11.0 * r3) + 41.0 * r1);
    float s2 = sin(t * (2.3 + 3.1 * r1) + 19.0 * r2);
    float flicker = 0.40 + 0.60 * (0.5 + 0.5 * s1 * (0.55 + 0.45 * s2));
    float magnitude = 0.12 + 2.4 * r2 * r2 * r2;
    vec3 tint = mix(vec3(0.80, 0.10, 0.02), vec3(1.0, 0.44, 0.08), smoothstep(0.04, 0.48, burn));
    tint = mix(tint, vec3(1.0, 0.90, 0.64), smoothstep(0.48, 0.96, burn) * (0.25 + 0.75 * r1));
    float lit = body * alive * flicker * magnitude * weight;
    colour_sum += tint * lit;
    coverage += lit;
  }
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  Halo h = halo_frame(local_pos);
  float band = max(shape.y, 4.0);
  float t = fx_time();
  float density = clamp(shape.z, 0.1, 1.0);
  float outward = max(h.sd, 0.0);
  float inward = max(-h.sd, 0.0);
  float near_edge = exp(-pow((outward + 2.4 * inward) / max(band * (0.9 + 1.5 * density), 1.0), 1.6));
  if (near_edge <= 0.004) return vec4(0.0);
  vec2 rise = vec2(5.0 * sin(0.31 * t), 26.0 * t);
  float spacing = mix(46.0, 22.0, density);
  vec3 colour_sum = vec3(0.0);
  float coverage = 0.0;
  lattice(h.p + rise, spacing, 0.0, 0.9, near_edge, t, colour_sum, coverage);
  lattice(h.p + 1.45 * rise, 0.66 * spacing, 31.0, 0.6, near_edge, t, colour_sum, coverage);
  lattice(h.p + 0.7 * rise, 1.5 * spacing, 71.0, 0.45, near_edge, t, colour_sum, coverage);
  float coals = 0.45 * exp(-sq(abs(h.sd) / max(0.22 * band, 1.5)));
  float lit = (coverage + coals) * fx_strength() * 0.85 * h.fade;
  vec3 sparks = colour_sum / max(coverage, 0.0001);
  vec3 rgb = mix(vec3(1.0, 0.34, 0.07), sparks, coverage / max(coverage + coals, 0.0001));
  rgb = mix(rgb, color.rgb, 0.22);
  return emit(rgb, lit, min(lit, 1.0), frag_coord);
}
