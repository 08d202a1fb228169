/*
 * Maps key presses to review commands through a single table and derives from that table the text
 * of each command's shortcuts. `reviewCommandFor` normalises the pressed key and compares it with
 * the entries in table order, so the first entry for a key wins. `reviewKeyText` collects every
 * key of one command, so a command with two keys, such as a step back on comma or Left, shows
 * both. `isPlayerCommand` picks out the commands that play, step or jump the videos from the rest.
 */
#include "reviewkeys.h"

#include <QKeyEvent>
#include <QStringList>

const std::vector<ReviewKey>& reviewKeys() {
    // Built on the first call and shared afterwards. The order of entries is also the order in
    // which a command's keys are listed by `reviewKeyText`.
    static const std::vector<ReviewKey> keys = {
        {QKeySequence(Qt::Key_Space), ReviewCommand::PlayPause, QStringLiteral("přehrát / zastavit")},
        {QKeySequence(Qt::Key_Comma), ReviewCommand::StepBack, QStringLiteral("o 1 snímek zpět")},
        {QKeySequence(Qt::Key_Left), ReviewCommand::StepBack, QStringLiteral("o 1 snímek zpět")},
        {QKeySequence(Qt::Key_Period), ReviewCommand::StepForward, QStringLiteral("o 1 snímek vpřed")},
        {QKeySequence(Qt::Key_Right), ReviewCommand::StepForward, QStringLiteral("o 1 snímek vpřed")},
        {QKeySequence(Qt::Key_Down), ReviewCommand::StepBackFast, QStringLiteral("o 10 snímků zpět")},
        {QKeySequence(Qt::Key_Up), ReviewCommand::StepForwardFast, QStringLiteral("o 10 snímků vpřed")},
        {QKeySequence(Qt::Key_PageDown), ReviewCommand::ItemStart, QStringLiteral("na začátek úseku")},
        {QKeySequence(Qt::Key_PageUp), ReviewCommand::ItemEnd, QStringLiteral("na konec úseku")},
        {QKeySequence(Qt::Key_Home), ReviewCommand::VideoStart, QStringLiteral("na první snímek videa")},
        {QKeySequence(Qt::Key_End), ReviewCommand::VideoEnd, QStringLiteral("na poslední snímek videa")},
        {QKeySequence(Qt::Key_P), ReviewCommand::PreviousMatch, QStringLiteral("předchozí shoda")},
        {QKeySequence(Qt::Key_N), ReviewCommand::NextMatch, QStringLiteral("další shoda")},
        {QKeySequence(Qt::Key_Plus), ReviewCommand::ZoomIn, QStringLiteral("přiblížit časovou osu")},
        {QKeySequence(Qt::Key_Minus), ReviewCommand::ZoomOut, QStringLiteral("oddálit časovou osu")},
        {QKeySequence(Qt::Key_0), ReviewCommand::ZoomFit, QStringLiteral("celá časová osa")},
        {QKeySequence(Qt::SHIFT | Qt::Key_Left), ReviewCommand::ScrollBack,
         QStringLiteral("posunout přiblíženou časovou osu doleva")},
        {QKeySequence(Qt::SHIFT | Qt::Key_Right), ReviewCommand::ScrollForward,
         QStringLiteral("posunout přiblíženou časovou osu doprava")},
        {QKeySequence(Qt::Key_1), ReviewCommand::CompareSideBySide, QStringLiteral("snímky vedle sebe")},
        {QKeySequence(Qt::Key_2), ReviewCommand::CompareWipe, QStringLiteral("snímky přes sebe s posuvnou hranou")},
        {QKeySequence(Qt::Key_3), ReviewCommand::CompareDifference, QStringLiteral("rozdíl snímků")},
        {QKeySequence(Qt::CTRL | Qt::Key_G), ReviewCommand::GoToPosition, QStringLiteral("přejít na snímek nebo čas")},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), ReviewCommand::CopyTimecode,
         QStringLiteral("kopírovat časový kód")},
        {QKeySequence(Qt::CTRL | Qt::Key_R), ReviewCommand::SwapVideos, QStringLiteral("prohodit videa")},
        {QKeySequence(Qt::Key_F1), ReviewCommand::ShowShortcuts, QStringLiteral("seznam klávesových zkratek")},
        {QKeySequence(Qt::Key_Escape), ReviewCommand::CancelComparison, QStringLiteral("zrušit probíhající porovnání")},
    };
    return keys;
}

namespace {

// A key as a one-key sequence without the keypad flag, which only says where the key sits.
QKeySequence sequenceOf(const QKeyEvent& event) {
    // Dropping the keypad flag lets the keypad's digits, plus and minus match the same entries as
    // the main keys.
    Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    int key = event.key();
    // "+" takes Shift on many layouts; the key itself is what counts.
    if (key == Qt::Key_Plus) modifiers &= ~Qt::ShiftModifier;
    return QKeySequence(static_cast<int>(modifiers) | key);
}

}  // namespace

// Modifiers must match exactly: Ctrl+Space matches no entry and gives None.
ReviewCommand reviewCommandFor(const QKeyEvent& event) {
    const QKeySequence pressed = sequenceOf(event);
    for (const ReviewKey& entry : reviewKeys())
        if (entry.key == pressed) return entry.command;
    return ReviewCommand::None;
}

// True for the nine commands that play, step or jump within the current item or video; matches,
// zoom, scrolling, compare modes and the remaining commands give false.
bool isPlayerCommand(ReviewCommand command) {
    switch (command) {
    case ReviewCommand::PlayPause:
    case ReviewCommand::StepBack:
    case ReviewCommand::StepForward:
    case ReviewCommand::StepBackFast:
    case ReviewCommand::StepForwardFast:
    case ReviewCommand::ItemStart:
    case ReviewCommand::ItemEnd:
    case ReviewCommand::VideoStart:
    case ReviewCommand::VideoEnd: return true;
    default: return false;
    }
}

// For StepBack this gives the comma and the Left key in the platform's native text joined by " /
// "; a command without any key, such as None, gives an empty string.
QString reviewKeyText(ReviewCommand command) {
    QStringList texts;
    for (const ReviewKey& entry : reviewKeys())
        if (entry.command == command) texts << entry.key.toString(QKeySequence::NativeText);
    // Not ", ": the comma is a key itself.
    return texts.join(QStringLiteral(" / "));
}
