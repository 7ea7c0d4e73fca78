#pragma once

#include <QString>

#include <functional>

// What the services take from the machine they run on, in one place so that a test or a benchmark
// can give its own: where the user's Documents folder is, where the settings file lives, what
// time it is, and how long the listener waits for a TLS handshake.
struct Environment
{
    // The user's Documents folder exactly as the platform gives it, in the platform's own form
    // (backslashes on Windows); empty when the user has none.
    static QString platformDocumentsDirectory();
    // "settings.json" in QStandardPaths::AppConfigLocation; empty when there is no such folder.
    static QString platformSettingsFile();

    std::function<QString()> documentsDirectory = &Environment::platformDocumentsDirectory;
    // Read once, when the services are made.
    QString settingsFile = platformSettingsFile();
    // Milliseconds since 1970, which name the exports.
    std::function<qint64()> clock = &Environment::systemClock;
    // How long a TLS client may take over its handshake before the listener drops it: a peer
    // must not hold a connection open without speaking.
    int tlsHandshakeTimeoutMs = 10000;

    static qint64 systemClock();
};
