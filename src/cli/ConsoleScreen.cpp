/*
 * Keeps a redrawable block of lines at the bottom of standard error while other output is printed
 * above it. Text that goes above takes one path: erase the block, write the text, write the block
 * again. draw() swaps in new lines and records in m_drawn how many rows are on screen, which the
 * next erase climbs. One mutex covers the block and its printing, so callers on different threads
 * can't interleave.
 */
#include "ConsoleScreen.h"

#include "CliOptions.h"
#include "engine/Log.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
void writeTo(FILE *stream, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // logLine() alternates between two streams, so each piece must be out before the next one is
    // written.
    std::fflush(stream);
}
}  // namespace

ConsoleScreen::Choice ConsoleScreen::choose(const CliOptions &options, bool outputIsTerminal, bool errorIsTerminal)
{
    Choice choice;
    if (options.quiet)
        return choice;
    choice.live = errorIsTerminal;
    choice.logLines = options.verbose || !outputIsTerminal;
    choice.summaries = true;
    return choice;
}

ConsoleScreen::ConsoleScreen(Choice choice) : m_choice(choice)
{
    winsize size{};
    if (m_choice.live && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        m_width = size.ws_col;
    if (!m_choice.logLines)
        Log::setOutput([](const QString &) {});
    else if (m_choice.live)
        Log::setOutput([this](const QString &text) { logLine(text); });
}

// The installed output may capture this, so it is replaced before the object goes.
ConsoleScreen::~ConsoleScreen() { Log::setOutput({}); }

QByteArray ConsoleScreen::eraseBlock() const
{
    // Up to the block's first line, then clear to the end of the screen.
    return m_drawn > 0 ? QByteArray("\r\033[") + QByteArray::number(m_drawn) + "A\033[J" : QByteArray("\r\033[J");
}

QByteArray ConsoleScreen::blockText() const
{
    QByteArray text;
    for (const QString &line : m_block)
        // One screen row each, or the way back up would miss.
        text += line.left(std::max(1, m_width - 1)).toUtf8() + '\n';
    return text;
}

void ConsoleScreen::draw(const QStringList &lines)
{
    if (!m_choice.live)
        return;
    QMutexLocker lock(&m_mutex);
    const QByteArray erase = eraseBlock();
    m_block = lines;
    writeTo(stderr, erase + blockText());
    m_drawn = int(m_block.size());
}

void ConsoleScreen::message(const QString &line)
{
    QMutexLocker lock(&m_mutex);
    if (!m_choice.live) {
        writeTo(stderr, line.toUtf8() + '\n');
        return;
    }
    // m_drawn stays as it is, since the same block goes back.
    writeTo(stderr, eraseBlock() + line.toUtf8() + '\n' + blockText());
}

void ConsoleScreen::logLine(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    writeTo(stderr, eraseBlock());
    writeTo(stdout, text.toUtf8() + '\n');
    writeTo(stderr, blockText());
}
