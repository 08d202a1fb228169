#pragma once

#include <QString>

// The name a save dialog's answer should be written under: unchanged when it already ends in
// an extension one of the offered `filters` ("JSON (*.json);;CSV (*.csv)") names, otherwise
// with the extension of the filter the user chose (`chosen`, the first when none) added.
// So "vysledek" saved as CSV becomes "vysledek.csv", and "vysledek.csv" chosen while JSON was
// selected stays CSV, as typed.
QString withChosenExtension(const QString& path, const QString& chosen, const QString& filters);

// The name a save dialog offers at first: "reference_query.json" for a comparison of
// reference.mp4 with query.mp4, "reference.yml" for the analysis of reference.mp4; the
// extension is the first the `filters` name. Empty paths give "vysledek" or "analyza".
QString proposedResultName(const QString& refPath, const QString& queryPath, const QString& filters);
QString proposedAnalysisName(const QString& videoPath, const QString& filters);
