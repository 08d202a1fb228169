// The window's Czech for the core's failure sentences: each class of sentence in the catalogue
// comes out in Czech with the names and values the core put in it, a sentence nobody foresaw
// says in Czech what failed and keeps the core's words only as detail, and an archive that is
// not one is reported in Czech on the panel a person reads.
#include "archivesearchpanel.h"
#include "session/failuretexts.h"
#include "mainwindow.h"

#include "TestSupport.h"

#include <QLabel>
#include <QTextDocument>
#include <QtTest>

#include <opencv2/core.hpp>

#include <memory>

Q_DECLARE_METATYPE(FailureContext)

namespace {

// What a person reads in a label that shows `text`, rich or plain.
QString seen(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

}  // namespace

class FailureTextsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { dir = std::make_unique<tessaly::test::TempDir>(); }
    void cleanupTestCase() { dir.reset(); }

    void catalogueSaysItInCzech_data();
    void catalogueSaysItInCzech();
    void unforeseenFailuresSayWhatFailed_data();
    void unforeseenFailuresSayWhatFailed();
    void loadFailuresNameTheirCause_data();
    void loadFailuresNameTheirCause();
    void detailIsSmallerAndEscaped();
    void archiveThatIsNotOneIsReportedInCzech();

private:
    std::unique_ptr<tessaly::test::TempDir> dir;
};

void FailureTextsTest::catalogueSaysItInCzech_data() {
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("czech");
    // Documents: not ours, damaged, impossible values with the file's name and the value kept.
    QTest::newRow("not a document") << "Invalid input file."
                                    << "Soubor není datový dokument programu Tessaly, nebo je poškozený.";
    QTest::newRow("matrix") << "A stored matrix is malformed: its rows, cols, dt and data disagree."
                            << "Datový dokument je poškozený: rozměry uložené matice neodpovídají jejím datům.";
    QTest::newRow("descriptor values") << "A keyframe descriptor has no \"hist\" values."
                                       << "Datový dokument je poškozený: popisu klíčového snímku chybí hodnoty „hist“.";
    QTest::newRow("frame rate")
        << "The sequence data document /tmp/a b.yml gives the frame rate (meta fps) nan: a frame rate lies from 0 to "
           "1000000 frames per second."
        << "Datový dokument /tmp/a b.yml je poškozený: udává snímkovou frekvenci nan, platná je od 0 do 1000000 snímků "
           "za sekundu.";
    QTest::newRow("keyframe order")
        << "The sequence data document x.yml gives keyframe 3 the frame number (keyframe number) 7, below the 9 of the "
           "keyframe before it: keyframes follow the video's order."
        << "Datový dokument x.yml je poškozený: klíčový snímek 3 má číslo snímku 7, menší než 9 u předchozího "
           "klíčového snímku; klíčové snímky musí jít v pořadí videa.";
    // Comparing: what each document holds, in Czech.
    QTest::newRow("kinds")
        << "The classic method cannot compare these documents; the reference holds robust hash (type 7, 2.5 "
           "samples/s), the query colour histogram (type 1, keyframes by frame count)."
        << "Klasická metoda tyto dokumenty neporovná: kontrolní video obsahuje robustní otisk (typ 7, 2,5 vzorků/s), "
           "analyzované video barevný histogram (typ 1, klíčové snímky podle počtu snímků).";
    QTest::newRow("no keyframes") << "Reference sequence contains no keyframes, no comparison is possible."
                                  << "Kontrolní video nemá žádné klíčové snímky, porovnání není možné.";
    QTest::newRow("cancelled") << "Comparison was cancelled." << "Porovnání bylo zrušeno.";
    QTest::newRow("frame size") << "Frames of 20000 x 100 pixels are larger than the 16384 x 16384 pixels that are read."
                                << "Snímky videa mají 20000 × 100 pixelů, program čte nejvýše 16384 × 16384 pixelů.";
    // Memory, with the amounts measured and what needed them.
    QTest::newRow("memory with amounts")
        << "Not enough memory: comparing 3000 x 4000 keyframes needs 60.0 GB, only 7.5 GB are available."
        << "Na porovnání 3000 × 4000 klíčových snímků nestačí paměť: je potřeba 60,0 GB, volných je jen 7,5 GB.";
    QTest::newRow("memory") << "Not enough memory: analysing the video." << "Na analýzu videa nestačí paměť.";
    // Files: the C library's causes in Czech, the paths kept.
    QTest::newRow("disk full") << "Cannot write sequence data file: No space left on device."
                               << "Datový dokument se nepodařilo zapsat: na disku není volné místo.";
    QTest::newRow("read-only") << "Cannot write the picture: Read-only file system."
                               << "Obraz porovnání se nepodařilo zapsat: disk je jen pro čtení.";
    QTest::newRow("no permission") << "Cannot read /srv/v.mp4: Permission denied."
                                   << "Soubor /srv/v.mp4 se nepodařilo přečíst: chybí oprávnění k přístupu.";
    QTest::newRow("not a file") << "Cannot write the comparison result to /srv/out: it is a directory."
                                << "Výsledek porovnání se nepodařilo zapsat do /srv/out: je to složka.";
    // The archive and its catalogue.
    QTest::newRow("catalogue") << "Cannot open the catalogue /a/catalogue.sqlite: file is not a database."
                               << "Katalog archivu /a/catalogue.sqlite nelze otevřít: soubor není databáze.";
    QTest::newRow("busy archive")
        << "Another process is changing the archive /a (add or remove); try again when it has finished."
        << "Archiv /a právě mění jiný proces (přidává nebo odebírá videa); zkuste to znovu, až skončí.";
    QTest::newRow("shard not searched")
        << "Shard /a/shards/s1.tsh is damaged: its head fails the checksum. Not searched: x.mp4, y.mp4."
        << "Část archivu /a/shards/s1.tsh nelze přečíst; neprohledaná videa: x.mp4, y.mp4.";
    QTest::newRow("video not searched")
        << "Shard /a/shards/s1.tsh: /v/x.mp4: record fails the checksum; that video was not searched."
        << "Záznam videa /v/x.mp4 v části archivu /a/shards/s1.tsh je poškozený; video nebylo prohledáno.";
}

