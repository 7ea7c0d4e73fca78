/*
 * Holds the English and Turkish texts of the user interface in one static table and looks them up
 * by key for a current locale, kept in a function-local static. setCurrent replaces that locale
 * and of() returns it. translate reduces the locale to its language code before the lookup, and
 * l10n::text wraps both steps for callers. resolve maps a stored choice onto one of
 * supportedLocales, and the delegate answers the support, load and reload questions. l10n::shown
 * takes the fixed English texts the engine produces, whole or with a protocol, address, reason or
 * port in them, and returns them in the current language.
 */
#include "l10n/app_localizations.h"

#include <QHash>

#include <optional>

#include <utility>

namespace {

using TextTable = QHash<QString, QString>;

// Both languages hold the same keys; a key missing in one shows as the key, never as English.
const QHash<QString, TextTable> &_localizedValues()
{
    // Built once, on the first call, and only read after that. The outer keys are language codes
    // and must equal what languageCode returns for supportedLocales; otherwise translate finds no
    // table and shows keys. Callers fill %1 to %3 with QString::arg, which goes by number and not
    // by place, so a language may reorder them: Turkish "shownOf" puts %2 first and still receives
    // the shown count in %1. A "\n" in a value moves the rest of the label onto a second line.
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
                     // Settings checked at Save, unsaved edits, Clear's undo, the list's place,
                     // the events, and texts the engine writes in English, as shown.
                     {QStringLiteral("settingsSaved"), QStringLiteral("Settings saved")},
                     {QStringLiteral("ipInvalid"),
                      QStringLiteral("Enter an IP address (such as 0.0.0.0) or a host name")},
                     {QStringLiteral("portInvalid"),
                      QStringLiteral("Enter a port from 1 to 65535")},
                     {QStringLiteral("settingsNotSaved"),
                      QStringLiteral("Not saved: correct the marked fields")},
                     {QStringLiteral("unsavedTitle"), QStringLiteral("Unsaved settings")},
                     {QStringLiteral("unsavedText"),
                      QStringLiteral("The settings have changes that are not saved.")},
                     {QStringLiteral("leaveWithoutSaving"), QStringLiteral("Leave without saving")},
                     {QStringLiteral("stay"), QStringLiteral("Stay")},
                     {QStringLiteral("undo"), QStringLiteral("Undo")},
                     {QStringLiteral("listCleared"), QStringLiteral("List cleared")},
                     {QStringLiteral("newPackets"), QStringLiteral("%1 new")},
                     {QStringLiteral("newPacketsName"),
                      QStringLiteral("%1 new packets: show the newest")},
                     {QStringLiteral("droppedFromList"),
                      QStringLiteral(
                              "No longer in the list, which keeps the newest 1,000 packets")},
                     {QStringLiteral("events"), QStringLiteral("Events")},
                     {QStringLiteral("statusListening"), QStringLiteral("%1 listening on %2")},
                     {QStringLiteral("statusListeningTls"),
                      QStringLiteral("%1 listening on %2 with TLS")},
                     {QStringLiteral("statusError"), QStringLiteral("%1 Error: %2")},
                     {QStringLiteral("errorAlreadyListening"), QStringLiteral("Already listening")},
                     {QStringLiteral("errorPortRange"),
                      QStringLiteral("Port %1 is out of range (0 to 65535)")},
                     {QStringLiteral("errorMissingMsh"), QStringLiteral("Missing MSH segment")},
                     {QStringLiteral("errorIncompleteMsh"),
                      QStringLiteral("Incomplete MSH fields")},
                     {QStringLiteral("errorParse"), QStringLiteral("Parse error: %1")},
                     {QStringLiteral("paneHeader"), QStringLiteral("%1 from %2 at %3")},
                     {QStringLiteral("paneHeaderTls"), QStringLiteral("%1 from %2 with TLS at %3")},
                     {QStringLiteral("infoSendingApplication"),
                      QStringLiteral("Sending Application")},
                     {QStringLiteral("infoSendingFacility"), QStringLiteral("Sending Facility")},
                     {QStringLiteral("infoReceivingApplication"),
                      QStringLiteral("Receiving Application")},
                     {QStringLiteral("infoReceivingFacility"),
                      QStringLiteral("Receiving Facility")},
                     {QStringLiteral("infoMessageDateTime"), QStringLiteral("Message DateTime")},
                     {QStringLiteral("infoPatientId"), QStringLiteral("Patient ID")},
                     {QStringLiteral("infoPatientName"), QStringLiteral("Patient Name")},
                     {QStringLiteral("infoBirthDate"), QStringLiteral("Birth Date")},
                     {QStringLiteral("infoGender"), QStringLiteral("Gender")},
                     {QStringLiteral("version"), QStringLiteral("Version %1")},
                     {QStringLiteral("udpNeverAnswered"),
                      QStringLiteral("UDP messages are never answered")},
                     {QStringLiteral("ackModeFixedNote"),
                      QStringLiteral("The same short acknowledgement for every message")},
                     {QStringLiteral("ackModeAcceptNote"),
                      QStringLiteral("AA that mirrors each message and its control ID")},
                     {QStringLiteral("ackModeValidateNote"),
                      QStringLiteral(
                              "AA for a valid message, AE with the reason for an invalid one")},
                     {QStringLiteral("ackModeRejectNote"),
                      QStringLiteral("AR for every message, to test how a sender takes a refusal")},
                     {QStringLiteral("startTip"), QStringLiteral("Start listening (%1)")},
                     {QStringLiteral("stopTip"), QStringLiteral("Stop listening (%1)")},
                     {QStringLiteral("detailTip"),
                      QStringLiteral("Open the message detail page (%1)")},
                     {QStringLiteral("saveTip"), QStringLiteral("Save the settings (%1)")},
                     {QStringLiteral("selectAll"), QStringLiteral("Select all")},
                     {QStringLiteral("selectedCount"), QStringLiteral("%1 selected")},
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
                     // The Send page.
                     {QStringLiteral("send"), QStringLiteral("Send")},
                     {QStringLiteral("sendNow"), QStringLiteral("Send now")},
                     {QStringLiteral("messageToSend"), QStringLiteral("Message to send")},
                     {QStringLiteral("sendHostLabel"), QStringLiteral("Host")},
                     {QStringLiteral("sendFraming"), QStringLiteral("Framing")},
                     {QStringLiteral("sendFramingMllp"), QStringLiteral("MLLP")},
                     {QStringLiteral("sendFramingUnframed"), QStringLiteral("Unframed")},
                     {QStringLiteral("sendTimeout"), QStringLiteral("Timeout (s)")},
                     {QStringLiteral("sendServerCa"), QStringLiteral("Server CA")},
                     {QStringLiteral("sendClientCertificate"),
                      QStringLiteral("Client certificate")},
                     {QStringLiteral("sendClientKey"), QStringLiteral("Client key")},
                     {QStringLiteral("sendSystemCas"),
                      QStringLiteral("Empty: the system's trusted CAs")},
                     {QStringLiteral("sendNoClientCertificate"), QStringLiteral("Empty: none")},
                     {QStringLiteral("sendOpenFiles"), QStringLiteral("Open files…")},
                     {QStringLiteral("sendOpenFolder"), QStringLiteral("Open folder…")},
                     {QStringLiteral("sendUseEditor"), QStringLiteral("Back to the editor")},
                     {QStringLiteral("sendEditorHint"),
                      QStringLiteral("Type or paste HL7 messages: each line that begins with MSH "
                                     "starts one")},
                     {QStringLiteral("sendFreshHeader"), QStringLiteral("Fresh MSH-10 and MSH-7")},
                     {QStringLiteral("sendExactBytes"),
                      QStringLiteral("Send the bytes exactly as given")},
                     {QStringLiteral("sendRepeat"), QStringLiteral("Repeat")},
                     {QStringLiteral("sendInterval"), QStringLiteral("Interval (ms)")},
                     {QStringLiteral("sendReplay"), QStringLiteral("Replay")},
                     {QStringLiteral("sendReplayOff"), QStringLiteral("Off: the interval")},
                     {QStringLiteral("sendReplayRealTime"), QStringLiteral("×1, as received")},
                     {QStringLiteral("sendReplayTenTimes"), QStringLiteral("×10")},
                     {QStringLiteral("sendReplayFastest"),
                      QStringLiteral("As fast as answers come")},
                     {QStringLiteral("sendResultsName"), QStringLiteral("Results")},
                     {QStringLiteral("sendResizeMessages"),
                      QStringLiteral("Resize the message area")},
                     {QStringLiteral("sendResizeResults"),
                      QStringLiteral("Resize the results table")},
                     {QStringLiteral("sendResizeTexts"),
                      QStringLiteral("Resize the sent text and the answer")},
                     {QStringLiteral("sendSourcePasted"),
                      QStringLiteral("Pasted text of %1, sent as pasted; its beginning is shown")},
                     {QStringLiteral("sendSourceFiles"),
                      QStringLiteral("%1 file(s) or folder(s), read as they are sent")},
                     {QStringLiteral("sendSourcePackets"),
                      QStringLiteral("%1 packet(s) from the list, sent with their exact bytes")},
                     {QStringLiteral("sendCounting"), QStringLiteral("Counting the messages…")},
                     {QStringLiteral("sendCountNone"),
                      QStringLiteral("No line begins with MSH: nothing will be sent")},
                     {QStringLiteral("sendCount"), QStringLiteral("%1 message(s) will be sent")},
                     {QStringLiteral("sendCountRepeated"),
                      QStringLiteral("%1 message(s) × %2 = %3 will be sent")},
                     {QStringLiteral("sendNoHost"), QStringLiteral("Enter the host to send to")},
                     {QStringLiteral("sendStatusRunning"), QStringLiteral("Sending to %1…")},
                     {QStringLiteral("sendStatusDone"), QStringLiteral("Done")},
                     {QStringLiteral("sendStatusEnded"), QStringLiteral("The run ended: %1")},
                     {QStringLiteral("sendStatusTlsSetup"), QStringLiteral("TLS files: %1")},
                     {QStringLiteral("sendTlsUnread"),
                      QStringLiteral("The stored TLS choice could not be read: TLS is on")},
                     {QStringLiteral("sendMoreProblems"), QStringLiteral("… and %1 more")},
                     {QStringLiteral("sendProgressOf"), QStringLiteral("%1 of %2")},
                     {QStringLiteral("sendProgressName"), QStringLiteral("Progress")},
                     {QStringLiteral("sendSummaryNoCode"), QStringLiteral("%1 without code")},
                     {QStringLiteral("sendSummaryOtherCodes"), QStringLiteral("%1 other codes")},
                     {QStringLiteral("sendSentText"), QStringLiteral("Sent")},
                     {QStringLiteral("sendAnswerText"), QStringLiteral("Answer")},
                     {QStringLiteral("sendShownPart"), QStringLiteral("first %1 of %2 shown")},
                     {QStringLiteral("sendSentUnavailable"),
                      QStringLiteral("The sent text can no longer be read")},
                     {QStringLiteral("sendAnswerNotKept"),
                      QStringLiteral("The answer (%1) was not kept")},
                     {QStringLiteral("exportCsv"), QStringLiteral("Export CSV")},
                     {QStringLiteral("sendColumnNumber"), QStringLiteral("#")},
                     {QStringLiteral("sendColumnNumberName"), QStringLiteral("Number")},
                     {QStringLiteral("sendColumnCode"), QStringLiteral("Code")},
                     {QStringLiteral("sendColumnMismatch"), QStringLiteral("MSA-2")},
                     {QStringLiteral("sendColumnLatency"), QStringLiteral("Latency (ms)")},
                     {QStringLiteral("sendColumnOutcome"), QStringLiteral("Outcome")},
                     {QStringLiteral("sendMismatch"), QStringLiteral("MSA-2 differs")},
                     {QStringLiteral("sendSelected"), QStringLiteral("Send…")},
                     {QStringLiteral("sendReplaySelected"), QStringLiteral("Replay")},
                     {QStringLiteral("sendInFlight"), QStringLiteral("In flight")},
                     // Answer faults, for testing how a sender copes.
                     {QStringLiteral("faultsOn"), QStringLiteral("answer faults on")},
                     {QStringLiteral("answerFaults"),
                      QStringLiteral("Answer faults (for testing)")},
                     {QStringLiteral("answerFaultsHint"),
                      QStringLiteral("Try how a sender copes with late, missing or broken "
                                     "answers. Leave off in normal use.")},
                     {QStringLiteral("faultDelay"), QStringLiteral("Delay every answer by")},
                     {QStringLiteral("fault"), QStringLiteral("Fault")},
                     {QStringLiteral("faultEvery"), QStringLiteral("Apply to every Nth message")},
                     {QStringLiteral("faultNone"), QStringLiteral("None")},
                     {QStringLiteral("faultNoAnswer"), QStringLiteral("No answer")},
                     {QStringLiteral("faultClose"), QStringLiteral("Close the connection")},
                     {QStringLiteral("faultWrongControlId"),
                      QStringLiteral("Wrong control ID in MSA-2")},
                     {QStringLiteral("faultSplit"),
                      QStringLiteral("Answer in two writes, 200 ms apart")},
                     {QStringLiteral("faultUnframed"),
                      QStringLiteral("Answer without MLLP framing")},
                     {QStringLiteral("answerFaultApplied"), QStringLiteral("Answer fault: %1")},
                     {QStringLiteral("answerDelayed"), QStringLiteral("Answer delayed by %1 ms")},
                     {QStringLiteral("byteNoteAt"), QStringLiteral("Byte %1: %2")},
                     {QStringLiteral("byteNotesCount"), QStringLiteral("Byte notes: %1")},
                     {QStringLiteral("byteNotes"), QStringLiteral("Byte notes")},
                     {QStringLiteral("withNotes"), QStringLiteral("With notes")},
                     {QStringLiteral("maskPatientData"), QStringLiteral("Mask patient data")},
                     {QStringLiteral("compare"), QStringLiteral("Compare")},
                     {QStringLiteral("compareTitle"), QStringLiteral("Compare messages")},
                     {QStringLiteral("showAll"), QStringLiteral("Show all")},
                     {QStringLiteral("ignoredFields"), QStringLiteral("Ignored fields")},
                     {QStringLiteral("copyDifferences"), QStringLiteral("Copy differences")},
                     {QStringLiteral("compareDifferences"), QStringLiteral("Differences: %1")},
                     {QStringLiteral("bytes"), QStringLiteral("Bytes")},
                     {QStringLiteral("offset"), QStringLiteral("Offset")},
                     {QStringLiteral("hex"), QStringLiteral("Hex")},
                     {QStringLiteral("printable"), QStringLiteral("Text")},
                     {QStringLiteral("noteMarked"), QStringLiteral("Noted byte")},
                     {QStringLiteral("close"), QStringLiteral("Close")},
                     {QStringLiteral("historyStopped"), QStringLiteral("History stopped")},
                     {QStringLiteral("history"), QStringLiteral("History")},
                     {QStringLiteral("historyRecord"),
                      QStringLiteral("Keep every packet in the history")},
                     {QStringLiteral("historyDays"), QStringLiteral("Keep for (days)")},
                     {QStringLiteral("historyMaxMb"), QStringLiteral("Largest size (MB)")},
                     {QStringLiteral("historyFile"), QStringLiteral("History file")},
                     {QStringLiteral("historySize"), QStringLiteral("Size: %1")},
                     {QStringLiteral("historyNoFile"), QStringLiteral("No history file yet")},
                     {QStringLiteral("historyCopyPath"), QStringLiteral("Copy Path")},
                     {QStringLiteral("deleteHistory"), QStringLiteral("Delete history")},
                     {QStringLiteral("deleteHistoryAsk"),
                      QStringLiteral(
                              "Delete every packet kept in the history? This cannot be undone.")},
                     {QStringLiteral("historyDeleted"), QStringLiteral("History deleted")},
                     {QStringLiteral("historyAppliesAtStart"),
                      QStringLiteral("Changes apply at the next Start.")},
                     {QStringLiteral("historySearch"), QStringLiteral("Search history")},
                     {QStringLiteral("historyFound"), QStringLiteral("%1 found")},
                     {QStringLiteral("historyCounting"), QStringLiteral("Counting…")},
                     {QStringLiteral("historyFrom"), QStringLiteral("From")},
                     {QStringLiteral("historyTo"), QStringLiteral("To")},
                     {QStringLiteral("historyAny"), QStringLiteral("Any")},
                     {QStringLiteral("historySourceFilter"), QStringLiteral("Source address")},
                     {QStringLiteral("historyMessageType"), QStringLiteral("Message type (MSH-9)")},
                     {QStringLiteral("historyControlId"), QStringLiteral("Control ID (MSH-10)")},
                     {QStringLiteral("historyPatient"), QStringLiteral("Patient (PID-3 or PID-5)")},
                     {QStringLiteral("historyValidity"), QStringLiteral("Validity")},
                     {QStringLiteral("historyValid"), QStringLiteral("Valid")},
                     {QStringLiteral("historyInvalid"), QStringLiteral("Invalid")},
                     {QStringLiteral("historySearchButton"), QStringLiteral("Search")},
                     {QStringLiteral("historyResults"), QStringLiteral("History results")},
                     {QStringLiteral("historyPatientColumn"), QStringLiteral("Patient")},
                     {QStringLiteral("historyOpenFile"), QStringLiteral("Open file…")},
                     {QStringLiteral("historyImported"),
                      QStringLiteral("%1 read, %2 added, %3 already kept")},
                     {QStringLiteral("historyImportStopped"), QStringLiteral("Import stopped")},
                     {QStringLiteral("historyOff"),
                      QStringLiteral(
                              "The history is off: switch it on in Settings to keep new packets.")},
                     {QStringLiteral("historyNothingSelected"),
                      QStringLiteral("Nothing to export")},
                     {QStringLiteral("historySearchFailed"), QStringLiteral("Search failed")},
                     {QStringLiteral("historyNotDeleted"),
                      QStringLiteral("History could not be deleted")},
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
                     // Settings checked at Save, unsaved edits, Clear's undo, the list's place,
                     // the events, and texts the engine writes in English, as shown.
                     {QStringLiteral("settingsSaved"), QStringLiteral("Ayarlar kaydedildi")},
                     {QStringLiteral("ipInvalid"),
                      QStringLiteral("Bir IP adresi (ör. 0.0.0.0) ya da ana bilgisayar adı girin")},
                     {QStringLiteral("portInvalid"),
                      QStringLiteral("1 ile 65535 arasında bir port girin")},
                     {QStringLiteral("settingsNotSaved"),
                      QStringLiteral("Kaydedilmedi: işaretli alanları düzeltin")},
                     {QStringLiteral("unsavedTitle"), QStringLiteral("Kaydedilmemiş ayarlar")},
                     {QStringLiteral("unsavedText"),
                      QStringLiteral("Ayarlarda kaydedilmemiş değişiklikler var.")},
                     {QStringLiteral("leaveWithoutSaving"), QStringLiteral("Kaydetmeden ayrıl")},
                     {QStringLiteral("stay"), QStringLiteral("Sayfada kal")},
                     {QStringLiteral("undo"), QStringLiteral("Geri al")},
                     {QStringLiteral("listCleared"), QStringLiteral("Liste temizlendi")},
                     {QStringLiteral("newPackets"), QStringLiteral("%1 yeni")},
                     {QStringLiteral("newPacketsName"),
                      QStringLiteral("%1 yeni paket: en yenileri göster")},
                     {QStringLiteral("droppedFromList"),
                      QStringLiteral("Artık listede değil; liste en yeni 1.000 paketi tutar")},
                     {QStringLiteral("events"), QStringLiteral("Olaylar")},
                     {QStringLiteral("statusListening"),
                      QStringLiteral("%1, %2 adresinde dinleniyor")},
                     {QStringLiteral("statusListeningTls"),
                      QStringLiteral("%1, %2 adresinde TLS ile dinleniyor")},
                     {QStringLiteral("statusError"), QStringLiteral("%1 hatası: %2")},
                     {QStringLiteral("errorAlreadyListening"), QStringLiteral("Zaten dinleniyor")},
                     {QStringLiteral("errorPortRange"),
                      QStringLiteral("%1 portu aralık dışında (0 ile 65535 arası)")},
                     {QStringLiteral("errorMissingMsh"), QStringLiteral("MSH segmenti eksik")},
                     {QStringLiteral("errorIncompleteMsh"), QStringLiteral("MSH alanları eksik")},
                     {QStringLiteral("errorParse"), QStringLiteral("Ayrıştırma hatası: %1")},
                     {QStringLiteral("paneHeader"),
                      QStringLiteral("%2 adresinden %1 ile alındı: %3")},
                     {QStringLiteral("paneHeaderTls"),
                      QStringLiteral("%2 adresinden %1 (TLS) ile alındı: %3")},
                     {QStringLiteral("infoSendingApplication"),
                      QStringLiteral("Gönderen Uygulama")},
                     {QStringLiteral("infoSendingFacility"), QStringLiteral("Gönderen Kurum")},
                     {QStringLiteral("infoReceivingApplication"), QStringLiteral("Alıcı Uygulama")},
                     {QStringLiteral("infoReceivingFacility"), QStringLiteral("Alıcı Kurum")},
                     {QStringLiteral("infoMessageDateTime"), QStringLiteral("Mesaj Tarihi")},
                     {QStringLiteral("infoPatientId"), QStringLiteral("Hasta Kimliği")},
                     {QStringLiteral("infoPatientName"), QStringLiteral("Hasta Adı")},
                     {QStringLiteral("infoBirthDate"), QStringLiteral("Doğum Tarihi")},
                     {QStringLiteral("infoGender"), QStringLiteral("Cinsiyet")},
                     {QStringLiteral("version"), QStringLiteral("Sürüm %1")},
                     {QStringLiteral("udpNeverAnswered"),
                      QStringLiteral("UDP mesajları hiçbir zaman yanıtlanmaz")},
                     {QStringLiteral("ackModeFixedNote"),
                      QStringLiteral("Her mesaja aynı kısa onay")},
                     {QStringLiteral("ackModeAcceptNote"),
                      QStringLiteral("Her mesajı ve kontrol numarasını yansıtan AA")},
                     {QStringLiteral("ackModeValidateNote"),
                      QStringLiteral("Geçerli mesaja AA, geçersiz olana nedeniyle birlikte AE")},
                     {QStringLiteral("ackModeRejectNote"),
                      QStringLiteral(
                              "Her mesaja AR: göndericinin reddi nasıl karşıladığını sınamak "
                              "için")},
                     {QStringLiteral("startTip"), QStringLiteral("Dinlemeyi başlat (%1)")},
                     {QStringLiteral("stopTip"), QStringLiteral("Dinlemeyi durdur (%1)")},
                     {QStringLiteral("detailTip"),
                      QStringLiteral("Mesaj ayrıntı sayfasını aç (%1)")},
                     {QStringLiteral("saveTip"), QStringLiteral("Ayarları kaydet (%1)")},
                     {QStringLiteral("selectAll"), QStringLiteral("Tümünü seç")},
                     {QStringLiteral("selectedCount"), QStringLiteral("%1 seçili")},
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
                     // The Send page.
                     {QStringLiteral("send"), QStringLiteral("Gönder")},
                     {QStringLiteral("sendNow"), QStringLiteral("Şimdi gönder")},
                     {QStringLiteral("messageToSend"), QStringLiteral("Gönderilecek mesaj")},
                     {QStringLiteral("sendHostLabel"), QStringLiteral("Sunucu")},
                     {QStringLiteral("sendFraming"), QStringLiteral("Çerçeveleme")},
                     {QStringLiteral("sendFramingMllp"), QStringLiteral("MLLP")},
                     {QStringLiteral("sendFramingUnframed"), QStringLiteral("Çerçevesiz")},
                     {QStringLiteral("sendTimeout"), QStringLiteral("Zaman aşımı (sn)")},
                     {QStringLiteral("sendServerCa"), QStringLiteral("Sunucu CA")},
                     {QStringLiteral("sendClientCertificate"),
                      QStringLiteral("İstemci sertifikası")},
                     {QStringLiteral("sendClientKey"), QStringLiteral("İstemci anahtarı")},
                     {QStringLiteral("sendSystemCas"),
                      QStringLiteral("Boş: sistemin güvendiği CA'lar")},
                     {QStringLiteral("sendNoClientCertificate"), QStringLiteral("Boş: yok")},
                     {QStringLiteral("sendOpenFiles"), QStringLiteral("Dosyaları aç…")},
                     {QStringLiteral("sendOpenFolder"), QStringLiteral("Klasör aç…")},
                     {QStringLiteral("sendUseEditor"), QStringLiteral("Düzenleyiciye dön")},
                     {QStringLiteral("sendEditorHint"),
                      QStringLiteral("HL7 mesajlarını yazın ya da yapıştırın: MSH ile başlayan her "
                                     "satır yeni bir mesaj başlatır")},
                     {QStringLiteral("sendFreshHeader"), QStringLiteral("Yeni MSH-10 ve MSH-7")},
                     {QStringLiteral("sendExactBytes"),
                      QStringLiteral("Baytları verildiği gibi gönder")},
                     {QStringLiteral("sendRepeat"), QStringLiteral("Tekrar")},
                     {QStringLiteral("sendInterval"), QStringLiteral("Aralık (ms)")},
                     {QStringLiteral("sendReplay"), QStringLiteral("Yeniden oynatma")},
                     {QStringLiteral("sendReplayOff"), QStringLiteral("Kapalı: aralık")},
                     {QStringLiteral("sendReplayRealTime"), QStringLiteral("×1, alındığı gibi")},
                     {QStringLiteral("sendReplayTenTimes"), QStringLiteral("×10")},
                     {QStringLiteral("sendReplayFastest"), QStringLiteral("Yanıtlar geldikçe")},
                     {QStringLiteral("sendResultsName"), QStringLiteral("Sonuçlar")},
                     {QStringLiteral("sendResizeMessages"),
                      QStringLiteral("Mesaj alanını yeniden boyutlandır")},
                     {QStringLiteral("sendResizeResults"),
                      QStringLiteral("Sonuç tablosunu yeniden boyutlandır")},
                     {QStringLiteral("sendResizeTexts"),
                      QStringLiteral("Gönderilen metni ve yanıtı yeniden boyutlandır")},
                     {QStringLiteral("sendSourcePasted"),
                      QStringLiteral("Yapıştırılan %1 metin, yapıştırıldığı gibi gönderilir; "
                                     "başlangıcı gösteriliyor")},
                     {QStringLiteral("sendSourceFiles"),
                      QStringLiteral("%1 dosya ya da klasör, gönderilirken okunur")},
                     {QStringLiteral("sendSourcePackets"),
                      QStringLiteral("Listeden %1 paket, baytları aynen gönderilir")},
                     {QStringLiteral("sendCounting"), QStringLiteral("Mesajlar sayılıyor…")},
                     {QStringLiteral("sendCountNone"),
                      QStringLiteral("MSH ile başlayan satır yok: hiçbir şey gönderilmeyecek")},
                     {QStringLiteral("sendCount"), QStringLiteral("%1 mesaj gönderilecek")},
                     {QStringLiteral("sendCountRepeated"),
                      QStringLiteral("%1 mesaj × %2 = %3 mesaj gönderilecek")},
                     {QStringLiteral("sendNoHost"), QStringLiteral("Gönderilecek sunucuyu girin")},
                     {QStringLiteral("sendStatusRunning"),
                      QStringLiteral("%1 adresine gönderiliyor…")},
                     {QStringLiteral("sendStatusDone"), QStringLiteral("Tamamlandı")},
                     {QStringLiteral("sendStatusEnded"), QStringLiteral("Gönderim sona erdi: %1")},
                     {QStringLiteral("sendStatusTlsSetup"), QStringLiteral("TLS dosyaları: %1")},
                     {QStringLiteral("sendTlsUnread"),
                      QStringLiteral("Kayıtlı TLS seçimi okunamadı: TLS açık")},
                     {QStringLiteral("sendMoreProblems"), QStringLiteral("… ve %1 tane daha")},
                     {QStringLiteral("sendProgressOf"), QStringLiteral("%1 / %2")},
                     {QStringLiteral("sendProgressName"), QStringLiteral("İlerleme")},
                     {QStringLiteral("sendSummaryNoCode"), QStringLiteral("%1 kodsuz")},
                     {QStringLiteral("sendSummaryOtherCodes"), QStringLiteral("%1 başka kod")},
                     {QStringLiteral("sendSentText"), QStringLiteral("Gönderilen")},
                     {QStringLiteral("sendAnswerText"), QStringLiteral("Yanıt")},
                     {QStringLiteral("sendShownPart"),
                      QStringLiteral("%2 içinden ilk %1 gösteriliyor")},
                     {QStringLiteral("sendSentUnavailable"),
                      QStringLiteral("Gönderilen metin artık okunamıyor")},
                     {QStringLiteral("sendAnswerNotKept"), QStringLiteral("Yanıt (%1) saklanmadı")},
                     {QStringLiteral("exportCsv"), QStringLiteral("CSV Dışa Aktar")},
                     {QStringLiteral("sendColumnNumber"), QStringLiteral("#")},
                     {QStringLiteral("sendColumnNumberName"), QStringLiteral("Sıra")},
                     {QStringLiteral("sendColumnCode"), QStringLiteral("Kod")},
                     {QStringLiteral("sendColumnMismatch"), QStringLiteral("MSA-2")},
                     {QStringLiteral("sendColumnLatency"), QStringLiteral("Gecikme (ms)")},
                     {QStringLiteral("sendColumnOutcome"), QStringLiteral("Sonuç")},
                     {QStringLiteral("sendMismatch"), QStringLiteral("MSA-2 farklı")},
                     {QStringLiteral("sendSelected"), QStringLiteral("Gönder…")},
                     {QStringLiteral("sendReplaySelected"), QStringLiteral("Yeniden oynat")},
                     {QStringLiteral("sendInFlight"), QStringLiteral("Eşzamanlı mesaj")},
                     // Answer faults, for testing how a sender copes.
                     {QStringLiteral("faultsOn"), QStringLiteral("yanıt hataları açık")},
                     {QStringLiteral("answerFaults"), QStringLiteral("Yanıt hataları (test için)")},
                     {QStringLiteral("answerFaultsHint"),
                      QStringLiteral("Göndericinin geciken, gelmeyen ya da bozuk yanıtlarla nasıl "
                                     "başa çıktığını deneyin. Normal kullanımda kapalı bırakın.")},
                     {QStringLiteral("faultDelay"), QStringLiteral("Her yanıtı şu kadar geciktir")},
                     {QStringLiteral("fault"), QStringLiteral("Hata")},
                     {QStringLiteral("faultEvery"), QStringLiteral("Her N. mesaja uygula")},
                     {QStringLiteral("faultNone"), QStringLiteral("Yok")},
                     {QStringLiteral("faultNoAnswer"), QStringLiteral("Yanıt verme")},
                     {QStringLiteral("faultClose"), QStringLiteral("Bağlantıyı kapat")},
                     {QStringLiteral("faultWrongControlId"),
                      QStringLiteral("MSA-2'de yanlış kontrol kimliği")},
                     {QStringLiteral("faultSplit"),
                      QStringLiteral("Yanıtı 200 ms arayla iki parçada gönder")},
                     {QStringLiteral("faultUnframed"),
                      QStringLiteral("Yanıtı MLLP çerçevesi olmadan gönder")},
                     {QStringLiteral("answerFaultApplied"), QStringLiteral("Yanıt hatası: %1")},
                     {QStringLiteral("answerDelayed"), QStringLiteral("Yanıt %1 ms geciktirildi")},
                     {QStringLiteral("byteNoteAt"), QStringLiteral("Bayt %1: %2")},
                     {QStringLiteral("byteNotesCount"), QStringLiteral("Bayt notları: %1")},
                     {QStringLiteral("byteNotes"), QStringLiteral("Bayt notları")},
                     {QStringLiteral("withNotes"), QStringLiteral("Notlu olanlar")},
                     {QStringLiteral("maskPatientData"),
                      QStringLiteral("Hasta verilerini maskele")},
                     {QStringLiteral("compare"), QStringLiteral("Karşılaştır")},
                     {QStringLiteral("compareTitle"), QStringLiteral("Mesajları karşılaştır")},
                     {QStringLiteral("showAll"), QStringLiteral("Tümünü göster")},
                     {QStringLiteral("ignoredFields"), QStringLiteral("Yok sayılan alanlar")},
                     {QStringLiteral("copyDifferences"), QStringLiteral("Farkları kopyala")},
                     {QStringLiteral("compareDifferences"), QStringLiteral("Farklar: %1")},
                     {QStringLiteral("bytes"), QStringLiteral("Baytlar")},
                     {QStringLiteral("offset"), QStringLiteral("Konum")},
                     {QStringLiteral("hex"), QStringLiteral("Onaltılık")},
                     {QStringLiteral("printable"), QStringLiteral("Metin")},
                     {QStringLiteral("noteMarked"), QStringLiteral("Notlu bayt")},
                     {QStringLiteral("close"), QStringLiteral("Kapat")},
                     {QStringLiteral("historyStopped"), QStringLiteral("Geçmiş durdu")},
                     {QStringLiteral("history"), QStringLiteral("Geçmiş")},
                     {QStringLiteral("historyRecord"), QStringLiteral("Her paketi geçmişte sakla")},
                     {QStringLiteral("historyDays"), QStringLiteral("Saklama süresi (gün)")},
                     {QStringLiteral("historyMaxMb"), QStringLiteral("En büyük boyut (MB)")},
                     {QStringLiteral("historyFile"), QStringLiteral("Geçmiş dosyası")},
                     {QStringLiteral("historySize"), QStringLiteral("Boyut: %1")},
                     {QStringLiteral("historyNoFile"), QStringLiteral("Henüz geçmiş dosyası yok")},
                     {QStringLiteral("historyCopyPath"), QStringLiteral("Yolu Kopyala")},
                     {QStringLiteral("deleteHistory"), QStringLiteral("Geçmişi sil")},
                     {QStringLiteral("deleteHistoryAsk"),
                      QStringLiteral("Geçmişte tutulan tüm paketler silinsin mi? Bu işlem geri "
                                     "alınamaz.")},
                     {QStringLiteral("historyDeleted"), QStringLiteral("Geçmiş silindi")},
                     {QStringLiteral("historyAppliesAtStart"),
                      QStringLiteral("Değişiklikler bir sonraki Başlat ile geçerli olur.")},
                     {QStringLiteral("historySearch"), QStringLiteral("Geçmişte ara")},
                     {QStringLiteral("historyFound"), QStringLiteral("%1 bulundu")},
                     {QStringLiteral("historyCounting"), QStringLiteral("Sayılıyor…")},
                     {QStringLiteral("historyFrom"), QStringLiteral("Başlangıç")},
                     {QStringLiteral("historyTo"), QStringLiteral("Bitiş")},
                     {QStringLiteral("historyAny"), QStringLiteral("Tümü")},
                     {QStringLiteral("historySourceFilter"), QStringLiteral("Kaynak adresi")},
                     {QStringLiteral("historyMessageType"), QStringLiteral("Mesaj türü (MSH-9)")},
                     {QStringLiteral("historyControlId"),
                      QStringLiteral("Kontrol kimliği (MSH-10)")},
                     {QStringLiteral("historyPatient"), QStringLiteral("Hasta (PID-3 veya PID-5)")},
                     {QStringLiteral("historyValidity"), QStringLiteral("Geçerlilik")},
                     {QStringLiteral("historyValid"), QStringLiteral("Geçerli")},
                     {QStringLiteral("historyInvalid"), QStringLiteral("Geçersiz")},
                     {QStringLiteral("historySearchButton"), QStringLiteral("Ara")},
                     {QStringLiteral("historyResults"), QStringLiteral("Geçmiş sonuçları")},
                     {QStringLiteral("historyPatientColumn"), QStringLiteral("Hasta")},
                     {QStringLiteral("historyOpenFile"), QStringLiteral("Dosya aç…")},
                     {QStringLiteral("historyImported"),
                      QStringLiteral("%1 okundu, %2 eklendi, %3 zaten vardı")},
                     {QStringLiteral("historyImportStopped"), QStringLiteral("İçe aktarma durdu")},
                     {QStringLiteral("historyOff"),
                      QStringLiteral(
                              "Geçmiş kapalı: yeni paketleri saklamak için Ayarlar'dan açın.")},
                     {QStringLiteral("historyNothingSelected"),
                      QStringLiteral("Dışa aktarılacak bir şey yok")},
                     {QStringLiteral("historySearchFailed"),
                      QStringLiteral("Arama başarısız oldu")},
                     {QStringLiteral("historyNotDeleted"), QStringLiteral("Geçmiş silinemedi")},
             }},
    };
    // Callers get a reference to the one static table, so no lookup copies it.
    return values;
}

