/*
 * Builds the note for an unknown character set and the "Show as" chooser: a label and a combo box
 * whose items carry each TextEncoding as int data, in the order of textEncodings(). Item texts
 * start empty and are filled by _retranslate, which runs again on every language change. Choosing
 * an item emits encodingChanged, while setEncoding changes the choice without a signal.
 */
#include "pages/show_as_chooser.h"

#include "l10n/app_localizations.h"
#include "pages/widget_parts.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

// The longest name shown whole; a longer one is cut to 40 characters plus an ellipsis, so a
// 50-character name shows as 41 characters.
constexpr qsizetype longestShownName = 40;

} // namespace

QString unknownCharacterSetNote(const QString &characterSet, bool shownAsUtf8)
{
    if (characterSet.isEmpty())
        return {};
    const QString name = characterSet.size() > longestShownName
            ? characterSet.first(longestShownName) + QChar(0x2026)
            : characterSet;
    return l10n::text(shownAsUtf8 ? QStringLiteral("unknownCharacterSetUtf8")
                                  : QStringLiteral("unknownCharacterSet"))
            .arg(name);
}

ShowAsChooser::ShowAsChooser(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("showAs"));
    auto *row = makeBoxLayout<QHBoxLayout>(this, QMargins(), 6);
    _label = makePlainLabel(QStringLiteral("showAsLabel"), this);
    row->addWidget(_label);
    _box = new QComboBox(this);
    _box->setObjectName(QStringLiteral("showAsBox"));
    _box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (TextEncoding encoding : textEncodings())
        _box->addItem(QString(), int(encoding));
    _label->setBuddy(_box);
    row->addWidget(_box);
    connect(_box, &QComboBox::currentIndexChanged, this,
            [this] { Q_EMIT encodingChanged(encoding()); });
    _retranslate();
}

TextEncoding ShowAsChooser::encoding() const
{
    return TextEncoding(_box->currentData().toInt());
}

void ShowAsChooser::setEncoding(TextEncoding encoding)
{
    const QSignalBlocker quiet(_box);
    // findData gives -1 for an encoding that is not listed, and setting index -1 clears the
    // selection.
    _box->setCurrentIndex(_box->findData(int(encoding)));
}

void ShowAsChooser::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void ShowAsChooser::_retranslate()
{
    _label->setText(l10n::text(QStringLiteral("showAs")));
    _box->setAccessibleName(_label->text());
    for (int i = 0; i < _box->count(); ++i)
        _box->setItemText(i, l10n::text(textEncodingKey(TextEncoding(_box->itemData(i).toInt()))));
}
