// Runs a program on a pseudo-terminal and replays what it wrote the way a terminal shows it.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>
#include <functional>
#include <sys/types.h>

struct TerminalRun {
    int exitCode = -1;   // -1 when it did not exit normally in time
    QByteArray raw;      // every byte written to the terminal
    QStringList screen;  // the rows left on the screen at the end, trailing empty rows dropped
};

// Runs `program` with its standard streams on one pseudo-terminal `columns` wide. `whileRunning` is
// called with the child's pid and the bytes seen so far after each read, until it returns true.
TerminalRun runOnTerminal(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                          const std::function<bool(pid_t, const QByteArray &)> &whileRunning = {}, int columns = 160);

// The rows a terminal shows after `bytes` (carriage return, new line, cursor up, erase line and
// erase below; other control sequences are dropped).
QStringList replayTerminal(const QByteArray &bytes);
// The text with every control sequence removed.
QString withoutControlSequences(const QByteArray &bytes);
