import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// Renames the current interview and its participant.
Popup {
    id: sheet

    required property StudyStore store
    required property StudyView view

    property alias title: titleInput.text
    property alias participant: participantInput.text

    // The title is tested as typed: a title of spaces is the user's choice.
    readonly property bool canSave: title !== "" && view.characterCount(title) <= 300
                                    && view.characterCount(participant) <= 200

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 530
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
        title = view.interviewTitle
        participant = view.interviewParticipant
        titleInput.editor.forceActiveFocus()
    }

    function save() {
        if (view.renameInterview(title, participant))
            close()
    }

    contentItem: ColumnLayout {
        // Holds the keyboard focus when no field does. Return saves when the
        // save button allows it (a multi-line field keeps Return for its line
        // breaks); Escape cancels (the close policy).
        focus: true
        Keys.onReturnPressed: if (sheet.canSave) sheet.save()
        Keys.onEnterPressed: if (sheet.canSave) sheet.save()
        spacing: 22

        PlainLabel {
            text: "Identifier l’entretien."
            font.family: "serif"
            font.pixelSize: 28
            color: AtelierPalette.text
        }
        LabeledInput {
            id: titleInput
            objectName: "titleInput"
            Layout.fillWidth: true
            title: "Titre de l’entretien"
        }
        LabeledInput {
            id: participantInput
            objectName: "participantInput"
            Layout.fillWidth: true
            title: "Participant · utilisez un pseudonyme si nécessaire"
        }
        RowLayout {
            Layout.fillWidth: true
            AtelierButton {
                objectName: "cancelButton"
                text: "Annuler"
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            AtelierButton {
                objectName: "saveButton"
                text: "Enregistrer"
                primary: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }
}
