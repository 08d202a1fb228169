// Every kind of failure has an English sentence, made in the core, and a Czech one, made in the
// window, and both are filled from the failure's values: a value the sentence needs is never
// left out, put in the wrong place or left as its placeholder, and the English reads back as the
// same kind and values, so that a sentence that travelled as text keeps its Czech.
#include "failuretexts.h"

#include "util/Failure.h"

#include <QtTest>

#include <set>
#include <string>
#include <vector>

using tessaly::Failure;
using tessaly::FailureKind;

namespace {

// Each case pairs one failure kind with the values it is filled with and the exact Czech sentence
// expected for it, kept as UTF-8 bytes and turned into a QString only when compared.
struct KindCase {
    FailureKind kind;
    // The names here must be exactly those failureValueNames gives for the kind, neither more nor
    // fewer, or eachKindRendersItsValues fails before it looks at any sentence.
    Failure::Values values;
    // Compared whole, so both the direct translation and the one made from the English sentence
    // must match it to the last character.
    const char* czech;
};

// Distinct values everywhere, so that two values swapped show.
const std::vector<KindCase>& kindCases() {
    using K = FailureKind;
    // Shared by ClassicKindsRefused and RobustKindsRefused, which need the same six values; the
    // expected Czech shows the rendering work, for example "2.5 samples/s" becoming "2,5 vzorků/s"
    // with a decimal comma, and "robust hash" becoming "robustní otisk".
    const Failure::Values referenceRobustQueryColour = {
        {"referenceDescriptor", "robust hash"}, {"referenceType", "7"},   {"referenceSampling", "2.5 samples/s"},
        {"queryDescriptor", "colour histogram"}, {"queryType", "1"}, {"querySampling", "keyframes by frame count"}};
    // A function-local static, built on the first call only; the data function and every test row
    // later index the same vector, so an index stored in a data row still names the same case when
    // the row runs.
    static const std::vector<KindCase> cases = {
        {K::NotADocument, {}, "Soubor není datový dokument programu Tessaly, nebo je poškozený."},
        {K::MatrixMalformed, {}, "Datový dokument je poškozený: rozměry uložené matice neodpovídají jejím datům."},
        {K::MatrixShorterThanDeclared, {},
         "Datový dokument je poškozený: matice udává více prvků, než kolik jich obsahuje."},
        {K::KeyFrameEntryNotMap, {}, "Datový dokument je poškozený: záznam klíčového snímku nemá správnou podobu."},
        {K::GapsNotList, {}, "Datový dokument je poškozený: mezery ve videu nejsou zapsány jako seznam."},
        {K::GapInvalid, {},
         "Datový dokument je poškozený: mezera ve videu nemá číslo snímku 0 nebo vyšší nebo kladnou délku v "
         "sekundách."},
        {K::MetaNotMap, {}, "Datový dokument je poškozený: údaje o videu (meta) nemají správnou podobu."},
        {K::DocumentSamplingRateInvalid, {}, "Datový dokument je poškozený: vzorkovací frekvence je neplatná."},
        {K::RobustHashInvalid, {}, "Datový dokument je poškozený: robustní otisk snímku je neplatný."},
        {K::DescriptorValuesMissing, {{"values", "hist"}},
         "Datový dokument je poškozený: popisu klíčového snímku chybí hodnoty „hist“."},
        {K::DescriptorValuesEmpty, {{"values", "whole"}},
         "Datový dokument je poškozený: popisu klíčového snímku chybí hodnoty „whole“."},
        {K::DescriptorValuesNotMatrix, {{"values", "v"}},
         "Datový dokument je poškozený: hodnoty „v“ popisu klíčového snímku nejsou matice."},
        {K::DocumentFrameRateImpossible, {{"document", "/tmp/a b.yml"}, {"fps", "nan"}, {"limit", "1000000"}},
         "Datový dokument /tmp/a b.yml je poškozený: udává snímkovou frekvenci nan, platná je od 0 do 1000000 "
         "snímků za sekundu."},
        {K::DocumentLengthNegative, {{"document", "x.yml"}, {"length", "-4"}},
         "Datový dokument x.yml je poškozený: udává délku -4 snímků, délka je 0 snímků nebo více."},
        {K::KeyFrameNumberNotInteger, {{"document", "x.yml"}, {"keyframe", "3"}},
         "Datový dokument x.yml je poškozený: klíčový snímek 3 nemá celé číslo snímku."},
        {K::KeyFrameNumberOutOfRange, {{"document", "x.yml"}, {"keyframe", "3"}, {"number", "-2"}, {"limit", "99"}},
         "Datový dokument x.yml je poškozený: klíčový snímek 3 má číslo snímku -2, čísla snímků jsou od 0 do 99."},
        {K::KeyFramesOutOfOrder, {{"document", "x.yml"}, {"keyframe", "3"}, {"number", "7"}, {"previous", "9"}},
         "Datový dokument x.yml je poškozený: klíčový snímek 3 má číslo snímku 7, menší než 9 u předchozího "
         "klíčového snímku; klíčové snímky musí jít v pořadí videa."},
        {K::DocumentNameExtension, {}, "Název datového dokumentu musí končit příponou .xml nebo .yml."},

        {K::DescriptorTypesDiffer, {}, "Videa jsou analyzována různými druhy popisu snímků, proto je nelze porovnat."},
        {K::ReferenceWithoutKeyFrames, {}, "Kontrolní video nemá žádné klíčové snímky, porovnání není možné."},
        {K::QueryWithoutKeyFrames, {}, "Analyzované video nemá žádné klíčové snímky, porovnání není možné."},
        {K::OneVideoWithoutFrames, {}, "Jedno z videí nemá žádné snímky."},
        {K::BothDocumentsRequired, {}, "K porovnání jsou potřeba analýzy obou videí."},
        {K::DescriptorLengthsDiffer, {}, "Popisy snímků různé délky nelze porovnat; analyzujte obě videa znovu."},
        {K::ReferenceNotRobust, {}, "Kontrolní video nebylo připraveno robustní metodou."},
        {K::ClassicKindsRefused, referenceRobustQueryColour,
         "Klasická metoda tyto dokumenty neporovná: kontrolní video obsahuje robustní otisk (typ 7, 2,5 vzorků/s), "
         "analyzované video barevný histogram (typ 1, klíčové snímky podle počtu snímků)."},
        {K::RobustKindsRefused, referenceRobustQueryColour,
         "Robustní metoda porovnává jen dokumenty s robustními otisky se stejnou vzorkovací frekvencí: kontrolní "
         "video obsahuje robustní otisk (typ 7, 2,5 vzorků/s), analyzované video barevný histogram (typ 1, klíčové "
         "snímky podle počtu snímků)."},
        {K::SurfLengthsDiffer, {{"reference", "64"}, {"query", "128"}},
         "Body SURF s 64 a s 128 hodnotami nelze porovnat; analyzujte obě videa znovu."},
        {K::VideoLengthNegative, {{"side", "reference"}, {"length", "-3"}},
         "Délka kontrolního videa je záporná (-3 snímků)."},
        {K::ComparisonCancelled, {}, "Porovnání bylo zrušeno."},
        {K::AnalysisCancelled, {}, "Analýza videa byla zrušena."},
        {K::SearchCancelled, {}, "Hledání bylo zrušeno."},

        {K::VideoMissing, {}, "Soubor neexistuje."},
        {K::NotAVideo, {}, "Soubor není video."},
        {K::VideoCodecUnsupported, {}, "Kodek videa není podporován."},
        {K::VideoDamaged, {}, "Video je poškozené."},
        {K::VideoCannotOpen, {}, "Video se nepodařilo otevřít."},
        {K::VideoWithoutFrames, {}, "Video nemá žádné snímky."},
        {K::VideoChangedWhileRead, {}, "Video se během čtení změnilo."},
        {K::FramesNotConvertible, {}, "Snímky videa se nepodařilo převést na obrázky."},
        {K::VideoFileNameInvalid, {}, "Název souboru s videem je neplatný."},
        {K::FramesTooLarge, {{"width", "20000"}, {"height", "100"}, {"widthLimit", "16384"}, {"heightLimit", "8192"}},
         "Snímky videa mají 20000 × 100 pixelů, program čte nejvýše 16384 × 8192 pixelů."},
        {K::InputNotAFile, {{"input", "a FIFO"}},
         "Tento vstup nelze číst: program čte jen soubory a znaková zařízení."},

        {K::NoDistanceMatrix, {}, "Porovnání neuchovalo matici vzdáleností, obraz nelze nakreslit."},
        {K::NothingToDraw, {}, "Není co kreslit: jedno z videí nemá žádné vzorky."},
        {K::PictureNotEncoded, {}, "Obraz se nepodařilo zakódovat."},
        {K::NotClassicResult, {}, "Výsledek nepochází z klasické metody."},

        {K::VideoRecordMalformed, {}, "Záznam videa v archivu je poškozený."},
        {K::SearchOutcomeTruncated, {}, "Výsledek hledání v archivu je neúplný."},
        {K::ArchiveHoldsRobustOnly,
         {{"descriptor", "gradient histogram"}, {"type", "3"}, {"sampling", "keyframes by frame count"}},
         "Archiv uchovává jen dokumenty s robustními otisky; tento obsahuje histogram gradientů (typ 3, klíčové "
         "snímky podle počtu snímků)."},
        {K::ArchiveFolderMissing, {{"archive", "/a"}}, "Archiv /a nelze otevřít: taková složka neexistuje."},
        {K::ArchiveFolderNotArchive,
         {{"archive", "/a"}, {"catalogueFile", "catalogue.sqlite"}, {"shardsFolder", "shards"}},
         "Složka /a není archiv videí (nemá katalog archivu)."},
        {K::ArchivePathIsFile, {{"archive", "/a"}}, "Archiv /a nelze vytvořit: soubor toho jména už existuje."},
        {K::ArchiveFolderNotEmpty, {{"archive", "/a"}}, "Archiv /a nelze vytvořit: složka už existuje a není prázdná."},
        {K::ArchiveNotCreated, {{"archive", "/a"}, {"reason", "Permission denied"}},
         "Archiv /a nelze vytvořit: chybí oprávnění k přístupu."},
        {K::ArchiveNotLocked, {{"archive", "/a"}, {"reason", "Read-only file system"}},
         "Archiv /a nelze zamknout: disk je jen pro čtení."},
        {K::ArchiveBusy, {{"archive", "/a"}},
         "Archiv /a právě mění jiný proces (přidává nebo odebírá videa); zkuste to znovu, až skončí."},
        {K::CatalogueExists, {{"catalogue", "/a/catalogue.sqlite"}},
         "Katalog archivu /a/catalogue.sqlite už existuje."},
        {K::CatalogueOfAnotherKind, {{"catalogue", "/a/catalogue.sqlite"}},
         "Soubor /a/catalogue.sqlite není katalog archivu videí."},
        {K::CatalogueNewerFormat, {{"catalogue", "/a/catalogue.sqlite"}, {"format", "3"}, {"readable", "1"}},
         "Katalog archivu /a/catalogue.sqlite vytvořila novější verze programu (formát 3, tato verze čte nejvýše "
         "formát 1)."},
        {K::CatalogueNotOpened, {{"catalogue", "/a/c.sqlite"}, {"reason", "file is not a database"}},
         "Katalog archivu /a/c.sqlite nelze otevřít: soubor není databáze."},
        {K::CatalogueNotCreated, {{"catalogue", "/a/c.sqlite"}, {"reason", "database or disk is full"}},
         "Katalog archivu /a/c.sqlite nelze vytvořit: na disku není volné místo."},
        {K::CatalogueNotRead, {{"catalogue", "/a/c.sqlite"}, {"reason", "disk I/O error"}},
         "Katalog archivu /a/c.sqlite nelze přečíst: disk hlásí chybu čtení nebo zápisu."},
        {K::CatalogueFailed, {{"catalogue", "/a/c.sqlite"}, {"reason", "database is locked"}},
         "Katalog archivu /a/c.sqlite nelze použít: databázi právě používá jiný proces."},
        {K::ShardNotAShardFile, {{"shard", "/a/shards/s1.shard"}}, "Část archivu /a/shards/s1.shard je poškozená."},
        {K::ShardDamaged, {{"shard", "/a/shards/s1.shard"}, {"problem", "its head fails the checksum"}},
         "Část archivu /a/shards/s1.shard je poškozená."},
        {K::ShardTruncated, {{"shard", "/a/shards/s1.shard"}, {"problem", "its head is missing"}},
         "Část archivu /a/shards/s1.shard je poškozená."},
        {K::ShardNewerFormat, {{"shard", "/a/shards/s1.shard"}, {"format", "4"}, {"readable", "2"}},
         "Část archivu /a/shards/s1.shard zapsala novější verze programu (formát 4, tato verze čte nejvýše formát "
         "2)."},
        {K::ShardNotOpened, {{"shard", "/a/shards/s1.shard"}, {"reason", "Too many open files"}},
         "Část archivu /a/shards/s1.shard nelze otevřít: je otevřeno příliš mnoho souborů."},
        {K::ShardNotMapped, {{"shard", "/a/shards/s1.shard"}, {"reason", "out of memory"}},
         "Část archivu /a/shards/s1.shard nelze otevřít: nedostatek paměti."},
        {K::ShardNotSearched,
         {{"shard", "/a/shards/s1.shard"}, {"problem", "is damaged: its head fails the checksum."},
          {"videos", "x.mp4, y.mp4"}},
         "Část archivu /a/shards/s1.shard nelze přečíst; neprohledaná videa: x.mp4, y.mp4."},
        {K::ShardVideoNotSearched,
         {{"shard", "/a/shards/s1.shard"}, {"video", "/v/x.mp4"}, {"problem", "its samples fail the checksum"}},
         "Záznam videa /v/x.mp4 v části archivu /a/shards/s1.shard je poškozený; video nebylo prohledáno."},

        {K::CannotWriteTo, {{"what", "the picture"}, {"path", "/srv/out.png"}, {"reason", "it is a socket"}},
         "Obraz porovnání se nepodařilo zapsat do /srv/out.png: je to soket."},
        {K::CannotWrite, {{"what", "the comparison result"}, {"reason", "Disk quota exceeded"}},
         "Výsledek porovnání se nepodařilo zapsat: je vyčerpána disková kvóta."},
        {K::CannotRead, {{"path", "/srv/v.mp4"}, {"reason", "Input/output error"}},
         "Soubor /srv/v.mp4 se nepodařilo přečíst: disk hlásí chybu čtení nebo zápisu."},

        {K::MemoryShortToCompare,
         {{"referenceKeyFrames", "3000"},
          {"queryKeyFrames", "4000"},
          {"needed", "60.0 GB"},
          {"available", "512 bytes"}},
         "Na porovnání 3000 × 4000 klíčových snímků nestačí paměť: je potřeba 60,0 GB, volných je jen 512 bajtů."},
        {K::MemoryShortBy, {{"doing", "decoding a video"}, {"needed", "2.5 GB"}, {"available", "300 MB"}},
         "Na dekódování videa nestačí paměť: je potřeba 2,5 GB, volných je jen 300 MB."},
        {K::MemoryShortFor, {{"doing", "searching the archive"}}, "Na hledání v archivu nestačí paměť."},
        {K::MemoryShort, {}, "Nestačí paměť."},
    };
    // A reference to the static, so callers read the cases without copying them.
    return cases;
}

// Gathers just the value names into a set, so comparisons ignore order and a name given twice
// counts once.
std::set<std::string> namesOf(const Failure::Values& values) {
    std::set<std::string> names;
    for (const auto& value : values) names.insert(value.first);
    return names;
}

}  // namespace

