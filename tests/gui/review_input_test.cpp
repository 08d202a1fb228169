// What a person types or clicks outside the pictures: the review keys and their list, the
// sensitivity slider, positions typed as frames or times, recent files, the remembered method
// and Qt's own texts in Czech.
#include "choicememory.h"
#include "cvvideoplayer.h"
#include "framepositions.h"
#include "paramscontroller.h"
#include "recentfiles.h"
#include "savenames.h"
#include "reviewkeys.h"
#include "shortcutsdialog.h"
#include "translations.h"
#include "videoselector.h"

#include "TestSupport.h"
#include "TestVideos.h"

#include <QComboBox>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>

// Each private slot runs as one Qt Test case in declaration order. A slot ending in _data supplies
// rows for the slot of the same name without that suffix, which then runs once per row. Every case
// shares settingsDir, so settings written by one case can still be read by a later one unless that
// case clears them first.
class ReviewInputTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every other slot, so all QSettings objects created later read and write
    // only inside settingsDir.
    void initTestCase();

    void keysMeanTheirCommands_data();
    void keysMeanTheirCommands();
    void noKeyMeansTwoThings();
    void shortcutListShowsEveryCommandWithAllItsKeys();
    void focusedPlayerPassesItsKeysOn();

    void sliderJumpsToAClickAndTakesKeys();

    void positionsAreReadAsFramesOrTimes_data();
    void positionsAreReadAsFramesOrTimes();
    void copiedTimecodeLeadsBackToItsFrame_data();
    void copiedTimecodeLeadsBackToItsFrame();

    void recentFilesAreNewestFirstPerSelector();
    void methodChoiceIsRememberedByName();
    void droppedFileOpensInThatSelector_data();
    void droppedFileOpensInThatSelector();
    void recentMenuOffersTheSelectorsOwnFiles();
    void qtTextsAreCzech();
    void savedNamesGetTheChosenExtension_data();
    void savedNamesGetTheChosenExtension();
    void saveDialogsProposeNamesOfTheVideos();
    void oldSettingsAreAdoptedAndTheMethodIsStoredByItsKey();

private:
    // Holds the INI files for the whole run. QTemporaryDir removes the directory when the test
    // object is destroyed.
    QTemporaryDir settingsDir;
};

void ReviewInputTest::initTestCase() {
    // Settings of this run only: nothing from the user's own, nothing left for the next run.
    QVERIFY(settingsDir.isValid());
    // A plain QSettings() is keyed by the organization and application names, so this name picks
    // the file inside settingsDir that every case shares.
    QCoreApplication::setOrganizationName(QStringLiteral("tessaly-test"));
    // setPath below only redirects the INI format. The default format must be INI too, or
    // QSettings() would still use the platform's native store.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void ReviewInputTest::keysMeanTheirCommands_data() {
    // Key and modifiers are stored as plain ints and rebuilt into a QKeyEvent in the test slot.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<ReviewCommand>("command");
    QTest::newRow(",") << int(Qt::Key_Comma) << 0 << ReviewCommand::StepBack;
    QTest::newRow(".") << int(Qt::Key_Period) << 0 << ReviewCommand::StepForward;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << ReviewCommand::VideoStart;
    QTest::newRow("End") << int(Qt::Key_End) << 0 << ReviewCommand::VideoEnd;
    QTest::newRow("Space") << int(Qt::Key_Space) << 0 << ReviewCommand::PlayPause;
    // Both spellings of "+" must give ZoomIn: once with Shift held, and once with the keypad flag.
    // The mapping therefore cannot demand an exact modifier match for this key.
    QTest::newRow("+ typed with Shift") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << ReviewCommand::ZoomIn;
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << ReviewCommand::ZoomIn;
    QTest::newRow("keypad -") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << ReviewCommand::ZoomOut;
    QTest::newRow("Ctrl+G") << int(Qt::Key_G) << int(Qt::ControlModifier) << ReviewCommand::GoToPosition;
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << ReviewCommand::ShowShortcuts;
    // The last three rows pin what maps to None: G needs Ctrl, an added Ctrl spoils the "." of
    // StepForward, and "<" has no command even with the Shift it is typed with.
    QTest::newRow("G alone is nothing") << int(Qt::Key_G) << 0 << ReviewCommand::None;
    QTest::newRow("Ctrl+. is nothing") << int(Qt::Key_Period) << int(Qt::ControlModifier) << ReviewCommand::None;
    QTest::newRow("< is nothing") << int(Qt::Key_Less) << int(Qt::ShiftModifier) << ReviewCommand::None;
}

