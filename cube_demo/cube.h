// The cube model and one frame of it: the colour, vertex and triangle tables, the
// stopwatch that times frames, and the drawing of the turning cube.
#pragma once

// Nonzero while the cube turns; the space bar flips it.
extern int should_rotate;

// Milliseconds since the previous call; 0 on the first call.
int stopwatch();

// Draws and presents one frame, advancing the angle by the measured time when
// rotation is on. turn_rate is in revolutions per second.
void draw_screen(float turn_rate);
