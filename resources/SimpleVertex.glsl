attribute vec4 Position;
attribute vec2 TexCoordIn;
uniform mat4 Projection;
uniform mat4 Modelview;
varying vec2 TexCoordOut;

void main(void) {
    gl_Position = Position;
    TexCoordOut = TexCoordIn;
}
