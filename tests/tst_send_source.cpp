/*
 * Tests the send sources: ListSource built from text, received packets or a plain list, and
 * FileSource reading files, folders and given bytes, each handing out one message per next() call
 * until End, with Later meaning "ask again after a turn". drain() takes one whole pass and warns
 * when a message's index does not follow on from zero; kinds() reduces problems to their kinds for
 * comparison. The tests cover splitting at MSH lines, line-end handling, gaps between packets,
 * folder order, reading files only when their turn comes, textOf() giving a message back, problems
 * said once across rewinds, and problem texts in English and Turkish.
 */
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "services/send_source.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Lines = MessageSplitter::LineEnds;

// Gives the file's full path, or an empty string when it cannot be opened for writing; subfolders
// must already exist.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return file.fileName();
}

// Everything a source gives in one pass, asking again whenever it says Later.
struct Drained
{
    // Message bytes in the order the source gave them.
    QList<QByteArray> messages;
    // gapBeforeUs of each message, at the same position as its bytes.
    QList<qint64> gaps;
    // How many times the source said Later during the pass.
    int laters = 0;
};

Drained drain(SendSource &source)
{
    Drained drained;
    // Only End leaves the loop, so a source that never ends would hang the test.
    for (;;) {
        SourceMessage message;
        const SendSource::Step step = source.next(message);
        if (step == SendSource::Step::End)
            return drained;
        if (step == SendSource::Step::Later) {
            ++drained.laters;
            continue;
        }
        // An index out of order only warns; the comparisons of messages in each test do the
        // failing.
        if (message.index != drained.messages.size())
            qWarning("index %lld out of order", message.index);
        drained.messages.append(message.bytes);
        drained.gaps.append(message.gapBeforeUs);
    }
}

QList<SourceProblem::Kind> kinds(const QList<SourceProblem> &problems)
{
    QList<SourceProblem::Kind> result;
    for (const SourceProblem &problem : problems)
        result.append(problem.kind);
    return result;
}

} // namespace

class tst_SendSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textIsSplit();
    void textWithoutHeaderSaysSo();
    void packetsGiveTheirBytesAndGaps();
    void filesAndFoldersInOrder();
    void folderReadAsItIsSent();
    void tenThousandFiles();
    void longStretchWithoutMessagesTakesTurns();
    void problemsSaidOnceAcrossRepetitions();
    void textOfGivesTheMessageBack();
    void standardInputEntry();
    void notAFile();
    void problemTextsInBothLanguages_data();
    void problemTextsInBothLanguages();
};

void tst_SendSource::textIsSplit()
{
    // Each message starts at a line beginning with MSH; ToCr turns every LF into CR and the blank
    // line is dropped, giving two messages.
    const auto source = ListSource::fromText("MSH|a\nPID|1\n\nMSH|b\n", Lines::ToCr);
    QCOMPARE(drain(*source).messages, QList<QByteArray>({"MSH|a\rPID|1\r", "MSH|b\r"}));
    QVERIFY(source->takeProblems().isEmpty());
    // A rewound source gives the same messages again.
    source->rewind();
    QCOMPARE(drain(*source).messages.size(), 2);
    // AsGiven keeps the LF endings untouched.
    const auto asGiven = ListSource::fromText("MSH|a\nPID|1\n", Lines::AsGiven);
    QCOMPARE(drain(*asGiven).messages, QList<QByteArray>({"MSH|a\nPID|1\n"}));
}

void tst_SendSource::textWithoutHeaderSaysSo()
{
    // No line begins with MSH, so nothing is given and exactly one NoMessage problem is kept,
    // naming the source "the text".
    const auto source = ListSource::fromText("PID|1\nOBX|1\n", Lines::ToCr);
    QVERIFY(drain(*source).messages.isEmpty());
    const QList<SourceProblem> problems = source->takeProblems();
    QCOMPARE(kinds(problems), QList<SourceProblem::Kind> {SourceProblem::Kind::NoMessage});
    QCOMPARE(problems.first().text(),
             QStringLiteral("the text: no line begins with MSH; nothing sent from it"));
}

