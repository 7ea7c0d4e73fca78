/*
 * Builds a scrolling page holding a centred column: a logo, the maker's and the product's names, a
 * translated description and version line, and two flat link buttons. The texts that depend on the
 * language are set in _retranslate(), once at the end of the constructor and again on every
 * LanguageChange event. A click on a link goes through _launchURL(), which passes the address to
 * the desktop only when launchableWebUrl() accepts it.
 */
#include "pages/about_page.h"

#include "l10n/app_localizations.h"
#include "pages/page_frame.h"

#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The label has no parent until a layout takes it. An invalid colour, such as a default QColor,
// keeps the palette's own text colour.
QLabel *makeText(const QString &text, int pixelSize, bool bold, const QColor &color)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

std::optional<QUrl> launchableWebUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

AboutPage::AboutPage(QWidget *parent)
    : QWidget(parent)
{
    const PageFrame frame = makePageFrame(this, QStringLiteral("aboutTitle"));
    _title = frame.title;
    _title->setAlignment(Qt::AlignCenter);
    QScrollArea *scroll = frame.scroll;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    // This stretch and the one at the end share the spare height equally, which keeps the column
    // vertically centred in a tall window.
    column->addStretch(1);

    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setPixmap(QIcon(QStringLiteral(":/logo.svg")).pixmap(120, 120));
    // The fixed size keeps the label at the size of the 120×120 pixmap however the layout
    // stretches.
    logo->setFixedSize(120, 120);
    logo->setAlignment(Qt::AlignCenter);
    logo->setAccessibleName(QStringLiteral("Quillon"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto *brand = makeText(QStringLiteral("Brennick"), 48, true, QColor(0xd3, 0x2f, 0x2f));
    brand->setObjectName(QStringLiteral("aboutBrand"));
    column->addWidget(brand);
    column->addSpacing(16);

    auto *product = makeText(QStringLiteral("Quillon"), 36, true, QColor(0x19, 0x76, 0xd2));
    product->setObjectName(QStringLiteral("aboutProduct"));
    column->addWidget(product);
    column->addSpacing(24);

    // Left empty here; _retranslate() fills it in.
    _description = makeText(QString(), 16, false, QColor());
    _description->setObjectName(QStringLiteral("aboutDescription"));
    _description->setWordWrap(true);
    column->addWidget(_description);
    column->addSpacing(16);

    _version = makeText(QString(), 12, false, QColor(0x75, 0x75, 0x75));
    _version->setObjectName(QStringLiteral("aboutVersion"));
    column->addWidget(_version);
    column->addSpacing(32);

    column->addWidget(_makeLink(QString::fromLatin1(makerHost), QStringLiteral("makerLink")), 0,
                      Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(_makeLink(QString::fromLatin1(productHost), QStringLiteral("productLink")), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);

    scroll->setWidget(body);
    // This must come after every label exists, because _retranslate() dereferences _title,
    // _description and _version.
    _retranslate();
}

AboutPage::~AboutPage() = default;

QPushButton *AboutPage::_makeLink(const QString &host, const QString &objectName)
{
    auto *link = new QPushButton(host);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFocusPolicy(Qt::StrongFocus);
    link->setAccessibleName(host);
    link->setStyleSheet(
            QStringLiteral("QPushButton { border: none; color: #1976d2; text-decoration: underline;"
                           " font-size: 16px; padding: 2px 4px; background: transparent; }"
                           "QPushButton:focus { border: 1px dotted #1976d2; }"
                           "QPushButton:pressed { color: #0d47a1; }"));
    // With `this` as the context, the connection is dropped when the page is destroyed.
    connect(link, &QPushButton::clicked, this,
            [this, host] { _launchURL(QStringLiteral("https://") + host); });
    return link;
}

void AboutPage::_retranslate()
{
    _title->setText(l10n::text("about"));
    _description->setText(l10n::text("aboutDescription"));
    // arg() puts the version constant into the translated string's placeholder.
    _version->setText(l10n::text("version").arg(QString::fromLatin1(version)));
}

void AboutPage::changeEvent(QEvent *event)
{
    // The page retranslates itself first, then the base class handles the event as usual.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void AboutPage::_launchURL(const QString &url)
{
    // Only a plain https address reaches the desktop; the opener's result is not looked at.
    if (const std::optional<QUrl> target = launchableWebUrl(url))
        QDesktopServices::openUrl(*target);
}
