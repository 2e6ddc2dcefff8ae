// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_COMMANDHARNESS_H
#define PARCELWRIGHT_COMMANDHARNESS_H

#include "common/commandcontext.h"
#include "common/errorreport.h"
#include "common/settingsstore.h"
#include "platform/scripteddialogs.h"
#include "testsupport.h"

#include <QList>

// The main window's pointer, remembering every value it was given.
class RecordingPointer : public MousePointer
{
public:
    int mousePointer() const override { return m_value; }
    void setMousePointer(int value) override
    {
        m_value = value;
        history.append(value);
    }
    QList<int> history;

private:
    int m_value = DefaultPointer;
};

// What a command needs from the main window, with scripted dialogs and a
// settings file of its own: the commands run as in the window, headless.
struct CommandHarness
{
    explicit CommandHarness(const QString &installFolder = QString())
        : settings(config.settingsPath()), report(dialogs, QStringLiteral("help@example.org")),
          context{dialogs, settings, report, pointer, QStringLiteral("Parcelwright"), installFolder}
    {}

    TempConfig config;
    ScriptedDialogs dialogs;
    SettingsStore settings;
    ErrorReport report;
    RecordingPointer pointer;
    CommandContext context;

    // Texts of the "Application Error" boxes shown so far.
    QStringList errorReports() const
    {
        QStringList texts;
        for (const auto &shown : dialogs.shown()) {
            if (shown.caption == QLatin1String("Application Error"))
                texts.append(shown.text);
        }
        return texts;
    }
};

#endif
