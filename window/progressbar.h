// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_WINDOW_PROGRESSBAR_H
#define PARCELWRIGHT_WINDOW_PROGRESSBAR_H

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

// A progress bar whose text line is free text, not a percentage format, so a
// file name with a "%" in it shows as it is.
class ProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ProgressBar(QWidget *parent = nullptr);

    void setCaption(const QString &caption);
    QString caption() const { return m_caption; }
    QString text() const override { return m_caption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    // A run sets a new caption per file; painting each one would cost more
    // than zipping a small file, so captions are painted at most every 20 ms.
    QElapsedTimer m_sincePaint;
    QTimer m_pendingPaint;
};

#endif
