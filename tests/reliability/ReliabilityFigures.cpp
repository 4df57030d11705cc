// Appends under a lock with O_APPEND, so test processes running side by side never interleave a line.
#include "ReliabilityFigures.h"

#include <QFile>
#include <QMutex>

void ReliabilityFigures::record(const QString &section, const QString &name, const QString &outcome)
{
    static QMutex mutex;
    const QByteArray path = qgetenv("KESTRIFY_RELIABILITY_FIGURES");
    if (path.isEmpty())
        return;
    auto clean = [](QString text) { return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
    const QByteArray line = (clean(section) + QLatin1Char('\t') + clean(name) + QLatin1Char('\t') + clean(outcome)).toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
}
