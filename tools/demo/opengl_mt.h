#pragma once
// The OpenGL section's multi-threaded part: with a second processor and the
// profile's switch, a new context takes the multi-threaded decision; the
// first triangle goes through its queue (the worker executing the records,
// the swap thread trading the buffers) into the back buffer, is written to
// "gl_triangle_mt.png" with its CRC-32 against the same frame drawn
// single-threaded, and the queue's swaps and syncs are printed; then two
// triangles from client arrays (glDrawArrays, glDrawElements with client
// indices) go the same way into "gl_arrays_mt.png", with the draws queued,
// copied and waited for.
void GlDemonstrateMultiThreaded(int board);