// Holds the process-wide current localization. As a function-local static it is built on the first
// call, which C++ runs only once even when threads race, and it stays English until setCurrent
// replaces it.
AppLocalizations &currentLocalizations()
{
    // English is the starting value, so of() and l10n::text already work before any setCurrent
    // call.
    static AppLocalizations current(QStringLiteral("en"));
    // Returned by reference. setCurrent assigns into this same object, so a reference taken from
    // of() earlier reads the new locale afterwards.
    return current;
}

} // namespace

// The locale is stored as given, with no check that it is supported. translate copes with an
// unknown one by returning keys.
AppLocalizations::AppLocalizations(QString locale)
    : _locale(std::move(locale))
{ }

// Looks the key up in the table for the locale's language, not for the full locale, so "tr_TR",
// "tr-TR" and "tr" all use the Turkish table. An unknown language or an unknown key gives back the
// key itself, so a mistyped key shows on screen as the key rather than as an empty string or as
// the English text.
QString AppLocalizations::translate(const QString &key) const
{
    // The first translate call, direct or through l10n::text, builds the table, not program start.
    const auto &values = _localizedValues();
    // languageCode("en_US") is "en"; languageCode("de") is "de", for which no table exists.
    const auto language = values.constFind(languageCode(_locale));
    // With no table for the language the key is shown: translate("save") under the locale "de"
    // gives "save".
    if (language == values.constEnd())
        return key;
    // value with a default returns the key when this language lacks it, and adds nothing to the
    // const table.
    return language->value(key, key);
}

