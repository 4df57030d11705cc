// The window's slow beat for what moves while bytes flow. A view state that sees byte
// counts change asks for the next beat instead of redrawing at once; every state that
// asked hears the same beat, so many downloads changing at their own moments cost one
// frame per beat (four a second), and nothing runs while nobody asks. Main thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class ProgressPulse : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 250;

    static ProgressPulse &shared();
    explicit ProgressPulse(QObject *parent = nullptr);

    // `beat` runs on `subscriber` at the next beat, once however often it is asked before.
    void request(QObject *subscriber, std::function<void()> beat);
    bool isWaiting() const { return m_timer.isActive(); }

private:
    void fire();

    QTimer m_timer;
    QHash<QObject *, std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};
