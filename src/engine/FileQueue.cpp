#include "FileQueue.h"

#include "transfer/SerialQueue.h"

FileQueue::FileQueue()
    : m_observer(std::make_shared<const FileStepObserver>()), m_thread(std::make_unique<SerialQueue>("engine-files"))
{
}

FileQueue::~FileQueue() = default;

void FileQueue::setObserver(FileStepObserver observer)
{
    auto replacement = std::make_shared<const FileStepObserver>(std::move(observer));
    std::lock_guard lock(m_observerMutex);
    m_observer = std::move(replacement);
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
    m_thread->post([observer = std::move(observer), step, work = std::move(work)] {
        if (observer->starting)
            observer->starting(step);
        work();
    });
}

void FileQueue::drain() { m_thread->drain(); }
