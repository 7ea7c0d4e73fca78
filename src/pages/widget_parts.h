#pragma once

#include <QBoxLayout>
#include <QMargins>

class QLabel;
class QString;
class QWidget;

// A label that shows its text as plain text (never as markup: packet texts and addresses come
// from the network), optionally at a pixel size and in bold.
QLabel *makePlainLabel(const QString &objectName, QWidget *parent, int pixelSize = 0,
                       bool bold = false);

// A box layout on `owner` with the given margins and spacing; flush (no margins, no spacing)
// unless told otherwise.
template<typename Layout>
Layout *makeBoxLayout(QWidget *owner, QMargins margins = {}, int spacing = 0)
{
    auto *layout = new Layout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}
