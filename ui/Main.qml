import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvane.Ui

// The application's only window.
ApplicationWindow {
    id: window

    required property StudyStore store

    title: "Mirelande"
    width: 1240
    height: 820
    // The content below the menu bar is at least 1000 × 680.
    minimumWidth: 1000
    minimumHeight: 680 + (menuBar ? menuBar.height : 0)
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
            // Room for the longest command beside its shortcut.
            width: 300
            // Each command with its shortcut; one that cannot run is dimmed as
            // the window's buttons are, a removal reads in the removal colour.
            delegate: MenuItem {
                id: commandItem
                objectName: action ? action.objectName + "Item" : ""
                readonly property bool destructive: action !== null && action.destructive === true
                opacity: enabled ? 1 : 0.35
                contentItem: RowLayout {
                    spacing: 24
                    PlainLabel {
                        Layout.fillWidth: true
                        text: commandItem.text
                        font: commandItem.font
                        color: commandItem.destructive ? AtelierPalette.destructive : AtelierPalette.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "shortcutText"
                        text: commandItem.action ? String(commandItem.action.shortcut || "") : ""
                        visible: text !== ""
                        font: commandItem.font
                        color: AtelierPalette.secondary
                        textFormat: Text.PlainText
                    }
                }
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
            MenuSeparator {
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: AtelierPalette.line
                }
            }
            Action {
                objectName: "removeInterviewCommand"
                readonly property bool destructive: true
                text: "Retirer l’entretien…"
                enabled: content.view.writableAndIdle && content.view.hasInterview
                onTriggered: content.confirmRemoveInterview = true
            }
            MenuSeparator {
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: AtelierPalette.line
                }
            }
            Action {
                objectName: "quitCommand"
                text: "Quitter"
                shortcut: "Ctrl+Q"
                // Closing the window quits: the running job is cancelled and
                // playback stops (`onClosing`).
                onTriggered: window.close()
            }
        }
    }

    AtelierView {
        id: content
        objectName: "atelierView"
        anchors.fill: parent
        store: window.store
    }
}
