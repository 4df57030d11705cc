// The engine's file worker: steps on files that may take long (flushing and renaming a finished
// file, flushing its folder, removing partial files) run on a few threads of their own
// ("engine-files"), the lanes. The steps of one download run one at a time, in the order they
// were posted, on one lane; the steps of different downloads run side by side, so that many
// small files finishing at once wait for their flushes together rather than one after another.
// No transfer event waits for them: a long flush of one download holds up only the file steps of
// that download, and of those that share its lane.
//
// Threads: post() and setObserver() from any thread; each step runs on a lane's thread, and
// the observer is called on both sides (see FileStepObserver).
#pragma once

#include <QHash>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SerialQueue;

// What a step does, and for which download.
struct FileStep {
    enum class Kind {
        publish,  // flush the finished file, rename it into place, flush the folder
        removal,  // remove the download's partial files
        preparation,  // make the download's folder ready and its partial file
    };
    QUuid download;
    Kind kind = Kind::publish;
};

// A seam for tests: `queued` runs on the posting thread when a step is posted, `starting` on the
// lane's thread right before the step runs (it may hold the step, and every step behind it on
// its lane).
struct FileStepObserver {
    std::function<void(const FileStep &)> queued;
    std::function<void(const FileStep &)> starting;
};

class FileQueue {
public:
    static constexpr int kLanes = 8;

    FileQueue();
    // Runs every step still queued, then stops the threads.
    ~FileQueue();

    // Steps posted from now on are observed by `observer`; those posted before keep theirs.
    void setObserver(FileStepObserver observer);
    // Runs `work` after every step posted before it for the same download. A download with
    // steps still to run keeps its lane; otherwise it takes the lane with the fewest.
    void post(const FileStep &step, std::function<void()> work);
    // Waits until every step posted so far has run (never from one of the queue's threads).
    void drain();

private:
    int laneFor(const QUuid &download);
    void stepDone(const QUuid &download, int lane);

    std::mutex m_observerMutex;
    std::shared_ptr<const FileStepObserver> m_observer;  // guarded by m_observerMutex
    struct Placement {
        int lane = 0;
        int steps = 0;  // posted and not yet run
    };
    std::mutex m_lanesMutex;
    QHash<QUuid, Placement> m_placed;  // downloads with steps to run; guarded by m_lanesMutex
    std::vector<int> m_laneSteps;      // steps to run per lane; guarded by m_lanesMutex
    std::vector<std::unique_ptr<SerialQueue>> m_lanes;
};
