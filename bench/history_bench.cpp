// The history over a million stored packets: how fast packets are recorded, how large the file
// grows against the bytes it holds, and how long the first page of a search takes, from the
// request to the rows on the interface thread.
//
//   history_bench [--packets N] [--reps R] [--folder DIR] [--write-only]
//       N packets of about 1.5 KB (1,000,000 by default) spread over the last 29 days, recorded
//       into a new history (in DIR, kept afterwards, or in a temporary folder); then R runs (9)
//       of each search. Prints the insert throughput, the file's size against the bytes stored
//       (goal < 1.5x), and per search the median and longest time to its first page (goals:
//       a word search < 100 ms, a date-range page < 50 ms) and to its count. --write-only stops
//       after the writing, recorded faster than the writer takes it so that it never idles (and
//       indexes meanwhile): no searches, for profiling the writer.

#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/environment.h"
#include "services/history_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#if defined(Q_OS_LINUX)
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::system_clock;

const char *const analytes[] = {"718-7^Hemoglobin^LN",  "789-8^Erythrocytes^LN",
                                "6690-2^Leukocytes^LN", "777-3^Platelets^LN",
                                "4544-3^Hematocrit^LN", "2345-7^Glucose^LN",
                                "2160-0^Creatinine^LN", "2951-2^Sodium^LN"};
const char *const families[] = {"YILMAZ", "KAYA",   "DEMIR", "SAHIN", "CELIK", "YILDIZ", "AYDIN",
                                "OZTURK", "ARSLAN", "DOGAN", "SMITH", "JONES", "MILLER"};
const char *const givens[] = {"AYSE", "MEHMET", "FATMA", "AHMET", "EMINE",
                              "ALI",  "ZEYNEP", "JOHN",  "MARY",  "ELIF"};

// The n-th result of an analyser, about 1.5 KB: its own control ID, order, time and values, and
// one of 50,000 patients; one in a thousand is cut short (invalid). Made with plain formatting:
// the producer must be faster than the writer it measures.
QString message(qint64 n, const char *stamp)
{
    const qint64 patient = (n * 7919) % 50000;
    char buffer[2048];
    int at = std::snprintf(buffer, sizeof buffer,
                           "MSH|^~\\&|LAB_ANALYSER|CENTRAL_LAB|LIS|CITY_HOSPITAL|%s||"
                           "ORU^R01^ORU_R01|CTRL%lld|P|2.5||||||8859/9\r",
                           stamp, static_cast<long long>(n));
    if (n % 1000 == 999)
        return QString::fromLatin1(buffer, 40);
    at += std::snprintf(buffer + at, sizeof buffer - at,
                        "PID|1||MRN%lld^^^GENHOSP^MR||%s%lld^%s^K||19%lld|%c\r"
                        "OBR|1|ORD%lld|FIL%lld|CBC^Complete blood count^L|||%s\r",
                        static_cast<long long>(100000 + patient), families[patient % 13],
                        static_cast<long long>(patient / 13), givens[patient % 10],
                        static_cast<long long>(500101 + (patient % 400) * 3),
                        patient % 2 ? 'F' : 'M', static_cast<long long>(n),
                        static_cast<long long>(n), stamp);
    for (int seq = 1; at < 1480; ++seq) {
        const qint64 value = (n * 31 + seq * 977) % 1000;
        at += std::snprintf(buffer + at, sizeof buffer - at,
                            "OBX|%d|NM|%s||%lld.%lld|g/dL|12-16|%c|||F|||%s\r", seq,
                            analytes[(n + seq) % 8], static_cast<long long>(value / 10),
                            static_cast<long long>(value % 10), value > 900 ? 'H' : 'N', stamp);
    }
    return QString::fromLatin1(buffer, at);
}

// The processor time, in seconds, that this process's thread of that name has used so far; -1
// where the system does not say (other than Linux).
double threadCpuSeconds(const QByteArray &name)
{
#if defined(Q_OS_LINUX)
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // After the name in parentheses: state, then fields 4 on; utime and stime are 14 and 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
                double(sysconf(_SC_CLK_TCK));
    }
#else
    Q_UNUSED(name);
