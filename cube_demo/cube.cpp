// The colour cube: eight corners of a cube of edge 2, one colour each, blended across
// the faces by smooth shading. Each frame is drawn at the angle reached so far; the
// angle then advances by the wall-clock time since the previous frame, so the turn
// rate does not depend on the frame rate.
#include "cube.h"

#include <SDL.h>
#include <SDL_opengl.h>

int should_rotate = 1;

namespace {

constexpr float kDegreesPerMsAtOneRps = 0.36f;  // one revolution per second, in degrees per ms
constexpr float kFullTurn = 360.0f;             // degrees
constexpr float kViewDistance = -5.0f;          // the cube sits this far in front of the viewer

//                         R    G    B    A
constexpr GLubyte red[]    = {255,   0,   0, 255};
constexpr GLubyte green[]  = {  0, 255,   0, 255};
constexpr GLubyte blue[]   = {  0,   0, 255, 255};
constexpr GLubyte white[]  = {255, 255, 255, 255};
constexpr GLubyte yellow[] = {  0, 255, 255, 255};
constexpr GLubyte black[]  = {  0,   0,   0, 255};
constexpr GLubyte orange[] = {255, 255,   0, 255};
constexpr GLubyte purple[] = {255,   0, 255,   0};

//                                   x   y   z
constexpr GLfloat cube_vertices[8][3] = {{-1, -1,  1},   // 0
                                         { 1, -1,  1},   // 1
                                         { 1,  1,  1},   // 2
                                         {-1,  1,  1},   // 3
                                         {-1, -1, -1},   // 4
                                         { 1, -1, -1},   // 5
                                         { 1,  1, -1},   // 6
                                         {-1,  1, -1}};  // 7

constexpr const GLubyte* cube_colours[8] = {red, green, blue, white, yellow, black, orange, purple};

// Two triangles a face, counter-clockwise seen from outside the cube.
constexpr int cube_triangles[12][3] = {
    {0, 1, 2}, {0, 2, 3},   // front  (z = 1)
    {1, 5, 6}, {1, 6, 2},   // right  (x = 1)
    {5, 4, 7}, {5, 7, 6},   // back   (z = -1)
    {4, 0, 3}, {4, 3, 7},   // left   (x = -1)
    {3, 2, 6}, {3, 6, 7},   // top    (y = 1)
    {1, 0, 4}, {1, 4, 5}};  // bottom (y = -1)

}  // namespace

int stopwatch()
{
    static Sint32 previous_ticks = -1;

    const Sint32 ticks = static_cast<Sint32>(SDL_GetTicks());
    if (previous_ticks < 0) {
        previous_ticks = ticks;
        return 0;
    }
    const Sint32 elapsed = ticks - previous_ticks;
    previous_ticks = ticks;
    return elapsed;
}

void draw_screen(float turn_rate)
{
    static float rotation_angle = 0.0f;

    // Called on every frame, paused or not, so a pause is not made up for on resuming.
    const int elapsed_ms = stopwatch();

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, kViewDistance);
    glRotatef(rotation_angle, 0.0f, 1.0f, 0.0f);

    if (should_rotate) {
        rotation_angle += static_cast<float>(elapsed_ms) * turn_rate * kDegreesPerMsAtOneRps;
        while (rotation_angle > kFullTurn) {
            rotation_angle -= kFullTurn;
        }
    }

    glBegin(GL_TRIANGLES);
    for (const auto& triangle : cube_triangles) {
        for (const int vertex : triangle) {
            glColor4ubv(cube_colours[vertex]);
            glVertex3fv(cube_vertices[vertex]);
        }
    }
    glEnd();

    SDL_GL_SwapBuffers();
}
