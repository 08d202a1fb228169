#pragma once

class QSlider;

// Makes a slider behave as people expect of a setting: a left click on the groove puts the
// handle there (instead of moving it a page toward the click) and can go on as a drag, and
// the slider takes focus from a click or Tab, so arrow keys, Page Up/Down, Home and End move it.
void makeSliderJumpToClicks(QSlider* slider);
