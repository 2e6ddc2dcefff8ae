#ifndef PARCELWRIGHT_PROGRESSBAR_H
#define PARCELWRIGHT_PROGRESSBAR_H

#include <QProgressBar>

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

private:
    QString m_caption;
};

#endif
