// The I/O loop: every transfer's state lives in one TransferJob owned by the I/O thread.
#include "TransferSession.h"

#include "ContentRange.h"
#include "ResumeData.h"
#include "SerialQueue.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {
constexpr long kBufferSize = 256 * 1024;
constexpr qint64 kReportIntervalMs = 200;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString defaultTemporaryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
}

TransferError makeError(int code, const QString &description)
{
    TransferError error;
    error.code = code;
    error.localizedDescription = description;
    return error;
}

TransferError errorFromCurl(CURLcode result, const char *detail)
{
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return makeError(TransferError::timedOut, QStringLiteral("The request timed out."));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return makeError(TransferError::cannotFindHost,
                         QStringLiteral("A server with the specified hostname could not be found."));
    case CURLE_COULDNT_CONNECT:
        return makeError(TransferError::cannotConnectToHost, QStringLiteral("Could not connect to the server."));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return makeError(TransferError::networkConnectionLost, QStringLiteral("The network connection was lost."));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL"));
    case CURLE_OUT_OF_MEMORY:
        // What libcurl reports for a header line over its limit.
        return makeError(TransferError::badServerResponse, QStringLiteral("The server's answer is too large to read."));
    case CURLE_TOO_MANY_REDIRECTS:
        return makeError(TransferError::tooManyRedirects, QStringLiteral("too many HTTP redirects"));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return makeError(TransferError::secureConnectionFailed,
                         QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made."));
    default: {
        QString text = QString::fromUtf8(curl_easy_strerror(result));
        if (detail && *detail)
            text += QStringLiteral(": ") + QString::fromUtf8(detail);
        return makeError(TransferError::unknown, text);
    }
    }
}

