#pragma once

#include <QAnyStringView>
#include <QList>
#include <QString>

// The screens' language-dependent texts in English and Turkish, looked up by key.
// A locale is given by its name, a language code optionally followed by "_" or "-" and a
// country or script ("tr", "tr_TR", "en"); codes are compared exactly ("TR" is not Turkish).
class AppLocalizations
{
public:
    explicit AppLocalizations(QString locale);

    // The text of `key` in this object's language, or `key` itself when the table lacks it.
    QString translate(const QString &key) const;
    const QString &locale() const { return _locale; }

    // The object of the current interface language (English until the shell sets another).
    static const AppLocalizations &of();
    static void setCurrent(const QString &resolvedLocale);

    // The language code of a locale name: "tr_TR" gives "tr".
    static QString languageCode(const QString &locale);
    // Matches a requested locale against the supported ones ("en", then "tr"): an equal one,
    // else one with the same language code, else the first, English.
    static QString resolve(const QString &requested);
    static QList<QString> supportedLocales();

private:
    QString _locale;
};

namespace l10n {

// The text of `key` in the interface language in force, or `key` itself when the table lacks it:
// the one lookup every screen and service uses.
QString text(QAnyStringView key);

// A text the engine keeps in English (a packet's error, a label of the message reader, the status
// of a start) as the screens show it, in the interface language in force. Only the screens use it:
// exports, the auto-log and the diagnostic lines keep the English text. In English it gives the
// text back unchanged; a text it does not know is shown as it is.
QString shown(const QString &english);

} // namespace l10n

// The loader of the table, handed to the shell with the supported locales.
class AppLocalizationsDelegate
{
public:
    bool isSupported(const QString &locale) const;
    AppLocalizations load(const QString &locale) const;
    bool shouldReload(const AppLocalizationsDelegate &previous) const;
};
