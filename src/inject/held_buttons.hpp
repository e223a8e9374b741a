// The buttons a Wayland route holds down at its compositor, kept in a file
// of the user's runtime folder while any is down. KWin 5.27 and sway keep a
// dead client's buttons down, and a daemon that was killed or crashed never
// released them; the X server says what XTEST holds, these say nothing. So
// the next daemon at the same compositor reads what its predecessor left
// down there, and releases it before its first record.
#pragma once

#include <string>

struct HeldButtons {
    std::string file;        // "" where there is no runtime folder
    std::string compositor;  // "PID START": which process the buttons are down at
    unsigned down = 0;       // as queued
    unsigned kept = 0;       // as the file says
    bool another = false;    // the file is of another compositor, and stale
    unsigned owed = 0;       // left down by a daemon before, not released yet
};

// At open, on the compositor's connection: learns what a daemon before
// this one left down at this compositor (the same process, by its start).
// Nothing is sent or changed yet: the doctor opens the routes too.
void ReadButtonsLeftDown(HeldButtons& held, int connection);
// Before a record's first input: the buttons to release, once, through the
// route's own button (1 and 3, as 1 << (button - 1)).
unsigned TakeButtonsLeftDown(HeldButtons& held);
// Each press and release the route queues: a press is kept at once, a
// release once it has reached the compositor.
void NoteButton(HeldButtons& held, int button, bool pressed);
void NoteButtonsSent(HeldButtons& held);
