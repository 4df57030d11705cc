// A headless window holding one of the module's views, with the lookups and input the
// view tests need: items by object name, clicks on an item's centre, typing, list rows.
#pragma once

#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class QQuickItem;

class ViewHarness {
public:
    // Loads the QML file with the given initial properties and shows it.
    explicit ViewHarness(const QUrl &source, const QVariantMap &properties = {}, QSize size = QSize(800, 800));
    // qrc:/Kestrify/Ui/<name>.qml
    static QUrl moduleView(const QString &name);
    ~ViewHarness();

    bool isReady() const;
    QString errors() const;
    QQuickView &window() { return *m_view; }
    QQuickItem *root() const;

    // The first visible item of that name, searched through the visual tree.
    QQuickItem *item(const QString &objectName, QQuickItem *under = nullptr) const;
    QList<QQuickItem *> items(const QString &objectName, QQuickItem *under = nullptr) const;
    // True when the item and all its ancestors are visible.
    static bool isShown(const QQuickItem *item);

    void click(QQuickItem *item);
    void click(const QString &objectName);
    // Focuses the item and types the text into it, one key at a time.
    void type(const QString &objectName, const QString &text);
    // Waits for the scene to be drawn and grabs it.
    QImage grab();

    // The delegates of a ListView in row order, and the file names their rows show.
    QList<QQuickItem *> rows(const QString &listName = QStringLiteral("downloadList")) const;
    QStringList rowNames(const QString &listName = QStringLiteral("downloadList")) const;

private:
    std::unique_ptr<QQuickView> m_view;
};