// Needed so FailureKind can be a QtTest data column type and be fetched by QFETCH in
// wordsWithoutCzechAreNotHalfTranslated.
Q_DECLARE_METATYPE(FailureKind)

class FailureKindsTest : public QObject {
    Q_OBJECT

private slots:
    // Checks that the table leaves no failure kind out, so a kind added later without a case fails
    // here rather than going untested.
    void everyKindHasACase();
    // One row per case, named after its kind so a failing row says which kind broke.
    void eachKindRendersItsValues_data();
    // Takes one case through the whole path: value names, English sentence, reading it back, then
    // both ways of getting the Czech.
    void eachKindRendersItsValues();
    // Rows where the text to be translated has no Czech, each with the Czech expected, or an empty
    // string where only the fallback is expected.
    void wordsWithoutCzechAreNotHalfTranslated_data();
    void wordsWithoutCzechAreNotHalfTranslated();
};

// Marks which kinds the table covers; count then gives 0 or 1 for each kind that exists.
void FailureKindsTest::everyKindHasACase() {
    std::set<FailureKind> covered;
    for (const KindCase& c : kindCases()) covered.insert(c.kind);
    // The failure message is the kind's name, so the report names the kind that has no case.
    for (const FailureKind kind : tessaly::allFailureKinds())
        QVERIFY2(covered.count(kind), tessaly::failureKindName(kind));
}

