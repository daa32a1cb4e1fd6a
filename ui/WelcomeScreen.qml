import QtQuick
import QtQuick.Layouts
import Morvane.Ui

// What the main column shows when no mission is selected.
Item {
    id: root

    required property StudyStore store
    required property StudyView view

    signal createMission()

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 40
        spacing: 24

        PlainLabel {
            text: "DE L’ÉCOUTE À LA RESTITUTION"
            font.pixelSize: 10
            font.weight: Font.Medium
            font.letterSpacing: 2
            color: AtelierPalette.secondary
        }
        PlainLabel {
            text: "Les mots passent.\nLes preuves restent."
            font.family: "serif"
            font.pixelSize: 49
            font.letterSpacing: -1.6
            color: AtelierPalette.text
        }
        PlainLabel {
            text: "Un espace calme pour vos entretiens clients.\nRetrouvez les passages importants, vérifiez vos constats\net préparez une restitution que vous pouvez expliquer."
            font.pixelSize: 15
            lineHeight: 1.15
            color: AtelierPalette.secondary
        }
        Row {
            spacing: 12
            topPadding: 10
            AtelierButton {
                objectName: "firstMissionButton"
                text: "Créer ma première mission"
                primary: true
                enabled: root.view.writable
                onClicked: root.createMission()
            }
            AtelierButton {
                objectName: "seeExampleButton"
                text: "Voir un exemple"
                enabled: root.view.writable
                onClicked: root.store.addExample()
            }
        }
        Row {
            spacing: 28
            topPadding: 28
            Repeater {
                model: ["01  Importer", "02  Vérifier", "03  Restituer"]
                PlainLabel {
                    required property string modelData
                    text: modelData
                    font.pixelSize: 11
                    color: AtelierPalette.text
                }
            }
        }
    }
}