void FailureTextsTest::catalogueSaysItInCzech() {
    QFETCH(QString, core);
    QFETCH(QString, czech);
    for (const FailureContext context : {FailureContext::Loading, FailureContext::Comparing, FailureContext::Saving}) {
        const FailureText failure = czechFailure(core.toStdString(), context);
        QCOMPARE(failure.text, czech);
        // Said in full: no English beneath it.
        QVERIFY2(failure.detail.isEmpty(), qPrintable(failure.detail));
        QVERIFY(!failure.generic);
        QCOMPARE(shownFailure(failure), czech);
    }
}

void FailureTextsTest::unforeseenFailuresSayWhatFailed_data() {
    QTest::addColumn<QString>("core");
    QTest::addColumn<FailureContext>("context");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("czech");
    QTest::addColumn<bool>("generic");
    QTest::newRow("comparing") << "Unexpected failure while comparing the videos." << FailureContext::Comparing << 0
                               << "Videa se nepodařilo porovnat." << true;
    QTest::newRow("saving") << "basic_string::_M_create" << FailureContext::Saving << 0
                            << "Soubor se nepodařilo uložit." << true;
    QTest::newRow("picture") << "Invalid similarity matrix dimensions." << FailureContext::Picture << 0
                             << "Obraz porovnání se nepodařilo nakreslit." << true;
    // A class of failure: the code tells the cause where the sentence is unknown.
    QTest::newRow("parse error") << "Missing ':' in a map" << FailureContext::Loading << int(cv::Error::StsParseError)
                                 << "Datový dokument je poškozený, nebo nepochází z tohoto programu." << false;
    QTest::newRow("out of memory") << "Failed to allocate 123 bytes" << FailureContext::Comparing
                                   << int(cv::Error::StsNoMem) << "Nestačí paměť." << false;
    // An unknown sentence ending in a known cause: the cause in Czech.
    QTest::newRow("cause at the end") << "Cannot sync /x/y: Disk quota exceeded." << FailureContext::Saving << 0
                                      << "Soubor se nepodařilo uložit: je vyčerpána disková kvóta." << false;
    // A known shape with an unknown cause is not half translated.
    QTest::newRow("unknown cause") << "Cannot write the picture: Stale file handle." << FailureContext::Saving << 0
                                   << "Soubor se nepodařilo uložit." << true;
}

