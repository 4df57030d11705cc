/*
 * Spreads file steps over a fixed set of serial queues. post() takes the current observer, has
 * laneFor() choose and count a lane, and queues the work there; stepDone() takes the count back
 * once the work has run. A download's entry lives only while it has steps counted, which is what
 * keeps them on one lane.
 */
#include "FileQueue.h"

#include "transfer/SerialQueue.h"

#include <algorithm>

FileQueue::FileQueue() : m_observer(std::make_shared<const FileStepObserver>()), m_laneSteps(kLanes, 0)
{
    for (int lane = 0; lane < kLanes; ++lane)
        m_lanes.push_back(std::make_unique<SerialQueue>("engine-files"));
}

// m_lanes is declared last and so destroyed first, while the mutexes and counts its remaining
// steps use still exist.
FileQueue::~FileQueue() = default;

void FileQueue::setObserver(FileStepObserver observer)
{
    auto replacement = std::make_shared<const FileStepObserver>(std::move(observer));
    std::lock_guard lock(m_observerMutex);
    m_observer = std::move(replacement);
}

int FileQueue::laneFor(const QUuid &download)
{
    std::lock_guard lock(m_lanesMutex);
    Placement &placement = m_placed[download];
    // On a tie the lowest lane wins: counts of 2, 0, 0 give lane 1.
    if (placement.steps == 0)
        placement.lane = int(std::min_element(m_laneSteps.begin(), m_laneSteps.end()) - m_laneSteps.begin());
    ++placement.steps;
    ++m_laneSteps[placement.lane];
    return placement.lane;
}

void FileQueue::stepDone(const QUuid &download, int lane)
{
    std::lock_guard lock(m_lanesMutex);
    --m_laneSteps[lane];
    const auto placed = m_placed.find(download);
    if (placed != m_placed.end() && --placed->steps == 0)
        m_placed.erase(placed);
}

void FileQueue::post(const FileStep &step, std::function<void()> work)
{
    std::shared_ptr<const FileStepObserver> observer;
    {
        std::lock_guard lock(m_observerMutex);
        observer = m_observer;
    }
    if (observer->queued)
        observer->queued(step);
    const int lane = laneFor(step.download);
    m_lanes[lane]->post([this, lane, observer = std::move(observer), step, work = std::move(work)] {
        if (observer->starting)
            observer->starting(step);
        work();
        stepDone(step.download, lane);
    });
}

void FileQueue::drain()
{
    for (const auto &lane : m_lanes)
        lane->drain();
}