// Returns the shared current object, not a copy. The object lives until the process ends, and its
// address never changes.
const AppLocalizations &AppLocalizations::of()
{
    return currentLocalizations();
}

// Callers pass a locale that is already resolved, as resolve returns it. The value is stored as
// given, so setCurrent("de") would make every text show its key.
void AppLocalizations::setCurrent(const QString &resolvedLocale)
{
    // A new AppLocalizations is assigned into the static rather than swapped in by pointer, so
    // every holder of of()'s reference sees the change at once.
    currentLocalizations() = AppLocalizations(resolvedLocale);
}

// Returns the language part of a locale, which is everything before the first '_' or '-'. "tr_TR"
// gives "tr", "en-GB" gives "en", "tr" gives "tr" and an empty string gives an empty string. The
// result is neither lowercased nor checked, so "TR" stays "TR" and finds no table.
QString AppLocalizations::languageCode(const QString &locale)
{
    // end finishes as the index of the first separator, or as the size when there is none.
    qsizetype end = 0;
    // The loop stops at whichever separator comes first: "a-b_c" gives "a".
    while (end < locale.size() && locale.at(end) != u'_' && locale.at(end) != u'-')
        ++end;
    // first(end) stays in range because end never passes locale.size().
    return locale.first(end);
}

// Maps a requested code onto an entry of supportedLocales. It tries an exact match first, then a
// supported entry whose language code equals the whole request, then falls back to the first
// entry. With "en" and "tr" in the list, "tr" gives "tr", while "tr_TR", "de" and an empty request
// all give "en".
QString AppLocalizations::resolve(const QString &requested)
{
    // Taken once, so both loops and the fallback read the same list.
    const QList<QString> supported = supportedLocales();
    for (const QString &locale : supported) {
        // The match is exact and case-sensitive: "TR" does not match "tr".
        if (locale == requested)
            return locale;
    }
    // The requested locale is the stored code and nothing else: "tr_TR" is a language code of
    // its own, not Turkish with a country.
    for (const QString &locale : supported) {
        // The language part of the supported entry is compared with the whole request, not the
        // other way round. For "tr_TR" this compares "en" and then "tr" with "tr_TR", and neither
        // matches.
        if (languageCode(locale) == requested)
            return locale;
    }
    // first() needs a non-empty list. supportedLocales always returns two entries, so anything
    // unmatched ends up as English.
    return supported.first();
}