void ReviewInputTest::keysMeanTheirCommands() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(ReviewCommand, command);
    // The event carries no text, so reviewCommandFor can only use the key code and the modifier
    // flags.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(reviewCommandFor(event), command);
}

// Keys are compared by their printed QKeySequence text, so two entries that print alike count as
// duplicates. For the second such entry emplace reports added as false, and the failure message
// names the key. Every entry also needs a non-empty description.
void ReviewInputTest::noKeyMeansTwoThings() {
    std::map<QString, ReviewCommand> seen;
    for (const ReviewKey& entry : reviewKeys()) {
        const QString key = entry.key.toString();
        const auto [where, added] = seen.emplace(key, entry.command);
        QVERIFY2(added, qPrintable(key + " is listed twice"));
        QVERIFY(!entry.description.isEmpty());
    }
}

// The dialog has one row per distinct command, not one per key. StepBack is reached by "," and
// Left, and its row shows both in column 0, joined by " / ". Rows are looked up by the Czech
// description in column 1; a missing description yields an empty string from the map and fails the
// comparison.
void ReviewInputTest::shortcutListShowsEveryCommandWithAllItsKeys() {
    ShortcutsDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Klávesové zkratky"));
    const QTableWidget* table = dialog.table();
    std::set<ReviewCommand> commands;
    for (const ReviewKey& entry : reviewKeys()) commands.insert(entry.command);
    // The distinct commands are gathered from reviewKeys() itself, so a key for a new command also
    // needs its own row in the dialog.
    QCOMPARE(table->rowCount(), static_cast<int>(commands.size()));
    std::map<QString, QString> rows;
    for (int row = 0; row < table->rowCount(); ++row) rows[table->item(row, 1)->text()] = table->item(row, 0)->text();
    QCOMPARE(rows[QString::fromUtf8("o 1 snímek zpět")], QString(", / Left"));
    QCOMPARE(rows[QString::fromUtf8("na poslední snímek videa")], QString("End"));
    QCOMPARE(rows[QString::fromUtf8("přejít na snímek nebo čas")], QString("Ctrl+G"));
}

// A focused player turns keys into commandRequested signals in the order they were pressed. X has
// no command, so six keys give five signals.
void ReviewInputTest::focusedPlayerPassesItsKeysOn() {
    CvVideoPlayer player;
    player.resize(200, 150);
    player.show();
    // Waits until the window is on screen, so the click below lands on a shown widget that can
    // take focus.
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    std::vector<ReviewCommand> asked;
    connect(&player, &CvVideoPlayer::commandRequested, this, [&](ReviewCommand c) { asked.push_back(c); });
    // A click gives the player the keys, as in a media player.
    QTest::mouseClick(&player, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    QVERIFY(player.hasFocus());
    for (Qt::Key key : {Qt::Key_Period, Qt::Key_Comma, Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_X})
        QTest::keyClick(&player, key);
    const std::vector<ReviewCommand> expected = {ReviewCommand::StepForward, ReviewCommand::StepBack,
                                                 ReviewCommand::VideoStart, ReviewCommand::VideoEnd,
                                                 ReviewCommand::PlayPause};
    QVERIFY(asked == expected);
}

// The slider must jump straight to a clicked point and then follow keys. The controller reports
// its value divided by 100 as the sensitivity.
void ReviewInputTest::sliderJumpsToAClickAndTakesKeys() {
    ParamsController params;
    params.resize(700, 60);
    params.show();
    QVERIFY(QTest::qWaitForWindowExposed(&params));
    auto* slider = params.findChild<QSlider*>("horizontalSlider");
    QVERIFY(slider);
    // Where the handle's middle stands at a share of the range: the handle never leaves the groove.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = 0;
    option.maximum = 100;
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, &option, slider);
    // The handle's middle can only travel from groove.left() + handle/2 to groove.right() -
    // handle/2. For example, with a 500-pixel groove at 0 and a 20-pixel handle, a share of 0.75
    // gives x = 10 + 0.75 × 480 = 370.
    auto pointAt = [&](double share) {
        return QPoint(groove.left() + handle / 2 + static_cast<int>(share * (groove.width() - handle)), slider->height() / 2);
    };
    // A click three quarters along puts the value there at once, not one page step toward it.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, pointAt(0.75));
    // One step of slack absorbs pixel rounding between the clicked point and the value.
    QVERIFY2(std::abs(slider->value() - 75) <= 1, qPrintable(QString::number(slider->value())));
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, pointAt(0.1));
    QVERIFY2(std::abs(slider->value() - 10) <= 1, qPrintable(QString::number(slider->value())));
    // Polls until the controller holds the new value, which may arrive after the click returns. A
    // value of 10 must read as 0.1.
    QTRY_COMPARE(params.sensitivity(), slider->value() / 100.0);
    // The click gave it focus: keys move it.
    QVERIFY(slider->hasFocus());
    // End goes to the maximum of 100, Left takes one single step down to 99, and Home goes to 0.
    QTest::keyClick(slider, Qt::Key_End);
    QCOMPARE(slider->value(), 100);
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 99);
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(slider->value(), 0);
}