QString origin(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

bool isHttpScheme(const QUrl &url) { return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"); }

// Headers that may follow a redirect to another origin.
bool travelsAcrossOrigins(const QString &name)
{
    static const char *allowed[] = {"User-Agent", "Accept", "Accept-Encoding", "Range", "If-Range"};
    for (const char *header : allowed)
        if (name.compare(QLatin1String(header), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Every Content-Length of the answer is digits only, and they all agree.
bool hasConsistentContentLength(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray seen;
    for (const auto &[name, value] : headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray text = value.trimmed();
        if (text.isEmpty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (!seen.isEmpty() && seen != text)
            return false;
        seen = text;
    }
    return true;
}

qint64 fileSize(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

}  // namespace

// One transfer as the I/O thread sees it.
struct TransferJob {
    TransferSessionCore *core = nullptr;
    std::shared_ptr<TransferTask> task;
    bool inMulti = false;
    bool headersOnly = false;  // one-shot request
    TransferSession::DataCompletion dataCompletion;
    QPointer<QObject> dataContext;

    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int fd = -1;
    QString partialPath;
    TransferRequest request;  // the request as sent now (after redirects)
    int redirects = 0;
    qint64 keep = 0;      // bytes in the partial file before this answer's body
    qint64 received = 0;  // body bytes of this answer written
    std::optional<ByteRangeSpec> sentRange;
    qint64 lastReport = 0;

    // The answer being read.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool decided = false;
    bool redirectPending = false;
    bool discardBody = false;
    bool alreadyComplete = false;
    bool stoppedAfterHeaders = false;
    std::optional<TransferError> abortError;
    int writeErrno = 0;
    std::optional<TransferResponse> accepted;

    qint64 total() const { return keep + received; }
};

class TransferSessionCore : public std::enable_shared_from_this<TransferSessionCore> {
public:
    TransferSessionCore(const SessionConfiguration &configuration, TransferDelegate *delegate)
        : config(configuration), delegate(delegate), delegateQueue("transfer-events")
    {
        if (config.temporaryDirectory.isEmpty())
            config.temporaryDirectory = defaultTemporaryDirectory();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(config.httpMaximumConnectionsPerHost));
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(config.httpShouldUsePipelining ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(config.httpMaximumConnectionsPerHost * 2));
        ioThread = std::thread([this] { runLoop(); });
    }

    ~TransferSessionCore()
    {
        shutdown();
        destroyAll();
        curl_multi_cleanup(multi);
    }

    // Stops the I/O thread, lets the delegate hear the last events, then forgets it.
    void shutdown()
    {
        if (ioThread.joinable()) {
            post([this] { stopping = true; });
            ioThread.join();
        }
        delegateQueue.drain();
        delegate = nullptr;
    }

    void post(std::function<void()> command)
    {
        {
            std::lock_guard lock(commandMutex);
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi);
    }

    std::shared_ptr<TransferTask> makeTask(const TransferRequest &request, const TransferTaskOptions &options)
    {
        TransferTaskOptions effective = options;
        if (effective.partialPath.isEmpty())
            effective.partialPath = config.temporaryDirectory + QLatin1Char('/') +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
        return std::shared_ptr<TransferTask>(new TransferTask(weak_from_this(), nextIdentifier++, request, effective));
    }

    // Commands, run on the I/O thread.
    void start(const std::shared_ptr<TransferTask> &task)
    {
        if (task->m_state == TransferTask::State::completed || task->m_state == TransferTask::State::running)
            return;
        if (task->m_invalidResumeData) {
            task->m_state = TransferTask::State::running;
            complete(task, nullptr, makeError(TransferError::unknown, QStringLiteral("The resume data could not be read.")));
            return;
        }
        auto found = byTask.find(task.get());
        TransferJob *job = found == byTask.end() ? nullptr : found->second;
        if (!job) {
            auto owned = std::make_unique<TransferJob>();
            job = owned.get();
            job->core = this;
            job->task = task;
            job->request = task->m_request;
            job->partialPath = task->m_options.partialPath;
            const qint64 existing = fileSize(job->partialPath);
            job->keep = std::max<qint64>(0, std::min(task->m_options.keepBytes, existing));
            job->easy = curl_easy_init();
            jobs.emplace(job->easy, std::move(owned));
            byTask.emplace(task.get(), job);
        } else {
            // Restart after a suspension: the body goes on from what is in the file.
            job->keep = job->total();
        }
        job->received = 0;
        task->m_state = TransferTask::State::running;
        launch(job);
    }

    void startDataRequest(const TransferRequest &request, QObject *context, TransferSession::DataCompletion completion)
    {
        auto owned = std::make_unique<TransferJob>();
        TransferJob *job = owned.get();
        job->core = this;
        job->headersOnly = true;
        job->request = request;
        job->dataCompletion = std::move(completion);
        job->dataContext = context;
        job->easy = curl_easy_init();
        jobs.emplace(job->easy, std::move(owned));
        launch(job);
    }

    void suspend(const std::shared_ptr<TransferTask> &task)
    {
        TransferJob *job = jobFor(task.get());
        if (!job || task->m_state != TransferTask::State::running)
            return;
        detach(job);
        closeFile(job);
        task->m_state = TransferTask::State::suspended;
    }

    void cancel(const std::shared_ptr<TransferTask> &task, std::function<void(const QByteArray &)> resumeHandler, bool keepPartial)
    {
        if (task->m_state == TransferTask::State::completed)
            return;
        TransferJob *job = jobFor(task.get());
        QByteArray resumeData;
        if (job) {
            detach(job);
            closeFile(job);
            if (resumeHandler)
                resumeData = makeResumeData(job);
        } else if (resumeHandler) {
            ResumeData data;
            data.request = task->m_request;
            data.partialPath = task->m_options.partialPath;
            data.offset = std::max<qint64>(0, std::min(task->m_options.keepBytes, fileSize(data.partialPath)));
            resumeData = data.offset > 0 ? data.encode() : QByteArray();
        }
        // Without resume data nothing will come back for the partial body.
        const bool keepFile = resumeHandler ? !resumeData.isEmpty() : keepPartial;
        if (resumeHandler) {
            delegateQueue.post([resumeHandler, resumeData] { resumeHandler(resumeData); });
        }
        complete(task, job, makeError(TransferError::cancelled, QStringLiteral("cancelled")), keepFile);
    }

    std::atomic<quint64> nextIdentifier{1};
    SessionConfiguration config;
    TransferDelegate *delegate;
    SerialQueue delegateQueue;
    std::atomic<int> activeCount{0};

private:
    TransferJob *jobFor(TransferTask *task)
    {
        auto found = byTask.find(task);
        return found == byTask.end() ? nullptr : found->second;
    }

    void runLoop()
    {
        pthread_setname_np(pthread_self(), "transfer-io");
        while (!stopping) {
            std::vector<std::function<void()>> pending;
            {
                std::lock_guard lock(commandMutex);
                pending.swap(commands);
            }
            for (auto &command : pending)
                command();
            if (stopping)
                break;
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                auto found = jobs.find(message->easy_handle);
                if (found != jobs.end())
                    onDone(found->second.get(), message->data.result);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void launch(TransferJob *job)
    {
        TransferTask *task = job->task.get();
        const TransferTaskOptions options = task ? task->m_options : TransferTaskOptions{};
        resetAnswer(job);
        TransferRequest &request = job->request;

        if (!isHttpScheme(request.url)) {
            finishAny(job, makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL")));
            return;
        }

        if (task) {
            if (options.managedRange) {
                const qint64 first = options.rangeBase + job->keep;
                if (options.rangeEnd && first > *options.rangeEnd) {
                    // The partial file already holds the whole range.
                    job->alreadyComplete = true;
                    if (openFile(job))
                        finishSuccess(job);
                    return;
                }
                if (first == 0 && !options.rangeEnd) {
                    request.removeHeader(QStringLiteral("Range"));
                    request.removeHeader(QStringLiteral("If-Range"));
                } else {
                    QString range = QStringLiteral("bytes=%1-").arg(first);
                    if (options.rangeEnd)
                        range += QString::number(*options.rangeEnd);
                    request.setHeader(QStringLiteral("Range"), range);
                    // A restart asks for the rest only of the version it already has bytes of.
                    const QByteArray validator =
                        !options.ifRange.isEmpty() ? options.ifRange : job->accepted ? job->accepted->validator() : QByteArray();
                    if (!validator.isEmpty() && job->keep > 0)
                        request.setHeader(QStringLiteral("If-Range"), QString::fromLatin1(validator));
                }
            } else if (job->keep > 0) {
                // The range is the caller's: a restart takes the whole body again.
                job->keep = 0;
            }
            if (!openFile(job))
                return;
        }
        job->sentRange = parseRangeHeader(request.header(QStringLiteral("Range")).toLatin1());

        CURL *easy = job->easy;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.toString(QUrl::FullyEncoded).toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferSessionCore::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, job);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferSessionCore::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, job);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        const long timeoutMs = long(std::max(1.0, request.timeoutInterval) * 1000);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        if (job->headersOnly) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        } else {
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeoutMs / 1000));
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(config.timeoutIntervalForResource * 1000));
        }
        if (request.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }

        // Accept-Encoding goes through curl so that what it announces it also decodes;
        // a ranged request asks for the bytes as they are.
        QString encoding = request.header(QStringLiteral("Accept-Encoding"));
        if (job->sentRange && !encoding.isEmpty())
            encoding = QStringLiteral("identity");
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encoding.isEmpty() ? nullptr : encoding.toLatin1().constData());

        if (job->headerList)
            curl_slist_free_all(job->headerList);
        job->headerList = nullptr;
        for (const auto &[name, value] : request.headers) {
            if (name.compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0)
                continue;
            const QByteArray line = value.isEmpty() ? (name + QLatin1Char(';')).toUtf8()
                                                    : (name + QStringLiteral(": ") + value).toUtf8();
            job->headerList = curl_slist_append(job->headerList, line.constData());
        }
        // curl adds "Accept: */*" by itself unless told otherwise.
        if (!request.hasHeader(QStringLiteral("Accept")))
            job->headerList = curl_slist_append(job->headerList, "Accept:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headerList);

        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            finishAny(job, makeError(TransferError::unknown, QStringLiteral("The transfer could not be started.")));
            return;
        }
        job->inMulti = true;
        ++activeCount;
        job->lastReport = nowMs();
    }

    static void resetAnswer(TransferJob *job)
    {
        job->status = 0;
        job->headers.clear();
        job->decided = false;
        job->redirectPending = false;
        job->discardBody = false;
        job->alreadyComplete = false;
        job->stoppedAfterHeaders = false;
        job->abortError.reset();
        job->writeErrno = 0;
        job->errorBuffer[0] = 0;
    }

    bool openFile(TransferJob *job)
    {
        QDir().mkpath(QFileInfo(job->partialPath).absolutePath());
        const QByteArray path = QFile::encodeName(job->partialPath);
        job->fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (job->fd < 0 || ::ftruncate(job->fd, job->keep) != 0 || ::lseek(job->fd, job->keep, SEEK_SET) < 0) {
            const int code = errno;
            closeFile(job);
            finishWithError(job, makeError(TransferError::cannotWriteToFile,
                                           QStringLiteral("The file could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(code)))));
            return false;
        }
        job->task->m_total = job->keep;
        return true;
    }

    static void closeFile(TransferJob *job)
    {
        if (job->fd >= 0)
            ::close(job->fd);
        job->fd = -1;
    }

    static size_t onHeader(char *buffer, size_t size, size_t count, void *userdata)
    {
        auto *job = static_cast<TransferJob *>(userdata);
        const size_t length = size * count;
        const QByteArray line = QByteArray(buffer, qsizetype(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            job->headers.clear();
            const QList<QByteArray> parts = line.split(' ');
            job->status = parts.size() > 1 ? parts[1].toInt() : 0;
            return length;
        }
        if (line.isEmpty()) {
            if (job->status >= 200 && !job->decided)
                decide(job);
            return length;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            job->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return length;
    }

    static QByteArray headerValue(const TransferJob *job, const QByteArray &name)
    {
        for (const auto &header : job->headers)
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        return {};
    }

    static TransferError httpError(int status)
    {
        TransferError error = makeError(TransferError::badServerResponse, QStringLiteral("HTTP error %1").arg(status));
        error.httpStatus = status;
        return error;
    }

    // What to do with the answer whose headers just ended. Static: it touches only the job.
    static void decide(TransferJob *job)
    {
        job->decided = true;
        TransferResponse response;
        response.statusCode = job->status;
        response.url = job->request.url;
        response.headers = job->headers;

        if (isRedirect(job->status) && !headerValue(job, "Location").isEmpty()) {
            job->redirectPending = true;
            job->discardBody = true;
            return;
        }
        job->accepted = response;
        if (job->task) {
            QMutexLocker lock(&job->task->m_mutex);
            job->task->m_response = response;
        }
        if (job->headersOnly)
            return;

        if (!response.hasValue("Transfer-Encoding") && !hasConsistentContentLength(job->headers)) {
            job->abortError = makeError(TransferError::badServerResponse, QStringLiteral("The server sent an invalid Content-Length."));
            job->abortError->httpStatus = job->status;
            return;
        }
        const TransferTaskOptions &options = job->task->m_options;
        const qint64 length = response.expectedContentLength();
        if (job->sentRange) {
            if (job->status == 206) {
                const auto range = parseContentRange(headerValue(job, "Content-Range"));
                const bool matches = range && range->first && *range->first == job->sentRange->first &&
                                     (!job->sentRange->last || (range->last && *range->last == *job->sentRange->last));
                if (!matches) {
                    job->abortError = makeError(TransferError::badServerResponse,
                                                QStringLiteral("The server answered another range than was asked for."));
                    job->abortError->httpStatus = 206;
                    return;
                }
                qint64 expected = -1;
                if (length >= 0)
                    expected = job->keep + length;
                else if (range->total && !options.rangeEnd)
                    expected = *range->total - options.rangeBase;
                job->task->m_expected = expected;
                return;
            }
            if (job->status == 200) {
                if (options.requireRange) {
                    job->abortError = makeError(TransferError::rangeIgnored,
                                                QStringLiteral("The server ignored the byte range request."));
                    job->abortError->httpStatus = 200;
                    return;
                }
                // The whole body instead of the rest: start the file over.
                if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0)
                    job->writeErrno = errno;
                job->keep = 0;
                job->task->m_total = 0;
                job->task->m_expected = length;
                return;
            }
            if (job->status == 416 && !options.requireRange && job->keep > 0) {
                const auto range = parseContentRange(headerValue(job, "Content-Range"));
                if (range && range->total && *range->total == options.rangeBase + job->keep) {
                    job->alreadyComplete = true;
                    job->discardBody = true;
                    job->task->m_expected = job->keep;
                    return;
                }
            }
            job->abortError = httpError(job->status);
            return;
        }
        if (job->status < 200 || job->status > 299) {
            job->abortError = httpError(job->status);
            return;
        }
        job->task->m_expected = length;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *userdata)
    {
        auto *job = static_cast<TransferJob *>(userdata);
        const size_t length = size * count;
        if (!job->decided)
            decide(job);
        if (job->discardBody)
            return length;
        if (job->abortError || job->writeErrno)
            return 0;
        if (job->headersOnly) {
            job->stoppedAfterHeaders = true;
            return 0;
        }
        size_t done = 0;
        while (done < length) {
            const ssize_t written = ::write(job->fd, data + done, length - done);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                job->writeErrno = errno;
                return 0;
            }
            done += size_t(written);
        }
        job->received += qint64(length);
        TransferTask *task = job->task.get();
        task->m_total = job->total();
        const qint64 now = nowMs();
        if (now - job->lastReport >= kReportIntervalMs && !task->m_reportPending.exchange(true)) {
            job->lastReport = now;
            job->core->postWriteReport(job->task, true);
        }
        return length;
    }

    // The delegate that hears a task's events: its own while that lives (held for the call), else the session's.
    struct EventTarget {
        std::shared_ptr<TransferDelegate> owned;
        TransferDelegate *plain = nullptr;
        TransferDelegate *get() const { return owned ? owned.get() : plain; }
    };
    EventTarget delegateFor(const TransferTask &task) const
    {
        const std::weak_ptr<TransferDelegate> &own = task.m_options.delegate;
        const bool hasOwn = own.owner_before(std::weak_ptr<TransferDelegate>{}) ||
                            std::weak_ptr<TransferDelegate>{}.owner_before(own);
        if (hasOwn)
            return {own.lock(), nullptr};
        return {nullptr, delegate};
    }

public:
    // Tells the delegate of the task's latest count, if it changed since the last report.
    void postWriteReport(const std::shared_ptr<TransferTask> &task, bool clearsPending)
    {
        delegateQueue.post([this, task, clearsPending] {
            if (clearsPending)
                task->m_reportPending = false;
            const qint64 total = task->m_total;
            const auto target = delegateFor(*task);
            if (total == task->m_reported || !target.get())
                return;
            const qint64 delta = total - task->m_reported;
            task->m_reported = total;
            target.get()->didWriteData(*task, delta, total, task->m_expected);
        });
    }

private:
    void detach(TransferJob *job)
    {
        if (!job->inMulti)
            return;
        curl_multi_remove_handle(multi, job->easy);
        job->inMulti = false;
        --activeCount;
    }

    void onDone(TransferJob *job, CURLcode result)
    {
        detach(job);
        if (job->redirectPending && result == CURLE_OK) {
            followRedirect(job);
            return;
        }
        if (job->headersOnly) {
            if (job->accepted && (result == CURLE_OK || job->stoppedAfterHeaders))
                finishData(job, job->accepted, std::nullopt);
            else
                finishData(job, std::nullopt, errorFromCurl(result, job->errorBuffer));
            return;
        }
        if (job->abortError) {
            finishWithError(job, *job->abortError);
            return;
        }
        if (job->writeErrno) {
            finishWithError(job, makeError(TransferError::cannotWriteToFile,
                                           QStringLiteral("The file could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(job->writeErrno)))));
            return;
        }
        if (result != CURLE_OK) {
            finishWithError(job, errorFromCurl(result, job->errorBuffer));
            return;
        }
        if (!job->decided) {
            finishWithError(job, makeError(TransferError::badServerResponse, QStringLiteral("The server sent no answer.")));
            return;
        }
        const TransferTaskOptions &options = job->task->m_options;
        if (options.rangeEnd && !job->alreadyComplete && job->sentRange) {
            const qint64 wanted = *options.rangeEnd - (options.rangeBase + job->keep) + 1;
            if (job->received != wanted) {
                finishWithError(job, makeError(TransferError::networkConnectionLost,
                                               QStringLiteral("The network connection was lost.")));
                return;
            }
        }
        finishSuccess(job);
    }

    void followRedirect(TransferJob *job)
    {
        char *location = nullptr;
        curl_easy_getinfo(job->easy, CURLINFO_REDIRECT_URL, &location);
        const QUrl next = location ? QUrl(QString::fromUtf8(location), QUrl::StrictMode) : QUrl();
        if (!next.isValid() || next.isEmpty()) {
            finishAny(job, makeError(TransferError::badServerResponse, QStringLiteral("The server sent an invalid redirect.")));
            return;
        }
        if (!isHttpScheme(next)) {
            finishAny(job, makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL")));
            return;
        }
        if (++job->redirects > config.maximumRedirects) {
            finishAny(job, makeError(TransferError::tooManyRedirects, QStringLiteral("too many HTTP redirects")));
            return;
        }
        if (origin(next) != origin(job->request.url)) {
            // Cookies and the caller's own headers stay with the origin they were given for.
            job->request.headers.removeIf([](const auto &header) { return !travelsAcrossOrigins(header.first); });
        }
        if (job->status == 303 && job->request.method != "HEAD")
            job->request.method = "GET";
        job->request.url = next;
        if (job->task)
            closeFile(job);
        launch(job);
    }

    void finishAny(TransferJob *job, const TransferError &error)
    {
        if (job->headersOnly)
            finishData(job, std::nullopt, error);
        else
            finishWithError(job, error);
    }

    QByteArray makeResumeData(TransferJob *job)
    {
        const TransferTaskOptions &options = job->task->m_options;
        if (options.requireRange || job->total() <= 0)
            return {};
        ResumeData data;
        data.request = job->task->m_request;
        data.request.removeHeader(QStringLiteral("Range"));
        data.request.removeHeader(QStringLiteral("If-Range"));
        data.partialPath = job->partialPath;
        data.offset = job->total();
        if (job->accepted) {
            const QByteArray etag = job->accepted->value("ETag");
            if (!etag.isEmpty() && !etag.startsWith("W/"))
                data.etag = etag;
            data.lastModified = job->accepted->value("Last-Modified");
        } else {
            data.etag = options.ifRange;
        }
        return data.encode();
    }

    void finishSuccess(TransferJob *job)
    {
        closeFile(job);
        std::shared_ptr<TransferTask> task = job->task;
        // The finished body gets a name of its own: a later task may already go on at the partial path.
        QString location = job->partialPath + QStringLiteral(".%1").arg(task->m_identifier);
        if (::rename(QFile::encodeName(job->partialPath).constData(), QFile::encodeName(location).constData()) != 0)
            location = job->partialPath;
        task->m_total = job->total();
        destroyJob(job, false);
        postWriteReport(task, false);
        delegateQueue.post([this, task, location] {
            task->m_state = TransferTask::State::completed;
            const auto target = delegateFor(*task);
            if (target.get())
                target.get()->didFinishDownloadingTo(*task, location);
            ::unlink(QFile::encodeName(location).constData());
            if (target.get())
                target.get()->didCompleteWithError(*task, std::nullopt);
        });
    }

    void finishWithError(TransferJob *job, TransferError error)
    {
        closeFile(job);
        if (job->task->m_options.keepPartialFile && !error.isCancellation())
            error.resumeData = makeResumeData(job);
        complete(job->task, job, error, job->task->m_options.keepPartialFile);
    }

    void complete(std::shared_ptr<TransferTask> task, TransferJob *job, const TransferError &error, bool keepFile = false)
    {
        if (job) {
            closeFile(job);
            destroyJob(job, !keepFile);
        } else if (!keepFile) {
            ::unlink(QFile::encodeName(task->m_options.partialPath).constData());
        }
        task->m_state = TransferTask::State::completed;
        postWriteReport(task, false);
        delegateQueue.post([this, task, error] {
            const auto target = delegateFor(*task);
            if (target.get())
                target.get()->didCompleteWithError(*task, error);
        });
    }

    void finishData(TransferJob *job, std::optional<TransferResponse> response, std::optional<TransferError> error)
    {
        auto completion = std::move(job->dataCompletion);
        QPointer<QObject> context = job->dataContext;
        destroyJob(job, false);
        if (!context || !completion)
            return;
        QMetaObject::invokeMethod(
            context.data(), [completion, response, error] { completion(response, error); }, Qt::QueuedConnection);
    }

    void destroyJob(TransferJob *job, bool removeFile)
    {
        detach(job);
        closeFile(job);
        if (removeFile && !job->partialPath.isEmpty())
            ::unlink(QFile::encodeName(job->partialPath).constData());
        if (job->headerList)
            curl_slist_free_all(job->headerList);
        job->headerList = nullptr;
        CURL *easy = job->easy;
        if (job->task)
            byTask.erase(job->task.get());
        curl_easy_cleanup(easy);
        jobs.erase(easy);  // deletes the job
    }

public:
    void destroyAll()
    {
        std::vector<TransferJob *> all;
        for (auto &entry : jobs)
            all.push_back(entry.second.get());
        for (TransferJob *job : all)
            destroyJob(job, !job->task || !job->task->m_options.keepPartialFile);
    }

private:
    CURLM *multi = nullptr;
    std::thread ioThread;
    std::mutex commandMutex;
    std::vector<std::function<void()>> commands;
    bool stopping = false;
    std::unordered_map<CURL *, std::unique_ptr<TransferJob>> jobs;
    std::unordered_map<TransferTask *, TransferJob *> byTask;
};

// --- TransferTask ---

TransferTask::TransferTask(std::weak_ptr<TransferSessionCore> core, quint64 identifier, TransferRequest request,
                           TransferTaskOptions options)
    : m_core(std::move(core)), m_identifier(identifier), m_request(std::move(request)), m_options(std::move(options))
{
}

QString TransferTask::taskDescription() const
{
    QMutexLocker lock(&m_mutex);
    return m_description;
}

void TransferTask::setTaskDescription(const QString &tag)
{
    QMutexLocker lock(&m_mutex);
    m_description = tag;
}

std::optional<TransferResponse> TransferTask::response() const
{
    QMutexLocker lock(&m_mutex);
    return m_response;
}


void TransferTask::resume()
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this()] { core->start(me); });
    }
}

void TransferTask::suspend()
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this()] { core->suspend(me); });
    }
}

