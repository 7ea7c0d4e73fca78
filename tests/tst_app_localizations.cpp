/*
 * Checks the app's text lookup: each key's English and Turkish text against a table written out in
 * full, the key coming back unchanged when the key or the language is not known, how a locale
 * string is cut to its language code and resolved to a supported one, the delegate that builds
 * translators, and the process-wide current language read by of() and l10n::shown. setCurrent
 * changes what of() and shown() give for every later call, so tests that switch to Turkish put
 * English back at their end.
 */
#include "l10n/app_localizations.h"

#include <QTest>

namespace {

// One row of the expected table: a key and its text in each language, as UTF-8 literals that the
// data function turns into QStrings with fromUtf8.
struct Text
{
    // Looked up exactly as written; lookups are case-sensitive, as missingKey shows.
    const char *key;
    const char *english;
    // Where both languages use the same word, as for "Port" or "TLS", it is repeated, and still
    // differs from its lower-case key, so a lookup that fell back to the key would fail.
    const char *turkish;
};

// The whole table as the screens must show it; written out so that a slip in either language
// shows up here.
const Text texts[] = {
        {"appTitle", "Quillon", "Quillon"},
        {"home", "Home", "Ana Sayfa"},
        {"settings", "Settings", "Ayarlar"},
        {"about", "About", "Hakkında"},
        {"start", "Start", "Başlat"},
        {"stop", "Stop", "Durdur"},
        {"clear", "Clear", "Temizle"},
        {"exportTxt", "Export TXT", "TXT Dışa Aktar"},
        {"exportJson", "Export JSON", "JSON Dışa Aktar"},
        {"ip", "IP Address", "IP Adresi"},
        {"port", "Port", "Port"},
        {"protocol", "Protocol", "Protokol"},
        {"tls", "TLS", "TLS"},
        {"tlsCertificate", "Certificate", "Sertifika"},
        {"tlsKey", "Private key", "Özel anahtar"},
        {"tlsClientCa", "Client CA (optional)", "İstemci CA (isteğe bağlı)"},
        {"choose", "Choose…", "Seç…"},
        {"language", "Language", "Dil"},
        {"save", "Save", "Kaydet"},
        {"timestamp", "Timestamp", "Zaman"},
        {"source", "Source", "Kaynak"},
        {"data", "Data", "Veri"},
        {"noPackets", "No packets received", "Paket alınmadı"},
        {"listening", "Listening...", "Dinleniyor..."},
        {"stopped", "Stopped", "Durduruldu"},
        {"savedTo", "Saved to", "Kaydedildi"},
        {"autoLog", "Auto\nLog", "Otomatik\nKayıt"},
        {"autoAck", "Auto\nACK", "Otomatik\nACK"},
        {"copy", "Copy", "Kopyala"},
        {"detail", "Detail", "Detay"},
        {"copiedToClipboard", "Copied to clipboard", "Panoya kopyalandı"},
        {"aboutDescription", "Developed for data testing from HL7 sending devices",
         "HL7 gönderen cihazlardan veri testi için geliştirilmiştir"},
        {"aboutText",
         "Quillon is a professional HL7 message listener for TCP/UDP protocols.\n\nVersion: "
         "1.0.0\n\nDeveloped for healthcare integration.",
         "Quillon, TCP/UDP protokolleri için profesyonel bir HL7 mesaj "
         "dinleyicisidir.\n\nVersiyon: 1.0.0\n\nSağlık entegrasyonu için geliştirilmiştir."},
        {"total", "Total", "Toplam"},
        {"errors", "Errors", "Hatalar"},
        {"rawData", "Raw Data", "Ham Veri"},
        {"formatted", "Formatted", "Biçimlendirilmiş"},
        {"copyPath", "Copy\nPath", "Yolu\nKopyala"},
        {"openFolder", "Open\nFolder", "Klasörü\nAç"},
        {"sendAckForIncoming", "Send ACK for incoming messages", "Gelen mesajlar için ACK gönder"},
        {"ackMode", "ACK mode", "ACK modu"},
        {"ackModeFixed", "Fixed", "Sabit"},
        {"ackModeAccept", "Accept (AA)", "Kabul (AA)"},
        {"ackModeValidate", "Validate (AA/AE)", "Doğrula (AA/AE)"},
        {"ackModeReject", "Reject (AR)", "Reddet (AR)"},
        {"logFile", "Log File", "Log Dosyası"},
        {"loading", "Loading...", "Yükleniyor..."},
        {"open", "Open", "Aç"},
        {"pathCopied", "Path copied to clipboard", "Yol panoya kopyalandı"},
        {"messageInformation", "Message Information", "Mesaj Bilgileri"},
        {"observations", "Observations (OBX)", "Gözlemler (OBX)"},
        {"rawMessage", "Raw Message", "Ham Mesaj"},
        {"seq", "Seq", "Sıra"},
        {"code", "Code", "Kod"},
        {"name", "Name", "Ad"},
        {"value", "Value", "Değer"},
        {"unit", "Unit", "Birim"},
        {"status", "Status", "Durum"},
        {"settingsNotWritten", "Settings could not be written to disk", "Ayarlar diske yazılamadı"},
        {"exportFailed", "Could not save", "Kaydedilemedi"},
        {"packets", "Packets", "Paketler"},
        {"back", "Back", "Geri"},
        {"filter", "Filter", "Filtre"},
        {"errorsOnly", "Errors only", "Yalnızca hatalar"},
        {"shownOf", "%1 of %2 shown", "%2 paketten %1 gösteriliyor"},
        {"fields", "Fields", "Alanlar"},
        {"showAs", "Show as", "Göster"},
        {"showAsUtf8", "UTF-8", "UTF-8"},
        {"showAsIso88599", "ISO-8859-9 (Turkish)", "ISO-8859-9 (Türkçe)"},
        {"showAsMsh18", "From MSH-18", "MSH-18'e göre"},
        {"unknownCharacterSet", "Unknown character set \"%1\" in MSH-18: shown as Latin-1",
         "MSH-18'deki \"%1\" karakter kümesi bilinmiyor: Latin-1 olarak gösteriliyor"},
        {"showAsAutomatic", "Automatic", "Otomatik"},
        {"showAsLatin1", "ISO-8859-1 (Latin-1, as received)",
         "ISO-8859-1 (Latin-1, alındığı gibi)"},
        {"unknownCharacterSetUtf8", "Unknown character set \"%1\" in MSH-18: shown as UTF-8",
         "MSH-18'deki \"%1\" karakter kümesi bilinmiyor: UTF-8 olarak gösteriliyor"},
        {"settingsSaved", "Settings saved", "Ayarlar kaydedildi"},
        {"ipInvalid", "Enter an IP address (such as 0.0.0.0) or a host name",
         "Bir IP adresi (ör. 0.0.0.0) ya da ana bilgisayar adı girin"},
        {"portInvalid", "Enter a port from 1 to 65535", "1 ile 65535 arasında bir port girin"},
        {"settingsNotSaved", "Not saved: correct the marked fields",
         "Kaydedilmedi: işaretli alanları düzeltin"},
        {"unsavedTitle", "Unsaved settings", "Kaydedilmemiş ayarlar"},
        {"unsavedText", "The settings have changes that are not saved.",
         "Ayarlarda kaydedilmemiş değişiklikler var."},
        {"leaveWithoutSaving", "Leave without saving", "Kaydetmeden ayrıl"},
        {"stay", "Stay", "Sayfada kal"},
        {"undo", "Undo", "Geri al"},
        {"listCleared", "List cleared", "Liste temizlendi"},
        {"newPackets", "%1 new", "%1 yeni"},
        {"newPacketsName", "%1 new packets: show the newest", "%1 yeni paket: en yenileri göster"},
        {"droppedFromList", "No longer in the list, which keeps the newest 1,000 packets",
         "Artık listede değil; liste en yeni 1.000 paketi tutar"},
        {"events", "Events", "Olaylar"},
        {"statusListening", "%1 listening on %2", "%1, %2 adresinde dinleniyor"},
        {"statusListeningTls", "%1 listening on %2 with TLS",
         "%1, %2 adresinde TLS ile dinleniyor"},
        {"statusError", "%1 Error: %2", "%1 hatası: %2"},
        {"errorAlreadyListening", "Already listening", "Zaten dinleniyor"},
        {"errorPortRange", "Port %1 is out of range (0 to 65535)",
         "%1 portu aralık dışında (0 ile 65535 arası)"},
        {"errorMissingMsh", "Missing MSH segment", "MSH segmenti eksik"},
        {"errorIncompleteMsh", "Incomplete MSH fields", "MSH alanları eksik"},
        {"errorParse", "Parse error: %1", "Ayrıştırma hatası: %1"},
        {"paneHeader", "%1 from %2 at %3", "%2 adresinden %1 ile alındı: %3"},
        {"paneHeaderTls", "%1 from %2 with TLS at %3", "%2 adresinden %1 (TLS) ile alındı: %3"},
        {"infoSendingApplication", "Sending Application", "Gönderen Uygulama"},
        {"infoSendingFacility", "Sending Facility", "Gönderen Kurum"},
        {"infoReceivingApplication", "Receiving Application", "Alıcı Uygulama"},
        {"infoReceivingFacility", "Receiving Facility", "Alıcı Kurum"},
        {"infoMessageDateTime", "Message DateTime", "Mesaj Tarihi"},
        {"infoPatientId", "Patient ID", "Hasta Kimliği"},
        {"infoPatientName", "Patient Name", "Hasta Adı"},
        {"infoBirthDate", "Birth Date", "Doğum Tarihi"},
        {"infoGender", "Gender", "Cinsiyet"},
        {"version", "Version %1", "Sürüm %1"},
        {"udpNeverAnswered", "UDP messages are never answered",
         "UDP mesajları hiçbir zaman yanıtlanmaz"},
        {"ackModeFixedNote", "The same short acknowledgement for every message",
         "Her mesaja aynı kısa onay"},
        {"ackModeAcceptNote", "AA that mirrors each message and its control ID",
         "Her mesajı ve kontrol numarasını yansıtan AA"},
        {"ackModeValidateNote", "AA for a valid message, AE with the reason for an invalid one",
         "Geçerli mesaja AA, geçersiz olana nedeniyle birlikte AE"},
        {"ackModeRejectNote", "AR for every message, to test how a sender takes a refusal",
         "Her mesaja AR: göndericinin reddi nasıl karşıladığını sınamak için"},
        {"startTip", "Start listening (%1)", "Dinlemeyi başlat (%1)"},
        {"stopTip", "Stop listening (%1)", "Dinlemeyi durdur (%1)"},
        {"detailTip", "Open the message detail page (%1)", "Mesaj ayrıntı sayfasını aç (%1)"},
        {"saveTip", "Save the settings (%1)", "Ayarları kaydet (%1)"},
        {"selectAll", "Select all", "Tümünü seç"},
        {"selectedCount", "%1 selected", "%1 seçili"},
        {"noteLfBreaks", "Segments end with LF instead of CR",
         "Segmentler CR yerine LF ile bitiyor"},
        {"noteCrLfBreaks", "Segments end with CRLF instead of CR",
         "Segmentler CR yerine CRLF ile bitiyor"},
        {"noteByteOrderMark", "Byte-order mark (BOM)", "Bayt sırası işareti (BOM)"},
        {"noteNulBytes", "NUL bytes in the text: %1", "Metindeki NUL baytları: %1"},
        {"noteControlBytes", "Control bytes in the text: %1", "Metindeki kontrol baytları: %1"},
        {"noteInvalidUtf8", "Not valid UTF-8, though MSH-18 says UTF-8",
         "MSH-18 UTF-8 diyor, ancak baytlar geçerli UTF-8 değil"},
        {"noteEightBitUndeclared", "Bytes above 0x7F with no character set in MSH-18: %1",
         "MSH-18'de karakter kümesi yokken 0x7F üstündeki baytlar: %1"},
        {"noteSeveralHeaders", "More than one MSH segment: %1", "Birden fazla MSH segmenti: %1"},
        {"noteMllpInDatagram", "MLLP framing bytes in the datagram",
         "Datagramda MLLP çerçeve baytları"},
        {"noteSkippedBeforeStartBlock", "Bytes skipped before the start block: %1",
         "Başlangıç bloğundan önce atlanan baytlar: %1"},
        {"noteSkippedBeforeText", "Bytes skipped before the message: %1",
         "Mesajdan önce atlanan baytlar: %1"},
        {"noteFrameEndWithoutCr", "Frame end 0x1C followed by 0x%1 instead of 0x0D",
         "Çerçeve sonu 0x1C'den sonra 0x0D yerine 0x%1 geliyor"},
        {"compareLeft", "Left", "Sol"},
        {"compareRight", "Right", "Sağ"},
        {"compareTypesDiffer", "Different message types: %1 and %2",
         "Farklı mesaj türleri: %1 ve %2"},
        {"compareMissing", "(none)", "(yok)"},
        {"settingsNotRead", "Settings could not be read", "Ayarlar okunamadı"},
};

} // namespace

