// One chooser at a time; the answer is handed on only while this object lives.
#include "FolderChooser.h"

#include <QPointer>

namespace {
// Hands a folder request to one backend shared by the process and turns its answer into signals.
// The backend must call its callback on cancel too, with no folder, or m_choosing stays set and
// later requests are ignored.
FolderChooser::Backend &backend()
{
    static FolderChooser::Backend current;
    return current;
}
}  // namespace

void FolderChooser::setBackend(Backend next) { backend() = std::move(next); }

FolderChooser::FolderChooser(QObject *parent) : QObject(parent) {}

bool FolderChooser::available() const { return bool(backend()); }

void FolderChooser::choose(const QUrl &current)
{
    if (m_choosing || !backend())
        return;
    m_choosing = true;
    emit choosingChanged();
    QPointer<FolderChooser> self(this);
    backend()(QStringLiteral("Choose Download Folder"), current, [self](std::optional<QUrl> folder) {
        if (!self)
            return;
        // Cleared before chosen is emitted, so a slot on chosen can already open the next chooser.
        self->m_choosing = false;
        emit self->choosingChanged();
        if (folder && folder->isLocalFile())
            emit self->chosen(*folder);
    });
}
