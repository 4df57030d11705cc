// The face used where the views ask for the rounded design.
#pragma once

#include <QString>
#include <QStringList>

// Rounded faces in order of preference.
QStringList roundedFontCandidates();

// The first candidate among the installed families, else the system font's family.
QString roundedFontFamily(const QStringList &installedFamilies);
QString roundedFontFamily();
