/*
 * Starts the bar at 0 of 100 with centred text; a new caption repaints it.
 */
#include "progressbar.h"

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBar::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}
