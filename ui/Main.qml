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
        // The bar and its menus in the window's dark colours.
        palette.button: AtelierPalette.rail
        palette.buttonText: AtelierPalette.text
        palette.window: AtelierPalette.surface
        palette.windowText: AtelierPalette.text
        palette.light: AtelierPalette.line
        palette.midlight: AtelierPalette.line
        palette.mid: AtelierPalette.line
        palette.dark: AtelierPalette.line
        palette.highlight: AtelierPalette.line
        palette.highlightedText: AtelierPalette.text
        font.pixelSize: 12
        Menu {
            objectName: "fileMenu"
            // A command that cannot run is dimmed as the window's buttons are.
            delegate: MenuItem {
                opacity: enabled ? 1 : 0.35
            }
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
