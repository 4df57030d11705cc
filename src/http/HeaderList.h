// Request headers as an ordered list of name/value pairs.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

using HeaderList = QList<QPair<QString, QString>>;
