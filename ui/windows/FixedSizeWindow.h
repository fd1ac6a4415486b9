#pragma once

class QWidget;

// A window whose size is fixed offers no maximize button, which could do
// nothing. Call before the window is first shown.
void dropMaximizeButton(QWidget *window);