void FailureKindsTest::eachKindRendersItsValues_data() {
    // The row holds only the case's index; the case itself is looked up again from the static
    // table when the row runs.
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < kindCases().size(); ++i)
        QTest::newRow(tessaly::failureKindName(kindCases()[i].kind)) << int(i);
}

void FailureKindsTest::eachKindRendersItsValues() {
    QFETCH(int, index);
    // The index came from this same vector in the data function, so it is always in range.
    const KindCase& c = kindCases()[std::size_t(index)];
    const Failure failure(c.kind, c.values);
    // The case gives every value the sentence is made of, and no other.
    const std::vector<std::string> needed = tessaly::failureValueNames(c.kind);
    // Set equality: a case that gives a value the kind does not use, or omits one it needs, fails
    // here.
    QCOMPARE(namesOf(c.values), std::set<std::string>(needed.begin(), needed.end()));

    const std::string english = failure.english();
    // A brace left anywhere in the English means a placeholder was not filled; no case value
    // contains a brace, so any brace found comes from the sentence itself.
    QVERIFY2(english.find('{') == std::string::npos && english.find('}') == std::string::npos, english.c_str());
    // Presence only: each value appears somewhere in the sentence. Whether it sits in the right
    // place is proven by the read-back below, where two swapped values would come back under each
    // other's names, which the distinct values in the table make visible.
    for (const auto& [name, value] : c.values)
        QVERIFY2(english.find(value) != std::string::npos, (name + " missing from: " + english).c_str());

    // The sentence reads back as the same failure, so text passed along keeps its Czech.
    const std::optional<Failure> readBack = tessaly::failureOfSentence(english);
    // An empty optional means the English was not recognised as any failure's sentence.
    QVERIFY2(readBack, english.c_str());
    // Kinds are compared by their names so that a mismatch reports readable names.
    QCOMPARE(tessaly::failureKindName(readBack->kind()), tessaly::failureKindName(c.kind));
    QCOMPARE(namesOf(readBack->values()), namesOf(c.values));
    // Each value must read back unchanged under its own name, not merely be present.
    for (const auto& [name, value] : c.values) QCOMPARE(readBack->value(name), value);

    // The Czech made straight from the failure object.
    QCOMPARE(czechFailureText(failure), QString::fromUtf8(c.czech));
    // The window says the sentence read back exactly as the failure thrown.
    const FailureText shown = czechFailure(english, FailureContext::Running);
    // Same expected text as the direct translation, so a sentence passed along as text loses none
    // of its Czech.
    QCOMPARE(shown.text, QString::fromUtf8(c.czech));
    // An empty detail shows the sentence was fully translated and the window did not fall back to
    // quoting the English.
    QVERIFY(shown.detail.isEmpty());
}

