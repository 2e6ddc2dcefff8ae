#ifndef PARCELWRIGHT_WINDOWSYSTEM_H
#define PARCELWRIGHT_WINDOWSYSTEM_H

// Lets the window system handle pending events, so the window repaints and
// other handlers can run in the middle of a long command.
void YieldToWindowSystem();

#endif