// Order matters, because resolve falls back to the first entry. These codes must match the outer
// keys of the text table.
QList<QString> AppLocalizations::supportedLocales()
{
    // English first makes it the fallback for resolve.
    return {QStringLiteral("en"), QStringLiteral("tr")};
}

// Accepts any locale whose language part is en or tr, with or without a country. "tr_TR" and
// "en-US" both count as supported here.
bool AppLocalizationsDelegate::isSupported(const QString &locale) const
{
    const QString code = AppLocalizations::languageCode(locale);
    // The codes are written out here rather than taken from supportedLocales. A new language
    // therefore needs adding here, in supportedLocales and in the table.
    return code == u"en" || code == u"tr";
}

// Builds an object for the locale as given, without resolve. translate still narrows it to its
// language code, so load("tr_TR") shows Turkish texts.
AppLocalizations AppLocalizationsDelegate::load(const QString &locale) const
{
    return AppLocalizations(locale);
}

// Returns false whatever the previous delegate was. The table never changes once built, so loaded
// objects never go out of date.
bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate &previous) const
{
    Q_UNUSED(previous);
    return false;
}

// Converts the key view to a QString and translates it with the current localization. A missing
// key comes back as itself, as in translate.
QString l10n::text(QAnyStringView key)
{
    // of() is read on each call, so text follows a later setCurrent at once, without any cached
    // object.
    return AppLocalizations::of().translate(key.toString());
}