// Each row gives the typed text, the frame rate, the video's frame count, the expected zero-based
// frame (-1 when refused) and the expected Czech reason. Frames are typed from 1, so "726" is
// index 725. Times map to index time × fps, so 29.04 s at 25 fps is 726.0, and 29.079 s is
// 726.975, which also gives 726: a time is cut to the frame it falls in, not rounded.
void ReviewInputTest::positionsAreReadAsFramesOrTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("error");
    QTest::newRow("frame counted from 1") << "726" << 25.0 << 2421 << 725 << "";
    QTest::newRow("the last frame") << " 2421 " << 25.0 << 2421 << 2420 << "";
    QTest::newRow("timecode") << "00:00:29.040" << 25.0 << 2421 << 726 << "";
    QTest::newRow("minutes and a comma") << "0:29,04" << 25.0 << 2421 << 726 << "";
    QTest::newRow("seconds") << "29.04 s" << 25.0 << 2421 << 726 << "";
    QTest::newRow("within a frame") << "00:00:29.079" << 25.0 << 2421 << 726 << "";
    // With a frame count of 0 no end is checked, so an hour at 25 fps, 3600 × 25 = 90000, is
    // accepted.
    QTest::newRow("an hour in") << "1:00:00" << 25.0 << 0 << 90000 << "";
    QTest::newRow("frame 0") << "0" << 25.0 << 2421 << -1 << QString::fromUtf8("Snímky se počítají od 1.");
    QTest::newRow("beyond the end") << "2422" << 25.0 << 2421 << -1 << QString::fromUtf8("Video má jen 2421 snímků.");
    // 97 s at 25 fps is index 2425, past the last index 2420, so the time is refused with the same
    // message as a frame number.
    QTest::newRow("time beyond the end") << "00:01:37" << 25.0 << 2421 << -1
                                         << QString::fromUtf8("Video má jen 2421 snímků.");
    QTest::newRow("seconds past 59") << "1:75" << 25.0 << 2421 << -1
                                     << QString::fromUtf8("„1:75“ není číslo snímku ani čas (např. 726 nebo 00:00:29.040).");
    QTest::newRow("words") << "konec" << 25.0 << 2421 << -1
                           << QString::fromUtf8("„konec“ není číslo snímku ani čas (např. 726 nebo 00:00:29.040).");
    // Without a frame rate only frame numbers can be read.
    QTest::newRow("time without a rate") << "0:10" << 0.0 << 2421 << -1
                                         << QString::fromUtf8("Video neudává snímkovou frekvenci, zadejte číslo snímku.");
}

