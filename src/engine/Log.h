// One line per event on standard output; tests can watch the lines too.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace Log {
// Prints the line (UTF-8, newline, flushed); safe from any thread.
void line(const QString &text);
// While set, lines go to `output` instead of standard output (a screen that owns the terminal);
// it is called under the log's lock, from any thread. Pass {} for standard output again.
void setOutput(std::function<void(const QString &)> output);
// Every printed line is also handed to the observer (tests); pass {} to remove it.
void setObserver(std::function<void(const QString &)> observer);
}  // namespace Log

// Collects the log lines printed while it lives (thread-safe).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const;
    int count(const QString &line) const;
    void clear();

private:
    struct State;
    State *m_state;
};
