#pragma once

class QGuiApplication;
class QTranslator;

namespace morvane {

// What the application sets before its window exists: its names, the Basic
// controls style the window restyles, and French for the locale and for Qt's
// own texts (dialog buttons), whatever the session language. `translations`
// must live as long as the application.
void prepareApplication(QGuiApplication& application, QTranslator& translations);

} // namespace morvane
