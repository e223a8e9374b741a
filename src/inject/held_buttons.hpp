// The buttons a Wayland route holds down at its compositor, kept in a file
// of the user's runtime folder while any is down. KWin 5.27 and sway keep a
// dead client's buttons down, and a daemon that was killed or crashed never
// released them; the X server says what XTEST holds, these say nothing. So
// the next daemon at the same compositor reads what its predecessor left
// down there, and releases it before its first record.
#pragma once

// At open, on the compositor's connection: learns what a daemon before
// this one left down at this compositor (the same process, by its start).
// Nothing is sent or changed yet: the doctor opens the routes too.
void ReadButtonsLeftDown(int connection);
// Before a record's first input: releases them, once, through the route's
// own button.
void ReleaseButtonsLeftDown(void (*button)(int button, bool pressed));
// Each press and release the route queues: a press is kept at once, a
// release once it has reached the compositor.
void NoteButton(int button, bool pressed);
void NoteButtonsSent();