void FailureTextsTest::unforeseenFailuresSayWhatFailed() {
    QFETCH(QString, core);
    QFETCH(FailureContext, context);
    QFETCH(int, code);
    QFETCH(QString, czech);
    QFETCH(bool, generic);
    const FailureText failure = czechFailure(core.toStdString(), context, code);
    QCOMPARE(failure.text, czech);
    QCOMPARE(failure.generic, generic);
    // The core's words only as detail.
    QCOMPARE(failure.detail, core);
    QCOMPARE(seen(shownFailure(failure)), czech + QStringLiteral("\nPodrobnosti: ") + core);
    // Beneath a heading that says what failed, a generic sentence would only repeat it.
    QCOMPARE(seen(failureCause(failure)),
             generic ? QStringLiteral("Podrobnosti: ") + core : czech + QStringLiteral("\nPodrobnosti: ") + core);
}

void FailureTextsTest::loadFailuresNameTheirCause_data() {
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString none;
    QTest::newRow("missing") << "Cannot open video sequence: no such file." << none << "Soubor neexistuje.";
    QTest::newRow("not a video") << "Cannot open video sequence: the file holds no video." << none
                                 << "Soubor není video.";
    QTest::newRow("codec") << "Cannot open video sequence: its video codec is not supported." << none
                           << "Kodek videa není podporován.";
    QTest::newRow("damaged") << "Cannot open video sequence: the video is damaged." << none << "Video je poškozené.";
    QTest::newRow("no cause named") << "Cannot open video sequence." << none << "Video se nepodařilo otevřít.";
    // The cause found by looking at the file again.
    QTest::newRow("cause found at the path") << "Cannot open video sequence."
                                             << QString::fromStdString(dir->file("gone.mp4")) << "Soubor neexistuje.";
    // Not an opening failure: the catalogue's Czech, or only the detail under the page's heading.
    QTest::newRow("document") << "Invalid input file." << none
                              << "Soubor není datový dokument programu Tessaly, nebo je poškozený.";
    QTest::newRow("unforeseen") << "Data document x.yml: no keyframes." << none
                                << "Podrobnosti: Data document x.yml: no keyframes.";
}

void FailureTextsTest::loadFailuresNameTheirCause() {
    QFETCH(QString, core);
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(seen(loadFailureText(core.toStdString(), path)), shown);
}

// The detail is smaller type beneath the Czech, and a name with markup in it stays text.
void FailureTextsTest::detailIsSmallerAndEscaped() {
    const FailureText failure = czechFailure("Cannot frobnicate <b>x</b> & y.", FailureContext::Comparing);
    const QString shown = shownFailure(failure);
    QVERIFY(Qt::mightBeRichText(shown));
    QVERIFY2(shown.contains(QStringLiteral("<small>Podrobnosti: Cannot frobnicate &lt;b&gt;x&lt;/b&gt; &amp; y.</small>")),
             qPrintable(shown));
    QCOMPARE(seen(shown), QStringLiteral("Videa se nepodařilo porovnat.\nPodrobnosti: Cannot frobnicate <b>x</b> & y."));
    QCOMPARE(seen(failureUnderHeading(QStringLiteral("Nadpis."), failure)),
             QStringLiteral("Nadpis.\nPodrobnosti: Cannot frobnicate <b>x</b> & y."));
    const FailureText known = czechFailure("Comparison was cancelled.", FailureContext::Comparing);
    QCOMPARE(failureUnderHeading(QStringLiteral("Nadpis."), known), QStringLiteral("Nadpis. Porovnání bylo zrušeno."));
}

// A catalogue that is a folder: the archive cannot be opened for a reason the model has no case
// of its own for; the panel still says it all in Czech.
void FailureTextsTest::archiveThatIsNotOneIsReportedInCzech() {
    const QString folder = QString::fromStdString(dir->file("odd-archive"));
    QVERIFY(QDir().mkpath(folder + "/shards"));
    QVERIFY(QDir().mkpath(folder + "/catalogue.sqlite"));
    MainWindow w;
    ArchiveSearchPanel* panel = w.archiveSearchPanel();
    QVERIFY(!panel->openArchive(folder));
    const QString shown = seen(panel->findChild<QLabel*>("labelStatus")->text());
    QVERIFY2(shown.startsWith(QStringLiteral("Archiv se nepodařilo otevřít")), qPrintable(shown));
    // Whatever the core said, the first line a person reads is Czech throughout.
    const QString firstLine = shown.section(QLatin1Char('\n'), 0, 0).remove(folder);
    for (const char* english : {"Cannot", "open", "unable", "database", "error"})
        QVERIFY2(!firstLine.contains(QLatin1String(english)), qPrintable(shown));
}

QTEST_MAIN(FailureTextsTest)
#include "failure_texts_test.moc"