namespace {

// The engine's fixed English texts that the screens show, each with its key.
const QHash<QString, QString> &_shownKeys()
{
    // The keys are the exact English strings, case and spacing included, so "missing MSH segment"
    // or a trailing space finds nothing and shown passes the text through unchanged. Each value
    // must be a key of the text table, or text would show the key. The English value of each key
    // equals the string mapped to it, so under English shown gives these texts back as they came.
    static const QHash<QString, QString> keys = {
            {QStringLiteral("Missing MSH segment"), QStringLiteral("errorMissingMsh")},
            {QStringLiteral("Incomplete MSH fields"), QStringLiteral("errorIncompleteMsh")},
            {QStringLiteral("Already listening"), QStringLiteral("errorAlreadyListening")},
            {QStringLiteral("Sending Application"), QStringLiteral("infoSendingApplication")},
            {QStringLiteral("Sending Facility"), QStringLiteral("infoSendingFacility")},
            {QStringLiteral("Receiving Application"), QStringLiteral("infoReceivingApplication")},
            {QStringLiteral("Receiving Facility"), QStringLiteral("infoReceivingFacility")},
            {QStringLiteral("Message DateTime"), QStringLiteral("infoMessageDateTime")},
            {QStringLiteral("Patient ID"), QStringLiteral("infoPatientId")},
            {QStringLiteral("Patient Name"), QStringLiteral("infoPatientName")},
            {QStringLiteral("Birth Date"), QStringLiteral("infoBirthDate")},
            {QStringLiteral("Gender"), QStringLiteral("infoGender")},
    };
    return keys;
}

// "TCP" or "UDP" followed by `rest` at the start of `text`: the rest after it, or none.
std::optional<QStringView> afterProtocol(QStringView text, QLatin1String rest,
                                         QStringView *protocol)
{
    // The length check keeps sliced(3) in range. rest must then follow the first three characters
    // exactly: "TCP listening on x" passes, while "TCPX listening on x" does not.
    if (text.size() < 3 + rest.size() || !text.sliced(3).startsWith(rest))
        return std::nullopt;
    *protocol = text.first(3);
    // The three characters are checked only after rest has matched. For "SCP listening on a:1",
    // *protocol receives "SCP" but the call returns none, and the caller reads protocol only when
    // a value comes back.
    if (*protocol != u"TCP" && *protocol != u"UDP")
        return std::nullopt;
    return text.sliced(3 + rest.size());
}

} // namespace

