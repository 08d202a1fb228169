#include "failuretexts.h"

#include "util/ExceptionMessage.h"
#include "video/OpenFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <opencv2/core.hpp>

#include <exception>
#include <functional>
#include <vector>

namespace {

// ---- Pieces the core puts into its sentences ----

// Causes from the C library (strerror), SQLite and the core's own writer. The core's sentences
// end them with a full stop, which the caller has already cut off.
QString czechReason(const QString& english) {
    static const QHash<QString, QString> reasons = {
        {QStringLiteral("No space left on device"), QStringLiteral("na disku není volné místo")},
        {QStringLiteral("Disk quota exceeded"), QStringLiteral("je vyčerpána disková kvóta")},
        {QStringLiteral("Permission denied"), QStringLiteral("chybí oprávnění k přístupu")},
        {QStringLiteral("Operation not permitted"), QStringLiteral("operace není povolena")},
        {QStringLiteral("No such file or directory"), QStringLiteral("soubor nebo složka neexistuje")},
        {QStringLiteral("Read-only file system"), QStringLiteral("disk je jen pro čtení")},
        {QStringLiteral("Is a directory"), QStringLiteral("je to složka")},
        {QStringLiteral("Not a directory"), QStringLiteral("část cesty není složka")},
        {QStringLiteral("File exists"), QStringLiteral("soubor už existuje")},
        {QStringLiteral("Input/output error"), QStringLiteral("disk hlásí chybu čtení nebo zápisu")},
        {QStringLiteral("File name too long"), QStringLiteral("název souboru je příliš dlouhý")},
        {QStringLiteral("Too many open files"), QStringLiteral("je otevřeno příliš mnoho souborů")},
        {QStringLiteral("it is a directory"), QStringLiteral("je to složka")},
        {QStringLiteral("it is a block device, which is never overwritten"),
         QStringLiteral("je to blokové zařízení, které se nikdy nepřepisuje")},
        {QStringLiteral("it is a socket"), QStringLiteral("je to soket")},
        {QStringLiteral("it is not a regular file"), QStringLiteral("není to obyčejný soubor")},
        {QStringLiteral("it is a FIFO that nobody reads"), QStringLiteral("je to roura, kterou nikdo nečte")},
        {QStringLiteral("unable to open database file"), QStringLiteral("soubor katalogu nelze otevřít")},
        {QStringLiteral("file is not a database"), QStringLiteral("soubor není databáze")},
        {QStringLiteral("database disk image is malformed"), QStringLiteral("databáze je poškozená")},
        {QStringLiteral("database is locked"), QStringLiteral("databázi právě používá jiný proces")},
        {QStringLiteral("disk I/O error"), QStringLiteral("disk hlásí chybu čtení nebo zápisu")},
        {QStringLiteral("attempt to write a readonly database"), QStringLiteral("databáze je jen pro čtení")},
        {QStringLiteral("database or disk is full"), QStringLiteral("na disku není volné místo")},
        {QStringLiteral("out of memory"), QStringLiteral("nedostatek paměti")},
    };
    return reasons.value(english);
}

// What the core's writer was writing ("Cannot write the picture: ...").
QString czechWritten(const QString& what) {
    if (what == QLatin1String("sequence data file")) return QStringLiteral("Datový dokument");
    if (what == QLatin1String("the picture")) return QStringLiteral("Obraz porovnání");
    if (what == QLatin1String("the comparison result")) return QStringLiteral("Výsledek porovnání");
    if (what.startsWith(QLatin1String("the shard ")))
        return QStringLiteral("Část archivu %1").arg(what.mid(int(sizeof "the shard ") - 1));
    return QStringLiteral("Soubor");
}

// "1.2 GB" → "1,2 GB", "512 bytes" → "512 bajtů".
QString czechAmount(QString amount) {
    amount.replace(QLatin1Char('.'), QLatin1Char(','));
    amount.replace(QLatin1String(" bytes"), QStringLiteral(" bajtů"));
    return amount;
}

// What needed the memory, as the object of "Na … nestačí paměť".
QString czechDoing(const QString& doing) {
    static const QHash<QString, QString> known = {
        {QStringLiteral("analysing the video"), QStringLiteral("analýzu videa")},
        {QStringLiteral("comparing the videos"), QStringLiteral("porovnání videí")},
        {QStringLiteral("decoding a video"), QStringLiteral("dekódování videa")},
        {QStringLiteral("showing the comparison"), QStringLiteral("zobrazení porovnání")},
        {QStringLiteral("opening the archive"), QStringLiteral("otevření archivu")},
        {QStringLiteral("searching the archive"), QStringLiteral("hledání v archivu")},
        {QStringLiteral("drawing the comparison picture"), QStringLiteral("kreslení obrazu porovnání")},
    };
    if (known.contains(doing)) return known.value(doing);
    thread_local const QRegularExpression keyFrames(QStringLiteral("^comparing (\\d+) x (\\d+) keyframes$"));
    const QRegularExpressionMatch m = keyFrames.match(doing);
    if (m.hasMatch()) return QStringLiteral("porovnání %1 × %2 klíčových snímků").arg(m.captured(1), m.captured(2));
    return QString();
}

// "robust hash (type 7, 2 samples/s)" → "robustní otisk (typ 7, 2 vzorky/s)".
QString czechKind(const QString& kind) {
    thread_local const QRegularExpression shape(QStringLiteral("^(.+) \\(type (-?\\d+), (.+)\\)$"));
    const QRegularExpressionMatch m = shape.match(kind);
    if (!m.hasMatch()) return kind;
    static const QHash<QString, QString> names = {
        {QStringLiteral("colour histogram"), QStringLiteral("barevný histogram")},
        {QStringLiteral("gradient histogram"), QStringLiteral("histogram gradientů")},
        {QStringLiteral("gradient and chromaticity histogram"), QStringLiteral("histogram gradientů a barevnosti")},
        {QStringLiteral("quick histogram"), QStringLiteral("rychlý histogram")},
        {QStringLiteral("SURF features"), QStringLiteral("body SURF")},
        {QStringLiteral("robust hash"), QStringLiteral("robustní otisk")},
        {QStringLiteral("unknown descriptor"), QStringLiteral("neznámý popis snímků")},
    };
    const QString name = names.value(m.captured(1), m.captured(1));
    QString sampling = m.captured(3);
    if (sampling == QLatin1String("keyframes by frame count"))
        sampling = QStringLiteral("klíčové snímky podle počtu snímků");
    else
        sampling.replace(QLatin1String(" samples/s"), QStringLiteral(" vzorků/s"))
            .replace(QLatin1Char('.'), QLatin1Char(','));
    return QStringLiteral("%1 (typ %2, %3)").arg(name, m.captured(2), sampling);
}

// ---- The sentence for a failure nobody foresaw ----

QString whatFailed(FailureContext context) {
    switch (context) {
        case FailureContext::Loading:
            return QStringLiteral("Video se nepodařilo načíst.");
        case FailureContext::Comparing:
            return QStringLiteral("Videa se nepodařilo porovnat.");
        case FailureContext::Saving:
            return QStringLiteral("Soubor se nepodařilo uložit.");
        case FailureContext::Archive:
            return QStringLiteral("Archiv se nepodařilo otevřít.");
        case FailureContext::Searching:
            return QStringLiteral("V archivu se nepodařilo hledat.");
        case FailureContext::Picture:
            return QStringLiteral("Obraz porovnání se nepodařilo nakreslit.");
        case FailureContext::Running:
            break;
    }
    return QStringLiteral("Program narazil na neočekávanou chybu.");
}

// ---- The catalogue ----

using Captures = QStringList;  // [0] the whole sentence, [1...] the groups
// A rule returns the Czech sentence, or nothing where a piece it needs (a reason) is unknown.
using Translate = std::function<QString(const Captures&)>;

struct Rule {
    QRegularExpression pattern;
    Translate czech;
};

Rule exact(const char* english, const char* czech) {
    const QString text = QString::fromUtf8(czech);
    return {
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QLatin1String(english)) + QLatin1Char('$')),
        [text](const Captures&) { return text; }};
}

