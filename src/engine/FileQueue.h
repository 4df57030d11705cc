// The engine's file worker: steps on files that may take long (flushing and renaming a finished
// file, flushing its folder, removing partial files) run here one at a time, in the order they
// were posted, on a thread of their own ("engine-files"). No transfer event waits for them: a
// long flush of one download holds up only the file steps posted after it.
//
// Threads: post() and setObserver() from any thread; each step runs on the queue's thread, and
// the observer is called on both sides (see FileStepObserver).
#pragma once

#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>

class SerialQueue;

// What a step does, and for which download.
struct FileStep {
    enum class Kind {
        publish,  // flush the finished file, rename it into place, flush the folder
        removal,  // remove the download's partial files
    };
    QUuid download;
    Kind kind = Kind::publish;
};

// A seam for tests: `queued` runs on the posting thread when a step is posted, `starting` on the
// queue's thread right before the step runs (it may hold the step, and every step behind it).
struct FileStepObserver {
    std::function<void(const FileStep &)> queued;
    std::function<void(const FileStep &)> starting;
};

class FileQueue {
public:
    FileQueue();
    // Runs every step still queued, then stops the thread.
    ~FileQueue();

    // Steps posted from now on are observed by `observer`; those posted before keep theirs.
    void setObserver(FileStepObserver observer);
    // Runs `work` after every step posted before it.
    void post(const FileStep &step, std::function<void()> work);
    // Waits until every step posted so far has run (never from the queue's own thread).
    void drain();

private:
    std::mutex m_observerMutex;
    std::shared_ptr<const FileStepObserver> m_observer;  // guarded by m_observerMutex
    std::unique_ptr<SerialQueue> m_thread;
};