// Gives an engine text in the current language, trying these forms in order: a fixed text from
// _shownKeys, a listening status, a protocol error, a parse error and a port range error. Anything
// else comes back unchanged, including a text that is already translated. Under Turkish, "Gender"
// gives "Cinsiyet" and "UDP Error: Missing MSH segment" gives "UDP hatası: MSH segmenti eksik".
QString l10n::shown(const QString &english)
{
    // An empty text would match none of the forms below; returning it here skips the lookups.
    if (english.isEmpty())
        return english;
    // A fixed text yields its key's translation: "Already listening" becomes "Zaten dinleniyor"
    // under Turkish and stays as it is under English. Both calls to _shownKeys return the same
    // static table, so the iterator and constEnd belong to one hash.
    if (const auto key = _shownKeys().constFind(english); key != _shownKeys().constEnd())
        return text(*key);
    // A view over english, so the slices below copy nothing until toString is called.
    const QStringView whole(english);
    // afterProtocol fills this, and it is read only when a value comes back. The second call
    // overwrites whatever the first one left.
    QStringView protocol;
    // "<protocol> listening on <address>:<port>", with " with TLS" after it for TLS.
    if (const auto where = afterProtocol(whole, QLatin1String(" listening on "), &protocol)) {
        const QLatin1String tls(" with TLS");
        if (where->endsWith(tls))
            return text("statusListeningTls")
                    .arg(protocol.toString(), where->chopped(tls.size()).toString());
        return text("statusListening").arg(protocol.toString(), where->toString());
    }
    // "<protocol> Error: <reason>", the reason itself shown when it is one of the engine's own.
    if (const auto reason = afterProtocol(whole, QLatin1String(" Error: "), &protocol))
        return text("statusError").arg(protocol.toString(), shown(reason->toString()));
    // Only the prefix is translated, and what follows is passed into errorParse as it is. Under
    // Turkish, "Parse error: bad field" gives "Ayrıştırma hatası: bad field".
    const QLatin1String parseError("Parse error: ");
    if (whole.startsWith(parseError))
        return text("errorParse").arg(whole.sliced(parseError.size()).toString());
    // "Port <number> is out of range (0 to 65535)"
    const QLatin1String port("Port "), range(" is out of range (0 to 65535)");
    // Both ends must match the engine's wording exactly. The part in between is checked as a
    // number before it is used.
    if (whole.startsWith(port) && whole.endsWith(range)) {
        // For "Port 70000 is out of range (0 to 65535)" this is "70000".
        const QStringView number = whole.sliced(port.size()).chopped(range.size());
        bool isNumber = false;
        // The value itself is not used; the parse only tells whether the middle is a number. "Port
        // abc is out of range (0 to 65535)" therefore falls through and stays in English.
        [[maybe_unused]] const qlonglong value = number.toLongLong(&isNumber);
        // The digits are placed into the text as the engine wrote them, not the parsed value, so
        // the shown number matches the original character for character.
        if (isNumber)
            return text("errorPortRange").arg(number.toString());
    }
    // No known form matched, so the text is shown as the engine wrote it, in English.
    return english;
}
