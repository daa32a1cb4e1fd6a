/*
 * Sets process-wide Qt settings in a single call, so it must run before the engine loads any QML.
 */
#include "application_setup.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickStyle>
#include <QTranslator>

namespace morvane {

void prepareApplication(QGuiApplication& application, QTranslator& translations)
{
    QGuiApplication::setApplicationName(QStringLiteral("Mirelande"));
    QGuiApplication::setOrganizationName(QStringLiteral("Morvane"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Looks in Qt's translations folder for a file built from "qt", "_" and a French locale name;
    // if none loads, no translator is installed and Qt's built-in texts stay as they are.
    if (translations.load(QLocale(QLocale::French), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&translations);
}

} // namespace morvane
