/*
 * Runs the Qt Quick test files under the Basic style, chosen before any QML engine exists; each
 * engine gets a `fixture` context property backed by a new UiFixture, which is destroyed when the
 * test case is cleaned up.
 */
#include "ui_fixture.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Morvane_UiPlugin)

// Each QML test file sees `fixture`: a real store on fake platform services.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Replaces any earlier fixture, so each engine gets fresh state.
        fixture_ = std::make_unique<morvane::uitest::UiFixture>();
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture_.get());
    }

    void cleanupTestCase() { fixture_.reset(); }

private:
    std::unique_ptr<morvane::uitest::UiFixture> fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(mirelande_ui, Setup)

#include "main.moc"
