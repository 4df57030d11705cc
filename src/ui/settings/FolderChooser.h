// The settings page's way to the desktop's folder chooser. The app gives it the chooser
// (the desktop portal, else Qt's dialog) with setBackend; without one, Change… does nothing.
// Main thread only.
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class FolderChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // True while a chooser is open.
    Q_PROPERTY(bool choosing READ choosing NOTIFY choosingChanged)
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    using Done = std::function<void(std::optional<QUrl>)>;
    using Backend = std::function<void(const QString &title, const QUrl &current, Done done)>;

    static void setBackend(Backend backend);

    explicit FolderChooser(QObject *parent = nullptr);

    bool choosing() const { return m_choosing; }
    bool available() const;

    // Opens the chooser at `current`; chosen(folder) follows when the user picks one.
    Q_INVOKABLE void choose(const QUrl &current);

signals:
    void chosen(const QUrl &folder);
    void choosingChanged();

private:
    bool m_choosing = false;
};