void tst_SendSource::packetsGiveTheirBytesAndGaps()
{
    // Received bytes are held as Latin-1 text: 0xD6 and 0xFC come back as themselves.
    const QByteArray latin1 = "MSH|^~\\&|A\rPID|1||||M\xd6LLER^J\xfc"
                              "RGEN\r";
    // The UDP packet is given like the TCP ones; the times have millisecond and microsecond
    // fractions.
    const QList<std::shared_ptr<const Packet>> packets {
            Packet::received("2024-03-09 10:00:00.000", "TCP", "1.2.3.4",
                             QString::fromLatin1(latin1)),
            Packet::received("2024-03-09 10:00:01.500250", "TCP", "1.2.3.4", "MSH|b"),
            Packet::received("2024-03-09 10:00:01.000", "UDP", "1.2.3.4", "MSH|c"),
            Packet::received("not a time", "TCP", "1.2.3.4", "MSH|d"),
            Packet::received("2024-03-09 10:00:02.000", "TCP", "1.2.3.4", "MSH|e"),
    };
    const auto source = ListSource::fromPackets(packets);
    const Drained drained = drain(*source);
    QCOMPARE(drained.messages, QList<QByteArray>({latin1, "MSH|b", "MSH|c", "MSH|d", "MSH|e"}));
    // A time going backwards counts as no gap; one that cannot be read too, and the next gap is
    // taken from the last time read.
    QCOMPARE(drained.gaps, QList<qint64>({0, 1500250, 0, 0, 1000000}));
}

void tst_SendSource::filesAndFoldersInOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkdir("folder");
    // Two messages once the LF endings become CR.
    const QString one = writeFile(dir, "one.hl7", "MSH|1\nPID|1\nMSH|2\n");
    writeFile(dir, "folder/b.hl7", "MSH|b\r");
    writeFile(dir, "folder/a.hl7", "MSH|a\r");
    writeFile(dir, "folder/B.hl7", "MSH|B\r");
    // Hidden files are skipped.
    writeFile(dir, "folder/.hidden", "MSH|hidden\r");
    QDir(dir.path()).mkdir("folder/sub");
    // Files in a subfolder are not read: only the folder's own files are sent.
    writeFile(dir, "folder/sub/c.hl7", "MSH|c\r");
    const QString empty = writeFile(dir, "empty.hl7", "");
    const QString noHeader = writeFile(dir, "noheader.hl7", "PID|1\n");

    // Entries are sent in the order given, and the same file named twice is sent twice.
    FileSource source({{one, {}},
                       {dir.filePath("folder"), {}},
                       {empty, {}},
                       {noHeader, {}},
                       {dir.filePath("missing.hl7"), {}},
                       {one, {}}},
                      Lines::ToCr);
    const Drained drained = drain(source);
    // The folder's files come in byte order, so "B" sorts before "a" and "b".
    QCOMPARE(drained.messages,
             QList<QByteArray>({"MSH|1\rPID|1\r", "MSH|2\r", "MSH|B\r", "MSH|a\r", "MSH|b\r",
                                "MSH|1\rPID|1\r", "MSH|2\r"}));
    const QList<SourceProblem> problems = source.takeProblems();
    // Problems follow the order of the entries: the empty file and the one without MSH say
    // NoMessage, and the missing file says Unreadable; the second pass over one.hl7 adds none.
    QCOMPARE(kinds(problems),
             QList<SourceProblem::Kind>({SourceProblem::Kind::NoMessage,
                                         SourceProblem::Kind::NoMessage,
                                         SourceProblem::Kind::Unreadable}));
    QCOMPARE(problems.at(0).text(),
             QStringLiteral("%1: no line begins with MSH; nothing sent from it").arg(empty));
    QCOMPARE(problems.at(1).path, noHeader);
    // An unreadable entry's text is its path, "cannot be read" and then the reason.
    QVERIFY(problems.at(2).text().startsWith(dir.filePath("missing.hl7") + ": cannot be read: "));
}

