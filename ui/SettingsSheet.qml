import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// The settings: the language of the next transcriptions, the library folder
// and what this pilot does.
Popup {
    id: sheet

    required property StudyStore store
    required property StudyView view

    // Looked at each time the sheet opens: a tool or model installed while
    // the application runs is seen the next time.

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 540
    padding: 32
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    T.Overlay.modal: Rectangle { color: "#99000000" }
    background: Rectangle {
        radius: 12
        color: AtelierPalette.rail
        border.width: 1
        border.color: AtelierPalette.line
    }

    component Separator: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: AtelierPalette.line
    }

    contentItem: ColumnLayout {
        // Holds the keyboard focus when no field does. Return closes, as
        // "Fermer" does; Escape too (the close policy).
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()
        spacing: 24

        PlainLabel {
            text: "L’essentiel, simplement."
            font.family: "serif"
            font.pixelSize: 29
            color: AtelierPalette.text
        }

        ColumnLayout {
            spacing: 11
            PlainLabel {
                text: "Langue des nouveaux entretiens"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: AtelierPalette.text
            }
            // A segmented picker: one choice among three, bound to the store.
            Rectangle {
                id: picker
                objectName: "languagePicker"
                enabled: !sheet.store.busy
                opacity: enabled ? 1.0 : 0.35
                implicitWidth: choices.implicitWidth + 4
                implicitHeight: choices.implicitHeight + 4
                radius: 7
                color: AtelierPalette.background
                border.width: 1
                border.color: AtelierPalette.line
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Langue"

                Row {
                    id: choices
                    anchors.centerIn: parent
                    spacing: 2
                    Repeater {
                        model: [
                            { label: "Français", value: "fr" },
                            { label: "Anglais", value: "en" },
                            { label: "Détection automatique", value: "auto" }
                        ]
                        AbstractButton {
                            id: choice
                            required property var modelData
                            objectName: "language_" + modelData.value
                            FocusRing { spread: 1; controlRadius: 5 }
                            readonly property bool selected: sheet.store.language === modelData.value
                            text: modelData.label
                            Accessible.checked: selected
                            leftPadding: 14
                            rightPadding: 14
                            topPadding: 6
                            bottomPadding: 6
                            hoverEnabled: true
                            opacity: down ? 0.7 : 1.0
                            Accessible.name: text
                            Accessible.role: Accessible.RadioButton
                            background: Rectangle {
                                radius: 5
                                color: choice.selected ? AtelierPalette.surface : "transparent"
                                border.width: choice.selected ? 1 : 0
                                border.color: AtelierPalette.line
                            }
                            contentItem: PlainLabel {
                                text: choice.text
                                font.pixelSize: 12
                                font.weight: choice.selected ? Font.Medium : Font.Normal
                                color: choice.selected ? AtelierPalette.text : AtelierPalette.secondary
                            }
                            onClicked: sheet.store.language = modelData.value
                        }
                    }
                }
            }
        }

        Separator {}

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            PlainLabel {
                text: "Votre bibliothèque locale"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: AtelierPalette.text
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Mirelande conserve une copie des audios et vos missions sur cet ordinateur. Rien n’est synchronisé. Incluez ce dossier dans les sauvegardes de votre ordinateur ; les fichiers ne sont pas chiffrés par l’application."
                font.pixelSize: 12
                lineHeightMode: Text.FixedHeight
                lineHeight: 19
                wrapMode: Text.Wrap
                color: AtelierPalette.secondary
            }
            // Where the folder is, to find it by hand when no file manager
            // opens it: selectable, never interpreted.
            TextEdit {
                objectName: "libraryPath"
                Layout.fillWidth: true
                text: sheet.store.root
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font.family: "monospace"
                font.pixelSize: 11
                color: AtelierPalette.text
                selectionColor: AtelierPalette.line
                selectedTextColor: AtelierPalette.text
                Accessible.name: "Emplacement de la bibliothèque"
            }
            AtelierButton {
                objectName: "openLibraryButton"
                compact: true
                text: "Ouvrir le dossier de bibliothèque"
                onClicked: sheet.store.openLibraryFolder()
            }
        }

        Separator {}

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            PlainLabel {
                text: "Mirelande · pilote 0.5"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: AtelierPalette.text
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Import audio, sources réécoutables, constats à vérifier et restitution Markdown. La comparaison automatique entre entretiens n’est pas incluse. Les voix peuvent être nommées manuellement."
                font.pixelSize: 12
                wrapMode: Text.Wrap
                color: AtelierPalette.secondary
            }
            PlainLabel {
                objectName: "engineStatus"
                Layout.fillWidth: true
                // Read again at each opening: models may have been added meanwhile.
                text: sheet.visible ? sheet.store.engineStatus() : ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                wrapMode: Text.Wrap
                color: AtelierPalette.secondary
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            AtelierButton {
                objectName: "closeButton"
                text: "Fermer"
                primary: true
                onClicked: sheet.close()
            }
        }
    }
}
