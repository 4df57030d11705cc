// The portal's request and its Response signal; the fallback when the call fails.
#include "DownloadFolderChoice.h"

#include <QDBusMessage>
#include <QFile>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Receives one request's Response and ends with it.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, DownloadFolderChoice::Done done, QObject *parent)
        : QObject(parent), m_bus(std::move(bus)), m_done(std::move(done))
    {
    }

    // A path already subscribed is skipped: choose() listens on the predicted path and again on
    // the one the portal returns, normally the same, and a second connection would deliver the
    // answer twice.
    void listen(const QString &path)
    {
        if (m_paths.contains(path))
            return;
        m_paths.append(path);
        m_bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
    }

    void finish(std::optional<QUrl> folder)
    {
        // Taken out first because abandon() clears m_done; the callback then runs with this
        // request already unsubscribed.
        const DownloadFolderChoice::Done done = std::exchange(m_done, {});
        abandon();
        if (done)
            done(std::move(folder));
    }

    // Ends without an answer.
    void abandon()
    {
        for (const QString &path : std::as_const(m_paths))
            m_bus.disconnect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_paths.clear();
        m_done = {};
        // Deferred, since this can run inside response(), a slot of the object being deleted.
        deleteLater();
    }

public slots:
    void response(uint code, const QVariantMap &results)
    {
        // 0: chosen; 1: cancelled by the user; 2: ended another way.
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        // A missing or empty "uris" counts as no choice even when the code is 0.
        if (code != 0 || uris.isEmpty()) {
            finish(std::nullopt);
            return;
        }
        // Only the first entry is used, as the request is for a single folder.
        finish(QUrl(uris.first()));
    }

private:
    QDBusConnection m_bus;
    DownloadFolderChoice::Done m_done;
    QStringList m_paths;
};

}  // namespace

DownloadFolderChoice::DownloadFolderChoice(const QDBusConnection &bus, Fallback fallback, QObject *parent)
    : QObject(parent), m_bus(bus), m_fallback(std::move(fallback))
{
}

void DownloadFolderChoice::choose(const QString &title, const QUrl &current, Done done)
{
    if (!m_bus.isConnected()) {
        askFallback(title, current, done);
        return;
    }
    // The request's object path is known before the call, so its answer cannot be missed.
    const QString token = QStringLiteral("kestrify%1").arg(m_nextToken++);
    // The portal builds the request path from the caller's unique name, without its colon and with
    // dots as underscores, plus the token: ":1.42" with the first token gives
    // ".../request/1_42/kestrify1".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    auto *request = new PortalRequest(m_bus, done, this);
    request->listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("directory"), true},
                        {QStringLiteral("modal"), true}};
    // The portal expects this path as null-terminated bytes in the file system's encoding, not as
    // a string; a URL that isn't local is left out.
    if (current.isLocalFile())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(current.toLocalFile()) + '\0');
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooserInterface, QStringLiteral("OpenFile"));
    call << QString() << title << options;
    // The 10 seconds limit only the wait for the request's handle. The user may take longer to
    // choose, as that answer comes by signal.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    // The Response may arrive and delete the request before this reply is handled, hence the
    // guarded pointer.
    QPointer<PortalRequest> guard(request);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, guard, title, current, done](QDBusPendingCallWatcher *answered) {
                answered->deleteLater();
                QDBusPendingReply<QDBusObjectPath> reply = *answered;
                if (!guard)
                    return;
                // A timeout lands here too. abandon() drops the request's copy of the callback
                // without calling it, leaving the answer to the fallback.
                if (reply.isError()) {
                    // No portal here: the fallback asks instead.
                    guard->abandon();
                    askFallback(title, current, done);
                    return;
                }
                emit askedPortal();
                // Covers a portal that chose another path than the predicted one.
                guard->listen(reply.value().path());
            });
}

void DownloadFolderChoice::askFallback(const QString &title, const QUrl &current, const Done &done)
{
    // Emitted before the fallback runs, which may block in a dialog.
    emit usedFallback();
    if (m_fallback)
        m_fallback(title, current, done);
    else if (done)
        done(std::nullopt);
}

#include "DownloadFolderChoice.moc"
