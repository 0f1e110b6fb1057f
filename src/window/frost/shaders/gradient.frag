layout(std140) uniform GradientUniforms {
  vec4 corners[4];  // left-top, right-top, left-bottom, right-bottom
} g;

in vec2 v_uv;
out vec4 frag_color;

void main() {
  vec4 top = mix(g.corners[0], g.corners[1], v_uv.x);
  vec4 bottom = mix(g.corners[2], g.corners[3], v_uv.x);
  frag_color = mix(top, bottom, v_uv.y);
}
