#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// Fills host edge to edge with a resizing scroll area without frame or scroll bars (settings
// pages scroll by wheel and touchpad) whose viewport lets the host's background show. The
// caller gives it its widget. host must not have a layout yet.
QScrollArea* addSettingsScrollArea(QWidget* host, const QString& objectName = {});

// Takes the scroll area out of the Tab chain (it draws no focus of its own) and scrolls the
// control that gets the keyboard's focus, from wherever it came, into view.
void passFocusThrough(QScrollArea* scroll);
