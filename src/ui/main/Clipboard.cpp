// Through QGuiApplication's clipboard; nothing happens without one.
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

// Copies text to and from the desktop clipboard, checking for a null clipboard on both ways.
void copyToClipboard(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString clipboardText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}
