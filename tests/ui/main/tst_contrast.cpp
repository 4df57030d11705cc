// Every text of every view, in the dark and the light look, is readable against what is
// really behind it: the view is rendered offscreen once as it is and once with its texts
// and symbols hidden, the pixels where a text differs are its glyphs, and the contrast
// (WCAG relative luminance) of those pixels against the same pixels without the text
// must reach 4.5:1, or 3:1 for large text (24 px, or 18.66 px bold) and for symbols.
// The window behind an open sheet is disabled (inactive, as WCAG puts it) and not measured,
// nor are a menu's greyed entries or what an open menu covers. A row's progress bar is measured as a graphic (3:1).
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "WindowScenes.h"
#include "ViewSingletonsFixture.h"

#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>
#include <cmath>

namespace {

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb)
{
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Mark {
    QQuickItem *item;
    QString what;
    double needed;
};

bool shown(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0)
            return false;
    }
    return true;
}

void collectMarks(QQuickItem *item, QList<Mark> &marks)
{
    if (!item->isVisible() || item->opacity() <= 0.0 || !item->isEnabled())
        return;
    // Texts, and what is typed in fields; a field's placeholder is a text of its own.
    const bool text = item->inherits("QQuickText") || item->inherits("QQuickTextInput");
    if (text && !item->property("text").toString().trimmed().isEmpty()) {
        const QFont font = item->property("font").value<QFont>();
        const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.weight() >= QFont::Bold);
        marks.append({item, QStringLiteral("text \"%1\"").arg(item->property("text").toString()), large ? 3.0 : 4.5});
    } else if (item->objectName() == QLatin1String("rowProgressFill") && item->width() >= 4) {
        // A row's progress bar: its fill against its track, as a graphic (3:1).
        marks.append({item, QStringLiteral("progress bar fill"), 3.0});
    } else if (item->inherits("QQuickIconImage")) {
        QString owner;
        for (QQuickItem *up = item; up && owner.isEmpty(); up = up->parentItem())
            owner = up->objectName();
        marks.append({item, QStringLiteral("symbol %1 in %2").arg(item->property("symbol").toString(), owner), 3.0});
    }
    for (QQuickItem *child : item->childItems())
        collectMarks(child, marks);
}

}  // namespace

class TestContrast : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;

private slots:
    void textIsReadableOnWhatIsBehindIt_data();
    void textIsReadableOnWhatIsBehindIt();

private:
    WindowScenes m_scenes;
};

void TestContrast::textIsReadableOnWhatIsBehindIt_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("light");
    for (const bool light : {false, true}) {
        for (const QString &view : WindowScenes::views())
            QTest::addRow("%s, %s", qPrintable(view), light ? "light" : "dark") << view << light;
    }
}

void TestContrast::textIsReadableOnWhatIsBehindIt()
{
    QFETCH(QString, view);
    QFETCH(bool, light);

    ViewHarness harness(QUrl(QStringLiteral("qrc:/render/WindowScene.qml")));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QVERIFY(QMetaObject::invokeMethod(harness.root(), "setLight", Q_ARG(QVariant, light)));
    auto *content = harness.root()->property("contentView").value<QQuickItem *>();
    m_scenes.open(harness, content, view);
    // The same dots behind the texts on every run.
    if (auto *particles = content->findChild<QQuickItem *>(QStringLiteral("backgroundParticles")))
        particles->setProperty("seed", 20261219);
    // Let the arcs, the gauge and the spinner come to rest.
    QTest::qWait(1800);

    QList<Mark> marks;
    // From the window's own content: the popups (a row's menu) live in its overlay.
    collectMarks(harness.window().contentItem(), marks);
    const QImage with = harness.grab().convertToFormat(QImage::Format_RGB32);
    // Hidden: a text or symbol by its opacity; a field's text by its colour (the field's
    // background is a child of the field).
    QList<QVariant> kept;
    for (const Mark &mark : marks) {
        const bool field = mark.item->inherits("QQuickTextInput");
        kept.append(field ? mark.item->property("color") : QVariant(mark.item->opacity()));
        if (field)
            mark.item->setProperty("color", QColor(Qt::transparent));
        else
            mark.item->setOpacity(0);
    }
    const QImage without = harness.grab().convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < marks.size(); ++i) {
        if (marks[i].item->inherits("QQuickTextInput"))
            marks[i].item->setProperty("color", kept[i]);
        else
            marks[i].item->setOpacity(kept[i].toReal());
    }

    // What an open popup (a row's menu) covers is out of sight: only the popup's own marks count.
    QList<QPair<QQuickItem *, QRectF>> popups;
    for (QQuickItem *layer : harness.window().contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem *popup : layer->childItems()) {
            if (popup->isVisible())
                popups.append({popup, popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()))});
        }
    }
    auto covered = [&](QQuickItem *item, const QRectF &rect) {
        for (const auto &popup : popups) {
            bool inside = false;
            for (QQuickItem *up = item; up && !inside; up = up->parentItem())
                inside = up == popup.first;
            if (!inside && popup.second.intersects(rect))
                return true;
        }
        return false;
    };

    QStringList failures;
    int measured = 0;
    // The mark closest to its limit, for the log.
    QString closest;
    double closestMargin = 1e9;
    for (const Mark &mark : marks) {
        if (!shown(mark.item))
            continue;
        QRectF rect = mark.item->mapRectToScene(QRectF(0, 0, mark.item->width(), mark.item->height()));
        // What a clipping ancestor (a list, a scrolling sheet) leaves of it.
        for (QQuickItem *up = mark.item->parentItem(); up; up = up->parentItem()) {
            if (up->clip())
                rect &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
        }
        if (covered(mark.item, rect))
            continue;
        const QRect pixels = rect.toAlignedRect() & with.rect();
        QList<double> ratios;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb a = with.pixel(x, y);
                const QRgb b = without.pixel(x, y);
                const int difference = qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
                if (difference > 24)
                    ratios.append(contrast(a, b));
            }
        }
        if (ratios.size() < 4)
            continue;
        ++measured;
        // The glyphs' cores, where the text is drawn in its full colour: the best tenth
        // of its pixels (the rest are the edges, blended with what is behind).
        std::sort(ratios.begin(), ratios.end());
        const double core = ratios[qsizetype(double(ratios.size() - 1) * 0.9)];
        if (core / mark.needed < closestMargin) {
            closestMargin = core / mark.needed;
            closest = QStringLiteral("%1 %2:1").arg(mark.what).arg(core, 0, 'f', 2);
        }
        if (core < mark.needed)
            failures.append(QStringLiteral("%1: %2:1 (needs %3:1)").arg(mark.what).arg(core, 0, 'f', 2).arg(mark.needed));
    }
    QVERIFY2(measured > 3, "nothing measured");
    qInfo("%d marks measured; closest to its limit: %s", measured, qPrintable(closest));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n"))));
}

KESTRIFY_TEST_MAIN(TestContrast)
#include "tst_contrast.moc"
