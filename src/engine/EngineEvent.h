// What the engine reports as it works: one typed event per notable step of a download, of its
// probe or of the download list. The log prints each as one line (EventLogLine.h); tests and
// kestrify-get read the fields. A plain value, copied freely between threads.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

struct EngineEvent {
    Q_GADGET

public:
    enum Kind {
        // The metadata probe.
        metadataFetching,   // name: the URL
        metadataAnswered,   // status
        metadataSize,       // bytes: size, other: the Accept-Ranges value or "none", rangeSupport
        metadataFailed,     // message
        rangeTestFailed,
        rangeTestAnswered,  // status, rangeSupport
        // The manager.
        speedLimitSet,      // bytes a second; 0: none
        downloadAsked,      // name: the URL
        headersDropped,     // other: the dropped names, joined with ", "
        proxyUsed,          // name: the proxy's URL without credentials
        notKept,            // name
        fileProbed,         // name, bytes: size, rangeSupport
        checksumStated,     // name, other: the algorithm of the sum the server states
        nameTaken,          // name: the name asked for, other: the name used
        completedRemoved,   // name
        missingFileRemoved, // name
        continuingWithNewLink,  // name
        newLinkRefused,     // name, message: why
        // One download's start, pause, resume and cancel.
        folderUnusable,     // message
        spaceShort,         // message
        partialNotOurs,     // name: the file left alone, other: the one written instead
        reserveFailed,      // message
        partialReplaced,    // name
        refused,            // message
        oneConnectionHost,
        resumingFromData,   // bytes: size of the resume data
        singleStarted,      // name
        segmentedStarted,   // count: connections
        chunkStarted,       // chunk, bytes: first byte, endByte
        paused,             // name
        resumeDataSaved,    // bytes
        cancelledForPause,
        chunksSuspended,    // count: tasks
        resumed,            // name
        chunksResumed,      // count: tasks
        cancelled,          // name
        // The download list.
        listNotUsed,        // message
        listNotSaved,       // message
        listEntrySkipped,   // name: the entry's id, message: why
        orphanRemoved,      // name
        continuing,         // name, bytes: what is kept
        // The transfer's course.
        taskFailed,         // message
        changedOnServer,    // name
        chunkSplit,         // chunk, bytes: first byte of the new chunk, nextChunk: the new chunk
        slowChunkHandedOn,  // chunk
        stalledConnectionReplaced,  // name, chunk (-1: the single connection), seconds: how long nothing came
        resolvedUrlRefused, // status, chunk
        retrying,           // chunk (-1: the single transfer), seconds, attempt, message
        moveFailed,         // message
        chunkCompleted,     // chunk
        allChunksComplete,
        combineFailed,      // message
        verifying,          // name, other: the algorithm
        checksumVerified,   // name, other: the algorithm
        checksumMismatch,   // name, message: "Checksum mismatch (…): expected …, got …"
        checksumOfAnotherVersion,  // name, other: the algorithm of the server's sum, stated for an earlier version
        cancelledUnexpectedly,  // name
        rangesIgnored,      // name
        rangeRefused,       // name
        completed,          // name
    };
    Q_ENUM(Kind)

    Kind kind = completed;
    QUuid download{};    // the download it concerns; null for the list's, the limit's and an add not yet listed
    QString name{};      // the file name, or the URL, proxy or list entry the event names
    QString other{};     // a second name or value, as noted at the kind
    QString message{};   // an error or a reason, as shown to the user
    qint64 bytes = 0;    // a size, a count or an offset in bytes
    qint64 endByte = 0;  // the last byte of a chunk's range
    int chunk = -1;      // a chunk's index
    int nextChunk = -1;  // the chunk that takes over
    int count = 0;       // connections or tasks
    int status = 0;      // an HTTP status
    int seconds = 0;     // the wait before a retry
    int attempt = 0;     // which retry
    bool rangeSupport = false;

    friend bool operator==(const EngineEvent &, const EngineEvent &) = default;
};
Q_DECLARE_METATYPE(EngineEvent)
