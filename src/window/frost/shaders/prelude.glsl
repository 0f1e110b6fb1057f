// Shared by the blur and composite programs: the 80-byte uniform block and
// the clamped sample.
layout(std140) uniform FrostUniforms {
  vec4 step_scale;  // xy: texel step, z: tap spacing, w: corner radius (px)
  vec4 shape_px;    // min x, min y, max x, max y (framebuffer pixels)
  vec4 finish;      // x: saturation, y: shape switch, z: fade depth, w: shadow
  vec4 bounds;      // UV rectangle every sample is clamped to
  vec4 substrate;   // premultiplied colour laid over the picture
} u;

uniform sampler2D src_tex;

in vec2 v_uv;
out vec4 frag_color;

// UV has its origin at the top-left; our targets are drawn with the same
// orientation as the window, so rows are read bottom-up.
vec4 tap(vec2 uv) {
  vec2 c = clamp(uv, u.bounds.xy, u.bounds.zw);
  return texture(src_tex, vec2(c.x, 1.0 - c.y));
}
