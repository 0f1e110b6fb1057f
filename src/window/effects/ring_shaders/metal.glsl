// Liquid metal on the rim: a flow of sines and simplex warps through the
// preset's five colours.
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec2 mod289(vec2 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec3 permute(vec3 x) { return mod289(((x * 34.0) + 1.0) * x); }

float simplex2(vec2 v) {
  const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
  vec2 i = floor(v + dot(v, C.yy));
  vec2 x0 = v - i + dot(i, C.xx);
  vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec4 x12 = x0.xyxy + C.xxzz;
  x12.xy -= i1;
  i = mod289(i);
  vec3 p = permute(permute(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));
  vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
  m = m * m;
  m = m * m;
  vec3 x = 2.0 * fract(p * C.www) - 1.0;
  vec3 h = abs(x) - 0.5;
  vec3 ox = floor(x + 0.5);
  vec3 a0 = x - ox;
  m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);
  vec3 g;
  g.x = a0.x * x0.x + h.x * x0.y;
  g.yz = a0.yz * x12.xz + h.yz * x12.yw;
  return 130.0 * dot(m, g);
}

float simplex_fbm(vec2 p, int octaves) {
  float sum = 0.0, amp = 0.5;
  for (int i = 0; i < 7; ++i) {
    if (i >= octaves) break;
    sum += amp * simplex2(p);
    p *= 2.0;
    amp *= 0.5;
  }
  return sum;
}

vec4 fs_main(vec2 local_pos, vec2 frag_coord) {
  vec2 size = quad_size();
  vec2 p, half_size;
  float band, edge;
  if (!in_rim(local_pos, 1.8, p, half_size, band, edge)) return vec4(0.0);
  float time = fx_time();
  vec2 uv = (local_pos / size - 0.5) * (1.4 + 0.4 * extra.w);
  uv.x *= size.x / size.y;
  uv += vec2(cos(extra.x), sin(extra.x)) * 0.15 * time;
  float f = 3.0 + 8.0 * extra.z;
  float val = sin(uv.x * f + time) + sin(uv.y * f + 1.3 * time) + sin((uv.x + uv.y) * 0.7 * f + 0.7 * time) +
              sin(length(uv) * 0.8 * f - 1.5 * time);
  int octaves = int(min(3.0 + 4.0 * extra.z, 7.0));
  float warp = simplex_fbm(uv + 0.1 * time, octaves) + simplex_fbm(uv * 1.7 - 0.12 * time, octaves);
  val += extra.y * warp * 2.0 * extra.y;
  val = 0.4 * val + 0.5;
  float s = smoothstep(0.0, 1.0, val);
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (int i = 0; i < 5; ++i) {
    float c = float(i) * 0.25;
    float w = exp(-64.0 * (s - c) * (s - c));
    sum += w * palette[i].rgb;
    weights += w;
  }
  vec3 metal = pow(max(sum / max(weights, 0.0001), vec3(0.0)), vec3(1.3));
  vec3 rgb = mix(metal, color.rgb, 0.42);
  float lit = edge * fx_strength() * 0.78;
  return emit(rgb, lit, lit, frag_coord);
}
