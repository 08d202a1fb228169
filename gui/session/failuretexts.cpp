/*
 * Turns core failures into Czech sentences for the window. A structured tessaly::Failure is tried
 * against six translators, one per group of kinds, and the first non-empty text wins. A failure
 * none of them covers, or a bare message, falls back to a sentence chosen by the context. That
 * sentence is sharpened by an OpenCV error code or by a C-library cause at the end of the message.
 * A FailureText holds the Czech text, the English detail and a generic flag. The public helpers
 * render it as rich text with the detail in small type.
 */
#include "failuretexts.h"

#include "util/ExceptionMessage.h"
#include "util/Failure.h"
#include "video/OpenFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <opencv2/core.hpp>

#include <cctype>
#include <exception>
#include <functional>
#include <optional>

namespace {

// ---- Pieces the core puts into its sentences ----

// Causes from the C library (strerror), SQLite and the core's own writer. The core's sentences
// end them with a full stop, which the caller has already cut off.
QString czechReason(const QString& english) {
    // Keys must match the English cause exactly, with its full stop already cut off. An unknown
    // cause gives an empty string, which every caller here reads as "no Czech". Several English
    // causes share one Czech text, such as the C library's and SQLite's disk errors.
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
    // Only these exact phrases are recognised; any other object falls back to the plain "Soubor".
    if (what == QLatin1String("sequence data file")) return QStringLiteral("Datový dokument");
    if (what == QLatin1String("the picture")) return QStringLiteral("Obraz porovnání");
    if (what == QLatin1String("the comparison result")) return QStringLiteral("Výsledek porovnání");
    return QStringLiteral("Soubor");
}

// "1.2 GB" → "1,2 GB", "512 bytes" → "512 bajtů".
QString czechAmount(QString amount) {
    // Every dot is replaced, so the amount is expected to hold no dot but the decimal point.
    amount.replace(QLatin1Char('.'), QLatin1Char(','));
    amount.replace(QLatin1String(" bytes"), QStringLiteral(" bajtů"));
    return amount;
}

// What needed the memory, as the object of "Na … nestačí paměť"; empty for work not named here.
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
    return known.value(doing);
}

