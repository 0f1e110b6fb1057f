// One direction of a separable Gaussian: five taps over linear filtering.
void main() {
  float spacing = u.step_scale.z;
  vec2 stp = u.step_scale.xy;
  float near = 1.3846153846 * spacing;
  float far = 3.2307692308 * spacing;
  frag_color = 0.2270270270 * tap(v_uv)
      + 0.3162162162 * (tap(v_uv + stp * near) + tap(v_uv - stp * near))
      + 0.0702702703 * (tap(v_uv + stp * far) + tap(v_uv - stp * far));
}
