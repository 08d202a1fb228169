#pragma once

#include "session/ReviewCommand.h"

#include <QKeySequence>
#include <QString>

#include <vector>

class QKeyEvent;

// One table says which key asks which ReviewCommand, so the players, the window's shortcuts and
// the list of keys shown to the user never disagree.
struct ReviewKey {
    QKeySequence key;
    ReviewCommand command;
    // Czech, as the list of keys shows it.
    QString description;
};

// Every key of the review window, in the order the list of keys shows them. A command may
// have several keys (the first is its main one).
const std::vector<ReviewKey>& reviewKeys();

// The command of a pressed key, None for a key that means nothing here. Keypad keys count as
// their main-keyboard twins.
ReviewCommand reviewCommandFor(const QKeyEvent& event);

// Whether a player's own row of buttons does this (a step, a jump, play/stop): the commands a
// player with the keys acts on itself; every other key goes on to the window.
bool isPlayerCommand(ReviewCommand command);

// The keys of a command as the user reads them (", / Left"), joined by " / ".
QString reviewKeyText(ReviewCommand command);