void ReviewInputTest::positionsAreReadAsFramesOrTimes() {
    QFETCH(QString, text);
    QFETCH(double, fps);
    QFETCH(int, frames);
    QFETCH(int, frame);
    QFETCH(QString, error);
    QString reason;
    // On success the reason must stay as it was: the expected "" compares equal to the untouched
    // empty QString.
    QCOMPARE(parsePosition(text, fps, frames, &reason), frame);
    QCOMPARE(reason, error);
}

// The rates include the NTSC fractions, where a frame's time is not a whole number of
// milliseconds. A timecode printed by timecodeOf must still parse back to exactly its frame.
void ReviewInputTest::copiedTimecodeLeadsBackToItsFrame_data() {
    QTest::addColumn<double>("fps");
    QTest::newRow("25") << 25.0;
    QTest::newRow("NTSC 29.97") << 30000.0 / 1001.0;
    QTest::newRow("film 23.976") << 24000.0 / 1001.0;
    QTest::newRow("59.94") << 60000.0 / 1001.0;
    QTest::newRow("120") << 120.0;
}

void ReviewInputTest::copiedTimecodeLeadsBackToItsFrame() {
    QFETCH(double, fps);
    // Runs of 40 consecutive frames from each start cover both the first frames and large indices.
    // A frame count of 0 removes the end check, and a failure prints the timecode.
    for (int frame : {0, 1, 2, 999, 1000, 1001, 17982, 215784}) {
        for (int f = frame; f < frame + 40; ++f)
            QVERIFY2(parsePosition(timecodeOf(f, fps), fps, 0) == f, qPrintable(timecodeOf(f, fps)));
    }
}

// Each RecentFiles name keeps its own list. Twelve files added to "reference" leave the ten
// newest, 11 down to 2, and that count is later compared with RecentFiles::MOST.
void ReviewInputTest::recentFilesAreNewestFirstPerSelector() {
    QTemporaryDir dir;
    // Creates or truncates an empty file and returns its path. The files must exist, since missing
    // ones are not listed. Calling it again rebuilds a path and restores a removed file.
    auto file = [&](int i) {
        const QString path = dir.filePath(QStringLiteral("video%1.mp4").arg(i));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    };
    RecentFiles reference(QStringLiteral("reference")), query(QStringLiteral("query"));
    // Both lists are cleared first because the settings persist for the whole run.
    reference.clear();
    query.clear();
    for (int i = 0; i < 12; ++i) reference.add(file(i));
    query.add(file(0));
    QStringList expected;
    for (int i = 11; i >= 2; --i) expected << file(i);
    QCOMPARE(reference.files(), expected);
    QCOMPARE(query.files(), QStringList{file(0)});
    // Opened again: first, once.
    reference.add(file(5));
    QCOMPARE(reference.files().first(), file(5));
    QCOMPARE(reference.files().count(file(5)), 1);
    QCOMPARE(reference.files().size(), RecentFiles::MOST);
    // A file that has gone is not offered; it comes back when it is there again.
    QFile::remove(file(11));
    // A new RecentFiles reads the stored list afresh. File 11 is left out while it is missing, yet
    // it must still be stored, because it reappears once recreated.
    QVERIFY(!RecentFiles(QStringLiteral("reference")).files().contains(dir.filePath("video11.mp4")));
    file(11);
    QVERIFY(RecentFiles(QStringLiteral("reference")).files().contains(dir.filePath("video11.mp4")));
}