class tst_AppLocalizations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void translate_data();
    void translate();
    void missingKey_data();
    void missingKey();
    void languageCode_data();
    void languageCode();
    void resolve_data();
    void resolve();
    void supportedLocales();
    void delegate_data();
    void delegate();
    void currentLanguage();
    void shownTexts_data();
    void shownTexts();
};

// Two rows per table entry, named by language and key, so a failure names the exact text. The
// tr_TR row shows that a translator built from a locale with a country part uses only the
// language, unlike resolve() below.
void tst_AppLocalizations::translate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    for (const Text &entry : texts) {
        QTest::addRow("en %s", entry.key) << "en" << entry.key << QString::fromUtf8(entry.english);
        QTest::addRow("tr %s", entry.key) << "tr" << entry.key << QString::fromUtf8(entry.turkish);
    }
    QTest::newRow("country part ignored") << "tr_TR"
                                          << "start" << QString::fromUtf8("Başlat");
}

// Builds a translator for the row's locale directly, so the current language plays no part.
void tst_AppLocalizations::translate()
{
    QFETCH(QString, locale);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(AppLocalizations(locale).translate(key), text);
}

// Each row must fall back to the key itself: a key absent in both languages, the empty key, a key
// differing only in case ("Start" against "start"), and German, which has no table.
void tst_AppLocalizations::missingKey_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("key");

    QTest::newRow("en export") << "en"
                               << "export";
    QTest::newRow("tr export") << "tr"
                               << "export";
    QTest::newRow("empty key") << "en"
                               << "";
    QTest::newRow("key in another case") << "tr"
                                         << "Start";
    QTest::newRow("unsupported language") << "de"
                                          << "start";
}