void TransferTask::cancel(bool keepPartialFile)
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this(), keepPartialFile] { core->cancel(me, {}, keepPartialFile); });
    }
}

void TransferTask::cancel(std::function<void(const QByteArray &)> resumeDataHandler)
{
    if (!resumeDataHandler)
        resumeDataHandler = [](const QByteArray &) {};
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this(), resumeDataHandler] { core->cancel(me, resumeDataHandler, true); });
    }
}

// --- TransferSession ---

TransferSession::TransferSession(const SessionConfiguration &configuration, TransferDelegate *delegate)
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(initialised);
    m_core = std::make_shared<TransferSessionCore>(configuration, delegate);
}

TransferSession::~TransferSession()
{
    // Nothing runs on the session's threads once this returns, so the last owner is this thread.
    m_core->shutdown();
    m_core.reset();
}

TransferSession &TransferSession::shared()
{
    static TransferSession *session = new TransferSession(SessionConfiguration(), nullptr);
    return *session;
}

const SessionConfiguration &TransferSession::configuration() const { return m_core->config; }
QString TransferSession::temporaryDirectory() const { return m_core->config.temporaryDirectory; }

std::shared_ptr<TransferTask> TransferSession::downloadTask(const TransferRequest &request, const TransferTaskOptions &options)
{
    auto task = m_core->makeTask(request, options);
    return task;
}