Rule pattern(const char* regex, Translate czech) {
    return {QRegularExpression(QString::fromUtf8(regex)), std::move(czech)};
}

// "Cannot … X: REASON." with the reason put into Czech.
Rule withReason(const char* regex, const char* czech, int reasonGroup) {
    const QString shape = QString::fromUtf8(czech);
    return pattern(regex, [shape, reasonGroup](const Captures& c) {
        const QString reason = czechReason(c.at(reasonGroup));
        if (reason.isEmpty()) return QString();
        QString text = shape;
        for (int i = 1; i < c.size(); ++i)
            text.replace(QStringLiteral("%") + QString::number(i), i == reasonGroup ? reason : c.at(i));
        return text;
    });
}

QString damagedDocument(const QString& document, const QString& what) {
    return QStringLiteral("Datový dokument %1 je poškozený: %2").arg(document, what);
}

const std::vector<Rule>& rules() {
    // One set a thread: selectors translate their failures on their analysis threads, and a
    // compiled expression is not shared between threads.
    thread_local const std::vector<Rule> all = {
        // Documents: the file is not one of ours, or a value in it is impossible.
        exact("Invalid input file.", "Soubor není datový dokument programu Tessaly, nebo je poškozený."),
        exact("A stored matrix is malformed: its rows, cols, dt and data disagree.",
              "Datový dokument je poškozený: rozměry uložené matice neodpovídají jejím datům."),
        exact("Matrix node declares more elements than its data holds.",
              "Datový dokument je poškozený: matice udává více prvků, než kolik jich obsahuje."),
        exact("A keyframe entry holds no keyframe map.",
              "Datový dokument je poškozený: záznam klíčového snímku nemá správnou podobu."),
        exact("The gaps of the data document are no list.",
              "Datový dokument je poškozený: mezery ve videu nejsou zapsány jako seznam."),
        exact("A gap of the data document has no frame number of 0 or more or no positive length in seconds.",
              "Datový dokument je poškozený: mezera ve videu nemá číslo snímku 0 nebo vyšší nebo kladnou délku v "
              "sekundách."),
        exact("The meta node of a sequence data document is not a map.",
              "Datový dokument je poškozený: údaje o videu (meta) nemají správnou podobu."),
        exact("Invalid sampling rate in the data document.",
              "Datový dokument je poškozený: vzorkovací frekvence je neplatná."),
        exact("Invalid robust hash descriptor in the data document.",
              "Datový dokument je poškozený: robustní otisk snímku je neplatný."),
        pattern("^A keyframe descriptor has (?:no|empty) \"(.+)\" values\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Datový dokument je poškozený: popisu klíčového snímku chybí hodnoty „%1“.")
                        .arg(c.at(1));
                }),
        pattern("^A keyframe descriptor has \"?(.+?)\"? values that are no matrix\\.$",
                [](const Captures& c) {
                    return QStringLiteral(
                               "Datový dokument je poškozený: hodnoty „%1“ popisu klíčového snímku nejsou "
                               "matice.")
                        .arg(c.at(1));
                }),
        pattern("^The sequence data document (.+) gives the frame rate \\(meta fps\\) (\\S+): a frame rate lies from 0 "
                "to (\\d+) frames per second\\.$",
                [](const Captures& c) {
                    return damagedDocument(c.at(1), QStringLiteral("udává snímkovou frekvenci %1, platná je od 0 do %2 "
                                                                   "snímků za sekundu.")
                                                        .arg(c.at(2), c.at(3)));
                }),
        pattern("^The sequence data document (.+) gives the length \\(meta length\\) (-?\\d+): a length is 0 frames or "
                "more\\.$",
                [](const Captures& c) {
                    return damagedDocument(
                        c.at(1), QStringLiteral("udává délku %1 snímků, délka je 0 snímků nebo více.").arg(c.at(2)));
                }),
        pattern("^The sequence data document (.+) gives keyframe (\\d+) no frame number \\(keyframe number\\) that is "
                "an integer\\.$",
                [](const Captures& c) {
                    return damagedDocument(c.at(1),
                                           QStringLiteral("klíčový snímek %1 nemá celé číslo snímku.").arg(c.at(2)));
                }),
        pattern("^The sequence data document (.+) gives keyframe (\\d+) the frame number \\(keyframe number\\) "
                "(-?\\d+): frame numbers run from 0 to (\\d+)\\.$",
                [](const Captures& c) {
                    return damagedDocument(c.at(1), QStringLiteral("klíčový snímek %1 má číslo snímku %2, čísla snímků "
                                                                   "jsou od 0 do %3.")
                                                        .arg(c.at(2), c.at(3), c.at(4)));
                }),
        pattern("^The sequence data document (.+) gives keyframe (\\d+) the frame number \\(keyframe number\\) "
                "(-?\\d+), below the (-?\\d+) of the keyframe before it: keyframes follow the video's order\\.$",
                [](const Captures& c) {
                    return damagedDocument(c.at(1),
                                           QStringLiteral("klíčový snímek %1 má číslo snímku %2, menší než %3 u "
                                                          "předchozího klíčového snímku; klíčové snímky musí jít "
                                                          "v pořadí videa.")
                                               .arg(c.at(2), c.at(3), c.at(4)));
                }),
        exact("Sequence data file name must end in .xml or .yml.",
              "Název datového dokumentu musí končit příponou .xml nebo .yml."),

        // Comparing: documents that cannot be compared with each other or by this method.
        exact("Descriptor type differs for both video sequences.",
              "Videa jsou analyzována různými druhy popisu snímků, proto je nelze porovnat."),
        exact("Query sequence contains no keyframes, no comparison is possible.",
              "Analyzované video nemá žádné klíčové snímky, porovnání není možné."),
        exact("Reference sequence contains no keyframes, no comparison is possible.",
              "Kontrolní video nemá žádné klíčové snímky, porovnání není možné."),
        exact("On of the video sequences contains no frames.", "Jedno z videí nemá žádné snímky."),
        exact("Sequence data of both videos is required.", "K porovnání jsou potřeba analýzy obou videí."),
        exact("Vector descriptors of different lengths cannot be compared.",
              "Popisy snímků různé délky nelze porovnat; analyzujte obě videa znovu."),
        exact("The reference was not built by the robust method.",
              "Kontrolní video nebylo připraveno robustní metodou."),
        pattern("^The classic method cannot compare these documents; the reference holds (.+), the query (.+)\\.$",
                [](const Captures& c) {
                    return QStringLiteral(
                               "Klasická metoda tyto dokumenty neporovná: kontrolní video obsahuje %1, "
                               "analyzované video %2.")
                        .arg(czechKind(c.at(1)), czechKind(c.at(2)));
                }),
        pattern("^The robust method compares robust hash documents of one sampling rate; the reference holds (.+), the "
                "query (.+)\\.$",
                [](const Captures& c) {
                    return QStringLiteral(
                               "Robustní metoda porovnává jen dokumenty s robustními otisky se stejnou "
                               "vzorkovací frekvencí: kontrolní video obsahuje %1, analyzované video %2.")
                        .arg(czechKind(c.at(1)), czechKind(c.at(2)));
                }),
        pattern("^SURF descriptors of (\\d+) and (\\d+) values per keypoint cannot be compared: analyse both videos "
                "again\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Body SURF s %1 a s %2 hodnotami nelze porovnat; analyzujte obě videa znovu.")
                        .arg(c.at(1), c.at(2));
                }),
        pattern("^The (reference|query) video's length is negative \\((-?\\d+) frames\\)\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Délka %1 videa je záporná (%2 snímků).")
                        .arg(c.at(1) == QLatin1String("reference") ? QStringLiteral("kontrolního")
                                                                   : QStringLiteral("analyzovaného"),
                             c.at(2));
                }),
        exact("Comparison was cancelled.", "Porovnání bylo zrušeno."),
        exact("Video analysis was cancelled.", "Analýza videa byla zrušena."),
        exact("The search was cancelled.", "Hledání bylo zrušeno."),

        // Reading videos.
        exact("Video sequence contains no frames.", "Video nemá žádné snímky."),
        exact("The video changed while it was read.", "Video se během čtení změnilo."),
        exact("Cannot convert the video's frames to pictures.", "Snímky videa se nepodařilo převést na obrázky."),
        exact("Invalid video sequence filename.", "Název souboru s videem je neplatný."),
        pattern("^Frames of (\\d+) x (\\d+) pixels are larger than the (\\d+) x (\\d+) pixels that are read\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Snímky videa mají %1 × %2 pixelů, program čte nejvýše %3 × %4 pixelů.")
                        .arg(c.at(1), c.at(2), c.at(3), c.at(4));
                }),
        pattern(
            "^Cannot read (a directory|a FIFO|a socket|a block device|not a regular file): only files and character "
            "devices are read\\.$",
            [](const Captures&) {
                return QStringLiteral("Tento vstup nelze číst: program čte jen soubory a znaková zařízení.");
            }),

        // The comparison picture.
        exact("The comparison kept no distance matrix to draw.",
              "Porovnání neuchovalo matici vzdáleností, obraz nelze nakreslit."),
        exact("There is nothing to draw: a video has no samples.", "Není co kreslit: jedno z videí nemá žádné vzorky."),
        exact("Cannot encode the picture.", "Obraz se nepodařilo zakódovat."),
        exact("The result does not come from the classic method.", "Výsledek nepochází z klasické metody."),

        // The archive and its catalogue.
        exact("The archived video record is malformed.", "Záznam videa v archivu je poškozený."),
        exact("A packed search outcome is truncated.", "Výsledek hledání v archivu je neúplný."),
        pattern("^An archive holds robust hash documents; this one holds (.+)\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Archiv uchovává jen dokumenty s robustními otisky; tento obsahuje %1.")
                        .arg(czechKind(c.at(1)));
                }),
        pattern("^Cannot create the archive (.+): a file of that name exists\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Archiv %1 nelze vytvořit: soubor toho jména už existuje.").arg(c.at(1));
                }),
        pattern("^Cannot create the archive (.+): the folder exists and is not empty\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Archiv %1 nelze vytvořit: složka už existuje a není prázdná.").arg(c.at(1));
                }),
        pattern("^Another process is changing the archive (.+) \\(add or remove\\); try again when it has finished\\.$",
                [](const Captures& c) {
                    return QStringLiteral(
                               "Archiv %1 právě mění jiný proces (přidává nebo odebírá videa); zkuste to znovu, "
                               "až skončí.")
                        .arg(c.at(1));
                }),
        pattern("^The catalogue (.+) exists already\\.$",
                [](const Captures& c) { return QStringLiteral("Katalog archivu %1 už existuje.").arg(c.at(1)); }),
        withReason("^Cannot create the archive (.+): (.+)\\.$", "Archiv %1 nelze vytvořit: %2.", 2),
        withReason("^Cannot lock the archive (.+): (.+)\\.$", "Archiv %1 nelze zamknout: %2.", 2),
        withReason("^Cannot open the catalogue (.+): (.+)\\.$", "Katalog archivu %1 nelze otevřít: %2.", 2),
        withReason("^Cannot create the catalogue (.+): (.+)\\.$", "Katalog archivu %1 nelze vytvořit: %2.", 2),
        withReason("^Cannot read the catalogue (.+): (.+)\\.$", "Katalog archivu %1 nelze přečíst: %2.", 2),
        withReason("^Catalogue (.+): (.+)\\.$", "Katalog archivu %1 nelze použít: %2.", 2),
        // A search goes on past a shard it cannot read, or a video in it, and names them.
        pattern(
            "^Shard (\\S+) .+ Not searched: (.+)\\.$",
            [](const Captures& c) {
                const QString videos = c.at(2) == QLatin1String("no videos") ? QStringLiteral("žádná") : c.at(2);
                return QStringLiteral("Část archivu %1 nelze přečíst; neprohledaná videa: %2.").arg(c.at(1), videos);
            }),
        pattern("^Shard (\\S+): (.+): (.+); that video was not searched\\.$",
                [](const Captures& c) {
                    return QStringLiteral("Záznam videa %2 v části archivu %1 je poškozený; video nebylo prohledáno.")
                        .arg(c.at(1), c.at(2));
                }),
        pattern("^Shard (\\S+) (?:is not a shard file|is damaged|is truncated).*$",
                [](const Captures& c) { return QStringLiteral("Část archivu %1 je poškozená.").arg(c.at(1)); }),
        pattern("^Shard (\\S+) was written by a newer version of Tessaly \\(shard format (\\d+), this one reads up to "
                "(\\d+)\\)\\.?$",
                [](const Captures& c) {
                    return QStringLiteral(
                               "Část archivu %1 zapsala novější verze programu (formát %2, tato verze čte "
                               "nejvýše formát %3).")
                        .arg(c.at(1), c.at(2), c.at(3));
                }),
        withReason("^Shard (\\S+) cannot be (?:opened|mapped): (.+)\\.$", "Část archivu %1 nelze otevřít: %2.", 2),

        // Files that cannot be written or read.
        pattern(
            "^Cannot write (.+) to (.+): (.+)\\.$",
            [](const Captures& c) {
                const QString reason = czechReason(c.at(3));
                if (reason.isEmpty()) return QString();
                return QStringLiteral("%1 se nepodařilo zapsat do %2: %3.").arg(czechWritten(c.at(1)), c.at(2), reason);
            }),
        pattern("^Cannot write (.+?): (.+)\\.$",
                [](const Captures& c) {
                    const QString reason = czechReason(c.at(2));
                    if (reason.isEmpty()) return QString();
                    return QStringLiteral("%1 se nepodařilo zapsat: %2.").arg(czechWritten(c.at(1)), reason);
                }),
        withReason("^Cannot read (.+): (.+)\\.$", "Soubor %1 se nepodařilo přečíst: %2.", 2),

        // Memory, with the amounts the core measured.
        pattern("^Not enough memory: (.+) needs (.+), only (.+) are available\\.$",
                [](const Captures& c) {
                    const QString doing = czechDoing(c.at(1));
                    if (doing.isEmpty())
                        return QStringLiteral("Nestačí paměť: je potřeba %1, volných je jen %2.")
                            .arg(czechAmount(c.at(2)), czechAmount(c.at(3)));
                    return QStringLiteral("Na %1 nestačí paměť: je potřeba %2, volných je jen %3.")
                        .arg(doing, czechAmount(c.at(2)), czechAmount(c.at(3)));
                }),
        pattern("^Not enough memory: (.+)\\.$",
                [](const Captures& c) {
                    const QString doing = czechDoing(c.at(1));
                    return doing.isEmpty() ? QStringLiteral("Nestačí paměť.")
                                           : QStringLiteral("Na %1 nestačí paměť.").arg(doing);
                }),
        exact("Not enough memory.", "Nestačí paměť."),
    };
    return all;
}