#endif
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `request` (which must call its argument once done) `reps` times; milliseconds each.
template<typename Request>
std::vector<double> timed(int reps, Request request)
{
    std::vector<double> times;
    for (int rep = 0; rep < reps; ++rep) {
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        request([&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    qint64 packets = 1000000;
    int reps = 9;
    QString folder;
    bool writeOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray option(argv[i]);
        if (option == "--write-only")
            writeOnly = true;
        if (i + 1 >= argc)
            break;
        if (option == "--packets")
            packets = std::max<qint64>(1000, QByteArray(argv[i + 1]).toLongLong());
        else if (option == "--reps")
            reps = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (option == "--folder")
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    if (folder.isEmpty())
        folder = temporary.path();
    QDir().mkpath(folder);

    Diagnostics diagnostics;
    Environment environment;
    environment.historyDirectory = folder;
    HistoryConfig config;
    config.enabled = true;
    config.days = 3650;
    config.maxMb = 1024 * 1024;
    auto store = std::make_unique<HistoryStore>(environment, diagnostics, config);

    // Recorded as the receiving side would, from a thread of its own that never waits (but lets
    // the writer catch up every 20,000 packets, so that the queue's cap never drops one), in time
    // order, spread over the last 29 days. The writer commits them and, whenever it has nothing
    // else to do, takes them into the full-text index; what is left to index once everything is
    // written is timed apart.
    const QDateTime end = QDateTime::currentDateTime();
    const QDateTime start = end.addDays(-29);
    const qint64 spanMs = start.msecsTo(end);
    qint64 bytes = 0;
    qint64 makeNs = 0;
    QElapsedTimer timer;
    timer.start();
    QStringList sources;
    for (int n = 0; n < 250; ++n)
        sources.append(QStringLiteral("192.168.1.%1").arg(n));
    std::unique_ptr<QThread> producer(QThread::create([&] {
        for (qint64 n = 0; n < packets; ++n) {
            QElapsedTimer making;
            making.start();
            const Clock::time_point time(
                    std::chrono::milliseconds(start.toMSecsSinceEpoch() + spanMs * n / packets));
            const QString timestamp = Packet::formatTimestamp(time);
            // yyyyMMddhhmmss, from the time stamp's digits.
            char stamp[15];
            int digits = 0;
            for (const QChar c : timestamp) {
                if (digits < 14 && c.isDigit())
                    stamp[digits++] = char(c.unicode());
            }
            stamp[digits] = '\0';
            const QString text = message(n, stamp);
            bytes += text.size();
            auto packet =
                    Packet::received(timestamp, QStringLiteral("TCP"), sources[n % 250], text);
            makeNs += making.nsecsElapsed();
            store->record(std::move(packet));
            // Writing only, the writer is never let catch up (so that it never indexes) but for
            // the queue's cap.
            if (n % (writeOnly ? 50000 : 20000) == (writeOnly ? 49999 : 19999))
                store->waitForWrites();
        }
        store->waitForWrites();
    }));
    // The writer's thread takes its name once it runs: until then it is not found (-1).
    double writerBefore = threadCpuSeconds("History writer");
    for (int tries = 0; writerBefore < 0 && tries < 100; ++tries) {
        QThread::msleep(10);
        writerBefore = threadCpuSeconds("History writer");
    }
    producer->start();
    producer->wait();
    const double writeSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double writerWriting = threadCpuSeconds("History writer");
    if (writeOnly) {
        std::printf("history_bench --write-only: %lld packets: %.0f packets/s, writer %.1f µs per "
                    "packet\n",
                    static_cast<long long>(packets), double(packets) / writeSeconds,
                    (writerWriting - writerBefore) * 1e6 / double(packets));
        return 0;
    }
    timer.restart();
    store->waitForIndex();
    const double indexSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double writerIndexing = threadCpuSeconds("History writer");
    // Closing checkpoints the log into the file: the size on disk is then the file's alone.
    store.reset();
    const QString file = folder + QStringLiteral("/history.sqlite");
    const qint64 fileBytes = QFileInfo(file).size() + QFileInfo(file + "-wal").size();
    store = std::make_unique<HistoryStore>(environment, diagnostics, config);

    // The reference, side by side: the same kind of packets' bytes alone into a bare SQLite
    // table through the same driver, in transactions of 2,000, on a thread of its own.
    const qint64 bareCount = std::min<qint64>(packets, 200000);
    double bareSeconds = 0;
    double bareCpu = -1;
    {
        std::vector<QByteArray> texts;
        for (qint64 n = 0; n < 2000; ++n)
            texts.push_back(message(n, "20260301120000").toLatin1());
        std::unique_ptr<QThread> bare(QThread::create([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                            QStringLiteral("bare"));
                db.setDatabaseName(folder + QStringLiteral("/bare.sqlite"));
                db.open();
                QSqlQuery query(db);
                for (const char *sql : {"PRAGMA page_size = 16384", "PRAGMA journal_mode = WAL",
                                        "PRAGMA synchronous = NORMAL",
                                        "CREATE TABLE bare(id INTEGER PRIMARY KEY, "
                                        "raw BLOB NOT NULL)"})
                    query.exec(QString::fromLatin1(sql));
                const double cpuBefore = threadCpuSeconds("Bare writer");
                QElapsedTimer bareTimer;
                bareTimer.start();
                QSqlQuery insert(db);
                insert.prepare(QStringLiteral("INSERT INTO bare(id, raw) VALUES (?, ?)"));
                for (qint64 n = 0; n < bareCount; ++n) {
                    if (n % 2000 == 0)
                        query.exec(QStringLiteral("BEGIN"));
                    insert.bindValue(0, n);
                    insert.bindValue(1, texts[n % 2000]);
                    insert.exec();
                    if (n % 2000 == 1999 || n + 1 == bareCount)
                        query.exec(QStringLiteral("COMMIT"));
                }
                bareSeconds = double(bareTimer.nsecsElapsed()) / 1e9;
                bareCpu = threadCpuSeconds("Bare writer") - cpuBefore;
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bare"));
        }));
        bare->setObjectName(QStringLiteral("Bare writer"));
        bare->start();
        bare->wait();
        QFile::remove(folder + QStringLiteral("/bare.sqlite"));
        QFile::remove(folder + QStringLiteral("/bare.sqlite-wal"));
        QFile::remove(folder + QStringLiteral("/bare.sqlite-shm"));
    }

    std::printf("history_bench: %lld packets of about 1.5 KB, %d runs per search (2 shared cores,"
                " warm page cache)\n",
                static_cast<long long>(packets), reps);
    std::printf("  written: %.0f packets/s, %.1f MB/s of text (the producer alone: %.0f "
                "packets/s)\n",
                double(packets) / writeSeconds, double(bytes) / 1e6 / writeSeconds,
                double(packets) / (double(makeNs) / 1e9));
    std::printf("  full-text index caught up %.1f s after the last write: %.0f packets/s written "
                "and indexed\n",
                indexSeconds, double(packets) / (writeSeconds + indexSeconds));
    if (writerWriting >= 0 && bareCpu >= 0) {
        const double writeCpuUs = (writerWriting - writerBefore) * 1e6 / double(packets);
        const double indexCpuUs = (writerIndexing - writerWriting) * 1e6 / double(packets);
        const double bareCpuUs = bareCpu * 1e6 / double(bareCount);
        std::printf("  writer processor time per packet: %.1f µs writing (bare SQLite table: %.1f "
                    "µs, %.0f packets/s; ratio %.1f), %.1f µs more indexing after the writing\n",
                    writeCpuUs, bareCpuUs, double(bareCount) / bareSeconds, writeCpuUs / bareCpuUs,
                    indexCpuUs);
    }
    std::printf("  file: %.1f MB for %.1f MB of text: %.2fx (goal < 1.5x)\n",
                double(fileBytes) / 1e6, double(bytes) / 1e6, double(fileBytes) / double(bytes));

    struct Search
    {
        const char *name;
        HistoryQuery query;
        double goalMs;
    };
    const QDateTime middle = start.addMSecs(spanMs / 2);
    std::vector<Search> searches;
    const auto words = [](const char *text) {
        HistoryQuery query;
        query.words = QString::fromLatin1(text);
        return query;
    };
    searches.push_back({"word in every packet (\"hemoglobin\")", words("hemoglobin"), 100});
    searches.push_back({"word in one packet (a control ID)",
                        words(qPrintable(QStringLiteral("CTRL%1").arg(packets / 3))), 100});
    searches.push_back({"word of one patient's packets", words("YILMAZ1000"), 100});
    searches.push_back({"two words", words("glucose yilmaz1000"), 100});
    searches.push_back({"punctuated word (\"2345-7^Glucose\")", words("2345-7^Glucose"), 100});
    HistoryQuery hour;
    hour.from = middle;
    hour.to = middle.addSecs(3600);
    searches.push_back({"date range, one hour", hour, 50});
    HistoryQuery day;
    day.from = middle;
    day.to = middle.addDays(1);
    searches.push_back({"date range, one day", day, 50});
    HistoryQuery invalid;
    invalid.validity = HistoryQuery::Validity::Invalid;
    searches.push_back({"invalid packets", invalid, 100});
    HistoryQuery patient;
    patient.patient = QStringLiteral("MRN120000");
    searches.push_back({"patient ID", patient, 100});
    HistoryQuery source = hour;
    source.source = QStringLiteral("192.168.1.7");
    source.messageType = QStringLiteral("ORU^R01");
    searches.push_back({"source, type and one hour", source, 100});

    QObject context;
    for (const Search &search : searches) {
        qsizetype rows = 0;
        const auto page = timed(reps, [&](auto done) {
            store->findPage(search.query, std::nullopt, 200, nullptr, &context,
                            [&, done](const Outcome<HistoryPage> &found) {
                                rows = found.ok() ? found.value().rows.size() : -1;
                                done();
                            });
        });
        qint64 total = 0;
        const auto count = timed(reps, [&](auto done) {
            store->count(search.query, nullptr, &context, [&, done](const Outcome<qint64> &n) {
                total = n.ok() ? n.value() : -1;
                done();
            });
        });
        std::printf("  %s: first page (%lld rows) median %.2f ms, longest %.2f ms (goal < %.0f "
                    "ms); count %lld in median %.1f ms\n",
                    search.name, static_cast<long long>(rows), median(page),
                    *std::max_element(page.begin(), page.end()), search.goalMs,
                    static_cast<long long>(total), median(count));
    }
    return 0;
}
