// Headless view host for the UI tests.
#include "ViewHarness.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

ViewHarness::ViewHarness(const QUrl &source, const QVariantMap &properties, QSize size)
    : m_view(std::make_unique<QQuickView>())
{
    m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setInitialProperties(properties);
    m_view->setSource(source);
    m_view->resize(size);
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get()))
        qWarning("window not exposed");
}

ViewHarness::~ViewHarness() = default;

QUrl ViewHarness::moduleView(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/Kestrify/Ui/") + name + QStringLiteral(".qml"));
}

bool ViewHarness::isReady() const
{
    return m_view->status() == QQuickView::Ready && m_view->rootObject();
}

QString ViewHarness::errors() const
{
    QStringList texts;
    for (const QQmlError &error : m_view->errors())
        texts.append(error.toString());
    return texts.join(u'\n');
}

QQuickItem *ViewHarness::root() const
{
    return m_view->rootObject();
}

static void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

QList<QQuickItem *> ViewHarness::items(const QString &objectName, QQuickItem *under) const
{
    QList<QQuickItem *> found;
    if (QQuickItem *start = under ? under : root())
        collect(start, objectName, found);
    return found;
}

QQuickItem *ViewHarness::item(const QString &objectName, QQuickItem *under) const
{
    const QList<QQuickItem *> found = items(objectName, under);
    for (QQuickItem *candidate : found) {
        if (isShown(candidate))
            return candidate;
    }
    return found.value(0);
}

bool ViewHarness::isShown(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (!item->isVisible())
            return false;
    }
    return true;
}

void ViewHarness::click(QQuickItem *item)
{
    QVERIFY2(item, "no item to click");
    // Clicks go where the laid-out item is.
    QVERIFY(QQuickTest::qWaitForPolish(m_view.get()));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
}

void ViewHarness::click(const QString &objectName)
{
    QQuickItem *target = item(objectName);
    QVERIFY2(target, qPrintable(QStringLiteral("no item named ") + objectName));
    click(target);
}

void ViewHarness::type(const QString &objectName, const QString &text)
{
    QQuickItem *field = item(objectName);
    QVERIFY2(field, qPrintable(QStringLiteral("no item named ") + objectName));
    field->forceActiveFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(m_view.get(), &press);
        QCoreApplication::sendEvent(m_view.get(), &release);
    }
}

QImage ViewHarness::grab()
{
    QTest::qWait(50);
    return m_view->grabWindow();
}

QList<QQuickItem *> ViewHarness::rows(const QString &listName) const
{
    QList<QQuickItem *> delegates;
    QQuickTest::qWaitForPolish(m_view.get());
    QQuickItem *list = item(listName);
    if (!list)
        return delegates;
    const int count = list->property("count").toInt();
    for (int row = 0; row < count; ++row) {
        QQuickItem *delegate = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row));
        if (delegate)
            delegates.append(delegate);
    }
    return delegates;
}

QStringList ViewHarness::rowNames(const QString &listName) const
{
    QStringList names;
    for (QQuickItem *row : rows(listName)) {
        QQuickItem *name = item(QStringLiteral("filenameText"), row);
        names.append(name ? name->property("text").toString() : QString());
    }
    return names;
}