// The text of a rule that knows the sentence; empty when none does.
QString fromCatalogue(const QString& message) {
    for (const Rule& rule : rules()) {
        const QRegularExpressionMatch m = rule.pattern.match(message);
        if (m.hasMatch()) return rule.czech(m.capturedTexts());
    }
    return QString();
}

// The Czech for a video that would not open; empty for any other sentence.
QString openFailureText(const std::string& coreMessage, const QString& path) {
    using tessaly::OpenFailure;
    OpenFailure failure = tessaly::openFailureOf(coreMessage);
    const bool cannotOpen = coreMessage == tessaly::openFailureMessage(OpenFailure::None);
    if (cannotOpen && !path.isEmpty()) failure = tessaly::diagnoseOpenFailure(QFile::encodeName(path).toStdString());
    switch (failure) {
        case OpenFailure::Missing:
            return QStringLiteral("Soubor neexistuje.");
        case OpenFailure::NotVideo:
            return QStringLiteral("Soubor není video.");
        case OpenFailure::UnsupportedCodec:
            return QStringLiteral("Kodek videa není podporován.");
        case OpenFailure::Damaged:
            return QStringLiteral("Video je poškozené.");
        case OpenFailure::None:
            break;
    }
    if (cannotOpen) return QStringLiteral("Video se nepodařilo otevřít.");
    return QString();
}

