// The desktop's clipboard, as the views use it: copying an address, reading a pasted link.
#pragma once

#include <QString>

void copyToClipboard(const QString &text);
// The clipboard's text; empty when there is none.
QString clipboardText();
