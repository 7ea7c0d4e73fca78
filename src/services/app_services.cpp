#include "services/app_services.h"

AppServices::AppServices(Environment environment)
    : _environment(std::move(environment))
    , _fileWriter(_diagnostics)
    , _preferences(_environment.settingsFile)
    , _settings(_preferences)
{
    _events.follow(_diagnostics);
}

AppServices::~AppServices()
{
    _fileWriter.shutdown();
}