// rememberChoice restores a combo's choice from QSettings by its text, not its index, and it
// stores later changes. That is why setting index 1 on the first combo decides what the next combo
// shows.
void ReviewInputTest::methodChoiceIsRememberedByName() {
    // The key is removed so the first combo starts with nothing remembered.
    QSettings().remove(QStringLiteral("comparison/method"));
    auto combo = [](const QStringList& items) {
        auto* c = new QComboBox;
        c->addItems(items);
        return c;
    };
    const QString classic = QString::fromUtf8("Klasická"), robust = QString::fromUtf8("Robustní");
    // The first run starts with the combo's own first choice.
    std::unique_ptr<QComboBox> first(combo({classic, robust}));
    rememberChoice(first.get(), QStringLiteral("comparison/method"));
    QCOMPARE(first->currentText(), classic);
    first->setCurrentIndex(1);
    // The next run, even with the methods listed in another order.
    std::unique_ptr<QComboBox> next(combo({robust, QStringLiteral("Jiná"), classic}));
    // Index 2 is picked before rememberChoice to show that the remembered "Robustní", now at index
    // 0, overrides it.
    next->setCurrentIndex(2);
    rememberChoice(next.get(), QStringLiteral("comparison/method"));
    QCOMPARE(next->currentText(), robust);
    // A method that is no longer offered leaves the combo's own choice.
    QSettings().setValue(QStringLiteral("comparison/method"), QStringLiteral("Zrušená"));
    std::unique_ptr<QComboBox> later(combo({classic, robust}));
    rememberChoice(later.get(), QStringLiteral("comparison/method"));
    QCOMPARE(later->currentText(), classic);
}

namespace {

// Writes a 30-frame 64×48 test video into the given directory and returns its path as a QString
// for Qt calls.
QString writeVideo(const tessaly::test::TempDir& dir, const char* name) {
    tessaly::test::TestVideo video;
    video.frames = 30;
    video.width = 64;
    video.height = 48;
    const std::string path = dir.file(name);
    tessaly::test::writeTestVideo(path, video);
    return QString::fromStdString(path);
}

// Drags `data` over the selector and drops it; whether the selector took the drag.
bool dropOn(QWidget* target, QMimeData* data) {
    // Both events go to the widget's middle and are sent synchronously. When the enter event is
    // refused no drop follows, as with a real drag. The events only point to data, so the caller
    // keeps ownership of it.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace

// Only a local file URL opens. A web URL and a path sent as plain text must both be refused, even
// though the text names an existing video.
void ReviewInputTest::droppedFileOpensInThatSelector_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("opens");
    QTest::newRow("a local file") << "file" << true;
    QTest::newRow("a web address") << "web" << false;
    QTest::newRow("text") << "text" << false;
}

void ReviewInputTest::droppedFileOpensInThatSelector() {
    QFETCH(QString, what);
    QFETCH(bool, opens);
    tessaly::test::TempDir dir;
    const QString path = writeVideo(dir, "dropped.avi");
    VideoSelector left, right;
    left.setObjectName("selectorRef");
    right.setObjectName("selectorQry");
    auto* data = new QMimeData;
    if (what == "file") data->setUrls({QUrl::fromLocalFile(path)});
    if (what == "web") data->setUrls({QUrl("https://example.org/video.mp4")});
    if (what == "text") data->setText(path);
    // Ownership passes to owner before any QCOMPARE can return early, so data is freed on every
    // path out.
    std::unique_ptr<QMimeData> owner(data);
    QCOMPARE(dropOn(&left, data), opens);
    // Only the selector that was dropped on gains an item; the other stays empty.
    QCOMPARE(left.itemCount(), opens ? 1 : 0);
    QCOMPARE(right.itemCount(), 0);
    // Opening may finish after the drop returns, so the item's data is polled.
    if (opens) QTRY_VERIFY(left.currentItemData() != nullptr);
}

// Each selector keeps its recent files under its object name. The names are set before any import,
// and the two stores are cleared by those same names.
void ReviewInputTest::recentMenuOffersTheSelectorsOwnFiles() {
    tessaly::test::TempDir dir;
    const QString first = writeVideo(dir, "first.avi"), second = writeVideo(dir, "second.avi");
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* left = new VideoSelector;
    auto* right = new VideoSelector;
    left->setObjectName("selectorRef");
    right->setObjectName("selectorQry");
    layout->addWidget(left);
    layout->addWidget(right);
    RecentFiles("selectorRef").clear();
    RecentFiles("selectorQry").clear();
    left->importFile(first);
    left->importFile(second);
    right->importFile(second);
    // Imports may finish later, so both selectors are polled until each has a current item.
    QTRY_VERIFY(left->currentItemData() != nullptr && right->currentItemData() != nullptr);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A right click on the open button shows the selector's own list, newest first.
    auto menuTexts = [](VideoSelector* selector) {
        auto* button = selector->findChild<QPushButton*>("btnImportPc");
        auto* menu = button->findChild<QMenu*>("menuRecent");
        emit button->customContextMenuRequested(button->rect().center());
        if (!QTest::qWaitFor([menu] { return menu->isVisible(); })) return QStringList{"(the menu did not show)"};
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text();
        menu->hide();
        return texts;
    };
    QCOMPARE(menuTexts(left), (QStringList{QDir::toNativeSeparators(second), QDir::toNativeSeparators(first)}));
    QCOMPARE(menuTexts(right), QStringList{QDir::toNativeSeparators(second)});

    // Choosing an entry opens it in that selector.
    RecentFiles("selectorQry").add(first);
    auto* menu = right->findChild<QMenu*>("menuRecent");
    emit menu->aboutToShow();
    QAction* newest = nullptr;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && !newest) newest = action;
    // Triggering the entry imports the file, which gives the right selector a second item and
    // makes it current.
    newest->trigger();
    QCOMPARE(right->itemCount(), 2);
    QTRY_VERIFY(right->currentItemData() != nullptr);
    QCOMPARE(QFileInfo(right->currentItemData()->getPath()).fileName(), QString("first.avi"));
}

