// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMON_COMMANDCONTEXT_H
#define PARCELWRIGHT_COMMON_COMMANDCONTEXT_H

#include <QString>

class Dialogs;
class ErrorReport;
class SettingsStore;

// The main window's pointer: the busy state that long commands set and that
// removing and clearing entries respect.
enum MousePointerValue { DefaultPointer = 0, HourglassPointer = 11, CustomPointer = 99 };

class MousePointer
{
public:
    virtual ~MousePointer() = default;
    virtual int mousePointer() const = 0;
    virtual void setMousePointer(int value) = 0;
    // The window also counts a run or a walk under way as busy, whatever a command does to the
    // pointer meanwhile.
    virtual bool isBusy() const { return mousePointer() == HourglassPointer; }
};

// What the main window hands to the commands it wires.
struct CommandContext
{
    Dialogs &dialogs;
    SettingsStore &settings;
    ErrorReport &report;
    MousePointer &pointer;
    QString applicationTitle;
    QString installFolder; // no closing "/" except at the root
};

#endif