void tst_AppLocalizations::missingKey()
{
    QFETCH(QString, locale);
    QFETCH(QString, key);
    QCOMPARE(AppLocalizations(locale).translate(key), key);
}

// The code is the part before the first underscore or dash, so country and script parts go:
// en_Latn_US gives en. An empty locale gives an empty code.
void tst_AppLocalizations::languageCode_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");

    QTest::newRow("bare") << "tr"
                          << "tr";
    QTest::newRow("underscore country") << "tr_TR"
                                        << "tr";
    QTest::newRow("dash country") << "tr-CY"
                                  << "tr";
    QTest::newRow("script and country") << "en_Latn_US"
                                        << "en";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_AppLocalizations::languageCode()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    QCOMPARE(AppLocalizations::languageCode(locale), code);
}

// resolve() keeps only an exact supported code; anything else falls back to en, including tr_TR,
// tr-CY, the capital TR and trk. A locale string has to be cut with languageCode() first if its
// language is to survive resolving.
void tst_AppLocalizations::resolve_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("resolved");

    QTest::newRow("en") << "en"
                        << "en";
    QTest::newRow("tr") << "tr"
                        << "tr";
    QTest::newRow("tr_TR") << "tr_TR"
                           << "en";
    QTest::newRow("tr-CY") << "tr-CY"
                           << "en";
    QTest::newRow("en_GB") << "en_GB"
                           << "en";
    QTest::newRow("capital TR") << "TR"
                                << "en";
    QTest::newRow("empty") << ""
                           << "en";
    QTest::newRow("de") << "de"
                        << "en";
    QTest::newRow("trk") << "trk"
                         << "en";
}