// Before the translations are installed the button reads "Cancel". Afterwards, newly created Qt
// widgets and QFileDialog texts come out in Czech. The failure message names the package that
// provides Qt's translation files.
void ReviewInputTest::qtTextsAreCzech() {
    QDialogButtonBox before(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QCOMPARE(before.button(QDialogButtonBox::Cancel)->text(), QString("Cancel"));
    QVERIFY2(installCzechTranslations(*QCoreApplication::instance()), "qttranslations5-l10n is not installed");
    QDialogButtonBox after(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QCOMPARE(after.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Zrušit"));
    QCOMPARE(after.button(QDialogButtonBox::Save)->text(), QString::fromUtf8("Uložit"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("Hledat v:"));
}

// Each row gives the name typed in the save dialog, the filter chosen and the name saved. A
// missing extension, or a lone trailing dot, takes the chosen filter's extension. An extension
// offered by any filter is kept as typed, whatever its case (".CSV" against *.csv). A suffix no
// filter offers, such as ".v2", or a dot in the folder counts as part of the name. A name that is
// only ".json" still gets one. With no filter chosen the first filter is used, and an empty name
// from a cancelled dialog stays empty.
void ReviewInputTest::savedNamesGetTheChosenExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("saved");
    const QString json = "JSON (*.json)", csv = "CSV (*.csv)";
    QTest::newRow("no extension, JSON") << "/d/vysledek" << json << "/d/vysledek.json";
    QTest::newRow("no extension, CSV") << "/d/vysledek" << csv << "/d/vysledek.csv";
    QTest::newRow("a trailing dot") << "/d/vysledek." << csv << "/d/vysledek.csv";
    QTest::newRow("the chosen extension") << "/d/a.json" << json << "/d/a.json";
    QTest::newRow("the other offered one, as typed") << "/d/a.CSV" << json << "/d/a.CSV";
    QTest::newRow("a dot in the name") << "/d/zaloha.v2" << json << "/d/zaloha.v2.json";
    QTest::newRow("a dot in the folder") << "/d.json/a" << json << "/d.json/a.json";
    QTest::newRow("only an extension") << "/d/.json" << json << "/d/.json.json";
    QTest::newRow("no filter chosen") << "/d/a" << "" << "/d/a.json";
    QTest::newRow("cancelled") << "" << json << "";
}

void ReviewInputTest::savedNamesGetTheChosenExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, saved);
    // When a filter lists several extensions, its first one, .yml, is added. This is checked for
    // only one typed name.
    QCOMPARE(withChosenExtension(typed, chosen, "JSON (*.json);;CSV (*.csv)"), saved);
    // Documents offer two extensions in one filter: the first is added.
    if (typed == "/d/vysledek")
        QCOMPARE(withChosenExtension(typed, "Datové dokumenty (*.yml *.xml)", "Datové dokumenty (*.yml *.xml)"),
                 QString("/d/vysledek.yml"));
}

// A results name joins both videos' base names with "_" and adds the first extension of the
// filters; only the last suffix is removed, so "a.b.mp4" gives "a.b". With no reference video the
// fixed "vysledek" is used, even when a query is given. An analysis name takes one video's base
// name, or "analyza", and adds .yml.
void ReviewInputTest::saveDialogsProposeNamesOfTheVideos() {
    const QString results = QStringLiteral("JSON (*.json);;CSV (*.csv)");
    const QString documents = QString::fromUtf8("Datové dokumenty (*.yml *.xml)");
    QCOMPARE(proposedResultName("/v/film.mp4", "/w/strih 2.avi", results), QString("film_strih 2.json"));
    QCOMPARE(proposedResultName("/v/a.b.mp4", "/v/c.yml", results), QString("a.b_c.json"));
    QCOMPARE(proposedResultName("", "/v/c.mp4", results), QString("vysledek.json"));
    QCOMPARE(proposedAnalysisName("/v/film.mp4", documents), QString("film.yml"));
    QCOMPARE(proposedAnalysisName("", documents), QString("analyza.yml"));
}

// Settings kept under Qt's "Unknown Organization" by earlier versions move to the proper place
// once, the method stored by its Czech name included, which is then stored by its key.
void ReviewInputTest::oldSettingsAreAdoptedAndTheMethodIsStoredByItsKey() {
    // Saved so the run's own organization can be restored at the end.
    const QString organization = QCoreApplication::organizationName();
    const QString methodKey = QStringLiteral("comparison/method");
    QCoreApplication::setOrganizationName(QStringLiteral("tessaly-test-old"));
    QSettings().setValue(methodKey, QString::fromUtf8("Robustní"));
    QSettings().setValue(QStringLiteral("export/lastFolder"), QStringLiteral("/somewhere"));
    // Flushes the old store to disk before the organization changes, so the adoption can read it.
    QSettings().sync();
    QCoreApplication::setOrganizationName(QStringLiteral("tessaly-test-new"));
    // The new store starts empty, which lets the first adoption copy everything.
    QSettings().clear();
    // The first call reports that it copied. The second call, with the new store already filled,
    // reports false.
    QVERIFY(adoptSettingsOf(QStringLiteral("tessaly-test-old")));
    QCOMPARE(QSettings().value(QStringLiteral("export/lastFolder")).toString(), QStringLiteral("/somewhere"));
    // Once only: what the new place holds is never overwritten.
    QSettings().setValue(QStringLiteral("export/lastFolder"), QStringLiteral("/elsewhere"));
    QVERIFY(!adoptSettingsOf(QStringLiteral("tessaly-test-old")));
    QCOMPARE(QSettings().value(QStringLiteral("export/lastFolder")).toString(), QStringLiteral("/elsewhere"));

    {
        ParamsController params;
        auto* methods = params.findChild<QComboBox*>(QStringLiteral("comboMethod"));
        QVERIFY(methods);
        // The stored Czech name "Robustní" is still understood: it selects the Robust method and
        // is rewritten as the key "robust". A later change is stored by its key as well.
        rememberChoice(methods, methodKey);
        QCOMPARE(params.method(), tessaly::ComparisonMethod::Robust);
        QCOMPARE(QSettings().value(methodKey).toString(), QString("robust"));
        params.setMethod(tessaly::ComparisonMethod::Classic);
        QCOMPARE(QSettings().value(methodKey).toString(), QString("classic"));
    }
    // The old store is left as it was.
    QCoreApplication::setOrganizationName(QStringLiteral("tessaly-test-old"));
    QCOMPARE(QSettings().value(methodKey).toString(), QString::fromUtf8("Robustní"));
    // Restores the run's organization, so settings again come from the directory set up at the
    // start.
    QCoreApplication::setOrganizationName(organization);
}

// Creates the application object that widgets need and runs every private slot of ReviewInputTest.
QTEST_MAIN(ReviewInputTest)
#include "review_input_test.moc"