std::shared_ptr<TransferTask> TransferSession::downloadTask(const QByteArray &resumeData, const TransferTaskOptions &options)
{
    const auto data = ResumeData::decode(resumeData, m_core->config.temporaryDirectory);
    if (!data) {
        auto task = m_core->makeTask(TransferRequest(), options);
        task->m_invalidResumeData = true;
            return task;
    }
    TransferTaskOptions effective = options;
    effective.partialPath = data->partialPath;
    effective.keepBytes = data->offset;
    effective.rangeBase = 0;
    effective.rangeEnd.reset();
    effective.managedRange = true;
    effective.requireRange = false;
    effective.ifRange = !data->etag.isEmpty() ? data->etag : data->lastModified;
    auto task = m_core->makeTask(data->request, effective);
    return task;
}

void TransferSession::dataRequest(const TransferRequest &request, QObject *context, DataCompletion completion)
{
    TransferSessionCore *core = m_core.get();
    QPointer<QObject> guard(context);
    core->post([core, request, guard, completion] { core->startDataRequest(request, guard.data(), completion); });
}

void TransferSession::postToDelegateQueue(std::function<void()> work) { m_core->delegateQueue.post(std::move(work)); }
void TransferSession::drainDelegateQueue() { m_core->delegateQueue.drain(); }
bool TransferSession::isDelegateThread() const { return m_core->delegateQueue.isCurrent(); }
int TransferSession::activeTransferCount() const { return m_core->activeCount; }
