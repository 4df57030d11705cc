// The tray icon: a filled circle with a downward arrow, drawn at the sizes trays ask for.
#pragma once

#include <QIcon>

namespace StatusItemIcon {
QIcon icon();
}
