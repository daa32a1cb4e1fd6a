import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// Reviews one finding against its cited passages, edits it and validates it.
Popup {
    id: sheet

    required property StudyStore store
    required property StudyView view
    // The finding to review, set before opening.
    property string findingId

    // The finding as it was when the sheet opened.
    property var finding: ({})
    property alias title: titleInput.text
    property alias observation: observationInput.text
    property alias question: questionInput.text
    property bool verified: false
    // Set once the fields hold the finding: from then on, any edit of the
    // texts asks for the validation again.
    property bool appeared: false

    readonly property bool canSave: !view.isBlank(title) && view.characterCount(title) <= 200
                                    && view.characterCount(observation) <= 4000
                                    && view.characterCount(question) <= 2000
                                    && (!verified || !view.isBlank(observation))

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 30 + 370 + 24 + 285 + 30
    padding: 30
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

    onTitleChanged: if (appeared) verified = false
    onObservationChanged: if (appeared) verified = false
    onQuestionChanged: if (appeared) verified = false

    onAboutToShow: {
        appeared = false
        finding = view.finding(findingId)
        title = finding.title !== undefined ? finding.title : ""
        observation = finding.observation !== undefined ? finding.observation : ""
        question = finding.question !== undefined ? finding.question : ""
        verified = finding.verified === true
        appeared = true
    }
    onClosed: {
        appeared = false
        store.pausePlayback()
    }

    function cancel() {
        store.pausePlayback()
        close()
    }

    function save() {
        if (view.saveFinding(findingId, title, observation, question, verified)) {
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
        spacing: 18

        PlainLabel {
            text: "Un constat que vous pouvez expliquer."
            font.family: "serif"
            font.pixelSize: 27
            color: AtelierPalette.text
        }

        RowLayout {
            spacing: 24

            ColumnLayout {
                Layout.preferredWidth: 370
                Layout.maximumWidth: 370
                Layout.alignment: Qt.AlignTop
                spacing: 16

                LabeledInput {
                    id: titleInput
                    objectName: "titleInput"
                    Layout.fillWidth: true
                    title: "Titre"
                }
                LabeledInput {
                    id: observationInput
                    objectName: "observationInput"
                    Layout.fillWidth: true
                    title: "Ce que cet entretien permet de dire"
                    multiline: true
                }
                LabeledInput {
                    id: questionInput
                    objectName: "questionInput"
                    Layout.fillWidth: true
                    title: "Question à approfondir · facultatif"
                    multiline: true
                }
            }

            ColumnLayout {
                Layout.preferredWidth: 285
                Layout.maximumWidth: 285
                Layout.alignment: Qt.AlignTop
                spacing: 15

                PlainLabel {
                    text: "VÉRIFIER LA SOURCE"
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    font.letterSpacing: 1.4
                    color: AtelierPalette.secondary
                }
                ScrollView {
                    id: sourceScroll
                    objectName: "sources"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(330, sourceList.implicitHeight)
                    contentWidth: availableWidth
                    clip: true

                    Column {
                        id: sourceList
                        width: sourceScroll.availableWidth
                        spacing: 14

                        Repeater {
                            model: sheet.finding.sources !== undefined ? sheet.finding.sources : []

                            Column {
                                id: source
                                required property var modelData
                                width: sourceList.width
                                spacing: 8

                                TextEdit {
                                    width: parent.width
                                    text: source.modelData.text
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: TextEdit.Wrap
                                    textFormat: TextEdit.PlainText
                                    font.pixelSize: 14
                                    color: AtelierPalette.text
                                    selectionColor: AtelierPalette.line
                                    selectedTextColor: AtelierPalette.text
                                }
                                Row {
                                    spacing: 10
                                    AtelierButton {
                                        compact: true
                                        iconName: "play.fill"
                                        text: "Écouter à " + sheet.view.time(source.modelData.start)
                                        onClicked: sheet.view.play(source.modelData.id)
                                    }
                                    AbstractButton {
                                        id: pauseButton
                                        FocusRing { spread: 2; controlRadius: 4 }
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: sheet.store.playing
                                        text: "Pause"
                                        opacity: down ? 0.7 : 1.0
                                        Accessible.name: text
                                        background: null
                                        contentItem: PlainLabel {
                                            text: pauseButton.text
                                            font.pixelSize: 10
                                            color: AtelierPalette.text
                                        }
                                        onClicked: sheet.store.pausePlayback()
                                    }
                                }
                            }
                        }
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: "La source est une transcription : réécoutez les mots importants. Un témoignage ne permet pas de généraliser à tous les utilisateurs."
                    font.pixelSize: 11
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 17
                    wrapMode: Text.Wrap
                    color: AtelierPalette.text
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AtelierPalette.line
        }

        CheckBox {
            id: verifiedBox
            objectName: "verifiedBox"
            FocusRing { spread: 3; controlRadius: 4 }
            text: "J’ai vérifié ce constat et ses sources."
            checked: sheet.verified
            onToggled: sheet.verified = checked
            padding: 0
            spacing: 8
            font.pixelSize: 12
            Accessible.name: text
            indicator: Rectangle {
                x: verifiedBox.leftPadding
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 14
                implicitHeight: 14
                radius: 3
                color: verifiedBox.checked ? AtelierPalette.text : AtelierPalette.background
                border.width: 1
                border.color: verifiedBox.checked ? AtelierPalette.text : AtelierPalette.secondary
                PlainLabel {
                    anchors.centerIn: parent
                    visible: verifiedBox.checked
                    text: "✓"
                    font.pixelSize: 11
                    font.bold: true
                    color: AtelierPalette.background
                }
            }
            contentItem: PlainLabel {
                leftPadding: verifiedBox.indicator.width + verifiedBox.spacing
                text: verifiedBox.text
                font: verifiedBox.font
                color: AtelierPalette.text
                verticalAlignment: Text.AlignVCenter
            }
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
                text: sheet.verified ? "Valider pour la restitution" : "Enregistrer le brouillon"
                primary: true
                enabled: sheet.canSave
                onClicked: sheet.save()
            }
        }
    }
}
