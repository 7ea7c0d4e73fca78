/*
 * Builds labels that show their text only as plain text: makePlainLabel sets the name, font and
 * text format, makeErrorLabel builds on it with wrapping, the error colour and a hidden start, and
 * showErrorText fills such a label and shows it only while its text is non-empty.
 */
#include "pages/widget_parts.h"

#include "pages/colors.h"

#include <QLabel>

QLabel *makePlainLabel(const QString &objectName, QWidget *parent, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    // A size of 0 or less keeps the label's inherited font size.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeErrorLabel(QWidget *parent, Qt::TextInteractionFlags selectable,
                       const QMargins &margins)
{
    QLabel *label = makePlainLabel(QStringLiteral("errorText"), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(selectable);
    label->setContentsMargins(margins);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, errorRed);
    label->setPalette(palette);
    label->hide();
    return label;
}

void showErrorText(QLabel *label, const QString &error)
{
    label->setText(error);
    label->setAccessibleName(error);
    label->setVisible(!error.isEmpty());
}
