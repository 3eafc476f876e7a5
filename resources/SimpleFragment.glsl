#ifdef GL_ES
precision mediump float;
#endif
varying vec2 TexCoordOut;
uniform sampler2D samplerY;
uniform sampler2D samplerU;
uniform sampler2D samplerV;

// BT.601 video range to RGB.
void main(void) {
    float y = 1.1643 * (texture2D(samplerY, TexCoordOut).r - 0.0625);
    float u = texture2D(samplerU, TexCoordOut).r - 0.5;
    float v = texture2D(samplerV, TexCoordOut).r - 0.5;
    float r = y + 1.5958 * v;
    float g = y - 0.39173 * u - 0.81290 * v;
    float b = y + 2.017 * u;
    gl_FragColor = vec4(r, g, b, 1.0);
}
