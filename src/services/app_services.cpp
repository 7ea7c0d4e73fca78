#include "services/app_services.h"

AppServices::AppServices(Environment environment)
    : _environment(std::move(environment))
    , _fileWriter(_diagnostics)
    , _preferences(_environment.settingsFile)
    , _settings(_preferences)
{
    // The listener, the writer and the history write from threads of their own; their lines
    // reach the events (and anyone following) on the interface thread.
    _diagnostics.setLinesOnOwnThread(true);
    _events.follow(_diagnostics);
}

AppServices::~AppServices()
{
    _fileWriter.shutdown();
}