// A failure the catalogue does not know: what failed, in Czech, and the class's cause where the
// error's code or the sentence's end tells it.
FailureText unforeseen(const QString& message, FailureContext context, int cvCode) {
    if (cvCode == cv::Error::StsParseError)
        return {QStringLiteral("Datový dokument je poškozený, nebo nepochází z tohoto programu."), message};
    if (cvCode == cv::Error::StsNoMem) return {QStringLiteral("Nestačí paměť."), message};
    // "…: REASON." from the C library: the cause is known even if the sentence is not.
    thread_local const QRegularExpression trailingReason(QStringLiteral(": ([^:]+)\\.$"));
    const QRegularExpressionMatch m = trailingReason.match(message);
    const QString reason = m.hasMatch() ? czechReason(m.captured(1)) : QString();
    const QString text = whatFailed(context);
    if (reason.isEmpty()) return {text, message, true};
    return {text.chopped(1) + QStringLiteral(": ") + reason + QLatin1Char('.'), message};
}

FailureText translate(const std::string& coreMessage, FailureContext context, int cvCode, const QString& path) {
    const QString opening = openFailureText(coreMessage, path);
    if (!opening.isEmpty()) return {opening, QString()};
    const QString message = QString::fromStdString(coreMessage);
    const QString known = fromCatalogue(message);
    if (!known.isEmpty()) return {known, QString()};
    return unforeseen(message, context, cvCode);
}

}  // namespace