// A cause or a piece of work with no Czech: the sentence is not half Czech, half English; the
// window falls back to saying what failed, with the core's words as detail.
void FailureKindsTest::wordsWithoutCzechAreNotHalfTranslated_data() {
    // The row's kind; every value it needs is filled in the test, not here.
    QTest::addColumn<FailureKind>("kind");
    // Text that goes into the kind's "reason" or "doing" value and has no Czech translation.
    QTest::addColumn<QString>("value");
    // Expected direct translation; empty where no Czech sentence is made at all and only the
    // fallback is shown.
    QTest::addColumn<QString>("czech");
    // An empty czech column means the window must fall back to saying that saving failed.
    QTest::newRow("archive cause") << FailureKind::ArchiveNotCreated << "Stale file handle" << QString();
    QTest::newRow("written cause") << FailureKind::CannotWrite << "Stale file handle" << QString();
    QTest::newRow("shard cause") << FailureKind::ShardNotMapped << "No such device" << QString();
    QTest::newRow("catalogue cause") << FailureKind::CatalogueFailed << "shard 3 is gone" << QString();
    // An untranslatable "doing" drops only that clause: the sentence shrinks to the plain "Nestačí
    // paměť." instead of mixing in English.
    QTest::newRow("work without Czech") << FailureKind::MemoryShortFor << "juggling" << "Nestačí paměť.";
    // The sizes still carry over: "1.5 GB" and "2 MB" filled below come out as "1,5 GB" and "2 MB"
    // with the work left unnamed.
    QTest::newRow("sized work without Czech") << FailureKind::MemoryShortBy << "juggling"
                                              << "Nestačí paměť: je potřeba 1,5 GB, volných je jen 2 MB.";
}