void tst_AppLocalizations::resolve()
{
    QFETCH(QString, requested);
    QFETCH(QString, resolved);
    QCOMPARE(AppLocalizations::resolve(requested), resolved);
}

// The order is part of the comparison: en first, then tr.
void tst_AppLocalizations::supportedLocales()
{
    QCOMPARE(AppLocalizations::supportedLocales(), (QList<QString> {"en", "tr"}));
}

// isSupported() looks at the language part only, so tr_TR and en-US pass, but matches it
// case-sensitively, so TR fails, as does the empty string. load() gives a translator whose
// locale() is the string exactly as passed, supported or not, and two delegates never ask for a
// reload.
void tst_AppLocalizations::delegate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("supported");

    QTest::newRow("en") << "en" << true;
    QTest::newRow("tr") << "tr" << true;
    QTest::newRow("tr_TR") << "tr_TR" << true;
    QTest::newRow("en-US") << "en-US" << true;
    QTest::newRow("de") << "de" << false;
    QTest::newRow("capital TR") << "TR" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_AppLocalizations::delegate()
{
    QFETCH(QString, locale);
    QFETCH(bool, supported);
    const AppLocalizationsDelegate delegate;
    QCOMPARE(delegate.isSupported(locale), supported);
    QCOMPARE(delegate.load(locale).locale(), locale);
    QVERIFY(!delegate.shouldReload(AppLocalizationsDelegate()));
}