FailureText czechFailure(const std::string& coreMessage, FailureContext context, int cvCode) {
    return translate(coreMessage, context, cvCode, QString());
}

namespace {

int currentErrorCode() {
    if (!std::current_exception()) return 0;
    try {
        throw;
    } catch (const cv::Exception& e) {
        return e.code;
    } catch (...) {
    }
    return 0;
}

}  // namespace

FailureText currentCzechFailure(FailureContext context, const std::string& doing) {
    return czechFailure(tessaly::currentExceptionMessage(doing), context, currentErrorCode());
}

QString shownFailure(const FailureText& failure) {
    if (failure.detail.isEmpty()) return failure.text;
    // Rich text, so that the detail can be smaller; the labels and message boxes detect it.
    return QStringLiteral("<p>%1</p><p><small>Podrobnosti: %2</small></p>")
        .arg(failure.text.toHtmlEscaped(), failure.detail.toHtmlEscaped());
}

QString failureCause(const FailureText& failure) {
    if (!failure.generic) return shownFailure(failure);
    return QStringLiteral("<small>Podrobnosti: %1</small>").arg(failure.detail.toHtmlEscaped());
}

QString failureUnderHeading(const QString& heading, const FailureText& failure) {
    FailureText shown = failure;
    shown.text = failure.generic ? heading : heading + QLatin1Char(' ') + failure.text;
    return shownFailure(shown);
}

QString loadFailureText(const std::string& coreMessage, const QString& path, int cvCode) {
    return failureCause(translate(coreMessage, FailureContext::Loading, cvCode, path));
}

QString currentLoadFailureText(const QString& path) {
    const int code = currentErrorCode();
    QString text = loadFailureText(tessaly::currentExceptionMessage("analysing the video"), path, code);
    // The selector names the file already; its folder would only push the cause off the page.
    if (!path.isEmpty()) text.replace(path.toHtmlEscaped(), QFileInfo(path).fileName().toHtmlEscaped());
    return text;
}
