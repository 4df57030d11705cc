// The rows of the main window's list: the downloads of one tab, kept in step with
// the registry and with every download's status, row by row (rows that stay keep
// their delegates).
#pragma once

#include "model/Download.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>


class DownloadListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<Download *> downloads READ downloads WRITE setDownloads NOTIFY downloadsChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    // Downloads left out whatever their status (those waiting for their cancel).
    Q_PROPERTY(QList<Download *> hidden READ hidden WRITE setHidden NOTIFY hiddenChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { DownloadRole = Qt::UserRole + 1 };

    explicit DownloadListModel(QObject *parent = nullptr);

    QList<Download *> downloads() const { return m_downloads; }
    void setDownloads(const QList<Download *> &downloads);
    int tab() const { return m_tab; }
    void setTab(int tab);
    QList<Download *> hidden() const { return m_hidden; }
    void setHidden(const QList<Download *> &hidden);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE Download *downloadAt(int row) const;

signals:
    void downloadsChanged();
    void tabChanged();
    void hiddenChanged();
    void countChanged();

private:
    void watch(const QList<Download *> &downloads);
    void sync();
    bool isOrderedSubsetOf(const QList<Download *> &wanted) const;

    QList<Download *> m_downloads;
    QList<Download *> m_hidden;
    QList<QPointer<Download>> m_rows;
    int m_tab = 0;
};
