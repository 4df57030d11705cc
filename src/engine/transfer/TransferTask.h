// One download task of a transfer session: started, suspended and cancelled from any thread.
// Its state and counts are written on the session's I/O thread only; its events are handed to
// its delegate on the thread of its event context.
#pragma once

#include "OwnFiles.h"
#include "TransferRequest.h"
#include "TransferDelegate.h"
#include "TransferResponse.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TransferSessionCore;

struct TransferTaskOptions {
    QString partialPath;               // where the body goes; empty: a new file in the session's directory
    qint64 keepBytes = 0;              // bytes already in partialPath that the body continues
    qint64 rangeBase = 0;              // offset in the resource of the partial file's first byte
    std::optional<qint64> rangeEnd;    // inclusive last offset wanted
    bool managedRange = false;         // the session writes Range (and If-Range), also on restarts
    bool requireRange = false;         // only a 206 for exactly the range sent is accepted; 200 fails as rangeIgnored
                                       // (or resourceChanged, when the version differs)
    bool keepPartialFile = false;      // on failure or cancel the partial file stays for its owner
    // The version the bytes kept and asked for are of (a strong ETag or a Last-Modified date): a
    // managed range carries it in If-Range, and an answer of another version fails the task
    // with resourceChanged before a byte of it reaches the file.
    QByteArray ifRange;
    qint64 resourceLength = -1;        // the whole resource's length, when known: a range answer's total must match
    // The body goes to its own offset (rangeBase + bytes kept) of a file its owner created and
    // keeps: never renamed or removed by the session. A task that requires its range writes into
    // a file as long as the resource, never truncated; one that does not (a whole body) cuts the
    // file after the bytes kept, and to nothing when a whole body comes instead of the rest.
    bool writeInPlace = false;
    // Known: partialPath must be this very file of ours (OwnFiles); it is opened only then, never
    // created, and the task fails with a file error (ESTALE) when anything else is there.
    FileIdentity partialIdentity;
    // The object whose thread hears this task's events: each batch of them is one queued call
    // on it, made from the I/O thread, and so are the answers of cancel(handler) and
    // lowerRangeEnd(). It must outlive the task's events (the engine names its manager, which
    // outlives the session); without one the task's events are dropped.
    QPointer<QObject> eventContext;
    // Hears this task's events on the context's thread while it lives; events after it is
    // gone are dropped.
    std::weak_ptr<TransferDelegate> delegate;
};

class TransferTask : public std::enable_shared_from_this<TransferTask> {
public:
    // Set on the I/O thread only, by one setter; `completed` is final and entering it posts
    // the task's last event, once.
    enum class State { created, running, suspended, completed };

    quint64 taskIdentifier() const { return m_identifier; }
    QString taskDescription() const;
    void setTaskDescription(const QString &tag);
    TransferRequest originalRequest() const { return m_request; }
    TransferTaskOptions options() const { return m_options; }
    std::optional<TransferResponse> response() const;
    State state() const { return m_state.load(); }
    // Body bytes in the partial file, and the expected total (-1 when unknown).
    qint64 totalBytesWritten() const { return m_total.load(); }
    qint64 totalBytesExpected() const { return m_expected.load(); }

    void resume();
    void suspend();
    // Stops the task; its partial body is removed unless kept for its owner. A task already
    // completed does nothing: no second last event, nothing removed.
    void cancel(bool keepPartialFile = false);
    // Stops the task keeping its partial body; `handler` gets the block (empty when none) on the
    // event context's thread, before the task's last event. A task already completed does nothing.
    void cancel(std::function<void(const QByteArray &)> resumeDataHandler);
    // Stops the task keeping its partial body, and closes the connection it was on instead of
    // keeping it for a later request (one that stopped sending is of no use to the next).
    void cancelClosingConnection();
    // Moves the inclusive last offset wanted down to `end` while the task runs, or to the last
    // byte written when the body is already past `end`; the task then finishes there. Refused
    // when fewer than `leastLeft` bytes of the old range would be left after the new end.
    // `done` runs on the event context's thread with the new end, or -1 when refused, before the
    // task's last event.
    void lowerRangeEnd(qint64 end, qint64 leastLeft, std::function<void(qint64 newEnd)> done);
    // The inclusive last offset wanted now (-1: to the end of the resource).
    qint64 rangeEnd() const { return m_rangeEnd.load(); }

private:
    friend class TransferSessionCore;
    friend class TransferSession;
    friend struct TransferJob;
    TransferTask(std::weak_ptr<TransferSessionCore> core, quint64 identifier, TransferRequest request,
                 TransferTaskOptions options);

    const std::weak_ptr<TransferSessionCore> m_core;
    const quint64 m_identifier;
    const TransferRequest m_request;
    const TransferTaskOptions m_options;
    mutable QMutex m_mutex;
    QString m_description;
    std::optional<TransferResponse> m_response;
    std::atomic<State> m_state{State::created};
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_expected{-1};
    std::atomic<bool> m_reportPending{false};  // a progress event is on its way to the context
    std::atomic<qint64> m_rangeEnd{-1};  // written on the I/O thread only
    qint64 m_reported = 0;  // the context's thread only
    // Decoded resume data could not be read: the task fails when resumed.
    bool m_invalidResumeData = false;
};
