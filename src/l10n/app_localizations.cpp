#include "l10n/app_localizations.h"

#include <QHash>

#include <utility>

namespace {

using TextTable = QHash<QString, QString>;

// Both languages hold the same keys; a key missing in one shows as the key, never as English.
const QHash<QString, TextTable> &_localizedValues()
{
    static const QHash<QString, TextTable> values = {
            {QStringLiteral("en"),
             TextTable {
                     {QStringLiteral("appTitle"), QStringLiteral("Quillon")},
                     {QStringLiteral("home"), QStringLiteral("Home")},
                     {QStringLiteral("settings"), QStringLiteral("Settings")},
                     {QStringLiteral("about"), QStringLiteral("About")},
                     {QStringLiteral("start"), QStringLiteral("Start")},
                     {QStringLiteral("stop"), QStringLiteral("Stop")},
                     {QStringLiteral("clear"), QStringLiteral("Clear")},
                     {QStringLiteral("exportTxt"), QStringLiteral("Export TXT")},
                     {QStringLiteral("exportJson"), QStringLiteral("Export JSON")},
                     {QStringLiteral("ip"), QStringLiteral("IP Address")},
                     {QStringLiteral("port"), QStringLiteral("Port")},
                     {QStringLiteral("protocol"), QStringLiteral("Protocol")},
                     {QStringLiteral("tls"), QStringLiteral("TLS")},
                     {QStringLiteral("tlsCertificate"), QStringLiteral("Certificate")},
                     {QStringLiteral("tlsKey"), QStringLiteral("Private key")},
                     {QStringLiteral("tlsClientCa"), QStringLiteral("Client CA (optional)")},
                     {QStringLiteral("choose"), QStringLiteral("Choose…")},
                     {QStringLiteral("language"), QStringLiteral("Language")},
                     {QStringLiteral("save"), QStringLiteral("Save")},
                     {QStringLiteral("timestamp"), QStringLiteral("Timestamp")},
                     {QStringLiteral("source"), QStringLiteral("Source")},
                     {QStringLiteral("data"), QStringLiteral("Data")},
                     {QStringLiteral("noPackets"), QStringLiteral("No packets received")},
                     {QStringLiteral("listening"), QStringLiteral("Listening...")},
                     {QStringLiteral("stopped"), QStringLiteral("Stopped")},
                     {QStringLiteral("savedTo"), QStringLiteral("Saved to")},
                     {QStringLiteral("autoLog"), QStringLiteral("Auto\nLog")},
                     {QStringLiteral("autoAck"), QStringLiteral("Auto\nACK")},
                     {QStringLiteral("copy"), QStringLiteral("Copy")},
                     {QStringLiteral("detail"), QStringLiteral("Detail")},
                     {QStringLiteral("copiedToClipboard"), QStringLiteral("Copied to clipboard")},
                     {QStringLiteral("aboutDescription"),
                      QStringLiteral("Developed for data testing from HL7 sending devices")},
                     {QStringLiteral("aboutText"),
                      QStringLiteral("Quillon is a professional HL7 message listener for TCP/UDP "
                                     "protocols.\n\nVersion: 1.0.0\n\nDeveloped for healthcare "
                                     "integration.")},
                     {QStringLiteral("total"), QStringLiteral("Total")},
                     {QStringLiteral("errors"), QStringLiteral("Errors")},
                     {QStringLiteral("rawData"), QStringLiteral("Raw Data")},
                     {QStringLiteral("formatted"), QStringLiteral("Formatted")},
                     {QStringLiteral("copyPath"), QStringLiteral("Copy\nPath")},
                     {QStringLiteral("openFolder"), QStringLiteral("Open\nFolder")},
                     {QStringLiteral("sendAckForIncoming"),
                      QStringLiteral("Send ACK for incoming messages")},
                     {QStringLiteral("ackMode"), QStringLiteral("ACK mode")},
                     {QStringLiteral("ackModeFixed"), QStringLiteral("Fixed")},
                     {QStringLiteral("ackModeAccept"), QStringLiteral("Accept (AA)")},
                     {QStringLiteral("ackModeValidate"), QStringLiteral("Validate (AA/AE)")},
                     {QStringLiteral("ackModeReject"), QStringLiteral("Reject (AR)")},
                     {QStringLiteral("logFile"), QStringLiteral("Log File")},
                     {QStringLiteral("loading"), QStringLiteral("Loading...")},
                     {QStringLiteral("open"), QStringLiteral("Open")},
                     {QStringLiteral("pathCopied"), QStringLiteral("Path copied to clipboard")},
                     {QStringLiteral("messageInformation"), QStringLiteral("Message Information")},
                     {QStringLiteral("observations"), QStringLiteral("Observations (OBX)")},
                     {QStringLiteral("rawMessage"), QStringLiteral("Raw Message")},
                     {QStringLiteral("seq"), QStringLiteral("Seq")},
                     {QStringLiteral("code"), QStringLiteral("Code")},
                     {QStringLiteral("name"), QStringLiteral("Name")},
                     {QStringLiteral("value"), QStringLiteral("Value")},
                     {QStringLiteral("unit"), QStringLiteral("Unit")},
                     {QStringLiteral("status"), QStringLiteral("Status")},
                     {QStringLiteral("settingsNotWritten"),
                      QStringLiteral("Settings could not be written to disk")},
                     {QStringLiteral("exportFailed"), QStringLiteral("Could not save")},
                     {QStringLiteral("packets"), QStringLiteral("Packets")},
                     {QStringLiteral("back"), QStringLiteral("Back")},
                     // The list's filter, the field names and the "Show as" choices.
                     {QStringLiteral("filter"), QStringLiteral("Filter")},
                     {QStringLiteral("errorsOnly"), QStringLiteral("Errors only")},
                     {QStringLiteral("shownOf"), QStringLiteral("%1 of %2 shown")},
                     {QStringLiteral("fields"), QStringLiteral("Fields")},
                     {QStringLiteral("showAs"), QStringLiteral("Show as")},
                     {QStringLiteral("showAsUtf8"), QStringLiteral("UTF-8")},
                     {QStringLiteral("showAsIso88599"), QStringLiteral("ISO-8859-9 (Turkish)")},
                     {QStringLiteral("showAsMsh18"), QStringLiteral("From MSH-18")},
                     {QStringLiteral("unknownCharacterSet"),
                      QStringLiteral("Unknown character set \"%1\" in MSH-18: shown as Latin-1")},
                     // A row's tooltip and the handle between the list and the pane.
                     {QStringLiteral("messageType"), QStringLiteral("Message type")},
                     {QStringLiteral("controlId"), QStringLiteral("Control ID")},
                     {QStringLiteral("resizeList"), QStringLiteral("Resize the list")},
                     {QStringLiteral("position"), QStringLiteral("Position")},
                     // "Show as": the automatic choice, and Latin-1 as one entry.
                     {QStringLiteral("showAsAutomatic"), QStringLiteral("Automatic")},
                     {QStringLiteral("showAsLatin1"),
                      QStringLiteral("ISO-8859-1 (Latin-1, as received)")},
                     {QStringLiteral("unknownCharacterSetUtf8"),
                      QStringLiteral("Unknown character set \"%1\" in MSH-18: shown as UTF-8")},
                     {QStringLiteral("selectAll"), QStringLiteral("Select All")},
                     // The sender: outcomes, the summary line and what a source could not send.
                     {QStringLiteral("sendOutcomeAnswered"), QStringLiteral("Answered")},
                     {QStringLiteral("sendOutcomeNoAnswer"), QStringLiteral("No answer")},
                     {QStringLiteral("sendOutcomeRefused"), QStringLiteral("Connection refused")},
                     {QStringLiteral("sendOutcomeConnectionFailed"),
                      QStringLiteral("Connection failed")},
                     {QStringLiteral("sendOutcomeClosed"), QStringLiteral("Closed by peer")},
                     {QStringLiteral("sendOutcomeTlsFailed"), QStringLiteral("TLS failed")},
                     {QStringLiteral("sendOutcomeNotHl7"), QStringLiteral("Answer not HL7")},
                     {QStringLiteral("sendOutcomeTooLarge"), QStringLiteral("Answer too large")},
                     {QStringLiteral("sendOutcomeStopped"), QStringLiteral("Stopped")},
                     {QStringLiteral("sendSummarySent"), QStringLiteral("%1 sent")},
                     {QStringLiteral("sendSummaryUnanswered"), QStringLiteral("%1 unanswered")},
                     {QStringLiteral("sendSummaryNotHl7"), QStringLiteral("%1 not HL7")},
                     {QStringLiteral("sendSummaryTooLarge"), QStringLiteral("%1 too large")},
                     {QStringLiteral("sendSummaryMismatch"), QStringLiteral("%1 MSA-2 differs")},
                     {QStringLiteral("sendSummaryReconnects"), QStringLiteral("%1 reconnects")},
                     {QStringLiteral("sendSummaryExtra"), QStringLiteral("%1 extra answers")},
                     {QStringLiteral("sendSummaryPercentile"), QStringLiteral("p%1 %2 ms")},
                     {QStringLiteral("sendTheText"), QStringLiteral("the text")},
                     {QStringLiteral("sendNoMessage"),
                      QStringLiteral("%1: no line begins with MSH; nothing sent from it")},
                     {QStringLiteral("sendUnreadable"), QStringLiteral("%1: cannot be read: %2")},
                     {QStringLiteral("sendNotAFile"),
                      QStringLiteral("%1: not a file or folder; nothing sent from it")},
                     {QStringLiteral("sendEmptyFolder"),
                      QStringLiteral("%1: the folder holds no files; nothing sent from it")},
                     {QStringLiteral("sendOversized"),
                      QStringLiteral("%1: %2 message(s) larger than 64 MiB left out")},
                     {QStringLiteral("sendStrayLines"),
                      QStringLiteral("%1: %2 line(s) outside any message left out")},
                     {QStringLiteral("sendNothingToSend"), QStringLiteral("Nothing to send")},
                     // Notes on a packet's bytes, and the compare view's text.
                     {QStringLiteral("noteLfBreaks"),
                      QStringLiteral("Segments end with LF instead of CR")},
                     {QStringLiteral("noteCrLfBreaks"),
                      QStringLiteral("Segments end with CRLF instead of CR")},
                     {QStringLiteral("noteByteOrderMark"), QStringLiteral("Byte-order mark (BOM)")},
                     {QStringLiteral("noteNulBytes"), QStringLiteral("NUL bytes in the text: %1")},
                     {QStringLiteral("noteControlBytes"),
                      QStringLiteral("Control bytes in the text: %1")},
                     {QStringLiteral("noteInvalidUtf8"),
                      QStringLiteral("Not valid UTF-8, though MSH-18 says UTF-8")},
                     {QStringLiteral("noteEightBitUndeclared"),
                      QStringLiteral("Bytes above 0x7F with no character set in MSH-18: %1")},
                     {QStringLiteral("noteSeveralHeaders"),
                      QStringLiteral("More than one MSH segment: %1")},
                     {QStringLiteral("noteMllpInDatagram"),
                      QStringLiteral("MLLP framing bytes in the datagram")},
                     {QStringLiteral("noteSkippedBeforeStartBlock"),
                      QStringLiteral("Bytes skipped before the start block: %1")},
                     {QStringLiteral("noteSkippedBeforeText"),
                      QStringLiteral("Bytes skipped before the message: %1")},
                     {QStringLiteral("noteFrameEndWithoutCr"),
                      QStringLiteral("Frame end 0x1C followed by 0x%1 instead of 0x0D")},
                     {QStringLiteral("compareLeft"), QStringLiteral("Left")},
                     {QStringLiteral("compareRight"), QStringLiteral("Right")},
                     {QStringLiteral("compareTypesDiffer"),
                      QStringLiteral("Different message types: %1 and %2")},
                     {QStringLiteral("compareMissing"), QStringLiteral("(none)")},
                     {QStringLiteral("settingsNotRead"),
                      QStringLiteral("Settings could not be read")},
             }},
            {QStringLiteral("tr"),
             TextTable {
                     {QStringLiteral("appTitle"), QStringLiteral("Quillon")},
                     {QStringLiteral("home"), QStringLiteral("Ana Sayfa")},
                     {QStringLiteral("settings"), QStringLiteral("Ayarlar")},
                     {QStringLiteral("about"), QStringLiteral("Hakkında")},
                     {QStringLiteral("start"), QStringLiteral("Başlat")},
                     {QStringLiteral("stop"), QStringLiteral("Durdur")},
                     {QStringLiteral("clear"), QStringLiteral("Temizle")},
                     {QStringLiteral("exportTxt"), QStringLiteral("TXT Dışa Aktar")},
                     {QStringLiteral("exportJson"), QStringLiteral("JSON Dışa Aktar")},
                     {QStringLiteral("ip"), QStringLiteral("IP Adresi")},
                     {QStringLiteral("port"), QStringLiteral("Port")},
                     {QStringLiteral("protocol"), QStringLiteral("Protokol")},
                     {QStringLiteral("tls"), QStringLiteral("TLS")},
                     {QStringLiteral("tlsCertificate"), QStringLiteral("Sertifika")},
                     {QStringLiteral("tlsKey"), QStringLiteral("Özel anahtar")},
                     {QStringLiteral("tlsClientCa"), QStringLiteral("İstemci CA (isteğe bağlı)")},
                     {QStringLiteral("choose"), QStringLiteral("Seç…")},
                     {QStringLiteral("language"), QStringLiteral("Dil")},
                     {QStringLiteral("save"), QStringLiteral("Kaydet")},
                     {QStringLiteral("timestamp"), QStringLiteral("Zaman")},
                     {QStringLiteral("source"), QStringLiteral("Kaynak")},
                     {QStringLiteral("data"), QStringLiteral("Veri")},
                     {QStringLiteral("noPackets"), QStringLiteral("Paket alınmadı")},
                     {QStringLiteral("listening"), QStringLiteral("Dinleniyor...")},
                     {QStringLiteral("stopped"), QStringLiteral("Durduruldu")},
                     {QStringLiteral("savedTo"), QStringLiteral("Kaydedildi")},
                     {QStringLiteral("autoLog"), QStringLiteral("Otomatik\nKayıt")},
                     {QStringLiteral("autoAck"), QStringLiteral("Otomatik\nACK")},
                     {QStringLiteral("copy"), QStringLiteral("Kopyala")},
                     {QStringLiteral("detail"), QStringLiteral("Detay")},
                     {QStringLiteral("copiedToClipboard"), QStringLiteral("Panoya kopyalandı")},
                     {QStringLiteral("aboutDescription"),
                      QStringLiteral("HL7 gönderen cihazlardan veri testi için geliştirilmiştir")},
                     {QStringLiteral("aboutText"),
                      QStringLiteral("Quillon, TCP/UDP protokolleri için profesyonel bir HL7 mesaj "
                                     "dinleyicisidir.\n\nVersiyon: 1.0.0\n\nSağlık entegrasyonu "
                                     "için geliştirilmiştir.")},
                     {QStringLiteral("total"), QStringLiteral("Toplam")},
                     {QStringLiteral("errors"), QStringLiteral("Hatalar")},
                     {QStringLiteral("rawData"), QStringLiteral("Ham Veri")},
                     {QStringLiteral("formatted"), QStringLiteral("Biçimlendirilmiş")},
                     {QStringLiteral("copyPath"), QStringLiteral("Yolu\nKopyala")},
                     {QStringLiteral("openFolder"), QStringLiteral("Klasörü\nAç")},
                     {QStringLiteral("sendAckForIncoming"),
                      QStringLiteral("Gelen mesajlar için ACK gönder")},
                     {QStringLiteral("ackMode"), QStringLiteral("ACK modu")},
                     {QStringLiteral("ackModeFixed"), QStringLiteral("Sabit")},
                     {QStringLiteral("ackModeAccept"), QStringLiteral("Kabul (AA)")},
                     {QStringLiteral("ackModeValidate"), QStringLiteral("Doğrula (AA/AE)")},
                     {QStringLiteral("ackModeReject"), QStringLiteral("Reddet (AR)")},
                     {QStringLiteral("logFile"), QStringLiteral("Log Dosyası")},
                     {QStringLiteral("loading"), QStringLiteral("Yükleniyor...")},
                     {QStringLiteral("open"), QStringLiteral("Aç")},
                     {QStringLiteral("pathCopied"), QStringLiteral("Yol panoya kopyalandı")},
                     {QStringLiteral("messageInformation"), QStringLiteral("Mesaj Bilgileri")},
                     {QStringLiteral("observations"), QStringLiteral("Gözlemler (OBX)")},
                     {QStringLiteral("rawMessage"), QStringLiteral("Ham Mesaj")},
                     {QStringLiteral("seq"), QStringLiteral("Sıra")},
                     {QStringLiteral("code"), QStringLiteral("Kod")},
                     {QStringLiteral("name"), QStringLiteral("Ad")},
                     {QStringLiteral("value"), QStringLiteral("Değer")},
                     {QStringLiteral("unit"), QStringLiteral("Birim")},
                     {QStringLiteral("status"), QStringLiteral("Durum")},
                     {QStringLiteral("settingsNotWritten"),
                      QStringLiteral("Ayarlar diske yazılamadı")},
                     {QStringLiteral("exportFailed"), QStringLiteral("Kaydedilemedi")},
                     {QStringLiteral("packets"), QStringLiteral("Paketler")},
                     {QStringLiteral("back"), QStringLiteral("Geri")},
                     // The list's filter, the field names and the "Show as" choices.
                     {QStringLiteral("filter"), QStringLiteral("Filtre")},
                     {QStringLiteral("errorsOnly"), QStringLiteral("Yalnızca hatalar")},
                     {QStringLiteral("shownOf"), QStringLiteral("%2 paketten %1 gösteriliyor")},
                     {QStringLiteral("fields"), QStringLiteral("Alanlar")},
                     {QStringLiteral("showAs"), QStringLiteral("Göster")},
                     {QStringLiteral("showAsUtf8"), QStringLiteral("UTF-8")},
                     {QStringLiteral("showAsIso88599"), QStringLiteral("ISO-8859-9 (Türkçe)")},
                     {QStringLiteral("showAsMsh18"), QStringLiteral("MSH-18'e göre")},
                     {QStringLiteral("unknownCharacterSet"),
                      QStringLiteral("MSH-18'deki \"%1\" karakter kümesi bilinmiyor: Latin-1 "
                                     "olarak gösteriliyor")},
                     // A row's tooltip and the handle between the list and the pane.
                     {QStringLiteral("messageType"), QStringLiteral("Mesaj türü")},
                     {QStringLiteral("controlId"), QStringLiteral("Kontrol numarası")},
                     {QStringLiteral("resizeList"), QStringLiteral("Listeyi yeniden boyutlandır")},
                     {QStringLiteral("position"), QStringLiteral("Konum")},
                     // "Show as": the automatic choice, and Latin-1 as one entry.
                     {QStringLiteral("showAsAutomatic"), QStringLiteral("Otomatik")},
                     {QStringLiteral("showAsLatin1"),
                      QStringLiteral("ISO-8859-1 (Latin-1, alındığı gibi)")},
                     {QStringLiteral("unknownCharacterSetUtf8"),
                      QStringLiteral("MSH-18'deki \"%1\" karakter kümesi bilinmiyor: UTF-8 "
                                     "olarak gösteriliyor")},
                     {QStringLiteral("selectAll"), QStringLiteral("Tümünü Seç")},
                     // The sender: outcomes, the summary line and what a source could not send.
                     {QStringLiteral("sendOutcomeAnswered"), QStringLiteral("Yanıtlandı")},
                     {QStringLiteral("sendOutcomeNoAnswer"), QStringLiteral("Yanıt yok")},
                     {QStringLiteral("sendOutcomeRefused"), QStringLiteral("Bağlantı reddedildi")},
                     {QStringLiteral("sendOutcomeConnectionFailed"),
                      QStringLiteral("Bağlantı kurulamadı")},
                     {QStringLiteral("sendOutcomeClosed"), QStringLiteral("Karşı taraf kapattı")},
                     {QStringLiteral("sendOutcomeTlsFailed"), QStringLiteral("TLS başarısız")},
                     {QStringLiteral("sendOutcomeNotHl7"), QStringLiteral("Yanıt HL7 değil")},
                     {QStringLiteral("sendOutcomeTooLarge"), QStringLiteral("Yanıt çok büyük")},
                     {QStringLiteral("sendOutcomeStopped"), QStringLiteral("Durduruldu")},
                     {QStringLiteral("sendSummarySent"), QStringLiteral("%1 gönderildi")},
                     {QStringLiteral("sendSummaryUnanswered"), QStringLiteral("%1 yanıtsız")},
                     {QStringLiteral("sendSummaryNotHl7"), QStringLiteral("%1 HL7 değil")},
                     {QStringLiteral("sendSummaryTooLarge"), QStringLiteral("%1 çok büyük")},
                     {QStringLiteral("sendSummaryMismatch"), QStringLiteral("%1 MSA-2 farklı")},
                     {QStringLiteral("sendSummaryReconnects"),
                      QStringLiteral("%1 yeniden bağlanma")},
                     {QStringLiteral("sendSummaryExtra"), QStringLiteral("%1 fazladan yanıt")},
                     {QStringLiteral("sendSummaryPercentile"), QStringLiteral("p%1 %2 ms")},
                     {QStringLiteral("sendTheText"), QStringLiteral("metin")},
                     {QStringLiteral("sendNoMessage"),
                      QStringLiteral("%1: MSH ile başlayan satır yok; buradan hiçbir şey "
                                     "gönderilmedi")},
                     {QStringLiteral("sendUnreadable"), QStringLiteral("%1: okunamıyor: %2")},
                     {QStringLiteral("sendNotAFile"),
                      QStringLiteral("%1: dosya ya da klasör değil; buradan hiçbir şey "
                                     "gönderilmedi")},
                     {QStringLiteral("sendEmptyFolder"),
                      QStringLiteral("%1: klasörde dosya yok; buradan hiçbir şey gönderilmedi")},
                     {QStringLiteral("sendOversized"),
                      QStringLiteral("%1: 64 MiB'tan büyük %2 mesaj atlandı")},
                     {QStringLiteral("sendStrayLines"),
                      QStringLiteral("%1: hiçbir mesaja ait olmayan %2 satır atlandı")},
                     {QStringLiteral("sendNothingToSend"),
                      QStringLiteral("Gönderilecek bir şey yok")},
                     // Notes on a packet's bytes, and the compare view's text.
                     {QStringLiteral("noteLfBreaks"),
                      QStringLiteral("Segmentler CR yerine LF ile bitiyor")},
                     {QStringLiteral("noteCrLfBreaks"),
                      QStringLiteral("Segmentler CR yerine CRLF ile bitiyor")},
                     {QStringLiteral("noteByteOrderMark"),
                      QStringLiteral("Bayt sırası işareti (BOM)")},
                     {QStringLiteral("noteNulBytes"), QStringLiteral("Metindeki NUL baytları: %1")},
                     {QStringLiteral("noteControlBytes"),
                      QStringLiteral("Metindeki kontrol baytları: %1")},
                     {QStringLiteral("noteInvalidUtf8"),
                      QStringLiteral("MSH-18 UTF-8 diyor, ancak baytlar geçerli UTF-8 değil")},
                     {QStringLiteral("noteEightBitUndeclared"),
                      QStringLiteral(
                              "MSH-18'de karakter kümesi yokken 0x7F üstündeki baytlar: %1")},
                     {QStringLiteral("noteSeveralHeaders"),
                      QStringLiteral("Birden fazla MSH segmenti: %1")},
                     {QStringLiteral("noteMllpInDatagram"),
                      QStringLiteral("Datagramda MLLP çerçeve baytları")},
                     {QStringLiteral("noteSkippedBeforeStartBlock"),
                      QStringLiteral("Başlangıç bloğundan önce atlanan baytlar: %1")},
                     {QStringLiteral("noteSkippedBeforeText"),
                      QStringLiteral("Mesajdan önce atlanan baytlar: %1")},
                     {QStringLiteral("noteFrameEndWithoutCr"),
                      QStringLiteral("Çerçeve sonu 0x1C'den sonra 0x0D yerine 0x%1 geliyor")},
                     {QStringLiteral("compareLeft"), QStringLiteral("Sol")},
                     {QStringLiteral("compareRight"), QStringLiteral("Sağ")},
                     {QStringLiteral("compareTypesDiffer"),
                      QStringLiteral("Farklı mesaj türleri: %1 ve %2")},
                     {QStringLiteral("compareMissing"), QStringLiteral("(yok)")},
                     {QStringLiteral("settingsNotRead"), QStringLiteral("Ayarlar okunamadı")},
             }},
    };
    return values;
}

AppLocalizations &currentLocalizations()
{
    static AppLocalizations current(QStringLiteral("en"));
    return current;
}

} // namespace

