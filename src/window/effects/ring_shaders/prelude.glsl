// Shared by every border effect: the uniform block, the vertex stage and the
// helpers. The build joins it before one effect's program (and compiles it
// alone, with RING_VERTEX defined, as the vertex stage).

layout(std140) uniform Uniforms {
  vec4 rect_ndc;         // x0, y0 (top left), x1, y1 (bottom right)
  vec4 resolution_time;  // quad size in points, time, brightness
  vec4 shape;            // corner radius, thickness, effect parameter, 0
  vec4 color;            // element colour
  vec4 palette[5];
  vec4 extra;
};

const float PI = 3.14159265358979;
const float TAU = 6.28318530717959;

vec2 quad_size() { return max(resolution_time.xy, vec2(1.0)); }
float fx_time() { return resolution_time.z; }
float sq(float x) { return x * x; }
float fx_strength() { return clamp(resolution_time.w, 0.0, 2.0); }

#ifdef RING_VERTEX

out vec2 local;

void vs_main() {
  const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                  vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
  vec2 c = corners[gl_VertexID % 6];
  gl_Position = vec4(mix(rect_ndc.x, rect_ndc.z, c.x), mix(rect_ndc.y, rect_ndc.w, c.y), 0.0, 1.0);
  local = c * quad_size();
}

void main() { vs_main(); }

#else

in vec2 local;
out vec4 frag_color;

// Signed distance to a rounded box centred at the origin; negative inside.
float sd_round_box(vec2 p, vec2 half_size, float radius) {
  float r = max(min(radius, min(half_size.x, half_size.y)), 0.0);
  vec2 q = abs(p) - half_size + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float smin(float a, float b, float k) {
  float kk = max(k, 0.001);
  float h = clamp(0.5 + 0.5 * (b - a) / kk, 0.0, 1.0);
  return mix(b, a, h) - kk * h * (1.0 - h);
}

// Depth into the box from its nearest edge, rounded at the corners.
float glow_depth(vec2 p, vec2 half_size, float band) {
  float dx = max(half_size.x - abs(p.x), 0.0);
  float dy = max(half_size.y - abs(p.y), 0.0);
  return max(smin(dx, dy, band), 0.0);
}

// Interleaved-gradient dither; keeps the colour premultiplied and finite.
vec4 dither_premultiplied_rgb(vec4 c, vec2 frag_coord, float time) {
  float n = fract(52.9829189 * fract(0.06711056 * frag_coord.x + 0.00583715 * frag_coord.y + 0.41 * time));
  float a = clamp(c.a, 0.0, 1.0);
  vec3 rgb = clamp(c.rgb + (n - 0.5) * 0.95 / 255.0, vec3(0.0), vec3(a));
  return vec4(rgb, a);
}

float hash21(vec2 p) {
  vec3 p3 = fract(vec3(p.x, p.y, p.x) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

float value_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float hash31(vec3 p) {
  vec3 p3 = fract(p * 0.1031);
  p3 += dot(p3, p3.zyx + 31.32);
  return fract((p3.x + p3.y) * p3.z);
}

float value_noise3(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  float n000 = hash31(i);
  float n100 = hash31(i + vec3(1.0, 0.0, 0.0));
  float n010 = hash31(i + vec3(0.0, 1.0, 0.0));
  float n110 = hash31(i + vec3(1.0, 1.0, 0.0));
  float n001 = hash31(i + vec3(0.0, 0.0, 1.0));
  float n101 = hash31(i + vec3(1.0, 0.0, 1.0));
  float n011 = hash31(i + vec3(0.0, 1.0, 1.0));
  float n111 = hash31(i + vec3(1.0, 1.0, 1.0));
  return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),
             mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);
}

// Up to 4 octaves, normalised to 0..1.
float fbm3d(vec3 p, int octaves) {
  float sum = 0.0, amp = 0.5, norm = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (i >= octaves) break;
    sum += amp * value_noise3(p);
    norm += amp;
    amp *= 0.5;
    p *= 2.07;
  }
  return sum / max(norm, 0.0001);
}

// Up to 6 octaves, not normalised.
float fbm3(vec2 p, int octaves) {
  float sum = 0.0, amp = 0.55;
  for (int i = 0; i < 6; ++i) {
    if (i >= octaves) break;
    sum += amp * value_noise(p);
    amp *= 0.5;
    p *= 2.03;
  }
  return sum;
}

