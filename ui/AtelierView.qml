import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvane.Ui

// The window's content: the sidebar, the main column (welcome, empty mission,
// interview or report, with the mission header and the footer), the sheets,
// the error alert and the removal confirmations.
Rectangle {
    id: root

    required property StudyStore store

    // Which sheet or dialog is presented; each is reset when it closes.
    property bool showNew: false
    property bool showSettings: false
    property bool showProjectEditor: false
    property bool showInterviewEditor: false
    property string findingToEdit: ""
    property string segmentToEdit: ""
    property bool confirmDelete: false
    property bool confirmRemoveInterview: false

    readonly property StudyView view: studyView
    readonly property bool errorShown: store.error !== ""

    color: AtelierPalette.background

    StudyView {
        id: studyView
        store: root.store
    }

    onShowNewChanged: if (showNew) newMissionSheet.open()
    onShowSettingsChanged: if (showSettings) settingsSheet.open()
    onShowProjectEditorChanged: if (showProjectEditor) missionSheet.open()
    onShowInterviewEditorChanged: if (showInterviewEditor) interviewSheet.open()
    onFindingToEditChanged: {
        if (findingToEdit !== "") {
            findingSheet.findingId = findingToEdit
            findingSheet.open()
        }
    }
    onSegmentToEditChanged: {
        if (segmentToEdit !== "") {
            segmentSheet.segmentId = segmentToEdit
            segmentSheet.open()
        }
    }
    onConfirmDeleteChanged: if (confirmDelete) removalDialog.open()
    onConfirmRemoveInterviewChanged: if (confirmRemoveInterview) interviewRemovalDialog.open()
    // The alert follows the store's error.
    onErrorShownChanged: errorShown ? errorAlert.open() : errorAlert.close()
    Component.onCompleted: if (errorShown) errorAlert.open()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            objectName: "sidebar"
            Layout.preferredWidth: 208
            Layout.fillHeight: true
            store: root.store
            view: studyView
            onCreateMission: root.showNew = true
            onOpenSettings: root.showSettings = true
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: AtelierPalette.line
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            MissionHeader {
                objectName: "missionHeader"
                visible: studyView.hasMission
                Layout.fillWidth: true
                store: root.store
                view: studyView
                onEditMission: root.showProjectEditor = true
                onRemoveMission: root.confirmDelete = true
            }

            Loader {
                id: body
                objectName: "body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: {
                    switch (studyView.body) {
                    case "mission": return emptyMission
                    case "interview": return interview
                    case "report": return report
                    default: return welcome
                    }
                }
            }

            StatusFooter {
                objectName: "footer"
                Layout.fillWidth: true
                store: root.store
                view: studyView
            }
        }
    }

    Component {
        id: welcome
        WelcomeScreen {
            objectName: "welcomeScreen"
            store: root.store
            view: studyView
            onCreateMission: root.showNew = true
        }
    }
    Component {
        id: emptyMission
        EmptyMissionScreen {
            objectName: "emptyMissionScreen"
            store: root.store
            view: studyView
        }
    }
    Component {
        id: interview
        InterviewScreen {
            objectName: "interviewScreen"
            store: root.store
            view: studyView
            onEditInterview: root.showInterviewEditor = true
            onRemoveInterview: root.confirmRemoveInterview = true
            onEditSegment: (segmentId) => root.segmentToEdit = segmentId
            onEditFinding: (findingId) => root.findingToEdit = findingId
        }
    }
    Component {
        id: report
        ReportScreen {
            objectName: "reportScreen"
            store: root.store
            view: studyView
        }
    }

    ProjectEditor {
        id: newMissionSheet
        objectName: "newMissionSheet"
        store: root.store
        view: studyView
        creating: true
        onClosed: root.showNew = false
    }
    ProjectEditor {
        id: missionSheet
        objectName: "missionSheet"
        store: root.store
        view: studyView
        creating: false
        onClosed: root.showProjectEditor = false
    }
    InterviewEditor {
        id: interviewSheet
        objectName: "interviewSheet"
        store: root.store
        view: studyView
        onClosed: root.showInterviewEditor = false
    }
    SegmentEditor {
        id: segmentSheet
        objectName: "segmentSheet"
        store: root.store
        view: studyView
        onClosed: root.segmentToEdit = ""
    }
    FindingEditor {
        id: findingSheet
        objectName: "findingSheet"
        store: root.store
        view: studyView
        onClosed: root.findingToEdit = ""
    }
    SettingsSheet {
        id: settingsSheet
        objectName: "settingsSheet"
        store: root.store
        view: studyView
        onClosed: root.showSettings = false
    }

    // A small dialog on the sheets' look: a title, a message and buttons.
    component AlertDialog: Popup {
        id: alert
        property string heading
        property string message
        default property alias buttons: buttonRow.data

        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 420
        padding: 28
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
        contentItem: ColumnLayout {
            spacing: 14
            PlainLabel {
                Layout.fillWidth: true
                text: alert.heading
                font.pixelSize: 15
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                color: AtelierPalette.text
            }
            PlainLabel {
                objectName: "alertMessage"
                Layout.fillWidth: true
                text: alert.message
                font.pixelSize: 12
                lineHeight: 1.2
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: AtelierPalette.secondary
            }
            RowLayout {
                id: buttonRow
                Layout.topMargin: 8
                Layout.fillWidth: true
                spacing: 10
                Item { Layout.fillWidth: true }
            }
        }
    }

    AlertDialog {
        id: errorAlert
        objectName: "errorAlert"
        // Above any sheet whose save failed.
        z: 10
        heading: "Une action demande votre attention"
        message: root.store.error
        onClosed: root.store.error = ""

        AtelierButton {
            objectName: "errorAcknowledge"
            text: "Compris"
            primary: true
            onClicked: errorAlert.close()
        }
    }

    AlertDialog {
        id: removalDialog
        objectName: "removalDialog"
        heading: "Retirer cette mission ?"
        message: "Les copies audio de cette mission seront placées dans la Corbeille. Les fichiers que vous avez importés à l’origine restent intacts. Une sauvegarde locale de la bibliothèque précédente peut encore contenir les textes."
        onClosed: root.confirmDelete = false

        AtelierButton {
            objectName: "removalCancel"
            text: "Annuler"
            onClicked: removalDialog.close()
        }
        AtelierButton {
            objectName: "removalConfirm"
            text: "Retirer la mission"
            destructive: true
            onClicked: {
                root.store.deleteProject()
                removalDialog.close()
            }
        }
    }

    AlertDialog {
        id: interviewRemovalDialog
        objectName: "interviewRemovalDialog"
        heading: "Retirer cet entretien ?"
        message: "« " + studyView.interviewTitle + " » sera retiré de la mission avec ses passages et ses constats. Sa copie audio sera placée dans la Corbeille ; le fichier que vous avez importé à l’origine reste intact."
        onClosed: root.confirmRemoveInterview = false

        AtelierButton {
            objectName: "interviewRemovalCancel"
            text: "Annuler"
            onClicked: interviewRemovalDialog.close()
        }
        AtelierButton {
            objectName: "interviewRemovalConfirm"
            text: "Retirer l’entretien"
            destructive: true
            onClicked: {
                root.store.removeInterview()
                interviewRemovalDialog.close()
            }
        }
    }
}