AppLocalizations::AppLocalizations(QString locale)
    : _locale(std::move(locale))
{ }

QString AppLocalizations::translate(const QString &key) const
{
    const auto &values = _localizedValues();
    const auto language = values.constFind(languageCode(_locale));
    if (language == values.constEnd())
        return key;
    return language->value(key, key);
}

const AppLocalizations &AppLocalizations::of()
{
    return currentLocalizations();
}

void AppLocalizations::setCurrent(const QString &resolvedLocale)
{
    currentLocalizations() = AppLocalizations(resolvedLocale);
}

QString AppLocalizations::languageCode(const QString &locale)
{
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end) != u'_' && locale.at(end) != u'-')
        ++end;
    return locale.first(end);
}

QString AppLocalizations::resolve(const QString &requested)
{
    const QList<QString> supported = supportedLocales();
    for (const QString &locale : supported) {
        if (locale == requested)
            return locale;
    }
    // The requested locale is the stored code and nothing else: "tr_TR" is a language code of
    // its own, not Turkish with a country.
    for (const QString &locale : supported) {
        if (languageCode(locale) == requested)
            return locale;
    }
    return supported.first();
}

QList<QString> AppLocalizations::supportedLocales()
{
    return {QStringLiteral("en"), QStringLiteral("tr")};
}

bool AppLocalizationsDelegate::isSupported(const QString &locale) const
{
    const QString code = AppLocalizations::languageCode(locale);
    return code == u"en" || code == u"tr";
}

AppLocalizations AppLocalizationsDelegate::load(const QString &locale) const
{
    return AppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate &previous) const
{
    Q_UNUSED(previous);
    return false;
}

QString l10n::text(QAnyStringView key)
{
    return AppLocalizations::of().translate(key.toString());
}
