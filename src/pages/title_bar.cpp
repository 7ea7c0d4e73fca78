/*
 * Builds the title bar: a title label, a stretch, then one flat tool button for each entry of
 * pageButtons. A button's index is cast to MainPage both when its click emits pageRequested and
 * when _restyle picks out the current page, so pageButtons, _buttons and MainPage must keep the
 * same order. _retranslate sets the button texts at construction and on each language change.
 * _restyle recolours the texts and icons at construction and whenever setCurrentPage changes the
 * page.
 */
#include "pages/title_bar.h"

#include "l10n/app_localizations.h"
#include "pages/tinted_icon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <iterator>

namespace {

// One page button: its object name, the icon name passed to tintedIcon, and the localisation key
// for its text.
struct PageButton
{
    const char *objectName;
    const char *icon;
    const char *key;
};

// One per page, in the order of MainPage.
constexpr PageButton pageButtons[] = {
        {"homeTab", "home", "home"},
        {"sendTab", "send", "send"},
        {"settingsTab", "settings", "settings"},
        {"aboutTab", "info", "about"},
        {"historyTab", "history", "history"},
};

const QColor white(255, 255, 255);
// The text and icon colour of every button except the current page's.
const QColor dimmedWhite(255, 255, 255, 153); // 60 % opacity

} // namespace

const QColor &TitleBar::background()
{
    static const QColor blue(0x19, 0x76, 0xd2);
    return blue;
}

TitleBar::TitleBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("titleBar"));
    setAutoFillBackground(true);
    QPalette barPalette = palette();
    barPalette.setColor(QPalette::Window, background());
    barPalette.setColor(QPalette::WindowText, white);
    barPalette.setColor(QPalette::Button, background());
    barPalette.setColor(QPalette::ButtonText, white);
    setPalette(barPalette);
    setFixedHeight(56);

    auto *layout = new QHBoxLayout(this);
    // No right margin here; the 8-pixel spacing added after the last button gives the gap instead.
    layout->setContentsMargins(16, 0, 0, 0);
    layout->setSpacing(4);

    _title = new QLabel(QStringLiteral("Quillon"), this);
    _title->setObjectName(QStringLiteral("appTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    _title->setFont(titleFont);
    layout->addWidget(_title);
    layout->addStretch(1);

    for (int i = 0; i < int(std::size(pageButtons)); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(pageButtons[i].objectName));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(18, 18));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        // The style draws no focus mark on flat buttons: a light frame shows where the keyboard
        // is. The text keeps its colour from the palette.
        button->setStyleSheet(QStringLiteral(
                "QToolButton { border: 2px solid transparent; border-radius: 4px; padding: 2px; }"
                "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                "QToolButton:focus { border-color: white; }"));
        connect(button, &QToolButton::clicked, this,
                [this, i] { Q_EMIT pageRequested(MainPage(i)); });
        layout->addWidget(button);
        _buttons.append(button);
    }
    layout->addSpacing(8);

    _retranslate();
    _restyle();
}

void TitleBar::setCurrentPage(MainPage page)
{
    // Returning on an unchanged page avoids repainting all five tinted icons.
    if (page == _currentPage)
        return;
    _currentPage = page;
    _restyle();
}

void TitleBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void TitleBar::_retranslate()
{
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setText(l10n::text(pageButtons[i].key));
        _buttons[i]->setAccessibleName(_buttons[i]->text());
    }
}

void TitleBar::_restyle()
{
    for (int i = 0; i < _buttons.size(); ++i) {
        // The current page's button is drawn in full white and the rest are dimmed; the icon is
        // repainted in the same colour so that text and icon match.
        const QColor &color = MainPage(i) == _currentPage ? white : dimmedWhite;
        QPalette buttonPalette = _buttons[i]->palette();
        buttonPalette.setColor(QPalette::ButtonText, color);
        buttonPalette.setColor(QPalette::WindowText, color);
        _buttons[i]->setPalette(buttonPalette);
        _buttons[i]->setIcon(tintedIcon(QString::fromLatin1(pageButtons[i].icon), color, 18));
    }
}
