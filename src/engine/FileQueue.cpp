#include "FileQueue.h"

#include "transfer/SerialQueue.h"

FileQueue::FileQueue()
    : m_observer(std::make_shared<const FileStepObserver>()), m_thread(std::make_unique<SerialQueue>("engine-files"))
{
}

FileQueue::~FileQueue() = default;

void FileQueue::setObserver(FileStepObserver observer)
{
    m_observer = std::make_shared<const FileStepObserver>(std::move(observer));
}

void FileQueue::post(const FileStep &step, std::function<void()> work)
{
    if (m_observer->queued)
        m_observer->queued(step);
    m_thread->post([observer = m_observer, step, work = std::move(work)] {
        if (observer->starting)
            observer->starting(step);
        work();
    });
}

void FileQueue::drain() { m_thread->drain(); }
