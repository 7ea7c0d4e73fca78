#pragma once

#include "services/diagnostics.h"
#include "services/environment.h"
#include "services/event_log.h"
#include "services/file_writer.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"

// What the application's services share, owned in one place: the environment they read, the
// diagnostic lines, the preferences store with the one access to the settings, and the ordered
// file writer with its worker thread. The
// application creates one on the interface thread before its window and ends it after the window
// has gone; pages and services are handed it (or the part they need) by reference.
class AppServices
{
public:
    explicit AppServices(Environment environment = {});
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;
    // Writes every queued file job before the writer goes.
    ~AppServices();

    Environment &environment() { return _environment; }
    Diagnostics &diagnostics() { return _diagnostics; }
    // The recent diagnostic lines, for the window.
    EventLog &events() { return _events; }
    FileWriter &fileWriter() { return _fileWriter; }
    PreferencesStore &preferences() { return _preferences; }
    SettingsService &settings() { return _settings; }

private:
    Environment _environment;
    // Before the writer: the writer's worker writes lines until the writer has gone.
    Diagnostics _diagnostics;
    EventLog _events;
    FileWriter _fileWriter;
    PreferencesStore _preferences;
    SettingsService _settings;
};
