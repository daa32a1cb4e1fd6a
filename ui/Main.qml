import QtQuick
import QtQuick.Controls.Basic
import Morvane.Ui

// The application's only window.
ApplicationWindow {
    id: window

    required property StudyStore store

    title: "Mirelande"
    width: 1240
    height: 820
    minimumWidth: 1000
    minimumHeight: 680
    visible: true
    color: AtelierPalette.background
    palette.windowText: AtelierPalette.text
    palette.text: AtelierPalette.text
    // Hover help on the dark window.
    palette.toolTipBase: AtelierPalette.surface
    palette.toolTipText: AtelierPalette.text

    onClosing: {
        store.cancel()
        store.stopPlayback()
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            objectName: "fileMenu"
            title: "Fichier"
            Action {
                objectName: "addInterviewCommand"
                text: "Ajouter un entretien…"
                shortcut: "Ctrl+O"
                enabled: !window.store.busy && window.store.projectID !== ""
                onTriggered: window.store.importAudio()
            }
            Action {
                objectName: "exportReportCommand"
                text: "Exporter la restitution…"
                shortcut: "Ctrl+E"
                enabled: window.store.canExportReport
                onTriggered: window.store.exportReport()
            }
        }
    }

    AtelierView {
        anchors.fill: parent
        store: window.store
    }
}
