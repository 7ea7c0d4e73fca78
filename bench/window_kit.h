#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace BenchWait {

// Runs the event loop until `done` holds or `ms` pass, looking every 5 ms. Sleeps between
// events, so that a window's processor time is its own work and not this wait's.
inline bool waitUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    bool held = false;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        held = done();
        if (held || elapsed.elapsed() > ms)
            loop.quit();
    });
    check.start();
    loop.exec();
    return held;
}

// Turns the event loop without sleeping, `sliceMs` at a time, until `done` holds or `ms` pass.
inline bool spinUntil(const std::function<bool()> &done, int ms, int sliceMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}

// The settings a benchmark's window starts from, written to "settings.json" in `dir`: a loopback
// port free now (put in `port`), TCP, auto-ACK on, auto-log off, and `more` members as JSON text
// (", \"history\": true"). The file's path; empty when it could not be written.
inline QString writeWindowSettings(const QString &dir, quint16 *port, const QString &more = {})
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    *port = probe.serverPort();
    probe.close();
    const QString path = dir + QStringLiteral("/settings.json");
    QFile settings(path);
    const QString text = QStringLiteral("{\"ip\": \"127.0.0.1\", \"port\": %1, \"protocol\": "
                                        "\"TCP\", \"autoAck\": true, \"autoLog\": false%2}")
                                 .arg(*port)
                                 .arg(more);
    if (!settings.open(QIODevice::WriteOnly) || settings.write(text.toUtf8()) < 0)
        return QString();
    return path;
}

// Chooses the X platform unless one is set; false, with a line naming `bench`, when that is X
// and there is no display to open.
inline bool xDisplayReady(const char *bench)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "%s: no X display; run it under xvfb-run\n", bench);
        return false;
    }
    return true;
}

// Keeps the real standard output for the figures and sends everything else written there (the
// window's own diagnostic lines) to /dev/null. Returns the figures' stream, or `fallback` when
// that cannot be done.
inline FILE *figuresOnlyOnStdout(FILE *fallback)
{
    std::fflush(stdout);
    const int table = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    FILE *tableFile = table >= 0 ? ::fdopen(table, "w") : nullptr;
    FILE *out = fallback;
    if (tableFile && null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0)
        out = tableFile;
    if (null >= 0)
        ::close(null);
    return out;
}

} // namespace BenchWait
