// Framebuffer pixels with the origin at the top-left, as the shape is given.
layout(origin_upper_left) in vec4 gl_FragCoord;

void main() {
  if (u.finish.y < 0.5) {
    frag_color = tap(v_uv);
    return;
  }
  vec2 p = gl_FragCoord.xy;
  vec2 centre = (u.shape_px.xy + u.shape_px.zw) * 0.5;
  vec2 half_size = max((u.shape_px.zw - u.shape_px.xy) * 0.5, vec2(0.0));
  float radius = clamp(u.step_scale.w, 0.0, min(half_size.x, half_size.y));
  vec2 corner = abs(p - centre) - (half_size - radius);
  float dist = length(max(corner, vec2(0.0))) + min(max(corner.x, corner.y), 0.0) - radius;
  float cover = 1.0 - smoothstep(-0.5, 0.5, dist);
  if (cover <= 0.0) {
    frag_color = vec4(0.0);
    return;
  }
  vec4 canvas = tap(v_uv);
  float luma = dot(canvas.rgb, vec3(0.2126, 0.7152, 0.0722));
  vec3 lifted = clamp(vec3(luma) + (canvas.rgb - vec3(luma)) * u.finish.x, 0.0, 1.0);
  // A substrate whose colour exceeds its alpha is not premultiplied; holding
  // it to its alpha keeps the output a valid premultiplied colour.
  vec4 sub = vec4(min(u.substrate.rgb, vec3(u.substrate.a)), u.substrate.a);
  vec3 composed = sub.rgb + lifted * (1.0 - sub.a);
  float fade = 1.0;
  float shadow = 0.0;
  if (u.finish.z != 0.0) {
    float depth = u.finish.z > 0.0 ? p.y - u.shape_px.y : u.shape_px.w - p.y;
    fade = 1.0 - smoothstep(0.0, abs(u.finish.z), depth);
    shadow = u.finish.w * (1.0 - smoothstep(0.0, u.shape_px.w - u.shape_px.y, depth));
  }
  float opacity = fade + shadow * (1.0 - fade);
  frag_color = vec4(composed * fade * (1.0 - shadow) * cover, opacity * cover);
}