void tst_SendSource::folderReadAsItIsSent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir, "1.hl7", "MSH|1\r");
    writeFile(dir, "2.hl7", "MSH|2\r");
    writeFile(dir, "3.hl7", "MSH|3\r");
    FileSource source({{dir.path(), {}}}, Lines::ToCr);
    SourceMessage message;
    QCOMPARE(source.next(message), SendSource::Step::Message);
    QCOMPARE(message.bytes, QByteArray("MSH|1\r"));
    // Changed after the first message was taken: the files are read when their turn comes.
    writeFile(dir, "2.hl7", "MSH|changed\r");
    // A file listed when the folder was reached but gone by its turn counts as Unreadable rather
    // than being skipped.
    QVERIFY(QFile::remove(dir.filePath("3.hl7")));
    QCOMPARE(drain(source).messages, QList<QByteArray>({"MSH|changed\r"}));
    QCOMPARE(kinds(source.takeProblems()),
             QList<SourceProblem::Kind> {SourceProblem::Kind::Unreadable});
}

void tst_SendSource::tenThousandFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < 10000; ++i) {
        // Names padded to five digits, so byte order matches number order: m00000.hl7 to
        // m09999.hl7.
        const QString name = QStringLiteral("m%1.hl7").arg(i, 5, 10, QChar(u'0'));
        QVERIFY(!writeFile(dir, name, "MSH|^~\\&|A|B|C|D|T||ORU|" + QByteArray::number(i) + "\n")
                         .isEmpty());
    }
    FileSource source({{dir.path(), {}}}, Lines::ToCr);
    const Drained drained = drain(source);
    QCOMPARE(drained.messages.size(), 10000);
    QCOMPARE(drained.messages.first(), QByteArray("MSH|^~\\&|A|B|C|D|T||ORU|0\r"));
    QCOMPARE(drained.messages.last(), QByteArray("MSH|^~\\&|A|B|C|D|T||ORU|9999\r"));
    // After the pass, textOf() gives back any message by its index.
    QCOMPARE(source.textOf(4321), QByteArray("MSH|^~\\&|A|B|C|D|T||ORU|4321\r"));
    QVERIFY(source.takeProblems().isEmpty());
}

void tst_SendSource::longStretchWithoutMessagesTakesTurns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 19 bytes a line, 3,800,000 bytes without a message line.
    const QByteArray stray = QByteArray("not a message line\n").repeated(200000); // 3.8 MB
    const QString path = writeFile(dir, "stray.txt", stray + "MSH|last\n");
    FileSource source({{path, {}}}, Lines::ToCr);
    const Drained drained = drain(source);
    QCOMPARE(drained.messages, QList<QByteArray>({"MSH|last\r"}));
    // No call read more than its share before giving the loop a turn.
    QVERIFY(drained.laters >= int(stray.size() / FileSource::readPerStep) - 1);
    const QList<SourceProblem> problems = source.takeProblems();
    QCOMPARE(kinds(problems), QList<SourceProblem::Kind> {SourceProblem::Kind::StrayLines});
    // Every stray line is counted, yet they make up a single problem.
    QCOMPARE(problems.first().count, 200000);
}

void tst_SendSource::problemsSaidOnceAcrossRepetitions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = writeFile(dir, "good.hl7", "MSH|x\r");
    const QString bad = writeFile(dir, "bad.hl7", "nothing\r");
    // The bad file gives no message and a problem on the first pass; the rewinds must not add it
    // again.
    FileSource source({{good, {}}, {bad, {}}}, Lines::ToCr);
    for (int pass = 0; pass < 3; ++pass) {
        QCOMPARE(drain(source).messages.size(), 1);
        source.rewind();
    }
    QCOMPARE(source.takeProblems().size(), 1);
}

void tst_SendSource::textOfGivesTheMessageBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // BHS and BTS lines belong to no message, and the endings mix CRLF and LF.
    const QByteArray text = "BHS|x\r\nMSH|a\r\nPID|1\r\n\r\nMSH|b\nBTS|1\n";
    const QString path = writeFile(dir, "batch.hl7", text);
    for (const Lines lineEnds : {Lines::ToCr, Lines::AsGiven}) {
        FileSource source({{path, {}}}, lineEnds);
        const QList<QByteArray> messages = drain(source).messages;
        QCOMPARE(messages.size(), 2);
        // A second full pass comes before textOf(), whose answers must still match the bytes from
        // the first pass.
        source.rewind();
        drain(source);
        QCOMPARE(source.textOf(0), messages.at(0));
        QCOMPARE(source.textOf(1), messages.at(1));
        // Indexes past the last message or below zero give an empty array.
        QVERIFY(source.textOf(2).isEmpty());
        QVERIFY(source.textOf(-1).isEmpty());
    }
}

