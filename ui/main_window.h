#pragma once

class QApplication;

/// Opens the window with the user's stored setup and runs until it is closed.
int runWindow(QApplication &app);