void FailureKindsTest::wordsWithoutCzechAreNotHalfTranslated() {
    QFETCH(FailureKind, kind);
    QFETCH(QString, value);
    QFETCH(QString, czech);
    Failure::Values values;
    // Fills every value the kind needs, so only the chosen text can be missing a translation.
    for (const std::string& name : tessaly::failureValueNames(kind)) {
        // Only "reason" and "doing" hold the untranslatable text; all other values stay ones the
        // window can render.
        const bool translated = name == "reason" || name == "doing";
        // Sizes get real quantities so MemoryShortBy can render them; any other value gets the
        // short path "/x".
        const std::string other = name == "needed" ? "1.5 GB" : name == "available" ? "2 MB" : "/x";
        values.emplace_back(name, translated ? value.toStdString() : other);
    }
    // Built from all the kind's value names, so this failure is complete apart from the
    // untranslated text.
    const Failure failure(kind, values);
    // Checks the direct translation first: an empty QString for a cause without Czech, a full
    // sentence for work without Czech.
    QCOMPARE(czechFailureText(failure), czech);
    // The Saving context decides the fallback sentence used when no full Czech exists.
    const FailureText shown = czechFailure(failure.english(), FailureContext::Saving);
    if (czech.isEmpty()) {
        // The fallback names only what failed, here saving a file, without quoting the
        // untranslated English inside the Czech.
        QCOMPARE(shown.text, QStringLiteral("Soubor se nepodařilo uložit."));
        // The English sentence goes unchanged into the detail, so the core's words are still shown
        // to the user.
        QCOMPARE(shown.detail, QString::fromStdString(failure.english()));
    } else {
        // Where Czech exists, the sentence made from the English is the same as the direct
        // translation.
        QCOMPARE(shown.text, czech);
    }
}

// Supplies main, which runs every private slot in order, with each data function feeding its test;
// the moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(FailureKindsTest)
#include "failure_kinds_test.moc"
