// The main() of a test that runs on a Wayland compositor of its own.
#pragma once

#include "TestEnvironment.h"
#include "WaylandCompositor.h"

#include <QGuiApplication>
#include <QtTest>

// Runs a test object on a compositor of its own, started for this process; where it cannot
// start, the test still comes up (offscreen) to say why it skips.
template <typename Test>
int runOnCompositor(WaylandCompositor::Kind kind, int argc, char *argv[])
{
    TestEnvironment::setUp();
    WaylandCompositor compositor(kind);
    if (compositor.isRunning())
        compositor.useForThisProcess();
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Test test(compositor);
    return QTest::qExec(&test, argc, argv);
}
