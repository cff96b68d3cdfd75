#pragma once

class QToolButton;

// Puts a tool button in the Tab chain and lets Return and Enter press it as
// Space does: tool bars leave their buttons to the mouse.
void makeKeyboardButton(QToolButton *button);
