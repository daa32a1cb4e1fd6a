import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// Corrects the text and the speaker of one passage against its audio.
Popup {
    id: sheet

    required property StudyStore store
    required property StudyView view
    // The passage to correct, set before opening.
    property string segmentId

    // The passage as it was when the sheet opened.
    property var segment: ({})
    property alias text: textInput.text
    property alias speaker: speakerInput.text

    readonly property bool canSave: !view.isBlank(text) && view.byteCount(text) <= 24000
                                    && view.characterCount(speaker) <= 200

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 570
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

    onAboutToShow: {
        segment = view.segment(segmentId)
        text = segment.text !== undefined ? segment.text : ""
        speaker = segment.speaker !== undefined ? segment.speaker : ""
        original.expanded = false
        textInput.editor.forceActiveFocus()
    }
    // However the sheet closes, the passage stops playing.
    onClosed: store.pausePlayback()

    function cancel() {
        store.pausePlayback()
        close()
    }

    function save() {
        if (view.correctSegment(segmentId, text, speaker)) {
            store.pausePlayback()
            close()
        }
    }

    contentItem: ColumnLayout {
        // Holds the keyboard focus when no field does. Return saves when the
        // save button allows it (a multi-line field keeps Return for its line
        // breaks); Escape cancels (the close policy).
        focus: true
        Keys.onReturnPressed: if (sheet.canSave) sheet.save()
        Keys.onEnterPressed: if (sheet.canSave) sheet.save()
        spacing: 20

        PlainLabel {
            text: "Revenir aux mots exacts."
            font.family: "serif"
            font.pixelSize: 28
            color: AtelierPalette.text
        }
        AtelierButton {
            objectName: "listenButton"
            compact: true
            iconName: "play.fill"
            text: "Réécouter à " + sheet.view.time(sheet.segment.start !== undefined ? sheet.segment.start : 0)
            onClicked: sheet.view.play(sheet.segmentId)
        }
        LabeledInput {
            id: textInput
            objectName: "textInput"
            Layout.fillWidth: true
            title: "Transcription corrigée"
            multiline: true
        }
        Column {
            id: original
            property bool expanded: false
            Layout.fillWidth: true

            AbstractButton {
                id: disclosure
                objectName: "originalDisclosure"
                FocusRing { spread: 2; controlRadius: 4 }
                text: "Texte reconnu à l’origine"
                hoverEnabled: true
                opacity: down ? 0.7 : 1.0
                Accessible.name: text
                Accessible.role: Accessible.ButtonDropDown
                background: null
                contentItem: Row {
                    spacing: 6
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10
                        text: original.expanded ? "▾" : "▸"
                        font.pixelSize: 11
                        color: AtelierPalette.secondary
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: disclosure.text
                        font.pixelSize: 12
                        color: AtelierPalette.text
                    }
                }
                onClicked: original.expanded = !original.expanded
            }
            TextEdit {
                objectName: "originalText"
                visible: original.expanded
                width: parent.width
                topPadding: 8
                text: sheet.segment.originalText !== undefined ? sheet.segment.originalText : ""
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 10
                color: AtelierPalette.secondary
                selectionColor: AtelierPalette.line
                selectedTextColor: AtelierPalette.text
            }
        }
        LabeledInput {
            id: speakerInput
            objectName: "speakerInput"
            Layout.fillWidth: true
            title: "Voix · uniquement si vous l’avez identifiée"
        }
        PlainLabel {
            Layout.fillWidth: true
            text: "Les constats liés à une source modifiée repassent à vérifier."
            font.pixelSize: 11
            wrapMode: Text.Wrap
            color: AtelierPalette.secondary
        }
        RowLayout {
            Layout.fillWidth: true
            AtelierButton {
                objectName: "cancelButton"
                text: "Annuler"
                onClicked: sheet.cancel()
            }
            Item { Layout.fillWidth: true }
            AtelierButton {
                objectName: "saveButton"
                text: "Enregistrer la correction"
                primary: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }
}
