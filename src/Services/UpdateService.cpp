#include "Services/UpdateService.h"

UpdateService::UpdateService(QObject *parent)
    : QObject(parent)
{ }

void UpdateService::autoUpdateOnLaunch()
{ }
