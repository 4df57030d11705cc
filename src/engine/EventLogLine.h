// The log line of an engine event: the exact text the log prints for it.
#pragma once

#include "EngineEvent.h"

#include <QString>

QString eventLogLine(const EngineEvent &event);
