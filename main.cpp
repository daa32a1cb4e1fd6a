#include "application_setup.h"
#include "qt_file_dialogs.h"
#include "qt_services.h"
#include "study_store.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTranslator>

#include <memory>

Q_IMPORT_QML_PLUGIN(Morvane_UiPlugin)

int main(int argc, char* argv[])
{
    // A widget application: Qt's own file dialog is a widget when the desktop
    // offers none.
    QApplication application(argc, argv);
    QTranslator translations;
    morvane::prepareApplication(application, translations);

    // The store outlives the window's engine: while the application quits,
    // the QML bound to it never sees it gone.
    std::unique_ptr<morvane::StudyStore> store;
    QQmlApplicationEngine engine;
    auto dialogs = std::make_unique<morvane::QtFileDialogs>();
    auto* dialogsHandle = dialogs.get();
    morvane::StudyServices services{std::move(dialogs),
                                    morvane::makeQtTrash(),
                                    morvane::makeQtClipboard(),
                                    morvane::makeQtFolderOpener(),
                                    morvane::makeQtLocations(),
                                    morvane::makeQtMediaFactory()};
    store = std::make_unique<morvane::StudyStore>(std::move(services));

    engine.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(store.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/Morvane/Ui/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    dialogsHandle->setWindow(qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()));
    return QApplication::exec();
}
