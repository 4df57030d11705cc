/*
 * Runs a program on its own pseudo-terminal, gathers what it writes until the terminal closes or
 * two minutes pass, and works out which rows would be left on the screen. runOnTerminal builds the
 * child's arrays, forks, polls in the parent and hands the collected bytes to replayTerminal,
 * which moves a cursor over a growing list of rows. withoutControlSequences is independent of both
 * and only strips the text.
 */
#include "TerminalReplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TerminalRun runOnTerminal(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                          const std::function<bool(pid_t, const QByteArray &)> &whileRunning, int columns)
{
    // Everything the child needs is built before fork.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // These pointers lead into argumentBytes, so that vector must be complete before this loop and
    // stay unchanged until execve.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    TerminalRun run;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0)
        return run;
    // execve returns only on failure. _exit then ends the child with 127 without running the exit
    // handlers copied from the parent.
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    bool watching = bool(whileRunning);
    QDeadlineTimer deadline(120000);
    for (;;) {
        pollfd readable{master, POLLIN, 0};
        // The 200 ms limit keeps the loop turning while the child is silent, so whileRunning and
        // the deadline are still looked at.
        const int ready = ::poll(&readable, 1, 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;  // EIO: the child closed its side
            run.raw.append(buffer, got);
        }
        if (watching && whileRunning(child, run.raw))
            watching = false;
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal, including the SIGKILL above, leaves exitCode at -1.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.screen = replayTerminal(run.raw);
    return run;
}

namespace {
// The parameter of a control sequence, 1 when absent.
int parameterOf(const QString &text, int def = 1)
{
    // Text that is not one whole number, such as "" or "1;2", gives def.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : def;
}
}  // namespace

QStringList replayTerminal(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // rows[row] exists at the start of every pass, because each move downwards appends the rows it
    // needs. The column may lie beyond the end of its row.
    QStringList rows{QString()};
    qsizetype row = 0;
    qsizetype column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\033') && i + 1 < text.size() && text[i + 1] == QLatin1Char('[')) {
            qsizetype end = i + 2;
            while (end < text.size() && !text[end].isLetter())
                ++end;
            // A sequence cut off by the end of the bytes draws nothing.
            if (end >= text.size())
                break;
            const QString parameter = text.mid(i + 2, end - i - 2);
            switch (text[end].unicode()) {
            case 'A':
                row = std::max<qsizetype>(0, row - parameterOf(parameter));
                break;
            case 'B':
                row += parameterOf(parameter);
                break;
            case 'J':
                rows[row].truncate(column);
                rows.resize(row + 1);
                break;
            case 'K':
                // The column stays where it was: "abc", erase line, then "d" gives three spaces
                // and "d".
                if (parameter == QLatin1String("2"))
                    rows[row].clear();
                else
                    rows[row].truncate(column);
                break;
            default:
                break;
            }
            while (rows.size() <= row)
                rows.append(QString());
            i = end;
        } else if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            // Only \r resets the column. A terminal normally turns a program's \n into \r\n, so
            // both arrive here.
            ++row;
            while (rows.size() <= row)
                rows.append(QString());
        } else if (c.unicode() >= 0x20 || c == QLatin1Char('\t')) {
            QString &line = rows[row];
            while (line.size() < column)
                line.append(QLatin1Char(' '));
            // Overwrites in place and keeps the rest: "abc\rX" leaves "Xbc".
            if (column < line.size())
                line[column] = c;
            else
                line.append(c);
            ++column;
        }
    }
    while (!rows.isEmpty() && rows.last().trimmed().isEmpty())
        rows.removeLast();
    return rows;
}

QString withoutControlSequences(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    static const QRegularExpression sequence(QStringLiteral("\033\\[[0-9;?]*[A-Za-z]"));
    text.remove(sequence);
    return text;
}
