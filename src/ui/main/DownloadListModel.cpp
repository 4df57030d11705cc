// Filtered list model: removes and inserts only the rows that change.
#include "DownloadListModel.h"

#include "DownloadFilter.h"
#include "model/Download.h"

#include <QSet>

// Keeps the visible rows equal to the downloads that belong to the current tab and are not hidden.
// Each setter stores its new value before calling sync, which recomputes the wanted list and edits
// m_rows towards it, then announces its own property. The same sync runs when a watched download
// changes status or is destroyed. Views read only m_rows, through rowCount, data and downloadAt,
// so m_rows may change only between the matching begin and end calls.
DownloadListModel::DownloadListModel(QObject *parent) : QAbstractListModel(parent) {}

void DownloadListModel::setDownloads(const QList<Download *> &downloads)
{
    if (downloads == m_downloads)
        return;
    // Dropping every connection from a download that left keeps its later status changes from
    // running sync here.
    for (Download *old : std::as_const(m_downloads)) {
        if (old && !downloads.contains(old))
            disconnect(old, nullptr, this, nullptr);
    }
    // Only newcomers are watched: connecting a download that stays would run sync twice for each
    // of its status changes.
    QList<Download *> added;
    for (Download *download : downloads) {
        if (download && !m_downloads.contains(download))
            added.append(download);
    }
    m_downloads = downloads;
    watch(added);
    sync();
    emit downloadsChanged();
}

void DownloadListModel::setTab(int tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    sync();
    emit tabChanged();
}

void DownloadListModel::setHidden(const QList<Download *> &hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    sync();
    emit hiddenChanged();
}

void DownloadListModel::watch(const QList<Download *> &downloads)
{
    for (Download *download : downloads) {
        connect(download, &Download::statusChanged, this, &DownloadListModel::sync);
        // The pointer must leave m_downloads before sync, because the tab filter calls status() on
        // every entry.
        connect(download, &QObject::destroyed, this, [this, download] {
            m_downloads.removeAll(download);
            sync();
        });
    }
}

// For rows A, B, C and wanted A, C, D, B is removed at row 1, A and C keep their rows, and D is
// inserted at row 2.
void DownloadListModel::sync()
{
    QList<Download *> wanted = downloadsForTab(m_downloads, m_tab);
    wanted.removeIf([this](Download *download) { return m_hidden.contains(download); });
    const QSet<Download *> wantedSet(wanted.cbegin(), wanted.cend());
    const int before = int(m_rows.size());

    // Rows keep the registry's order, so removing the rows that left and then
    // inserting the new ones at their places reaches the wanted list.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        // A row whose download was destroyed holds a null pointer and goes as well.
        if (!m_rows[row] || !wantedSet.contains(m_rows[row].data())) {
            beginRemoveRows({}, row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    if (!isOrderedSubsetOf(wanted)) {
        // The registry changed its order: rebuild every row.
        beginResetModel();
        m_rows = {wanted.cbegin(), wanted.cend()};
        endResetModel();
    } else {
        // With rows A, C and wanted A, B, C, row 1 differs, so B is inserted there and C then
        // matches at row 2.
        for (int row = 0; row < wanted.size(); ++row) {
            if (row < m_rows.size() && m_rows[row] == wanted[row])
                continue;
            beginInsertRows({}, row, row);
            m_rows.insert(row, wanted[row]);
            endInsertRows();
        }
    }
    // One row out and one in leaves the count as it was, so nothing is announced.
    if (m_rows.size() != before)
        emit countChanged();
}

// Walks both lists once, never stepping back in wanted. Rows A, B against wanted B, A fail: A is
// found last, leaving nothing to match B. No rows at all give true, so a first fill uses inserts.
bool DownloadListModel::isOrderedSubsetOf(const QList<Download *> &wanted) const
{
    qsizetype next = 0;
    for (const QPointer<Download> &row : m_rows) {
        while (next < wanted.size() && wanted[next] != row)
            ++next;
        if (next == wanted.size())
            return false;
        ++next;
    }
    return true;
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != DownloadRole)
        return {};
    return QVariant::fromValue(m_rows[index.row()].data());
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    return {{DownloadRole, "download"}};
}

Download *DownloadListModel::downloadAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].data() : nullptr;
}
