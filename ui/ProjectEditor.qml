import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// Creates a mission (`creating`) or edits the current one's title, research
// question and overall reading.
Popup {
    id: sheet

    required property StudyStore store
    required property StudyView view
    property bool creating: false

    property alias title: titleInput.text
    property alias objective: objectiveInput.text
    property alias conclusion: conclusionInput.text

    readonly property bool canSave: !view.isBlank(title) && view.characterCount(title) <= 200
                                    && view.characterCount(objective) <= 4000
                                    && view.characterCount(conclusion) <= 20000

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

    onAboutToShow: {
        title = creating ? "" : view.missionTitle
        objective = creating ? "" : view.missionObjective
        conclusion = creating ? "" : view.missionConclusion
        titleInput.editor.forceActiveFocus()
    }

    function save() {
        var saved = creating ? view.createProject(title, objective)
                             : view.updateProject(title, objective, conclusion)
        if (saved)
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
            text: sheet.creating ? "Une nouvelle mission." : "Le cadre de la mission."
            font.family: "serif"
            font.pixelSize: 29
            color: AtelierPalette.text
        }
        PlainLabel {
            Layout.fillWidth: true
            text: "Nommez le travail et la question à éclairer. Vous pourrez ajouter plusieurs entretiens à cette mission."
            font.pixelSize: 12
            lineHeightMode: Text.FixedHeight
            lineHeight: 18
            wrapMode: Text.Wrap
            color: AtelierPalette.secondary
        }
        LabeledInput {
            id: titleInput
            objectName: "titleInput"
            Layout.fillWidth: true
            title: "Nom de la mission"
        }
        LabeledInput {
            id: objectiveInput
            objectName: "objectiveInput"
            Layout.fillWidth: true
            title: "Question de recherche"
            multiline: true
        }
        LabeledInput {
            id: conclusionInput
            objectName: "conclusionInput"
            Layout.fillWidth: true
            visible: !sheet.creating
            title: "Votre lecture de l’ensemble · facultatif"
            multiline: true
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
                text: sheet.creating ? "Créer la mission" : "Enregistrer"
                primary: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }
}
