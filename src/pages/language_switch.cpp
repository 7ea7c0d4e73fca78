#include "pages/language_switch.h"

#include "l10n/app_localizations.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <memory>

namespace {

// The toolkit's own Turkish texts (context menus of text fields, standard dialog buttons).
std::unique_ptr<QTranslator> &toolkitTranslator()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

void switchInterfaceLanguage(const QString &requestedLocale)
{
    const QString resolved = AppLocalizations::resolve(requestedLocale);
    AppLocalizations::setCurrent(resolved);

    auto &translator = toolkitTranslator();
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    if (resolved != QStringLiteral("en")) {
        auto candidate = std::make_unique<QTranslator>();
        if (candidate->load(QStringLiteral("qtbase_") + resolved,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(candidate.get());
            translator = std::move(candidate);
        }
    }

    // Redraw every screen now, not when the posted event comes round: the switch must be
    // visible at once, also when no toolkit translator changed. A window passes the event on to
    // all its children.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(widget, &event);
        }
    }
}

QString currentInterfaceLanguage()
{
    return AppLocalizations::of().locale();
}