// Arc position of a point of the first quadrant (right edge midpoint to
// bottom edge midpoint): the nearest of the side, the corner arc and the
// bottom.
float quadrant_arc(vec2 p, vec2 b, float r) {
  float quarter = 0.5 * PI * r;
  vec2 side = vec2(b.x + r, clamp(p.y, 0.0, b.y));
  float d_side = length(p - side);
  float s_side = clamp(p.y, 0.0, b.y);
  vec2 rel = p - b;
  float angle = clamp(atan(rel.y, rel.x), 0.0, 0.5 * PI);
  vec2 on_arc = b + r * vec2(cos(angle), sin(angle));
  float d_arc = length(p - on_arc);
  float s_arc = b.y + angle / (0.5 * PI) * quarter;
  vec2 bottom = vec2(clamp(p.x, 0.0, b.x), b.y + r);
  float d_bottom = length(p - bottom);
  float s_bottom = b.y + quarter + b.x - clamp(p.x, 0.0, b.x);
  float s = s_side;
  float d = d_side;
  if (d_arc < d) {
    d = d_arc;
    s = s_arc;
  }
  if (d_bottom < d) s = s_bottom;
  return s;
}

vec2 path_b(vec2 half_size, float radius, out float r) {
  r = clamp(radius, 0.0, max(min(half_size.x, half_size.y) - 0.5, 0.0));
  return max(half_size - r, vec2(0.5));
}

// Position of the nearest outline point as a fraction of the outline,
// clockwise from the right edge's midpoint.
float path_along(vec2 p, vec2 half_size, float radius) {
  float r;
  vec2 b = path_b(half_size, radius, r);
  float q = b.x + b.y + 0.5 * PI * r;
  float s = quadrant_arc(abs(p), b, r);
  float walked;
  if (p.x >= 0.0 && p.y >= 0.0) walked = s;
  else if (p.x < 0.0 && p.y >= 0.0) walked = 2.0 * q - s;
  else if (p.x < 0.0) walked = 2.0 * q + s;
  else walked = 4.0 * q - s;
  return fract(walked / max(4.0 * q, 1.0));
}

float path_perimeter(vec2 half_size, float radius) {
  float r;
  vec2 b = path_b(half_size, radius, r);
  return max(4.0 * (b.x + b.y + 0.5 * PI * r), 1.0);
}

// 1 inside, falling to 0 at the quad's own edge over max(pad, 1) points.
float quad_fade(vec2 p, vec2 size, float pad) {
  float w = max(pad, 1.0);
  vec2 inner = max(0.5 * size - w, vec2(0.0));
  float d = length(max(abs(p) - inner, 0.0));
  return 1.0 - smoothstep(0.0, w, d);
}

// Fraction around the box centre: atan2 of the point scaled by the half size.
float around_of(vec2 p, vec2 half_size) {
  vec2 s = p / max(half_size, vec2(0.0001));
  return atan(s.y, s.x) / TAU + 0.5;
}

// The inner programs' edge weight: 1 at the outline, 0 a band inside.
float inner_edge(vec2 p, vec2 half_size, float band, float e) {
  return pow(1.0 - clamp(glow_depth(p, half_size, band) / band, 0.0, 1.0), e);
}

// The rim band the inner effects draw in: false outside the rounded card or
// where the band has faded out; else the position from the card's centre,
// its half size, the band's width and the band's weight there.
bool in_rim(vec2 local_pos, float e, out vec2 p, out vec2 half_size, out float band, out float edge) {
  half_size = 0.5 * quad_size();
  p = local_pos - half_size;
  band = max(shape.y, 1.0);
  edge = 0.0;
  if (sd_round_box(p, half_size, shape.x) > 0.0) return false;
  edge = inner_edge(p, half_size, band, e);
  return edge > 0.001;
}

// rgb x lit with alpha lit, through the dither; nothing at lit <= 0.001.
vec4 emit(vec3 rgb, float lit, float alpha, vec2 frag_coord) {
  if (!(lit > 0.001)) return vec4(0.0);
  return dither_premultiplied_rgb(vec4(max(rgb, vec3(0.0)) * lit, alpha), frag_coord, fx_time());
}

// The halo programs' frame: the element sits inside the quad, grown by pad.
struct Halo {
  vec2 size;
  vec2 half_size;  // the element's
  vec2 p;          // from the quad's centre
  float pad;
  float sd;
  float fade;
};

Halo halo_frame(vec2 local_pos) {
  Halo h;
  h.size = quad_size();
  h.pad = max(extra.x, 0.0);
  h.half_size = max(0.5 * h.size - h.pad, vec2(1.0));
  h.p = local_pos - 0.5 * h.size;
  h.sd = sd_round_box(h.p, h.half_size, shape.x);
  h.fade = quad_fade(h.p, h.size, h.pad);
  // An ungrown quad (no room to bleed) keeps the glow inside the element's
  // rounded outline, not just inside its rectangle.
  if (h.pad <= 0.5) h.fade *= 1.0 - smoothstep(0.0, 1.0, h.sd);
  return h;
}

vec4 fs_main(vec2 p, vec2 frag_coord);

void main() { frag_color = fs_main(local, gl_FragCoord.xy); }

#endif
