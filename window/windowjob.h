// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_WINDOWJOB_H
#define PARCELWRIGHT_WINDOW_WINDOWJOB_H

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// One long command (a zip run, a folder walk) on a thread of its own, so that the window's event
// loop goes on while it works and nothing of the window runs in the middle of it. What the
// command tells the window is carried over to the window's thread in the order it was told.
class WindowJob : public QObject
{
    Q_OBJECT

public:
    explicit WindowJob(QObject *parent = nullptr);
    ~WindowJob() override;

    bool running() const { return bool(m_thread); }
    // Starts work on the job's thread; done runs on the window's thread once work has ended and
    // everything it told has been carried over.
    void start(std::function<void()> work, std::function<void()> done);

    // From the job's thread: runs call on the window's thread and waits until it has run, as a
    // box the user reads before the command goes on. Paths gathered before go first.
    void wait(const std::function<void()> &call);
    // From the job's thread: runs call on the window's thread soon, after the calls told before.
    void post(std::function<void()> call);
    // From the job's thread: hands a path to add over to addPaths, in blocks, so the list lays
    // out many rows at once instead of one at a time.
    void addPath(const QString &path);
    void setPathTaker(std::function<void(const QStringList &)> addPaths);

    // The window is closing: calls not yet run are dropped, and wait() returns at once.
    void abandon() { m_abandoned = true; }
    bool abandoned() const { return m_abandoned; }
    // Waits until the job has ended, carrying its calls meanwhile. The window's own event loop
    // may have ended already.
    void finish();

private:
    void sendPaths();

    QThread *m_thread = nullptr;
    std::function<void()> m_done;
    std::function<void(const QStringList &)> m_addPaths;
    QStringList m_paths;
    qsizetype m_pathsSent = 0;
    qint64 m_pathsSentAt = 0;
    std::atomic<bool> m_abandoned{false};
};

#endif
