// Figures the reliability tests report: one tab-separated line per case (section, case,
// outcome), appended to the file named by KESTRIFY_RELIABILITY_FIGURES when it is set.
#pragma once

#include <QString>

namespace ReliabilityFigures {
void record(const QString &section, const QString &name, const QString &outcome);
}
