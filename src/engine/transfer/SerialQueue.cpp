/*
 * Feeds closures through one mutex-guarded deque to a single thread, which runs them in the order
 * posted; drain waits by posting a marker of its own.
 */
#include "SerialQueue.h"

#include <future>
#include <memory>
#include <pthread.h>

// m_thread is declared last, so the mutex, deque and flag exist before run starts.
SerialQueue::SerialQueue(std::string name) : m_name(std::move(name)), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::drain()
{
    // On the queue's own thread the marker would wait behind the very item that waits for it.
    if (isCurrent())
        return;
    // The marker owns its signal, so nothing of this frame is touched once the wait is over.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    post([ran] { ran->set_value(); });
    done.wait();
}

void SerialQueue::run()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}