void tst_SendSource::standardInputEntry()
{
    // The bytes come with the entry, and its name stands in for a path in the problem text.
    FileSource source({{QStringLiteral("standard input"), QByteArray("MSH|a\nMSH|b\n")}},
                      Lines::ToCr);
    QCOMPARE(drain(source).messages, QList<QByteArray>({"MSH|a\r", "MSH|b\r"}));
    QCOMPARE(source.textOf(1), QByteArray("MSH|b\r"));
    FileSource empty({{QStringLiteral("standard input"), QByteArray()}}, Lines::ToCr);
    QVERIFY(drain(empty).messages.isEmpty());
    QCOMPARE(empty.takeProblems().first().text(),
             QStringLiteral("standard input: no line begins with MSH; nothing sent from it"));
}

void tst_SendSource::notAFile()
{
#if defined(Q_OS_UNIX)
    // A device never ends: it is not read at all.
    FileSource source({{QStringLiteral("/dev/zero"), {}}}, Lines::ToCr);
    QVERIFY(drain(source).messages.isEmpty());
    QCOMPARE(kinds(source.takeProblems()),
             QList<SourceProblem::Kind> {SourceProblem::Kind::NotAFile});
#else
    QSKIP("needs a device path");
#endif
}

void tst_SendSource::problemTextsInBothLanguages_data()
{
    // The fields go kind, path, why, count; why and count fill the second placeholder for the
    // kinds that have one.
    QTest::addColumn<SourceProblem>("problem");
    using Kind = SourceProblem::Kind;
    QTest::newRow("no message") << SourceProblem {Kind::NoMessage, "a.hl7", {}, 0};
    // No path: the text names the source with the translated "sendTheText" string instead.
    QTest::newRow("no message in the text") << SourceProblem {Kind::NoMessage, {}, {}, 0};
    QTest::newRow("unreadable") << SourceProblem {Kind::Unreadable, "a.hl7", "Permission denied",
                                                  0};
    QTest::newRow("not a file") << SourceProblem {Kind::NotAFile, "/dev/zero", {}, 0};
    QTest::newRow("empty folder") << SourceProblem {Kind::EmptyFolder, "d", {}, 0};
    QTest::newRow("oversized") << SourceProblem {Kind::Oversized, "a.hl7", {}, 2};
    QTest::newRow("stray lines") << SourceProblem {Kind::StrayLines, "a.hl7", {}, 7};
}

void tst_SendSource::problemTextsInBothLanguages()
{
    QFETCH(SourceProblem, problem);
    const AppLocalizations english(QStringLiteral("en"));
    const AppLocalizations turkish(QStringLiteral("tr"));
    const QString key = problem.key();
    // Each key must have a text in both languages, and the two must differ.
    QVERIFY(english.translate(key) != key);
    QVERIFY(turkish.translate(key) != key);
    QVERIFY(turkish.translate(key) != english.translate(key));
    // The English text on screen is the command line's.
    const QString where = problem.path.isEmpty() ? english.translate(QStringLiteral("sendTheText"))
                                                 : problem.path;
    const QString second = problem.kind == SourceProblem::Kind::Unreadable
            ? problem.why
            : QString::number(problem.count);
    // %1 is the path or the name of the text; %2, when the text has it, is the reason for
    // Unreadable and the count otherwise, e.g. "a.hl7" and 7 for stray lines.
    QString onScreen = english.translate(key).arg(where);
    if (onScreen.contains(QStringLiteral("%2")))
        onScreen = onScreen.arg(second);
    QCOMPARE(onScreen, problem.text());
}

QTEST_GUILESS_MAIN(tst_SendSource)
#include "tst_send_source.moc"
