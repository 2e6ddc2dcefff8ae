// SPDX-License-Identifier: MIT
#include "window/windowjob.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace {

// The list lays out all its rows again for each block, so blocks grow with the list: the
// window's share of the work stays the same however many files a folder holds, and the first
// rows still show at once.
constexpr qsizetype kFirstBlock = 4096;
constexpr qint64 kFirstInterval = 50; // milliseconds
constexpr qint64 kRowsPerMillisecond = 500;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

WindowJob::WindowJob(QObject *parent) : QObject(parent) {}

WindowJob::~WindowJob()
{
    abandon();
    finish();
}

void WindowJob::start(std::function<void()> work, std::function<void()> done)
{
    m_done = std::move(done);
    m_paths.clear();
    m_pathsSent = 0;
    m_pathsSentAt = nowMs();
    m_thread = QThread::create([this, work = std::move(work)] {
        work();
        sendPaths();
    });
    // Queued behind every call the work told, so done comes last.
    connect(
        m_thread, &QThread::finished, this,
        [this] {
            if (!m_thread)
                return;
            m_thread->wait();
            delete m_thread;
            m_thread = nullptr;
            if (auto finish = std::exchange(m_done, nullptr))
                finish();
        },
        Qt::QueuedConnection);
    m_thread->start();
}

void WindowJob::wait(const std::function<void()> &call)
{
    sendPaths();
    if (m_abandoned)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, &call] {
            if (!m_abandoned)
                call();
        },
        Qt::BlockingQueuedConnection);
}

void WindowJob::post(std::function<void()> call)
{
    if (m_abandoned)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (!m_abandoned)
                call();
        },
        Qt::QueuedConnection);
}

void WindowJob::setPathTaker(std::function<void(const QStringList &)> addPaths)
{
    m_addPaths = std::move(addPaths);
}

void WindowJob::addPath(const QString &path)
{
    m_paths.append(path);
    const qsizetype block = std::max(kFirstBlock, m_pathsSent);
    const qint64 interval = std::max(kFirstInterval, qint64(m_pathsSent) / kRowsPerMillisecond);
    if (m_paths.size() >= block || nowMs() - m_pathsSentAt >= interval)
        sendPaths();
}

void WindowJob::sendPaths()
{
    m_pathsSentAt = nowMs();
    if (m_paths.isEmpty())
        return;
    m_pathsSent += m_paths.size();
    post([this, block = std::exchange(m_paths, {})] {
        if (m_addPaths)
            m_addPaths(block);
    });
}

void WindowJob::finish()
{
    // The job may wait for a call of ours: those are run (or, once abandoned, dropped) here,
    // where the window's loop no longer runs them.
    while (m_thread) {
        m_thread->wait(QDeadlineTimer(20));
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}
