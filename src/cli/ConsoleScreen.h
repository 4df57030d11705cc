// The one owner of kestrify-get's output: a live block of one line per download on a terminal,
// redrawn in place, with the engine's log lines and lasting messages printed above it.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

struct CliOptions;

class ConsoleScreen {
public:
    struct Choice {
        bool live = false;       // the block on standard error, a terminal
        bool logLines = false;   // the engine's lines on standard output
        bool summaries = false;  // a lasting line per finished download
    };
    // Live block and summaries unless quiet; log lines with --verbose or when standard output is no
    // terminal (scripts read them), never with -q.
    static Choice choose(const CliOptions &options, bool outputIsTerminal, bool errorIsTerminal);

    explicit ConsoleScreen(Choice choice);
    // Gives standard output back to the log; the block stays, the cursor under it.
    ~ConsoleScreen();
    ConsoleScreen(const ConsoleScreen &) = delete;
    ConsoleScreen &operator=(const ConsoleScreen &) = delete;

    const Choice &choice() const { return m_choice; }
    // Replaces the block (live only).
    void draw(const QStringList &lines);
    // A line on standard error that stays, above the block.
    void message(const QString &line);

private:
    void logLine(const QString &text);
    QByteArray eraseBlock() const;
    QByteArray blockText() const;

    const Choice m_choice;
    mutable QMutex m_mutex;
    QStringList m_block;
    int m_drawn = 0;
    int m_width = 80;
};