// "robust hash (type 7, 2 samples/s)" → "robustní otisk (typ 7, 2 vzorků/s)", from the values
// `descriptor`, `type` and `sampling` of one document (`side` "reference", "query" or none).
QString czechDocumentKind(const tessaly::Failure& failure, const std::string& side) {
    // The key is the side followed by the word, capitalised when a side is given. Side "reference"
    // and word "descriptor" read "referenceDescriptor"; with no side, "descriptor" is read as it
    // is.
    const auto value = [&](std::string word) {
        if (!side.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        return QString::fromStdString(failure.value(side + word));
    };
    static const QHash<QString, QString> names = {
        {QStringLiteral("colour histogram"), QStringLiteral("barevný histogram")},
        {QStringLiteral("gradient histogram"), QStringLiteral("histogram gradientů")},
        {QStringLiteral("gradient and chromaticity histogram"), QStringLiteral("histogram gradientů a barevnosti")},
        {QStringLiteral("quick histogram"), QStringLiteral("rychlý histogram")},
        {QStringLiteral("SURF features"), QStringLiteral("body SURF")},
        {QStringLiteral("robust hash"), QStringLiteral("robustní otisk")},
        {QStringLiteral("unknown descriptor"), QStringLiteral("neznámý popis snímků")},
    };
    const QString descriptor = value("descriptor");
    QString sampling = value("sampling");
    // The keyframe sampling is matched whole. Any other sampling is taken as a number followed by
    // " samples/s", so "2.5 samples/s" becomes "2,5 vzorků/s".
    if (sampling == QLatin1String("keyframes by frame count"))
        sampling = QStringLiteral("klíčové snímky podle počtu snímků");
    else
        sampling.replace(QLatin1String(" samples/s"), QStringLiteral(" vzorků/s"))
            .replace(QLatin1Char('.'), QLatin1Char(','));
    // Passing the descriptor as the default keeps an unlisted descriptor name in English rather
    // than leaving a blank.
    return QStringLiteral("%1 (typ %2, %3)").arg(names.value(descriptor, descriptor), value("type"), sampling);
}

// ---- The sentence for a failure nobody foresaw ----

QString whatFailed(FailureContext context) {
    // Running has no sentence of its own and falls through to the general one, as does any value
    // not listed.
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

// ---- The Czech for each kind ----

QString czechDamagedDocument(const QString& document, const QString& what) {
    return QStringLiteral("Datový dokument %1 je poškozený: %2").arg(document, what);
}

QString czechSide(const QString& side) {
    // Any side other than "reference", an empty one included, is read as the query video.
    return side == QLatin1String("reference") ? QStringLiteral("kontrolního") : QStringLiteral("analyzovaného");
}

// A sentence with a cause from the C library or SQLite: empty when the cause has no Czech, so
// that nothing is half translated.
QString withCzechReason(const QString& shape, const QString& subject, const QString& reason) {
    const QString czech = czechReason(reason);
    // With reason "Permission denied" and subject "x", the archive shape gives "Archiv x nelze
    // vytvořit: chybí oprávnění k přístupu." With an unlisted reason it gives an empty string.
    return czech.isEmpty() ? QString() : shape.arg(subject, czech);
}

QString czechMemory(const QString& doing, const QString& needed, const QString& available) {
    // Without a named activity the "Na …" part is dropped. Needed "1.2 GB" and available "512
    // bytes" give "Nestačí paměť: je potřeba 1,2 GB, volných je jen 512 bajtů."
    if (doing.isEmpty())
        return QStringLiteral("Nestačí paměť: je potřeba %1, volných je jen %2.")
            .arg(czechAmount(needed), czechAmount(available));
    return QStringLiteral("Na %1 nestačí paměť: je potřeba %2, volných je jen %3.")
        .arg(doing, czechAmount(needed), czechAmount(available));
}

QString czechDocumentsText(tessaly::FailureKind kind, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    // Each translator returns an empty string through default for kinds outside its group, which
    // is what lets czechFailureText try them one after another.
    switch (kind) {
        case K::NotADocument:
            return QStringLiteral("Soubor není datový dokument programu Tessaly, nebo je poškozený.");
        case K::MatrixMalformed:
            return QStringLiteral("Datový dokument je poškozený: rozměry uložené matice neodpovídají jejím datům.");
        case K::MatrixShorterThanDeclared:
            return QStringLiteral("Datový dokument je poškozený: matice udává více prvků, než kolik jich obsahuje.");
        case K::KeyFrameEntryNotMap:
            return QStringLiteral("Datový dokument je poškozený: záznam klíčového snímku nemá správnou podobu.");
        case K::GapsNotList:
            return QStringLiteral("Datový dokument je poškozený: mezery ve videu nejsou zapsány jako seznam.");
        case K::GapInvalid:
            return QStringLiteral(
                "Datový dokument je poškozený: mezera ve videu nemá číslo snímku 0 nebo vyšší nebo kladnou délku v "
                "sekundách.");
        case K::MetaNotMap:
            return QStringLiteral("Datový dokument je poškozený: údaje o videu (meta) nemají správnou podobu.");
        case K::DocumentSamplingRateInvalid:
            return QStringLiteral("Datový dokument je poškozený: vzorkovací frekvence je neplatná.");
        case K::RobustHashInvalid:
            return QStringLiteral("Datový dokument je poškozený: robustní otisk snímku je neplatný.");
        // A missing value and an empty one share a sentence that names the value in quotes.
        case K::DescriptorValuesMissing:
        case K::DescriptorValuesEmpty:
            return QStringLiteral("Datový dokument je poškozený: popisu klíčového snímku chybí hodnoty „%1“.")
                .arg(v("values"));
        case K::DescriptorValuesNotMatrix:
            return QStringLiteral("Datový dokument je poškozený: hodnoty „%1“ popisu klíčového snímku nejsou matice.")
                .arg(v("values"));
        case K::DocumentFrameRateImpossible:
            // The document name and the numbers are put in as the failure's values give them,
            // without reformatting.
            return czechDamagedDocument(v("document"),
                                        QStringLiteral("udává snímkovou frekvenci %1, platná je od 0 do %2 snímků za "
                                                       "sekundu.")
                                            .arg(v("fps"), v("limit")));
        case K::DocumentLengthNegative:
            return czechDamagedDocument(
                v("document"), QStringLiteral("udává délku %1 snímků, délka je 0 snímků nebo více.").arg(v("length")));
        case K::KeyFrameNumberNotInteger:
            return czechDamagedDocument(
                v("document"), QStringLiteral("klíčový snímek %1 nemá celé číslo snímku.").arg(v("keyframe")));
        case K::KeyFrameNumberOutOfRange:
            return czechDamagedDocument(v("document"),
                                        QStringLiteral("klíčový snímek %1 má číslo snímku %2, čísla snímků jsou od 0 "
                                                       "do %3.")
                                            .arg(v("keyframe"), v("number"), v("limit")));
        case K::KeyFramesOutOfOrder:
            return czechDamagedDocument(v("document"),
                                        QStringLiteral("klíčový snímek %1 má číslo snímku %2, menší než %3 u "
                                                       "předchozího klíčového snímku; klíčové snímky musí jít v "
                                                       "pořadí videa.")
                                            .arg(v("keyframe"), v("number"), v("previous")));
        case K::DocumentNameExtension:
            return QStringLiteral("Název datového dokumentu musí končit příponou .xml nebo .yml.");
        default:
            return QString();
    }
}

QString czechComparingText(const tessaly::Failure& failure, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    // The whole Failure is taken, not only its kind, because the refused-kinds sentences read the
    // descriptor, type and sampling of both documents.
    switch (failure.kind()) {
        case K::DescriptorTypesDiffer:
            return QStringLiteral("Videa jsou analyzována různými druhy popisu snímků, proto je nelze porovnat.");
        case K::QueryWithoutKeyFrames:
            return QStringLiteral("Analyzované video nemá žádné klíčové snímky, porovnání není možné.");
        case K::ReferenceWithoutKeyFrames:
            return QStringLiteral("Kontrolní video nemá žádné klíčové snímky, porovnání není možné.");
        case K::OneVideoWithoutFrames:
            return QStringLiteral("Jedno z videí nemá žádné snímky.");
        case K::BothDocumentsRequired:
            return QStringLiteral("K porovnání jsou potřeba analýzy obou videí.");
        case K::DescriptorLengthsDiffer:
            return QStringLiteral("Popisy snímků různé délky nelze porovnat; analyzujte obě videa znovu.");
        case K::ReferenceNotRobust:
            return QStringLiteral("Kontrolní video nebylo připraveno robustní metodou.");
        case K::ClassicKindsRefused:
            return QStringLiteral(
                       "Klasická metoda tyto dokumenty neporovná: kontrolní video obsahuje %1, analyzované video %2.")
                .arg(czechDocumentKind(failure, "reference"), czechDocumentKind(failure, "query"));
        case K::RobustKindsRefused:
            return QStringLiteral(
                       "Robustní metoda porovnává jen dokumenty s robustními otisky se stejnou vzorkovací frekvencí: "
                       "kontrolní video obsahuje %1, analyzované video %2.")
                .arg(czechDocumentKind(failure, "reference"), czechDocumentKind(failure, "query"));
        case K::SurfLengthsDiffer:
            return QStringLiteral("Body SURF s %1 a s %2 hodnotami nelze porovnat; analyzujte obě videa znovu.")
                .arg(v("reference"), v("query"));
        case K::VideoLengthNegative:
            // czechSide gives the adjective that agrees with "videa", and the length is shown as
            // the core gave it.
            return QStringLiteral("Délka %1 videa je záporná (%2 snímků).").arg(czechSide(v("side")), v("length"));
        case K::ComparisonCancelled:
            return QStringLiteral("Porovnání bylo zrušeno.");
        case K::AnalysisCancelled:
            return QStringLiteral("Analýza videa byla zrušena.");
        case K::SearchCancelled:
            return QStringLiteral("Hledání bylo zrušeno.");
        default:
            return QString();
    }
}

QString czechVideoText(tessaly::FailureKind kind, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    switch (kind) {
        case K::VideoMissing:
            return QStringLiteral("Soubor neexistuje.");
        case K::NotAVideo:
            return QStringLiteral("Soubor není video.");
        case K::VideoCodecUnsupported:
            return QStringLiteral("Kodek videa není podporován.");
        case K::VideoDamaged:
            return QStringLiteral("Video je poškozené.");
        case K::VideoCannotOpen:
            return QStringLiteral("Video se nepodařilo otevřít.");
        case K::VideoWithoutFrames:
            return QStringLiteral("Video nemá žádné snímky.");
        case K::VideoChangedWhileRead:
            return QStringLiteral("Video se během čtení změnilo.");
        case K::FramesNotConvertible:
            return QStringLiteral("Snímky videa se nepodařilo převést na obrázky.");
        case K::VideoFileNameInvalid:
            return QStringLiteral("Název souboru s videem je neplatný.");
        case K::FramesTooLarge:
            return QStringLiteral("Snímky videa mají %1 × %2 pixelů, program čte nejvýše %3 × %4 pixelů.")
                .arg(v("width"), v("height"), v("widthLimit"), v("heightLimit"));
        case K::InputNotAFile:
            return QStringLiteral("Tento vstup nelze číst: program čte jen soubory a znaková zařízení.");
        case K::NoDistanceMatrix:
            return QStringLiteral("Porovnání neuchovalo matici vzdáleností, obraz nelze nakreslit.");
        case K::NothingToDraw:
            return QStringLiteral("Není co kreslit: jedno z videí nemá žádné vzorky.");
        case K::PictureNotEncoded:
            return QStringLiteral("Obraz se nepodařilo zakódovat.");
        case K::NotClassicResult:
            return QStringLiteral("Výsledek nepochází z klasické metody.");
        default:
            return QString();
    }
}

QString czechArchiveText(const tessaly::Failure& failure, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    // The whole Failure is needed here too: the robust-only case describes the one document with
    // no side prefix.
    switch (failure.kind()) {
        case K::VideoRecordMalformed:
            return QStringLiteral("Záznam videa v archivu je poškozený.");
        case K::SearchOutcomeTruncated:
            return QStringLiteral("Výsledek hledání v archivu je neúplný.");
        case K::ArchiveHoldsRobustOnly:
            return QStringLiteral("Archiv uchovává jen dokumenty s robustními otisky; tento obsahuje %1.")
                .arg(czechDocumentKind(failure, std::string()));
        case K::ArchiveFolderMissing:
            return QStringLiteral("Archiv %1 nelze otevřít: taková složka neexistuje.").arg(v("archive"));
        case K::ArchiveFolderNotArchive:
            return QStringLiteral("Složka %1 není archiv videí (nemá katalog archivu).").arg(v("archive"));
        case K::ArchivePathIsFile:
            return QStringLiteral("Archiv %1 nelze vytvořit: soubor toho jména už existuje.").arg(v("archive"));
        case K::ArchiveFolderNotEmpty:
            return QStringLiteral("Archiv %1 nelze vytvořit: složka už existuje a není prázdná.").arg(v("archive"));
        case K::ArchiveNotCreated:
            // If the reason has no Czech, the whole sentence is empty. The failure then falls
            // through to the general context sentence, with the English message as detail, instead
            // of being half translated.
            return withCzechReason(QStringLiteral("Archiv %1 nelze vytvořit: %2."), v("archive"), v("reason"));
        case K::ArchiveNotLocked:
            return withCzechReason(QStringLiteral("Archiv %1 nelze zamknout: %2."), v("archive"), v("reason"));
        case K::ArchiveBusy:
            return QStringLiteral(
                       "Archiv %1 právě mění jiný proces (přidává nebo odebírá videa); zkuste to znovu, až skončí.")
                .arg(v("archive"));
        case K::CatalogueExists:
            return QStringLiteral("Katalog archivu %1 už existuje.").arg(v("catalogue"));
        case K::CatalogueOfAnotherKind:
            return QStringLiteral("Soubor %1 není katalog archivu videí.").arg(v("catalogue"));
        case K::CatalogueNewerFormat:
            return QStringLiteral(
                       "Katalog archivu %1 vytvořila novější verze programu (formát %2, tato verze čte nejvýše formát "
                       "%3).")
                .arg(v("catalogue"), v("format"), v("readable"));
        case K::CatalogueNotOpened:
            return withCzechReason(QStringLiteral("Katalog archivu %1 nelze otevřít: %2."), v("catalogue"),
                                   v("reason"));
        case K::CatalogueNotCreated:
            return withCzechReason(QStringLiteral("Katalog archivu %1 nelze vytvořit: %2."), v("catalogue"),
                                   v("reason"));
        case K::CatalogueNotRead:
            return withCzechReason(QStringLiteral("Katalog archivu %1 nelze přečíst: %2."), v("catalogue"),
                                   v("reason"));
        case K::CatalogueFailed:
            return withCzechReason(QStringLiteral("Katalog archivu %1 nelze použít: %2."), v("catalogue"), v("reason"));
        default:
            return QString();
    }
}

QString czechShardText(tessaly::FailureKind kind, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    switch (kind) {
        case K::ShardNotAShardFile:
        case K::ShardDamaged:
        case K::ShardTruncated:
            // Three kinds of damage share one sentence that names only the shard.
            return QStringLiteral("Část archivu %1 je poškozená.").arg(v("shard"));
        case K::ShardNewerFormat:
            return QStringLiteral(
                       "Část archivu %1 zapsala novější verze programu (formát %2, tato verze čte nejvýše formát %3).")
                .arg(v("shard"), v("format"), v("readable"));
        case K::ShardNotOpened:
        case K::ShardNotMapped:
            return withCzechReason(QStringLiteral("Část archivu %1 nelze otevřít: %2."), v("shard"), v("reason"));
        case K::ShardNotSearched: {
            // The core's "no videos" becomes "žádná". Any other list of videos is shown as it
            // stands.
            const QString videos = v("videos") == QLatin1String("no videos") ? QStringLiteral("žádná") : v("videos");
            return QStringLiteral("Část archivu %1 nelze přečíst; neprohledaná videa: %2.").arg(v("shard"), videos);
        }
        case K::ShardVideoNotSearched:
            // The placeholders appear in the sentence in the order %2, %1. arg still fills %1 with
            // the shard and %2 with the video.
            return QStringLiteral("Záznam videa %2 v části archivu %1 je poškozený; video nebylo prohledáno.")
                .arg(v("shard"), v("video"));
        default:
            return QString();
    }
}

QString czechFileAndMemoryText(tessaly::FailureKind kind, const std::function<QString(const char*)>& v) {
    using K = tessaly::FailureKind;
    switch (kind) {
        case K::CannotWriteTo: {
            // The same rule as withCzechReason applies, but the subject is the Czech name of what
            // was being written.
            const QString reason = czechReason(v("reason"));
            if (reason.isEmpty()) return QString();
            return QStringLiteral("%1 se nepodařilo zapsat do %2: %3.").arg(czechWritten(v("what")), v("path"), reason);
        }
        case K::CannotWrite: {
            const QString reason = czechReason(v("reason"));
            if (reason.isEmpty()) return QString();
            return QStringLiteral("%1 se nepodařilo zapsat: %2.").arg(czechWritten(v("what")), reason);
        }
        case K::CannotRead:
            return withCzechReason(QStringLiteral("Soubor %1 se nepodařilo přečíst: %2."), v("path"), v("reason"));
        case K::MemoryShortToCompare:
            // The key-frame counts form the activity, so the sentence reads "Na porovnání R × Q
            // klíčových snímků nestačí paměť: …".
            return czechMemory(QStringLiteral("porovnání %1 × %2 klíčových snímků")
                                   .arg(v("referenceKeyFrames"), v("queryKeyFrames")),
                               v("needed"), v("available"));
        case K::MemoryShortBy:
            return czechMemory(czechDoing(v("doing")), v("needed"), v("available"));
        case K::MemoryShortFor: {
            // An unlisted activity gives the bare sentence rather than a "Na" with nothing after
            // it.
            const QString doing = czechDoing(v("doing"));
            return doing.isEmpty() ? QStringLiteral("Nestačí paměť.")
                                   : QStringLiteral("Na %1 nestačí paměť.").arg(doing);
        }
        case K::MemoryShort:
            return QStringLiteral("Nestačí paměť.");
        default:
            return QString();
    }
}

// The Czech of a video that would not open without a named cause, from a look at the file.
QString czechOpeningAt(const tessaly::Failure& failure, const QString& path) {
    // Only VideoCannotOpen with a known path is looked into. diagnoseOpenFailure examines the
    // file, and the kind its cause maps to is translated through czechFailureText. An empty result
    // leaves translate to use the failure as given.
    if (failure.kind() != tessaly::FailureKind::VideoCannotOpen || path.isEmpty()) return QString();
    const tessaly::OpenFailure cause = tessaly::diagnoseOpenFailure(QFile::encodeName(path).toStdString());
    return czechFailureText(tessaly::Failure(tessaly::openFailureKind(cause)));
}

// A failure without Czech of its own: what failed, in Czech, and the class's cause where the
// error's code or the cause the sentence ends with tells it.
FailureText unforeseen(const std::string& coreMessage, FailureContext context, int cvCode) {
    const QString message = QString::fromStdString(coreMessage);
    // OpenCV parse and memory errors get a fixed sentence. It is not marked generic, so callers
    // show it together with the English detail.
    if (cvCode == cv::Error::StsParseError)
        return {QStringLiteral("Datový dokument je poškozený, nebo nepochází z tohoto programu."), message};
    if (cvCode == cv::Error::StsNoMem) return {QStringLiteral("Nestačí paměť."), message};
    // "…: REASON." from the C library: the cause is known even if the sentence is not.
    const QString reason = czechReason(QString::fromStdString(tessaly::trailingCause(coreMessage)));
    const QString text = whatFailed(context);
    // The generic flag is set only when neither the error code nor the cause told anything. This
    // lets failureCause and failureUnderHeading drop the context sentence.
    if (reason.isEmpty()) return {text, message, true};
    // chopped(1) removes the context sentence's full stop before the cause is added. "Soubor se
    // nepodařilo uložit." with "No space left on device" becomes "Soubor se nepodařilo uložit: na
    // disku není volné místo."
    return {text.chopped(1) + QStringLiteral(": ") + reason + QLatin1Char('.'), message};
}

FailureText translate(const std::optional<tessaly::Failure>& failure, const std::string& coreMessage,
                      FailureContext context, int cvCode, const QString& path) {
    if (failure) {
        // The file diagnosis is tried first, so that a named cause wins over the plain "could not
        // open". A translated failure carries no English detail.
        QString czech = czechOpeningAt(*failure, path);
        if (czech.isEmpty()) czech = czechFailureText(*failure);
        if (!czech.isEmpty()) return {czech, QString()};
    }
    return unforeseen(coreMessage, context, cvCode);
}

int currentErrorCode() {
    // Rethrowing with no exception in flight would call std::terminate, so this case returns 0
    // before reaching throw.
    if (!std::current_exception()) return 0;
    try {
        // The handled exception is rethrown only to read an OpenCV code. Any other type gives 0,
        // which matches neither code unforeseen looks for.
        throw;
    } catch (const cv::Exception& e) {
        return e.code;
    } catch (...) {
    }
    return 0;
}

// The exception being handled, as the window translates it.
FailureText currentFailure(FailureContext context, const std::string& doing, const QString& path) {
    // This must be called inside a catch block. The same exception gives the structured failure,
    // the English message and the error code.
    const std::exception_ptr error = std::current_exception();
    return translate(tessaly::exceptionFailure(error, doing), tessaly::exceptionMessage(error, doing), context,
                     currentErrorCode(), path);
}

}  // namespace

QString czechFailureText(const tessaly::Failure& failure) {
    const auto v = [&failure](const char* name) { return QString::fromStdString(failure.value(name)); };
    // All six translators run before the loop starts. The first non-empty text, in this order, is
    // the result.
    for (const QString& czech : {czechDocumentsText(failure.kind(), v), czechComparingText(failure, v),
                                 czechVideoText(failure.kind(), v), czechArchiveText(failure, v),
                                 czechShardText(failure.kind(), v), czechFileAndMemoryText(failure.kind(), v)})
        if (!czech.isEmpty()) return czech;
    return QString();
}

FailureText czechFailure(const std::string& coreMessage, FailureContext context, int cvCode) {
    // The failure is recovered from the message sentence where it can be. No path is given, so no
    // file is examined.
    return translate(tessaly::failureOfSentence(coreMessage), coreMessage, context, cvCode, QString());
}

FailureText currentCzechFailure(FailureContext context, const std::string& doing) {
    return currentFailure(context, doing, QString());
}

QString shownFailure(const FailureText& failure) {
    // Without a detail the text is returned plain, not as rich text.
    if (failure.detail.isEmpty()) return failure.text;
    // Rich text, so that the detail can be smaller; the labels and message boxes detect it.
    return QStringLiteral("<p>%1</p><p><small>Podrobnosti: %2</small></p>")
        .arg(failure.text.toHtmlEscaped(), failure.detail.toHtmlEscaped());
}

QString failureCause(const FailureText& failure) {
    // For a generic failure the context sentence is dropped and only the English detail is shown.
    // The caller's own heading or text then says what failed.
    if (!failure.generic) return shownFailure(failure);
    return QStringLiteral("<small>Podrobnosti: %1</small>").arg(failure.detail.toHtmlEscaped());
}

QString failureUnderHeading(const QString& heading, const FailureText& failure) {
    FailureText shown = failure;
    // A generic text is replaced by the heading. Any other text follows the heading after a space.
    shown.text = failure.generic ? heading : heading + QLatin1Char(' ') + failure.text;
    return shownFailure(shown);
}

QString loadFailureText(const std::string& coreMessage, const QString& path, int cvCode) {
    return failureCause(
        translate(tessaly::failureOfSentence(coreMessage), coreMessage, FailureContext::Loading, cvCode, path));
}

QString currentLoadFailureText(const QString& path) {
    // The activity is named as the core names it, so a memory failure reads "Na analýzu videa
    // nestačí paměť".
    QString text = failureCause(currentFailure(FailureContext::Loading, "analysing the video", path));
    // The selector names the file already; its folder would only push the cause off the page.
    if (!path.isEmpty()) text.replace(path.toHtmlEscaped(), QFileInfo(path).fileName().toHtmlEscaped());
    return text;
}
