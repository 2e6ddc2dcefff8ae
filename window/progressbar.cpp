// SPDX-License-Identifier: MIT
#include "window/progressbar.h"

#include "platform/pathbytes.h"

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    m_pendingPaint.setSingleShot(true);
    m_pendingPaint.setInterval(20);
    connect(&m_pendingPaint, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ProgressBar::setCaption(const QString &caption)
{
    // A name that is not UTF-8 shows its stand-in marks, as in the list.
    m_caption = ReadablePath(caption);
    // A screen reader hears the file being zipped, as the bar shows it.
    setAccessibleDescription(m_caption);
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= 20)
        update();
    else if (!m_pendingPaint.isActive())
        m_pendingPaint.start();
}

void ProgressBar::paintEvent(QPaintEvent *event)
{
    m_sincePaint.start();
    QProgressBar::paintEvent(event);
}
