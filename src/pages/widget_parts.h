#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <Qt>

class QLabel;
class QString;
class QWidget;

// A label that shows its text as plain text (never as markup: packet texts and addresses come
// from the network), optionally at a pixel size and in bold.
QLabel *makePlainLabel(const QString &objectName, QWidget *parent, int pixelSize = 0,
                       bool bold = false);

// The reason a packet is invalid, in full and in the error colour, word-wrapped and selectable
// as `selectable` says, with `margins` around it; hidden until `showErrorText` gives it a text.
QLabel *makeErrorLabel(QWidget *parent, Qt::TextInteractionFlags selectable,
                       const QMargins &margins);
// Shows `error` on a label of makeErrorLabel, named so for screen readers; none hides it.
void showErrorText(QLabel *label, const QString &error);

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