// Runs after the tests above, none of which calls setCurrent, so the current language is still the
// starting English. Three rounds of switching to Turkish and back check that each switch replaces
// the text served by of() rather than keeping the first.
void tst_AppLocalizations::currentLanguage()
{
    QCOMPARE(AppLocalizations::of().locale(), QStringLiteral("en"));
    for (int round = 0; round < 3; ++round) {
        AppLocalizations::setCurrent(QStringLiteral("tr"));
        QCOMPARE(AppLocalizations::of().locale(), QStringLiteral("tr"));
        QCOMPARE(AppLocalizations::of().translate(QStringLiteral("autoLog")),
                 QString::fromUtf8("Otomatik\nKayıt"));
        AppLocalizations::setCurrent(QStringLiteral("en"));
        QCOMPARE(AppLocalizations::of().translate(QStringLiteral("autoLog")),
                 QStringLiteral("Auto\nLog"));
    }
}

void tst_AppLocalizations::shownTexts_data()
{
    // A text the engine keeps in English, and how the screens show it in Turkish; in English
    // every one is shown exactly as kept.
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("turkish");
    QTest::newRow("listening") << "TCP listening on 0.0.0.0:2575"
                               << "TCP, 0.0.0.0:2575 adresinde dinleniyor";
    QTest::newRow("listening on IPv6") << "UDP listening on :::2575"
                                       << "UDP, :::2575 adresinde dinleniyor";
    QTest::newRow("listening with TLS") << "TCP listening on 127.0.0.1:6661 with TLS"
                                        << "TCP, 127.0.0.1:6661 adresinde TLS ile dinleniyor";
    // Reasons the app words itself are translated inside the error text, the port number carried
    // into the Turkish word order; a reason from the system stays in English with only the prefix
    // translated.
    QTest::newRow("error with a reason of its own") << "TCP Error: Already listening"
                                                    << "TCP hatası: Zaten dinleniyor";
    QTest::newRow("error with the port out of range")
            << "UDP Error: Port 99999 is out of range (0 to 65535)"
            << "UDP hatası: 99999 portu aralık dışında (0 ile 65535 arası)";
    QTest::newRow("error with the system's reason") << "TCP Error: The address is protected"
                                                    << "TCP hatası: The address is protected";
    // A reason holding %1 and %2 must come out literally, not filled in from the status's own
    // arguments.
    QTest::newRow("error whose reason holds a place marker") << "TCP Error: %1 and %2"
                                                             << "TCP hatası: %1 and %2";
    QTest::newRow("missing header") << "Missing MSH segment"
                                    << "MSH segmenti eksik";
    QTest::newRow("short header") << "Incomplete MSH fields"
                                  << "MSH alanları eksik";
    QTest::newRow("parse error") << "Parse error: bad input"
                                 << "Ayrıştırma hatası: bad input";
    QTest::newRow("reader's label") << "Patient Name"
                                    << "Hasta Adı";
    // A text not in the table, a text already in Turkish, a status-like line for SCTP and the
    // empty string all come through unchanged in both languages.
    QTest::newRow("unknown text") << "Client disconnected: 1.2.3.4:5"
                                  << "Client disconnected: 1.2.3.4:5";
    QTest::newRow("stopped as kept") << "Durduruldu"
                                     << "Durduruldu";
    QTest::newRow("like a status, another protocol") << "SCTP listening on x"
                                                     << "SCTP listening on x";
    QTest::newRow("empty") << ""
                           << "";
}

// In English shown() must return every text as kept. English is also set first because a failed
// check returns before the reset at the end, which would otherwise leave Turkish for the next row.
void tst_AppLocalizations::shownTexts()
{
    QFETCH(QString, english);
    QFETCH(QString, turkish);
    AppLocalizations::setCurrent(QStringLiteral("en"));
    QCOMPARE(l10n::shown(english), english);
    AppLocalizations::setCurrent(QStringLiteral("tr"));
    QCOMPARE(l10n::shown(english), turkish);
    AppLocalizations::setCurrent(QStringLiteral("en"));
}

// No application object is made, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_AppLocalizations)
#include "tst_app_localizations.moc"
